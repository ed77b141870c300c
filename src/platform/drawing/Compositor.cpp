// The compositor: coverage masks from cairo, compositing through pixman.
// Thread: any (Compositor.h); the mask and float buffers are per thread.
#include "platform/drawing/Compositor.h"

#include <emmintrin.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace tlv::drawing {

namespace {

// ---- types ---------------------------------------------------------------------

struct pixman_deleter {
  void operator()(pixman_image_t* image) const {
    if (image != nullptr) pixman_image_unref(image);
  }
};
using pixman_ptr = std::unique_ptr<pixman_image_t, pixman_deleter>;

struct cairo_deleter {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using cairo_ptr = std::unique_ptr<cairo_t, cairo_deleter>;
using surface_ptr = std::unique_ptr<cairo_surface_t, cairo_deleter>;

// A float copy of the target composites at most this many pixels at once,
// so a large bitmap never needs a copy of its whole area.
constexpr size_t BAND_PIXELS = 1 << 18;
constexpr double MITER_LIMIT = 10.0;

// ---- helpers -------------------------------------------------------------------

// Bitmaps whose rows pixman composites in place: 8-bit premultiplied
// samples, alpha first (bytes A R G B) or last (R G B A), on whole words.
bool in_place(const Raster& r, pixman_format_code_t& format) {
  const PixelLayout& l = r.layout;
  if (l.bitsPerSample != 8 || l.samplesPerPixel != 4 || !l.hasAlpha || !l.premultiplied() || l.floating() ||
      l.bitsPerPixel != 32 || r.bytesPerRow % 4 != 0 || reinterpret_cast<uintptr_t>(r.data) % 4 != 0)
    return false;
  format = l.alphaFirst() ? PIXMAN_b8g8r8a8 : PIXMAN_a8b8g8r8;
  return true;
}

pixman_color_t premultiplied_colour(const Colour& c) {
  auto unit = [](double v) { return v > 0 ? (v < 1 ? v : 1) : 0; };
  const double a = unit(c.a);
  auto word = [&](double v) { return static_cast<uint16_t>(std::lround(unit(v) * a * 65535.0)); };
  return {word(c.r), word(c.g), word(c.b), static_cast<uint16_t>(std::lround(a * 65535.0))};
}

// The solid source and operator of a paint (none: no source).
pixman_ptr paint_source(const Paint& paint, pixman_op_t& op) {
  if (paint.kind == Paint::erase) {
    op = PIXMAN_OP_OUT_REVERSE;
    const pixman_color_t opaque{0xffff, 0xffff, 0xffff, 0xffff};
    return pixman_ptr(pixman_image_create_solid_fill(&opaque));
  }
  op = PIXMAN_OP_OVER;
  const pixman_color_t colour = premultiplied_colour(paint.tint);
  return pixman_ptr(pixman_image_create_solid_fill(&colour));
}

// Four 8-bit samples in a word, two at a time in its even and odd bytes, as
// pixman's own 8-bit arithmetic has them: x·a/255 rounded, and x·a/255 + y
// held at 255.
inline uint32_t mul_un8x4(uint32_t x, uint32_t a) {
  uint32_t even = (x & 0x00ff00ffu) * a + 0x00800080u;
  even = ((even + ((even >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
  uint32_t odd = ((x >> 8) & 0x00ff00ffu) * a + 0x00800080u;
  odd = ((odd + ((odd >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
  return even | (odd << 8);
}

inline uint32_t add_un8x4(uint32_t x, uint32_t y) {
  auto add = [](uint32_t a, uint32_t b) {
    uint32_t t = a + b;
    t |= 0x10000100u - ((t >> 8) & 0x00ff00ffu);
    return t & 0x00ff00ffu;
  };
  return add(x & 0x00ff00ffu, y & 0x00ff00ffu) | (add((x >> 8) & 0x00ff00ffu, (y >> 8) & 0x00ff00ffu) << 8);
}

// Two pixels' samples in 16-bit lanes: x·y/255 rounded, as mul_un8x4.
inline __m128i mul_16(__m128i x, __m128i y) {
  const __m128i t = _mm_add_epi16(_mm_mullo_epi16(x, y), _mm_set1_epi16(0x80));
  return _mm_mulhi_epu16(t, _mm_set1_epi16(0x101));
}

// Four pixels through four mask bytes, two pixels a register, with the same
// arithmetic as the word-wide helpers (pixman's own SSE2 form of it).
inline void composite_four(unsigned char* d, uint32_t cover4, __m128i colour16, __m128i alpha16, bool erase) {
  const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(0xff);
  const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
  __m128i lo = _mm_unpacklo_epi8(pixels, zero), hi = _mm_unpackhi_epi8(pixels, zero);
  __m128i m = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(cover4)), zero);
  m = _mm_unpacklo_epi16(m, m);
  const __m128i mLo = _mm_unpacklo_epi32(m, m), mHi = _mm_unpackhi_epi32(m, m);
  if (erase) {
    lo = mul_16(lo, _mm_xor_si128(mLo, full));
    hi = mul_16(hi, _mm_xor_si128(mHi, full));
  } else {
    const __m128i sLo = mul_16(colour16, mLo), sHi = mul_16(colour16, mHi);
    lo = _mm_adds_epu8(sLo, mul_16(lo, _mm_xor_si128(mul_16(alpha16, mLo), full)));
    hi = _mm_adds_epu8(sHi, mul_16(hi, _mm_xor_si128(mul_16(alpha16, mHi), full)));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(lo, hi));
}

// A solid paint through an 8-bit mask onto 8-bit premultiplied pixels in
// place, with pixman's own arithmetic (its over_n_8_8888), four pixels at a
// time: pixman has no fast path for alpha-first bytes, and its general one
// is several times slower than this loop, which also skips uncovered pixels.
// The caller holds the target's guard.
void composite_mask(const Raster& t, PixelRect area, const Paint& paint, const unsigned char* mask, int maskStride) {
  uint32_t colour = 0;
  const int alphaShift = t.layout.alphaFirst() ? 0 : 24;
  if (paint.kind == Paint::colour) {
    const pixman_color_t c = premultiplied_colour(paint.tint);
    const unsigned char bytes[4] = {
        static_cast<unsigned char>((alphaShift == 0 ? c.alpha : c.red) >> 8),
        static_cast<unsigned char>((alphaShift == 0 ? c.red : c.green) >> 8),
        static_cast<unsigned char>((alphaShift == 0 ? c.green : c.blue) >> 8),
        static_cast<unsigned char>((alphaShift == 0 ? c.blue : c.alpha) >> 8),
    };
    std::memcpy(&colour, bytes, 4);
  }
  const uint32_t alpha = (colour >> alphaShift) & 0xff;
  const bool erase = paint.kind == Paint::erase;
  const __m128i colour16 = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(colour)), _mm_setzero_si128());
  const __m128i alpha16 = _mm_set1_epi16(static_cast<short>(alpha));
  uint32_t solid4[4] = {colour, colour, colour, colour};
  for (int j = 0; j < area.h; j++) {
    const unsigned char* m = mask + static_cast<size_t>(j) * static_cast<size_t>(maskStride);
    unsigned char* d = t.row(area.y + j) + 4 * static_cast<size_t>(area.x);
    int i = 0;
    for (; i + 16 <= area.w; i += 16, d += 64) {
      const __m128i covers = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + i));
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(covers, _mm_setzero_si128())) == 0xffff) continue;
      for (int k = 0; k < 16; k += 4) {
        uint32_t cover4;
        std::memcpy(&cover4, m + i + k, 4);
        if (cover4 == 0) continue;
        if (cover4 == 0xffffffffu && !erase && alpha == 255)
          std::memcpy(d + 4 * k, solid4, 16);
        else
          composite_four(d + 4 * k, cover4, colour16, alpha16, erase);
      }
    }
    for (; i + 4 <= area.w; i += 4, d += 16) {
      uint32_t cover4;
      std::memcpy(&cover4, m + i, 4);
      if (cover4 == 0) continue;
      if (cover4 == 0xffffffffu && !erase && alpha == 255)
        std::memcpy(d, solid4, 16);
      else
        composite_four(d, cover4, colour16, alpha16, erase);
    }
    for (; i < area.w; i++, d += 4) {
      const uint32_t cover = m[i];
      if (cover == 0) continue;
      uint32_t pixel;
      std::memcpy(&pixel, d, 4);
      if (erase) {
        pixel = mul_un8x4(pixel, 255 - cover);
      } else {
        const uint32_t source = cover == 255 ? colour : mul_un8x4(colour, cover);
        const uint32_t a = cover == 255 ? alpha : (source >> alphaShift) & 0xff;
        pixel = a == 255 ? source : add_un8x4(mul_un8x4(pixel, 255 - a), source);
      }
      std::memcpy(d, &pixel, 4);
    }
  }
}

std::vector<PremultipliedPixel>& float_buffer() {
  thread_local std::vector<PremultipliedPixel> buffer;
  return buffer;
}

// Composites `src` (through `mask`, when there is one) onto the area; the
// source and mask pixels for target pixel (area.x + i, area.y + j) are
// (srcX + i, srcY + j) and (maskX + i, maskY + j). The caller holds the
// target's guard.
void composite(const Raster& t, PixelRect area, pixman_op_t op, pixman_image_t* src, int srcX, int srcY,
               pixman_image_t* mask, int maskX, int maskY) {
  pixman_format_code_t format;
  if (in_place(t, format)) {
    pixman_ptr dst(pixman_image_create_bits(format, t.width, t.height, reinterpret_cast<uint32_t*>(t.data),
                                            static_cast<int>(t.bytesPerRow)));
    pixman_image_composite32(op, src, mask, dst.get(), srcX, srcY, maskX, maskY, area.x, area.y, area.w, area.h);
    return;
  }
  const int bandRows = static_cast<int>(std::max<size_t>(1, BAND_PIXELS / static_cast<size_t>(area.w)));
  std::vector<PremultipliedPixel>& buffer = float_buffer();
  for (int j = 0; j < area.h; j += bandRows) {
    const PixelRect band{area.x, area.y + j, area.w, std::min(bandRows, area.h - j)};
    buffer.resize(static_cast<size_t>(band.w) * static_cast<size_t>(band.h));
    load_premultiplied(t, band, buffer.data());
    pixman_ptr dst(pixman_image_create_bits(PIXMAN_rgba_float, band.w, band.h,
                                            reinterpret_cast<uint32_t*>(buffer.data()),
                                            band.w * static_cast<int>(sizeof(PremultipliedPixel))));
    pixman_image_composite32(op, src, mask, dst.get(), srcX, srcY + j, maskX, maskY + j, 0, 0, band.w, band.h);
    store_premultiplied(t, band, buffer.data());
  }
}

// Locks the target's guard, and the source's when it is another one.
class two_guards {
 public:
  two_guards(std::mutex* a, std::mutex* b) {
    if (a == b) b = nullptr;
    if (a && b) {
      std::lock(*a, *b);
    } else if (a) {
      a->lock();
    } else if (b) {
      b->lock();
    }
    a_ = a;
    b_ = b;
  }
  ~two_guards() {
    if (a_) a_->unlock();
    if (b_) b_->unlock();
  }
  two_guards(const two_guards&) = delete;
  two_guards& operator=(const two_guards&) = delete;

 private:
  std::mutex* a_ = nullptr;
  std::mutex* b_ = nullptr;
};

// ---- stroke extent ---------------------------------------------------------------

struct direction {
  double x, y;
  bool valid;
};

direction unit(Point from, Point to) {
  const double dx = to.x - from.x, dy = to.y - from.y, n = std::hypot(dx, dy);
  if (!(n > 1e-12)) return {0, 0, false};
  return {dx / n, dy / n, true};
}

// How far beyond half the width a mitred join reaches, as a multiple of
// half the width: 1 for joins the limit turns into bevels.
double miter_ratio(direction in, direction out) {
  if (!in.valid || !out.valid) return 1.0;
  const double c = (1.0 + in.x * out.x + in.y * out.y) / 2.0;
  if (!(c > 1e-12)) return 1.0;
  const double ratio = 1.0 / std::sqrt(c);
  return ratio <= MITER_LIMIT ? ratio : 1.0;
}

// How far from the outline's points (control points included) a stroke of
// the width can reach: half the width, or a mitred join's tip.
double stroke_reach(const PathGeometry& path, double width) {
  double ratio = 1.0;
  Point current, start;
  direction last{0, 0, false}, first{0, 0, false};
  auto segment = [&](direction in, direction out) {
    if (!in.valid) return;
    ratio = std::max(ratio, miter_ratio(last, in));
    if (!first.valid) first = in;
    last = out;
  };
  for (const PathElement& e : path.elements) {
    switch (e.kind) {
      case ElementKind::moveTo:
        current = start = e.points[0];
        last = first = {0, 0, false};
        break;
      case ElementKind::lineTo: {
        const direction d = unit(current, e.points[0]);
        segment(d, d);
        current = e.points[0];
        break;
      }
      case ElementKind::curveTo: {
        direction in = unit(current, e.points[0]);
        if (!in.valid) in = unit(current, e.points[1]);
        if (!in.valid) in = unit(current, e.points[2]);
        direction out = unit(e.points[1], e.points[2]);
        if (!out.valid) out = unit(e.points[0], e.points[2]);
        if (!out.valid) out = unit(current, e.points[2]);
        segment(in, out);
        current = e.points[2];
        break;
      }
      case ElementKind::close: {
        const direction d = unit(current, start);
        segment(d, d);
        ratio = std::max(ratio, miter_ratio(last, first));
        current = start;
        last = first = {0, 0, false};
        break;
      }
    }
  }
  return width / 2.0 * ratio;
}

void add_path(cairo_t* cr, const PathGeometry& path) {
  cairo_new_path(cr);
  for (const PathElement& e : path.elements) {
    switch (e.kind) {
      case ElementKind::moveTo:
        cairo_move_to(cr, e.points[0].x, e.points[0].y);
        break;
      case ElementKind::lineTo:
        cairo_line_to(cr, e.points[0].x, e.points[0].y);
        break;
      case ElementKind::curveTo:
        cairo_curve_to(cr, e.points[0].x, e.points[0].y, e.points[1].x, e.points[1].y, e.points[2].x,
                       e.points[2].y);
        break;
      case ElementKind::close:
        cairo_close_path(cr);
        break;
    }
  }
}

// The pixels a y-up rectangle grown by `reach` touches, clipped.
PixelRect touched(const Raster& t, Rect r, double reach) {
  const double margin = reach + 1.0;
  return clip_to(t, pixels_of(t, {r.x - margin, r.y - margin, r.w + 2 * margin, r.h + 2 * margin}));
}

// One shape of a path, stroked or filled, as coverage.
void draw_shape(const Raster& t, const PathGeometry& path, const Paint& paint, bool stroke, double width,
                bool antialias) {
  if (paint.kind == Paint::none || path.empty()) return;
  const double reach = stroke ? stroke_reach(path, width) : 0.0;
  const PixelRect area = touched(t, path.controlBounds(), reach);
  if (area.empty()) return;
  const double height = t.height;
  Compositor::drawCoverage(
      t, area,
      [&](cairo_t* cr) {
        // The path's y-up points onto the raster's rows.
        cairo_matrix_t flip;
        cairo_matrix_init(&flip, 1, 0, 0, -1, 0, height);
        cairo_transform(cr, &flip);
        add_path(cr, path);
        if (stroke) {
          cairo_set_line_width(cr, width);
          cairo_set_miter_limit(cr, MITER_LIMIT);
          cairo_stroke(cr);
        } else {
          cairo_set_fill_rule(cr, path.windingRule == WindingRule::evenOdd ? CAIRO_FILL_RULE_EVEN_ODD
                                                                          : CAIRO_FILL_RULE_WINDING);
          cairo_fill(cr);
        }
      },
      paint, antialias);
}

}  // namespace

// ---- entry points ------------------------------------------------------------------

PixelRect pixels_of(const Raster& raster, const Rect& r) {
  const double x0 = std::floor(r.x), x1 = std::ceil(r.maxX());
  const double top = std::floor(raster.height - r.maxY()), bottom = std::ceil(raster.height - r.y);
  auto held = [](double v) { return std::isnan(v) ? 0 : static_cast<int>(std::clamp(v, -1e9, 1e9)); };
  if (!(x1 > x0) || !(bottom > top)) return {held(x0), held(top), 0, 0};
  return {held(x0), held(top), held(x1) - held(x0), held(bottom) - held(top)};
}

void Compositor::drawCoverage(const Raster& t, PixelRect area, const CoverageDrawer& draw, const Paint& paint,
                              bool antialias) {
  area = clip_to(t, area);
  if (area.empty() || paint.kind == Paint::none) return;
  // A surface cairo makes itself is known to be clear, which keeps glyphs
  // on its fast path (twice as fast as memory handed to it).
  surface_ptr surface(cairo_image_surface_create(CAIRO_FORMAT_A8, area.w, area.h));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return;
  cairo_surface_set_device_offset(surface.get(), -area.x, -area.y);
  {
    cairo_ptr cr(cairo_create(surface.get()));
    cairo_set_antialias(cr.get(), antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
    draw(cr.get());
    cairo_surface_flush(surface.get());
  }
  pixman_format_code_t format;
  if (in_place(t, format)) {
    auto lock = hold(t);
    composite_mask(t, area, paint, cairo_image_surface_get_data(surface.get()),
                   cairo_image_surface_get_stride(surface.get()));
    return;
  }
  pixman_ptr mask(pixman_image_create_bits(PIXMAN_a8, area.w, area.h,
                                           reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(surface.get())),
                                           cairo_image_surface_get_stride(surface.get())));
  pixman_op_t op;
  pixman_ptr src = paint_source(paint, op);
  auto lock = hold(t);
  composite(t, area, op, src.get(), 0, 0, mask.get(), 0, 0);
}

void Compositor::drawPath(const Raster& t, const PathGeometry& path, const Paint& stroke, const Paint& fill,
                          double width, bool antialias) {
  if (!(width > 0)) width = 1.0;
  draw_shape(t, path, stroke, true, width, antialias);
  draw_shape(t, path, fill, false, width, antialias);
}

double Compositor::strokeReach(const PathGeometry& path, double width) {
  return stroke_reach(path, width > 0 ? width : 1.0);
}

// Alpha-first words (bytes A, R, G, B) turned a byte: pixman's conversion
// between these two layouts goes through its general path, several times
// slower than this loop, which the compiler vectorises.
bool Compositor::copyToRGBA(const Raster& s, PixelRect area, unsigned char* out, size_t outStride) {
  pixman_format_code_t format;
  if (!in_place(s, format)) return false;
  area = clip_to(s, area);
  if (area.empty()) return true;
  auto lock = hold(s);
  const size_t bytes = 4 * static_cast<size_t>(area.w);
  for (int y = area.y; y < area.y + area.h; y++) {
    unsigned char* to = out + static_cast<size_t>(y) * outStride + 4 * static_cast<size_t>(area.x);
    const unsigned char* from = s.row(y) + 4 * static_cast<size_t>(area.x);
    if (format == PIXMAN_a8b8g8r8) {
      std::memcpy(to, from, bytes);
      continue;
    }
    for (int x = 0; x < area.w; x++) {
      uint32_t v;
      std::memcpy(&v, from + 4 * x, 4);
      v = (v >> 8) | (v << 24);
      std::memcpy(to + 4 * x, &v, 4);
    }
  }
  return true;
}

void Compositor::fill(const Raster& t, const Paint& paint) {
  if (paint.kind == Paint::none || t.width <= 0 || t.height <= 0) return;
  auto lock = hold(t);
  if (paint.kind == Paint::erase) {
    for (int y = 0; y < t.height; y++) std::memset(t.row(y), 0, t.layout.rowBytes(t.width));
    return;
  }
  pixman_op_t op;
  pixman_ptr src = paint_source(paint, op);
  composite(t, {0, 0, t.width, t.height}, op, src.get(), 0, 0, nullptr, 0, 0);
}

void Compositor::drawImage(const Raster& t, const Raster& s, const Rect& destination, const Rect& from,
                           double fraction, Interpolation interpolation) {
  if (!(fraction > 0) || !(destination.w > 0) || !(destination.h > 0) || !(from.w > 0) || !(from.h > 0)) return;
  const PixelRect area = clip_to(t, pixels_of(t, destination));
  // The source pixels sampled, one more on each side for the filter.
  const PixelRect sampled = clip_to(s, [&] {
    PixelRect p = pixels_of(s, from);
    return PixelRect{p.x - 1, p.y - 1, p.w + 2, p.h + 2};
  }());
  if (area.empty() || sampled.empty()) return;

  two_guards guards(t.guard, s.guard);
  // The source as premultiplied pixels: its own rows where pixman reads
  // them, else a float copy of the sampled area (always a copy when the
  // source is the target, which the composite changes).
  pixman_format_code_t format;
  std::vector<PremultipliedPixel> copy;
  pixman_ptr src;
  int originX = 0, originY = 0;  // source pixels of the image's first
  if (s.data != t.data && in_place(s, format)) {
    src.reset(pixman_image_create_bits(format, s.width, s.height, reinterpret_cast<uint32_t*>(s.data),
                                       static_cast<int>(s.bytesPerRow)));
  } else {
    copy.resize(static_cast<size_t>(sampled.w) * static_cast<size_t>(sampled.h));
    load_premultiplied(s, sampled, copy.data());
    src.reset(pixman_image_create_bits(PIXMAN_rgba_float, sampled.w, sampled.h,
                                       reinterpret_cast<uint32_t*>(copy.data()),
                                       sampled.w * static_cast<int>(sizeof(PremultipliedPixel))));
    originX = sampled.x;
    originY = sampled.y;
  }
  // Target pixel space to source pixel space: both from their top rows.
  // Samples past the source's edge repeat it, so a scaled image keeps its
  // edge pixels as opaque as the rest; the target area ends the drawing.
  const double kx = from.w / destination.w, ky = from.h / destination.h;
  const double targetLeft = destination.x, targetTop = t.height - destination.maxY();
  const double sourceLeft = from.x - originX, sourceTop = s.height - from.maxY() - originY;
  pixman_transform_t m;
  pixman_transform_init_identity(&m);
  m.matrix[0][0] = pixman_double_to_fixed(kx);
  m.matrix[0][2] = pixman_double_to_fixed(sourceLeft - targetLeft * kx);
  m.matrix[1][1] = pixman_double_to_fixed(ky);
  m.matrix[1][2] = pixman_double_to_fixed(sourceTop - targetTop * ky);
  pixman_image_set_transform(src.get(), &m);
  pixman_image_set_filter(src.get(),
                          interpolation == Interpolation::nearest ? PIXMAN_FILTER_NEAREST : PIXMAN_FILTER_BILINEAR,
                          nullptr, 0);
  pixman_image_set_repeat(src.get(), PIXMAN_REPEAT_PAD);
  pixman_ptr mask;
  if (fraction < 1.0) {
    const pixman_color_t opacity{0, 0, 0, static_cast<uint16_t>(std::lround(fraction * 65535.0))};
    mask.reset(pixman_image_create_solid_fill(&opacity));
  }
  composite(t, area, PIXMAN_OP_OVER, src.get(), area.x, area.y, mask.get(), 0, 0);
}

}  // namespace tlv::drawing
