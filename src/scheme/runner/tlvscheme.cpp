// tlvscheme: one interpreter on the command line. Each -e TEXT is one
// evaluation request and each FILE is loaded; after each, what the
// interpreter wrote to its output port is on standard output. The exit
// status tells whether the last evaluation failed. Diagnostics and log lines
// go to standard error.
// Thread: main, plus an optional clock thread that advances the sample clock.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "AUHost/AUHostClock.h"
#include "scheme/eval.h"
#include "scheme/scheme.h"
#include "scheme/scheme_hooks.h"

namespace {

constexpr uint64_t CLOCK_FRAMES = 512;

// The library files every process loads, in their order.
const char* const LIBRARY_FILES[] = {"talvoro.scm",  "comlist.scm",   "sort.scm",      "mbe.scm",   "au.scm",
                                     "graphics.scm", "openglconst.scm", "auvisualui.scm", "vdspveclib.scm",
                                     "spaces.scm",   "match.scm",     "llvmir.scm",    "llvmti.scm"};

void to_stderr(const char* text) { std::fprintf(stderr, "%s\n", text); }
void error_to_stderr(const char* text) { std::fprintf(stderr, ":ERROR: %s\n", text); }

void usage() {
  std::fprintf(stderr,
               "usage: tlvscheme [-l DIR] [-t SECONDS] [-c] [-v] [-e TEXT]... [FILE]...\n"
               "  -l DIR      load the Scheme library files from DIR first\n"
               "  -e TEXT     evaluate TEXT as one request\n"
               "  -t SECONDS  evaluation deadline on the sample clock (default 60)\n"
               "  -c          run the sample clock in real time (512 samples a block)\n"
               "  -v          print each request's value after its output\n");
}

struct step {
  bool is_text;
  std::string what;
};

// Advances the clock one block at a time at the real rate, without drift:
// each block is due at start + n blocks.
void run_clock(std::atomic<bool>& stop) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  const double rate = tlv::AUHostClock::SAMPLERATE.load();
  for (uint64_t n = 1; !stop.load(); n++) {
    auto due = start + std::chrono::duration_cast<clock::duration>(
                           std::chrono::duration<double>(static_cast<double>(n * CLOCK_FRAMES) / rate));
    std::this_thread::sleep_until(due);
    tlv::AUHostClock::TIME.fetch_add(CLOCK_FRAMES, std::memory_order_release);
  }
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60;
  bool clock_thread = false, show_values = false;
  std::vector<step> steps;
  int opt;
  while ((opt = getopt(argc, argv, "l:e:t:cvh")) != -1) {
    switch (opt) {
      case 'l':
        for (const char* f : LIBRARY_FILES) steps.push_back({false, std::string(optarg) + "/" + f});
        break;
      case 'e': steps.push_back({true, optarg}); break;
      case 't': seconds = std::atof(optarg); break;
      case 'c': clock_thread = true; break;
      case 'v': show_values = true; break;
      default: usage(); return 2;
    }
  }
  for (int i = optind; i < argc; i++) steps.push_back({false, argv[i]});
  if (seconds <= 0) {
    std::fprintf(stderr, "tlvscheme: the deadline must be positive\n");
    return 2;
  }

  scheme_hooks hooks{};
  hooks.log = to_stderr;
  hooks.notification = to_stderr;
  hooks.system_log = to_stderr;
  hooks.standard_output = to_stderr;
  hooks.error = error_to_stderr;
  scheme_set_hooks(hooks);

  scheme* sc = scheme_init_new();
  if (sc == nullptr) {
    std::fprintf(stderr, "tlvscheme: cannot create the interpreter\n");
    return 1;
  }
  std::atomic<bool> stop{false};
  std::thread clock;
  if (clock_thread) clock = std::thread(run_clock, std::ref(stop));

  const uint64_t timeout = static_cast<uint64_t>(seconds * tlv::AUHostClock::SAMPLERATE.load());
  int status = 0;
  for (const step& s : steps) {
    scheme_set_output_port_file(sc, stdout);
    if (s.is_text) {
      uint64_t now = tlv::AUHostClock::now();
      scheme_load_string(sc, s.what.c_str(), now, now + timeout);
    } else {
      FILE* f = std::fopen(s.what.c_str(), "r");
      if (f == nullptr) {
        std::fprintf(stderr, "tlvscheme: cannot open %s\n", s.what.c_str());
        status = 1;
        continue;
      }
      scheme_load_file(sc, f);
      std::fclose(f);
    }
    if (show_values && sc->return_code == 0) std::printf("%s\n", value_text(sc, sc->value).c_str());
    std::fflush(stdout);
    status = sc->return_code == 0 ? 0 : 1;
  }
  stop = true;
  if (clock.joinable()) clock.join();
  scheme_free(sc);
  return status;
}
