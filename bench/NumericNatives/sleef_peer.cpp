// The benchmark's peers for vector maths: SLEEF called directly, eight
// floats or four doubles at a time and the single forms for the tail.
// Compiled for AVX, with no header of inline code, and called only where the
// processor has it.
// Thread: the benchmark thread.
#include <sleef.h>

#include <cstdint>

#include <immintrin.h>

#include "SleefPeer.h"

void sleef_expf_loop(float* y, const float* x, int64_t n) {
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(y + i, Sleef_expf8_u10(_mm256_loadu_ps(x + i)));
  for (; i < n; ++i) y[i] = Sleef_expf_u10(x[i]);
}

void sleef_sinf_loop(float* y, const float* x, int64_t n) {
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(y + i, Sleef_sinf8_u10(_mm256_loadu_ps(x + i)));
  for (; i < n; ++i) y[i] = Sleef_sinf_u10(x[i]);
}

void sleef_exp_loop(double* y, const double* x, int64_t n) {
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) _mm256_storeu_pd(y + i, Sleef_expd4_u10(_mm256_loadu_pd(x + i)));
  for (; i < n; ++i) y[i] = Sleef_exp_u10(x[i]);
}

void sleef_powf_loop(float* z, const float* y, const float* x, int64_t n) {
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(z + i, Sleef_powf8_u10(_mm256_loadu_ps(x + i), _mm256_loadu_ps(y + i)));
  for (; i < n; ++i) z[i] = Sleef_powf_u10(x[i], y[i]);
}
