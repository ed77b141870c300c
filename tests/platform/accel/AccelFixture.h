// Vector signal processing tests: strided vectors inside guarded storage, so
// a test sees every element a function writes and any write outside them,
// and the stride rows every element-wise table runs through.
// Thread: the test's.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <type_traits>
#include <vector>

#include "platform/accel/vDSP.h"

namespace tlv_test {

// A vector of n elements with stride s in storage with GUARD spare elements
// either side, all holding SENTINEL at first. Element 0 is where the vDSP
// functions are pointed: the lowest position for s ≥ 0, the highest for s < 0.
template <class T>
class Strided {
 public:
  static constexpr size_t GUARD = 3;
  static constexpr T SENTINEL = T(-12345);

  Strided(vDSP_Length n, vDSP_Stride s) : n_(n), s_(s) {
    const size_t step = static_cast<size_t>(std::llabs(s));
    span_ = n == 0 ? 1 : (n - 1) * step + 1;
    origin_ = GUARD + (s < 0 ? (n == 0 ? 0 : (n - 1) * step) : 0);
    storage_.assign(span_ + 2 * GUARD, SENTINEL);
  }

  T* start() { return storage_.data() + origin_; }
  T& operator[](vDSP_Length i) { return storage_[position(i)]; }
  vDSP_Length size() const { return n_; }
  vDSP_Stride stride() const { return s_; }

  // Fills element i with value(i).
  template <class F>
  Strided& fill(F value) {
    for (vDSP_Length i = 0; i < n_; ++i) (*this)[i] = value(i);
    return *this;
  }

  // Positions that are no element and no longer hold the sentinel.
  std::vector<size_t> strayWrites() const {
    std::vector<bool> element(storage_.size(), false);
    for (vDSP_Length i = 0; i < n_; ++i) element[position(i)] = true;
    std::vector<size_t> stray;
    for (size_t p = 0; p < storage_.size(); ++p)
      if (!element[p] && storage_[p] != SENTINEL) stray.push_back(p);
    return stray;
  }

 private:
  size_t position(vDSP_Length i) const { return origin_ + static_cast<int64_t>(i) * s_; }

  vDSP_Length n_;
  vDSP_Stride s_;
  size_t span_, origin_;
  std::vector<T> storage_;
};

// Element counts and strides of one call: A, B (or the second operand) and C.
struct stride_row {
  const char* why;
  vDSP_Length n;
  vDSP_Stride ia, ib, ic;
};

inline const std::vector<stride_row>& stride_rows() {
  static const std::vector<stride_row> ROWS = {
      {"unit strides, past one vector width", 19, 1, 1, 1},
      {"stride 2", 9, 2, 2, 2},
      {"negative strides walk back from the pointer", 7, -1, -2, -1},
      {"mixed signs and widths", 6, 3, -1, 2},
      {"stride 0 reads one element throughout", 5, 0, 1, 1},
      {"one element", 1, 1, 1, 1},
      {"N = 0 touches nothing", 0, 1, 1, 1},
  };
  return ROWS;
}

// Inputs with negatives, zero and fractions: (i·37 mod 23 − 11)/4 + offset.
template <class T>
T sample(vDSP_Length i, double offset = 0) {
  return static_cast<T>((static_cast<double>((i * 37) % 23) - 11.0) / 4.0 + offset);
}

// The single-precision function for float, its twin for double.
template <class T, class F, class D>
constexpr auto pick(F single, D twin) {
  if constexpr (std::is_same_v<T, float>)
    return single;
  else
    return twin;
}

// Equal, or both NaN.
template <class T>
bool same(T x, T y) {
  if constexpr (std::is_floating_point_v<T>)
    if (std::isnan(x) && std::isnan(y)) return true;
  return x == y;
}

}  // namespace tlv_test
