// Reductions of a vector or a selection to one real, cyclic rotation, random
// fill and the two rotating sums, over Scheme vectors of numbers.
// Thread: executer of the calling process.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "NativeScheme/NativeScheme.h"
#include "NumericNatives/NumericSupport.h"
#include "scheme/native_args.h"

namespace tlv {

namespace {

using numeric::Selection;

enum Reduction { MIN, MAX, SUM };

// ---- helpers -----------------------------------------------------------------

// A, the first argument, whose values go to Scratch::a; null after a report.
cell* read_a(const char* who, cell* args) {
  cell* a = tlv::argument(args, 0);
  if (!is_vector(a)) {
    numeric::report("%s: A must be a vector", who);
    return nullptr;
  }
  return numeric::read_numbers(who, "A", a, numeric::length(a), numeric::scratch().a) ? a : nullptr;
}

// The selection of the second argument, when it is a non-empty list, checked
// over n elements; false after a report.
bool read_optional_selection(const char* who, cell* args, int64_t n, Selection* sel) {
  if (!has_argument(args, 1) || !is_pair(tlv::argument(args, 1))) return true;
  return numeric::read_selection(who, tlv::argument(args, 1), n, sel) && numeric::slice_in_range(*sel, n);
}

// The destination: the third argument when `any` is set or when it is a
// vector, otherwise A. It must be a vector of n or more elements; null after
// a report.
cell* destination(const char* who, cell* args, cell* a, int64_t n, bool any) {
  cell* c = a;
  if (has_argument(args, 2) && (any || is_vector(tlv::argument(args, 2)))) c = tlv::argument(args, 2);
  if (!is_vector(c)) {
    numeric::report("%s: the destination must be a vector", who);
    return nullptr;
  }
  if (numeric::length(c) < n) {
    numeric::report("%s: the destination (%lld) is shorter than A (%lld)", who,
                    static_cast<long long>(numeric::length(c)), static_cast<long long>(n));
    return nullptr;
  }
  return c;
}

// i mod L, from 0 to L − 1 whatever the sign of i (L > 0).
inline int64_t wrap(int64_t i, int64_t L) {
  const int64_t r = i % L;
  return r < 0 ? r + L : r;
}

// A random real from 0.0 to 1.0 inclusive, from the C library generator.
inline double draw() { return static_cast<double>(std::rand()) / 2147483647.0; }

cell* reduce(scheme* sc, cell* args, const char* who, Reduction kind) {
  cell* a = read_a(who, args);
  if (!a) return sc->F;
  const int64_t n = numeric::length(a);
  Selection sel;
  if (!read_optional_selection(who, args, n, &sel)) return sc->F;
  const double* values = numeric::scratch().a.data();
  const int64_t* picks = sel.kind == Selection::NONE ? nullptr : numeric::pick(sel);
  const int64_t count = picks ? sel.count : n;
  const auto value = [&](int64_t j) { return picks ? values[picks[j]] : values[j]; };
  if (kind == SUM) {
    double sum = 0.0;
    for (int64_t j = 0; j < count; j++) sum += value(j);
    return mk_real(sc, sum);
  }
  if (count == 0) {
    numeric::report("Vector is empty");
    return sc->F;
  }
  double best = value(0);
  for (int64_t j = 1; j < count; j++) {
    const double v = value(j);
    if (kind == MIN ? v < best : v > best) best = v;
  }
  return mk_real(sc, best);
}

}  // namespace

// ---- entry points --------------------------------------------------------------

cell* NativeScheme::valarrayMin(scheme* sc, cell* args) { return reduce(sc, args, "math:vector-min", MIN); }
cell* NativeScheme::valarrayMax(scheme* sc, cell* args) { return reduce(sc, args, "math:vector-max", MAX); }
cell* NativeScheme::valarraySum(scheme* sc, cell* args) { return reduce(sc, args, "math:vector-sum", SUM); }

// R[i] = A[(i + n) mod L]: a positive n moves the elements toward index 0.
cell* NativeScheme::valarrayCShift(scheme* sc, cell* args) {
  const char* who = "math:vector-rotate";
  const bool recycle = RECYCLE_CELLS.load(std::memory_order_relaxed);
  cell* a = read_a(who, args);
  if (!a) return sc->F;
  const int64_t L = numeric::length(a);
  int64_t n = 0;
  if (!numeric::truncated_integer(tlv::argument(args, 1), &n)) {
    numeric::report("%s: n must be a number within the 64-bit range", who);
    return sc->F;
  }
  cell* c = destination(who, args, a, L, true);
  if (!c) return sc->F;
  if (L == 0) return sc->T;
  const int64_t shift = wrap(n, L);
  const double* values = numeric::scratch().a.data();
  numeric::write_reals(sc, c, L, recycle, [values, shift, L](int64_t i) {
    const int64_t k = i + shift;
    return values[k >= L ? k - L : k];
  });
  return sc->T;
}

// Every element of A is written back; the drawn values replace the whole of
// A, the slice, or the mask's first `count` true positions (fewer when the
// mask has fewer).
cell* NativeScheme::valarrayRandom(scheme* sc, cell* args) {
  const char* who = "math:vector-rand";
  const bool recycle = RECYCLE_CELLS.load(std::memory_order_relaxed);
  cell* a = read_a(who, args);
  if (!a) return sc->F;
  const int64_t n = numeric::length(a);
  Selection sel;
  if (!read_optional_selection(who, args, n, &sel)) return sc->F;
  if (sel.kind == Selection::MASK) {
    int64_t count = 0;
    if (!numeric::truncated_integer(tlv::argument(pair_cdr(tlv::argument(args, 1)), 0), &count)) {
      numeric::report("%s: the count after the mask must be a number within the 64-bit range", who);
      return sc->F;
    }
    sel.count = std::clamp<int64_t>(count, 0, sel.count);
  }
  double* values = numeric::scratch().a.data();
  if (sel.kind == Selection::NONE) {
    for (int64_t i = 0; i < n; i++) values[i] = draw();
  } else {
    const int64_t* picks = numeric::pick(sel);
    for (int64_t j = 0; j < sel.count; j++) values[picks[j]] = draw();
  }
  numeric::write_reals(sc, a, n, recycle, [values](int64_t i) { return values[i]; });
  return sc->T;
}

// out[k] sums A[i] over i < K where M[(i − k) mod K] is true: M rotated right
// by one place after each output.
cell* NativeScheme::valarraySumRotMask(scheme* sc, cell* args) {
  const char* who = "math:vector-sum-and-rotate";
  const bool recycle = RECYCLE_CELLS.load(std::memory_order_relaxed);
  cell* a = read_a(who, args);
  if (!a) return sc->F;
  const int64_t L = numeric::length(a);
  cell* m = tlv::argument(args, 1);
  if (!is_vector(m)) {
    numeric::report("%s: M must be a vector", who);
    return sc->F;
  }
  const int64_t K = numeric::length(m);
  if (K > L) {
    numeric::report("%s: the mask (%lld) is longer than A (%lld)", who, static_cast<long long>(K),
                    static_cast<long long>(L));
    return sc->F;
  }
  numeric::Scratch& s = numeric::scratch();
  if (!numeric::read_numbers(who, "M", m, K, s.b)) return sc->F;
  cell* c = destination(who, args, a, L, false);
  if (!c) return sc->F;
  // True when the value truncated toward zero is not 0 (0.5 is false).
  s.flags.resize(static_cast<size_t>(K));
  for (int64_t k = 0; k < K; k++) s.flags[static_cast<size_t>(k)] = std::fabs(s.b[static_cast<size_t>(k)]) >= 1.0;
  s.out.resize(static_cast<size_t>(L));
  const double* values = s.a.data();
  for (int64_t k = 0; k < L; k++) {
    double sum = 0.0;
    for (int64_t i = 0, j = K ? wrap(-k, K) : 0; i < K; i++, j = j + 1 == K ? 0 : j + 1)
      if (s.flags[static_cast<size_t>(j)]) sum += values[i];
    s.out[static_cast<size_t>(k)] = sum;
  }
  const double* out = s.out.data();
  numeric::write_reals(sc, c, L, recycle, [out](int64_t k) { return out[k]; });
  return sc->T;
}

// out[k] sums A[(k + I[j]) mod L] over the offsets in the order of I.
cell* NativeScheme::valarraySumRotIndexs(scheme* sc, cell* args) {
  const char* who = "math:vector-sum-and-rotate-i";
  const bool recycle = RECYCLE_CELLS.load(std::memory_order_relaxed);
  cell* a = read_a(who, args);
  if (!a) return sc->F;
  const int64_t L = numeric::length(a);
  cell* offsets = tlv::argument(args, 1);
  if (!is_vector(offsets)) {
    numeric::report("%s: I must be a vector", who);
    return sc->F;
  }
  numeric::Scratch& s = numeric::scratch();
  const int64_t J = numeric::length(offsets);
  s.picks.resize(static_cast<size_t>(J));
  for (int64_t j = 0; j < J; j++) {
    int64_t offset = 0;
    if (!numeric::truncated_integer(vector_elem(offsets, j), &offset)) {
      numeric::report("%s: element %lld of I is not a number within the 64-bit range", who, static_cast<long long>(j));
      return sc->F;
    }
    s.picks[static_cast<size_t>(j)] = L ? wrap(offset, L) : 0;
  }
  cell* c = destination(who, args, a, L, false);
  if (!c) return sc->F;
  s.out.resize(static_cast<size_t>(L));
  const double* values = s.a.data();
  for (int64_t k = 0; k < L; k++) {
    double sum = 0.0;
    for (int64_t j = 0; j < J; j++) {
      const int64_t i = k + s.picks[static_cast<size_t>(j)];
      sum += values[i >= L ? i - L : i];
    }
    s.out[static_cast<size_t>(k)] = sum;
  }
  const double* out = s.out.data();
  numeric::write_reals(sc, c, L, recycle, [out](int64_t k) { return out[k]; });
  return sc->T;
}

}  // namespace tlv
