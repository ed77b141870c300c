// What a canvas decides, as plain functions over plain values, tested
// without a display: the rectangle a drawing repaints, the Scheme texts of
// mouse, drop and key events, where the old picture lands when a canvas
// reopens at another size, and screen rectangles in X's coordinates.
// Thread: any; nothing here keeps state.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/drawing/PathGeometry.h"
#include "platform/drawing/Raster.h"

namespace tlv::canvas {

// ---- repaint rectangles ----

// The rectangle a path drawn with these paints touches, rounded out to
// whole pixels: its bounds, joined with its stroke's reach (a mitred
// join's tip included) when stroked, grown by one pixel for the
// antialiased edge.
drawing::Rect path_repaint(const drawing::PathGeometry& path, double width, bool stroked);
// A line from a to b `width` wide (butt ends): the rectangle the two points
// span, grown by half the width and one pixel, rounded out.
drawing::Rect line_repaint(drawing::Point a, drawing::Point b, double width);

// ---- event texts ----

enum class MouseAction { down, up, drag };

// "0x" and the address in lowercase hexadecimal: how Scheme tells canvases
// apart.
std::string canvas_address(const void* canvas);
// "(io:mouse-down 120 45.5 \"0x...\")" and the five others; coordinates
// as 32-bit floats in printf's %g.
std::string mouse_text(MouseAction action, bool right, double x, double y, const void* canvas);
// "(io:mouse-dropped x y \"pasteboard\" \"0x...\")", the pasteboard's
// name escaped (\" and \\) so that the text reads back as it was.
std::string drop_text(double x, double y, const std::string& pasteboard, const void* canvas);
// "(gfx:canvas-key-down #\\a)\n" or the key-up text for the key's
// characters (UTF-8). One character only, as a character the reader
// knows: #\esc, #\return, #\space, #\tab, #\del, a printable ASCII
// character as itself, any other code up to 255 as #\xHH. Nothing for
// keys without one such character (function keys, arrows, empty or
// several characters).
std::optional<std::string> key_text(const std::string& characters, bool down);
// The code of the one character of a key, or -1 (Escape is 0x1B).
long key_character(const std::string& characters);

// The keys held down on a canvas, so that a held key sends one key-down
// and one key-up: the window system's auto-repeat comes as further presses
// (not always marked as repeats) and, from X, as a release and a press at
// the same moment.
class HeldKeys {
 public:
  // A press: whether to send it (the key was not held already).
  bool press(unsigned keyCode);
  // A release: whether to send it. `repeatFollows` says that the next event
  // waiting is a press of the same key at the same time: an auto-repeat
  // pair, the key still held.
  bool release(unsigned keyCode, bool repeatFollows);

 private:
  std::vector<unsigned> held_;
};

// ---- reopening ----

// A reopened canvas keeps its picture at the lower left: the old bitmap's
// rectangle drawn at (0, 0) of the new one at its own size, cut or padded
// at the top and right. The rows of the old picture that land in the new
// bitmap, in both bitmaps' top-down pixel rows.
struct PictureMove {
  drawing::PixelRect from;  // rows of the old bitmap
  drawing::PixelRect to;    // where they land in the new one
};
PictureMove reopen_move(int oldWidth, int oldHeight, int newWidth, int newHeight);

// ---- screens ----

// The top row in X's coordinates (y down from the root's top) of a
// rectangle given from the bottom of a screen `rootHeight` high.
int x_top(double y, double height, int rootHeight);
// A rectangle of the screen as whole pixels within the root, or empty.
drawing::PixelRect x_area(const drawing::Rect& r, int rootWidth, int rootHeight);

}  // namespace tlv::canvas
