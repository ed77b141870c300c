// Vector signal processing: vectors made from scalars (fill, ramp, line from
// one value to another) and the Blackman, Hamming and Hann windows.
// Definitions in vDSP.h. Thread: any.
#include <cmath>
#include <cstdint>
#include <numbers>

#include "platform/accel/AccelLoops.h"

namespace tlv::accel {

namespace {

// ---- types ----

// Flag bits of the window functions.
constexpr int HALF_WINDOW = 1;
constexpr int HANN_NORMALISED = 2;

// ---- algorithm ----

template <class T>
void line(T first, T last, T* c, Stride ic, Length n) {
  if (n == 0) return;
  if (n == 1) {
    c[0] = first;
    return;
  }
  const T step = (last - first) / static_cast<T>(n - 1);
  generate(c, ic, n, [=](Length i) { return first + static_cast<T>(i) * step; });
}

// C[n] = shape(2πn/N) in double for the whole window, or its first (N + 1)/2
// values with the half-window flag.
template <class T, class Shape>
void window(T* c, Length n, int flag, Shape shape) {
  const Length count = (flag & HALF_WINDOW) ? (n + 1) / 2 : n;
  const double step = 2.0 * std::numbers::pi / static_cast<double>(n);
  for (Length i = 0; i < count; ++i) c[i] = static_cast<T>(shape(step * static_cast<double>(i)));
}

double blackman(double x) { return 0.42 - 0.5 * std::cos(x) + 0.08 * std::cos(2.0 * x); }
double hamming(double x) { return 0.54 - 0.46 * std::cos(x); }

template <class T>
void hann(T* c, Length n, int flag) {
  const double scale = (flag & HANN_NORMALISED) ? std::sqrt(2.0 / 3.0) : 0.5;
  window(c, n, flag, [scale](double x) { return scale * (1.0 - std::cos(x)); });
}

}  // namespace

}  // namespace tlv::accel

// ---- entry points ----

using namespace tlv::accel;

extern "C" {

void vDSP_vfill(const float* A, float* C, Stride IC, Length N) {
  const float a = *A;
  generate(C, IC, N, [a](Length) { return a; });
}
void vDSP_vfillD(const double* A, double* C, Stride IC, Length N) {
  const double a = *A;
  generate(C, IC, N, [a](Length) { return a; });
}
void vDSP_vfilli(const int32_t* A, int32_t* C, Stride IC, Length N) {
  const int32_t a = *A;
  generate(C, IC, N, [a](Length) { return a; });
}

void vDSP_vramp(const float* A, const float* B, float* C, Stride IC, Length N) {
  const float a = *A, b = *B;
  generate(C, IC, N, [a, b](Length i) { return a + static_cast<float>(i) * b; });
}
void vDSP_vrampD(const double* A, const double* B, double* C, Stride IC, Length N) {
  const double a = *A, b = *B;
  generate(C, IC, N, [a, b](Length i) { return a + static_cast<double>(i) * b; });
}

void vDSP_vgen(const float* A, const float* B, float* C, Stride IC, Length N) { line(*A, *B, C, IC, N); }
void vDSP_vgenD(const double* A, const double* B, double* C, Stride IC, Length N) { line(*A, *B, C, IC, N); }

void vDSP_blkman_window(float* C, Length N, int Flag) { window(C, N, Flag, blackman); }
void vDSP_blkman_windowD(double* C, Length N, int Flag) { window(C, N, Flag, blackman); }
void vDSP_hamm_window(float* C, Length N, int Flag) { window(C, N, Flag, hamming); }
void vDSP_hamm_windowD(double* C, Length N, int Flag) { window(C, N, Flag, hamming); }
void vDSP_hann_window(float* C, Length N, int Flag) { hann(C, N, Flag); }
void vDSP_hann_windowD(double* C, Length N, int Flag) { hann(C, N, Flag); }

}  // extern "C"
