// A canvas's decisions without a display: the rectangles its drawings
// repaint (against the pixels the compositor really touches), the Scheme
// texts of mouse, drop and key events (read back by the interpreter's own
// reader, all 256 character codes), where a reopened canvas's picture
// lands, and screen rectangles in X's coordinates.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "../scheme/eval_fixture.h"
#include "Canvas/CanvasRules.h"
#include "platform/drawing/Compositor.h"

namespace {

using tlv::drawing::PathGeometry;
using tlv::drawing::Point;
using tlv::drawing::Rect;

// The pixels a draw changed, as a y-up rectangle of whole pixels.
struct touched_pixels {
  bool any = false;
  Rect box;
};

// Paints the path in opaque red on a cleared square raster and scans for pixels that are no longer
// zero. Only size x size pixels are looked at, so any part of a path outside them goes unseen.
touched_pixels touched_by(const PathGeometry& path, double width, bool stroked, int size = 200) {
  std::vector<unsigned char> memory(static_cast<size_t>(size) * size * 4, 0);
  tlv::drawing::Raster r;
  r.data = memory.data();
  r.width = r.height = size;
  r.bytesPerRow = static_cast<size_t>(size) * 4;
  // With alpha first, byte 4 * x of a row is that pixel's alpha. The scan below relies on this: an
  // edge pixel that is only partly covered counts as touched too.
  r.layout.format = tlv::drawing::ALPHA_FIRST;
  const auto red = tlv::drawing::Paint::of({1, 0, 0, 1});
  // The first paint strokes and the second fills, so one of them is red and the other paints
  // nothing.
  tlv::drawing::Compositor::drawPath(r, path, stroked ? red : tlv::drawing::Paint::nothing(),
                                     stroked ? tlv::drawing::Paint::nothing() : red, width, true);
  // The box starts inside out: the first touched pixel replaces all four values, and an x1 still
  // at -1 after the scan means that nothing was touched.
  int x0 = size, x1 = -1, top = size, bottom = -1;
  for (int y = 0; y < size; y++)
    for (int x = 0; x < size; x++)
      if (r.row(y)[4 * x] != 0) x0 = std::min(x0, x), x1 = std::max(x1, x), top = std::min(top, y), bottom = std::max(bottom, y);
  if (x1 < 0) return {};
  // Raster rows count from the top, the box's y from the bottom. With size 200, touched rows 140
  // to 179 give y = 200 - 1 - 179 = 20 and h = 179 - 140 + 1 = 40.
  return {true, {double(x0), double(size - 1 - bottom), double(x1 - x0 + 1), double(bottom - top + 1)}};
}

PathGeometry rectangle(double x, double y, double w, double h) {
  PathGeometry p;
  p.appendRect({x, y, w, h});
  return p;
}

// The sharp corner is at (110, 30): each side rises or falls 20 over a run of 100, so the sine of
// half the angle is 20 / sqrt(100 x 100 + 20 x 20) = 1 / sqrt 26, and a mitre there reaches half
// the width times sqrt 26.
PathGeometry triangle() {
  PathGeometry p;
  p.moveTo({10, 10});
  p.lineTo({110, 30});
  p.lineTo({10, 50});
  p.close();
  return p;
}

TEST(CanvasRulesTest, RepaintRectanglesHoldEveryPixelTheDrawTouches) {
  struct row {
    PathGeometry path;
    double width;
    bool stroked;
    Rect expected;  // by hand: bounds grown by the stroke's reach and one pixel, rounded out
    const char* why;
  };
  // First row: the bounds run from 20 to 80 and from 20 to 60. A reach of 0.71 and one pixel make
  // 18.29 to 81.71 and 18.29 to 61.71, rounded outwards to 18 to 82 and 18 to 62, hence 64 by 44.
  // The triangle grows by 11.2 on every side, so -1.2 becomes -2 and 121.2 becomes 122, hence the
  // width 124.
  const row rows[] = {
      {rectangle(20, 20, 60, 40), 1, true, {18, 18, 64, 44}, "width 1: corners reach 0.5 x sqrt 2, and a pixel"},
      {rectangle(20, 20, 60, 40), 10, true, {11, 11, 78, 58},
       "width 10: the mitred corners reach 5 x sqrt 2 = 7.07, past the 5 of half the width"},
      {rectangle(20, 20, 60, 40), 1, false, {19, 19, 62, 42}, "a fill: the bounds and the antialiased edge"},
      {triangle(), 4, true, {-2, -2, 124, 64},
       "a sharp join: 2 x sqrt 26 = 10.2 beyond (110, 30), where the stroke's tip is"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    const Rect got = tlv::canvas::path_repaint(r.path, r.width, r.stroked);
    // The expected sides are whole numbers after rounding out, so the doubles can be compared
    // exactly.
    EXPECT_EQ(got.x, r.expected.x);
    EXPECT_EQ(got.y, r.expected.y);
    EXPECT_EQ(got.w, r.expected.w);
    EXPECT_EQ(got.h, r.expected.h);
    const touched_pixels t = touched_by(r.path, r.width, r.stroked);
    // A draw that left no pixel would prove nothing about the rectangle, so the test stops here.
    ASSERT_TRUE(t.any);
    // The raster begins at 0, so a repaint rectangle that starts lower, such as the triangle's at
    // -2, is compared from 0.
    EXPECT_GE(t.box.x, std::max(0.0, got.x));
    EXPECT_GE(t.box.y, std::max(0.0, got.y));
    EXPECT_LE(t.box.x + t.box.w, got.x + got.w);
    EXPECT_LE(t.box.y + t.box.h, got.y + got.h);
  }
  // A vertical line of width 1 repaints a rectangle, not a sliver of none.
  const Rect line = tlv::canvas::line_repaint({10, 10}, {10, 50}, 1);
  // The line's bounds have no width at all. Growing x = 10 by the reach and a pixel on both sides
  // ends between 8 and 9 and between 11 and 12, which rounds out to 8 to 12.
  EXPECT_EQ(line.x, 8);
  EXPECT_EQ(line.y, 8);
  EXPECT_EQ(line.w, 4);
  EXPECT_EQ(line.h, 44);
  EXPECT_EQ(tlv::canvas::path_repaint(PathGeometry{}, 1, true).w, 0) << "an empty path repaints nothing";
}

// The texts evaluated by an interpreter whose event procedures answer what
// they were given.
class EventTextTest : public EvalTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first, because the definitions below are evaluated through it.
    EvalTest::SetUp();
    // The answer carries the direction and the character's code as a number, so pressing a gives
    // (down 97) and the comparison does not depend on how a character is printed.
    value("(define (gfx:canvas-key-down c) (cons 'down (cons (char->integer c) '())))");
    value("(define (gfx:canvas-key-up c) (cons 'up (cons (char->integer c) '())))");
    // Each procedure answers its own name and then its arguments in order, so a wrong procedure or
    // swapped coordinates would show in the result.
    for (const char* name : {"io:mouse-down", "io:mouse-up", "io:mouse-drag", "io:right-mouse-down",
                             "io:right-mouse-up", "io:right-mouse-drag"})
      value(std::string("(define (") + name + " x y who) (cons '" + name + " (cons x (cons y (cons who '())))))");
    value("(define (io:mouse-dropped x y board who) (cons x (cons y (cons board (cons who '())))))");
  }
};

TEST_F(EventTextTest, KeyTextsReadBackAsTheirCharacter) {
  struct row {
    std::string characters;
    std::optional<std::string> text;
    const char* why;
  };
  // The characters are UTF-8 bytes: C3 A9 is one character, (3 << 6) | 0x29 = 0xE9, while "ab" is
  // two and sends nothing. Control characters with a reader name use it; other awkward ones go by
  // hexadecimal code.
  const row rows[] = {
      {"a", "(gfx:canvas-key-down #\\a)\n", "a letter as itself"},
      {"\x1b", "(gfx:canvas-key-down #\\esc)\n", "Escape by the reader's name"},
      {"\r", "(gfx:canvas-key-down #\\return)\n", "Return"},
      {" ", "(gfx:canvas-key-down #\\space)\n", "space"},
      {"\t", "(gfx:canvas-key-down #\\tab)\n", "tab"},
      {"\x7f", "(gfx:canvas-key-down #\\del)\n", "delete"},
      {"(", "(gfx:canvas-key-down #\\x28)\n", "a parenthesis would end the form: by its code"},
      {"\xc3\xa9", "(gfx:canvas-key-down #\\xE9)\n", "e acute, U+00E9, by its code"},
      {"\xef\x9c\x80", std::nullopt, "an arrow (U+F700, a function key): no character, nothing sent"},
      {"", std::nullopt, "no characters"},
      {"ab", std::nullopt, "two characters"},
      {"\xff", std::nullopt, "invalid UTF-8"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(tlv::canvas::key_text(r.characters, true), r.text);
  }
  EXPECT_EQ(tlv::canvas::key_character("\x1b"), 0x1B) << "Escape is tested by its character";
  // Every code up to 255, pressed and released, reads back as itself.
  for (int code = 0; code < 256; code++) {
    // Encodes the code by hand: one byte below 0x80, two from there to 0xFF, so 0xE9 becomes C3
    // A9. Code 0 is a string of length 1 holding a zero byte, not the empty string that sends
    // nothing.
    std::string utf8;
    if (code < 0x80) {
      utf8 = std::string(1, static_cast<char>(code));
    } else {
      utf8 = {static_cast<char>(0xC0 | (code >> 6)), static_cast<char>(0x80 | (code & 0x3F))};
    }
    for (bool down : {true, false}) {
      const std::optional<std::string> text = tlv::canvas::key_text(utf8, down);
      // The text is dereferenced next, so a missing one must end the test here.
      ASSERT_TRUE(text.has_value()) << code;
      EXPECT_EQ(value(*text), std::string(down ? "(down " : "(up ") + std::to_string(code) + ")") << *text;
    }
  }
}

TEST_F(EventTextTest, MouseAndDropTextsReadBackAsTheirValues) {
  // Only the address matters, as the hexadecimal string that names the canvas. No object lives
  // there, so the text functions must not read through the pointer.
  const void* canvas = reinterpret_cast<const void*>(0x55d0c0ffee10);
  struct row {
    tlv::canvas::MouseAction action;
    bool right;
    double x, y;
    std::string text;
    std::string value;
    const char* why;
  };
  // Each row holds the text sent and then the interpreter's answer. A third is sent as 0.333333,
  // so the reader gets that rounded number and the digits after it are lost for good; 100 has no
  // fraction and stays an integer.
  const row rows[] = {
      {tlv::canvas::MouseAction::down, false, 100, 200, "(io:mouse-down 100 200 \"0x55d0c0ffee10\")",
       "(io:mouse-down 100 200 \"0x55d0c0ffee10\")", "whole numbers as integers"},
      {tlv::canvas::MouseAction::up, false, 12.25, 3.5, "(io:mouse-up 12.25 3.5 \"0x55d0c0ffee10\")",
       "(io:mouse-up 12.25000000000000000000000 3.50000000000000000000000 \"0x55d0c0ffee10\")",
       "fractions as %g writes them, read back as reals"},
      {tlv::canvas::MouseAction::drag, true, 1.0 / 3, 7, "(io:right-mouse-drag 0.333333 7 \"0x55d0c0ffee10\")",
       "(io:right-mouse-drag 0.33333299999999999041478 7 \"0x55d0c0ffee10\")",
       "six significant digits; the right button's text"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    const std::string text = tlv::canvas::mouse_text(r.action, r.right, r.x, r.y, canvas);
    EXPECT_EQ(text, r.text);
    EXPECT_EQ(value(text), r.value);
  }
  // The quotes and the backslash must be escaped in the text, or the string would end at the first
  // inner quote. The interpreter's answer prints them bare.
  const std::string drop = tlv::canvas::drop_text(5, 6, "Apple \"Drag\" \\ board", canvas);
  EXPECT_EQ(value(drop), "(5 6 \"Apple \"Drag\" \\ board\" \"0x55d0c0ffee10\")")
      << "the pasteboard's name reads back whole: " << drop;
}

TEST(CanvasRulesTest, AHeldKeySendsOneDownAndOneUp) {
  struct event {
    bool press;
    unsigned key;
    bool repeatFollows;
    bool sent;
    const char* why;
  };
  // The rows are one sequence and their order matters. The release of 38 with a repeat following
  // leaves the key held, so the press after it is not sent either; only the later plain release
  // ends the hold. Key 9 goes its own way meanwhile.
  const event events[] = {
      {true, 38, false, true, "a pressed"},
      {true, 38, false, false, "auto-repeat as a further press"},
      {false, 38, true, false, "X's repeat pair: a release with a press of it at the same time"},
      {true, 38, false, false, "the pair's press"},
      {true, 9, false, true, "Escape pressed meanwhile"},
      {false, 9, false, true, "and released"},
      {false, 38, false, true, "a released at last"},
      {false, 38, false, false, "a release of a key not held"},
      {true, 38, false, true, "pressed again"},
  };
  // One object serves all the events, since each answer depends on which keys the earlier ones
  // left held.
  tlv::canvas::HeldKeys keys;
  for (const event& e : events) {
    SCOPED_TRACE(e.why);
    EXPECT_EQ(e.press ? keys.press(e.key) : keys.release(e.key, e.repeatFollows), e.sent);
  }
}

TEST(CanvasRulesTest, AReopenedCanvasKeepsItsLowerLeft) {
  struct row {
    int oldSize, newSize;
    tlv::drawing::PixelRect from, to;
    const char* why;
  };
  // The rectangles count y from the top, so keeping the lower left means moving y. From 600 to 300
  // the source starts at row 600 - 300 = 300; from 600 to 800 the target starts at row 800 - 600 =
  // 200. Source and target have the same size, so nothing is scaled.
  const row rows[] = {
      {600, 300, {0, 300, 300, 300}, {0, 0, 300, 300}, "smaller: the lower-left 300 x 300, the top and right cut"},
      {600, 800, {0, 0, 600, 600}, {0, 200, 600, 600}, "larger: the whole picture at the bottom left"},
      {600, 600, {0, 0, 600, 600}, {0, 0, 600, 600}, "the same size: all of it where it was"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    const tlv::canvas::PictureMove m = tlv::canvas::reopen_move(r.oldSize, r.oldSize, r.newSize, r.newSize);
    // Compared as lists so that a failure prints all four numbers.
    EXPECT_EQ(std::vector<int>({m.from.x, m.from.y, m.from.w, m.from.h}),
              std::vector<int>({r.from.x, r.from.y, r.from.w, r.from.h}));
    EXPECT_EQ(std::vector<int>({m.to.x, m.to.y, m.to.w, m.to.h}), std::vector<int>({r.to.x, r.to.y, r.to.w, r.to.h}));
  }
}

TEST(CanvasRulesTest, ScreenRectanglesInXCoordinates) {
  struct row {
    Rect r;
    tlv::drawing::PixelRect expected;
    const char* why;
  };
  // Third row: x runs from 1200 to 1400 and is cut at 1280, leaving 80. The top would be 1024 -
  // 1200 = -176 and is held at 0, the bottom is 1024 - 1000 = 24, leaving a height of 24.
  const row rows[] = {
      {{100, 100, 200, 200}, {100, 724, 200, 200}, "1024 - (100 + 200) from the root's top"},
      {{0, 0, 100, 100}, {0, 924, 100, 100}, "the bottom-left corner of the screen"},
      {{1200, 1000, 200, 200}, {1200, 0, 80, 24}, "held within the root"},
      {{10, 10, 0.5, 10}, {0, 0, 0, 0}, "less than a pixel wide: nothing"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    const tlv::drawing::PixelRect a = tlv::canvas::x_area(r.r, 1280, 1024);
    EXPECT_EQ(std::vector<int>({a.x, a.y, a.w, a.h}),
              std::vector<int>({r.expected.x, r.expected.y, r.expected.w, r.expected.h}));
  }
}

}  // namespace
