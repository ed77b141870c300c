// The compositor against plain cairo drawing the same geometry on its own
// ARGB32 surface: a long run of mixed draws and erases, one colour through
// every layout, erasing and clearing, no partly covered pixel without
// antialiasing, images blended, scaled and drawn into themselves.
#include <cairo.h>

#include <cmath>
#include <random>
#include <vector>

#include "DrawingFixture.h"
#include "platform/drawing/Compositor.h"

namespace tlv_test {
namespace {

using tlv::drawing::Colour;
using tlv::drawing::Compositor;
using tlv::drawing::Paint;
using tlv::drawing::PathGeometry;
using tlv::drawing::Raster;
using tlv::drawing::Rect;

// Plain cairo on an ARGB32 surface with the same y-up points.
class CairoReference {
 public:
  CairoReference(int w, int h) : height_(h) {
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cr_ = cairo_create(surface_);
    cairo_matrix_t flip;
    cairo_matrix_init(&flip, 1, 0, 0, -1, 0, h);
    cairo_set_matrix(cr_, &flip);
  }
  ~CairoReference() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  cairo_t* cr() { return cr_; }
  // Paints the current path: stroke then fill, like the compositor.
  void draw(const Paint& stroke, const Paint& fill, double width) {
    cairo_set_line_width(cr_, width);
    if (stroke.kind != Paint::none) {
      set(stroke);
      cairo_stroke_preserve(cr_);
    }
    if (fill.kind != Paint::none) {
      set(fill);
      cairo_fill_preserve(cr_);
    }
    cairo_new_path(cr_);
    cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
  }
  // Premultiplied sample c (0 red, 1 green, 2 blue, 3 alpha) of a pixel.
  int at(int x, int y, int c) {
    cairo_surface_flush(surface_);
    const uint32_t* row =
        reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_));
    const uint32_t p = row[x];
    const int shift[4] = {16, 8, 0, 24};
    return (p >> shift[c]) & 0xff;
  }

 private:
  void set(const Paint& p) {
    if (p.kind == Paint::erase) {
      cairo_set_operator(cr_, CAIRO_OPERATOR_CLEAR);
    } else {
      cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
      cairo_set_source_rgba(cr_, p.tint.r, p.tint.g, p.tint.b, p.tint.a);
    }
  }
  int height_;
  cairo_surface_t* surface_;
  cairo_t* cr_;
};

// Premultiplied 8-bit sample c (0 red ... 3 alpha) of an ARGB bitmap pixel.
int ours_at(const Raster& r, int x, int y, int c) {
  const unsigned char* p = r.row(y) + 4 * x;
  const int index[4] = {1, 2, 3, 0};
  return p[index[c]];
}

struct difference {
  int worst = 0;      // levels
  int beyondOne = 0;  // pixels differing by more than one level
};

difference compare(const Raster& ours, CairoReference& ref) {
  difference d;
  for (int y = 0; y < ours.height; y++)
    for (int x = 0; x < ours.width; x++) {
      int worst = 0;
      for (int c = 0; c < 4; c++) worst = std::max(worst, std::abs(ours_at(ours, x, y, c) - ref.at(x, y, c)));
      d.worst = std::max(d.worst, worst);
      if (worst > 1) d.beyondOne++;
    }
  return d;
}

class CompositorTest : public DrawingTest {};

TEST_F(CompositorTest, MixedDrawsAndErasesMatchPlainCairo) {
  constexpr int SIZE = 600;
  TLVBitmapImageRep* bitmap = make_bitmap(SIZE, SIZE, ENGINE_LAYOUTS[0]);
  const Raster ours = raster(bitmap);
  CairoReference ref(SIZE, SIZE);
  std::mt19937 random(45);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
  auto colour = [&] { return Paint::of({uniform(0, 1), uniform(0, 1), uniform(0, 1), uniform(0.2, 1)}); };
  for (int i = 0; i < 200; i++) {
    SCOPED_TRACE(i);
    PathGeometry path;
    const double x = uniform(-20, SIZE), y = uniform(-20, SIZE), w = uniform(5, 200), h = uniform(5, 200);
    const int shape = i % 4;
    cairo_t* cr = ref.cr();
    if (shape == 0) {
      path.appendRect({x, y, w, h});
      cairo_rectangle(cr, x, y, w, h);
    } else if (shape == 1) {
      path.appendOval({x, y, w, w});
      cairo_new_sub_path(cr);
      cairo_arc(cr, x + w / 2, y + w / 2, w / 2, 0, 2 * M_PI);
      cairo_close_path(cr);
    } else if (shape == 2) {
      path.moveTo({x, y});
      path.curveTo({x + w, y}, {x, y + h}, {x + w, y + h});
      cairo_move_to(cr, x, y);
      cairo_curve_to(cr, x, y + h, x + w, y + h, x + w, y);
    } else {
      path.moveTo({x, y});
      path.lineTo({x + w, y + h});
      path.lineTo({x + w, y});
      cairo_move_to(cr, x, y);
      cairo_line_to(cr, x + w, y + h);
      cairo_line_to(cr, x + w, y);
    }
    // Every fifth draw erases its stroke, every seventh its fill.
    const Paint stroke = i % 5 == 4 ? Paint::erasing() : colour();
    const Paint fill = i % 7 == 6 ? Paint::erasing() : shape >= 2 ? Paint::nothing() : colour();
    const double width = uniform(0.5, 12);
    Compositor::drawPath(ours, path, stroke, fill, width, true);
    ref.draw(stroke, fill, width);
  }
  const difference d = compare(ours, ref);
  EXPECT_LE(d.beyondOne, 360) << "of 360 000 pixels; the worst differs by " << d.worst;
}

TEST_F(CompositorTest, OneColourLandsAlikeInEveryLayout) {
  // A half-transparent fill over an opaque one and over nothing, with
  // partly covered edges.
  CairoReference ref(20, 10);
  cairo_rectangle(ref.cr(), 0, 0, 12, 10);
  ref.draw(Paint::nothing(), Paint::of({0.9, 0.1, 0.3, 1}), 1);
  cairo_rectangle(ref.cr(), 3.3, 2.6, 14.2, 5.1);
  ref.draw(Paint::nothing(), Paint::of({0.2, 0.4, 0.6, 0.5}), 1);
  for (const engine_layout& l : ENGINE_LAYOUTS) {
    SCOPED_TRACE(l.name);
    TLVBitmapImageRep* b = make_bitmap(20, 10, l);
    const Raster r = raster(b);
    PathGeometry under, over;
    under.appendRect({0, 0, 12, 10});
    over.appendRect({3.3, 2.6, 14.2, 5.1});
    Compositor::drawPath(r, under, Paint::nothing(), Paint::of({0.9, 0.1, 0.3, 1}), 1, true);
    Compositor::drawPath(r, over, Paint::nothing(), Paint::of({0.2, 0.4, 0.6, 0.5}), 1, true);
    // Compared premultiplied: a straight colour of a faint edge pixel is
    // only as exact as its alpha. Partly covered pixels may differ by two
    // levels more: 8-bit compositing rounds coverage times colour, which
    // the float copy of the other layouts keeps whole.
    for (int y = 0; y < 10; y++)
      for (int x = 0; x < 20; x++) {
        const bool edge = x == 3 || x == 17 || y == 2 || y == 7;
        const double within = (edge ? 3.01 : 1.01) / 255;
        const Colour c = tlv::drawing::read_pixel(r, x, y);
        EXPECT_NEAR(c.a, ref.at(x, y, 3) / 255.0, within) << x << "," << y;
        EXPECT_NEAR(c.r * c.a, ref.at(x, y, 0) / 255.0, within) << x << "," << y;
        EXPECT_NEAR(c.g * c.a, ref.at(x, y, 1) / 255.0, within) << x << "," << y;
        EXPECT_NEAR(c.b * c.a, ref.at(x, y, 2) / 255.0, within) << x << "," << y;
      }
  }
}

TEST_F(CompositorTest, WithoutAntialiasingNoPixelIsPartlyCovered) {
  TLVBitmapImageRep* b = make_bitmap(100, 100, ENGINE_LAYOUTS[0]);
  const Raster r = raster(b);
  PathGeometry oval, curve;
  oval.appendOval({10.3, 20.7, 50.2, 33.1});
  curve.moveTo({5, 90});
  curve.curveTo({95, 60}, {30, 40}, {70, 110});
  Compositor::drawPath(r, oval, Paint::of({0, 0, 1, 1}), Paint::of({1, 0, 0, 1}), 3.3, false);
  Compositor::drawPath(r, curve, Paint::of({0, 1, 0, 1}), Paint::nothing(), 2.5, false);
  int covered = 0;
  for (int y = 0; y < 100; y++)
    for (int x = 0; x < 100; x++) {
      const int alpha = ours_at(r, x, y, 3);
      EXPECT_TRUE(alpha == 0 || alpha == 255) << x << "," << y << ": " << alpha;
      covered += alpha == 255;
    }
  EXPECT_GT(covered, 1500);
  // y up: the oval's rows (20.7 to 53.8 from the bottom) are 46 to 79 from the top.
  EXPECT_EQ(ours_at(r, 35, 44, 3), 0);
  EXPECT_EQ(ours_at(r, 35, 62, 0), 255);
}

TEST_F(CompositorTest, ErasingAndClearing) {
  TLVBitmapImageRep* b = make_bitmap(60, 60, ENGINE_LAYOUTS[0]);
  const Raster r = raster(b);
  CairoReference ref(60, 60);
  Compositor::fill(r, Paint::of({1, 0, 0, 1}));
  cairo_set_source_rgba(ref.cr(), 1, 0, 0, 1);
  cairo_paint(ref.cr());
  PathGeometry ring;
  ring.appendOval({10, 10, 40, 40});
  Compositor::drawPath(r, ring, Paint::erasing(), Paint::nothing(), 5, true);
  cairo_arc(ref.cr(), 30, 30, 20, 0, 2 * M_PI);
  cairo_close_path(ref.cr());
  ref.draw(Paint::erasing(), Paint::nothing(), 5);
  difference d = compare(r, ref);
  EXPECT_LE(d.worst, 1) << "the stroke erased, the rest untouched";
  EXPECT_EQ(ours_at(r, 30, 30, 0), 255);
  EXPECT_EQ(ours_at(r, 30, 10, 3), 0);

  // A clearing colour of alpha 0.5 tints what is there.
  Compositor::fill(r, Paint::of({0, 0, 1, 0.5}));
  cairo_set_source_rgba(ref.cr(), 0, 0, 1, 0.5);
  cairo_paint(ref.cr());
  d = compare(r, ref);
  EXPECT_LE(d.worst, 1);
  Compositor::fill(r, Paint::erasing());
  for (int y = 0; y < 60; y++)
    for (int x = 0; x < 60; x++) ASSERT_EQ(ours_at(r, x, y, 3), 0);
}

// A 10 x 10 source of coloured squares, and the same as a cairo surface.
TLVBitmapImageRep* checker(cairo_surface_t** reference) {
  TLVBitmapImageRep* b = make_bitmap(10, 10, ENGINE_LAYOUTS[0]);
  const Raster r = raster(b);
  *reference = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 10, 10);
  cairo_surface_flush(*reference);
  for (int y = 0; y < 10; y++)
    for (int x = 0; x < 10; x++) {
      const bool dark = ((x / 2) + (y / 2)) % 2 == 0;
      const Colour c{dark ? 0.1 : 0.9, x / 9.0, y / 9.0, dark ? 1.0 : 0.6};
      tlv::drawing::write_pixel(r, x, y, c);
      uint32_t* row = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(*reference) +
                                                  y * cairo_image_surface_get_stride(*reference));
      const unsigned char* p = r.row(y) + 4 * x;  // A R G B
      row[x] = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    }
  cairo_surface_mark_dirty(*reference);
  return b;
}

TEST_F(CompositorTest, ImagesBlendAndScaleAsCairoPaintsThem) {
  cairo_surface_t* source = nullptr;
  TLVBitmapImageRep* image = checker(&source);
  struct row {
    Rect destination, from;
    double fraction;
    const char* why;
  };
  const row rows[] = {
      {{0, 0, 10, 10}, {0, 0, 10, 10}, 0.5, "fraction 0.5 at its own size"},
      {{5, 7, 40, 30}, {0, 0, 10, 10}, 1.0, "scaled up, bilinear"},
      {{12, 3, 20, 20}, {2, 2, 5, 5}, 0.75, "part of the source, scaled"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    TLVBitmapImageRep* target = make_bitmap(50, 40, ENGINE_LAYOUTS[0]);
    const Raster t = raster(target);
    Compositor::fill(t, Paint::of({0.3, 0.6, 0.2, 1}));
    Compositor::drawImage(t, raster(image), r.destination, r.from, r.fraction, tlv::drawing::Interpolation::bilinear);
    CairoReference ref(50, 40);
    cairo_t* cr = ref.cr();
    cairo_set_source_rgba(cr, 0.3, 0.6, 0.2, 1);
    cairo_paint(cr);
    // Cairo's own path: the destination in pixels from the top-left, the
    // source rectangle's top row at 10 - (y + h).
    cairo_identity_matrix(cr);
    const double top = 40 - r.destination.maxY(), sourceTop = 10 - r.from.maxY();
    cairo_rectangle(cr, r.destination.x, top, r.destination.w, r.destination.h);
    cairo_clip(cr);
    cairo_translate(cr, r.destination.x, top);
    cairo_scale(cr, r.destination.w / r.from.w, r.destination.h / r.from.h);
    cairo_translate(cr, -r.from.x, -sourceTop);
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint_with_alpha(cr, r.fraction);
    cairo_reset_clip(cr);
    const difference d = compare(t, ref);
    EXPECT_LE(d.beyondOne, 40) << "worst " << d.worst;
  }
  cairo_surface_destroy(source);
}

TEST_F(CompositorTest, ImagesWithoutInterpolationAndIntoThemselves) {
  cairo_surface_t* source = nullptr;
  TLVBitmapImageRep* image = checker(&source);
  cairo_surface_destroy(source);
  const Raster s = raster(image);
  TLVBitmapImageRep* target = make_bitmap(30, 30, ENGINE_LAYOUTS[4]);
  const Raster t = raster(target);
  Compositor::drawImage(t, s, {0, 0, 30, 30}, {0, 0, 10, 10}, 1.0, tlv::drawing::Interpolation::nearest);
  for (int y = 0; y < 30; y++)
    for (int x = 0; x < 30; x++) {
      const Colour want = tlv::drawing::read_pixel(s, x / 3, y / 3), got = tlv::drawing::read_pixel(t, x, y);
      ASSERT_NEAR(got.r, want.r, 1.01 / 255) << x << "," << y;
      ASSERT_NEAR(got.a, want.a, 1.01 / 255) << x << "," << y;
    }
  // Drawn into itself, one column to the right: each pixel takes its left
  // neighbour's colour (the source is read before it changes).
  TLVBitmapImageRep* copy = [[image copy] autorelease];
  Compositor::fill(s, Paint::erasing());
  Compositor::drawImage(s, raster(copy), {0, 0, 10, 10}, {0, 0, 10, 10}, 1.0, tlv::drawing::Interpolation::nearest);
  Compositor::drawImage(s, s, {1, 0, 10, 10}, {0, 0, 10, 10}, 1.0, tlv::drawing::Interpolation::nearest);
  const Raster original = raster(copy);
  for (int y = 0; y < 10; y++)
    for (int x = 1; x < 10; x++) {
      const Colour over = tlv::drawing::read_pixel(s, x, y), left = tlv::drawing::read_pixel(original, x - 1, y),
                   under = tlv::drawing::read_pixel(original, x, y);
      // Source over: left's colour over what stood there before.
      const double a = left.a + under.a * (1 - left.a);
      EXPECT_NEAR(over.a, a, 1.5 / 255) << x << "," << y;
    }
}

}  // namespace
}  // namespace tlv_test
