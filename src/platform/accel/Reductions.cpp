// Vector signal processing: reductions of a vector to one value (sums, dot
// product, means, extremes), zero crossings and the running sum.
// Definitions in vDSP.h. Thread: any.
#include <cmath>
#include <limits>

#include "platform/accel/AccelLoops.h"

namespace tlv::accel {

namespace {

// ---- algorithm ----

template <class T>
T magnitude(T x) {
  return std::fabs(x);
}
template <class T>
T itself(T x) {
  return x;
}
template <class T>
bool greater(T x, T best) {
  return x > best;
}
template <class T>
bool less(T x, T best) {
  return x < best;
}

template <class T>
T mean(T sum, Length n) {
  return n == 0 ? std::numeric_limits<T>::quiet_NaN() : sum / static_cast<T>(n);
}

template <class T>
void crossings(const T* a, Stride ia, Length most, Length* last, Length* found, Length n) {
  Length count = 0, offset = 0;
  for (Length i = 1; i < n && count < most; ++i) {
    if (std::signbit(at(a, ia, i - 1)) == std::signbit(at(a, ia, i))) continue;
    ++count;
    offset = static_cast<Length>(static_cast<int64_t>(i) * ia);
  }
  *last = offset;
  *found = count;
}

template <class T>
void running_sum(const T* a, Stride ia, T scale, T* c, Stride ic, Length n) {
  if (n == 0) return;
  T s = 0;
  c[0] = 0;
  for (Length i = 1; i < n; ++i) {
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

void vDSP_sve(const float* A, Stride IA, float* C, Length N) { *C = sum1(A, IA, N, itself<float>); }
void vDSP_sveD(const double* A, Stride IA, double* C, Length N) { *C = sum1(A, IA, N, itself<double>); }
void vDSP_svemg(const float* A, Stride IA, float* C, Length N) { *C = sum1(A, IA, N, magnitude<float>); }
void vDSP_svemgD(const double* A, Stride IA, double* C, Length N) { *C = sum1(A, IA, N, magnitude<double>); }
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

void vDSP_meanv(const float* A, Stride IA, float* C, Length N) { *C = mean(sum1(A, IA, N, itself<float>), N); }
void vDSP_meanvD(const double* A, Stride IA, double* C, Length N) {
  *C = mean(sum1(A, IA, N, itself<double>), N);
}
void vDSP_meamgv(const float* A, Stride IA, float* C, Length N) {
  *C = mean(sum1(A, IA, N, magnitude<float>), N);
}
void vDSP_meamgvD(const double* A, Stride IA, double* C, Length N) {
  *C = mean(sum1(A, IA, N, magnitude<double>), N);
}

void vDSP_maxv(const float* A, Stride IA, float* C, Length N) {
  *C = extreme(A, IA, N, -INF_F, itself<float>, greater<float>);
}
void vDSP_maxvD(const double* A, Stride IA, double* C, Length N) {
  *C = extreme(A, IA, N, -INF_D, itself<double>, greater<double>);
}
void vDSP_minv(const float* A, Stride IA, float* C, Length N) {
  *C = extreme(A, IA, N, INF_F, itself<float>, less<float>);
}
void vDSP_minvD(const double* A, Stride IA, double* C, Length N) {
  *C = extreme(A, IA, N, INF_D, itself<double>, less<double>);
}
void vDSP_maxmgv(const float* A, Stride IA, float* C, Length N) {
  *C = extreme(A, IA, N, 0.0f, magnitude<float>, greater<float>);
}
void vDSP_maxmgvD(const double* A, Stride IA, double* C, Length N) {
  *C = extreme(A, IA, N, 0.0, magnitude<double>, greater<double>);
}
void vDSP_minmgv(const float* A, Stride IA, float* C, Length N) {
  *C = extreme(A, IA, N, INF_F, magnitude<float>, less<float>);
}
void vDSP_minmgvD(const double* A, Stride IA, double* C, Length N) {
  *C = extreme(A, IA, N, INF_D, magnitude<double>, less<double>);
}

void vDSP_nzcros(const float* A, Stride IA, Length B, Length* C, Length* D, Length N) {
  crossings(A, IA, B, C, D, N);
}
void vDSP_nzcrosD(const double* A, Stride IA, Length B, Length* C, Length* D, Length N) {
  crossings(A, IA, B, C, D, N);
}

void vDSP_vrsum(const float* A, Stride IA, const float* S, float* C, Stride IC, Length N) {
  running_sum(A, IA, *S, C, IC, N);
}
void vDSP_vrsumD(const double* A, Stride IA, const double* S, double* C, Stride IC, Length N) {
  running_sum(A, IA, *S, C, IC, N);
}

}  // extern "C"
