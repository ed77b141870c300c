// Wrapping 64-bit integer arithmetic: overflow wraps (done in unsigned, so it
// is defined) and the one quotient that traps, INT64_MIN / -1, wraps instead.
// Thread: any.
#pragma once

#include <cstdint>

inline int64_t wrap_add(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
inline int64_t wrap_sub(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
inline int64_t wrap_mul(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }
inline int64_t wrap_neg(int64_t a) { return static_cast<int64_t>(0 - static_cast<uint64_t>(a)); }
// Truncating quotient and remainder; b must not be 0.
inline int64_t wrap_quot(int64_t a, int64_t b) { return b == -1 ? wrap_neg(a) : a / b; }
inline int64_t wrap_rem(int64_t a, int64_t b) { return b == -1 ? 0 : a % b; }
