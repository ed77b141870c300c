// A canvas's decisions (CanvasRules.h).
// Thread: any.
#include "Canvas/CanvasRules.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/drawing/Compositor.h"

namespace tlv::canvas {

namespace {

// The far edges are rounded up before the size is taken, so partly covered pixels at both ends are
// included: x from 1.2 to 3.5 gives left 1 and width 3, where rounding the width 2.3 alone could
// miss a column.
drawing::Rect rounded_out(double x0, double y0, double x1, double y1) {
  const double left = std::floor(x0), bottom = std::floor(y0);
  return {left, bottom, std::ceil(x1) - left, std::ceil(y1) - bottom};
}

// The code points of UTF-8 text; none for invalid bytes.
std::optional<std::u32string> code_points(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits tell how many continuation bytes follow. A continuation byte in
    // the lead position, or 0xF8 and above, matches no pattern and makes the whole text invalid.
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    // A sequence cut off by the end of the string is refused before its missing bytes are read.
    if (extra < 0 || i + static_cast<size_t>(extra) >= s.size()) return std::nullopt;
    // The mask keeps the lead byte's payload: five bits for one extra byte, four for two, three
    // for three. Bytes C3 A9 give 3, then (3 << 6) | 0x29 = 0xE9.
    char32_t v = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra; k++) {
      const unsigned char t = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((t & 0xC0) != 0x80) return std::nullopt;
      v = (v << 6) | (t & 0x3F);
    }
    out.push_back(v);
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

// Characters written as themselves after #\ and read back alike: letters,
// digits and the punctuation that neither ends an atom nor quotes.
bool plain(char32_t c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  // strchr also finds the terminating zero of its string, so code 0 would count as plain without
  // the last test.
  return c < 0x80 && std::strchr("!$%&*+-./:<=>?@^_~[]{}", static_cast<int>(c)) != nullptr && c != 0;
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(static_cast<float>(v)));
  return text;
}

}  // namespace

// ---- repaint rectangles ----------------------------------------------------------

drawing::Rect path_repaint(const drawing::PathGeometry& path, double width, bool stroked) {
  // An empty path gives an empty rectangle; without this return the margin below would still ask
  // for some pixels to be repainted.
  if (path.empty()) return {};
  const drawing::Rect b = path.bounds();
  const double reach = (stroked ? drawing::Compositor::strokeReach(path, width) : 0.0) + 1.0;
  return rounded_out(b.x - reach, b.y - reach, b.maxX() + reach, b.maxY() + reach);
}

drawing::Rect line_repaint(drawing::Point a, drawing::Point b, double width) {
  // A width of zero or less counts as 1, a reach of 1.5. With width 2, a line from (10, 10) to
  // (20, 10) has reach 2 and repaints x 8 to 22 and y 8 to 12.
  const double reach = (width > 0 ? width : 1.0) / 2.0 + 1.0;
  return rounded_out(std::min(a.x, b.x) - reach, std::min(a.y, b.y) - reach, std::max(a.x, b.x) + reach,
                     std::max(a.y, b.y) + reach);
}

// ---- event texts -----------------------------------------------------------------

std::string canvas_address(const void* canvas) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(canvas));
  return text;
}

std::string mouse_text(MouseAction action, bool right, double x, double y, const void* canvas) {
  const char* kind = action == MouseAction::down ? "down" : action == MouseAction::up ? "up" : "drag";
  return std::string(right ? "(io:right-mouse-" : "(io:mouse-") + kind + " " + number(x) + " " + number(y) + " \"" +
         canvas_address(canvas) + "\")";
}

std::string drop_text(double x, double y, const std::string& pasteboard, const void* canvas) {
  return "(io:mouse-dropped " + number(x) + " " + number(y) + " " + quoted(pasteboard) + " \"" +
         canvas_address(canvas) + "\")";
}

long key_character(const std::string& characters) {
  const std::optional<std::u32string> points = code_points(characters);
  // Invalid UTF-8, an empty text and a letter followed by a separate combining mark all end here
  // as -1, which key_text turns into no event.
  if (!points || points->size() != 1) return -1;
  return static_cast<long>((*points)[0]);
}

std::optional<std::string> key_text(const std::string& characters, bool down) {
  const long c = key_character(characters);
  if (c < 0 || c > 255) return std::nullopt;
  std::string name;
  switch (c) {
    case 0x1B: name = "esc"; break;
    case '\r': name = "return"; break;
    case ' ': name = "space"; break;
    case '\t': name = "tab"; break;
    case 0x7F: name = "del"; break;
    default:
      // Codes that would end or alter the character's text go to the hexadecimal form instead: an
      // opening parenthesis becomes x28, and 0xE9 becomes xE9. The range check above keeps this to
      // two digits, well within the buffer.
      if (plain(static_cast<char32_t>(c))) {
        name = std::string(1, static_cast<char>(c));
      } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "x%02X", static_cast<unsigned>(c));
        name = hex;
      }
  }
  return std::string(down ? "(gfx:canvas-key-down #\\" : "(gfx:canvas-key-up #\\") + name + ")\n";
}

bool HeldKeys::press(unsigned keyCode) {
  if (std::find(held_.begin(), held_.end(), keyCode) != held_.end()) return false;
  held_.push_back(keyCode);
  return true;
}

bool HeldKeys::release(unsigned keyCode, bool repeatFollows) {
  // The key stays in the list, so the press that follows is refused by press() too. A held key
  // thus gives press true, release false, press false, and true only for the final release.
  if (repeatFollows) return false;
  const auto at = std::find(held_.begin(), held_.end(), keyCode);
  // A release without a recorded press, such as a key already down when the canvas got the events,
  // sends no key-up.
  if (at == held_.end()) return false;
  held_.erase(at);
  return true;
}

// ---- reopening -------------------------------------------------------------------

PictureMove reopen_move(int oldWidth, int oldHeight, int newWidth, int newHeight) {
  // The common size is cut to zero for negative input. Going from 100x80 to 60x50 keeps 60x50,
  // taken from old row 30 and placed at new row 0; going to 60x100 takes old row 0 and places it
  // at row 20.
  const int w = std::max(0, std::min(oldWidth, newWidth)), h = std::max(0, std::min(oldHeight, newHeight));
  // The lower left: the last h rows of each.
  return {{0, oldHeight - h, w, h}, {0, newHeight - h, w, h}};
}

// ---- screens ---------------------------------------------------------------------

int x_top(double y, double height, int rootHeight) {
  // The rectangle's upper edge is y + height above the bottom: with a root 1080 high, y 100 and
  // height 200 give row 780.
  return static_cast<int>(std::lround(rootHeight - (y + height)));
}

drawing::PixelRect x_area(const drawing::Rect& r, int rootWidth, int rootHeight) {
  // The size tests are written negated so that NaN fails them as well; an infinite size is caught
  // by the upper limits.
  if (!(r.w >= 1) || !(r.h >= 1) || !std::isfinite(r.x) || !std::isfinite(r.y) || r.w > 1e6 || r.h > 1e6) return {};
  // Edges are rounded first and the size taken from them, so rectangles that share an edge get no
  // gap or overlap. Clipping follows: x -10 with width 50 becomes x 0 with width 40.
  const int x0 = std::max(0, static_cast<int>(std::lround(r.x)));
  const int top = std::max(0, x_top(r.y, r.h, rootHeight));
  const int x1 = std::min(rootWidth, static_cast<int>(std::lround(r.x + r.w)));
  const int bottom = std::min(rootHeight, static_cast<int>(std::lround(rootHeight - r.y)));
  // A rectangle wholly outside the root has its edges crossed by the clipping; without this test
  // its size would come out negative.
  if (x1 <= x0 || bottom <= top) return {};
  return {x0, top, x1 - x0, bottom - top};
}

}  // namespace tlv::canvas
