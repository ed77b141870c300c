// Releasing many scheduled payloads at once: N tasks due at one sample, each
// payload protecting its environment and value, come due in one block; the
// time from that block to the process's answer to (now) covers the N
// deletions and the 2N protection releases the executer runs before it.
// Linear release keeps the time proportional to N.
//   payload_release_bench [N ...]     (10000 100000 200000)
// Prints one line per N and the ratio of the last time to the first; exits 1
// when a protection is left over or the process does not answer.
// Thread: main drives the offline clock; the queue thread runs the tasks.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "../../tests/SchemeInterface/EvalClient.h"
#include "AUHost/AUHost.h"
#include "CPPBridge/CPPBridge.h"
#include "SchemeInterface/SchemeInterface.h"
#include "scheme/scheme_hooks.h"

namespace {

constexpr int32_t BLOCK_FRAMES = 512;

// The task callable: uses nothing of the value and deletes the payload, the
// least a task's operation does.
struct Sink {
  void take(tlv::TaskI* task) { task->deleteArg(); }
};
Sink sink;
tlv::CMI<Sink> sink_callable(&sink, &Sink::take);

cell* protections(scheme* sc, cell*) { return mk_integer(sc, int64_t(sc->protected_cells.size())); }

std::unique_ptr<tlv::SchemeInterface> start_process() {
  tlv::ProcessOptions options;
  options.bindAddress = "127.0.0.1";
  options.loadLibraries = false;
  options.userLibraryFolder = "/nonexistent";
  std::random_device rd;
  for (int port = 40000 + int(rd() % 20000), tries = 0; tries < 50; ++port, ++tries) {
    auto process = std::make_unique<tlv::SchemeInterface>(TLV_RESOURCES_DIR, "release process", port, options);
    process->addForeignFunc("bench:protections", protections);
    process->addGlobalCptr("*bench:sink*", &sink_callable);
    if (process->start()) return process;
  }
  return nullptr;
}

// Seconds from the block that makes n payloads due to the answer to (now);
// negative when something went wrong (printed).
double release_seconds(tlv_test::EvalClient& c, int64_t n) {
  const std::string base = c.eval("(bench:protections)").value_or("?");
  const std::string schedule = "(let ((t (+ (now) " + std::to_string(BLOCK_FRAMES) +
                               "))) (let loop ((i 0)) (if (< i " + std::to_string(n) +
                               ") (begin (call-cpp-at-time t 0 *bench:sink* (cons i '()) (interaction-environment))"
                               " (loop (+ i 1))) i)))";
  if (c.eval(schedule, std::chrono::minutes(5)) != std::to_string(n)) {
    std::fprintf(stderr, "payload_release_bench: scheduling %lld tasks failed\n", (long long)n);
    return -1;
  }
  const auto t0 = std::chrono::steady_clock::now();
  tlv::AUHost::singleton.runBlocks(2);  // due in the first, drained before the second renders
  const std::optional<std::string> now = c.eval("(now)", std::chrono::minutes(10));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const std::string after = c.eval("(bench:protections)").value_or("?");
  if (!now || after != base) {
    std::fprintf(stderr, "payload_release_bench: %s; protections %s before, %s after\n",
                 now ? "answered" : "no answer to (now)", base.c_str(), after.c_str());
    return -1;
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int64_t> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoll(argv[i]));
  if (counts.empty()) counts = {10000, 100000, 200000};
  for (int64_t n : counts)
    if (n <= 0) {
      std::fprintf(stderr, "usage: payload_release_bench [N ...]\n");
      return 2;
    }
  // Error lines reach the terminal; the interpreter's system log and its own
  // standard-output lines do not.
  CPPBridge::setSink([](CPPBridge::Style style, const char* text, size_t n) {
    if (style == CPPBridge::Style::error) std::fwrite(text, 1, n, stderr);
  });
  scheme_hooks hooks{};
  hooks.log = CPPBridge::log;
  hooks.error = CPPBridge::error;
  hooks.notification = CPPBridge::notification;
  hooks.system_log = hooks.standard_output = [](const char*) {};
  scheme_set_hooks(hooks);
  setenv("TLV_AUDIO_DRIVER", "offline", 1);
  tlv::AUHost::FRAMES.store(BLOCK_FRAMES);
  tlv::AUHost::REAPER_TIME.store(0);
  tlv::AUHost::singleton.start();
  tlv::CM::publish(&sink_callable);
  std::unique_ptr<tlv::SchemeInterface> process = start_process();
  if (!process) {
    std::fprintf(stderr, "payload_release_bench: no free port\n");
    return 1;
  }
  tlv_test::EvalClient c(process->getPort());
  c.reply();  // greeting

  std::vector<double> seconds;
  std::printf("%10s %12s %14s\n", "payloads", "seconds", "us a payload");
  for (int64_t n : counts) {
    const double s = release_seconds(c, n);
    if (s < 0) return 1;
    seconds.push_back(s);
    std::printf("%10lld %12.3f %14.2f\n", (long long)n, s, s * 1e6 / double(n));
    std::fflush(stdout);
  }
  if (seconds.size() > 1)
    std::printf("last/first: %.1f for %.0fx the payloads\n", seconds.back() / seconds.front(),
                double(counts.back()) / double(counts.front()));

  c.closeNow();
  process->stop();
  process.reset();
  tlv::CM::unpublish(&sink_callable);
  tlv::AUHost::singleton.shutdown();
  return 0;
}
