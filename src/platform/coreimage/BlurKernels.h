// The blur's inner loops over premultiplied float pixels (four floats
// each): a row convolved along itself, and rows summed down a column, with
// AVX2 and FMA where the processor has them (chosen once), SSE otherwise.
// Thread: any.
#pragma once

#include <cstddef>

namespace tlv::coreimage {

// out[x] = Σ w[k] · in[x + k] for pixels x in [0, n) and taps k in
// [0, taps): `in` holds n + taps - 1 pixels. The kernel is symmetric, of
// an odd number of taps.
void blur_row(const float* in, float* out, int n, const float* w, int taps);

// out[i] = Σ w[k] · in[k · stride + i] for floats i in [0, count), count a
// multiple of 4.
void blur_columns(const float* in, size_t stride, float* out, int count, const float* w, int taps);

}  // namespace tlv::coreimage
