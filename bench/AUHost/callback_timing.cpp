// How close to its due time a self-rescheduling Scheme callback runs on the
// null (timer) device, and how fast the queue thread wakes after a block.
// A callback at 100 calls a second for a minute by default:
//   callback_timing [SECONDS] [CALLS_PER_SECOND]
// Lateness is the wall-clock time at the start of the call minus the wall
// time of its due sample (negative: early; tasks are released up to one
// block ahead). A call "misses its block" when it starts after the clock has
// passed the block that holds its due sample.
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
std::vector<double> lateness_ms;
std::vector<int64_t> clock_past_due;  // samples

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
  const std::string program =
      "(define (tick t) (bench:mark t) (call-cpp-at-time (+ t " + std::to_string(step) +
      ") 2 *callback* (cons tick (cons (+ t " + std::to_string(step) + ") (quote ()))) (current-environment)))"
      "(tick (+ (now) 44100))";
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
  std::printf("calls: %zu at %d a second for %d s on the %s device, block %lld frames at %d Hz\n",
              lateness_ms.size(), rate, seconds, device.c_str(), (long long)frames,
              tlv::AUHost::SAMPLERATE.load());
  std::printf("lateness (ms): median %.3f  p99 %.3f  worst %.3f  (earliest %.3f)\n", at(lateness_ms, 0.5),
              at(lateness_ms, 0.99), at(lateness_ms, 1.0), at(lateness_ms, 0.0));
  std::printf("calls that missed their block: %zu\n", missed);
  std::printf("queue thread wake after a block (us), %zu wakes: median %.1f  p99 %.1f  worst %.1f\n", wakes.size(),
              at(wakes, 0.5) / 1000.0, at(wakes, 0.99) / 1000.0, at(wakes, 1.0) / 1000.0);
  return missed == 0 ? 0 : 1;
}
