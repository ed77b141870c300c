// Pixel layouts and access to single pixels and premultiplied runs.
// Thread: any; callers hold the raster's guard (Raster.h).
#include "platform/drawing/Raster.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tlv::drawing {

namespace {

// ---- helpers -----------------------------------------------------------------

double clamp01(double v) { return v > 0 ? (v < 1 ? v : 1) : 0; }  // NaN gives 0

// Integer samples are divided by their largest value, so an 8-bit 128 gives about 0.502. A float
// comes back as stored, which may be outside 0 to 1 or NaN, so the callers clamp. The memcpy lets
// a sample lie at an address that is not aligned for its type.
double read_sample(const unsigned char* at, int bits) {
  switch (bits) {
    case 8:
      return *at / 255.0;
    case 16: {
      uint16_t v;
      std::memcpy(&v, at, 2);
      return v / 65535.0;
    }
    default: {
      float v;
      std::memcpy(&v, at, 4);
      return v;
    }
  }
}

// Clamping first keeps the rounded value within the integer type and turns NaN into 0. In 8 bits
// 0.5 becomes 127.5, rounded up to 128. Float samples are held to 0 to 1 as well.
void write_sample(unsigned char* at, int bits, double v) {
  v = clamp01(v);
  switch (bits) {
    case 8:
      *at = static_cast<unsigned char>(std::lround(v * 255.0));
      break;
    case 16: {
      const uint16_t s = static_cast<uint16_t>(std::lround(v * 65535.0));
      std::memcpy(at, &s, 2);
      break;
    }
    default: {
      const float f = static_cast<float>(v);
      std::memcpy(at, &f, 4);
      break;
    }
  }
}

// Where a pixel's samples lie: its colour samples' and its alpha's indices.
struct sample_order {
  int colour0;  // index of the first colour sample
  int alpha;    // index of alpha, -1 without
};

// Four samples with alpha first give colour at 1 and alpha at 0; with alpha last, colour at 0 and
// alpha at 3. Grey with alpha last has alpha at 1.
sample_order order_of(const PixelLayout& l) {
  if (!l.hasAlpha) return {0, -1};
  return l.alphaFirst() ? sample_order{1, 0} : sample_order{0, l.samplesPerPixel - 1};
}

// The samples of one pixel as stored: colour (3, grey repeated) and alpha.
void read_samples(const Raster& r, const unsigned char* pixel, double rgb[3], double& alpha) {
  const PixelLayout& l = r.layout;
  const int step = l.bitsPerSample / 8;
  const sample_order o = order_of(l);
  // A layout without alpha reads as opaque, so callers need no case of their own for it.
  alpha = o.alpha < 0 ? 1.0 : read_sample(pixel + o.alpha * step, l.bitsPerSample);
  if (l.colourSamples() == 1) {
    rgb[0] = rgb[1] = rgb[2] = read_sample(pixel + o.colour0 * step, l.bitsPerSample);
    return;
  }
  for (int i = 0; i < 3; i++) rgb[i] = read_sample(pixel + (o.colour0 + i) * step, l.bitsPerSample);
}

// The inverse of read_samples: alpha is dropped where the layout has none, and grey takes the
// mean, so 0.3, 0.6, 0.9 is stored as 0.6. Padding bytes of a wider pixel are left as they were.
void write_samples(const Raster& r, unsigned char* pixel, const double rgb[3], double alpha) {
  const PixelLayout& l = r.layout;
  const int step = l.bitsPerSample / 8;
  const sample_order o = order_of(l);
  if (o.alpha >= 0) write_sample(pixel + o.alpha * step, l.bitsPerSample, alpha);
  if (l.colourSamples() == 1) {
    write_sample(pixel + o.colour0 * step, l.bitsPerSample, (rgb[0] + rgb[1] + rgb[2]) / 3.0);
    return;
  }
  for (int i = 0; i < 3; i++) write_sample(pixel + (o.colour0 + i) * step, l.bitsPerSample, rgb[i]);
}

// Steps by the whole pixel, padding included: with three 8-bit samples in 32 bits, column 5 starts
// at byte 20. Nothing is checked here; x and y must lie in the raster.
unsigned char* pixel_at(const Raster& r, int x, int y) {
  return r.row(y) + static_cast<size_t>(x) * static_cast<size_t>(r.layout.bitsPerPixel / 8);
}

}  // namespace

// ---- entry points ------------------------------------------------------------

bool PixelLayout::supported() const {
  const bool sampleSize = floating() ? bitsPerSample == 32 : (bitsPerSample == 8 || bitsPerSample == 16);
  const int colour = colourSamples();
  // The pixel must be at least as wide as its samples together, or the sample offsets would run
  // into the next pixel: four 16-bit samples need 64 bits.
  return sampleSize && (colour == 1 || colour == 3) && bitsPerPixel % 8 == 0 &&
         bitsPerPixel >= samplesPerPixel * bitsPerSample;
}

// Works on edges, so a negative origin shortens the area instead of shifting it: {-3, 2, 10, 4} in
// a 5 by 5 raster gives {0, 2, 5, 3}. Without overlap both sides are 0 and the result is empty().
PixelRect clip_to(const Raster& raster, PixelRect a) {
  const int x0 = std::max(a.x, 0), y0 = std::max(a.y, 0);
  const int x1 = std::min(a.x + a.w, raster.width), y1 = std::min(a.y + a.h, raster.height);
  if (x1 <= x0 || y1 <= y0) return {x0, y0, 0, 0};
  return {x0, y0, x1 - x0, y1 - y0};
}

Colour read_pixel(const Raster& r, int x, int y) {
  double rgb[3], a;
  read_samples(r, pixel_at(r, x, y), rgb, a);
  a = clamp01(a);
  // Undoes the multiplication: 0.25 stored at alpha 0.5 reads as 0.5. At alpha 0 the colour cannot
  // be recovered and reads as black, which also avoids dividing by zero.
  if (r.layout.premultiplied())
    for (double& c : rgb) c = a > 0 ? std::min(1.0, c / a) : 0.0;
  return {clamp01(rgb[0]), clamp01(rgb[1]), clamp01(rgb[2]), a};
}

void write_pixel(const Raster& r, int x, int y, Colour c) {
  // Without alpha the given alpha is ignored and the colour is stored at full strength, unlike in
  // store_premultiplied.
  const double a = r.layout.hasAlpha ? clamp01(c.a) : 1.0;
  double rgb[3] = {clamp01(c.r), clamp01(c.g), clamp01(c.b)};
  if (r.layout.premultiplied())
    for (double& v : rgb) v *= a;
  write_samples(r, pixel_at(r, x, y), rgb, a);
}

void load_premultiplied(const Raster& r, PixelRect area, PremultipliedPixel* out) {
  // Only straight samples with alpha still need multiplying. `out` must have room for area.w ×
  // area.h pixels, and the area must already lie within the raster.
  const bool straight = r.layout.hasAlpha && !r.layout.premultiplied();
  for (int y = 0; y < area.h; y++)
    for (int x = 0; x < area.w; x++) {
      double rgb[3], a;
      read_samples(r, pixel_at(r, area.x + x, area.y + y), rgb, a);
      a = clamp01(a);
      const double k = straight ? a : 1.0;
      *out++ = {static_cast<float>(clamp01(rgb[0]) * k), static_cast<float>(clamp01(rgb[1]) * k),
                static_cast<float>(clamp01(rgb[2]) * k), static_cast<float>(a)};
    }
}

// Without alpha the colour stands as composited over black.
void store_premultiplied(const Raster& r, PixelRect area, const PremultipliedPixel* in) {
  const bool straight = r.layout.hasAlpha && !r.layout.premultiplied();
  for (int y = 0; y < area.h; y++)
    for (int x = 0; x < area.w; x++, in++) {
      const double a = clamp01(in->a);
      double rgb[3] = {clamp01(in->r), clamp01(in->g), clamp01(in->b)};
      for (double& c : rgb) {
        // A premultiplied colour cannot exceed its alpha. Holding it there also keeps the division
        // below within 1: 0.6 at alpha 0.5 becomes 0.5, then 1.0 when stored straight.
        c = std::min(c, a);
        if (straight) c = a > 0 ? c / a : 0.0;
      }
      write_samples(r, pixel_at(r, area.x + x, area.y + y), rgb, a);
    }
}

}  // namespace tlv::drawing
