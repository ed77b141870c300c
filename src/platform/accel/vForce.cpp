// Vector maths under the vForce names (vForce.h): the SLEEF loops four
// floats or two doubles at a time, the choice between them and the AVX
// loops, and the plain loops of reciprocal, square root, ceiling and floor.
// Thread: any.
#include <emmintrin.h>
#include <sleef.h>

#include <cmath>
#include <cstdint>

#include "platform/accel/VForceKernels.h"
#include "platform/accel/vForce.h"

namespace tlv::accel {

namespace {

// ---- algorithm ----

// WIDE and ONE are SLEEF functions, taken as `auto`: the vector types'
// attributes do not survive a parameter typed with them.
template <auto WIDE, auto ONE>
void map_floats(float* y, const float* x, int64_t n) {
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(y + i, WIDE(_mm_loadu_ps(x + i)));
  for (; i < n; ++i) y[i] = ONE(x[i]);
}

template <auto WIDE, auto ONE>
void map_doubles(double* y, const double* x, int64_t n) {
  int64_t i = 0;
  for (; i + 2 <= n; i += 2) _mm_storeu_pd(y + i, WIDE(_mm_loadu_pd(x + i)));
  for (; i < n; ++i) y[i] = ONE(x[i]);
}

void pow_floats(float* z, const float* y, const float* x, int64_t n) {
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(z + i, Sleef_powf4_u10(_mm_loadu_ps(x + i), _mm_loadu_ps(y + i)));
  for (; i < n; ++i) z[i] = Sleef_powf_u10(x[i], y[i]);
}

void pow_doubles(double* z, const double* y, const double* x, int64_t n) {
  int64_t i = 0;
  for (; i + 2 <= n; i += 2) _mm_storeu_pd(z + i, Sleef_powd2_u10(_mm_loadu_pd(x + i), _mm_loadu_pd(y + i)));
  for (; i < n; ++i) z[i] = Sleef_pow_u10(x[i], y[i]);
}

// The element-wise loops the compiler vectorises: division and square root
// are correctly rounded, and without errno (this library's flags) the square
// root is one instruction.
template <class T, class Op>
void plain(T* y, const T* x, const int* n, Op op) {
  for (int i = 0; i < *n; ++i) y[i] = op(x[i]);
}

// The AVX table where the processor and the system's saving of its
// registers allow it. Chosen while the program loads; the tables themselves
// are constants, made before any code runs.
const VForceKernels& choose() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx") ? VFORCE_AVX : VFORCE_SSE2;
}
const VForceKernels& KERNELS = choose();

inline int64_t length(const int* n) { return *n > 0 ? *n : 0; }

}  // namespace

const VForceKernels VFORCE_SSE2 = {
    map_floats<Sleef_expf4_u10, Sleef_expf_u10>,     map_floats<Sleef_logf4_u10, Sleef_logf_u10>,
    map_floats<Sleef_log10f4_u10, Sleef_log10f_u10>, map_floats<Sleef_sinf4_u10, Sleef_sinf_u10>,
    map_floats<Sleef_cosf4_u10, Sleef_cosf_u10>,     map_floats<Sleef_tanf4_u10, Sleef_tanf_u10>,
    map_floats<Sleef_sinhf4_u10, Sleef_sinhf_u10>,   map_floats<Sleef_coshf4_u10, Sleef_coshf_u10>,
    map_floats<Sleef_tanhf4_u10, Sleef_tanhf_u10>,   map_doubles<Sleef_expd2_u10, Sleef_exp_u10>,
    map_doubles<Sleef_logd2_u10, Sleef_log_u10>,     map_doubles<Sleef_log10d2_u10, Sleef_log10_u10>,
    map_doubles<Sleef_sind2_u10, Sleef_sin_u10>,     map_doubles<Sleef_cosd2_u10, Sleef_cos_u10>,
    map_doubles<Sleef_tand2_u10, Sleef_tan_u10>,     map_doubles<Sleef_sinhd2_u10, Sleef_sinh_u10>,
    map_doubles<Sleef_coshd2_u10, Sleef_cosh_u10>,   map_doubles<Sleef_tanhd2_u10, Sleef_tanh_u10>,
    pow_floats,                                      pow_doubles,
};

}  // namespace tlv::accel

// ---- entry points ----

using tlv::accel::KERNELS;
using tlv::accel::length;
using tlv::accel::plain;

extern "C" {

void vvexpf(float* y, const float* x, const int* n) { KERNELS.expf(y, x, length(n)); }
void vvexp(double* y, const double* x, const int* n) { KERNELS.exp(y, x, length(n)); }
void vvlogf(float* y, const float* x, const int* n) { KERNELS.logf(y, x, length(n)); }
void vvlog(double* y, const double* x, const int* n) { KERNELS.log(y, x, length(n)); }
void vvlog10f(float* y, const float* x, const int* n) { KERNELS.log10f(y, x, length(n)); }
void vvlog10(double* y, const double* x, const int* n) { KERNELS.log10(y, x, length(n)); }
void vvsinf(float* y, const float* x, const int* n) { KERNELS.sinf(y, x, length(n)); }
void vvsin(double* y, const double* x, const int* n) { KERNELS.sin(y, x, length(n)); }
void vvcosf(float* y, const float* x, const int* n) { KERNELS.cosf(y, x, length(n)); }
void vvcos(double* y, const double* x, const int* n) { KERNELS.cos(y, x, length(n)); }
void vvtanf(float* y, const float* x, const int* n) { KERNELS.tanf(y, x, length(n)); }
void vvtan(double* y, const double* x, const int* n) { KERNELS.tan(y, x, length(n)); }
void vvsinhf(float* y, const float* x, const int* n) { KERNELS.sinhf(y, x, length(n)); }
void vvsinh(double* y, const double* x, const int* n) { KERNELS.sinh(y, x, length(n)); }
void vvcoshf(float* y, const float* x, const int* n) { KERNELS.coshf(y, x, length(n)); }
void vvcosh(double* y, const double* x, const int* n) { KERNELS.cosh(y, x, length(n)); }
void vvtanhf(float* y, const float* x, const int* n) { KERNELS.tanhf(y, x, length(n)); }
void vvtanh(double* y, const double* x, const int* n) { KERNELS.tanh(y, x, length(n)); }
void vvpowf(float* z, const float* y, const float* x, const int* n) { KERNELS.powf(z, y, x, length(n)); }
void vvpow(double* z, const double* y, const double* x, const int* n) { KERNELS.pow(z, y, x, length(n)); }

void vvrecf(float* y, const float* x, const int* n) { plain(y, x, n, [](float v) { return 1.0f / v; }); }
void vvrec(double* y, const double* x, const int* n) { plain(y, x, n, [](double v) { return 1.0 / v; }); }
void vvsqrtf(float* y, const float* x, const int* n) { plain(y, x, n, [](float v) { return std::sqrt(v); }); }
void vvsqrt(double* y, const double* x, const int* n) { plain(y, x, n, [](double v) { return std::sqrt(v); }); }
void vvceilf(float* y, const float* x, const int* n) { plain(y, x, n, [](float v) { return std::ceil(v); }); }
void vvceil(double* y, const double* x, const int* n) { plain(y, x, n, [](double v) { return std::ceil(v); }); }
void vvfloorf(float* y, const float* x, const int* n) { plain(y, x, n, [](float v) { return std::floor(v); }); }
void vvfloor(double* y, const double* x, const int* n) { plain(y, x, n, [](double v) { return std::floor(v); }); }

}  // extern "C"
