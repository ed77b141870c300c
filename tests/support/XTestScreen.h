// The X display a test runs on (xvfb-run's), read back from the root with
// XGetImage, and XTest's input into it: an XSync and 50 ms after each
// event, as events sent closer together merge.
// Thread: the test's. Include it after the other headers: Xlib's macros
// (None, Status, Bool) would break them.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <thread>
#include <vector>

namespace tlv_test {

class XTestScreen {
 public:
  XTestScreen() : d_(XOpenDisplay(nullptr)) {}
  ~XTestScreen() {
    if (d_) XCloseDisplay(d_);
  }
  XTestScreen(const XTestScreen&) = delete;
  XTestScreen& operator=(const XTestScreen&) = delete;

  Display* display() const { return d_; }
  int width() const { return DisplayWidth(d_, DefaultScreen(d_)); }
  int height() const { return DisplayHeight(d_, DefaultScreen(d_)); }
  // A pixel of the root as (r, g, b).
  std::vector<int> pixel(int x, int y) const {
    XSync(d_, False);
    XImage* image = XGetImage(d_, DefaultRootWindow(d_), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    const unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return {int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)};
  }
  void settle() const {
    XSync(d_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  void moveTo(int x, int y) const {
    XTestFakeMotionEvent(d_, DefaultScreen(d_), x, y, 0);
    settle();
  }
  void button(bool down) const {
    XTestFakeButtonEvent(d_, 1, down, 0);
    settle();
  }
  void key(KeySym sym, bool down) const {
    XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, sym), down, 0);
    settle();
  }

 private:
  Display* d_;
};

}  // namespace tlv_test
