// The blur's inner loops (BlurKernels.h): a row along itself and rows down
// a column are the same loop, taps a step apart. It keeps several sums in
// flight so that the multiply-adds overlap; the AVX2 form takes two pixels
// a register and is entered only where the processor has AVX2 and FMA.
// Thread: any.
#include "platform/coreimage/BlurKernels.h"

#include <immintrin.h>

namespace tlv::coreimage {

namespace {

// ---- AVX2 and FMA ----------------------------------------------------------------

// Eight sums of two pixels each: sixteen pixels, the taps of each sum one
// multiply-add after another, so eight run side by side.
constexpr int LANES = 8;

// out[i] = Σ w[k] · in[k · step + i] for floats i in [0, count), count a
// multiple of 4: a row along itself (step 4) or rows down a column.
__attribute__((target("avx2,fma"))) void taps_avx(const float* in, size_t step, float* out, int count,
                                                   const float* w, int taps) {
  int i = 0;
  for (; i + 8 * LANES <= count; i += 8 * LANES) {
    // Unrolled, so that the sums stay in registers.
    __m256 a[LANES];
#pragma GCC unroll 8
    for (int l = 0; l < LANES; l++) a[l] = _mm256_setzero_ps();
    const float* p = in + i;
    for (int k = 0; k < taps; k++, p += step) {
      const __m256 wk = _mm256_broadcast_ss(w + k);
#pragma GCC unroll 8
      for (int l = 0; l < LANES; l++) a[l] = _mm256_fmadd_ps(wk, _mm256_loadu_ps(p + 8 * l), a[l]);
    }
#pragma GCC unroll 8
    for (int l = 0; l < LANES; l++) _mm256_storeu_ps(out + i + 8 * l, a[l]);
  }
  for (; i + 8 <= count; i += 8) {
    __m256 a = _mm256_setzero_ps();
    const float* p = in + i;
    for (int k = 0; k < taps; k++, p += step) a = _mm256_fmadd_ps(_mm256_broadcast_ss(w + k), _mm256_loadu_ps(p), a);
    _mm256_storeu_ps(out + i, a);
  }
  for (; i < count; i += 4) {
    __m128 a = _mm_setzero_ps();
    const float* p = in + i;
    for (int k = 0; k < taps; k++, p += step) a = _mm_fmadd_ps(_mm_broadcast_ss(w + k), _mm_loadu_ps(p), a);
    _mm_storeu_ps(out + i, a);
  }
}

// A row along itself with a symmetric kernel of 2K + 1 taps: the two taps
// of each weight are added before their one multiply-add.
__attribute__((target("avx2,fma"))) void row_symmetric_avx(const float* in, float* out, int n, const float* w,
                                                            int reach) {
  const int count = 4 * n;
  const size_t far = 8 * static_cast<size_t>(reach);  // floats from tap j to tap 2K - j, less 8j
  int i = 0;
  for (; i + 8 * LANES <= count; i += 8 * LANES) {
    __m256 a[LANES];
    const float* centre = in + i + 4 * reach;
    const __m256 wc = _mm256_broadcast_ss(w + reach);
#pragma GCC unroll 8
    for (int l = 0; l < LANES; l++) a[l] = _mm256_mul_ps(wc, _mm256_loadu_ps(centre + 8 * l));
    const float* p = in + i;
    for (int j = 0; j < reach; j++, p += 4) {
      const __m256 wj = _mm256_broadcast_ss(w + j);
      const float* q = p + far - 8 * static_cast<size_t>(j);
#pragma GCC unroll 8
      for (int l = 0; l < LANES; l++)
        a[l] = _mm256_fmadd_ps(wj, _mm256_add_ps(_mm256_loadu_ps(p + 8 * l), _mm256_loadu_ps(q + 8 * l)), a[l]);
    }
#pragma GCC unroll 8
    for (int l = 0; l < LANES; l++) _mm256_storeu_ps(out + i + 8 * l, a[l]);
  }
  if (i < count) taps_avx(in + i, 4, out + i, count - i, w, 2 * reach + 1);
}

// ---- SSE -------------------------------------------------------------------------

void taps_sse(const float* in, size_t step, float* out, int count, const float* w, int taps) {
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    const float* p = in + i;
    for (int k = 0; k < taps; k++, p += step) {
      const __m128 wk = _mm_set1_ps(w[k]);
      a0 = _mm_add_ps(a0, _mm_mul_ps(wk, _mm_loadu_ps(p)));
      a1 = _mm_add_ps(a1, _mm_mul_ps(wk, _mm_loadu_ps(p + 4)));
      a2 = _mm_add_ps(a2, _mm_mul_ps(wk, _mm_loadu_ps(p + 8)));
      a3 = _mm_add_ps(a3, _mm_mul_ps(wk, _mm_loadu_ps(p + 12)));
    }
    _mm_storeu_ps(out + i, a0);
    _mm_storeu_ps(out + i + 4, a1);
    _mm_storeu_ps(out + i + 8, a2);
    _mm_storeu_ps(out + i + 12, a3);
  }
  for (; i < count; i += 4) {
    __m128 a = _mm_setzero_ps();
    const float* p = in + i;
    for (int k = 0; k < taps; k++, p += step) a = _mm_add_ps(a, _mm_mul_ps(_mm_set1_ps(w[k]), _mm_loadu_ps(p)));
    _mm_storeu_ps(out + i, a);
  }
}

bool has_avx2_fma() {
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return has;
}

}  // namespace

// ---- entry points --------------------------------------------------------------

void blur_row(const float* in, float* out, int n, const float* w, int taps) {
  if (has_avx2_fma())
    row_symmetric_avx(in, out, n, w, taps / 2);
  else
    taps_sse(in, 4, out, 4 * n, w, taps);
}

void blur_columns(const float* in, size_t stride, float* out, int count, const float* w, int taps) {
  if (has_avx2_fma())
    taps_avx(in, stride, out, count, w, taps);
  else
    taps_sse(in, stride, out, count, w, taps);
}

}  // namespace tlv::coreimage
