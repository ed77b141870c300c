// Vector signal processing: the loop shapes the vDSP functions share, each
// with a unit-stride path the compiler vectorises and a strided path.
// Thread: any; the loops keep no state.
#pragma once

#include <cstdint>

#include "platform/accel/vDSP.h"

namespace tlv::accel {

using Length = vDSP_Length;
using Stride = vDSP_Stride;

// Element n of a strided vector (see vDSP.h: the pointer is element 0).
template <class T>
inline T& at(T* x, Stride s, Length n) {
  return x[static_cast<int64_t>(n) * s];
}

// C[n·IC] = op(A[n·IA]).
template <class A, class C, class Op>
inline void map1(const A* a, Stride ia, C* c, Stride ic, Length n, Op op) {
  if (ia == 1 && ic == 1) {
    for (Length i = 0; i < n; ++i) c[i] = op(a[i]);
    return;
  }
  for (Length i = 0; i < n; ++i) at(c, ic, i) = op(at(a, ia, i));
}

// C[n·IC] = op(A[n·IA], B[n·IB]).
template <class T, class Op>
inline void map2(const T* a, Stride ia, const T* b, Stride ib, T* c, Stride ic, Length n, Op op) {
  if (ia == 1 && ib == 1 && ic == 1) {
    for (Length i = 0; i < n; ++i) c[i] = op(a[i], b[i]);
    return;
  }
  for (Length i = 0; i < n; ++i) at(c, ic, i) = op(at(a, ia, i), at(b, ib, i));
}

// C[n·IC] = op(n).
template <class T, class Op>
inline void generate(T* c, Stride ic, Length n, Op op) {
  if (ic == 1) {
    for (Length i = 0; i < n; ++i) c[i] = op(i);
    return;
  }
  for (Length i = 0; i < n; ++i) at(c, ic, i) = op(i);
}

// Σ term(A[n·IA], B[n·IB]). A unit-stride pair adds in eight interleaved
// partial sums (lane k takes the elements n ≡ k mod 8), then the lanes
// pairwise and the tail last: a fixed order, whatever the compiler makes of it.
template <class T, class Term>
inline T sum2(const T* a, Stride ia, const T* b, Stride ib, Length n, Term term) {
  if (ia != 1 || ib != 1) {
    T s = 0;
    for (Length i = 0; i < n; ++i) s += term(at(a, ia, i), at(b, ib, i));
    return s;
  }
  constexpr Length LANES = 8;
  T lane[LANES] = {};
  Length i = 0;
  for (; i + LANES <= n; i += LANES)
    for (Length k = 0; k < LANES; ++k) lane[k] += term(a[i + k], b[i + k]);
  for (Length width = LANES / 2; width > 0; width /= 2)
    for (Length k = 0; k < width; ++k) lane[k] += lane[k + width];
  T s = lane[0];
  for (; i < n; ++i) s += term(a[i], b[i]);
  return s;
}

// Σ term(A[n·IA]).
template <class T, class Term>
inline T sum1(const T* a, Stride ia, Length n, Term term) {
  return sum2(a, ia, a, ia, n, [&](T x, T) { return term(x); });
}

// The value(x) that better() prefers over all others (better(v, best) true
// means v replaces best), starting from `start`; a NaN never replaces. A
// unit-stride vector runs in eight lanes as sum2 does; lanes are merged by
// the same rule, so only which of two equal values (−0 and +0) is kept can
// depend on the order.
template <class T, class Value, class Better>
inline T extreme(const T* a, Stride ia, Length n, T start, Value value, Better better) {
  auto keep = [&](T v, T best) { return better(v, best) ? v : best; };
  if (ia != 1) {
    T best = start;
    for (Length i = 0; i < n; ++i) best = keep(value(at(a, ia, i)), best);
    return best;
  }
  constexpr Length LANES = 8;
  T lane[LANES];
  for (Length k = 0; k < LANES; ++k) lane[k] = start;
  Length i = 0;
  for (; i + LANES <= n; i += LANES)
    for (Length k = 0; k < LANES; ++k) lane[k] = keep(value(a[i + k]), lane[k]);
  T best = start;
  for (Length k = 0; k < LANES; ++k) best = keep(lane[k], best);
  for (; i < n; ++i) best = keep(value(a[i]), best);
  return best;
}

}  // namespace tlv::accel
