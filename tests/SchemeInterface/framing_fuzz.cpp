// Fuzz driver for the request framer: a checked-in corpus, then random
// inputs from a fixed seed, each fed in random pieces and checked against a
// reference model that splits the whole input at once.
// Usage: framing_fuzz [count] [seed] [corpus folder]. Thread: main only.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "SchemeInterface/RequestFramer.h"

namespace {

struct framed {
  std::vector<std::string> requests;
  size_t oversized = 0;
  bool operator==(const framed&) const = default;
};

// The protocol as stated, over the whole input: split at each 0x17; a part
// longer than the limit is dropped (also the unfinished last part, which
// never completes); the rest is cut at its first NUL.
framed reference(const std::string& input, uint64_t limit) {
  framed out;
  size_t start = 0;
  for (;;) {
    size_t end = input.find(tlv::RequestFramer::END_OF_REQUEST, start);
    std::string part = input.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.size() > limit)
      out.oversized++;
    else if (end != std::string::npos)
      out.requests.push_back(part.substr(0, part.find('\0')));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

// Feeds the input in pieces cut at random points; checks what must hold
// after every piece.
bool frame_in_pieces(const std::string& input, uint64_t limit, std::mt19937_64& rng, framed& out, std::string& why) {
  tlv::RequestFramer framer(limit);
  size_t at = 0;
  while (at < input.size()) {
    size_t n = std::uniform_int_distribution<size_t>(1, std::min<size_t>(input.size() - at, 1 + rng() % 512))(rng);
    if (rng() % 8 == 0) n = input.size() - at;  // now and then the rest at once
    out.oversized += framer.feed(input.data() + at, n, out.requests);
    at += n;
    if (framer.heldBytes() > limit) return why = "the framer holds more than the limit", false;
  }
  for (const std::string& r : out.requests) {
    if (r.size() > limit) return why = "a request longer than the limit", false;
    if (r.find('\0') != std::string::npos) return why = "a request with a NUL", false;
    if (r.find(tlv::RequestFramer::END_OF_REQUEST) != std::string::npos) return why = "a request with 0x17", false;
  }
  return true;
}

// Bytes the protocol cares about most often, any byte now and then; runs of
// one byte to pass small limits.
std::string random_input(std::mt19937_64& rng) {
  static const char common[] = {0x17, 0x17, '\0', '(', ')', 'a', ' ', '\n'};
  std::string s;
  const size_t length = rng() % 2048;
  while (s.size() < length) {
    char c = rng() % 4 == 0 ? static_cast<char>(rng()) : common[rng() % sizeof common];
    s.append(rng() % 16 == 0 ? 1 + rng() % 64 : 1, c);
  }
  return s;
}

void print_input(const std::string& input) {
  for (unsigned char c : input) std::fprintf(stderr, "%02x", c);
  std::fprintf(stderr, "\n");
}

// One input under one limit, split several ways.
bool check(const std::string& input, uint64_t limit, std::mt19937_64& rng, const std::string& name) {
  const framed expected = reference(input, limit);
  for (int split = 0; split < 4; split++) {
    framed got;
    std::string why;
    if (frame_in_pieces(input, limit, rng, got, why) && got == expected) continue;
    if (why.empty()) why = "not the reference's requests";
    std::fprintf(stderr, "framing_fuzz: %s: %s (limit %llu, %zu bytes):\n", name.c_str(), why.c_str(),
                 static_cast<unsigned long long>(limit), input.size());
    print_input(input);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::atol(argv[1]) : 220000;
  const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 0) : 0x7a1f0c0ffeeull;
  const std::filesystem::path corpus = argc > 3 ? argv[3] : TLV_FRAMING_CORPUS;
  std::mt19937_64 rng(seed);
  const uint64_t limits[] = {0, 1, 7, 64, tlv::RequestFramer::MAX_REQUEST_BYTES};

  size_t files = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(corpus, ec)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (uint64_t limit : limits)
      if (!check(input, limit, rng, entry.path().filename().string())) return 1;
    files++;
  }
  if (ec || files == 0) {
    std::fprintf(stderr, "framing_fuzz: no corpus in %s\n", corpus.c_str());
    return 1;
  }
  for (long i = 0; i < count; i++) {
    const std::string input = random_input(rng);
    const uint64_t limit = rng() % 4 == 0 ? limits[rng() % std::size(limits)] : rng() % 96;
    if (!check(input, limit, rng, "random input " + std::to_string(i) + " of seed " + std::to_string(seed)))
      return 1;
  }
  std::printf("framing_fuzz: %zu corpus files and %ld random inputs, seed %llu: all framed as the reference\n", files,
              count, static_cast<unsigned long long>(seed));
  return 0;
}
