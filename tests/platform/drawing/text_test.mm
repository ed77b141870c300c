// Text on pango + cairo: font names to installed faces, a 24 unit font with
// a 24 pixel em, pixels against plain pango drawing on its own ARGB32
// surface, where a point and a rectangle put text, wrapping and clipping,
// the option bits, alignment, decorations, kerning and colours, glyph
// outlines over the drawn glyphs, glyph numbers as the face's indices, and
// styles read from attribute dictionaries.
#import <AppKit/NSAttributedString.h>
#import <AppKit/NSColor.h>
#import <AppKit/NSParagraphStyle.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <vector>

#include "DrawingFixture.h"
#include "platform/drawing/Compositor.h"
#include "platform/drawing/TLVFont.h"
#include "platform/drawing/TextAttributes.h"
#include "platform/drawing/TextDrawing.h"

// A font object of no known class: drawing reads its name and size.
@interface TextTestFont : NSObject
@end
@implementation TextTestFont
- (NSString*)fontName {
  return @"Times-Roman";
}
- (CGFloat)pointSize {
  return 30;
}
@end

namespace tlv_test {
namespace {

using namespace tlv::drawing;

// ---- helpers ---------------------------------------------------------------------

TextStyle style_of(const char* font, double size) {
  TextStyle s;
  s.face = *resolve_font(font);
  s.size = size;
  return s;
}

TLVBitmapImageRep* argb(int w, int h) { return make_bitmap(w, h, ENGINE_LAYOUTS[0]); }

// Premultiplied 8-bit sample c (0 red ... 3 alpha) of an ARGB bitmap pixel
// (y from the top).
int sample(const Raster& r, int x, int y, int c) {
  const int index[4] = {1, 2, 3, 0};
  return r.row(y)[4 * x + index[c]];
}

// The y-up box of the pixels whose alpha is above `threshold`; w and h 0
// when there are none.
Rect ink(const Raster& r, int threshold = 0) {
  int x0 = r.width, x1 = -1, y0 = r.height, y1 = -1;
  for (int y = 0; y < r.height; y++)
    for (int x = 0; x < r.width; x++)
      if (sample(r, x, y, 3) > threshold) {
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
  if (x1 < 0) return {};
  return {double(x0), double(r.height - 1 - y1), double(x1 - x0 + 1), double(y1 - y0 + 1)};
}

int inked(const Raster& r) {
  int n = 0;
  for (int y = 0; y < r.height; y++)
    for (int x = 0; x < r.width; x++) n += sample(r, x, y, 3) > 0;
  return n;
}

// Whether `inner` lies in `outer`, each edge allowed `slack` beyond.
bool inside(const Rect& inner, const Rect& outer, double slack = 0) {
  return inner.x >= outer.x - slack && inner.y >= outer.y - slack && inner.maxX() <= outer.maxX() + slack &&
         inner.maxY() <= outer.maxY() + slack;
}

std::string text_of(const Rect& r) {
  return "(" + std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.w) + " " +
         std::to_string(r.h) + ")";
}

class TextTest : public DrawingTest {};

// ---- fonts -----------------------------------------------------------------------

TEST_F(TextTest, FontNamesFindInstalledFaces) {
  struct row {
    const char* name;
    const char* family;  // null: no face
    int weight;
    const char* why;
  } rows[] = {
      {"Helvetica", "Nimbus Sans", 80, "the metric twin stands in"},
      {"helvetica", "Nimbus Sans", 80, "names in any case"},
      {"Helvetica-Bold", "Nimbus Sans", 200, "a PostScript name of the original platform"},
      {"Times-Roman", "Nimbus Roman", 80, "the metric twin of Times"},
      {"Courier", "Nimbus Mono PS", 80, "the metric twin of Courier"},
      {"Monaco", "DejaVu Sans Mono", 80, "absent here: DejaVu Sans Mono stands in"},
      {"Lucida Grande", "DejaVu Sans", 80, "absent here: DejaVu Sans stands in"},
      {"DejaVu Sans Bold", "DejaVu Sans", 200, "a full name fontconfig knows"},
      {"NimbusSans-Regular", "Nimbus Sans", 80, "a PostScript name fontconfig knows"},
      {"dejavu sans", "DejaVu Sans", 80, "a family name"},
      {"NoSuchFontXYZ", nullptr, 0, "fontconfig's own match would give DejaVu Sans"},
      {"", nullptr, 0, "no name"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    const auto face = resolve_font(r.name);
    ASSERT_EQ(face.has_value(), r.family != nullptr) << r.name;
    if (!face) continue;
    EXPECT_EQ(face->family, r.family) << r.name;
    EXPECT_EQ(face->weight, r.weight) << r.name;
    TextStyle s;
    s.face = *face;
    EXPECT_EQ(face_family(s), r.family) << "the face the layout loads for " << r.name;
  }
}

TEST_F(TextTest, OurFontsAnswerNameSizeAndFamily) {
  EXPECT_EQ([TLVFont fontWithName:@"NoSuchFontXYZ" size:12], nil);
  EXPECT_EQ([TLVFont fontWithName:nil size:12], nil);
  TLVFont* f = [TLVFont fontWithName:@"helvetica" size:0];
  ASSERT_NE(f, nil);
  EXPECT_STREQ([[f fontName] UTF8String], "helvetica");
  EXPECT_EQ([f pointSize], 12) << "a size of 0 is the platform's default";
  EXPECT_STREQ([[f familyName] UTF8String], "Nimbus Sans");
  EXPECT_EQ([f copy], f) << "fonts never change: a copy is the font";
  [f release];
}

TEST_F(TextTest, TwentyFourUnitsAreATwentyFourPixelEm) {
  TLVBitmapImageRep* b = argb(100, 60);
  draw_text_with(raster(b), "H", style_of("Helvetica", 24), {10, 10, 0, 0}, 0);
  const Rect h = ink(raster(b), 127);
  // Helvetica's capitals are 0.718 em high: 17.2 pixels at 24, 23 at the
  // 96 dpi pango-cairo would draw at by default.
  EXPECT_NEAR(h.h, 17.2, 1.0) << text_of(h);
  EXPECT_NEAR(h.y, 10, 1.0) << "the baseline at the rectangle's origin";
}

// ---- pixels ----------------------------------------------------------------------

TEST_F(TextTest, PixelsAsPlainPangoDrawsThem) {
  const int W = 260, H = 50;
  TLVBitmapImageRep* b = argb(W, H);
  TextStyle s = style_of("Helvetica", 24);
  s.foreground = {0.2, 0.4, 0.8, 1};
  draw_text_at(raster(b), "Hello, world", s, {10, 10});

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W, H);
  cairo_t* cr = cairo_create(surface);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
  pango_context_set_round_glyph_positions(pango_layout_get_context(layout), FALSE);
  cairo_font_options_destroy(options);
  PangoFontDescription* d = pango_font_description_from_string("Nimbus Sans");
  pango_font_description_set_absolute_size(d, 24 * PANGO_SCALE);
  pango_layout_set_font_description(layout, d);
  pango_font_description_free(d);
  pango_layout_set_text(layout, "Hello, world", -1);
  PangoRectangle box;
  pango_layout_get_extents(layout, nullptr, &box);
  cairo_set_source_rgba(cr, 0.2, 0.4, 0.8, 1);
  cairo_move_to(cr, 10, H - 10 - double(box.height) / PANGO_SCALE);
  pango_cairo_show_layout(cr, layout);
  cairo_surface_flush(surface);

  const Raster ours = raster(b);
  int worst = 0, beyondOne = 0;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      const uint32_t p = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(surface) +
                                                           y * cairo_image_surface_get_stride(surface))[x];
      const int shift[4] = {16, 8, 0, 24};
      int here = 0;
      for (int c = 0; c < 4; c++) here = std::max(here, std::abs(sample(ours, x, y, c) - int((p >> shift[c]) & 0xff)));
      worst = std::max(worst, here);
      beyondOne += here > 1;
    }
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  EXPECT_GT(inked(ours), 300) << "the text was drawn";
  EXPECT_LE(beyondOne, 20) << "worst " << worst;
}

// ---- places ----------------------------------------------------------------------

TEST_F(TextTest, APointIsTheLowerLeftOfTheFirstLineBox) {
  const TextStyle s = style_of("Helvetica", 24);
  struct row {
    const char* text;
    const char* why;
  } rows[] = {
      {"Hello", "capitals and ascenders"},
      {"gjpqy", "descenders stay above the point"},
      {"Hg", "both"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    TLVBitmapImageRep* b = argb(200, 80);
    draw_text_at(raster(b), r.text, s, {10, 20});
    const TextSize size = text_size(r.text, s);
    const Rect drawn = ink(raster(b));
    EXPECT_TRUE(inside(drawn, {10, 20, size.width, size.height}, 1)) << "whole pixels: " << text_of(drawn);
    EXPECT_GT(drawn.w, 0);
  }
  TLVBitmapImageRep* b = argb(200, 80);
  draw_text_at(raster(b), "A\nB", s, {10, 50});
  const Rect two = ink(raster(b));
  EXPECT_LT(two.y, 50 - 10) << "the second line lies below the point: " << text_of(two);
  EXPECT_LE(two.maxY(), 50 + 24 + 1);
}

TEST_F(TextTest, ARectangleWrapsFromItsTopAndClips) {
  const TextStyle s = style_of("Helvetica", 12);
  const char* text = "the quick brown fox jumps over the lazy dog";
  TLVBitmapImageRep* b = argb(120, 120);
  const Rect r{10, 10, 80, 80};
  draw_text_in(raster(b), text, s, r);
  const Rect drawn = ink(raster(b));
  EXPECT_TRUE(inside(drawn, r)) << text_of(drawn);
  EXPECT_GT(drawn.h, 3 * 12) << "wrapped over several lines";
  EXPECT_GT(drawn.maxY(), r.maxY() - 12) << "the first line at the top";

  const Rect bounds = text_bounds(text, s, 80, 80, USES_LINE_FRAGMENT_ORIGIN);
  EXPECT_EQ(bounds.x, 0);
  EXPECT_EQ(bounds.y, 0);
  EXPECT_LE(bounds.w, 80);
  EXPECT_GE(bounds.h, 3 * text_size("x", s).height);

  TLVBitmapImageRep* low = argb(120, 120);
  const Rect shallow{10, 10, 80, 20};
  draw_text_in(raster(low), text, s, shallow);
  const Rect clipped = ink(raster(low));
  EXPECT_TRUE(inside(clipped, shallow)) << "lines beyond the rectangle are cut: " << text_of(clipped);
  EXPECT_EQ(clipped.maxY() - clipped.y <= 20, true);

  TLVBitmapImageRep* none = argb(40, 40);
  draw_text_in(raster(none), text, s, {10, 10, 0, 20});
  EXPECT_EQ(inked(raster(none)), 0) << "a rectangle of no width draws nothing";
}

TEST_F(TextTest, TheOptionBits) {
  const TextStyle s = style_of("Helvetica", 24);
  const char* longText = "a line longer than the rectangle is wide";
  TLVBitmapImageRep* plain = argb(400, 100);
  draw_text_with(raster(plain), longText, s, {10, 30, 100, 60}, 0);
  const Rect one = ink(raster(plain));
  EXPECT_GT(one.maxX(), 200) << "without bit 1: one line, not wrapped";
  EXPECT_LT(one.h, 30) << "one line";
  EXPECT_NEAR(one.y, 30 - 6, 1.5) << "the baseline at the origin, descenders below";

  TLVBitmapImageRep* fragment = argb(400, 200);
  draw_text_with(raster(fragment), longText, s, {10, 30, 100, 160}, USES_LINE_FRAGMENT_ORIGIN);
  const Rect wrapped = ink(raster(fragment));
  EXPECT_LE(wrapped.maxX(), 110 + 1) << "bit 1: wrapped at the width";
  EXPECT_GT(wrapped.h, 48) << "over several lines";
  EXPECT_GT(wrapped.maxY(), 190 - 24) << "from the rectangle's top";

  const Rect tight = text_bounds("A\nB", s, 0, 0, USES_LINE_FRAGMENT_ORIGIN);
  const Rect led = text_bounds("A\nB", s, 0, 0, USES_LINE_FRAGMENT_ORIGIN | USES_FONT_LEADING);
  EXPECT_GT(led.h, tight.h) << "bit 2: the font's line gap between lines";
  const Rect line = text_bounds("Hello", s, 0, 0, 0);
  EXPECT_LT(line.y, 0) << "without bit 1: the box about the baseline, descent below";
  EXPECT_NEAR(line.h, text_size("Hello", s).height, 1e-9);
}

TEST_F(TextTest, Alignment) {
  struct row {
    TextAlignment alignment;
    double left, right;  // where the ink's edges may lie
    const char* why;
  } rows[] = {
      {TextAlignment::left, 0, 30, "left"},
      {TextAlignment::natural, 0, 30, "natural is left for left-to-right text"},
      {TextAlignment::justified, 0, 30, "a last line is not stretched"},
      {TextAlignment::right, 170, 200, "right"},
      {TextAlignment::centre, 85, 115, "centre"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    TextStyle s = style_of("Helvetica", 20);
    s.alignment = r.alignment;
    TLVBitmapImageRep* b = argb(200, 40);
    draw_text_in(raster(b), "Hi", s, {0, 0, 200, 40});
    const Rect drawn = ink(raster(b));
    EXPECT_GE(drawn.x, r.left) << text_of(drawn);
    EXPECT_LE(drawn.maxX(), r.right) << text_of(drawn);
  }
}

// ---- looks -----------------------------------------------------------------------

TEST_F(TextTest, UnderlineAndStrikethrough) {
  struct row {
    Underline underline;
    bool strike;
    bool below;  // ink below the baseline
    const char* why;
  } rows[] = {
      {Underline::none, false, false, "capitals sit on the baseline"},
      {Underline::single, false, true, "a line under them"},
      {Underline::twice, false, true, "two lines under them"},
      {Underline::none, true, false, "a line through them"},
  };
  int plainInk = 0, singleBelow = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    TextStyle s = style_of("Helvetica", 24);
    s.underline = r.underline;
    s.strikethrough = r.strike;
    TLVBitmapImageRep* b = argb(120, 60);
    draw_text_with(raster(b), "H H", s, {10, 20, 0, 0}, 0);
    const Raster px = raster(b);
    int below = 0;
    for (int y = 60 - 20 + 1; y < 60; y++)
      for (int x = 0; x < 120; x++) below += sample(px, x, y, 3) > 64;
    EXPECT_EQ(below > 0, r.below) << below;
    if (r.underline == Underline::none && !r.strike) plainInk = inked(px);
    if (r.underline == Underline::single) singleBelow = below;
    if (r.underline == Underline::twice) EXPECT_GT(below, singleBelow) << "two lines ink more than one";
    if (r.strike) EXPECT_GT(inked(px), plainInk) << "the line through the space between the letters";
  }
}

TEST_F(TextTest, Kerning) {
  TextStyle s = style_of("Helvetica", 24);
  const double kerned = text_size("AVAVAV", s).width;
  s.kern = 0.0;
  const double unkerned = text_size("AVAVAV", s).width;
  s.kern = 3.0;
  const double spaced = text_size("AVAVAV", s).width;
  EXPECT_GT(unkerned, kerned + 2) << "0 turns the font's kerning off";
  EXPECT_NEAR(spaced, kerned + 5 * 3, 0.5) << "another value is added between the six letters";
}

TEST_F(TextTest, ForegroundAndBackgroundColours) {
  TextStyle s = style_of("Helvetica", 24);
  s.foreground = {1, 0, 0, 1};
  s.background = Colour{0, 0, 1, 1};
  TLVBitmapImageRep* b = argb(120, 60);
  draw_text_at(raster(b), "HH", s, {10, 10});
  const Raster px = raster(b);
  const TextSize size = text_size("HH", s);
  // The middle of the first H's left stem is red, the space above the
  // capitals inside the line box blue, and outside the box nothing.
  int red = 0, blue = 0;
  for (int y = 0; y < 60; y++)
    for (int x = 0; x < 120; x++) {
      if (sample(px, x, y, 0) == 255 && sample(px, x, y, 3) == 255) red++;
      if (sample(px, x, y, 2) == 255 && sample(px, x, y, 3) == 255) blue++;
    }
  EXPECT_GT(red, 50);
  EXPECT_GT(blue, 200);
  const Rect all = ink(px);
  EXPECT_TRUE(inside(all, {10, 10, size.width, size.height}, 1)) << text_of(all);
  EXPECT_GT(all.w, size.width - 2) << "the background fills the whole box";
}

// ---- outlines --------------------------------------------------------------------

TEST_F(TextTest, OutlinesLieOverTheDrawnGlyphs) {
  const TextStyle s = style_of("Helvetica", 24);
  struct row {
    const char* text;
    const char* why;
  } rows[] = {
      {"Hello", "plain letters"},
      {"ffi AV", "ligatures and kerning as shaping gives them"},
      {"e\xcc\x81t\xc3\xa9", "a combining accent (from a fallback face) and a precomposed one"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    TLVBitmapImageRep* drawn = argb(160, 60);
    draw_text_with(raster(drawn), r.text, s, {20, 20, 0, 0}, 0);
    PathGeometry outline = text_outline(r.text, s, {20, 20});
    TLVBitmapImageRep* filled = argb(160, 60);
    Compositor::drawPath(raster(filled), outline, Paint::nothing(), Paint::of({0, 0, 0, 1}), 1, true);
    const Rect glyphs = ink(raster(drawn)), outlined = ink(raster(filled)), bounds = outline.bounds();
    EXPECT_NEAR(outlined.x, glyphs.x, 1.0) << text_of(outlined) << " over " << text_of(glyphs);
    EXPECT_NEAR(outlined.y, glyphs.y, 1.0) << text_of(outlined) << " over " << text_of(glyphs);
    EXPECT_NEAR(outlined.maxX(), glyphs.maxX(), 1.0) << text_of(outlined) << " over " << text_of(glyphs);
    EXPECT_NEAR(outlined.maxY(), glyphs.maxY(), 1.0) << text_of(outlined) << " over " << text_of(glyphs);
    EXPECT_NEAR(inked(raster(filled)), inked(raster(drawn)), inked(raster(drawn)) / 10) << "the same glyphs";
    EXPECT_TRUE(inside(glyphs, bounds, 1)) << text_of(glyphs) << " in " << text_of(bounds);
    const Point next = outline.currentPoint();
    EXPECT_NEAR(next.x, 20 + text_size(r.text, s).width, 1e-6) << "the next glyph starts after the text";
    EXPECT_EQ(next.y, 20);
  }
}

TEST_F(TextTest, GlyphNumbersAreTheFacesIndices) {
  const TextStyle s = style_of("Helvetica", 24);
  const std::vector<uint32_t> shaped = shaped_glyphs("A", s);
  ASSERT_EQ(shaped.size(), 1u);
  int64_t missing = 0;
  const auto glyph = glyph_outline({int64_t(shaped[0])}, s, {5, 7}, missing);
  ASSERT_TRUE(glyph.has_value());
  const Rect byGlyph = glyph->bounds(), byText = text_outline("A", s, {5, 7}).bounds();
  // Layout positions are whole pango units, 1/1024 of a pixel.
  const double unit = 1.0 / 1024;
  EXPECT_NEAR(byGlyph.x, byText.x, unit);
  EXPECT_NEAR(byGlyph.y, byText.y, unit);
  EXPECT_NEAR(byGlyph.w, byText.w, unit);
  EXPECT_NEAR(byGlyph.h, byText.h, unit);

  const uint32_t count = glyph_count(s);
  EXPECT_GT(count, shaped[0]);
  struct row {
    std::vector<int64_t> glyphs;
    int64_t missing;
    const char* why;
  } rows[] = {
      {{int64_t(shaped[0]), int64_t(count)}, int64_t(count), "one past the last glyph"},
      {{-1}, -1, "no negative glyphs"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    missing = 0;
    EXPECT_FALSE(glyph_outline(r.glyphs, s, {0, 0}, missing).has_value());
    EXPECT_EQ(missing, r.missing);
  }
  const auto none = glyph_outline({}, s, {3, 4}, missing);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->currentPoint().x, 3) << "no glyphs: only the move to where they would start";
}

// ---- styles ----------------------------------------------------------------------

TEST_F(TextTest, StylesReadFromAttributeDictionaries) {
  NSMutableParagraphStyle* centred = [[[NSMutableParagraphStyle alloc] init] autorelease];
  [centred setAlignment:NSCenterTextAlignment];
  struct row {
    NSDictionary* attributes;
    const char* family;
    double size;
    const char* why;
  } rows[] = {
      {[NSDictionary dictionary], "Nimbus Sans", 12, "Helvetica 12 by default"},
      {[NSDictionary dictionaryWithObject:[TLVFont fontWithName:@"Courier" size:20] forKey:NSFontAttributeName],
       "Nimbus Mono PS", 20, "our font"},
      {[NSDictionary dictionaryWithObject:[[[TextTestFont alloc] init] autorelease] forKey:NSFontAttributeName],
       "Nimbus Roman", 30, "any object's fontName and pointSize"},
      {[NSDictionary dictionaryWithObject:@"Courier" forKey:NSFontAttributeName], "Nimbus Sans", 12,
       "not a font: the default"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    const TextStyle s = text_style_of(r.attributes);
    EXPECT_EQ(s.face.family, r.family);
    EXPECT_EQ(s.size, r.size);
  }
  NSDictionary* all = [NSDictionary
      dictionaryWithObjectsAndKeys:[NSColor colorWithDeviceRed:1 green:0.5 blue:0 alpha:0.25],
                                   NSForegroundColorAttributeName, [NSColor colorWithDeviceWhite:0.5 alpha:1],
                                   NSBackgroundColorAttributeName, [NSNumber numberWithInt:NSUnderlineStyleDouble],
                                   NSUnderlineStyleAttributeName, [NSNumber numberWithInt:1],
                                   NSStrikethroughStyleAttributeName, [NSNumber numberWithInt:0], NSKernAttributeName,
                                   centred, NSParagraphStyleAttributeName, nil];
  const TextStyle s = text_style_of(all);
  EXPECT_EQ(s.foreground.r, 1);
  EXPECT_EQ(s.foreground.g, 0.5);
  EXPECT_EQ(s.foreground.a, 0.25);
  ASSERT_TRUE(s.background.has_value());
  EXPECT_NEAR(s.background->b, 0.5, 1e-6) << "grey read as device RGB";
  EXPECT_EQ(s.underline, Underline::twice);
  EXPECT_TRUE(s.strikethrough);
  ASSERT_TRUE(s.kern.has_value());
  EXPECT_EQ(*s.kern, 0);
  EXPECT_EQ(s.alignment, TextAlignment::centre);
  EXPECT_EQ(text_style_of([NSDictionary dictionaryWithObject:[NSNumber numberWithInt:1]
                                                       forKey:NSUnderlineStyleAttributeName])
                .underline,
            Underline::single);
  EXPECT_FALSE(text_style_of([NSDictionary dictionary]).kern.has_value()) << "no kerning attribute: the font's own";
}

}  // namespace
}  // namespace tlv_test
