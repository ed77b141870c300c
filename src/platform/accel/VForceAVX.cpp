// Vector maths: the SLEEF loops eight floats or four doubles at a time.
// Compiled for AVX and entered only where the processor has it; it includes
// no header with inline code of its own, so nothing built here for AVX can
// stand in for a copy that other files use.
// Thread: any.
#include <immintrin.h>
#include <sleef.h>

#include "platform/accel/VForceKernels.h"

namespace tlv::accel {

namespace {

// ---- algorithm ----

// WIDE and ONE are SLEEF functions, taken as `auto`: the vector types'
// attributes do not survive a parameter typed with them.
template <auto WIDE, auto ONE>
void map_floats(float* y, const float* x, int64_t n) {
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(y + i, WIDE(_mm256_loadu_ps(x + i)));
  for (; i < n; ++i) y[i] = ONE(x[i]);
}

template <auto WIDE, auto ONE>
void map_doubles(double* y, const double* x, int64_t n) {
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) _mm256_storeu_pd(y + i, WIDE(_mm256_loadu_pd(x + i)));
  for (; i < n; ++i) y[i] = ONE(x[i]);
}

void pow_floats(float* z, const float* y, const float* x, int64_t n) {
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(z + i, Sleef_powf8_u10(_mm256_loadu_ps(x + i), _mm256_loadu_ps(y + i)));
  for (; i < n; ++i) z[i] = Sleef_powf_u10(x[i], y[i]);
}

void pow_doubles(double* z, const double* y, const double* x, int64_t n) {
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) _mm256_storeu_pd(z + i, Sleef_powd4_u10(_mm256_loadu_pd(x + i), _mm256_loadu_pd(y + i)));
  for (; i < n; ++i) z[i] = Sleef_pow_u10(x[i], y[i]);
}

}  // namespace

// ---- the table ----

const VForceKernels VFORCE_AVX = {
    map_floats<Sleef_expf8_u10, Sleef_expf_u10>,     map_floats<Sleef_logf8_u10, Sleef_logf_u10>,
    map_floats<Sleef_log10f8_u10, Sleef_log10f_u10>, map_floats<Sleef_sinf8_u10, Sleef_sinf_u10>,
    map_floats<Sleef_cosf8_u10, Sleef_cosf_u10>,     map_floats<Sleef_tanf8_u10, Sleef_tanf_u10>,
    map_floats<Sleef_sinhf8_u10, Sleef_sinhf_u10>,   map_floats<Sleef_coshf8_u10, Sleef_coshf_u10>,
    map_floats<Sleef_tanhf8_u10, Sleef_tanhf_u10>,   map_doubles<Sleef_expd4_u10, Sleef_exp_u10>,
    map_doubles<Sleef_logd4_u10, Sleef_log_u10>,     map_doubles<Sleef_log10d4_u10, Sleef_log10_u10>,
    map_doubles<Sleef_sind4_u10, Sleef_sin_u10>,     map_doubles<Sleef_cosd4_u10, Sleef_cos_u10>,
    map_doubles<Sleef_tand4_u10, Sleef_tan_u10>,     map_doubles<Sleef_sinhd4_u10, Sleef_sinh_u10>,
    map_doubles<Sleef_coshd4_u10, Sleef_cosh_u10>,   map_doubles<Sleef_tanhd4_u10, Sleef_tanh_u10>,
    pow_floats,                                      pow_doubles,
};

}  // namespace tlv::accel
