// The preview view in a window of the test's own under Xvfb with GLX: a
// 640x480 image fitted into the view's bounds and read back from the root
// with XGetImage, the rest of the view in the clear colour.
// Thread: the test's, the application's main thread.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#import <AppKit/AppKit.h>

#import "LiveVideo/SampleCIView.h"
#import "platform/coreimage/CIColor.h"
#import "platform/coreimage/CIImage.h"
// Last: Xlib's macros (None, Status, Bool) would break the headers above.
#include "../support/XTestScreen.h"

namespace tlv_test {
namespace {

using namespace std::chrono_literals;

const std::vector<int> RED{255, 0, 0}, GREEN{0, 255, 0}, CLEAR{0, 0, 0};

// The window system's events and the run loop's timers, for `d`.
void spin(std::chrono::milliseconds d) {
  const auto end = std::chrono::steady_clock::now() + d;
  do {
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    NSEvent* e = [NSApp nextEventMatchingMask:NSAnyEventMask
                                    untilDate:[NSDate dateWithTimeIntervalSinceNow:0.005]
                                       inMode:NSDefaultRunLoopMode
                                      dequeue:YES];
    if (e != nil) [NSApp sendEvent:e];
    [pool drain];
  } while (std::chrono::steady_clock::now() < end);
}

CIImage* plain(double r, double g, double b, double w, double h) {
  return [[CIImage imageWithColor:[CIColor colorWithRed:r green:g blue:b alpha:1]]
      imageByCroppingToRect:NSMakeRect(0, 0, w, h)];
}

// A point of the view, from its top left.
using Point = std::pair<int, int>;

class SampleCIViewGui : public ::testing::Test {
 protected:
  // The window's lower left on the screen: right of where talvoro shows its
  // log and editor windows.
  static constexpr int LEFT = 760, BOTTOM = 200;

  void SetUp() override {
    ASSERT_NE(screen_.display(), nullptr) << "run under xvfb-run -a -s '-screen 0 1600x1200x24 +extension GLX'";
    pool_ = [[NSAutoreleasePool alloc] init];
    [[NSUserDefaults standardUserDefaults]
        registerDefaults:[NSDictionary dictionaryWithObjectsAndKeys:@"YES", @"GSSuppressAppIcon", nil]];
    [NSApplication sharedApplication];
    window_ = [[NSWindow alloc] initWithContentRect:NSMakeRect(LEFT, BOTTOM, 800, 400)
                                          styleMask:NSBorderlessWindowMask
                                            backing:NSBackingStoreBuffered
                                              defer:NO];
    [window_ setReleasedWhenClosed:NO];
    view_ = [[SampleCIView alloc] initWithFrame:NSMakeRect(0, 0, 800, 400)];
    [window_ setContentView:view_];
    [window_ orderFront:nil];
  }
  void TearDown() override {
    [window_ close];
    [window_ release];
    [view_ release];
    [pool_ drain];
  }
  // Shows the image at its display size and waits for `colour` at `first`.
  bool show(CIImage* image, NSSize display, Point first, const std::vector<int>& colour) {
    [view_ setCleanRect:[image extent]];
    [view_ setDisplaySize:display];
    [view_ setImage:image];
    [window_ display];
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
      if (at(first) == colour) return true;
      spin(50ms);
    }
    return false;
  }
  // The root pixel at a point of the view.
  std::vector<int> at(Point p) const {
    const int top = screen_.height() - BOTTOM - static_cast<int>([view_ frame].size.height);
    return screen_.pixel(LEFT + p.first, top + p.second);
  }

  XTestScreen screen_;
  NSAutoreleasePool* pool_ = nil;
  NSWindow* window_ = nil;
  SampleCIView* view_ = nil;
};

// A view filled green first, so that the clear colour at the sides shows
// they were cleared, not left as they were.
TEST_F(SampleCIViewGui, TheImageFillsItsAspectCentredAndTheRestIsCleared) {
  struct Case {
    const char* why;
    int width, height;
    std::vector<Point> red, clear;
  };
  // 640x480 in 800x400: 533.33x400 from x 133.33 to 666.67; in 400x400:
  // 400x300 from y 50 to 350.
  const Case cases[] = {
      {"800x400: the full height, centred across", 800, 400,
       {{134, 200}, {666, 200}, {400, 0}, {400, 399}, {134, 0}, {666, 399}},
       {{0, 200}, {132, 200}, {668, 200}, {799, 200}, {132, 0}, {668, 399}}},
      {"400x400: the full width, centred up and down", 400, 400,
       {{200, 51}, {200, 349}, {0, 200}, {399, 200}},
       {{200, 0}, {200, 48}, {200, 351}, {200, 399}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    [window_ setContentSize:NSMakeSize(c.width, c.height)];
    [window_ setFrameOrigin:NSMakePoint(LEFT, BOTTOM)];
    ASSERT_EQ([view_ frame].size.width, c.width);
    ASSERT_TRUE(show(plain(0, 1, 0, c.width, c.height), NSMakeSize(c.width, c.height), {c.width / 2, c.height / 2},
                     GREEN))
        << "the whole view green first";
    for (const Point& p : c.clear) EXPECT_EQ(at(p), GREEN) << "at " << p.first << "," << p.second;
    ASSERT_TRUE(show(plain(1, 0, 0, 640, 480), NSMakeSize(640, 480), c.red.front(), RED));
    for (const Point& p : c.red) EXPECT_EQ(at(p), RED) << "picture at " << p.first << "," << p.second;
    for (const Point& p : c.clear) EXPECT_EQ(at(p), CLEAR) << "cleared at " << p.first << "," << p.second;
  }
  EXPECT_EQ([view_ openGLContext], nil) << "GNUstep's context is never made";
  ASSERT_NE([view_ context], nullptr);
}

// Closing the window takes the context off screen first; the view then
// draws into a new window.
TEST_F(SampleCIViewGui, AViewMovedToAnotherWindowDrawsThere) {
  ASSERT_TRUE(show(plain(1, 0, 0, 640, 480), NSMakeSize(640, 480), {400, 200}, RED));
  [view_ retain];
  [window_ close];
  spin(100ms);
  EXPECT_EQ([view_ context]->window(), 0UL) << "off screen once its window closed";
  [window_ release];
  window_ = [[NSWindow alloc] initWithContentRect:NSMakeRect(LEFT, BOTTOM, 800, 400)
                                        styleMask:NSBorderlessWindowMask
                                          backing:NSBackingStoreBuffered
                                            defer:NO];
  [window_ setReleasedWhenClosed:NO];
  [window_ setContentView:view_];
  [view_ release];
  [window_ orderFront:nil];
  ASSERT_TRUE(show(plain(0, 1, 0, 640, 480), NSMakeSize(640, 480), {400, 200}, GREEN));
  EXPECT_EQ(at({10, 200}), CLEAR);
}

}  // namespace
}  // namespace tlv_test
