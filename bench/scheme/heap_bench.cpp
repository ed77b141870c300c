// Allocation throughput of the cell heap, the longest and the median pause
// an allocation sees while the collector keeps a live set of 200 000 cells
// (also with the cycle numbers renumbered at every other flip, as happens
// once every CYCLE_LIMIT flips) or of 2 or 10 million pairs, the longest
// pause again in the allocating thread's CPU time, and the share of a core
// the collector takes while its interpreter idles.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include "scheme/heap.h"
#include "scheme/scheme.h"

namespace {

// A protected list of n/2 pairs, each holding a fresh number: n live cells.
cell* build_live_set(scheme* sc, int64_t n) {
  cell* list = sc->NIL;
  gc_protect(sc, list);
  for (int64_t i = 0; i < n / 2; i++) {
    cell* next = cons(sc, mk_fresh_integer(sc, i), list);
    gc_unprotect(sc, list);
    gc_protect(sc, next);
    list = next;
  }
  return list;
}

// The page faults this thread has taken: fresh heap pages it brought in.
long thread_page_faults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

void BM_AllocateGarbage(benchmark::State& state) {
  scheme* sc = scheme_init_new();
  for (auto _ : state) benchmark::DoNotOptimize(mk_fresh_integer(sc, 1));
  state.SetItemsProcessed(state.iterations());
  state.counters["flips"] = static_cast<double>(sc->flips);
  scheme_free(sc);
}
BENCHMARK(BM_AllocateGarbage);

// A cons at every iteration beside a protected live set. A pause is the
// time one cons takes: the longest of them all, and the median and longest
// of those that flipped. The page faults are those of the allocating thread.
void BM_ConsGarbageWithLiveSet(benchmark::State& state) {
  scheme* sc = scheme_init_new();
  cell* live = build_live_set(sc, state.range(0));
  if (state.range(1)) sc->cycle_limit = 5;
  int64_t flips0 = sc->flips;
  double longest = 0;
  std::vector<double> flipPauses;
  const long faults0 = thread_page_faults();
  for (auto _ : state) {
    const int64_t before = sc->flips;
    auto t0 = std::chrono::steady_clock::now();
    cell* c = cons(sc, sc->NIL, sc->NIL);
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(c);
    const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
    longest = std::max(longest, ms);
    if (sc->flips != before) flipPauses.push_back(ms);
  }
  std::sort(flipPauses.begin(), flipPauses.end());
  state.counters["page_faults"] = static_cast<double>(thread_page_faults() - faults0);
  state.SetItemsProcessed(state.iterations());
  state.counters["flips"] = static_cast<double>(sc->flips - flips0);
  state.counters["longest_pause_ms"] = longest;
  state.counters["median_flip_ms"] = flipPauses.empty() ? 0 : flipPauses[flipPauses.size() / 2];
  state.counters["longest_flip_ms"] = flipPauses.empty() ? 0 : flipPauses.back();
  state.counters["total_cells"] = static_cast<double>(sc->total_cells);
  gc_unprotect(sc, live);
  scheme_free(sc);
}
// 200 000 live cells (also renumbered), then 2 and 10 million live pairs;
// the large sets run a fixed count, enough for several flips, as each run
// builds its live set anew.
BENCHMARK(BM_ConsGarbageWithLiveSet)
    ->ArgNames({"live_cells", "renumber"})
    ->Args({200000, 0})
    ->Args({200000, 1})
    ->MinTime(2.0);
BENCHMARK(BM_ConsGarbageWithLiveSet)
    ->ArgNames({"live_cells", "renumber"})
    ->Args({4000000, 0})
    ->Args({20000000, 0})
    ->Iterations(60000000);

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// As above, but a pause is the allocating thread's CPU time in one cons:
// what the heap itself costs, without the time a loaded machine's scheduler
// keeps the thread waiting. Reading the thread's clock costs a system call
// per cons, so these rows give no throughput.
void BM_ConsCpuPauseWithLiveSet(benchmark::State& state) {
  scheme* sc = scheme_init_new();
  cell* live = build_live_set(sc, state.range(0));
  double longest = 0;
  int64_t over_1ms = 0;
  for (auto _ : state) {
    const double t0 = thread_cpu_ms();
    cell* c = cons(sc, sc->NIL, sc->NIL);
    const double ms = thread_cpu_ms() - t0;
    benchmark::DoNotOptimize(c);
    longest = std::max(longest, ms);
    if (ms > 1) over_1ms++;
  }
  state.counters["longest_cpu_pause_ms"] = longest;
  state.counters["conses_over_1ms_cpu"] = static_cast<double>(over_1ms);
  gc_unprotect(sc, live);
  scheme_free(sc);
}
BENCHMARK(BM_ConsCpuPauseWithLiveSet)
    ->ArgName("live_cells")
    ->Arg(200000)
    ->Arg(4000000)
    ->Arg(20000000)
    ->Iterations(25000000);

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// An interpreter with a small live set that evaluates nothing: all the CPU
// time the process spends while this thread sleeps is the collector's.
void BM_IdleCollector(benchmark::State& state) {
  scheme* sc = scheme_init_new();
  cell* live = build_live_set(sc, 20000);
  gc_collect(sc);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the cycle's scan ends
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    double c0 = process_cpu_seconds();
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    cpu += process_cpu_seconds() - c0;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["collector_core_percent"] = 100 * cpu / wall;
  gc_unprotect(sc, live);
  scheme_free(sc);
}
BENCHMARK(BM_IdleCollector)->Iterations(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
