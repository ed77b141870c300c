// Text laid out by pango in a context of the calling thread's own, drawn as
// coverage through the compositor, and outlined through cairo's paths.
// Thread: any (TextDrawing.h).
#include "platform/drawing/TextDrawing.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <harfbuzz/hb.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/drawing/Compositor.h"

namespace tlv::drawing {

namespace {

// ---- types -----------------------------------------------------------------------

template <typename T>
struct g_unref {
  // Drops one reference, so the pointer must have been given one of its own, as the pango calls
  // that create or load an object return.
  void operator()(T* p) const { g_object_unref(p); }
};
using layout_ptr = std::unique_ptr<PangoLayout, g_unref<PangoLayout>>;
using font_ptr = std::unique_ptr<PangoFont, g_unref<PangoFont>>;

struct description_free {
  void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};
using description_ptr = std::unique_ptr<PangoFontDescription, description_free>;

struct iter_free {
  void operator()(PangoLayoutIter* i) const { pango_layout_iter_free(i); }
};
using iter_ptr = std::unique_ptr<PangoLayoutIter, iter_free>;

struct path_free {
  void operator()(cairo_path_t* p) const { cairo_path_destroy(p); }
};
using cairo_path_ptr = std::unique_ptr<cairo_path_t, path_free>;

// The thread's font map and layout context (outlines unhinted, positions not
// rounded, so text scales as geometry does), and a scratch cairo context
// whose paths are read back as outlines.
struct ThreadText {
  PangoFontMap* fonts = nullptr;
  PangoContext* context = nullptr;
  cairo_surface_t* scratch = nullptr;
  cairo_t* cr = nullptr;

  ThreadText() {
    // A font map made for this thread alone, not pango's shared default; the context made from it
    // serves every layout and font loaded here.
    fonts = pango_cairo_font_map_new();
    context = pango_font_map_create_context(fonts);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context, FALSE);
    // One pixel is enough: this context only builds paths and is never painted.
    scratch = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cr = cairo_create(scratch);
  }
  ~ThreadText() {
    cairo_destroy(cr);
    cairo_surface_destroy(scratch);
    g_object_unref(context);
    g_object_unref(fonts);
  }
};

// Built on a thread's first use and destroyed when the thread ends. This is why no lock is needed,
// and why layouts and fonts made from it must stay on their thread.
ThreadText& thread_text() {
  thread_local ThreadText text;
  return text;
}

// Whether a layout is drawn, decorations and all, or only outlined.
enum class Use : uint8_t { drawing, outline };

// ---- helpers ---------------------------------------------------------------------

constexpr double UNIT = PANGO_SCALE;

// The negated test also catches NaN, which fails every comparison. The upper limit keeps the size
// within an int once in pango units: 16384 × 1024 is 16777216.
double size_of(const TextStyle& style) {
  if (!(style.size > 0) || !std::isfinite(style.size)) return 12;
  return std::min(style.size, 16384.0);
}

// Tested from the highest threshold down, so a value between fontconfig's italic (100) and oblique
// (110) counts as italic.
PangoStyle slant_of(int slant) {
  if (slant >= FC_SLANT_OBLIQUE) return PANGO_STYLE_OBLIQUE;
  if (slant >= FC_SLANT_ITALIC) return PANGO_STYLE_ITALIC;
  return PANGO_STYLE_NORMAL;
}

PangoStretch stretch_of(int width) {
  constexpr std::pair<int, PangoStretch> STEPS[] = {
      {FC_WIDTH_ULTRACONDENSED, PANGO_STRETCH_ULTRA_CONDENSED}, {FC_WIDTH_EXTRACONDENSED, PANGO_STRETCH_EXTRA_CONDENSED},
      {FC_WIDTH_CONDENSED, PANGO_STRETCH_CONDENSED},           {FC_WIDTH_SEMICONDENSED, PANGO_STRETCH_SEMI_CONDENSED},
      {FC_WIDTH_NORMAL, PANGO_STRETCH_NORMAL},                 {FC_WIDTH_SEMIEXPANDED, PANGO_STRETCH_SEMI_EXPANDED},
      {FC_WIDTH_EXPANDED, PANGO_STRETCH_EXPANDED},             {FC_WIDTH_EXTRAEXPANDED, PANGO_STRETCH_EXTRA_EXPANDED},
  };
  // The table must stay in ascending order: the first limit not below the width wins. A width of
  // 90 passes semi-condensed (87) and gives normal (100); anything past the last entry is
  // ultra-expanded.
  for (const auto& [limit, stretch] : STEPS)
    if (width <= limit) return stretch;
  return PANGO_STRETCH_ULTRA_EXPANDED;
}

description_ptr description_of(const TextStyle& style) {
  description_ptr d(pango_font_description_new());
  pango_font_description_set_family(d.get(), style.face.family.c_str());
  // The face holds fontconfig's weight scale while pango wants the OpenType one: 80 becomes 400,
  // 200 becomes 700.
  pango_font_description_set_weight(d.get(), static_cast<PangoWeight>(FcWeightToOpenType(style.face.weight)));
  pango_font_description_set_style(d.get(), slant_of(style.face.slant));
  pango_font_description_set_stretch(d.get(), stretch_of(style.face.width));
  // An absolute size is in device units, so the resolution of the font map does not scale it: size
  // 12 is 12 pixels.
  pango_font_description_set_absolute_size(d.get(), size_of(style) * UNIT);
  return d;
}

// Loads through the calling thread's context. The result can be null, which callers check before
// asking for glyphs.
font_ptr font_of(const TextStyle& style) {
  return font_ptr(pango_context_load_font(thread_text().context, description_of(style).get()));
}

void set_alignment(PangoLayout* layout, TextAlignment alignment) {
  // Only natural alignment lets the text choose its direction. Pango swaps left and right for
  // right-to-left paragraphs, so natural text of that kind sits at the right edge, while an
  // explicit left or right is not turned round by the text.
  pango_layout_set_auto_dir(layout, alignment == TextAlignment::natural);
  switch (alignment) {
    case TextAlignment::right: pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT); break;
    case TextAlignment::centre: pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER); break;
    // Falls through to left because pango does not stretch a paragraph's last line, which still
    // needs a side to stand on.
    case TextAlignment::justified: pango_layout_set_justify(layout, TRUE); [[fallthrough]];
    default: pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT); break;
  }
}

// A layout of the text in the style; `width` above 0 wraps at it.
layout_ptr layout_of(const std::string& text, const TextStyle& style, Use use, double width, int64_t options) {
  layout_ptr layout(pango_layout_new(thread_text().context));
  // Pango needs valid UTF-8, so broken sequences are replaced in a copy. That copy ends in a nul,
  // hence the length of -1.
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
  } else {
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    pango_layout_set_text(layout.get(), valid, -1);
    g_free(valid);
  }
  pango_layout_set_font_description(layout.get(), description_of(style).get());
  PangoAttrList* attributes = pango_attr_list_new();
  // No kern leaves the font's own pair kerning on; 0 turns it off; any other finite value adds
  // letter spacing, so 1.5 becomes 1536 units. The clamp keeps the product within an int.
  // Attributes inserted without a range cover the whole text.
  if (style.kern) {
    if (*style.kern == 0)
      pango_attr_list_insert(attributes, pango_attr_font_features_new("kern 0"));
    else if (std::isfinite(*style.kern))
      pango_attr_list_insert(attributes, pango_attr_letter_spacing_new(static_cast<int>(
                                             std::clamp(*style.kern, -4096.0, 4096.0) * UNIT)));
  }
  // Left out of outlines, where pango would add the lines to the path as rectangles among the
  // glyphs.
  if (use == Use::drawing) {
    if (style.underline != Underline::none)
      pango_attr_list_insert(attributes, pango_attr_underline_new(style.underline == Underline::twice
                                                                      ? PANGO_UNDERLINE_DOUBLE
                                                                      : PANGO_UNDERLINE_SINGLE));
    if (style.strikethrough) pango_attr_list_insert(attributes, pango_attr_strikethrough_new(TRUE));
  }
  pango_layout_set_attributes(layout.get(), attributes);
  // The layout has taken its own reference to the list, so this one is released.
  pango_attr_list_unref(attributes);
  set_alignment(layout.get(), style.alignment);
  if (width > 0) {
    // The cap keeps the width in units, at most 1024000000, within an int. Wrapping is by word,
    // and inside a word only where it does not fit a line. With no width set, lines still end at
    // line breaks in the text.
    pango_layout_set_width(layout.get(), static_cast<int>(std::min(width, 1.0e6) * UNIT));
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
  }
  // A factor other than 0 makes pango space baselines by the font's recommended line height
  // instead of by the line boxes alone.
  if ((options & USES_FONT_LEADING) != 0) pango_layout_set_line_spacing(layout.get(), 1.0f);
  return layout;
}

// The logical box, not the ink, in pango units; `baseline` is measured down from the layout's top,
// so box.y + box.height - baseline is the descent.
PangoRectangle first_line_box(PangoLayout* layout, int& baseline) {
  iter_ptr iter(pango_layout_get_iter(layout));
  PangoRectangle box{};
  pango_layout_iter_get_line_extents(iter.get(), nullptr, &box);
  baseline = pango_layout_iter_get_baseline(iter.get());
  return box;
}

PangoRectangle logical_box(PangoLayout* layout) {
  PangoRectangle box{};
  pango_layout_get_extents(layout, nullptr, &box);
  return box;
}

// Pixels (from the top-left) the laid out text may touch with its top-left
// corner at (left, top): its ink, and its boxes when they are filled, a
// pixel more on every side.
PixelRect touched(PangoLayout* layout, double left, double top, bool boxes) {
  PangoRectangle ink{}, box{};
  pango_layout_get_extents(layout, &ink, &box);
  // Without filled boxes the ink stands in for both rectangles, and the minima and maxima below
  // reduce to it.
  if (!boxes) box = ink;
  const double x0 = std::min(ink.x, box.x) / UNIT, y0 = std::min(ink.y, box.y) / UNIT;
  const double x1 = std::max(ink.x + ink.width, box.x + box.width) / UNIT,
               y1 = std::max(ink.y + ink.height, box.y + box.height) / UNIT;
  const auto clamp = [](double v) { return static_cast<int>(std::clamp(v, -1.0e8, 1.0e8)); };
  // Edges are rounded outwards before the extra pixel: left 10.25 with ink from 0 to 20.5 gives 9
  // up to 32, a width of 23. The clamp keeps the casts and the subtractions within an int.
  const int px = clamp(std::floor(left + x0)) - 1, py = clamp(std::floor(top + y0)) - 1;
  return {px, py, clamp(std::ceil(left + x1)) + 1 - px, clamp(std::ceil(top + y1)) + 1 - py};
}

PixelRect intersect(PixelRect a, PixelRect b) {
  const int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const int x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
  // Areas that do not meet get a width or height of 0, never a negative one.
  return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

// Top-left coordinates of a y-up rectangle's top-left corner in the raster.
struct Clip {
  bool on = false;
  double x = 0, y = 0, w = 0, h = 0;
  // Must run before the drawing it limits. cairo_clip also consumes the rectangle, so it does not
  // join the path that follows.
  void apply(cairo_t* cr) const {
    if (!on) return;
    cairo_rectangle(cr, x, y, w, h);
    cairo_clip(cr);
  }
};

// Background boxes of each run, then the glyphs and their lines, each in its
// colour through the compositor.
void draw_layout(const Raster& target, PangoLayout* layout, const TextStyle& style, double left, double top,
                 const Clip& clip) {
  PixelRect area = touched(layout, left, top, style.background.has_value());
  // The clip counts y from the top and pixels_of is given a y-up rectangle, so it is flipped back:
  // height 100, y 10 and h 20 give 70. Narrowing the area spares work; the exact edges come from
  // clip.apply.
  if (clip.on) area = intersect(area, pixels_of(target, {clip.x, target.height - clip.y - clip.h, clip.w, clip.h}));
  if (area.empty()) return;
  if (style.background) {
    Compositor::drawCoverage(
        target, area,
        [&](cairo_t* cr) {
          clip.apply(cr);
          iter_ptr iter(pango_layout_get_iter(layout));
          // All run boxes are gathered into one path and filled once. The empty run that ends a
          // line has no width and is skipped.
          do {
            PangoRectangle box{};
            pango_layout_iter_get_run_extents(iter.get(), nullptr, &box);
            if (box.width > 0 && box.height > 0)
              cairo_rectangle(cr, left + box.x / UNIT, top + box.y / UNIT, box.width / UNIT, box.height / UNIT);
          } while (pango_layout_iter_next_run(iter.get()));
          cairo_fill(cr);
        },
        Paint::of(*style.background), true);
  }
  Compositor::drawCoverage(
      target, area,
      [&](cairo_t* cr) {
        clip.apply(cr);
        // Opaque black serves only to produce coverage; the text's colour goes to the compositor
        // as the Paint. The point set next is the layout's top-left corner, not its baseline.
        cairo_set_source_rgba(cr, 0, 0, 0, 1);
        cairo_move_to(cr, left, top);
        pango_cairo_show_layout(cr, layout);
      },
      Paint::of(style.foreground), true);
}

// The current cairo path of the scratch context as y-up geometry about
// `start`, without moves that start nothing (pango ends its outlines with a
// move back to the layout's corner).
PathGeometry outline_from(cairo_t* cr, Point start) {
  PathGeometry out;
  cairo_path_ptr path(cairo_copy_path(cr));
  // Turns cairo's y-down points into y-up ones about `start`: with start (10, 50), cairo's (3, -7)
  // becomes (13, 57).
  const auto at = [&](const cairo_path_data_t& d) { return Point{start.x + d.point.x, start.y - d.point.y}; };
  // A path cairo could not copy counts as having no elements, so the result is empty.
  const int n = path && path->status == CAIRO_STATUS_SUCCESS ? path->num_data : 0;
  // A header's length counts itself and its points, 2 for a move and 4 for a curve, so adding it
  // lands on the next header.
  for (int i = 0; i < n; i += path->data[i].header.length) {
    const cairo_path_data_t* d = &path->data[i];
    const int next = i + d->header.length;
    switch (d->header.type) {
      case CAIRO_PATH_MOVE_TO:
        // A move is kept only when something other than a move follows; one before another move,
        // or at the very end, is dropped. Callers add their own final move.
        if (next < n && path->data[next].header.type != CAIRO_PATH_MOVE_TO) out.moveTo(at(d[1]));
        break;
      case CAIRO_PATH_LINE_TO: out.lineTo(at(d[1])); break;
      // Cairo lists both control points and then the end, while curveTo takes the end first.
      case CAIRO_PATH_CURVE_TO: out.curveTo(at(d[3]), at(d[1]), at(d[2])); break;
      case CAIRO_PATH_CLOSE_PATH: out.close(); break;
    }
  }
  // Leaves the shared scratch context without a path for its next user.
  cairo_new_path(cr);
  return out;
}

}  // namespace

// ---- measuring -------------------------------------------------------------------

TextSize text_size(const std::string& text, const TextStyle& style) {
  // Width 0 means no wrapping, so the size is that of the longest line and of all lines stacked.
  layout_ptr layout = layout_of(text, style, Use::drawing, 0, 0);
  const PangoRectangle box = logical_box(layout.get());
  return {box.width / UNIT, box.height / UNIT};
}

Rect text_bounds(const std::string& text, const TextStyle& style, double width, double, int64_t options) {
  if ((options & USES_LINE_FRAGMENT_ORIGIN) != 0) {
    layout_ptr layout = layout_of(text, style, Use::drawing, width, options);
    const PangoRectangle box = logical_box(layout.get());
    return {0, 0, box.width / UNIT, box.height / UNIT};
  }
  layout_ptr layout = layout_of(text, style, Use::drawing, 0, options);
  int baseline = 0;
  const PangoRectangle line = first_line_box(layout.get(), baseline);
  const PangoRectangle box = logical_box(layout.get());
  return {0, -(line.y + line.height - baseline) / UNIT, box.width / UNIT, line.height / UNIT};
}

// ---- drawing ---------------------------------------------------------------------

void draw_text_at(const Raster& target, const std::string& text, const TextStyle& style, Point at) {
  layout_ptr layout = layout_of(text, style, Use::drawing, 0, 0);
  int baseline = 0;
  const PangoRectangle line = first_line_box(layout.get(), baseline);
  draw_layout(target, layout.get(), style, at.x, target.height - at.y - (line.y + line.height) / UNIT, Clip{});
}

void draw_text_in(const Raster& target, const std::string& text, const TextStyle& style, const Rect& r) {
  // Nothing is drawn for an empty or NaN side. A width of 0 must not reach layout_of, which would
  // take it as no wrapping.
  if (!(r.w > 0) || !(r.h > 0)) return;
  layout_ptr layout = layout_of(text, style, Use::drawing, r.w, 0);
  const double top = target.height - r.maxY();
  draw_layout(target, layout.get(), style, r.x, top, Clip{true, r.x, top, r.w, r.h});
}

void draw_text_with(const Raster& target, const std::string& text, const TextStyle& style, const Rect& r,
                    int64_t options) {
  // In this mode the text wraps at the rectangle's width and hangs from its top edge, but is not
  // clipped, so long text runs on below it.
  if ((options & USES_LINE_FRAGMENT_ORIGIN) != 0) {
    layout_ptr layout = layout_of(text, style, Use::drawing, r.w, options);
    draw_layout(target, layout.get(), style, r.x, target.height - r.maxY(), Clip{});
    return;
  }
  layout_ptr layout = layout_of(text, style, Use::drawing, 0, options);
  const int baseline = pango_layout_get_baseline(layout.get());
  // Here the rectangle's origin is the start of the first baseline: raster height 100, y 20 and a
  // baseline at 11 give a top of 69. Its width and height are not used.
  draw_layout(target, layout.get(), style, r.x, target.height - r.y - baseline / UNIT, Clip{});
}

// ---- outlines --------------------------------------------------------------------

PathGeometry text_outline(const std::string& text, const TextStyle& style, Point start) {
  layout_ptr layout = layout_of(text, style, Use::outline, 0, 0);
  cairo_t* cr = thread_text().cr;
  cairo_new_path(cr);
  const double first = pango_layout_get_baseline(layout.get()) / UNIT;
  // Pango lays the path out from the top-left corner, so starting one baseline higher puts the
  // first baseline at 0, which outline_from maps to start.y.
  cairo_move_to(cr, 0, -first);
  pango_cairo_layout_path(cr, layout.get());
  PathGeometry out = outline_from(cr, start);
  // Where the next glyph would start: the end of the last line.
  iter_ptr iter(pango_layout_get_iter(layout.get()));
  PangoRectangle line{};
  int baseline = 0;
  // Each pass overwrites the last, leaving the values of the final line.
  do {
    pango_layout_iter_get_line_extents(iter.get(), nullptr, &line);
    baseline = pango_layout_iter_get_baseline(iter.get());
  } while (pango_layout_iter_next_line(iter.get()));
  out.moveTo({start.x + (line.x + line.width) / UNIT, start.y - (baseline / UNIT - first)});
  return out;
}

std::optional<PathGeometry> glyph_outline(const std::vector<int64_t>& glyphs, const TextStyle& style, Point start,
                                          int64_t& missing) {
  font_ptr font = font_of(style);
  const uint32_t count = font ? hb_face_get_glyph_count(hb_font_get_face(pango_font_get_hb_font(font.get()))) : 0;
  // Every glyph is checked before anything is built. The first one out of range goes into
  // `missing`, which is otherwise left untouched. Without a font the count is 0, so the first
  // glyph is reported.
  for (int64_t g : glyphs)
    if (g < 0 || g >= count) {
      missing = g;
      return std::nullopt;
    }
  // Belongs to the pango font and is not released here; `font` must stay alive while it is used.
  cairo_scaled_font_t* scaled = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font.get()));
  const double spacing = style.kern && std::isfinite(*style.kern) ? *style.kern : 0;
  std::vector<cairo_glyph_t> laid;
  double x = 0;
  // Glyphs are placed by their own advances, without shaping or pair kerning. Spacing follows each
  // one, the last included: advances 10 and 12 with kern 1 put the second at 11 and the end at 23.
  for (int64_t g : glyphs) {
    cairo_glyph_t glyph{static_cast<unsigned long>(g), x, 0};
    cairo_text_extents_t extents{};
    cairo_scaled_font_glyph_extents(scaled, &glyph, 1, &extents);
    laid.push_back(glyph);
    x += extents.x_advance + spacing;
  }
  cairo_t* cr = thread_text().cr;
  cairo_new_path(cr);
  cairo_set_scaled_font(cr, scaled);
  cairo_glyph_path(cr, laid.data(), static_cast<int>(laid.size()));
  PathGeometry out = outline_from(cr, start);
  // Ends on the pen position after the last glyph, so text appended at currentPoint() continues
  // from there.
  out.moveTo({start.x + x, start.y});
  return out;
}

// The valid glyph numbers run from 0 to one below this, the same range glyph_outline accepts; 0
// when no font loads.
uint32_t glyph_count(const TextStyle& style) {
  font_ptr font = font_of(style);
  return font ? hb_face_get_glyph_count(hb_font_get_face(pango_font_get_hb_font(font.get()))) : 0;
}

// Gives glyph numbers after shaping, run by run in visual order, so their count can differ from
// that of the characters, as when a ligature joins two.
std::vector<uint32_t> shaped_glyphs(const std::string& text, const TextStyle& style) {
  layout_ptr layout = layout_of(text, style, Use::outline, 0, 0);
  std::vector<uint32_t> out;
  iter_ptr iter(pango_layout_get_iter(layout.get()));
  do {
    PangoGlyphItem* run = pango_layout_iter_get_run_readonly(iter.get());
    // A line's end shows up as a null run. In a do-while loop `continue` still evaluates the
    // condition, so the iterator moves on.
    if (run == nullptr) continue;
    for (int i = 0; i < run->glyphs->num_glyphs; i++) out.push_back(run->glyphs->glyphs[i].glyph);
  } while (pango_layout_iter_next_run(iter.get()));
  return out;
}

// Names the family of the font pango actually loaded, which may differ from the one asked for;
// empty when none loads. The text belongs to the description and is copied into the result before
// that is freed.
std::string face_family(const TextStyle& style) {
  font_ptr font = font_of(style);
  if (!font) return {};
  description_ptr d(pango_font_describe(font.get()));
  const char* family = pango_font_description_get_family(d.get());
  return family != nullptr ? family : "";
}

}  // namespace tlv::drawing
