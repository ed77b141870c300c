// Image processing: what the vImage functions share: pixels of either
// sample type, rounding to 8-bit levels, size checks, a source apart from its
// destination, and Lanczos-3 weights.
// Thread: any; the scratch is per thread and only grows.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/accel/vImage.h"

namespace tlv::accel::image {

// ---- pixels ------------------------------------------------------------------

// Channel c of pixel (x, y).
template <class T>
inline T* pixel(const vImage_Buffer* b, size_t x, size_t y) {
  return reinterpret_cast<T*>(static_cast<char*>(b->data) + y * b->rowBytes) + 4 * x;
}

// A result stored as a sample: 8-bit levels rounded to the nearest (halves
// up; what is below 0, NaN included, gives 0) and held to 255.
template <class T>
inline T sample(double v);
template <>
inline uint8_t sample<uint8_t>(double v) {
  if (!(v > 0)) return 0;
  if (v >= 254.5) return 255;
  return static_cast<uint8_t>(v + 0.5);
}
template <>
inline float sample<float>(double v) {
  return static_cast<float>(v);
}

// ---- checks ------------------------------------------------------------------

inline bool usable(const vImage_Buffer* b) { return b != nullptr && (b->data != nullptr || b->width == 0 || b->height == 0); }

inline vImage_Error same_size(const vImage_Buffer* src, const vImage_Buffer* dest) {
  if (!usable(src) || !usable(dest)) return kvImageNullPointerArgument;
  return src->width == dest->width && src->height == dest->height ? kvImageNoError : kvImageBufferSizeMismatch;
}

// The destination's size at the offsets inside the source, and odd sides.
inline vImage_Error region_fits(const vImage_Buffer* src, const vImage_Buffer* dest, vImagePixelCount x,
                                vImagePixelCount y, vImagePixelCount height, vImagePixelCount width) {
  if (!usable(src) || !usable(dest)) return kvImageNullPointerArgument;
  if (height % 2 == 0 || width % 2 == 0) return kvImageInvalidKernelSize;
  if (x > src->width || y > src->height || dest->width > src->width - x || dest->height > src->height - y)
    return kvImageRoiLargerThanInputBuffer;
  return kvImageNoError;
}

// ---- a source apart from its destination --------------------------------------

// The source itself, or, when its memory meets the destination's, a copy of
// it in the calling thread's scratch (valid until the next call).
template <class T>
vImage_Buffer apart(const vImage_Buffer* src, const vImage_Buffer* dest) {
  const size_t pixelBytes = 4 * sizeof(T);
  const auto span = [pixelBytes](const vImage_Buffer* b) {
    return b->height == 0 || b->width == 0 ? size_t(0) : (b->height - 1) * b->rowBytes + b->width * pixelBytes;
  };
  const char* s = static_cast<const char*>(src->data);
  const char* d = static_cast<const char*>(dest->data);
  const size_t ss = span(src), ds = span(dest);
  if (ss == 0 || ds == 0 || s + ss <= d || d + ds <= s) return *src;
  thread_local std::vector<unsigned char> scratch;
  const size_t row = src->width * pixelBytes;
  scratch.resize(row * src->height);
  for (size_t y = 0; y < src->height; y++) std::memcpy(scratch.data() + y * row, s + y * src->rowBytes, row);
  return vImage_Buffer{scratch.data(), src->height, src->width, row};
}

// ---- Lanczos-3 -----------------------------------------------------------------

inline double lanczos3(double t) {
  t = std::fabs(t);
  if (t >= 3) return 0;
  if (t < 1e-9) return 1;
  const double pt = M_PI * t;
  return 3 * std::sin(pt) * std::sin(pt / 3) / (pt * pt);
}

// The six weights of the pixels first … first + 5 around the point s (pixel
// i's centre at i): first = floor(s) − 2, weight k = L(s − first − k). The
// sines come from one pair per call: sin π(f − k) = ±sin πf, and sin π(f −
// k)/3 by the angle's sum.
inline int64_t lanczos_taps(double s, double w[6]) {
  const double whole = std::floor(s), f = s - whole;
  const double sin_f = std::sin(M_PI * f), sin_third = std::sin(M_PI * f / 3), cos_third = std::cos(M_PI * f / 3);
  static const double SIN_K[6] = {-0.8660254037844386, -0.8660254037844386, 0, 0.8660254037844386,
                                  0.8660254037844386, 0};  // sin(πk/3), k = −2 … 3
  static const double COS_K[6] = {-0.5, 0.5, 1, 0.5, -0.5, -1};
  for (int j = 0; j < 6; j++) {
    const int k = j - 2;
    const double t = f - k;
    if (std::fabs(t) < 1e-9) {
      w[j] = 1;
      continue;
    }
    const double a = (k % 2 == 0 ? sin_f : -sin_f);
    const double b = sin_third * COS_K[j] - cos_third * SIN_K[j];
    const double pt = M_PI * t;
    w[j] = 3 * a * b / (pt * pt);
  }
  return static_cast<int64_t>(whole) - 2;
}

}  // namespace tlv::accel::image
