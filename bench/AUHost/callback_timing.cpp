// How close to its due time a self-rescheduling Scheme callback runs on the
// null (timer) device, and how fast the queue thread wakes after a block.
// A callback at 100 calls a second for a minute by default:
//   callback_timing [SECONDS] [CALLS_PER_SECOND]
// Lateness is measured two ways, side by side: against the clock, the clock's
// reading at the start of the call minus the due sample (tasks are released
// once the clock is within one block of their time, so on time is between
// one block early and 0); against the wall clock, the wall time at the start
// of the call minus the wall time of the due sample. The clock advances at
// the start of each block and reads the block's end while it renders, one
// block ahead of the wall clock, so on time by the wall clock is one to two
// blocks early. A call "misses its block" when it starts after the clock has
// passed the block that holds its due sample; one released "too early" when
// it runs a whole block or more before its time by the clock.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AUHost/AUHost.h"
#include "CPPBridge/CPPBridge.h"
#include "SchemeInterface/SchemeInterface.h"
#include "scheme/native_args.h"

namespace {

std::mutex marks_mutex;
std::vector<double> lateness_ms;       // against the wall clock
std::vector<int64_t> clock_past_due;  // against the clock, samples

cell* mark(scheme* sc, cell* args) {
  const int64_t due = tlv::integer_argument(args, 0);
  const double wall = tlv::AUHost::wallClock();
  const double due_wall = tlv::AUHost::CLOCKBASE.load() + double(due) / double(tlv::AUHost::SAMPLERATE.load());
  std::lock_guard<std::mutex> lock(marks_mutex);
  lateness_ms.push_back((wall - due_wall) * 1000.0);
  clock_past_due.push_back(int64_t(tlv::AUHost::now()) - due);
  return sc->T;
}

template <typename T>
T at(std::vector<T> v, double q) {
  if (v.empty()) return T();
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const int rate = argc > 2 ? std::atoi(argv[2]) : 100;
  if (seconds <= 0 || rate <= 0) {
    std::fprintf(stderr, "usage: callback_timing [SECONDS] [CALLS_PER_SECOND]\n");
    return 2;
  }
  setenv("TLV_AUDIO_DRIVER", "null", 0);
  // Only errors reach the terminal.
  CPPBridge::setSink([](CPPBridge::Style style, const char* text, size_t n) {
    if (style == CPPBridge::Style::error) std::fwrite(text, 1, n, stderr);
  });
  tlv::AUHost::singleton.start();

  tlv::ProcessOptions options;
  options.bindAddress = "127.0.0.1";
  options.loadLibraries = false;
  std::random_device rd;
  std::unique_ptr<tlv::SchemeInterface> process;
  for (int port = 40000 + int(rd() % 20000), tries = 0; tries < 50; ++port, ++tries) {
    process = std::make_unique<tlv::SchemeInterface>(TLV_RESOURCES_DIR, "bench process", port, options);
    process->addForeignFunc("bench:mark", mark);
    if (process->start()) break;
    process.reset();
  }
  if (!process) {
    std::fprintf(stderr, "callback_timing: no free port\n");
    return 1;
  }
  const int step = tlv::AUHost::SAMPLERATE.load() / rate;
  // Every call is a scheduled one, the first a second from now.
  const std::string program =
      "(define (again t) (call-cpp-at-time t 2 *callback* (cons tick (cons t (quote ()))) (current-environment)))"
      "(define (tick t) (bench:mark t) (again (+ t " +
      std::to_string(step) + ")))(again (+ (now) 44100))";
  process->createSchemeTask(new std::string(program), "bench", tlv::EVAL_SILENT);
  std::this_thread::sleep_for(std::chrono::seconds(seconds + 1));
  process->stop();
  tlv::AUHost::singleton.stop();
  const std::vector<uint32_t> wakes = tlv::AUHost::singleton.wakeLatencies();
  const std::string device = tlv::AUHost::singleton.driverKind();
  tlv::AUHost::singleton.shutdown();

  std::lock_guard<std::mutex> lock(marks_mutex);
  const int64_t frames = tlv::AUHost::FRAMES.load();
  const size_t missed = size_t(std::count_if(clock_past_due.begin(), clock_past_due.end(),
                                             [&](int64_t d) { return d >= frames; }));
  const size_t early = size_t(std::count_if(clock_past_due.begin(), clock_past_due.end(),
                                            [&](int64_t d) { return d <= -frames; }));
  const double ms_per_sample = 1000.0 / double(tlv::AUHost::SAMPLERATE.load());
  std::vector<double> clock_ms;
  for (int64_t d : clock_past_due) clock_ms.push_back(double(d) * ms_per_sample);
  std::printf("calls: %zu at %d a second for %d s on the %s device, block %lld frames (%.3f ms) at %d Hz\n",
              lateness_ms.size(), rate, seconds, device.c_str(), (long long)frames, double(frames) * ms_per_sample,
              tlv::AUHost::SAMPLERATE.load());
  std::printf("lateness (ms)            earliest    median       p99     worst\n");
  std::printf("  against the clock      %8.3f  %8.3f  %8.3f  %8.3f\n", at(clock_ms, 0.0), at(clock_ms, 0.5),
              at(clock_ms, 0.99), at(clock_ms, 1.0));
  std::printf("  against the wall clock %8.3f  %8.3f  %8.3f  %8.3f\n", at(lateness_ms, 0.0), at(lateness_ms, 0.5),
              at(lateness_ms, 0.99), at(lateness_ms, 1.0));
  std::printf("calls that missed their block: %zu; released a block or more before their time: %zu\n", missed,
              early);
  std::printf("queue thread wake after a block (us), %zu wakes: median %.1f  p99 %.1f  worst %.1f\n", wakes.size(),
              at(wakes, 0.5) / 1000.0, at(wakes, 0.99) / 1000.0, at(wakes, 1.0) / 1000.0);
  return missed == 0 && early == 0 ? 0 : 1;
}
