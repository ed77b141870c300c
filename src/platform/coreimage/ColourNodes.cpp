// Nodes that work pixel by pixel: colour matrices, compositing, and the
// gradient and checkerboard generators.
// Thread: any (ImageNode.h).
#include <algorithm>
#include <cmath>

#include "platform/coreimage/FilterNodes.h"

namespace tlv::coreimage {

namespace {

// ---- helpers -------------------------------------------------------------------

inline float unit(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// Each component is held to 0 to 1 before the multiplication, so no colour exceeds its alpha, and
// a NaN becomes 0. Red 0.8 at alpha 0.5 is stored as 0.4.
PremultipliedPixel premultiplied(const drawing::Colour& c) {
  const float a = unit(static_cast<float>(c.a));
  return {unit(static_cast<float>(c.r)) * a, unit(static_cast<float>(c.g)) * a, unit(static_cast<float>(c.b)) * a, a};
}

// Blends premultiplied values, so a transparent end adds no colour of its own. t is not held to a
// range here: callers must pass 0 to 1.
PremultipliedPixel mix(const PremultipliedPixel& a, const PremultipliedPixel& b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// Runs `colour(x, y)` (pixel centres, y up) over the tile.
template <typename F>
void generate(Tile& out, F colour) {
  // Works in the tile's absolute coordinates and fills all of its region without testing an
  // extent, which suits nodes of infinite extent only. A row's first pixel is at r.x, hence the
  // r.x + x.
  const Region& r = out.region();
  for (int y = r.y; y < r.maxY(); y++) {
    PremultipliedPixel* row = out.row(y);
    for (int x = 0; x < r.w; x++) row[x] = colour(r.x + x + 0.5, y + 0.5);
  }
}

// ---- nodes ---------------------------------------------------------------------

class ColourMatrixNode final : public ImageNode {
 public:
  // The base class is initialised before the members, so the extent is read before `input` is
  // moved from.
  ColourMatrixNode(NodeRef input, const ColourMatrix& m) : ImageNode(input->extent()), input_(std::move(input)) {
    for (int i = 0; i < 4; i++) {
      for (int j = 0; j < 4; j++) m_[i][j] = static_cast<float>(m.m[i][j]);
      bias_[i] = static_cast<float>(m.bias[i]);
    }
    const ColourMatrix only = ColourMatrix::alphaScale(m.m[3][3]);
    // True when the matrix is exactly the identity but for an alpha factor of at most 1. A larger
    // factor needs the general path, because alpha is clamped there: straight red 0.5 at alpha 0.8
    // doubled must give 0.5 at alpha 1, while scaling the premultiplied samples would give 0.8 at
    // alpha 1.6.
    scale_ = m.m[3][3] <= 1.0 && std::equal(&m.m[0][0], &m.m[0][0] + 16, &only.m[0][0]) &&
             std::equal(m.bias, m.bias + 4, only.bias);
  }

  void render(Tile& out) const override {
    // The input is rendered straight into the output tile and then recoloured in place, so no
    // second tile is needed.
    input_->render(out);
    // Only pixels inside the extent go through the matrix. An alpha bias would otherwise turn the
    // transparent surroundings visible.
    const Region r = intersection(out.region(), region_of(extent()));
    for (int y = r.y; y < r.maxY(); y++) {
      PremultipliedPixel* p = out.row(y) + (r.x - out.region().x);
      if (scale_) {
        // Alpha alone scaled by at most 1: the premultiplied samples scale alike.
        const float f = std::max(m_[3][3], 0.0f);
        for (int x = 0; x < r.w; x++) p[x] = {p[x].r * f, p[x].g * f, p[x].b * f, p[x].a * f};
      } else {
        for (int x = 0; x < r.w; x++) p[x] = apply(p[x]);
      }
    }
  }

 private:
  // Goes back to straight colour, applies the matrix, clamps and premultiplies again with the new
  // alpha. Premultiplied red 0.25 at alpha 0.5 enters the matrix as 0.5. A pixel of alpha 0 enters
  // as black, which avoids the division by zero; a bias can still give it colour.
  PremultipliedPixel apply(const PremultipliedPixel& p) const {
    const float inverse = p.a > 0.0f ? 1.0f / p.a : 0.0f;
    const float c[4] = {p.r * inverse, p.g * inverse, p.b * inverse, p.a};
    float o[4];
    for (int i = 0; i < 4; i++)
      o[i] = unit(m_[i][0] * c[0] + m_[i][1] * c[1] + m_[i][2] * c[2] + m_[i][3] * c[3] + bias_[i]);
    return {o[0] * o[3], o[1] * o[3], o[2] * o[3], o[3]};
  }

  NodeRef input_;
  float m_[4][4];
  float bias_[4];
  bool scale_;
};

class CompositeNode final : public ImageNode {
 public:
  CompositeNode(Compositing op, NodeRef foreground, NodeRef background)
      : ImageNode(union_of(foreground->extent(), background->extent())),
        op_(op),
        foreground_(std::move(foreground)),
        background_(std::move(background)) {}

  void render(Tile& out) const override {
    background_->render(out);
    // Where the foreground is transparent, all three operations leave the background as it is, so
    // only the overlap with the foreground's extent is rendered and combined.
    const Region r = intersection(out.region(), region_of(foreground_->extent()));
    if (r.empty()) return;
    const Tile front = coreimage::render(*foreground_, r);
    for (int y = r.y; y < r.maxY(); y++) {
      const PremultipliedPixel* s = front.row(y);
      PremultipliedPixel* d = out.row(y) + (r.x - out.region().x);
      switch (op_) {
        case Compositing::sourceOver:
          for (int x = 0; x < r.w; x++) {
            const float k = 1.0f - s[x].a;
            d[x] = {s[x].r + d[x].r * k, s[x].g + d[x].g * k, s[x].b + d[x].b * k, s[x].a + d[x].a * k};
          }
          break;
        case Compositing::multiply:
          for (int x = 0; x < r.w; x++) d[x] = multiply(s[x], d[x]);
          break;
        case Compositing::addition:
          for (int x = 0; x < r.w; x++)
            d[x] = {std::min(1.0f, s[x].r + d[x].r), std::min(1.0f, s[x].g + d[x].g),
                    std::min(1.0f, s[x].b + d[x].b), std::min(1.0f, s[x].a + d[x].a)};
          break;
      }
    }
  }

 private:
  // s·d + s·(1 - da) + d·(1 - sa), alpha alike.
  static PremultipliedPixel multiply(const PremultipliedPixel& s, const PremultipliedPixel& d) {
    // Both alphas 1 leave the plain product: 0.5 and 0.4 give 0.2. Used on alpha itself it gives
    // sa + da - sa·da, so 0.5 and 0.5 give 0.75.
    auto one = [&](float sc, float dc) { return sc * dc + sc * (1.0f - d.a) + dc * (1.0f - s.a); };
    return {one(s.r, d.r), one(s.g, d.g), one(s.b, d.b), one(s.a, d.a)};
  }

  Compositing op_;
  NodeRef foreground_, background_;
};

class LinearGradientNode final : public ImageNode {
 public:
  LinearGradientNode(drawing::Point p0, drawing::Point p1, PremultipliedPixel c0, PremultipliedPixel c1)
      : ImageNode(Extent::infinite()), p0_(p0), c0_(c0), c1_(c1) {
    // Dividing the direction by its squared length makes the dot product in render run from 0 at
    // p0 to 1 at p1. From (0, 0) to (10, 0), dx_ is 0.1 and a pixel centre at x = 2.5 gets t =
    // 0.25. Coinciding points give a zero direction, so c0 everywhere.
    const double dx = p1.x - p0.x, dy = p1.y - p0.y, n = dx * dx + dy * dy;
    dx_ = n > 0 ? dx / n : 0;
    dy_ = n > 0 ? dy / n : 0;
  }
  void render(Tile& out) const override {
    generate(out, [&](double x, double y) {
      const double t = std::clamp((x - p0_.x) * dx_ + (y - p0_.y) * dy_, 0.0, 1.0);
      return mix(c0_, c1_, static_cast<float>(t));
    });
  }

 private:
  drawing::Point p0_;
  double dx_, dy_;  // the direction over its squared length
  PremultipliedPixel c0_, c1_;
};

class RadialGradientNode final : public ImageNode {
 public:
  RadialGradientNode(drawing::Point centre, double r0, double r1, PremultipliedPixel c0, PremultipliedPixel c1)
      : ImageNode(Extent::infinite()), centre_(centre), r0_(r0), r1_(r1), c0_(c0), c1_(c1) {}
  void render(Tile& out) const override {
    generate(out, [&](double x, double y) {
      const double r = std::hypot(x - centre_.x, y - centre_.y);
      // The radii may come in either order, since both differences change sign together: r = 15 is
      // half way from 10 to 20 and from 20 to 10. Equal radii would divide by zero and give a hard
      // step instead.
      const double t = r1_ != r0_ ? std::clamp((r - r0_) / (r1_ - r0_), 0.0, 1.0) : (r < r0_ ? 0.0 : 1.0);
      return mix(c0_, c1_, static_cast<float>(t));
    });
  }

 private:
  drawing::Point centre_;
  double r0_, r1_;
  PremultipliedPixel c0_, c1_;
};

class CheckerboardNode final : public ImageNode {
 public:
  CheckerboardNode(drawing::Point centre, PremultipliedPixel c0, PremultipliedPixel c1, double width, double sharpness)
      : ImageNode(Extent::infinite()),
        centre_(centre),
        c0_(c0),
        c1_(c1),
        width_(width),
        band_(std::clamp(1.0 - sharpness, 0.0, 1.0) * width / 2) {}
  void render(Tile& out) const override {
    // Written as a negation so that a NaN width also lands here, before anything is divided by it.
    // The result is an even mix of both colours.
    if (!(width_ > 0)) {
      generate(out, [&](double, double) { return mix(c0_, c1_, 0.5f); });
      return;
    }
    generate(out, [&](double x, double y) {
      const double u = (x - centre_.x) / width_, v = (y - centre_.y) / width_;
      const double fu = std::floor(u), fv = std::floor(v);
      // floor, not truncation, keeps the squares on both sides of the centre separate. A negative
      // odd sum has remainder -1, so the test is against 0: columns 0 and -1 in row 0 give c0 and
      // c1.
      const bool first = (static_cast<int64_t>(fu) + static_cast<int64_t>(fv)) % 2 == 0;
      const PremultipliedPixel& own = first ? c0_ : c1_;
      const PremultipliedPixel& other = first ? c1_ : c0_;
      if (!(band_ > 0)) return own;
      // Distance to the square's nearest edge, in pixels: half way there
      // at the edge itself, the square's own colour a band inside.
      const double edge = std::min({u - fu, 1 - (u - fu), v - fv, 1 - (v - fv)}) * width_;
      if (edge >= band_) return own;
      // Width 80 and sharpness 0.5 make a band of 20; 5 pixels from the edge the square's own
      // colour weighs 0.625. The neighbour reaches the same half mix at the shared edge, so the
      // blend is continuous across it.
      return mix(other, own, static_cast<float>(0.5 + 0.5 * edge / band_));
    });
  }

 private:
  drawing::Point centre_;
  PremultipliedPixel c0_, c1_;
  // band_ is the blend's depth inside each square, from 0 at sharpness 1 to half the width at
  // sharpness 0.
  double width_, band_;
};

}  // namespace

// ---- entry points --------------------------------------------------------------

bool ColourMatrix::isIdentity() const {
  // An exact comparison with the default member values; a matrix off by a rounding error is not an
  // identity.
  const ColourMatrix identity;
  return std::equal(&m[0][0], &m[0][0] + 16, &identity.m[0][0]) && std::equal(bias, bias + 4, identity.bias);
}

// The product has n on the left because this matrix acts first, and n also transforms this bias: a
// bias of 0.1 followed by a scale of 0.5 leaves 0.05. Nothing is clamped between the two steps,
// whereas two nodes in a row clamp after each.
ColourMatrix ColourMatrix::then(const ColourMatrix& n) const {
  ColourMatrix out;
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 4; j++) {
      // `out` starts as the identity, so its diagonal must be cleared before summing.
      out.m[i][j] = 0;
      for (int k = 0; k < 4; k++) out.m[i][j] += n.m[i][k] * m[k][j];
    }
    out.bias[i] = n.bias[i];
    for (int k = 0; k < 4; k++) out.bias[i] += n.m[i][k] * bias[k];
  }
  return out;
}

ColourMatrix ColourMatrix::alphaScale(double f) {
  ColourMatrix out;
  out.m[3][3] = f;
  return out;
}

NodeRef colour_matrix_node(NodeRef input, const ColourMatrix& m) {
  // Returns the input node itself, shared and not copied, when there is nothing to change.
  if (m.isIdentity() || input->extent().isEmpty()) return input;
  return std::make_shared<ColourMatrixNode>(std::move(input), m);
}

NodeRef composite_node(Compositing op, NodeRef foreground, NodeRef background) {
  // With nothing on one side, each operation gives the other side.
  if (foreground->extent().isEmpty()) return background;
  if (background->extent().isEmpty()) return foreground;
  return std::make_shared<CompositeNode>(op, std::move(foreground), std::move(background));
}

NodeRef linear_gradient_node(drawing::Point p0, drawing::Point p1, const drawing::Colour& c0, const drawing::Colour& c1) {
  // Colours are premultiplied once here, so the node interpolates premultiplied values for each
  // pixel.
  return std::make_shared<LinearGradientNode>(p0, p1, premultiplied(c0), premultiplied(c1));
}

NodeRef radial_gradient_node(drawing::Point centre, double r0, double r1, const drawing::Colour& c0,
                             const drawing::Colour& c1) {
  return std::make_shared<RadialGradientNode>(centre, r0, r1, premultiplied(c0), premultiplied(c1));
}

// Width and sharpness need no check by the caller: the node draws a flat mix for a width that is
// not positive and clamps the sharpness to 0 to 1.
NodeRef checkerboard_node(drawing::Point centre, const drawing::Colour& c0, const drawing::Colour& c1, double width,
                          double sharpness) {
  return std::make_shared<CheckerboardNode>(centre, premultiplied(c0), premultiplied(c1), width, sharpness);
}

}  // namespace tlv::coreimage
