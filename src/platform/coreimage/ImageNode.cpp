// Extents, regions, tiles, and the nodes that hold pixels: sources, a
// constant colour, nothing, and crops.
// Thread: any (ImageNode.h).
#include "platform/coreimage/ImageNode.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "platform/coreimage/PixelTransfer.h"

namespace tlv::coreimage {

namespace {

// ---- helpers -------------------------------------------------------------------

constexpr double REGION_LIMIT = double(1 << 29);
// The platform's infinite rectangle: half the largest double either way.
constexpr double INFINITE_SIDE = std::numeric_limits<double>::max();
constexpr double INFINITE_ORIGIN = -INFINITE_SIDE / 2;

// The clamp comes before the cast because converting a double beyond int's range is undefined. Two
// held edges differ by at most 2^30, so their difference fits an int.
int held(double v) { return static_cast<int>(std::clamp(v, -REGION_LIMIT, REGION_LIMIT)); }

// The pixels whose centres lie inside the rectangle (half-open).
Region centres_within(const Extent& e) {
  if (e.isInfinite()) return region_of(e);
  // Pixel i has its centre at i + 0.5, so ceil(edge - 0.5) gives the first pixel in and the first
  // one out. With x = 0.5 and w = 2 that is 0 and 2: centres 0.5 and 1.5 are in, 2.5 is not.
  const int x0 = held(std::ceil(e.x - 0.5)), x1 = held(std::ceil(e.maxX() - 0.5));
  const int y0 = held(std::ceil(e.y - 0.5)), y1 = held(std::ceil(e.maxY() - 0.5));
  if (x1 <= x0 || y1 <= y0) return {x0, y0, 0, 0};
  return {x0, y0, x1 - x0, y1 - y0};
}

// ---- nodes ---------------------------------------------------------------------

// Pixels of a raster nobody changes, kept alive by `keeper`.
class SourceNode final : public ImageNode {
 public:
  SourceNode(std::shared_ptr<const void> keeper, const drawing::Raster& pixels, int x, int y)
      : ImageNode({double(x), double(y), double(pixels.width), double(pixels.height)}),
        keeper_(std::move(keeper)),
        pixels_(pixels),
        at_{x, y, pixels.width, pixels.height} {}

  void render(Tile& out) const override {
    const Region r = intersection(out.region(), at_);
    // Raster rows count from the top while y counts up: with at_.y = 10 and a height of 4, y = 13
    // reads row 0 and y = 10 reads row 3. An empty overlap has h = 0 and runs no rows.
    for (int y = r.y; y < r.maxY(); y++)
      load_row(pixels_, at_.maxY() - 1 - y, r.x - at_.x, r.w, out.row(y) + (r.x - out.region().x));
  }

 private:
  std::shared_ptr<const void> keeper_;
  drawing::Raster pixels_;  // no guard: nobody writes these
  Region at_;
};

class ConstantNode final : public ImageNode {
 public:
  explicit ConstantNode(PremultipliedPixel colour) : ImageNode(Extent::infinite()), colour_(colour) {}
  void render(Tile& out) const override {
    const Region& r = out.region();
    std::fill(out.data(), out.data() + static_cast<size_t>(r.w) * static_cast<size_t>(r.h), colour_);
  }

 private:
  PremultipliedPixel colour_;
};

class EmptyNode final : public ImageNode {
 public:
  EmptyNode() : ImageNode({}) {}
  void render(Tile&) const override {}
};

// The input's pixels whose centres lie within the rectangle.
class CropNode final : public ImageNode {
 public:
  // The base is built first, so input is still set when its extent is read and is moved from
  // afterwards. The extent keeps the rectangle's fractions; keep_ holds whole pixels.
  CropNode(NodeRef input, const Extent& rect)
      : ImageNode(intersection(input->extent(), rect)), input_(std::move(input)), keep_(centres_within(rect)) {}

  void render(Tile& out) const override {
    const Region r = intersection(out.region(), keep_);
    if (r.empty()) return;
    // A tile wholly inside the crop needs no second tile. Otherwise the input could fill pixels
    // outside keep_, so the overlap is rendered apart and copied in.
    if (r == out.region()) {
      input_->render(out);
      return;
    }
    copy_into(coreimage::render(*input_, r), out);
  }

 private:
  NodeRef input_;
  Region keep_;
};

}  // namespace

// ---- extents and regions -------------------------------------------------------

Extent Extent::infinite() { return {INFINITE_ORIGIN, INFINITE_ORIGIN, INFINITE_SIDE, INFINITE_SIDE}; }

bool Extent::isInfinite() const { return w >= INFINITE_SIDE / 2 || h >= INFINITE_SIDE / 2; }

Extent intersection(const Extent& a, const Extent& b) {
  if (a.isInfinite()) return b;
  if (b.isInfinite()) return a;
  const double x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const double x1 = std::min(a.maxX(), b.maxX()), y1 = std::min(a.maxY(), b.maxY());
  if (!(x1 > x0) || !(y1 > y0)) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

Extent union_of(const Extent& a, const Extent& b) {
  // An empty extent sits at the origin by default and would drag the union there: {} with {10, 10,
  // 5, 5} must give the latter, not {0, 0, 15, 15}.
  if (a.isEmpty()) return b;
  if (b.isEmpty()) return a;
  if (a.isInfinite() || b.isInfinite()) return Extent::infinite();
  const double x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  return {x0, y0, std::max(a.maxX(), b.maxX()) - x0, std::max(a.maxY(), b.maxY()) - y0};
}

Extent transformed(const Extent& e, const drawing::Affine& t) {
  if (e.isInfinite() || e.isEmpty()) return e;
  // A rotation or mirror can make any corner the lowest, so all four are compared. Mirrored in x,
  // a span from 2 to 5 becomes -5 to -2 and stays 3 wide.
  const drawing::Point corners[4] = {t.apply({e.x, e.y}), t.apply({e.maxX(), e.y}), t.apply({e.x, e.maxY()}),
                                     t.apply({e.maxX(), e.maxY()})};
  double x0 = corners[0].x, x1 = x0, y0 = corners[0].y, y1 = y0;
  for (const drawing::Point& p : corners) {
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  }
  // A transform that overflows leaves no usable width, so the result counts as infinite instead of
  // carrying NaN into later sums.
  if (!std::isfinite(x1 - x0) || !std::isfinite(y1 - y0)) return Extent::infinite();
  return {x0, y0, x1 - x0, y1 - y0};
}

Region region_of(const Extent& e) {
  if (e.isEmpty()) return {};
  // Rounding outwards takes in partly covered pixels: x = 0.2 with w = 1 spans pixels 0 and 1. An
  // infinite extent becomes -2^29 to 2^29.
  const int x0 = held(std::floor(e.x)), x1 = held(std::ceil(e.maxX()));
  const int y0 = held(std::floor(e.y)), y1 = held(std::ceil(e.maxY()));
  return {x0, y0, x1 - x0, y1 - y0};
}

Region intersection(const Region& a, const Region& b) {
  const int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const int x1 = std::min(a.maxX(), b.maxX()), y1 = std::min(a.maxY(), b.maxY());
  if (x1 <= x0 || y1 <= y0) return {x0, y0, 0, 0};
  return {x0, y0, x1 - x0, y1 - y0};
}

// Emptiness is not checked: an empty region at (0, 0) grown by 3 becomes 6 by 6 pixels. The edges
// are not held again, so n must leave the sums within an int.
Region grown(const Region& r, int n) { return {r.x - n, r.y - n, r.w + 2 * n, r.h + 2 * n}; }

// ---- tiles ---------------------------------------------------------------------

namespace {

// A thread's freed tile memory, at most FREE_TILES blocks and FREE_BYTES
// bytes, freed when the thread ends.
class TileMemory {
 public:
  static constexpr size_t FREE_TILES = 6;
  static constexpr size_t FREE_BYTES = size_t(64) << 20;

  ~TileMemory() {
    for (const block& b : free_) std::free(b.pixels);
  }
  // The smallest block that holds n pixels, or a new one.
  PremultipliedPixel* take(size_t n, size_t& capacity) {
    size_t best = free_.size();
    for (size_t i = 0; i < free_.size(); i++)
      if (free_[i].capacity >= n && (best == free_.size() || free_[i].capacity < free_[best].capacity)) best = i;
    if (best < free_.size()) {
      const block b = free_[best];
      free_.erase(free_.begin() + static_cast<std::ptrdiff_t>(best));
      bytes_ -= b.capacity * sizeof(PremultipliedPixel);
      // The block's real capacity goes back, not n: a 100-pixel request may get a 400-pixel block,
      // and give() must add those 400 again for bytes_ to balance.
      capacity = b.capacity;
      return b.pixels;
    }
    auto* p = static_cast<PremultipliedPixel*>(std::aligned_alloc(64, round_up(n * sizeof(PremultipliedPixel))));
    if (p == nullptr) throw std::bad_alloc();
    capacity = n;
    return p;
  }
  void give(PremultipliedPixel* p, size_t capacity) {
    const size_t bytes = capacity * sizeof(PremultipliedPixel);
    if (free_.size() >= FREE_TILES || bytes_ + bytes > FREE_BYTES) {
      std::free(p);
      return;
    }
    free_.push_back({p, capacity});
    bytes_ += bytes;
  }

 private:
  struct block {
    PremultipliedPixel* pixels;
    size_t capacity;
  };
  // aligned_alloc wants a size that is a multiple of the alignment: 5 pixels are 80 bytes and
  // become 128.
  static size_t round_up(size_t bytes) { return (bytes + 63) / 64 * 64; }
  std::vector<block> free_;
  size_t bytes_ = 0;
};

// Being per thread, the list needs no lock. A tile destroyed on another thread joins that thread's
// list, which works because std::free takes blocks from any thread.
TileMemory& tile_memory() {
  thread_local TileMemory memory;
  return memory;
}

}  // namespace

Tile::Tile(Region r, bool zeroed) : region_(r) {
  if (r.empty()) {
    // Negative sizes become 0 too, so loops over the tile run no rows and the null pixels_ is not
    // read.
    region_.w = region_.h = 0;
    return;
  }
  // Widened to 64 bits before multiplying, since two sides of 2^30 would overflow an int. The
  // check precedes take(), so no block is held when it throws.
  if (static_cast<int64_t>(r.w) * r.h > MAX_PIXELS) throw std::length_error("Image region too large to render");
  const size_t n = static_cast<size_t>(r.w) * static_cast<size_t>(r.h);
  pixels_ = tile_memory().take(n, capacity_);
  // A recycled block still holds an earlier tile's pixels, so it has to be cleared here.
  if (zeroed) std::memset(static_cast<void*>(pixels_), 0, n * sizeof(PremultipliedPixel));
}

Tile::~Tile() {
  if (pixels_ != nullptr) tile_memory().give(pixels_, capacity_);
}

Tile::Tile(Tile&& o) noexcept : region_(o.region_), pixels_(o.pixels_), capacity_(o.capacity_) {
  o.pixels_ = nullptr;
  o.capacity_ = 0;
  o.region_ = {};
}

Tile& Tile::operator=(Tile&& o) noexcept {
  // Self-assignment would otherwise give the block away and then drop the pointer to it.
  if (this != &o) {
    if (pixels_ != nullptr) tile_memory().give(pixels_, capacity_);
    region_ = o.region_;
    pixels_ = o.pixels_;
    capacity_ = o.capacity_;
    o.pixels_ = nullptr;
    o.capacity_ = 0;
    o.region_ = {};
  }
  return *this;
}

drawing::Raster Tile::raster() const {
  drawing::Raster r;
  r.data = reinterpret_cast<unsigned char*>(pixels_);
  r.width = region_.w;
  r.height = region_.h;
  r.bytesPerRow = sizeof(PremultipliedPixel) * static_cast<size_t>(region_.w);
  r.layout = {32, 4, true, drawing::FLOATING_POINT_SAMPLES, 128};
  return r;
}

// ---- entry points --------------------------------------------------------------

Tile render(const ImageNode& node, const Region& region) {
  Tile out(region);
  // A node whose extent misses the region is not asked to draw, as the tile is already zero.
  if (!out.region().empty() && !intersection(region, region_of(node.extent())).empty()) node.render(out);
  return out;
}

void copy_into(const Tile& from, Tile& out) {
  const Region r = intersection(from.region(), out.region());
  for (int y = r.y; y < r.maxY(); y++)
    std::memcpy(out.row(y) + (r.x - out.region().x), from.row(y) + (r.x - from.region().x),
                sizeof(PremultipliedPixel) * static_cast<size_t>(r.w));
}

NodeRef source_from_raster(const drawing::Raster& pixels, int x, int y) {
  // A size of zero or less is an image of nothing and gives the empty node; a real size with an
  // unknown layout or no data gives null.
  if (!pixels.layout.supported() || pixels.width <= 0 || pixels.height <= 0 || pixels.data == nullptr)
    return pixels.width > 0 && pixels.height > 0 ? nullptr : empty_node();
  // The copy packs its rows and drops any padding between them, so kept needs its own bytesPerRow.
  const size_t rowBytes = pixels.layout.rowBytes(pixels.width);
  const size_t bytes = rowBytes * static_cast<size_t>(pixels.height);
  std::shared_ptr<unsigned char> copy(static_cast<unsigned char*>(std::malloc(bytes)), std::free);
  if (copy == nullptr) return nullptr;
  {
    // The guard is needed just while the caller's memory is read. Renders use the private copy,
    // which is why kept drops the guard below.
    auto lock = drawing::hold(pixels);
    for (int row = 0; row < pixels.height; row++)
      std::memcpy(copy.get() + rowBytes * static_cast<size_t>(row), pixels.row(row), rowBytes);
  }
  drawing::Raster kept = pixels;
  kept.data = copy.get();
  kept.bytesPerRow = rowBytes;
  kept.guard = nullptr;
  return std::make_shared<SourceNode>(std::move(copy), kept, x, y);
}

NodeRef source_from_memory(std::shared_ptr<const void> keeper, const unsigned char* bytes, int width, int height,
                           size_t bytesPerRow, bool alphaFirst, int x, int y) {
  if (width <= 0 || height <= 0) return empty_node();
  if (bytes == nullptr || bytesPerRow < 4 * static_cast<size_t>(width)) return nullptr;
  drawing::Raster r;
  r.data = const_cast<unsigned char*>(bytes);
  r.width = width;
  r.height = height;
  r.bytesPerRow = bytesPerRow;
  r.layout = {8, 4, true, alphaFirst ? unsigned(drawing::ALPHA_FIRST) : 0u, 32};
  return std::make_shared<SourceNode>(std::move(keeper), r, x, y);
}

NodeRef constant_node(const drawing::Colour& c) {
  // NaN fails v > 0 and becomes 0. Colour is multiplied by the held alpha: red 1, green 0.5, blue
  // 0 at alpha 0.5 gives {0.5, 0.25, 0, 0.5}.
  auto unit = [](double v) { return static_cast<float>(v > 0 ? (v < 1 ? v : 1) : 0); };
  const float a = unit(c.a);
  return std::make_shared<ConstantNode>(PremultipliedPixel{unit(c.r) * a, unit(c.g) * a, unit(c.b) * a, a});
}

NodeRef empty_node() {
  // Nodes do not change, so one can be shared by all callers; the static is initialised once even
  // when threads race to it.
  static const NodeRef empty = std::make_shared<EmptyNode>();
  return empty;
}

NodeRef crop_node(NodeRef input, const Extent& rect) {
  const Extent& e = input->extent();
  // An infinite input cannot lie inside a finite rectangle, and an empty one's position means
  // nothing, so neither takes this shortcut.
  if (!e.isInfinite() && !e.isEmpty() && !rect.isInfinite() && e.x >= rect.x && e.y >= rect.y &&
      e.maxX() <= rect.maxX() && e.maxY() <= rect.maxY())
    return input;
  if (rect.isInfinite()) return input;
  return std::make_shared<CropNode>(std::move(input), rect);
}

}  // namespace tlv::coreimage
