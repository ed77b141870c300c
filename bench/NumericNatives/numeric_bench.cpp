// The vector natives and the matrix product on one interpreter, called
// directly on argument lists, beside a plain loop over double arrays and
// cblas_dgemm on the same data. Items are elements (or result elements).
// Thread: the benchmark's main thread owns the interpreter.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <vector>

#include "NativeScheme/NativeScheme.h"
#include "scheme/scheme.h"

namespace {

scheme* interpreter() {
  static scheme* sc = scheme_init_new();
  return sc;
}

// A vector of n fresh reals (not literals, so recycling may reuse them),
// held for the whole run.
cell* reals(scheme* sc, int64_t n, double first) {
  cell* v = mk_vector(sc, static_cast<int32_t>(n));
  sc->protected_cells.insert(v);
  for (int64_t i = 0; i < n; i++) set_vector_elem(sc, v, i, mk_real(sc, first + static_cast<double>(i % 97)));
  return v;
}

cell* held_list(scheme* sc, std::initializer_list<cell*> items) {
  cell* r = sc->NIL;
  for (auto it = std::rbegin(items); it != std::rend(items); ++it) r = cons(sc, *it, r);
  sc->protected_cells.insert(r);
  return r;
}

void release(scheme* sc, std::initializer_list<cell*> cells) {
  for (cell* c : cells) sc->protected_cells.erase(c);
}

// (native A B) in place, B a vector (vector_b) or the scalar 1.0001.
void natives(benchmark::State& state, foreign_func native, bool vector_b, bool recycle) {
  scheme* sc = interpreter();
  const int64_t n = state.range(0);
  cell* a = reals(sc, n, 1.0);
  cell* b = vector_b ? reals(sc, n, 2.0) : mk_real(sc, 1.0001);
  sc->protected_cells.insert(b);
  cell* args = held_list(sc, {a, b});
  tlv::NativeScheme::RECYCLE_CELLS.store(recycle);
  for (auto _ : state) benchmark::DoNotOptimize(native(sc, args));
  tlv::NativeScheme::RECYCLE_CELLS.store(false);
  state.SetItemsProcessed(state.iterations() * n);
  release(sc, {a, b, args});
}

void BM_VectorAddVector(benchmark::State& s) { natives(s, tlv::NativeScheme::valarrayAddition, true, false); }
void BM_VectorAddVectorRecycled(benchmark::State& s) { natives(s, tlv::NativeScheme::valarrayAddition, true, true); }
void BM_VectorAddScalar(benchmark::State& s) { natives(s, tlv::NativeScheme::valarrayAddition, false, false); }
void BM_VectorAddScalarRecycled(benchmark::State& s) { natives(s, tlv::NativeScheme::valarrayAddition, false, true); }
void BM_VectorMulVector(benchmark::State& s) { natives(s, tlv::NativeScheme::valarrayMultiplication, true, false); }
void BM_VectorMulVectorRecycled(benchmark::State& s) {
  natives(s, tlv::NativeScheme::valarrayMultiplication, true, true);
}
void BM_VectorMulScalar(benchmark::State& s) { natives(s, tlv::NativeScheme::valarrayMultiplication, false, false); }
void BM_VectorMulScalarRecycled(benchmark::State& s) {
  natives(s, tlv::NativeScheme::valarrayMultiplication, false, true);
}

// The same arithmetic as a plain loop over double arrays.
template <bool Add, bool VectorB>
void BM_PlainLoop(benchmark::State& state) {
  const int64_t n = state.range(0);
  std::vector<double> a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; i++) {
    a[static_cast<size_t>(i)] = 1.0 + static_cast<double>(i % 97);
    b[static_cast<size_t>(i)] = 2.0 + static_cast<double>(i % 97);
  }
  const double k = 1.0001;
  for (auto _ : state) {
    double* pa = a.data();
    const double* pb = b.data();
    for (int64_t i = 0; i < n; i++) {
      const double y = VectorB ? pb[i] : k;
      pa[i] = Add ? pa[i] + y : pa[i] * y;
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_PlainAddVector(benchmark::State& s) { BM_PlainLoop<true, true>(s); }
void BM_PlainAddScalar(benchmark::State& s) { BM_PlainLoop<true, false>(s); }
void BM_PlainMulVector(benchmark::State& s) { BM_PlainLoop<false, true>(s); }
void BM_PlainMulScalar(benchmark::State& s) { BM_PlainLoop<false, false>(s); }

// (math:matrix* A B n C): n×n by n×n into a destination of n² elements.
void BM_MatrixNative(benchmark::State& state) {
  scheme* sc = interpreter();
  const int64_t n = state.range(0);
  cell* a = reals(sc, n * n, 0.5);
  cell* b = reals(sc, n * n, 0.25);
  cell* c = reals(sc, n * n, 0.0);
  cell* dimension = mk_integer(sc, n);
  sc->protected_cells.insert(dimension);
  cell* args = held_list(sc, {a, b, dimension, c});
  for (auto _ : state) benchmark::DoNotOptimize(tlv::NativeScheme::matrixMultiply(sc, args));
  state.SetItemsProcessed(state.iterations() * n * n);
  release(sc, {a, b, c, dimension, args});
}

void BM_MatrixDgemm(benchmark::State& state) {
  const int64_t n = state.range(0);
  std::vector<double> a(static_cast<size_t>(n * n)), b(a.size()), c(a.size());
  for (size_t i = 0; i < a.size(); i++) {
    a[i] = 0.5 + static_cast<double>(i % 97);
    b[i] = 0.25 + static_cast<double>(i % 97);
  }
  const auto m = static_cast<blasint>(n);
  for (auto _ : state) {
    cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, m, m, m, 1.0, a.data(), m, b.data(), m, 0.0, c.data(), m);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n * n);
}

}  // namespace

#define VECTOR_SIZES RangeMultiplier(10)->Range(1000, 1000000)
BENCHMARK(BM_PlainAddVector)->VECTOR_SIZES;
BENCHMARK(BM_VectorAddVector)->VECTOR_SIZES;
BENCHMARK(BM_VectorAddVectorRecycled)->VECTOR_SIZES;
BENCHMARK(BM_PlainAddScalar)->VECTOR_SIZES;
BENCHMARK(BM_VectorAddScalar)->VECTOR_SIZES;
BENCHMARK(BM_VectorAddScalarRecycled)->VECTOR_SIZES;
BENCHMARK(BM_PlainMulVector)->VECTOR_SIZES;
BENCHMARK(BM_VectorMulVector)->VECTOR_SIZES;
BENCHMARK(BM_VectorMulVectorRecycled)->VECTOR_SIZES;
BENCHMARK(BM_PlainMulScalar)->VECTOR_SIZES;
BENCHMARK(BM_VectorMulScalar)->VECTOR_SIZES;
BENCHMARK(BM_VectorMulScalarRecycled)->VECTOR_SIZES;
// n² of about 10³, 10⁴, 10⁵ and 10⁶ result elements.
BENCHMARK(BM_MatrixDgemm)->Arg(32)->Arg(100)->Arg(316)->Arg(1000);
BENCHMARK(BM_MatrixNative)->Arg(32)->Arg(100)->Arg(316)->Arg(1000);

BENCHMARK_MAIN();
