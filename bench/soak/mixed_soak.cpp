// Soak run of the talvoro program under a mixed load for a set time: notes
// played by a self-rescheduling callback on an instrument, TCP requests
// from a few clients (most of them bad input), OSC datagrams of every size
// up to 16 KB to a receiver, and MIDI file reads. The program's resident
// memory is sampled every second; the slope of the samples after the warm-up
// (the first 5 minutes, or the first half of a shorter run) must stay at
// most 1 MiB a minute.
// Thread: main samples; each load is a thread of its own.
//
//   mixed_soak [MINUTES]     (30)
//
// Exit status 1 when a valid request's reply is wrong or missing, the
// program dies, the callbacks stop, or the slope passes its target.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/SchemeInterface/TalvoroProgram.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// ---- types --------------------------------------------------------------------

// Memory rises and falls with the collections over some 20 s: sampled
// every second, the fit averages that out; a line is printed every 10 s.
constexpr auto SAMPLE_EVERY = 1s;
constexpr int PRINT_EVERY = 10;
constexpr double TARGET_MIB_A_MINUTE = 1.0;

struct sample {
  double minutes;  // since the load began
  double rss_mib;
};

// What the loads did; each thread adds to its own counters.
struct counts {
  std::atomic<int64_t> requests{0}, bad{0}, wrong{0}, datagrams{0}, midi_reads{0}, midi_failed{0};
};

// ---- helpers ------------------------------------------------------------------

// A format-0 standard MIDI file of `notes` notes at 96 ticks a quarter.
std::string midi_file(int notes) {
  std::string track;
  for (int i = 0; i < notes; i++) {
    const char pitch = char(48 + i % 24);
    track += std::string("\x00\x90", 2) + pitch + '\x64';
    track += std::string("\x60\x80", 2) + pitch + '\x00';
  }
  track += std::string("\x00\xff\x2f\x00", 4);
  auto be32 = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  return std::string("MThd") + be32(6) + std::string("\x00\x00\x00\x01\x00\x60", 6) + "MTrk" +
         be32(uint32_t(track.size())) + track;
}

std::string padded(std::string s) {
  s.append(4 - s.size() % 4, '\0');
  return s;
}

// Bad input: random bytes, unbalanced parentheses, unknown names, wrong
// arguments, huge atoms, errors inside callbacks' arguments.
std::string bad_request(std::mt19937_64& r) {
  switch (r() % 6) {
    case 0: {
      std::string s(1 + r() % 200, '\0');
      for (char& c : s) c = char(r());
      for (char& c : s)
        if (c == '\x17') c = ' ';  // the protocol's end of request
      return s;
    }
    case 1: return "(+ 1 (* 2 3";
    case 2: return "(soak-no-such-procedure " + std::to_string(r() % 1000) + ")";
    case 3: return "(car 1)";
    case 4: return std::string(10000 + r() % 100000, 'a');
    default: return "(vector-ref (make-vector 3) " + std::to_string(r() % 10) + ")";
  }
}

// One client: four bad requests in five, the rest checked.
void run_client(int port, int id, Clock::time_point end, counts& n, std::atomic<bool>& ok) {
  std::mt19937_64 r(uint64_t(id) * 0x9e3779b97f4a7c15ull + 7);
  tlv_test::EvalClient c(port);
  if (!c.connected() || !c.reply()) {
    std::fprintf(stderr, "mixed_soak: client %d could not connect\n", id);
    ok = false;
    return;
  }
  while (Clock::now() < end && ok) {
    const bool bad = r() % 5 != 0;
    const int64_t a = int64_t(r() % 1000), b = int64_t(r() % 1000);
    const std::string text = bad ? bad_request(r) : "(+ " + std::to_string(a) + " " + std::to_string(b) + ")";
    const auto got = c.eval(text, 30s);
    n.requests++;
    if (bad) n.bad++;
    if (!got || (!bad && *got != std::to_string(a + b))) {
      std::fprintf(stderr, "mixed_soak: client %d: %s\n", id, got ? ("wrong reply " + got->substr(0, 100)).c_str() : "no reply");
      n.wrong++;
      ok = false;
      return;
    }
    std::this_thread::sleep_for(2ms);
  }
}

// Datagrams of 0 to 16 KB of argument, about 500 a second.
void run_osc(int port, Clock::time_point end, counts& n) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::mt19937_64 r(43);
  while (Clock::now() < end) {
    const size_t bytes = r() % 8 == 0 ? 16000 : r() % 200;
    const std::string m = padded("/soak") + padded(",si") + padded(std::string(bytes, 's')) + std::string(4, '\x01');
    ::sendto(fd, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    n.datagrams++;
    std::this_thread::sleep_for(2ms);
  }
  ::close(fd);
}

// A MIDI file read every 50 ms, its reply a list.
void run_midi_reads(int port, const std::string& path, Clock::time_point end, counts& n, std::atomic<bool>& ok) {
  tlv_test::EvalClient c(port);
  if (!c.connected() || !c.reply()) {
    ok = false;
    return;
  }
  while (Clock::now() < end && ok) {
    const auto got = c.eval("(length (io:read-midi-file \"" + path + "\"))", 30s);
    n.midi_reads++;
    if (!got) {
      std::fprintf(stderr, "mixed_soak: a MIDI file read got no reply\n");
      ok = false;
      return;
    }
    if (*got != "1") n.midi_failed++;
    std::this_thread::sleep_for(50ms);
  }
}

// Least squares slope of the samples from `from` minutes on, in MiB a minute.
double slope(const std::vector<sample>& samples, double from) {
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const sample& s : samples) {
    if (s.minutes < from) continue;
    n++;
    sx += s.minutes;
    sy += s.rss_mib;
    sxx += s.minutes * s.minutes;
    sxy += s.minutes * s.rss_mib;
  }
  const double d = n * sxx - sx * sx;
  return n < 2 || d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

}  // namespace

// ---- entry point ----------------------------------------------------------------

int main(int argc, char** argv) {
  const double minutes = argc > 1 ? std::atof(argv[1]) : 30;
  if (argc > 2 || minutes <= 0) {
    std::fprintf(stderr, "usage: mixed_soak [MINUTES]\n");
    return 2;
  }
  const double warmup = std::min(5.0, minutes / 2);
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("tlv-soak-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string midi = (folder / "notes.mid").string();
  std::ofstream(midi, std::ios::binary) << midi_file(200);

  tlv_test::launch_options o;
  o.primary = tlv_test::base_port();
  o.utility = o.primary + 11;
  o.environment = {{"HOME", folder.string()}};
  tlv_test::running_program program = tlv_test::launch(o);
  const int port = tlv_test::bound_port(program, "primary process");
  if (port <= 0) {
    std::fprintf(stderr, "mixed_soak: talvoro did not start\n");
    return 1;
  }
  tlv_test::EvalClient setup(port);
  setup.reply();
  const int osc_port = port + 100;
  const std::string program_text =
      "(begin (define synth (au:make-node \"aumu\" \"dls \" \"appl\"))"
      " (if synth (begin (au:connect-node synth 0 1 0) (au:update-graph)))"
      " (define *beats* 0) (define *osc-calls* 0)"
      " (define (io:osc:receive . args) (set! *osc-calls* (+ *osc-calls* 1)))"
      " (define (soak-beat t) (set! *beats* (+ *beats* 1))"
      "  (call-cpp-at-time t 0 *note-on* (list (if synth synth 1) 0 (+ 48 (modulo *beats* 24)) 80) (current-environment))"
      "  (call-cpp-at-time (+ t 4000) 0 *note-off* (list (if synth synth 1) 0 (+ 48 (modulo *beats* 24))) (current-environment))"
      "  (callback (+ t 882) soak-beat (+ t 882)))"
      " (io:osc:start-server " + std::to_string(osc_port) + ")"
      " (soak-beat (+ (now) 4410)) #t)";
  const auto started = setup.eval(program_text, 60s);
  if (!started || *started != "#t") {
    std::fprintf(stderr, "mixed_soak: the load's program was refused: %s\n", started ? started->c_str() : "no reply");
    tlv_test::stop(program, SIGTERM);
    return 1;
  }

  counts n;
  std::atomic<bool> ok{true};
  const Clock::time_point begin = Clock::now();
  const Clock::time_point end = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(minutes * 60));
  std::vector<std::thread> loads;
  for (int id = 0; id < 3; id++) loads.emplace_back(run_client, port, id, end, std::ref(n), std::ref(ok));
  loads.emplace_back(run_osc, osc_port, end, std::ref(n));
  loads.emplace_back(run_midi_reads, port, midi, end, std::ref(n), std::ref(ok));

  std::vector<sample> samples;
  std::printf("%8s %10s %10s %10s %10s %10s\n", "minutes", "RSS MiB", "requests", "datagrams", "MIDI reads", "beats");
  int64_t last_beats = -1;
  for (Clock::time_point next = begin; Clock::now() < end && ok; next += SAMPLE_EVERY) {
    std::this_thread::sleep_until(std::min(next, end));
    if (!program.alive()) {
      std::fprintf(stderr, "mixed_soak: talvoro died\n");
      ok = false;
      break;
    }
    const double m = std::chrono::duration<double>(Clock::now() - begin).count() / 60;
    const double rss = double(program.residentBytes()) / (1 << 20);
    samples.push_back({m, rss});
    if ((samples.size() - 1) % PRINT_EVERY != 0) continue;
    const int64_t beats = std::atoll(setup.eval("*beats*", 30s).value_or("-1").c_str());
    std::printf("%8.2f %10.1f %10lld %10lld %10lld %10lld\n", m, rss, (long long)n.requests.load(),
                (long long)n.datagrams.load(), (long long)n.midi_reads.load(), (long long)beats);
    std::fflush(stdout);
    if (samples.size() > 3 * PRINT_EVERY && beats <= last_beats) {
      std::fprintf(stderr, "mixed_soak: the callbacks stopped at %lld beats\n", (long long)beats);
      ok = false;
    }
    last_beats = beats;
  }
  for (std::thread& t : loads) t.join();
  const std::string osc_calls = setup.eval("*osc-calls*", 30s).value_or("?");
  const bool alive = program.alive();
  tlv_test::stop(program, SIGTERM);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::remove(program.output_path.c_str());

  const double s = slope(samples, warmup);
  std::printf("requests %lld (%lld bad), datagrams %lld (%s calls ran), MIDI file reads %lld (%lld not a list)\n",
              (long long)n.requests.load(), (long long)n.bad.load(), (long long)n.datagrams.load(), osc_calls.c_str(),
              (long long)n.midi_reads.load(), (long long)n.midi_failed.load());
  if (!samples.empty())
    std::printf("RSS first %.1f MiB, last %.1f MiB; slope after %.1f minutes: %.3f MiB a minute (target %.1f)\n",
                samples.front().rss_mib, samples.back().rss_mib, warmup, s, TARGET_MIB_A_MINUTE);
  return ok && alive && n.wrong == 0 && s <= TARGET_MIB_A_MINUTE ? 0 : 1;
}
