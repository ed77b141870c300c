// Wrapping 64-bit integer arithmetic: overflow wraps (done in unsigned, so it
// is defined) and the one quotient that traps, INT64_MIN / -1, wraps instead.
// Thread: any.
#pragma once

#include <cstdint>

#include "scheme/cell.h"

inline int64_t wrap_add(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
inline int64_t wrap_sub(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
inline int64_t wrap_mul(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }
inline int64_t wrap_neg(int64_t a) { return static_cast<int64_t>(0 - static_cast<uint64_t>(a)); }
// Truncating quotient and remainder; b must not be 0.
inline int64_t wrap_quot(int64_t a, int64_t b) { return b == -1 ? wrap_neg(a) : a / b; }
inline int64_t wrap_rem(int64_t a, int64_t b) { return b == -1 ? 0 : a % b; }

// num values of each kind, and a rational's parts (an integer as n/1).
inline num num_of_integer(int64_t v) {
  num n{};
  n.num_type = NUM_INTEGER;
  n.value.ivalue = v;
  return n;
}
inline num num_of_real(double v) {
  num n{};
  n.num_type = NUM_REAL;
  n.value.rvalue = v;
  return n;
}
inline num num_of_ratio(int64_t a, int64_t b) {
  num n{};
  n.num_type = NUM_RATIONAL;
  n.value.ratvalue.n = a;
  n.value.ratvalue.d = b;
  return n;
}
inline void num_parts(const num& a, int64_t& n, int64_t& d) {
  if (a.num_type == NUM_RATIONAL) {
    n = a.value.ratvalue.n;
    d = a.value.ratvalue.d;
  } else {
    n = a.value.ivalue;
    d = 1;
  }
}

// Result kind of two operands, indexed by the sum of their kinds (there is
// no kind 2): integers stay integers, a real makes a real, a rational with an
// integer or rational makes a rational.
inline int32_t num_result_kind(const num& a, const num& b) {
  constexpr int32_t MY_ARR[7] = {NUM_INTEGER, NUM_REAL, NUM_REAL, NUM_RATIONAL, NUM_REAL, -1, NUM_RATIONAL};
  int32_t sum = a.num_type + b.num_type;
  return sum >= 0 && sum <= 6 ? MY_ARR[sum] : -1;
}
