// A bitmap's pixel memory as drawing sees it: the layout of its samples, a
// view of its rows, and reading and writing single pixels and premultiplied
// float runs in any of the layouts the bitmap class holds.
// Thread: any; a Raster's `guard`, when it has one, is taken by whoever
// reads or writes its pixels (the compositor, the pixel accessors, the PNG
// writer), never around a call that takes it again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace tlv::drawing {

// The platform's bitmap format bits.
enum BitmapFormatBits : unsigned {
  ALPHA_FIRST = 1,
  ALPHA_NONPREMULTIPLIED = 2,
  FLOATING_POINT_SAMPLES = 4,
};

// How one pixel's samples lie in memory: colour samples (one grey or red,
// green, blue) and, with alpha, an alpha sample first or last. 8- and 16-bit
// samples are unsigned integers in the machine's byte order, 32-bit ones
// floats; colour samples of a premultiplied layout are already multiplied
// by alpha.
struct PixelLayout {
  int bitsPerSample = 8;    // 8, 16 or 32
  int samplesPerPixel = 4;  // 1 to 4: colour samples plus alpha
  bool hasAlpha = true;
  unsigned format = 0;     // BitmapFormatBits
  int bitsPerPixel = 32;   // samplesPerPixel × bitsPerSample, or more for padded pixels

  bool alphaFirst() const { return hasAlpha && (format & ALPHA_FIRST) != 0; }
  bool premultiplied() const { return hasAlpha && (format & ALPHA_NONPREMULTIPLIED) == 0; }
  bool floating() const { return (format & FLOATING_POINT_SAMPLES) != 0; }
  int colourSamples() const { return samplesPerPixel - (hasAlpha ? 1 : 0); }
  // One the pixel code can read and write: 8- or 16-bit integers or 32-bit
  // floats, one or three colour samples, whole bytes per pixel.
  bool supported() const;
  // Bytes a row of `width` pixels takes, unpadded.
  size_t rowBytes(int width) const { return (static_cast<size_t>(width) * bitsPerPixel + 7) / 8; }
};

// A colour with straight (not premultiplied) components, each 0 to 1.
struct Colour {
  double r = 0, g = 0, b = 0, a = 0;
};

// Premultiplied float samples in the order red, green, blue, alpha: the
// compositor's working form (pixman's PIXMAN_rgba_float).
struct PremultipliedPixel {
  float r, g, b, a;
};

struct PixelRect {
  int x = 0, y = 0, w = 0, h = 0;  // pixels; y counts rows from the top
  bool empty() const { return w <= 0 || h <= 0; }
};

// The rows of a bitmap. Does not own them; `guard` is the bitmap's lock, or
// null for memory nobody else draws into.
struct Raster {
  unsigned char* data = nullptr;
  int width = 0, height = 0;
  size_t bytesPerRow = 0;
  PixelLayout layout;
  std::mutex* guard = nullptr;

  unsigned char* row(int y) const { return data + static_cast<size_t>(y) * bytesPerRow; }
  bool holds(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
};

// The raster's guard held for a scope (nothing to hold without one).
inline std::unique_lock<std::mutex> hold(const Raster& r) {
  return r.guard ? std::unique_lock<std::mutex>(*r.guard) : std::unique_lock<std::mutex>();
}

// The pixel at column x of row y (from the top), unpremultiplied; grey
// gives equal red, green and blue, no alpha gives 1. The caller holds the
// guard and has checked `holds`.
Colour read_pixel(const Raster& raster, int x, int y);
// Stores a straight colour, premultiplied for a premultiplied layout;
// components outside 0 to 1 are held to it, grey takes the mean of red,
// green and blue. The caller holds the guard and has checked `holds`.
void write_pixel(const Raster& raster, int x, int y, Colour c);

// The area's pixels as premultiplied floats, row after row (area.w a row).
void load_premultiplied(const Raster& raster, PixelRect area, PremultipliedPixel* out);
// Back from premultiplied floats, each held to 0 to 1 and rounded to the
// layout's samples.
void store_premultiplied(const Raster& raster, PixelRect area, const PremultipliedPixel* in);

// An area held within the raster.
PixelRect clip_to(const Raster& raster, PixelRect area);

}  // namespace tlv::drawing
