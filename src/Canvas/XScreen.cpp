// Reading the X screen back (XScreen.h).
// Thread: any, under the connection's mutex.
#include "Canvas/XScreen.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <mutex>

namespace tlv::canvas {

namespace {

// The one display connection and its error state. Code using it locks `mutex` first, then gets the
// display from display_locked(); x_detectable_autorepeat works on its caller's display instead.
struct Connection {
  std::mutex mutex;
  Display* display = nullptr;
  // Set at the first attempt, so a failed open is not retried: `display` stays null and later
  // reads return false.
  bool tried = false;
  int (*previous)(Display*, XErrorEvent*) = nullptr;
  bool failed = false;  // an error came on our connection; guarded by mutex
};

Connection& connection() {
  static Connection c;
  return c;
}

// Errors on our connection (a window gone between two requests) fail the
// read; others go to the handler that was there before.
int on_error(Display* d, XErrorEvent* e) {
  // For our display this runs inside an Xlib call made with the mutex held, so locking here would
  // deadlock.
  Connection& c = connection();
  if (d == c.display) {
    c.failed = true;
    return 0;
  }
  return c.previous != nullptr ? c.previous(d, e) : 0;
}

// Caller holds the mutex.
Display* display_locked() {
  Connection& c = connection();
  if (!c.tried) {
    c.tried = true;
    c.display = XOpenDisplay(nullptr);
    // Xlib has one error handler for the whole process, hence the display test in on_error and the
    // saved previous handler.
    if (c.display != nullptr) c.previous = XSetErrorHandler(on_error);
  }
  return c.display;
}

bool viewable(Display* d, Window w, int& width, int& height) {
  XWindowAttributes a;
  // The flag stays set after an error, so it is cleared before each request it is to judge.
  connection().failed = false;
  if (!XGetWindowAttributes(d, w, &a) || connection().failed) return false;
  width = a.width;
  height = a.height;
  // The sizes are written even when the window is not viewable and the answer is false.
  return a.map_state == IsViewable;
}

}  // namespace

bool x_root_size(int& width, int& height) {
  std::lock_guard<std::mutex> lock(connection().mutex);
  Display* d = display_locked();
  if (d == nullptr) return false;
  width = DisplayWidth(d, DefaultScreen(d));
  height = DisplayHeight(d, DefaultScreen(d));
  return true;
}

bool x_window_size(unsigned long window, int& width, int& height) {
  std::lock_guard<std::mutex> lock(connection().mutex);
  Display* d = display_locked();
  return d != nullptr && viewable(d, window, width, height);
}

bool x_detectable_autorepeat(void* display) {
  if (display == nullptr) return false;
  Bool supported = False;
  return XkbSetDetectableAutoRepeat(static_cast<Display*>(display), True, &supported) && supported;
}

bool x_read(unsigned long window, drawing::PixelRect area, const drawing::Raster& into) {
  std::lock_guard<std::mutex> lock(connection().mutex);
  Display* d = display_locked();
  // The loops below write area.w x area.h pixels, so the raster must have exactly that size.
  if (d == nullptr || area.empty() || into.width != area.w || into.height != area.h) return false;
  const Window w = window != 0 ? window : DefaultRootWindow(d);
  int width = 0, height = 0;
  if (!viewable(d, w, width, height)) return false;
  // XGetImage fails for an area reaching outside the window: at width 100, x 90 with w 10 passes
  // and w 11 does not.
  if (area.x < 0 || area.y < 0 || area.x + area.w > width || area.y + area.h > height) return false;
  connection().failed = false;
  XImage* image = XGetImage(d, w, area.x, area.y, static_cast<unsigned>(area.w), static_cast<unsigned>(area.h),
                            AllPlanes, ZPixmap);
  // Waits until the server has handled every request, so that an error has reached on_error before
  // the flag is tested.
  XSync(d, False);
  if (image == nullptr || connection().failed) {
    if (image != nullptr) XDestroyImage(image);
    return false;
  }
  // The raster's guard is taken after the connection's mutex and after the server's replies.
  auto lock2 = drawing::hold(into);
  for (int y = 0; y < area.h; y++) {
    unsigned char* out = into.row(y);
    for (int x = 0; x < area.w; x++, out += 4) {
      const unsigned long p = XGetPixel(image, x, y);
      // Bytes A, R, G, B, opaque: what the screen shows.
      out[0] = 255;
      // The mask's trailing zeros give the shift: mask 0xff0000 shifts by 16, so pixel 0x336699
      // gives 0x33. Bit 63 keeps the argument nonzero, as __builtin_ctzl(0) is undefined.
      out[1] = static_cast<unsigned char>((p & image->red_mask) >> __builtin_ctzl(image->red_mask | 1ul << 63));
      out[2] = static_cast<unsigned char>((p & image->green_mask) >> __builtin_ctzl(image->green_mask | 1ul << 63));
      out[3] = static_cast<unsigned char>((p & image->blue_mask) >> __builtin_ctzl(image->blue_mask | 1ul << 63));
    }
  }
  XDestroyImage(image);
  return true;
}

}  // namespace tlv::canvas
