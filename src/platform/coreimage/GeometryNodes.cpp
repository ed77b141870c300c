// Nodes that move pixels: affine transforms, pixellation and the zoom
// blur, sampling their inputs bilinearly.
// Thread: any (ImageNode.h).
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/coreimage/FilterNodes.h"

namespace tlv::coreimage {

namespace {

// ---- helpers -------------------------------------------------------------------

// Block sides, block centres and streak lengths are held within this many
// pixels, so the regions they reach stay within a region's range.
constexpr double LONGEST = double(1 << 20);

// A whole coordinate held where an int holds it and a region reaches.
double held(double v) { return std::clamp(v, -double(1 << 30), double(1 << 30)); }

// Bilinear samples of a tile at pixel-centre coordinates (pixel i's centre
// is i). Padded, indices beyond `valid` repeat its edge pixels; otherwise
// pixels outside the tile are transparent.
class Sampler {
 public:
  // The tile is kept by reference and must outlive the sampler. `valid` must lie within the tile
  // and, when padded, must not be empty, since std::clamp needs its lower bound not above its
  // upper one.
  Sampler(const Tile& tile, Region valid, bool padded) : tile_(tile), valid_(valid), padded_(padded) {}

  PremultipliedPixel at(double u, double v) const {
    // At u = 3.25 the floor is 3, so pixels 3 and 4 are mixed with weights 0.75 and 0.25. The
    // floor is held before the cast because a double beyond int's range has no defined conversion;
    // the bound also leaves room for i + 1.
    const double fu = held(std::floor(u)), fv = held(std::floor(v));
    const int i = static_cast<int>(fu), j = static_cast<int>(fv);
    const float tu = static_cast<float>(u - fu), tv = static_cast<float>(v - fv);
    const PremultipliedPixel p00 = pixel(i, j), p10 = pixel(i + 1, j), p01 = pixel(i, j + 1), p11 = pixel(i + 1, j + 1);
    auto lerp = [](const PremultipliedPixel& a, const PremultipliedPixel& b, float t) {
      return PremultipliedPixel{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
                                a.a + (b.a - a.a) * t};
    };
    // Two mixes along x, then one along y. The pixels are premultiplied, so a transparent
    // neighbour lowers the coverage without bringing in a colour of its own.
    return lerp(lerp(p00, p10, tu), lerp(p01, p11, tu), tv);
  }

  // The pixel nearest the point, the edge repeated beyond `valid`.
  PremultipliedPixel nearest(double x, double y) const {
    // Takes points in the plane, not the centre-based coordinates of `at`: x = 3.7 lies in pixel
    // 3, and no half is taken off first.
    return pixel(static_cast<int>(held(std::floor(x))), static_cast<int>(held(std::floor(y))));
  }

 private:
  PremultipliedPixel pixel(int x, int y) const {
    if (padded_) {
      // maxX() and maxY() are one past the last pixel, hence the - 1.
      x = std::clamp(x, valid_.x, valid_.maxX() - 1);
      y = std::clamp(y, valid_.y, valid_.maxY() - 1);
    } else if (x < valid_.x || y < valid_.y || x >= valid_.maxX() || y >= valid_.maxY()) {
      return {0, 0, 0, 0};
    }
    // Rows are asked for by their absolute y, while a row's pixels count from the tile's left
    // edge.
    return tile_.row(y)[x - tile_.region().x];
  }

  const Tile& tile_;
  Region valid_;
  bool padded_;
};

// Inverts x' = m11 · x + m21 · y + tx and its partner for y. A scale by 2 with a move of 10
// inverts to 0.5 and -5, so 30 goes back to 10. `out` must not be the same object as `t`, whose
// entries are still read after the first ones of `out` are written.
bool inverse_of(const drawing::Affine& t, drawing::Affine& out) {
  const double det = t.m11 * t.m22 - t.m12 * t.m21;
  // Written as a negated comparison so that a NaN determinant fails too. On false, `out` is left
  // untouched.
  if (!(std::fabs(det) > 1e-12) || !std::isfinite(det)) return false;
  out.m11 = t.m22 / det;
  out.m12 = -t.m12 / det;
  out.m21 = -t.m21 / det;
  out.m22 = t.m11 / det;
  // The move is inverted through the new matrix entries, so these two lines must follow the four
  // above.
  out.tx = -(out.m11 * t.tx + out.m21 * t.ty);
  out.ty = -(out.m12 * t.tx + out.m22 * t.ty);
  return true;
}

Extent extent_of(const Region& r) { return {double(r.x), double(r.y), double(r.w), double(r.h)}; }

// The far edges are excluded, so a point on the border of two adjoining extents belongs to one of
// them only.
bool inside(const Extent& e, double x, double y) {
  return e.isInfinite() || (x >= e.x && x < e.maxX() && y >= e.y && y < e.maxY());
}

// ---- nodes ---------------------------------------------------------------------

class AffineNode final : public ImageNode {
 public:
  // The base class is initialised before the members, so the input's extent is read before the
  // reference is moved away. `inverse` must be the inverse of `t`: one sets the extent, the other
  // finds the pixels.
  AffineNode(NodeRef input, const drawing::Affine& t, const drawing::Affine& inverse)
      : ImageNode(transformed(input->extent(), t)), input_(std::move(input)), inverse_(inverse) {}

  void render(Tile& out) const override {
    const Region r = intersection(out.region(), region_of(extent()));
    if (r.empty()) return;
    const Region inputPixels = region_of(input_->extent());
    // The output region is mapped back to the input and grown by a pixel for the bilinear
    // neighbours, then cut to the pixels the input has.
    const Region needed = intersection(grown(region_of(transformed(extent_of(r), inverse_)), 1), inputPixels);
    if (needed.empty()) return;
    const Tile in = coreimage::render(*input_, needed);
    if (inverse_.m12 == 0 && inverse_.m21 == 0) {
      axis_aligned(in, needed, r, out);
      return;
    }
    // Padded, so samples near the border repeat the edge pixel instead of mixing with
    // transparency; the inside test below decides where the image ends.
    const Sampler sample(in, needed, true);
    const Extent& from = input_->extent();
    for (int y = r.y; y < r.maxY(); y++) {
      PremultipliedPixel* row = out.row(y) + (r.x - out.region().x);
      for (int x = 0; x < r.w; x++) {
        // Goes from output to input, so each output pixel is visited once and enlarging leaves no
        // holes. The centre, at + 0.5, is what is mapped; `at` counts from pixel centres, so the
        // half comes off again.
        const drawing::Point q = inverse_.apply({r.x + x + 0.5, y + 0.5});
        if (inside(from, q.x, q.y)) row[x] = sample.at(q.x - 0.5, q.y - 0.5);
      }
    }
  }

 private:
  // One column's or row's samples: the two pixels (indices into the tile,
  // the edge repeated), the weight of the second, and whether its centre
  // maps inside the input.
  struct taps {
    int first, second;
    float t;
    bool inside;
  };

  static taps taps_of(double q, double lo, double hi, bool everywhere, int begin, int end) {
    // At twice the size, output column 5 has its centre at 5.5 and maps to q = 2.75, so u = 2.25:
    // pixels 2 and 3, the second weighted 0.25. If the input ends at 3, the second index is
    // clamped to 2 and the edge pixel is mixed with itself.
    const double u = q - 0.5, f = held(std::floor(u));
    const int i = static_cast<int>(f);
    return {std::clamp(i, begin, end - 1) - begin, std::clamp(i + 1, begin, end - 1) - begin,
            static_cast<float>(u - f), everywhere || (q >= lo && q < hi)};
  }

  // Scales and moves along the axes: each column's and row's samples are
  // worked out once.
  void axis_aligned(const Tile& in, const Region& valid, const Region& r, Tile& out) const {
    const Extent& from = input_->extent();
    const bool everywhere = from.isInfinite();
    // The two axes do not affect each other here, so r.w + r.h computations serve for all r.w ·
    // r.h pixels.
    std::vector<taps> columns(static_cast<size_t>(r.w)), rows(static_cast<size_t>(r.h));
    for (int x = 0; x < r.w; x++)
      columns[static_cast<size_t>(x)] =
          taps_of(inverse_.m11 * (r.x + x + 0.5) + inverse_.tx, from.x, from.maxX(), everywhere, valid.x, valid.maxX());
    for (int y = 0; y < r.h; y++)
      rows[static_cast<size_t>(y)] =
          taps_of(inverse_.m22 * (r.y + y + 0.5) + inverse_.ty, from.y, from.maxY(), everywhere, valid.y, valid.maxY());
    for (int y = 0; y < r.h; y++) {
      const taps& v = rows[static_cast<size_t>(y)];
      if (!v.inside) continue;
      // The stored indices count from the start of `valid`. Adding valid.y makes rows absolute
      // again, while columns are used as they are, which relies on `in` starting at valid.x.
      const float* below = &in.row(valid.y + v.first)->r;
      const float* above = &in.row(valid.y + v.second)->r;
      const __m128 tv = _mm_set1_ps(v.t);
      float* row = &(out.row(r.y + y) + (r.x - out.region().x))->r;
      for (int x = 0; x < r.w; x++) {
        const taps& u = columns[static_cast<size_t>(x)];
        if (!u.inside) continue;
        const __m128 tu = _mm_set1_ps(u.t);
        auto lerp = [](__m128 a, __m128 b, __m128 t) { return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), t)); };
        // One load takes a whole pixel, so PremultipliedPixel has to stay four packed floats. The
        // unaligned forms ask nothing of the rows' addresses.
        const __m128 low = lerp(_mm_loadu_ps(below + 4 * u.first), _mm_loadu_ps(below + 4 * u.second), tu);
        const __m128 high = lerp(_mm_loadu_ps(above + 4 * u.first), _mm_loadu_ps(above + 4 * u.second), tu);
        _mm_storeu_ps(row + 4 * x, lerp(low, high, tv));
      }
    }
  }

  NodeRef input_;
  drawing::Affine inverse_;
};

// A move by whole pixels: the input's own pixels, elsewhere.
class ShiftNode final : public ImageNode {
 public:
  ShiftNode(NodeRef input, int dx, int dy)
      : ImageNode(transformed(input->extent(), drawing::Affine::translation(dx, dy))),
        input_(std::move(input)),
        dx_(dx),
        dy_(dy) {}

  void render(Tile& out) const override {
    const Region& r = out.region();
    // Output pixel x shows input pixel x - dx: for a move of 3, a tile starting at 10 asks the
    // input for one starting at 7. moveTo then places it at 10, and no pixel is resampled.
    Tile in = coreimage::render(*input_, {r.x - dx_, r.y - dy_, r.w, r.h});
    in.moveTo(r.x, r.y);
    copy_into(in, out);
  }

 private:
  NodeRef input_;
  int dx_, dy_;
};

class PixellateNode final : public ImageNode {
 public:
  PixellateNode(NodeRef input, drawing::Point centre, double scale)
      : ImageNode(input->extent()), input_(std::move(input)), centre_(centre), scale_(scale) {}

  void render(Tile& out) const override {
    const Region r = intersection(out.region(), region_of(extent()));
    if (r.empty()) return;
    const Region inputPixels = region_of(input_->extent());
    // The block centres of the blocks over r, held within the input.
    auto centre_of = [&](double at, double c) { return c + std::floor((at - c) / scale_ + 0.5) * scale_; };
    // Blocks are laid out so that `centre_` is the middle of one. With a centre of 150 and a scale
    // of 8, pixel 155 gives floor(5.5 / 8 + 0.5) = 1, so its block's centre is 158. Centres never
    // decrease across r, so its first and last pixels bound them all.
    const int x0 = static_cast<int>(std::floor(centre_of(r.x + 0.5, centre_.x)));
    const int x1 = static_cast<int>(std::floor(centre_of(r.maxX() - 0.5, centre_.x)));
    const int y0 = static_cast<int>(std::floor(centre_of(r.y + 0.5, centre_.y)));
    const int y1 = static_cast<int>(std::floor(centre_of(r.maxY() - 0.5, centre_.y)));
    Region needed = intersection({x0, y0, x1 - x0 + 1, y1 - y0 + 1}, inputPixels);
    if (needed.empty()) {
      // Every centre beyond the input: its nearest edge pixels.
      needed = intersection({std::clamp(x0, inputPixels.x, inputPixels.maxX() - 1),
                             std::clamp(y0, inputPixels.y, inputPixels.maxY() - 1), 1, 1},
                            inputPixels);
      // The intersection is empty as soon as one axis misses the input, and the other may still
      // span several blocks, so more than the single pixel is fetched.
      needed = intersection(grown(needed, std::max(r.w, r.h)), inputPixels);
    }
    const Tile in = coreimage::render(*input_, needed);
    // Padded, because a block at the border can have its centre outside the input; it then takes
    // the closest pixel that was fetched.
    const Sampler sample(in, needed, true);
    for (int y = r.y; y < r.maxY(); y++) {
      PremultipliedPixel* row = out.row(y) + (r.x - out.region().x);
      const double cy = centre_of(y + 0.5, centre_.y);
      for (int x = 0; x < r.w; x++) row[x] = sample.nearest(centre_of(r.x + x + 0.5, centre_.x), cy);
    }
  }

 private:
  NodeRef input_;
  drawing::Point centre_;
  double scale_;
};

class ZoomBlurNode final : public ImageNode {
 public:
  // Caps the cost per pixel. Streaks longer than 63 pixels are sampled more than a pixel apart: a
  // length of 200 gives steps of about 3.2.
  static constexpr int MAX_SAMPLES = 64;

  ZoomBlurNode(NodeRef input, drawing::Point centre, double amount)
      : ImageNode(input->extent()), input_(std::move(input)), centre_(centre), amount_(amount) {}

  void render(Tile& out) const override {
    const Region r = intersection(out.region(), region_of(extent()));
    if (r.empty()) return;
    const Region inputPixels = grown(region_of(input_->extent()), 1);
    // A streak is at most `amount_` long, and one more pixel serves the bilinear neighbours. The
    // cast fits an int because `zoom_blur_node` limits the amount.
    const Region needed = intersection(grown(r, static_cast<int>(std::ceil(amount_)) + 1), inputPixels);
    const Tile in = coreimage::render(*input_, needed);
    // Not padded, unlike the other samplers here: what lies beyond the input counts as
    // transparent, so streaks fade at its border.
    const Sampler sample(in, needed, false);
    for (int y = r.y; y < r.maxY(); y++) {
      PremultipliedPixel* row = out.row(y) + (r.x - out.region().x);
      for (int x = 0; x < r.w; x++) row[x] = streak(sample, r.x + x + 0.5, y + 0.5);
    }
  }

 private:
  PremultipliedPixel streak(const Sampler& sample, double px, double py) const {
    const double dx = px - centre_.x, dy = py - centre_.y, distance = std::hypot(dx, dy);
    // A streak runs towards the centre and stops there, so pixels closer than the amount get a
    // shorter one.
    const double length = std::min(amount_, distance);
    // Samples are at most a pixel apart until the cap is met: a length of 6.5 gives 8 samples, 6.5
    // / 7 or about 0.93 pixels apart.
    const int n = std::clamp(static_cast<int>(std::ceil(length)) + 1, 1, MAX_SAMPLES);
    // This happens when the pixel lies exactly on the centre and the length is 0. Leaving here
    // also keeps the next line from dividing by zero twice over.
    if (n == 1) return sample.at(px - 0.5, py - 0.5);
    // A fraction of the vector (dx, dy), not a number of pixels. Sample 0 is the pixel itself and
    // the last one lies `length` closer to the centre.
    const double step = length / (n - 1) / distance;
    PremultipliedPixel sum{0, 0, 0, 0};
    for (int j = 0; j < n; j++) {
      const PremultipliedPixel p = sample.at(px - dx * step * j - 0.5, py - dy * step * j - 0.5);
      sum = {sum.r + p.r, sum.g + p.g, sum.b + p.b, sum.a + p.a};
    }
    const float k = 1.0f / static_cast<float>(n);
    return {sum.r * k, sum.g * k, sum.b * k, sum.a * k};
  }

  NodeRef input_;
  drawing::Point centre_;
  double amount_;
};

}  // namespace

// ---- entry points --------------------------------------------------------------

NodeRef affine_node(NodeRef input, const drawing::Affine& t) {
  if (input->extent().isEmpty()) return input;
  // The comparisons are exact on purpose: a scale even slightly off 1 has to be resampled. The
  // bound on the move keeps the casts to int below in range.
  const bool shift = t.m11 == 1 && t.m22 == 1 && t.m12 == 0 && t.m21 == 0 && t.tx == std::floor(t.tx) &&
                     t.ty == std::floor(t.ty) && std::fabs(t.tx) < (1 << 29) && std::fabs(t.ty) < (1 << 29);
  if (shift) {
    if (t.tx == 0 && t.ty == 0) return input;
    return std::make_shared<ShiftNode>(std::move(input), static_cast<int>(t.tx), static_cast<int>(t.ty));
  }
  drawing::Affine inverse;
  // A transform without a usable inverse squeezes the image to a line or a point, which covers no
  // pixels.
  if (!inverse_of(t, inverse)) return empty_node();
  return std::make_shared<AffineNode>(std::move(input), t, inverse);
}

NodeRef pixellate_node(NodeRef input, drawing::Point centre, double scale) {
  // Blocks of one pixel or less would change nothing, so no node is made; the negated test sends
  // NaN the same way.
  if (!(scale > 1) || input->extent().isEmpty()) return input;
  centre = {std::clamp(centre.x, -LONGEST, LONGEST), std::clamp(centre.y, -LONGEST, LONGEST)};
  return std::make_shared<PixellateNode>(std::move(input), centre, std::min(scale, LONGEST));
}

NodeRef zoom_blur_node(NodeRef input, drawing::Point centre, double amount) {
  // Without a positive amount there is no streak, so the input is returned as it is.
  // `ZoomBlurNode` relies on this: with a positive amount, a zero length can only mean a zero
  // distance.
  if (!(amount > 0) || input->extent().isEmpty()) return input;
  return std::make_shared<ZoomBlurNode>(std::move(input), centre, std::min(amount, LONGEST));
}

}  // namespace tlv::coreimage
