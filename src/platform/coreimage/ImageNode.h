// Core Image images as recipes: immutable nodes that render, on demand,
// only the pixels asked for, as premultiplied floats. Sources hold copies of
// their pixels, so an image never changes once made; nodes share their
// inputs. Coordinates are pixels with y up from the bottom, as drawing's.
// Thread: any; a node never changes after it is made, so any number of
// threads may render one at once.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/drawing/PathGeometry.h"
#include "platform/drawing/Raster.h"

namespace tlv::coreimage {

using drawing::PremultipliedPixel;

// ---- types ---------------------------------------------------------------------

// Where an image has pixels: a rectangle, y up, exact (a blur's grows by
// three standard deviations, fractions kept). An infinite extent (a
// constant colour, a gradient) is the platform's infinite rectangle.
struct Extent {
  double x = 0, y = 0, w = 0, h = 0;

  static Extent infinite();
  bool isInfinite() const;
  bool isEmpty() const { return !(w > 0) || !(h > 0); }
  double maxX() const { return x + w; }
  double maxY() const { return y + h; }
  bool operator==(const Extent& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

Extent intersection(const Extent& a, const Extent& b);
Extent union_of(const Extent& a, const Extent& b);
// The rectangle's bounding box after the transform (infinite stays so).
Extent transformed(const Extent& e, const drawing::Affine& t);

// Whole pixels, y up: (x, y) is the lower-left pixel. Edges beyond
// ±2^29 are held there, so an infinite extent becomes a large region whose
// sums still fit an int.
struct Region {
  int x = 0, y = 0, w = 0, h = 0;
  bool empty() const { return w <= 0 || h <= 0; }
  int maxX() const { return x + w; }
  int maxY() const { return y + h; }
  bool operator==(const Region& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

// The pixels an extent touches, rounded out.
Region region_of(const Extent& e);
Region intersection(const Region& a, const Region& b);
// Grown by n pixels on every side.
Region grown(const Region& r, int n);

// The premultiplied pixels of a region, rows from the top (the region's
// highest row first), zero where nothing was drawn (unless made unzeroed,
// for a caller that writes every pixel). More than MAX_PIXELS raises
// std::length_error instead of allocating. Each thread keeps a few freed
// tiles' memory for the next ones, so a render does not fault fresh pages
// in for every tile.
class Tile {
 public:
  static constexpr int64_t MAX_PIXELS = int64_t(1) << 27;

  explicit Tile(Region r, bool zeroed = true);
  ~Tile();
  Tile(Tile&& other) noexcept;
  Tile& operator=(Tile&& other) noexcept;
  Tile(const Tile&) = delete;
  Tile& operator=(const Tile&) = delete;

  const Region& region() const { return region_; }
  // Row y (y up, within the region); its first pixel is column region().x.
  PremultipliedPixel* row(int y) { return pixels_ + index_of(y); }
  const PremultipliedPixel* row(int y) const { return pixels_ + index_of(y); }
  PremultipliedPixel* data() { return pixels_; }
  const PremultipliedPixel* data() const { return pixels_; }
  // Moves the pixels to another region of the same size.
  void moveTo(int x, int y) { region_.x = x, region_.y = y; }
  // The pixels as a raster of premultiplied float samples, red first, rows
  // from the top, without a guard: what the compositor draws from.
  drawing::Raster raster() const;

 private:
  size_t index_of(int y) const { return static_cast<size_t>(region_.maxY() - 1 - y) * static_cast<size_t>(region_.w); }
  Region region_;
  PremultipliedPixel* pixels_ = nullptr;  // from the thread's tile memory
  size_t capacity_ = 0;                   // pixels
};

// A node of a recipe. render() is handed a zeroed tile and fills what of
// its region lies within the node's extent, reading its inputs for just
// the pixels that need.
class ImageNode {
 public:
  explicit ImageNode(const Extent& extent) : extent_(extent) {}
  virtual ~ImageNode() = default;
  ImageNode(const ImageNode&) = delete;
  ImageNode& operator=(const ImageNode&) = delete;

  const Extent& extent() const { return extent_; }
  virtual void render(Tile& out) const = 0;

 private:
  Extent extent_;
};

using NodeRef = std::shared_ptr<const ImageNode>;

// ---- entry points --------------------------------------------------------------

// The node's pixels over the region.
Tile render(const ImageNode& node, const Region& region);
// The rows `from` shares with `out`, copied over.
void copy_into(const Tile& from, Tile& out);

// Pixels copied from a raster (taken under its guard), its lower-left pixel
// at (x, y); layouts drawing does not know give null.
NodeRef source_from_raster(const drawing::Raster& pixels, int x = 0, int y = 0);
// Pixels in memory another owner keeps alive through `keeper` and never
// changes: 8-bit premultiplied A, R, G, B (or R, G, B, A) rows from the
// top, `bytesPerRow` apart. Null for sizes or rows that do not fit.
NodeRef source_from_memory(std::shared_ptr<const void> keeper, const unsigned char* bytes, int width, int height,
                           size_t bytesPerRow, bool alphaFirst, int x = 0, int y = 0);
// A straight colour everywhere (infinite extent).
NodeRef constant_node(const drawing::Colour& colour);
// Nothing: an empty extent.
NodeRef empty_node();
// The input within the rectangle; an input already inside it is the input.
NodeRef crop_node(NodeRef input, const Extent& rect);

}  // namespace tlv::coreimage
