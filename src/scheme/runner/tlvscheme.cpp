// tlvscheme: one interpreter on the command line. The library files load
// first (from -l DIR, else the resources folder next to the program, else the
// source tree's; -n for none); then each -e TEXT and each FILE is one request,
// and what the interpreter wrote to its output port is on standard output.
// The exit status is 1 when any request failed. Diagnostics and log lines go
// to standard error.
// Thread: main, plus an optional clock thread that advances the sample clock.
#include <getopt.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "AUHost/AUHostClock.h"
#include "AUHost/AudioFrames.h"
#include "scheme/eval.h"
#include "scheme/scheme.h"
#include "scheme/scheme_hooks.h"

namespace {

constexpr int32_t CLOCK_FRAMES = 512;  // a block of the clock thread, unless $TLV_AUDIO_FRAMES says otherwise

// The library files every process loads, in their order.
const char* const LIBRARY_FILES[] = {"talvoro.scm",  "comlist.scm",   "sort.scm",      "mbe.scm",   "au.scm",
                                     "graphics.scm", "openglconst.scm", "auvisualui.scm", "vdspveclib.scm",
                                     "spaces.scm",   "match.scm",     "llvmir.scm",    "llvmti.scm"};

// Exit statuses: a failed request (or an unreadable file or library folder),
// and a command line that cannot be run.
constexpr int FAILED = 1;
constexpr int USAGE = 2;

void to_stderr(const char* text) { std::fprintf(stderr, "%s\n", text); }
void error_to_stderr(const char* text) { std::fprintf(stderr, ":ERROR: %s\n", text); }

void usage(FILE* to) {
  std::fprintf(to,
               "usage: tlvscheme [-l DIR | -n] [-t SECONDS] [-c] [-v] [-e TEXT]... [FILE]...\n"
               "  -l DIR      load the Scheme library files from DIR (default: the resources\n"
               "              folder next to tlvscheme, else the source tree's)\n"
               "  -n          a bare interpreter: load no library files\n"
               "  -e TEXT     evaluate TEXT as one request; each FILE is loaded as one request\n"
               "  -t SECONDS  evaluation deadline on the sample clock (default 60)\n"
               "  -c          run the sample clock in real time (512 samples a block)\n"
               "  -v          print each request's value after its output\n"
               "  -h, --help  print this text\n"
               "TLV_AUDIO_FRAMES sets the clock's block size (16 to 8192 samples).\n"
               "Exit status: 0 when every request succeeded, 1 when any failed, 2 for a bad\n"
               "command line.\n");
}

struct step {
  bool is_text;
  std::string what;
};

struct settings {
  std::string library;  // the library folder; empty: the default one
  bool bare = false;
  double seconds = 60;
  bool clock_thread = false;
  bool show_values = false;
  std::vector<step> requests;
};

bool has_library(const std::filesystem::path& folder) {
  std::error_code ec;
  return std::filesystem::is_regular_file(folder / LIBRARY_FILES[0], ec);
}

// The resources folder next to the program, else the source tree's.
std::string default_library() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && has_library(exe.parent_path() / "resources")) return (exe.parent_path() / "resources").string();
  return TLV_RESOURCES_DIR;
}

// Reads the command line into s; the exit status to stop with, or -1 to run.
int parse(int argc, char** argv, settings& s) {
  static const option longs[] = {{"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
  int opt;
  while ((opt = getopt_long(argc, argv, "l:ne:t:cvh", longs, nullptr)) != -1) {
    switch (opt) {
      case 'l': s.library = optarg; break;
      case 'n': s.bare = true; break;
      case 'e': s.requests.push_back({true, optarg}); break;
      case 't': s.seconds = std::atof(optarg); break;
      case 'c': s.clock_thread = true; break;
      case 'v': s.show_values = true; break;
      case 'h': usage(stdout); return 0;
      default: usage(stderr); return USAGE;
    }
  }
  for (int i = optind; i < argc; i++) s.requests.push_back({false, argv[i]});
  if (s.bare && !s.library.empty()) {
    std::fprintf(stderr, "tlvscheme: -n (no library) and -l %s exclude each other\n", s.library.c_str());
    return USAGE;
  }
  if (s.seconds <= 0) {
    std::fprintf(stderr, "tlvscheme: the deadline must be positive\n");
    return USAGE;
  }
  return -1;
}

// The library files of the folder the settings name, or an exit status
// when that folder is missing.
int library_steps(const settings& s, std::vector<step>& steps) {
  if (s.bare) return -1;
  const std::string folder = s.library.empty() ? default_library() : s.library;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    std::fprintf(stderr, "tlvscheme: the library folder %s does not exist%s\n", folder.c_str(),
                 s.library.empty() ? " (give one with -l DIR, or run bare with -n)" : "");
    return FAILED;
  }
  for (const char* f : LIBRARY_FILES) steps.push_back({false, folder + "/" + f});
  return -1;
}

// Advances the clock one block of `frames` at a time at the real rate,
// without drift: each block is due at start + n blocks.
void run_clock(std::atomic<bool>& stop, uint64_t frames) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  const double rate = tlv::AUHostClock::SAMPLERATE.load();
  for (uint64_t n = 1; !stop.load(); n++) {
    auto due = start + std::chrono::duration_cast<clock::duration>(
                           std::chrono::duration<double>(static_cast<double>(n * frames) / rate));
    std::this_thread::sleep_until(due);
    tlv::AUHostClock::TIME.fetch_add(frames, std::memory_order_release);
  }
}

// Runs one step; false when it failed.
bool run_step(scheme* sc, const step& s, uint64_t timeout) {
  scheme_set_output_port_file(sc, stdout);
  if (s.is_text) {
    const uint64_t now = tlv::AUHostClock::now();
    scheme_load_string(sc, s.what.c_str(), now, now + timeout);
  } else {
    FILE* f = std::fopen(s.what.c_str(), "r");
    if (f == nullptr) {
      std::fprintf(stderr, "tlvscheme: cannot open %s: %s\n", s.what.c_str(), std::strerror(errno));
      return false;
    }
    scheme_load_file(sc, f);
    std::fclose(f);
  }
  return sc->return_code == 0;
}

}  // namespace

int main(int argc, char** argv) {
  settings s;
  if (int status = parse(argc, argv, s); status >= 0) return status;
  std::vector<step> library;
  if (int status = library_steps(s, library); status >= 0) return status;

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
    return FAILED;
  }
  std::atomic<bool> stop{false};
  std::thread clock;
  if (s.clock_thread) {
    std::string problem;
    const int32_t frames = tlv::selectedAudioFrames(CLOCK_FRAMES, &problem);
    if (!problem.empty()) error_to_stderr(problem.c_str());
    clock = std::thread(run_clock, std::ref(stop), uint64_t(frames));
  }

  const uint64_t timeout = static_cast<uint64_t>(s.seconds * tlv::AUHostClock::SAMPLERATE.load());
  int status = 0;
  // The library's own values are never printed: -v is about the requests.
  for (const step& l : library) {
    if (!run_step(sc, l, timeout)) status = FAILED;
    std::fflush(stdout);
  }
  for (const step& r : s.requests) {
    const bool ok = run_step(sc, r, timeout);
    if (!ok) status = FAILED;
    if (ok && s.show_values) std::printf("%s\n", value_text(sc, sc->value).c_str());
    std::fflush(stdout);
  }
  stop = true;
  if (clock.joinable()) clock.join();
  scheme_free(sc);
  return status;
}
