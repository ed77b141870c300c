// Vector signal processing: gathering by index, table look-up with linear
// interpolation, reversing and sorting in place.
// Definitions in vDSP.h. Thread: any.
#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "platform/accel/AccelLoops.h"

namespace tlv::accel {

namespace {

// ---- helpers ----

// The whole part of an index value: 0 for negatives and NaN, at most 2^63
// (converting values out of range would be undefined).
template <class T>
Length whole_index(T b) {
  constexpr T LIMIT = T(9223372036854775808.0);
  if (!(b >= T(1))) return 0;
  return b < LIMIT ? static_cast<Length>(b) : static_cast<Length>(LIMIT);
}

// ---- algorithm ----

template <class T>
void gather_from_one(const T* a, const Length* b, Stride ib, T* c, Stride ic, Length n) {
  for (Length i = 0; i < n; ++i) at(c, ic, i) = a[at(b, ib, i) - 1];
}

template <class T>
void index(const T* a, const T* b, Stride ib, T* c, Stride ic, Length n) {
  for (Length i = 0; i < n; ++i) at(c, ic, i) = a[whole_index(at(b, ib, i))];
}

template <class T>
T interpolate(const T* a, Length m, T b) {
  if (m == 0) return 0;
  if (!(b >= 0)) return a[0];
  const Length k = whole_index(b);
  if (k >= m - 1) return a[m - 1];
  return a[k] + (b - static_cast<T>(k)) * (a[k + 1] - a[k]);
}

template <class T>
void linear_interpolation(const T* a, const T* b, Stride ib, T* c, Stride ic, Length n, Length m) {
  for (Length i = 0; i < n; ++i) at(c, ic, i) = interpolate(a, m, at(b, ib, i));
}

template <class T>
void reverse(T* c, Stride ic, Length n) {
  for (Length i = 0, j = n; i + 1 < j; ++i) {
    --j;
    std::swap(at(c, ic, i), at(c, ic, j));
  }
}

// NaNs break the strict ordering sorting needs: they are moved last first.
template <class T>
void sort(T* c, Length n, int order) {
  T* numbers_end = std::partition(c, c + n, [](T x) { return !std::isnan(x); });
  if (order < 0)
    std::sort(c, numbers_end, std::greater<T>());
  else
    std::sort(c, numbers_end);
}

}  // namespace

}  // namespace tlv::accel

// ---- entry points ----

using namespace tlv::accel;

extern "C" {

void vDSP_vgathr(const float* A, const Length* B, Stride IB, float* C, Stride IC, Length N) {
  gather_from_one(A, B, IB, C, IC, N);
}
void vDSP_vgathrD(const double* A, const Length* B, Stride IB, double* C, Stride IC, Length N) {
  gather_from_one(A, B, IB, C, IC, N);
}
void vDSP_vindex(const float* A, const float* B, Stride IB, float* C, Stride IC, Length N) {
  index(A, B, IB, C, IC, N);
}
void vDSP_vindexD(const double* A, const double* B, Stride IB, double* C, Stride IC, Length N) {
  index(A, B, IB, C, IC, N);
}
void vDSP_vlint(const float* A, const float* B, Stride IB, float* C, Stride IC, Length N, Length M) {
  linear_interpolation(A, B, IB, C, IC, N, M);
}
void vDSP_vlintD(const double* A, const double* B, Stride IB, double* C, Stride IC, Length N, Length M) {
  linear_interpolation(A, B, IB, C, IC, N, M);
}
void vDSP_vrvrs(float* C, Stride IC, Length N) { reverse(C, IC, N); }
void vDSP_vrvrsD(double* C, Stride IC, Length N) { reverse(C, IC, N); }
void vDSP_vsort(float* C, Length N, int Order) { sort(C, N, Order); }
void vDSP_vsortD(double* C, Length N, int Order) { sort(C, N, Order); }

}  // extern "C"
