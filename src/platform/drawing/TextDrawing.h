// Text on pango + cairo: measuring, drawing into bitmaps through the
// compositor, and glyph outlines appended to path geometry. Sizes are the
// bitmap's units: a 24 unit font has a 24 pixel em. Positions are y up from
// the bottom row, as every drawing's are; text is UTF-8 (invalid bytes are
// drawn as replacement characters).
// Thread: any; each thread lays text out in a pango context of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/drawing/FontResolver.h"
#include "platform/drawing/PathGeometry.h"
#include "platform/drawing/Raster.h"

namespace tlv::drawing {

// The platform's paragraph alignments by number.
enum class TextAlignment : uint8_t { left = 0, right = 1, centre = 2, justified = 3, natural = 4 };

enum class Underline : uint8_t { none, single, twice };

// The platform's string drawing option bits that drawing honours.
enum TextDrawingOptions : int64_t {
  // Lines laid from the rectangle's top and wrapped at its width, rather
  // than one line whose baseline starts at the rectangle's origin.
  USES_LINE_FRAGMENT_ORIGIN = 1,
  // Lines spaced by the font's full line height, its line gap included.
  USES_FONT_LEADING = 2,
};

// How text looks. Underline and strikethrough are drawn in the foreground
// colour; a background colour fills the box of each run of text.
struct TextStyle {
  FontFace face{"Nimbus Sans"};
  double size = 12;
  Colour foreground{0, 0, 0, 1};
  std::optional<Colour> background;
  Underline underline = Underline::none;
  bool strikethrough = false;
  // None: the font's own kerning. 0 turns kerning off; any other value is
  // added between characters, in the bitmap's units.
  std::optional<double> kern;
  TextAlignment alignment = TextAlignment::natural;
};

struct TextSize {
  double width = 0, height = 0;
};

// The size of the text laid out without wrapping, line breaks kept.
TextSize text_size(const std::string& text, const TextStyle& style);
// With USES_LINE_FRAGMENT_ORIGIN: (0 0 w h) of the text wrapped at `width`
// (the height only limits nothing). Without: the one-line box about the
// baseline, (0 -descent w ascent+descent).
Rect text_bounds(const std::string& text, const TextStyle& style, double width, double height, int64_t options);

// The first line's box has its lower-left corner at `at`, later lines below.
void draw_text_at(const Raster& target, const std::string& text, const TextStyle& style, Point at);
// Lines laid from the rectangle's top, wrapped at its width, clipped to it.
void draw_text_in(const Raster& target, const std::string& text, const TextStyle& style, const Rect& r);
// With USES_LINE_FRAGMENT_ORIGIN as draw_text_in but not clipped; without,
// one line whose baseline starts at the rectangle's origin, not wrapped.
void draw_text_with(const Raster& target, const std::string& text, const TextStyle& style, const Rect& r,
                    int64_t options);

// Glyph outlines of the shaped text, the first baseline starting at
// `start`, and last a move to where the next glyph would start.
PathGeometry text_outline(const std::string& text, const TextStyle& style, Point start);
// The outlines of the face's glyphs by index, one after another along the
// baseline from `start`, and a move past the last; none when the face lacks
// a glyph, the first such one put in `missing`.
std::optional<PathGeometry> glyph_outline(const std::vector<int64_t>& glyphs, const TextStyle& style, Point start,
                                          int64_t& missing);
// How many glyphs the style's face has.
uint32_t glyph_count(const TextStyle& style);
// The face's glyphs for the text as shaping gives them, in order.
std::vector<uint32_t> shaped_glyphs(const std::string& text, const TextStyle& style);
// The family name of the face the layout uses for the style.
std::string face_family(const TextStyle& style);

}  // namespace tlv::drawing
