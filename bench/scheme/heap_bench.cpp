// Allocation throughput of the cell heap, and the longest pause an allocation
// sees while the collector keeps a live set of 200 000 cells.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "scheme/heap.h"
#include "scheme/scheme.h"

namespace {

// A protected list of n/2 pairs, each holding a fresh number: n live cells.
cell* build_live_set(scheme* sc, int64_t n) {
  cell* list = sc->NIL;
  gc_protect(sc, list);
  for (int64_t i = 0; i < n / 2; i++) {
    cell* next = cons(sc, mk_integer(sc, i), list);
    gc_unprotect(sc, list);
    gc_protect(sc, next);
    list = next;
  }
  return list;
}

void BM_AllocateGarbage(benchmark::State& state) {
  scheme* sc = scheme_init_new();
  for (auto _ : state) benchmark::DoNotOptimize(mk_integer(sc, 1));
  state.SetItemsProcessed(state.iterations());
  state.counters["flips"] = static_cast<double>(sc->flips);
  scheme_free(sc);
}
BENCHMARK(BM_AllocateGarbage);

void BM_ConsGarbageWithLiveSet(benchmark::State& state) {
  scheme* sc = scheme_init_new();
  cell* live = build_live_set(sc, state.range(0));
  int64_t flips0 = sc->flips;
  double longest = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    cell* c = cons(sc, sc->NIL, sc->NIL);
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(c);
    longest = std::max(longest, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["flips"] = static_cast<double>(sc->flips - flips0);
  state.counters["longest_pause_ms"] = longest;
  state.counters["total_cells"] = static_cast<double>(sc->total_cells);
  gc_unprotect(sc, live);
  scheme_free(sc);
}
BENCHMARK(BM_ConsGarbageWithLiveSet)->Arg(200000)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
