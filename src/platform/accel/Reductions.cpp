// Vector signal processing: reductions of a vector to one value (sums, dot
// product, means, extremes), zero crossings and the running sum.
// Definitions in vDSP.h. Thread: any.
#include <cmath>
#include <limits>

#include "platform/accel/AccelLoops.h"

namespace tlv::accel {

namespace {

// ---- algorithm ----

// Function objects rather than function pointers, so every loop inlines them.
struct Magnitude {
  template <class T>
  T operator()(T x) const {
    // The std::fabs overloads for float and double return their argument's type, so T is kept. The
    // sign bit is cleared, which turns -0 into +0.
    return std::fabs(x);
  }
};
struct Itself {
  template <class T>
  T operator()(T x) const {
    return x;
  }
};
struct Greater {
  template <class T>
  bool operator()(T x, T best) const {
    // Strict, so an equal x does not displace best, and the answer is false when either side is
    // NaN.
    return x > best;
  }
};
struct Less {
  template <class T>
  bool operator()(T x, T best) const {
    return x < best;
  }
};

template <class T>
T mean(T sum, Length n) {
  // An empty vector has no mean and gives NaN, without dividing by zero.
  return n == 0 ? std::numeric_limits<T>::quiet_NaN() : sum / static_cast<T>(n);
}

// Counts neighbours whose signs differ and stops once most are found. last receives the offset of
// the later element of the last counted pair, or 0 if there was none. With a = 1, -1, -2, 3 spaced
// at ia = 2, the pairs ending at i = 1 and i = 3 count: found = 2, last = 6. With most = 1 the
// scan ends early: found = 1, last = 2.
template <class T>
void crossings(const T* a, Stride ia, Length most, Length* last, Length* found, Length n) {
  Length count = 0, offset = 0;
  for (Length i = 1; i < n && count < most; ++i) {
    // The sign bit decides, not a comparison with 0: 1 to +0 is no crossing, 1 to -0 is one.
    if (std::signbit(at(a, ia, i - 1)) == std::signbit(at(a, ia, i))) continue;
    ++count;
    // Scaled by the stride, so the offset counts elements from a, not positions in the vector.
    offset = static_cast<Length>(static_cast<int64_t>(i) * ia);
  }
  *last = offset;
  *found = count;
}

// The first element of a is left out of the sum, and the first output is 0. With a = 5, 1, 2, 3
// and scale = 2, c becomes 0, 2, 6, 12.
template <class T>
void running_sum(const T* a, Stride ia, T scale, T* c, Stride ic, Length n) {
  // Must come before the write to c[0], which an empty output has no room for.
  if (n == 0) return;
  T s = 0;
  c[0] = 0;
  for (Length i = 1; i < n; ++i) {
    // The input is read before the output at the same index is written, so c may be a itself when
    // the strides match.
    s += scale * at(a, ia, i);
    at(c, ic, i) = s;
  }
}

}  // namespace

}  // namespace tlv::accel

// ---- entry points ----

using namespace tlv::accel;

namespace {
constexpr float INF_F = std::numeric_limits<float>::infinity();
constexpr double INF_D = std::numeric_limits<double>::infinity();
}  // namespace

extern "C" {

void vDSP_sve(const float* A, Stride IA, float* C, Length N) { *C = sum1(A, IA, N, Itself{}); }
void vDSP_sveD(const double* A, Stride IA, double* C, Length N) { *C = sum1(A, IA, N, Itself{}); }
void vDSP_svemg(const float* A, Stride IA, float* C, Length N) { *C = sum1(A, IA, N, Magnitude{}); }
void vDSP_svemgD(const double* A, Stride IA, double* C, Length N) { *C = sum1(A, IA, N, Magnitude{}); }
void vDSP_svesq(const float* A, Stride IA, float* C, Length N) {
  *C = sum1(A, IA, N, [](float x) { return x * x; });
}
void vDSP_svesqD(const double* A, Stride IA, double* C, Length N) {
  *C = sum1(A, IA, N, [](double x) { return x * x; });
}
void vDSP_dotpr(const float* A, Stride IA, const float* B, Stride IB, float* C, Length N) {
  *C = sum2(A, IA, B, IB, N, [](float a, float b) { return a * b; });
}
void vDSP_dotprD(const double* A, Stride IA, const double* B, Stride IB, double* C, Length N) {
  *C = sum2(A, IA, B, IB, N, [](double a, double b) { return a * b; });
}

void vDSP_meanv(const float* A, Stride IA, float* C, Length N) { *C = mean(sum1(A, IA, N, Itself{}), N); }
void vDSP_meanvD(const double* A, Stride IA, double* C, Length N) {
  *C = mean(sum1(A, IA, N, Itself{}), N);
}
// Signs do not cancel here: -3 and 3 average to 3, where vDSP_meanv gives 0.
void vDSP_meamgv(const float* A, Stride IA, float* C, Length N) {
  *C = mean(sum1(A, IA, N, Magnitude{}), N);
}
void vDSP_meamgvD(const double* A, Stride IA, double* C, Length N) {
  *C = mean(sum1(A, IA, N, Magnitude{}), N);
}

void vDSP_maxv(const float* A, Stride IA, float* C, Length N) {
  *C = extreme(A, IA, N, -INF_F, Itself{}, Greater{});
}
void vDSP_maxvD(const double* A, Stride IA, double* C, Length N) {
  *C = extreme(A, IA, N, -INF_D, Itself{}, Greater{});
}
void vDSP_minv(const float* A, Stride IA, float* C, Length N) {
  *C = extreme(A, IA, N, INF_F, Itself{}, Less{});
}
void vDSP_minvD(const double* A, Stride IA, double* C, Length N) {
  *C = extreme(A, IA, N, INF_D, Itself{}, Less{});
}
// Magnitudes are not negative, so 0 serves as the lower bound in place of -INF_F.
void vDSP_maxmgv(const float* A, Stride IA, float* C, Length N) {
  *C = extreme(A, IA, N, 0.0f, Magnitude{}, Greater{});
}
void vDSP_maxmgvD(const double* A, Stride IA, double* C, Length N) {
  *C = extreme(A, IA, N, 0.0, Magnitude{}, Greater{});
}
void vDSP_minmgv(const float* A, Stride IA, float* C, Length N) {
  *C = extreme(A, IA, N, INF_F, Magnitude{}, Less{});
}
void vDSP_minmgvD(const double* A, Stride IA, double* C, Length N) {
  *C = extreme(A, IA, N, INF_D, Magnitude{}, Less{});
}

void vDSP_nzcros(const float* A, Stride IA, Length B, Length* C, Length* D, Length N) {
  crossings(A, IA, B, C, D, N);
}
void vDSP_nzcrosD(const double* A, Stride IA, Length B, Length* C, Length* D, Length N) {
  crossings(A, IA, B, C, D, N);
}

// S is read even when N is 0, so it must point to a value.
void vDSP_vrsum(const float* A, Stride IA, const float* S, float* C, Stride IC, Length N) {
  running_sum(A, IA, *S, C, IC, N);
}
void vDSP_vrsumD(const double* A, Stride IA, const double* S, double* C, Stride IC, Length N) {
  running_sum(A, IA, *S, C, IC, N);
}

}  // extern "C"
