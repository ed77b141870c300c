// The screen, window and display natives of the native library's table:
// screen sizes from the window system's screens, images of windows and of
// screen rectangles read back from X, window sizes, bounds and order. The
// menu bar, display modes and iChat Theater have no counterpart here.
// Thread: executer of the calling process; screens and windows are asked
// on the main thread (hop, waits), X images on our own connection.
#import <AppKit/AppKit.h>

#include <string>

#include "Canvas/CanvasRules.h"
#include "Canvas/XScreen.h"
#include "GraphicEngine/GraphicEngine.h"
#include "GraphicEngine/GraphicsValues.h"
#include "NativeScheme/NativeRegistry.h"
#include "platform/drawing/TLVBitmapImageRep.h"
#include "platform/mainthread/MainThread.h"
#include "scheme/heap.h"
#include "scheme/native_args.h"

namespace tlv {

namespace {

using platform::MainThread;

cell* not_available(scheme* sc, const char* what) {
  gfx_error(std::string(what) + " is not available on this platform");
  return sc->F;
}

// A screen's frame, main screen when index < 0; false for an index past
// the list. Thread: main (hop, waits).
bool screen_frame(int64_t index, NSRect& out) {
  bool found = false;
  MainThread::performAndWait([&] {
    NSArray* screens = [NSScreen screens];
    NSScreen* s = index < 0 ? [NSScreen mainScreen]
                  : static_cast<uint64_t>(index) < [screens count] ? [screens objectAtIndex:static_cast<NSUInteger>(index)]
                                                                    : nil;
    if (s != nil) {
      out = [s frame];
      found = true;
    }
  });
  return found;
}

// A new opaque bitmap of an X rectangle, in a cell; '() when it is at most
// one pixel wide or cannot be read.
cell* x_image(scheme* sc, unsigned long window, drawing::PixelRect area) {
  if (area.w <= 1 || area.h < 1) return sc->NIL;
  TLVBitmapImageRep* bitmap = [[TLVBitmapImageRep alloc] initWithPixelsWide:area.w
                                                                 pixelsHigh:area.h
                                                              bitsPerSample:8
                                                            samplesPerPixel:4
                                                                   hasAlpha:YES
                                                               bitmapFormat:static_cast<NSBitmapFormat>(1)];
  drawing::Raster r;
  if (bitmap == nil || !drawing::raster_of(bitmap, r) || !canvas::x_read(window, area, r)) {
    [bitmap release];
    return sc->NIL;
  }
  return mk_objc(sc, bitmap);
}

// ---- natives -------------------------------------------------------------------

cell* get_screen_size(scheme* sc, cell*) {
  NSRect f;
  if (!gfx_display() || !screen_frame(-1, f)) return gfx_no_display(sc);
  return gfx_reals(sc, {f.size.width, f.size.height}, true);
}

cell* hide_menu(scheme* sc, cell*) { return not_available(sc, "gfx:hide-menu: hiding the menu bar and Dock"); }
cell* show_menu(scheme* sc, cell*) { return not_available(sc, "gfx:show-menu: hiding the menu bar and Dock"); }
cell* set_display_resolution(scheme* sc, cell*) {
  return not_available(sc, "gfx:set-display-resolution: switching display modes");
}
cell* set_ichat_view(scheme* sc, cell*) { return not_available(sc, "gfx:set-ichat-view: iChat Theater"); }
cell* get_ichat_dimensions(scheme* sc, cell*) { return not_available(sc, "gfx:get-ichat-dimensions: iChat Theater"); }

cell* window_to_front(scheme* sc, cell* args) {
  GraphicView* canvas = nil;
  if (!gfx_canvas(argument(args, 0), canvas, "First argument must be a canvas")) return sc->F;
  [canvas orderFront];
  return sc->T;
}

cell* get_display_resolution(scheme* sc, cell* args) {
  const int64_t index = integer_argument(args, 0);
  if (!gfx_display()) return gfx_no_display(sc);
  NSRect f;
  if (index < 0 || !screen_frame(index, f)) {
    gfx_error("No screen " + std::to_string(index));
    return sc->F;
  }
  cell* w = mk_integer(sc, static_cast<int64_t>(f.size.width));
  gc_protected keep(sc, w);
  return cons(sc, w, mk_integer(sc, static_cast<int64_t>(f.size.height)));
}

cell* get_image_from_screen(scheme* sc, cell* args) {
  const drawing::Rect r{real_argument(args, 0), real_argument(args, 1), real_argument(args, 2),
                        real_argument(args, 3)};
  int width = 0, height = 0;
  if (!gfx_display() || !canvas::x_root_size(width, height)) return gfx_no_display(sc);
  return x_image(sc, 0, canvas::x_area(r, width, height));
}

// A window's content area (a canvas's window for a canvas).
cell* get_image_from_window(scheme* sc, cell* args) {
  cell* first = argument(args, 0);
  id object = is_objc(first) ? static_cast<id>(objc_value(first)) : nil;
  if (![object isKindOfClass:[NSWindow class]] && ![object isKindOfClass:[GraphicView class]]) {
    gfx_error("First argument must be a window");
    return sc->F;
  }
  if (!gfx_display()) return gfx_no_display(sc);
  unsigned long window = 0;
  if ([object isKindOfClass:[GraphicView class]])
    window = [static_cast<GraphicView*>(object) windowRef];
  else
    MainThread::performAndWait([&] { window = reinterpret_cast<unsigned long>([object windowRef]); });
  int width = 0, height = 0;
  if (window == 0 || !canvas::x_window_size(window, width, height)) return sc->NIL;
  return x_image(sc, window, {0, 0, width, height});
}

}  // namespace

extern "C" const NativeRows tlv_native_rows_screen{
    {141, "sys:get-screen-size", get_screen_size},
    {299, "gfx:hide-menu", hide_menu},
    {300, "gfx:show-menu", show_menu},
    {301, "gfx:window-to-front", window_to_front},
    {302, "gfx:get-window-size", GraphicEngine::getCanvasSize},
    {303, "gfx:get-window-bounds", GraphicEngine::getCanvasBounds},
    {304, "gl:get-window-size", GraphicEngine::getCanvasSize},
    {305, "gl:get-window-bounds", GraphicEngine::getCanvasBounds},
    {306, "gfx:set-display-resolution", set_display_resolution},
    {307, "gfx:get-display-resolution", get_display_resolution},
    {308, "gfx:set-ichat-view", set_ichat_view},
    {309, "gfx:get-ichat-dimensions", get_ichat_dimensions},
    {310, "gfx:get-image-from-screen", get_image_from_screen},
    {311, "gfx:get-image-from-window", get_image_from_window},
};

}  // namespace tlv
