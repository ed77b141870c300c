// Image processing: reflections, affine warps and rotation by Lanczos-3
// sampling over a background, and scaling by separable Lanczos-3 passes.
// Definitions in vImage.h. Thread: any.
#include <algorithm>

#include "platform/accel/ImageLoops.h"

namespace tlv::accel::image {

namespace {

// ---- reflections ----

template <class T>
vImage_Error reflect(const vImage_Buffer* src_in, const vImage_Buffer* dest, bool horizontal) {
  if (vImage_Error e = same_size(src_in, dest)) return e;
  const vImage_Buffer src = apart<T>(src_in, dest);
  const size_t w = dest->width, h = dest->height;
  for (size_t y = 0; y < h; y++) {
    if (!horizontal) {
      std::memcpy(pixel<T>(dest, 0, y), pixel<T>(&src, 0, h - 1 - y), 4 * sizeof(T) * w);
      continue;
    }
    const T* from = pixel<T>(&src, 0, y);
    T* to = pixel<T>(dest, 0, y);
    for (size_t x = 0; x < w; x++) std::memcpy(to + 4 * x, from + 4 * (w - 1 - x), 4 * sizeof(T));
  }
  return kvImageNoError;
}

// ---- warps ----

// The source point (in pixel-index coordinates, pixel i's centre at i) of
// each destination pixel: q = origin + x·dx + y·dy.
struct Mapping {
  double ox, oy;    // the source point of destination pixel (0, 0)
  double xx, xy;    // its change per destination column (x, y)
  double yx, yy;    // its change per destination row
};

// dest(x, y) = Σ w_i·w_j·src(i, j) over the 6 × 6 pixels around the point,
// those outside the source counting as the background, the weights summing
// to 1.
template <class T>
vImage_Error warp(const vImage_Buffer* src_in, const vImage_Buffer* dest, const Mapping& m, const T background[4]) {
  if (!usable(src_in) || !usable(dest)) return kvImageNullPointerArgument;
  const vImage_Buffer src = apart<T>(src_in, dest);
  const int64_t sw = static_cast<int64_t>(src.width), sh = static_cast<int64_t>(src.height);
  for (size_t y = 0; y < dest->height; y++) {
    T* out = pixel<T>(dest, 0, y);
    for (size_t x = 0; x < dest->width; x++, out += 4) {
      const double sx = m.ox + x * m.xx + y * m.yx, sy = m.oy + x * m.xy + y * m.yy;
      double wx[6], wy[6];
      const int64_t x0 = lanczos_taps(sx, wx), y0 = lanczos_taps(sy, wy);
      double sum[4] = {0, 0, 0, 0}, total_x = 0, total_y = 0;
      for (int i = 0; i < 6; i++) total_x += wx[i], total_y += wy[i];
      for (int j = 0; j < 6; j++) {
        const int64_t row = y0 + j;
        double line[4] = {0, 0, 0, 0};
        for (int i = 0; i < 6; i++) {
          const int64_t col = x0 + i;
          const T* p = row >= 0 && row < sh && col >= 0 && col < sw ? pixel<T>(&src, col, row) : background;
          for (int c = 0; c < 4; c++) line[c] += wx[i] * p[c];
        }
        for (int c = 0; c < 4; c++) sum[c] += wy[j] * line[c];
      }
      const double total = total_x * total_y;
      for (int c = 0; c < 4; c++) out[c] = sample<T>(sum[c] / total);
    }
  }
  return kvImageNoError;
}

// The inverse of the transform, centre to centre: destination pixel (x, y)
// has its centre at (x + 0.5, y + 0.5).
template <class T>
vImage_Error affine(const vImage_Buffer* src, const vImage_Buffer* dest, const vImage_AffineTransform* t,
                    const T background[4]) {
  if (t == nullptr || background == nullptr) return kvImageNullPointerArgument;
  const double a = t->a, b = t->b, c = t->c, d = t->d;
  const double det = a * d - b * c;
  if (!(std::fabs(det) > 0) || !std::isfinite(det)) return kvImageInvalidParameter;
  // q = M⁻¹ (p − t), M = [a c; b d].
  const double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
  const double px = 0.5 - t->tx, py = 0.5 - t->ty;
  Mapping m;
  m.ox = ia * px + ic * py - 0.5;
  m.oy = ib * px + id * py - 0.5;
  m.xx = ia, m.xy = ib;
  m.yx = ic, m.yy = id;
  return warp<T>(src, dest, m, background);
}

template <class T>
vImage_Error rotate(const vImage_Buffer* src, const vImage_Buffer* dest, float angle, const T background[4]) {
  if (background == nullptr) return kvImageNullPointerArgument;
  if (!std::isfinite(angle)) return kvImageInvalidParameter;
  const double cs = std::cos(static_cast<double>(angle)), sn = std::sin(static_cast<double>(angle));
  if (!usable(src) || !usable(dest)) return kvImageNullPointerArgument;
  // (u, v) = (x + 0.5 − W′/2, y + 0.5 − H′/2); q = (W/2 + u·cos − v·sin, H/2 + u·sin + v·cos) − 0.5.
  const double u0 = 0.5 - dest->width / 2.0, v0 = 0.5 - dest->height / 2.0;
  Mapping m;
  m.ox = src->width / 2.0 + u0 * cs - v0 * sn - 0.5;
  m.oy = src->height / 2.0 + u0 * sn + v0 * cs - 0.5;
  m.xx = cs, m.xy = sn;
  m.yx = -sn, m.yy = cs;
  return warp<T>(src, dest, m, background);
}

// ---- scaling ----

// The taps of one output position along an axis: source indices first …
// first + weights − 1 inside the source, their weights summing to 1.
struct Taps {
  std::vector<int64_t> first;   // per output position
  std::vector<int> count;       // per output position
  std::vector<float> weights;   // `width` per output position, the unused ones 0
  int width = 0;
};

void make_taps(size_t from, size_t to, Taps& taps) {
  const double ratio = static_cast<double>(to) / static_cast<double>(from);
  const double stretch = ratio < 1 ? ratio : 1.0;  // the kernel widens by 1/ratio when shrinking
  const double support = 3.0 / stretch;
  taps.width = static_cast<int>(std::ceil(2 * support)) + 1;
  taps.first.assign(to, 0);
  taps.count.assign(to, 0);
  taps.weights.assign(to * taps.width, 0.0f);
  for (size_t o = 0; o < to; o++) {
    const double centre = (o + 0.5) / ratio - 0.5;
    const int64_t lo = std::max<int64_t>(0, static_cast<int64_t>(std::floor(centre - support)) + 1);
    const int64_t hi = std::min<int64_t>(static_cast<int64_t>(from) - 1, static_cast<int64_t>(std::ceil(centre + support)) - 1);
    double total = 0;
    float* w = &taps.weights[o * taps.width];
    int n = 0;
    for (int64_t i = lo; i <= hi && n < taps.width; i++, n++) total += (w[n] = static_cast<float>(lanczos3((i - centre) * stretch)));
    if (n == 0 || total == 0) {  // a point beyond every tap's reach: its nearest pixel
      const int64_t nearest = std::clamp<int64_t>(std::llround(centre), 0, static_cast<int64_t>(from) - 1);
      taps.first[o] = nearest;
      taps.count[o] = 1;
      w[0] = 1;
      continue;
    }
    for (int k = 0; k < n; k++) w[k] = static_cast<float>(w[k] / total);
    taps.first[o] = lo;
    taps.count[o] = n;
  }
}

struct ScaleScratch {
  Taps across, down;
  std::vector<float> rows;  // the source's rows scaled across: src.height × dest.width × 4
};

template <class T>
vImage_Error scale(const vImage_Buffer* src_in, const vImage_Buffer* dest) {
  if (!usable(src_in) || !usable(dest)) return kvImageNullPointerArgument;
  if (dest->width == 0 || dest->height == 0) return kvImageNoError;
  if (src_in->width == 0 || src_in->height == 0) return kvImageBufferSizeMismatch;
  const vImage_Buffer src = apart<T>(src_in, dest);
  thread_local ScaleScratch s;
  make_taps(src.width, dest->width, s.across);
  make_taps(src.height, dest->height, s.down);
  const size_t w = dest->width, row = 4 * w;
  s.rows.resize(src.height * row);
  for (size_t y = 0; y < src.height; y++) {
    const T* in = pixel<T>(&src, 0, y);
    float* out = &s.rows[y * row];
    for (size_t x = 0; x < w; x++) {
      const float* wt = &s.across.weights[x * s.across.width];
      const T* p = in + 4 * s.across.first[x];
      float a = 0, r = 0, g = 0, b = 0;
      for (int k = 0; k < s.across.count[x]; k++, p += 4) {
        a += wt[k] * p[0], r += wt[k] * p[1], g += wt[k] * p[2], b += wt[k] * p[3];
      }
      out[4 * x] = a, out[4 * x + 1] = r, out[4 * x + 2] = g, out[4 * x + 3] = b;
    }
  }
  thread_local std::vector<float> line;
  line.resize(row);
  for (size_t y = 0; y < dest->height; y++) {
    const float* wt = &s.down.weights[y * s.down.width];
    std::fill(line.begin(), line.end(), 0.0f);
    for (int k = 0; k < s.down.count[y]; k++) {
      const float* in = &s.rows[(s.down.first[y] + k) * row];
      const float weight = wt[k];
      for (size_t i = 0; i < row; i++) line[i] += weight * in[i];
    }
    T* out = pixel<T>(dest, 0, y);
    for (size_t i = 0; i < row; i++) out[i] = sample<T>(line[i]);
  }
  return kvImageNoError;
}

}  // namespace

}  // namespace tlv::accel::image

// ---- entry points ----

using namespace tlv::accel::image;

extern "C" {

vImage_Error vImageHorizontalReflect_ARGB8888(const vImage_Buffer* src, const vImage_Buffer* dest, vImage_Flags) {
  return reflect<uint8_t>(src, dest, true);
}
vImage_Error vImageHorizontalReflect_ARGBFFFF(const vImage_Buffer* src, const vImage_Buffer* dest, vImage_Flags) {
  return reflect<float>(src, dest, true);
}
vImage_Error vImageVerticalReflect_ARGB8888(const vImage_Buffer* src, const vImage_Buffer* dest, vImage_Flags) {
  return reflect<uint8_t>(src, dest, false);
}
vImage_Error vImageVerticalReflect_ARGBFFFF(const vImage_Buffer* src, const vImage_Buffer* dest, vImage_Flags) {
  return reflect<float>(src, dest, false);
}
vImage_Error vImageAffineWarp_ARGB8888(const vImage_Buffer* src, const vImage_Buffer* dest, void*,
                                       const vImage_AffineTransform* transform, const Pixel_8888 backColor,
                                       vImage_Flags) {
  return affine<uint8_t>(src, dest, transform, backColor);
}
vImage_Error vImageAffineWarp_ARGBFFFF(const vImage_Buffer* src, const vImage_Buffer* dest, void*,
                                       const vImage_AffineTransform* transform, const Pixel_FFFF backColor,
                                       vImage_Flags) {
  return affine<float>(src, dest, transform, backColor);
}
vImage_Error vImageRotate_ARGB8888(const vImage_Buffer* src, const vImage_Buffer* dest, void*, float angle,
                                   const Pixel_8888 backColor, vImage_Flags) {
  return rotate<uint8_t>(src, dest, angle, backColor);
}
vImage_Error vImageRotate_ARGBFFFF(const vImage_Buffer* src, const vImage_Buffer* dest, void*, float angle,
                                   const Pixel_FFFF backColor, vImage_Flags) {
  return rotate<float>(src, dest, angle, backColor);
}
vImage_Error vImageScale_ARGB8888(const vImage_Buffer* src, const vImage_Buffer* dest, void*, vImage_Flags) {
  return scale<uint8_t>(src, dest);
}
vImage_Error vImageScale_ARGBFFFF(const vImage_Buffer* src, const vImage_Buffer* dest, void*, vImage_Flags) {
  return scale<float>(src, dest);
}

}  // extern "C"
