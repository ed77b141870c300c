// Fuzz driver for the standard MIDI file reader: valid files made from a
// fixed seed, each mutated a few ways, read by tlv::SMF and by a small reader
// written here from the format's rules as the oracle. The two must agree on
// what is refused and, for what is read, on every kept event and its delta
// time; the one-pass note walk must give every note the duration of its own
// walk. Now and then the bytes go through a file, as "io:read-midi-file"
// reads them, a chunk at a time.
//
//   smf_fuzz [count] [seed] [first]
//
// Input i is made from the seed and i alone, so `smf_fuzz 1 SEED i` makes it
// again. The reader's own lines on standard output and standard error go to
// /dev/null; a disagreement prints the seed, the index, the reason and the
// input in hex. Thread: main only.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "MIDIFile/SMF.h"

namespace {

// ---- types ------------------------------------------------------------------

using Bytes = std::vector<unsigned char>;

// An event the reader keeps: its delta time (the deltas of the events
// dropped before it added in) and the bytes Event::data gives for it.
struct Kept {
  long delta;
  Bytes bytes;
  bool operator==(const Kept&) const = default;
};
using Tracks = std::vector<std::vector<Kept>>;

struct Refused {};

// ---- the oracle ---------------------------------------------------------------

uint32_t big_endian(const Bytes& f, size_t at, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; i++) v = (v << 8) | f[at + i];
  return v;
}

// The events of the track chunk's bytes [at, end), by the rules the reader
// documents: each event is a delta (a variable-length quantity of at most 4
// bytes) and a status byte, or a data byte that repeats the running status;
// channel events take one data byte (0xC0, 0xD0) or two, each below 0x80,
// and set the running status; a meta event (0xFF) is a type below 0x80, a
// length and that many bytes, a tempo (0x51) of at least 3 of them kept; any
// other 0xF0-0xFE event is a length and that many bytes, and clears the
// running status. Nothing may run past the chunk.
std::vector<Kept> oracle_track(const Bytes& f, size_t at, size_t end) {
  std::vector<Kept> kept;
  size_t p = at;
  unsigned char running = 0;
  long delta = 0;
  auto next = [&]() -> unsigned char {
    if (p >= end) throw Refused{};
    return f[p++];
  };
  auto data = [&]() -> unsigned char {
    const unsigned char b = next();
    if (b >= 0x80) throw Refused{};
    return b;
  };
  auto quantity = [&]() -> uint32_t {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) {
      const unsigned char b = next();
      v = (v << 7) | (b & 0x7F);
      if (b < 0x80) return v;
    }
    throw Refused{};
  };
  auto body = [&](uint32_t n) {
    if (end - p < n) throw Refused{};
    const size_t from = p;
    p += n;
    return from;
  };
  while (p < end) {
    delta += quantity();
    if (p >= end) throw Refused{};
    const unsigned char status = f[p] < 0x80 ? running : f[p++];
    if (status == 0) throw Refused{};  // a data byte with no running status
    if (status == 0xFF) {
      const unsigned char type = data();
      const uint32_t n = quantity();
      const size_t from = body(n);
      if (type == 0x51) {
        if (n < 3) throw Refused{};
        kept.push_back({delta, {0xFF, 0x51, 0x03, f[from], f[from + 1], f[from + 2]}});
        delta = 0;
      }
    } else if (status >= 0xF0) {
      body(quantity());
      running = 0;
    } else {
      const unsigned char kind = status & 0xF0;
      const unsigned char a = data();
      if (kind == 0xC0 || kind == 0xD0)
        kept.push_back({delta, {status, a}});
      else if (kind == 0xE0)
        kept.push_back({delta, {status, 0, data()}});
      else
        kept.push_back({delta, {status, a, data()}});
      delta = 0;
      running = status;
    }
  }
  return kept;
}

// The file: "MThd", a header length of at least 6 within the file, the
// format, the number of tracks and a division other than 0; then chunks,
// each an id and a length within the file, until that many "MTrk" chunks
// are read (other chunks are skipped). Bytes after them are not looked at.
std::optional<Tracks> oracle(const Bytes& f) {
  try {
    if (f.size() < 8 || std::memcmp(f.data(), "MThd", 4) != 0) throw Refused{};
    const uint32_t header = big_endian(f, 4, 4);
    if (header < 6 || header > f.size() - 8) throw Refused{};
    const uint32_t count = big_endian(f, 10, 2);
    if (big_endian(f, 12, 2) == 0) throw Refused{};
    Tracks tracks;
    size_t p = 8 + size_t(header);
    while (tracks.size() < count) {
      if (f.size() - p < 8) throw Refused{};
      const uint32_t length = big_endian(f, p + 4, 4);
      if (length > f.size() - p - 8) throw Refused{};
      if (std::memcmp(f.data() + p, "MTrk", 4) == 0) tracks.push_back(oracle_track(f, p + 8, p + 8 + length));
      p += 8 + size_t(length);
    }
    return tracks;
  } catch (const Refused&) {
    return std::nullopt;
  }
}

// ---- valid files ----------------------------------------------------------------

void put_big_endian(Bytes& b, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; i--) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void put_quantity(Bytes& b, uint32_t v) {
  unsigned char groups[4];
  int n = 0;
  do groups[n++] = v & 0x7F, v >>= 7;
  while (v != 0 && n < 4);
  while (n-- > 0) b.push_back(static_cast<unsigned char>(groups[n] | (n > 0 ? 0x80 : 0)));
}

void put_chunk(Bytes& file, const char* id, const Bytes& body) {
  file.insert(file.end(), id, id + 4);
  put_big_endian(file, static_cast<uint32_t>(body.size()), 4);
  file.insert(file.end(), body.begin(), body.end());
}

// A track the reader must read: notes (often in running status, often
// ended by a note-on of velocity 0), the sustain pedal, every other channel
// event, tempos, other meta events, system-exclusive events, now and then
// one long enough to cross the reader's 64 KiB block.
Bytes valid_track(std::mt19937_64& rng) {
  Bytes t;
  unsigned char running = 0;
  const size_t events = rng() % 8 == 0 ? rng() % 2000 : rng() % 40;
  auto below = [&](unsigned n) { return static_cast<unsigned char>(rng() % n); };
  for (size_t i = 0; i < events; i++) {
    const unsigned r = rng() % 100;
    put_quantity(t, rng() % 4 == 0 ? 0 : rng() % 8 == 0 ? static_cast<uint32_t>(rng() % (1u << 28)) : rng() % 500);
    if (r < 70) {
      static const unsigned char kinds[] = {0x90, 0x90, 0x90, 0x80, 0xB0, 0xA0, 0xC0, 0xD0, 0xE0};
      unsigned char kind = kinds[rng() % sizeof kinds];
      unsigned char status = static_cast<unsigned char>(kind | (rng() % 3 == 0 ? rng() % 16 : 0));
      if (running != 0 && rng() % 2 == 0) status = running;  // in running status
      else t.push_back(status);
      running = status;
      kind = status & 0xF0;
      const unsigned char pitch = static_cast<unsigned char>(60 + rng() % 4);  // few pitches, so notes overlap
      if (kind == 0xC0 || kind == 0xD0) {
        t.push_back(below(128));
      } else if (kind == 0xB0) {
        t.push_back(rng() % 2 == 0 ? 64 : below(128));
        t.push_back(rng() % 2 == 0 ? 127 : below(128));
      } else if (kind == 0x80 || kind == 0x90) {
        t.push_back(pitch);
        t.push_back(rng() % 3 == 0 ? 0 : below(128));
      } else {
        t.push_back(below(128));
        t.push_back(below(128));
      }
    } else if (r < 85) {
      t.push_back(0xFF);
      const bool tempo = rng() % 2 == 0;
      t.push_back(tempo ? 0x51 : below(128));
      const uint32_t n = tempo ? 3 + rng() % 2 : rng() % 12;
      put_quantity(t, n);
      for (uint32_t j = 0; j < n; j++) t.push_back(static_cast<unsigned char>(rng()));
    } else {
      t.push_back(rng() % 2 == 0 ? 0xF0 : static_cast<unsigned char>(0xF0 + rng() % 15));
      const bool long_one = rng() % 512 == 0;
      const uint32_t n = long_one ? 60000 + rng() % 20000 : rng() % 16;
      put_quantity(t, n);
      const uint64_t fill = rng();  // a long one's bytes cheaply
      for (uint32_t j = 0; j < n; j++)
        t.push_back(static_cast<unsigned char>(long_one ? (fill >> (j % 57)) + j : rng()));
      running = 0;
    }
  }
  if (rng() % 4 != 0) t.insert(t.end(), {0x00, 0xFF, 0x2F, 0x00});
  return t;
}

// A file of a few tracks, now and then with a longer header, chunks of
// other kinds between them and bytes after the last.
Bytes valid_file(std::mt19937_64& rng) {
  const unsigned tracks = rng() % 5;
  const uint32_t extra = rng() % 8 == 0 ? rng() % 6 : 0;
  Bytes header;
  put_big_endian(header, rng() % 3, 2);
  put_big_endian(header, tracks, 2);
  put_big_endian(header, rng() % 4 == 0 ? 1 + rng() % 0xFFFF : 384, 2);
  for (uint32_t i = 0; i < extra; i++) header.push_back(static_cast<unsigned char>(rng()));
  Bytes file;
  put_chunk(file, "MThd", header);
  for (unsigned i = 0; i < tracks; i++) {
    if (rng() % 8 == 0) put_chunk(file, "XFIH", Bytes(rng() % 20, 0x90));
    put_chunk(file, "MTrk", valid_track(rng));
  }
  if (rng() % 8 == 0) file.insert(file.end(), {'M', 'T', 'r', 'k', 0xFF});
  return file;
}

// ---- mutations ----------------------------------------------------------------

// Where the 4-byte length of a chunk lies: after each "MThd" or "MTrk".
std::vector<size_t> length_fields(const Bytes& f) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 8 <= f.size(); i++)
    if (std::memcmp(f.data() + i, "MTrk", 4) == 0 || std::memcmp(f.data() + i, "MThd", 4) == 0) at.push_back(i + 4);
  return at;
}

void mutate(Bytes& f, std::mt19937_64& rng) {
  static const unsigned char interesting[] = {0x00, 0x01, 0x7F, 0x80, 0x81, 0xF0, 0xF7, 0xFF, 0x2F, 0x51, 0x90, 0xC0};
  auto where = [&] { return f.empty() ? size_t{0} : size_t(rng() % f.size()); };
  switch (rng() % 9) {
    case 0:
      if (!f.empty()) f[where()] = static_cast<unsigned char>(rng());
      break;
    case 1:
      if (!f.empty()) f[where()] = interesting[rng() % sizeof interesting];
      break;
    case 2:
      if (!f.empty()) f[where()] ^= static_cast<unsigned char>(1u << (rng() % 8));
      break;
    case 3: {  // bytes put in
      const size_t at = f.empty() ? 0 : rng() % (f.size() + 1);
      Bytes in(1 + rng() % 8);
      for (auto& b : in) b = rng() % 2 ? interesting[rng() % sizeof interesting] : static_cast<unsigned char>(rng());
      f.insert(f.begin() + long(at), in.begin(), in.end());
      break;
    }
    case 4: {  // bytes taken out
      if (f.empty()) break;
      const size_t at = where();
      const size_t n = std::min(f.size() - at, size_t(1 + rng() % 16));
      f.erase(f.begin() + long(at), f.begin() + long(at + n));
      break;
    }
    case 5:  // cut short
      f.resize(f.empty() ? 0 : rng() % f.size());
      break;
    case 6: {  // a chunk's length set to one near it, or far past the file
      const std::vector<size_t> fields = length_fields(f);
      if (fields.empty()) break;
      const size_t at = fields[rng() % fields.size()];
      const uint32_t old = big_endian(f, at, 4);
      const uint32_t values[] = {0, old + 1, old - 1, old + 2, 0xFFFFFFFF, 0x7FFFFFFF, uint32_t(f.size()),
                                 uint32_t(f.size() - at - 4), uint32_t(f.size() - at - 3)};
      const uint32_t v = values[rng() % std::size(values)];
      for (int i = 0; i < 4; i++) f[at + i] = static_cast<unsigned char>(v >> (8 * (3 - i)));
      break;
    }
    case 7: {  // a run of continuation bytes: a quantity that does not end
      const size_t at = where();
      for (size_t i = at; i < f.size() && i < at + 1 + rng() % 6; i++) f[i] = 0x80 | static_cast<unsigned char>(rng());
      break;
    }
    default: {  // a piece copied elsewhere
      if (f.empty()) break;
      const size_t from = where();
      const size_t n = std::min(f.size() - from, size_t(1 + rng() % 32));
      const Bytes piece(f.begin() + long(from), f.begin() + long(from + n));
      f.insert(f.begin() + long(rng() % (f.size() + 1)), piece.begin(), piece.end());
      break;
    }
  }
}

// ---- checks ---------------------------------------------------------------------

Tracks kept_by(const tlv::SMF& smf) {
  Tracks tracks;
  for (const auto& track : smf.getTracks()) {
    std::vector<Kept> kept;
    for (const auto& e : track->events) {
      unsigned char bytes[8];
      const int n = e->data(bytes);
      kept.push_back({e->getTime(), Bytes(bytes, bytes + n)});
    }
    tracks.push_back(std::move(kept));
  }
  return tracks;
}

// Every note of the one-pass walk against the walk from its own note-on,
// for tracks small enough that the walks from every note-on stay quick.
bool walks_agree(const tlv::SMF& smf, std::string& why) {
  const std::vector<tlv::SMFTrackNotes> notes = smf.trackNotes();
  const auto& tracks = smf.getTracks();
  if (notes.size() != tracks.size()) return why = "the note walk gives another number of tracks", false;
  for (size_t t = 0; t < tracks.size(); t++) {
    const tlv::Track& track = *tracks[t];
    if (track.size() > 3000) continue;
    if (notes[t].hasEvents != (track.size() > 0)) return why = "a track's hasEvents is wrong", false;
    size_t k = 0;
    int64_t tick = 0;
    bool sustain = false;
    for (size_t i = 0; i < track.size(); i++) {
      const tlv::Event& e = track.at(i);
      tick += e.getTime();
      if (e.getId() == tlv::CChange::id && static_cast<const tlv::CChange&>(e).getControllerNum() == 64)
        sustain = static_cast<const tlv::CChange&>(e).getValue() == 127;
      if (e.getId() != tlv::NoteOn::id || static_cast<const tlv::NoteOn&>(e).getVelocity() == 0) continue;
      const auto& on = static_cast<const tlv::NoteOn&>(e);
      if (k >= notes[t].notes.size()) return why = "the note walk misses notes", false;
      const tlv::SMFTrackNote& n = notes[t].notes[k++];
      const int64_t duration = smf.getDurationInTicks(on.getPitch(), track, i, sustain);
      if (n.start != tick || n.pitch != on.getPitch() || n.velocity != on.getVelocity() || n.duration != duration) {
        why = "track " + std::to_string(t + 1) + ", note " + std::to_string(k) + ": the walk gives start " +
              std::to_string(n.start) + " duration " + std::to_string(n.duration) + ", its own walk start " +
              std::to_string(tick) + " duration " + std::to_string(duration);
        return false;
      }
    }
    if (k != notes[t].notes.size()) return why = "the note walk gives more notes than the track holds", false;
  }
  return true;
}

// The reader's answer for the bytes, from memory or from a file.
bool read_with(tlv::SMF& smf, const Bytes& input, const std::filesystem::path* file) {
  if (!file) return smf.readBytes(input.data(), input.size());
  std::ofstream(*file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size()));
  return smf.read(file->string());
}

bool check(const Bytes& input, const std::filesystem::path* file, std::string& why) {
  const std::optional<Tracks> expected = oracle(input);
  tlv::SMF smf(1, 384);
  const bool read = read_with(smf, input, file);
  if (read != expected.has_value()) {
    why = read ? "read, though the oracle refuses it" : "refused (" + smf.error() + "), though the oracle reads it";
    return false;
  }
  if (!read) {
    if (!smf.getTracks().empty()) return why = "refused, yet tracks are held", false;
    if (smf.error().empty()) return why = "refused without a reason", false;
    return true;
  }
  if (!smf.error().empty()) return why = "read, with a reason for failing", false;
  if (kept_by(smf) != *expected) return why = "the kept events differ from the oracle's", false;
  return walks_agree(smf, why);
}

// One input, made from the seed and its index alone.
Bytes make_input(uint64_t seed, int64_t index) {
  std::mt19937_64 rng(seed ^ (0x9E3779B97F4A7C15ull * uint64_t(index + 1)));
  Bytes f = valid_file(rng);
  const unsigned mutations = rng() % 8 == 0 ? 0 : 1 + rng() % 4;  // now and then the valid file as it is
  for (unsigned i = 0; i < mutations; i++) mutate(f, rng);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t count = argc > 1 ? std::atoll(argv[1]) : 60000;  // about 10 s in a release build
  const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 0) : 0x5f0f11ull;
  const int64_t first = argc > 3 ? std::atoll(argv[3]) : 0;

  // The reader's own lines go nowhere; the driver's to the old standard error.
  FILE* report = fdopen(dup(2), "w");
  const int null = ::open("/dev/null", O_WRONLY);
  if (!report || null < 0) return 2;
  std::fflush(stdout);
  dup2(null, 1);
  dup2(null, 2);

  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("smf_fuzz." + std::to_string(::getpid()) + ".mid");
  int64_t read = 0;
  for (int64_t i = first; i < first + count; i++) {
    const Bytes input = make_input(seed, i);
    std::string why;
    const bool through_file = i % 16 == 0;
    if (!check(input, through_file ? &file : nullptr, why)) {
      std::fprintf(report, "smf_fuzz: input %lld of seed %llu (%zu bytes%s): %s; again with: smf_fuzz 1 %llu %lld\n",
                   static_cast<long long>(i), static_cast<unsigned long long>(seed), input.size(),
                   through_file ? ", through a file" : "", why.c_str(), static_cast<unsigned long long>(seed),
                   static_cast<long long>(i));
      for (unsigned char c : input) std::fprintf(report, "%02x", c);
      std::fprintf(report, "\n");
      std::filesystem::remove(file);
      return 1;
    }
    read += oracle(input).has_value();
  }
  std::filesystem::remove(file);
  std::fprintf(report, "smf_fuzz: %lld inputs of seed %llu from %lld (%lld read, the rest refused): all as the oracle\n",
               static_cast<long long>(count), static_cast<unsigned long long>(seed), static_cast<long long>(first),
               static_cast<long long>(read));
  return 0;
}
