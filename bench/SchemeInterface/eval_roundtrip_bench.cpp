// The evaluation round trip over loopback: (+ 1 2) from one client (median
// and 99th percentile), also after the executer has gone idle, and request
// throughput with several clients.
// Thread: benchmark threads, each with its own connection.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "../../tests/SchemeInterface/EvalClient.h"
#include "CPPBridge/CPPBridge.h"
#include "SchemeInterface/SchemeInterface.h"

namespace {

void quiet_sink(CPPBridge::Style, const char*, size_t) {}

tlv::SchemeInterface* process() {
  static std::unique_ptr<tlv::SchemeInterface> p = [] {
    CPPBridge::installSchemeHooks();
    CPPBridge::setSink(quiet_sink);
    tlv::ProcessOptions o;
    o.bindAddress = "127.0.0.1";
    o.loadLibraries = false;
    o.userLibraryFolder = "/nonexistent";
    for (int port = 47310; port < 47400; port++) {
      auto q = std::make_unique<tlv::SchemeInterface>(TLV_RESOURCES_DIR, "bench process", port, o);
      if (q->start()) return q;
    }
    return std::unique_ptr<tlv::SchemeInterface>();
  }();
  return p.get();
}

void BM_EvalRoundTrip(benchmark::State& state) {
  tlv::SchemeInterface* p = process();
  if (!p) return state.SkipWithError("no port");
  tlv_test::EvalClient c(p->getPort());
  c.reply();  // greeting
  std::vector<double> us;
  us.reserve(1 << 20);
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = c.eval("(+ 1 2)");
    auto t1 = std::chrono::steady_clock::now();
    if (!r || *r != "3") return state.SkipWithError("bad reply");
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  }
}
BENCHMARK(BM_EvalRoundTrip)->UseRealTime()->MinTime(2.0);

// As above, but each request comes after 20 ms of quiet, so the executer has
// gone to sleep: the round trip then holds the wake of an idle executer, a
// task's start latency after it is queued.
void BM_EvalRoundTripFromIdle(benchmark::State& state) {
  tlv::SchemeInterface* p = process();
  if (!p) return state.SkipWithError("no port");
  tlv_test::EvalClient c(p->getPort());
  c.reply();  // greeting
  std::vector<double> us;
  for (auto _ : state) {
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    auto r = c.eval("(+ 1 2)");
    auto t1 = std::chrono::steady_clock::now();
    if (!r || *r != "3") return state.SkipWithError("bad reply");
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  }
}
BENCHMARK(BM_EvalRoundTripFromIdle)->UseRealTime()->Iterations(200);

// Each benchmark thread is one client doing round trips; items/s is the
// process's request throughput.
void BM_EvalThroughput(benchmark::State& state) {
  tlv::SchemeInterface* p = process();
  if (!p) return state.SkipWithError("no port");
  tlv_test::EvalClient c(p->getPort());
  c.reply();
  for (auto _ : state) {
    auto r = c.eval("(+ 1 2)");
    if (!r) return state.SkipWithError("no reply");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EvalThroughput)->UseRealTime()->Threads(1)->Threads(4)->Threads(8)->Threads(16)->MinTime(1.0);

// Pipelined: each client keeps 32 requests in flight.
void BM_EvalThroughputPipelined(benchmark::State& state) {
  tlv::SchemeInterface* p = process();
  if (!p) return state.SkipWithError("no port");
  tlv_test::EvalClient c(p->getPort());
  c.reply();
  std::string batch;
  for (int i = 0; i < 32; i++) batch += "(+ 1 2)\x17";
  for (auto _ : state) {
    c.sendRaw(batch);
    for (int i = 0; i < 32; i++)
      if (!c.reply()) return state.SkipWithError("no reply");
  }
  state.SetItemsProcessed(state.iterations() * 32);
}
BENCHMARK(BM_EvalThroughputPipelined)->UseRealTime()->Threads(1)->Threads(4)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
