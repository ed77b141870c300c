// Image processing: the neighbourhood functions, convolutions over a
// background (box, one kernel, with a bias, a kernel per channel) and the
// morphology that uses only the pixels inside (dilate, erode, max, min).
// Definitions in vImage.h. Thread: any.
#include <algorithm>
#include <limits>

#include "platform/accel/ImageLoops.h"

namespace tlv::accel::image {

namespace {

// ---- convolution ----

// Σ kernel·pixel per channel c, with channel c's kernel, over the kernel's
// pixels around source pixel (x + X, y + Y), those outside reading as the
// background; then finish(c, sum). Rows and columns whose whole kernel lies
// inside run without the test.
template <class T, class K, class Acc, class Finish>
void convolve(const vImage_Buffer& src, const vImage_Buffer* dest, int64_t ox, int64_t oy, const K* const kernels[4],
              int64_t kh, int64_t kw, const T background[4], Finish finish) {
  // Signed copies, because the kernel's corner can lie at negative coordinates and the comparisons
  // below must see that.
  const int64_t sw = static_cast<int64_t>(src.width), sh = static_cast<int64_t>(src.height);
  // The kernel's centre is at (kh / 2, kw / 2). An even size therefore reaches one pixel further
  // up and left: kh = 4 covers rows −2 to +1.
  const int64_t h2 = kh / 2, w2 = kw / 2;
  // Compares addresses and not contents: only callers that pass the same pointer four times get
  // the shorter loop.
  const bool shared = kernels[0] == kernels[1] && kernels[0] == kernels[2] && kernels[0] == kernels[3];
  for (int64_t y = 0; y < static_cast<int64_t>(dest->height); y++) {
    const int64_t top = y + oy - h2;
    T* out = pixel<T>(dest, 0, static_cast<size_t>(y));
    for (int64_t x = 0; x < static_cast<int64_t>(dest->width); x++, out += 4) {
      const int64_t left = x + ox - w2;
      Acc sum[4] = {0, 0, 0, 0};
      // True when no kernel pixel needs the background. With sw = 10 and kw = 3, left may run from
      // 0 to 7.
      const bool inside = top >= 0 && left >= 0 && top + kh <= sh && left + kw <= sw;
      // With one kernel, a weight is loaded once for all four channels, and k simply runs on
      // because the kernel's rows are stored without gaps. Four different kernels take the general
      // loop even when everything is inside.
      if (inside && shared) {
        const K* k = kernels[0];
        for (int64_t i = 0; i < kh; i++) {
          const T* p = pixel<T>(&src, static_cast<size_t>(left), static_cast<size_t>(top + i));
          for (int64_t j = 0; j < kw; j++, p += 4, k++) {
            const Acc weight = static_cast<Acc>(*k);
            sum[0] += weight * p[0], sum[1] += weight * p[1], sum[2] += weight * p[2], sum[3] += weight * p[3];
          }
        }
      } else {
        // Tests every position, so it is correct for any placement of the kernel and for separate
        // kernels.
        for (int64_t i = 0; i < kh; i++) {
          const int64_t row = top + i;
          for (int64_t j = 0; j < kw; j++) {
            const int64_t col = left + j;
            // Outside the source the background stands in as a pixel with its full weight. The sum
            // is not rescaled at the edges, so the background blends into the border.
            const T* p = row >= 0 && row < sh && col >= 0 && col < sw
                             ? pixel<T>(&src, static_cast<size_t>(col), static_cast<size_t>(row))
                             : background;
            for (int c = 0; c < 4; c++) sum[c] += static_cast<Acc>(kernels[c][i * kw + j]) * p[c];
          }
        }
      }
      // Each result is stored while later pixels still have to read their neighbours, so src must
      // not share storage with dest.
      for (int c = 0; c < 4; c++) out[c] = finish(c, sum[c]);
    }
  }
}

// The 8-bit convolutions: sums in 32 bits while the kernel's size cannot
// overflow them, in 64 bits otherwise.
template <class Finish>
vImage_Error convolve8(const vImage_Buffer* src_in, const vImage_Buffer* dest, vImagePixelCount ox,
                       vImagePixelCount oy, const int16_t* const kernels[4], uint32_t kh, uint32_t kw,
                       const uint8_t background[4], Finish finish) {
  // Runs first because the offsets, sizes and buffers are used without further checks in the
  // loops.
  if (vImage_Error e = region_fits(src_in, dest, ox, oy, kh, kw)) return e;
  // Required even when the kernel never leaves the source.
  if (background == nullptr) return kvImageNullPointerArgument;
  // This check also covers the entry points that copy one kernel pointer into all four places.
  for (int c = 0; c < 4; c++)
    if (kernels[c] == nullptr) return kvImageNullPointerArgument;
  // convolve reads this buffer and not src_in, as it must not see pixels already written to dest.
  const vImage_Buffer src = apart<uint8_t>(src_in, dest);
  // Widened before multiplying, since kh · kw could wrap in 32 bits.
  const uint64_t area = static_cast<uint64_t>(kh) * kw;
  // The largest product of a weight and a sample is 32768 · 255, so 32-bit sums hold for up to 257
  // kernel pixels. A 15 × 15 kernel (225) stays in 32 bits and 17 × 17 (289) goes to 64.
  if (area * 32768 * 255 < (uint64_t(1) << 31))
    convolve<uint8_t, int16_t, int32_t>(src, dest, ox, oy, kernels, kh, kw, background, finish);
  else
    convolve<uint8_t, int16_t, int64_t>(src, dest, ox, oy, kernels, kh, kw, background, finish);
  return kvImageNoError;
}

// The float counterpart of convolve8, with the same checks in the same order. The sums stay in
// float, and there is no divisor, rounding or limiting; finish only adds the channel's bias. bias
// must point to four values, as it is not checked here.
vImage_Error convolveF(const vImage_Buffer* src_in, const vImage_Buffer* dest, vImagePixelCount ox,
                       vImagePixelCount oy, const float* const kernels[4], uint32_t kh, uint32_t kw,
                       const float background[4], const float bias[4]) {
  if (vImage_Error e = region_fits(src_in, dest, ox, oy, kh, kw)) return e;
  if (background == nullptr) return kvImageNullPointerArgument;
  for (int c = 0; c < 4; c++)
    if (kernels[c] == nullptr) return kvImageNullPointerArgument;
  const vImage_Buffer src = apart<float>(src_in, dest);
  convolve<float, float, float>(src, dest, ox, oy, kernels, kh, kw, background,
                                [bias](int c, float sum) { return sum + bias[c]; });
  return kvImageNoError;
}

// The 8-bit result of a sum: (sum + bias) ÷ divisor, rounded and held.
struct Divide {
  // Both point to four values owned by the caller, which must outlive the convolution. No divisor
  // may be zero; the entry points that take one check this, since the operator does not.
  const int32_t* divisors;
  const int32_t* biases;
  // Acc is the 32-bit or 64-bit sum that convolve8 chose.
  template <class Acc>
  uint8_t operator()(int c, Acc sum) const {
    // The sum is widened before the bias is added, so the addition cannot overflow 32 bits. The
    // bias is divided too: sum 1000, bias 24 and divisor 16 give 64.
    return sample<uint8_t>(static_cast<double>(static_cast<int64_t>(sum) + biases[c]) / divisors[c]);
  }
};

// ---- morphology ----

// The largest (dilate) or smallest (erode) of pixel ∓ kernel over the
// kernel's pixels inside the source; no kernel: the pixels themselves.
template <class T, bool LARGEST>
vImage_Error morphology(const vImage_Buffer* src_in, const vImage_Buffer* dest, vImagePixelCount ox,
                        vImagePixelCount oy, const T* kernel, vImagePixelCount kh, vImagePixelCount kw) {
  // Checked before the ranges below are derived from the offsets and sizes.
  if (vImage_Error e = region_fits(src_in, dest, ox, oy, kh, kw)) return e;
  // As in the convolutions, neighbours must be read unmodified while dest is being filled.
  const vImage_Buffer src = apart<T>(src_in, dest);
  const int64_t sw = static_cast<int64_t>(src.width), sh = static_cast<int64_t>(src.height);
  const int64_t h2 = static_cast<int64_t>(kh / 2), w2 = static_cast<int64_t>(kw / 2);
  // The start loses to any finite value, so the first pixel inside always replaces it. double
  // holds both uint8_t and float values exactly, so one accumulator serves both types.
  const double start = LARGEST ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  for (int64_t y = 0; y < static_cast<int64_t>(dest->height); y++) {
    T* out = pixel<T>(dest, 0, static_cast<size_t>(y));
    const int64_t top = y + static_cast<int64_t>(oy) - h2;
    // Cuts the kernel to the rows that fall inside the source, so the loops need no test per
    // pixel. For a kernel 3 high at source row 0, top is −1 and i0 is 1, which skips the row above
    // the image.
    const int64_t i0 = std::max<int64_t>(0, -top), i1 = std::min<int64_t>(static_cast<int64_t>(kh), sh - top);
    for (int64_t x = 0; x < static_cast<int64_t>(dest->width); x++, out += 4) {
      const int64_t left = x + static_cast<int64_t>(ox) - w2;
      // The same cut for columns, worked out again for each x because left moves with it.
      const int64_t j0 = std::max<int64_t>(0, -left), j1 = std::min<int64_t>(static_cast<int64_t>(kw), sw - left);
      double best[4] = {start, start, start, start};
      for (int64_t i = i0; i < i1; i++) {
        const T* p = pixel<T>(&src, static_cast<size_t>(left + j0), static_cast<size_t>(top + i));
        for (int64_t j = j0; j < j1; j++, p += 4) {
          // i and j still count from the full kernel's corner, so cutting at the edges does not
          // shift which weight goes with which pixel.
          const double k = kernel ? static_cast<double>(kernel[i * static_cast<int64_t>(kw) + j]) : 0.0;
          for (int c = 0; c < 4; c++) {
            // A weight of 0 lets a pixel compete in full and a larger one holds it back. With
            // weight 30, a pixel of 200 enters a dilation as 170 and a pixel of 50 enters an
            // erosion as 80.
            const double v = LARGEST ? p[c] - k : p[c] + k;
            // The order of arguments matters: std::max and std::min return the first one when the
            // comparison is false, so a NaN pixel is passed over and best is kept.
            best[c] = LARGEST ? std::max(best[c], v) : std::min(best[c], v);
          }
        }
      }
      // Subtracting or adding weights can leave the 8-bit range, so the conversion is left to
      // sample.
      for (int c = 0; c < 4; c++) out[c] = sample<T>(best[c]);
    }
  }
  return kvImageNoError;
}

}  // namespace

}  // namespace tlv::accel::image

// ---- entry points ----

using namespace tlv::accel::image;

extern "C" {

// The mean of the box, computed as a convolution with a kernel of ones divided by its area: a 3 ×
// 3 sum of 1000 gives 111. Background pixels count in the mean near the edges, because the divisor
// stays the full area.
vImage_Error vImageBoxConvolve_ARGB8888(const vImage_Buffer* src, const vImage_Buffer* dest, void*,
                                        vImagePixelCount x, vImagePixelCount y, uint32_t kh, uint32_t kw,
                                        const Pixel_8888 background, vImage_Flags) {
  // convolve8 repeats this check, but here it comes before ones is allocated from kh and kw.
  if (vImage_Error e = region_fits(src, dest, x, y, kh, kw)) return e;
  // Kept per thread, so repeated calls reuse the allocation and concurrent calls do not disturb
  // each other.
  thread_local std::vector<int16_t> ones;
  ones.assign(static_cast<size_t>(kh) * kw, 1);
  // The same pointer four times selects convolve's shared-kernel loop.
  const int16_t* kernels[4] = {ones.data(), ones.data(), ones.data(), ones.data()};
  // The area is formed in 64 bits and held to INT32_MAX, because the divisors are int32_t.
  const int32_t area = static_cast<int32_t>(std::min<uint64_t>(static_cast<uint64_t>(kh) * kw, INT32_MAX));
  const int32_t divisors[4] = {area, area, area, area}, biases[4] = {0, 0, 0, 0};
  return convolve8(src, dest, x, y, kernels, kh, kw, background, Divide{divisors, biases});
}
vImage_Error vImageConvolve_ARGB8888(const vImage_Buffer* src, const vImage_Buffer* dest, void*, vImagePixelCount x,
                                     vImagePixelCount y, const int16_t* kernel, uint32_t kh, uint32_t kw,
                                     int32_t divisor, const Pixel_8888 background, vImage_Flags) {
  // Refused here because Divide does not test it. A null kernel is left for convolve8 to report.
  if (divisor == 0) return kvImageInvalidParameter;
  const int16_t* kernels[4] = {kernel, kernel, kernel, kernel};
  const int32_t divisors[4] = {divisor, divisor, divisor, divisor}, biases[4] = {0, 0, 0, 0};
  return convolve8(src, dest, x, y, kernels, kh, kw, background, Divide{divisors, biases});
}
// Takes no divisor, so the kernel has to carry its own scale: nine weights of 1/9 make a mean.
vImage_Error vImageConvolve_ARGBFFFF(const vImage_Buffer* src, const vImage_Buffer* dest, void*, vImagePixelCount x,
                                     vImagePixelCount y, const float* kernel, uint32_t kh, uint32_t kw,
                                     const Pixel_FFFF background, vImage_Flags) {
  const float* kernels[4] = {kernel, kernel, kernel, kernel};
  const float biases[4] = {0, 0, 0, 0};
  return convolveF(src, dest, x, y, kernels, kh, kw, background, biases);
}
// The bias is in the units of the sum and is divided with it: with divisor 16, a bias of 2048
// raises the result by 128.
vImage_Error vImageConvolveWithBias_ARGB8888(const vImage_Buffer* src, const vImage_Buffer* dest, void*,
                                             vImagePixelCount x, vImagePixelCount y, const int16_t* kernel,
                                             uint32_t kh, uint32_t kw, int32_t divisor, int32_t bias,
                                             const Pixel_8888 background, vImage_Flags) {
  if (divisor == 0) return kvImageInvalidParameter;
  const int16_t* kernels[4] = {kernel, kernel, kernel, kernel};
  const int32_t divisors[4] = {divisor, divisor, divisor, divisor}, biases[4] = {bias, bias, bias, bias};
  return convolve8(src, dest, x, y, kernels, kh, kw, background, Divide{divisors, biases});
}
// With no divisor, the bias is added directly in output units.
vImage_Error vImageConvolveWithBias_ARGBFFFF(const vImage_Buffer* src, const vImage_Buffer* dest, void*,
                                             vImagePixelCount x, vImagePixelCount y, const float* kernel,
                                             uint32_t kh, uint32_t kw, float bias, const Pixel_FFFF background,
                                             vImage_Flags) {
  const float* kernels[4] = {kernel, kernel, kernel, kernel};
  const float biases[4] = {bias, bias, bias, bias};
  return convolveF(src, dest, x, y, kernels, kh, kw, background, biases);
}
// Channel c uses kernels[c], divisors[c] and biases[c]; the four kernels share one size, kh × kw.
vImage_Error vImageConvolveMultiKernel_ARGB8888(const vImage_Buffer* src, const vImage_Buffer* dest, void*,
                                                vImagePixelCount x, vImagePixelCount y, const int16_t* kernels[4],
                                                uint32_t kh, uint32_t kw, const int32_t divisors[4],
                                                const int32_t biases[4], const Pixel_8888 background, vImage_Flags) {
  // The arrays themselves are checked here, since the loop below reads divisors and convolve8
  // indexes kernels at once. Null entries inside kernels are found by convolve8.
  if (kernels == nullptr || divisors == nullptr || biases == nullptr) return kvImageNullPointerArgument;
  for (int c = 0; c < 4; c++)
    if (divisors[c] == 0) return kvImageInvalidParameter;
  return convolve8(src, dest, x, y, kernels, kh, kw, background, Divide{divisors, biases});
}
// If all four entries are the same pointer, this takes the same quick loop as a single kernel.
vImage_Error vImageConvolveMultiKernel_ARGBFFFF(const vImage_Buffer* src, const vImage_Buffer* dest, void*,
                                                vImagePixelCount x, vImagePixelCount y, const float* kernels[4],
                                                uint32_t kh, uint32_t kw, const float biases[4],
                                                const Pixel_FFFF background, vImage_Flags) {
  if (kernels == nullptr || biases == nullptr) return kvImageNullPointerArgument;
  return convolveF(src, dest, x, y, kernels, kh, kw, background, biases);
}
// kernel holds kh · kw weights, row by row, that are subtracted from the pixels before the largest
// is taken.
vImage_Error vImageDilate_ARGB8888(const vImage_Buffer* src, const vImage_Buffer* dest, vImagePixelCount x,
                                   vImagePixelCount y, const unsigned char* kernel, vImagePixelCount kh,
                                   vImagePixelCount kw, vImage_Flags) {
  // morphology reads a null kernel as all zeros, which would silently turn this call into the
  // plain maximum, so null is an error here.
  if (kernel == nullptr) return kvImageNullPointerArgument;
  return morphology<uint8_t, true>(src, dest, x, y, kernel, kh, kw);
}
vImage_Error vImageDilate_ARGBFFFF(const vImage_Buffer* src, const vImage_Buffer* dest, vImagePixelCount x,
                                   vImagePixelCount y, const float* kernel, vImagePixelCount kh, vImagePixelCount kw,
                                   vImage_Flags) {
  if (kernel == nullptr) return kvImageNullPointerArgument;
  return morphology<float, true>(src, dest, x, y, kernel, kh, kw);
}
// The weights are added before the smallest is taken, so positive weights make a pixel less likely
// to win.
vImage_Error vImageErode_ARGB8888(const vImage_Buffer* src, const vImage_Buffer* dest, vImagePixelCount x,
                                  vImagePixelCount y, const unsigned char* kernel, vImagePixelCount kh,
                                  vImagePixelCount kw, vImage_Flags) {
  if (kernel == nullptr) return kvImageNullPointerArgument;
  return morphology<uint8_t, false>(src, dest, x, y, kernel, kh, kw);
}
// Results are not confined to 0…1; the weights can move them beyond the source's values.
vImage_Error vImageErode_ARGBFFFF(const vImage_Buffer* src, const vImage_Buffer* dest, vImagePixelCount x,
                                  vImagePixelCount y, const float* kernel, vImagePixelCount kh, vImagePixelCount kw,
                                  vImage_Flags) {
  if (kernel == nullptr) return kvImageNullPointerArgument;
  return morphology<float, false>(src, dest, x, y, kernel, kh, kw);
}
// A dilation with no kernel: every weight is 0, so the result is the largest source value under
// the kernel, channel by channel. The output pixel can therefore combine channels from different
// source pixels. The void* argument is ignored.
vImage_Error vImageMax_ARGB8888(const vImage_Buffer* src, const vImage_Buffer* dest, void*, vImagePixelCount x,
                                vImagePixelCount y, vImagePixelCount kh, vImagePixelCount kw, vImage_Flags) {
  return morphology<uint8_t, true>(src, dest, x, y, static_cast<const uint8_t*>(nullptr), kh, kw);
}
vImage_Error vImageMax_ARGBFFFF(const vImage_Buffer* src, const vImage_Buffer* dest, void*, vImagePixelCount x,
                                vImagePixelCount y, vImagePixelCount kh, vImagePixelCount kw, vImage_Flags) {
  return morphology<float, true>(src, dest, x, y, static_cast<const float*>(nullptr), kh, kw);
}
// The erosion without weights. Near the edges only the pixels inside compete, so no background
// value can darken the border.
vImage_Error vImageMin_ARGB8888(const vImage_Buffer* src, const vImage_Buffer* dest, void*, vImagePixelCount x,
                                vImagePixelCount y, vImagePixelCount kh, vImagePixelCount kw, vImage_Flags) {
  return morphology<uint8_t, false>(src, dest, x, y, static_cast<const uint8_t*>(nullptr), kh, kw);
}
vImage_Error vImageMin_ARGBFFFF(const vImage_Buffer* src, const vImage_Buffer* dest, void*, vImagePixelCount x,
                                vImagePixelCount y, vImagePixelCount kh, vImagePixelCount kw, vImage_Flags) {
  return morphology<float, false>(src, dest, x, y, static_cast<const float*>(nullptr), kh, kw);
}

}  // extern "C"
