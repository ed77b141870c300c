// How exactly headless talvoro on the null device puts notes on their
// samples, and how its clock keeps to CLOCK_MONOTONIC: for each block size
// and each load (that many CPU-bound processes beside it, started and stopped
// by their own ids) one run of talvoro that plays CLICKS one-sample clicks of
// the gate 4410 samples apart, scheduled from Scheme a second ahead, and
// records what the null device rendered ($TLV_NULL_TAP, a frame a sample of
// the clock). Per run it prints the clicks on their exact sample, the worst
// lateness, the dropouts and samples skipped talvoro reported, and the drift
// of (now) against CLOCK_MONOTONIC over the run (at least SECONDS long).
// Where the system permits no real-time scheduling the runs go on at normal
// priority, and one line before the table says so.
//   timing_bench [-d SECONDS] [-b FRAMES,...] [-l LOADS,...] [-n CLICKS] [-q KIND]
// Defaults: 120 s, blocks of 64, 128 and 512, loads 0 and 6, 200 clicks,
// queue kind 0 (the queue thread's; 1 is the audio-unit queue).
// Thread: main; the loads and talvoro are child processes.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EvalClient.h"

namespace {

constexpr int64_t SPACING = 4410;  // samples between clicks
constexpr int64_t LEAD = 44100;    // samples from the score's (now) to the first click

struct Options {
  double seconds = 120;
  std::vector<int> frames = {64, 128, 512};
  std::vector<int> loads = {0, 6};
  int clicks = 200;
  int kind = 0;
};

struct Result {
  int exact = 0, missing = 0;
  int64_t worstLate = 0, worstEarly = 0;  // samples
  int dropouts = 0;                     // "Audio Dropout" lines
  uint64_t skipped = 0;                 // samples the clock skipped, as reported
  bool normalPriority = false;          // talvoro said it could not raise its threads
  double driftPpm = 0, spanSeconds = 0;
  bool ok = false;
};

uint64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

std::vector<int> int_list(const char* text) {
  std::vector<int> out;
  std::stringstream s(text);
  for (std::string item; std::getline(s, item, ',');) out.push_back(std::atoi(item.c_str()));
  return out;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Whether a thread of this program may take real-time priority, as
// talvoro's render and queue threads try to (SCHED_FIFO).
bool realtime_permitted() {
  bool permitted = false;
  std::thread probe([&permitted] {
    sched_param p{};
    p.sched_priority = sched_get_priority_min(SCHED_FIFO);
    permitted = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
  });
  probe.join();
  return permitted;
}

// ---- the processes -----------------------------------------------------------------

std::vector<pid_t> start_loads(int n) {
  std::fflush(stdout);  // a child must not write out what the parent buffered
  std::vector<pid_t> pids;
  for (int i = 0; i < n; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      volatile uint64_t x = 0;
      for (;;) x = x + 1;
    }
    if (pid > 0) pids.push_back(pid);
  }
  return pids;
}

void stop_processes(const std::vector<pid_t>& pids, int sig) {
  for (pid_t pid : pids) kill(pid, sig);
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
}

pid_t start_talvoro(int port, int frames, const std::string& tap, const std::string& log) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (std::freopen(log.c_str(), "w", stdout) == nullptr) _exit(126);
  dup2(fileno(stdout), 2);
  setenv("TLV_AUDIO_DRIVER", "null", 1);
  setenv("TLV_AUDIO_FRAMES", std::to_string(frames).c_str(), 1);
  setenv("TLV_NULL_TAP", tap.c_str(), 1);
  const std::string p = std::to_string(port), u = std::to_string(port + 11);
  execl(TALVORO_BINARY, TALVORO_BINARY, "-r", TLV_RESOURCES_DIR, "-p", p.c_str(), "-u", u.c_str(), "-a", "127.0.0.1",
        "-l", "/nonexistent", static_cast<char*>(nullptr));
  _exit(127);
}

// The port "primary process" bound, from talvoro's log, or -1 after 60 s.
int bound_port(const std::string& log) {
  const std::string key = "Process primary process listens on port ";
  for (int i = 0; i < 1200; ++i) {
    const std::string text = read_file(log);
    const size_t at = text.find(key);
    if (at != std::string::npos && text.find('\n', at) != std::string::npos) return std::atoi(text.c_str() + at + key.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

// ---- the clock against CLOCK_MONOTONIC ------------------------------------------

// Where the clock stands against CLOCK_MONOTONIC: the monotonic time of a
// step of the clock minus the clock's value then, in nanoseconds. A step
// comes after its deadline by the render thread's wake-up, and is seen by
// the reply after it, so the least of 20 steps is taken: the one nearest its
// deadline and soonest seen.
struct Offset {
  double ns = std::numeric_limits<double>::infinity();
  double mono = 0;  // when it was taken
};

bool ask_now(tlv_test::EvalClient& c, int64_t* value) {
  const auto r = c.eval("(now)", std::chrono::seconds(10));
  if (!r) return false;
  *value = std::atoll(r->c_str());
  return true;
}

// (now) asked over and over: a step lies before the reply that first shows
// its new value.
Offset clock_offset(tlv_test::EvalClient& c, double sampleRate) {
  Offset best;
  int64_t before = 0;
  if (!ask_now(c, &before)) return best;
  for (int steps = 0; steps < 20; ++steps) {
    int64_t v = before;
    while (v == before)
      if (!ask_now(c, &v)) return best;
    const double seen = double(monotonic_ns());
    best.ns = std::min(best.ns, seen - double(v) * 1e9 / sampleRate);
    best.mono = seen;
    before = v;
  }
  return best;
}

// ---- what the device rendered ------------------------------------------------------

// The clicks in the tap: each looked for within half a spacing of its
// sample.
void read_clicks(const std::string& tap, int64_t t0, int clicks, Result& r) {
  const std::string wav = read_file(tap);
  if (wav.size() < 44) {
    r.missing = clicks;
    return;
  }
  const size_t frames = (wav.size() - 44) / 4;  // 16-bit stereo
  auto left = [&](size_t i) {
    int16_t v;
    std::memcpy(&v, wav.data() + 44 + 4 * i, 2);
    return v;
  };
  for (int k = 0; k < clicks; ++k) {
    const int64_t due = t0 + int64_t(k) * SPACING;
    int64_t found = -1;
    for (int64_t i = std::max<int64_t>(0, due - SPACING / 2); i < due + SPACING / 2 && size_t(i) < frames; ++i)
      if (left(size_t(i)) > 16000) {
        found = i;
        break;
      }
    if (found < 0) {
      ++r.missing;
      continue;
    }
    if (found == due) ++r.exact;
    r.worstLate = std::max(r.worstLate, found - due);
    r.worstEarly = std::max(r.worstEarly, due - found);
  }
}

void read_log(const std::string& log, Result& r) {
  const std::string text = read_file(log);
  for (size_t at = text.find("NOTE: Audio Dropout"); at != std::string::npos; at = text.find("NOTE: Audio Dropout", at + 1))
    ++r.dropouts;
  const std::string key = "The sample clock skipped ";
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
    r.skipped += std::strtoull(text.c_str() + at + key.size(), nullptr, 10);
  r.normalPriority = text.find("run at normal priority") != std::string::npos ||
                     text.find("runs at normal priority") != std::string::npos;
}

// ---- one run -----------------------------------------------------------------------

std::string score(int clicks, int kind) {
  const std::string k = std::to_string(kind);
  return "(begin (define gate (au:make-node \"aumu\" \"tgat\" \"TLVO\"))\n"
         "(au:connect-node gate 0 *au:output-node* 0)\n"
         "(au:update-graph)\n"
         // Attack and decay of a frame, sustain 0: a click of one sample.
         "(for-each (lambda (p) (call-cpp-at-time (now) 0 *au:set-param* (list gate (car p) 0 0 (cdr p)) "
         "(current-environment))) '((0 . 0.0) (1 . 1.0) (2 . 1.0) (3 . 0.0)))\n"
         "(define t0 (+ (now) " + std::to_string(LEAD) + "))\n"
         "(let loop ((i 0)) (if (< i " + std::to_string(clicks) + ") (begin\n"
         "  (call-cpp-at-time (+ t0 (* i " + std::to_string(SPACING) + ")) " + k +
         " *note-on* (list gate 0 60 127) (current-environment))\n"
         "  (call-cpp-at-time (+ t0 (* i " + std::to_string(SPACING) + ") 100) " + k +
         " *note-off* (list gate 0 60) (current-environment))\n"
         "  (loop (+ i 1)))))\n"
         "t0)";
}

Result run(const Options& o, int frames, int load) {
  Result r;
  const std::string base = "/tmp/tlv-timing-" + std::to_string(getpid()) + "-" + std::to_string(frames) + "-" +
                           std::to_string(load);
  const std::string tap = base + ".wav", log = base + ".log";
  std::random_device rd;
  const int port = 30000 + int(rd() % 9000);
  const std::vector<pid_t> loads = start_loads(load);
  const pid_t talvoro = start_talvoro(port, frames, tap, log);
  const int bound = bound_port(log);
  tlv_test::EvalClient c;
  if (bound > 0 && c.connectTo(bound) && c.reply(std::chrono::seconds(30))) {
    const auto rate = c.eval("*au:samplerate*");
    const double sampleRate = rate ? std::atof(rate->c_str()) : 44100.0;
    const Offset first = clock_offset(c, sampleRate);
    const auto t0text = c.eval(score(o.clicks, o.kind), std::chrono::seconds(60));
    const int64_t t0 = t0text ? std::atoll(t0text->c_str()) : 0;
    const int64_t end = t0 + int64_t(o.clicks) * SPACING + 8192;
    int64_t now = 0;
    while (t0 > 0 && ask_now(c, &now) && (now < end || double(monotonic_ns()) - first.mono < o.seconds * 1e9))
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const Offset last = clock_offset(c, sampleRate);
    if (t0 > 0 && first.mono > 0 && last.mono > 0) {
      const double wall = (last.mono - first.mono) / 1e9;
      r.spanSeconds = wall;
      // The clock ahead by more samples than the wall clock's time: a
      // smaller offset, and a positive drift.
      r.driftPpm = (first.ns - last.ns) / 1e9 / wall * 1e6;
      r.ok = true;
    }
    c.closeNow();
    kill(talvoro, SIGTERM);
    waitpid(talvoro, nullptr, 0);
    stop_processes(loads, SIGKILL);
    if (r.ok) read_clicks(tap, t0, o.clicks, r);
  } else {
    kill(talvoro, SIGKILL);
    waitpid(talvoro, nullptr, 0);
    stop_processes(loads, SIGKILL);
  }
  read_log(log, r);
  std::remove(tap.c_str());
  if (r.ok) std::remove(log.c_str());
  else std::fprintf(stderr, "timing_bench: the run at %d frames, load %d, failed; talvoro's output: %s\n", frames,
                    load, log.c_str());
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int opt; (opt = getopt(argc, argv, "d:b:l:n:q:h")) != -1;) {
    switch (opt) {
      case 'd': o.seconds = std::atof(optarg); break;
      case 'b': o.frames = int_list(optarg); break;
      case 'l': o.loads = int_list(optarg); break;
      case 'n': o.clicks = std::atoi(optarg); break;
      case 'q': o.kind = std::atoi(optarg); break;
      default:
        std::fprintf(stderr, "usage: timing_bench [-d SECONDS] [-b FRAMES,...] [-l LOADS,...] [-n CLICKS] [-q KIND]\n");
        return 2;
    }
  }
  if (!(o.seconds > 0) || o.clicks <= 0 || (o.kind != 0 && o.kind != 1)) {
    std::fprintf(stderr, "timing_bench: SECONDS and CLICKS must be positive, KIND 0 or 1\n");
    return 2;
  }
  std::printf("%d clicks %lld samples apart on the null device, queue kind %d; drift of (now) against "
              "CLOCK_MONOTONIC over at least %.0f s\n",
              o.clicks, static_cast<long long>(SPACING), o.kind, o.seconds);
  const bool realtime = realtime_permitted();
  if (!realtime)
    std::printf("Real-time priority could not be raised (no RLIMIT_RTPRIO or CAP_SYS_NICE): talvoro's render and "
                "queue threads run at normal priority\n");
  std::printf("%6s %5s %7s %12s %11s %9s %14s %11s %9s\n", "frames", "load", "exact", "worst late", "worst early",
              "dropouts", "skipped (smp)", "drift ppm", "span s");
  bool all = true;
  int normalRuns = 0;  // runs in which talvoro said it could not raise its threads
  for (int frames : o.frames) {
    for (int load : o.loads) {
      const Result r = run(o, frames, load);
      all = all && r.ok;
      const std::string missing = r.missing > 0 ? "  " + std::to_string(r.missing) + " missing" : "";
      std::printf("%6d %5d %3d/%-3d %12lld %11lld %9d %14llu %+11.2f %9.1f%s\n", frames, load, r.exact, o.clicks,
                  static_cast<long long>(r.worstLate), static_cast<long long>(r.worstEarly), r.dropouts,
                  static_cast<unsigned long long>(r.skipped), r.driftPpm, r.spanSeconds, missing.c_str());
      std::fflush(stdout);
      normalRuns += r.normalPriority ? 1 : 0;
    }
  }
  // The probe said yes, and talvoro still could not (a limit of its own).
  if (realtime && normalRuns > 0)
    std::printf("talvoro said its threads ran at normal priority in %d of the runs\n", normalRuns);
  return all ? 0 : 1;
}
