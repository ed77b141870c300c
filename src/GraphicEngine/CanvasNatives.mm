// The canvas natives: making, opening, closing, sizing and locking
// canvases, their geometry, mouse registration, PDF capture, PNG capture
// and snapshots, drawing an image onto a canvas at once, the engine's
// switches and its shared off-screen bitmap. Window work hops to the main
// thread inside the canvas; full screen, screens and the mouse need a
// display.
// Thread: executer of the calling process.
#import <AppKit/AppKit.h>

#include <mutex>
#include <string>

#include "Canvas/CanvasRules.h"
#include "GraphicEngine/GraphicEngine.h"
#include "GraphicEngine/GraphicsValues.h"
#include "NativeScheme/NativeScheme.h"
#include "ObjCBridge/ObjCCells.h"
#include "platform/drawing/PNGWriter.h"
#import "platform/drawing/TLVBitmapImageRep.h"
#include "platform/mainthread/MainThread.h"
#include "scheme/native_args.h"
#include "scheme/scheme_hooks.h"

namespace tlv {

std::atomic<bool>& GraphicEngine::DEBUG_GRAPHICS = canvas::DEBUG_GRAPHICS;
std::atomic<void*> GraphicEngine::OFFSCREEN_BITMAP{nullptr};

namespace {

using platform::MainThread;

constexpr NSRect DEFAULT_RECT = {{935, 100}, {600, 600}};
std::mutex OFFSCREEN_MUTEX;  // around the making of OFFSCREEN_BITMAP

// ---- helpers -------------------------------------------------------------------

// The shared 5000 x 5000 bitmap, its memory zeroed pages until drawn.
TLVBitmapImageRep* new_offscreen() {
  return [[TLVBitmapImageRep alloc] initWithPixelsWide:5000
                                            pixelsHigh:5000
                                         bitsPerSample:8
                                       samplesPerPixel:4
                                              hasAlpha:YES
                                          bitmapFormat:static_cast<NSBitmapFormat>(drawing::ALPHA_FIRST)];
}

// A canvas made on the main thread when there is a display (views are the
// main thread's), on the caller's otherwise.
GraphicView* new_canvas(NSRect rect, BOOL full, int screen) {
  GraphicView* made = nil;
  auto make = [&] { made = [[GraphicView alloc] initWithRect:rect fullscreen:full screen:screen]; };
  if (gfx_display())
    MainThread::performAndWait(make);
  else
    make();
  return made;
}

bool four_numbers(scheme* sc, cell* list) {
  if (!is_pair(list) || list_length(sc, list) < 4) return false;
  for (int i = 0; i < 4; i++)
    if (!is_number(argument(list, i))) return false;
  return true;
}

NSRect rect_of(cell* list) {
  const drawing::Rect r = gfx_rect(list);
  return NSMakeRect(r.x, r.y, r.w, r.h);
}

int screen_index(cell* args, int n) {
  return has_argument(args, n) && is_num_integer(argument(args, n)) ? static_cast<int>(ivalue(argument(args, n))) : 0;
}

// The canvas of the first argument, then `act` on it; #t.
template <typename F>
cell* with_canvas(scheme* sc, cell* args, F&& act) {
  GraphicView* canvas = nil;
  if (!gfx_canvas(argument(args, 0), canvas)) return sc->F;
  act(canvas);
  return sc->T;
}

// ---- natives -------------------------------------------------------------------

cell* make_canvas(scheme* sc, cell* args) {
  NSRect rect = DEFAULT_RECT;
  BOOL full = NO;
  int screen = 0;
  if (has_argument(args, 0)) {
    cell* first = argument(args, 0);
    if (first == sc->T) {
      argument(args, 1);  // (#t screen): the screen's place must be there
      if (!gfx_display()) return gfx_no_display(sc);
      full = YES;
      rect = NSZeroRect;
      screen = screen_index(args, 1);
    } else if (four_numbers(sc, first)) {
      rect = rect_of(first);
    } else if (is_number(first)) {
      rect.size = NSMakeSize(real_argument(args, 0), real_argument(args, 1));
    } else {
      gfx_error("gfx:make-canvas takes nothing, (#t screen), ((x y w h)) or (w h)");
      return sc->F;
    }
  }
  GraphicView* canvas = new_canvas(rect, full, screen);
  if (canvas == nil) {
    gfx_error("Could not make the canvas");
    return sc->F;
  }
  return mk_objc(sc, canvas);
}

cell* open_canvas(scheme* sc, cell* args) {
  GraphicView* canvas = nil;
  if (!gfx_canvas(argument(args, 0), canvas)) return sc->F;
  scheme_logf(scheme_system_log, "PINT");
  if (!has_argument(args, 1)) return sc->T;
  scheme_logf(scheme_system_log, "PONT");
  cell* second = argument(args, 1);
  if (second == sc->T) {
    if (!gfx_display()) return gfx_no_display(sc);
    [canvas openWithRect:NSZeroRect fullscreen:YES screen:screen_index(args, 2)];
    return sc->T;
  }
  if (!four_numbers(sc, second)) {
    gfx_error("open graphic expects a list of 4 values (x y w h)");
    return sc->F;
  }
  [canvas openWithRect:rect_of(second) fullscreen:NO screen:0];
  return sc->T;
}

cell* close_canvas(scheme* sc, cell* args) {
  return with_canvas(sc, args, [](GraphicView* c) { [c close]; });
}

cell* lock_canvas_size(scheme* sc, cell* args) {
  return with_canvas(sc, args, [](GraphicView* c) { [c lockWindowSize]; });
}

cell* set_canvas_size(scheme* sc, cell* args) {
  GraphicView* canvas = nil;
  if (!gfx_canvas(argument(args, 0), canvas)) return sc->F;
  const NSSize size = NSMakeSize(real_argument(args, 1), real_argument(args, 2));
  const NSPoint at = [canvas position];
  [canvas close];
  [canvas openWithRect:NSMakeRect(at.x, at.y, size.width, size.height) fullscreen:NO screen:0];
  return sc->T;
}

cell* get_canvas_size(scheme* sc, cell* args) {
  GraphicView* canvas = nil;
  if (!gfx_canvas(argument(args, 0), canvas)) return sc->F;
  const NSSize s = [canvas size];
  return gfx_reals(sc, {s.width, s.height}, true);
}

cell* get_canvas_bounds(scheme* sc, cell* args) {
  GraphicView* canvas = nil;
  if (!gfx_canvas(argument(args, 0), canvas)) return sc->F;
  const NSRect f = [canvas windowFrame];
  return gfx_reals(sc, {f.origin.x, f.origin.y, f.size.width, f.size.height}, false);
}

cell* get_mouse_position(scheme* sc, cell* args) {
  if (!gfx_display()) return gfx_no_display(sc);
  GraphicView* canvas = nil;
  if (has_argument(args, 0) && !gfx_canvas(argument(args, 0), canvas)) return sc->F;
  NSPoint at = NSZeroPoint;
  // Thread: main (hop, waits).
  MainThread::performAndWait([&] {
    at = canvas == nil ? [NSEvent mouseLocation] : [[canvas window] mouseLocationOutsideOfEventStream];
  });
  return gfx_reals(sc, {at.x, at.y}, true);
}

cell* register_mouse_events(scheme* sc, cell* args) {
  return with_canvas(sc, args, [=](GraphicView* c) { [c addScheme:sc]; });
}

cell* deregister_mouse_events(scheme* sc, cell* args) {
  return with_canvas(sc, args, [=](GraphicView* c) { [c removeScheme:sc]; });
}

cell* start_pdf_capture(scheme* sc, cell* args) {
  GraphicView* canvas = nil;
  if (!gfx_canvas(argument(args, 0), canvas)) return sc->F;
  const std::string path = string_value(argument(args, 1));
  std::string why;
  switch ([canvas openPDFFile:path.c_str() why:&why]) {
    case canvas::PDFOpen::opened: return sc->T;
    case canvas::PDFOpen::running: gfx_error("PDF capture already running"); break;
    case canvas::PDFOpen::exists: gfx_error("FAILED: File already exists"); break;
    case canvas::PDFOpen::failed:
      gfx_error("Could not create PDF file " + path);
      scheme_logf(scheme_system_log, "gfx:start-pdf-capture %s: %s", path.c_str(), why.c_str());
      break;
  }
  return sc->F;
}

cell* stop_pdf_capture(scheme* sc, cell* args) {
  GraphicView* canvas = nil;
  if (!gfx_canvas(argument(args, 0), canvas)) return sc->F;
  if (![canvas capturingPDF]) {
    gfx_error("No PDF capture running");
    return sc->F;
  }
  std::string why;
  if (![canvas closePDFFile:&why]) {
    gfx_error("Could not write PDF file: " + why);
    return sc->F;
  }
  return sc->T;
}

cell* set_alias(scheme* sc, cell* args) {
  GraphicEngine::alias.store(integer_argument(args, 0) != 0);
  return argument(args, 0);
}

cell* debug_graphics(scheme* sc, cell* args) {
  cell* flag = argument(args, 0);
  GraphicEngine::DEBUG_GRAPHICS.store(flag == sc->T);
  return flag;
}

cell* get_offscreen(scheme* sc, cell*) {
  id bitmap = nil;
  {
    std::lock_guard<std::mutex> lock(OFFSCREEN_MUTEX);
    if (GraphicEngine::OFFSCREEN_BITMAP.load() == nullptr) GraphicEngine::OFFSCREEN_BITMAP.store(new_offscreen());
    bitmap = [static_cast<id>(GraphicEngine::OFFSCREEN_BITMAP.load()) retain];
  }
  if (bitmap == nil) {
    gfx_error("No off-screen bitmap");
    return sc->F;
  }
  return mk_objc(sc, bitmap);
}

// The editor's visible text comes with the editor's window.
cell* get_code_image(scheme* sc, cell*) {
  id resources = static_cast<id>(NativeScheme::RESOURCES.load());
  id editor = [resources respondsToSelector:@selector(getSchemeEditor)] ? [resources getSchemeEditor] : nil;
  if (editor == nil || ![editor respondsToSelector:@selector(codeImage)]) {
    gfx_error("No code editor");
    return sc->F;
  }
  id image = nil;
  MainThread::performAndWait([&] { image = [[editor performSelector:@selector(codeImage)] retain]; });
  return image != nil ? mk_objc(sc, image) : sc->F;
}

// Written beside the file and renamed over it: a failed write leaves what
// was there, and answers #f.
cell* capture_canvas(scheme* sc, cell* args) {
  GraphicView* canvas = nil;
  if (!gfx_canvas(argument(args, 0), canvas)) return sc->F;
  const std::string path = string_value(argument(args, 1));
  bool written = false;
  std::string why = "the canvas has no bitmap";
  [canvas draw:[&](const canvas::CanvasDraw& d) { written = drawing::write_png(d.raster, path, &why); }];
  if (!written) {
    gfx_error("Could not write PNG file " + path);
    scheme_logf(scheme_system_log, "gfx:capture-canvas %s: %s", path.c_str(), why.c_str());
    return sc->F;
  }
  return sc->T;
}

cell* get_image_from_canvas(scheme* sc, cell* args) {
  GraphicView* canvas = nil;
  if (!gfx_canvas(argument(args, 0), canvas)) return sc->F;
  NSBitmapImageRep* snapshot = [canvas getBitmap];
  if (snapshot == nil) {
    gfx_error("The canvas has no bitmap");
    return sc->F;
  }
  return mk_objc_retained(sc, snapshot);
}

// The image task done at once, without antialiasing or interpolation.
cell* draw_image_sync(scheme* sc, cell* args) {
  GraphicView* canvas = nil;
  id image = nil;
  if (!gfx_canvas(argument(args, 0), canvas) ||
      !gfx_object(argument(args, 1), image, "Illegal Image. Incorrect Type", "Null Image"))
    return sc->F;
  const double fraction = real_argument(args, 2);
  drawing::Rect destination, source;
  if (!gfx_image_rects(sc, args, 3, image, destination, source)) return sc->F;
  bool drawn = true;
  [canvas draw:[&](const canvas::CanvasDraw& d) {
    [d.context setShouldAntialias:NO];
    [d.context setImageInterpolation:1];
    drawn = gfx_draw_image(d.raster, image, destination, source, fraction, drawing::Interpolation::nearest);
    [d.context setImageInterpolation:0];
    [d.context setShouldAntialias:YES];
  }];
  if (!drawn) return sc->F;
  [canvas redrawRect:NSMakeRect(destination.x, destination.y, destination.w, destination.h)];
  return sc->T;
}

cell* move_window(scheme* sc, cell* args) {
  GraphicView* canvas = nil;
  if (!gfx_canvas(argument(args, 0), canvas)) return sc->F;
  [canvas moveWindow:NSMakePoint(real_argument(args, 1), real_argument(args, 2))];
  return sc->T;
}

}  // namespace

// ---- entry points ------------------------------------------------------------------

// Every call makes a new bitmap; cells holding the old one keep it.
void GraphicEngine::initOffscreen(int, int) {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  TLVBitmapImageRep* bitmap = new_offscreen();
  {
    std::lock_guard<std::mutex> lock(OFFSCREEN_MUTEX);
    [static_cast<id>(OFFSCREEN_BITMAP.exchange(bitmap)) release];
  }
  [pool drain];
}

cell* GraphicEngine::makeCanvas(scheme* sc, cell* args) { return gfx_guarded(make_canvas, sc, args); }
cell* GraphicEngine::openCanvas(scheme* sc, cell* args) { return gfx_guarded(open_canvas, sc, args); }
cell* GraphicEngine::closeCanvas(scheme* sc, cell* args) { return gfx_guarded(close_canvas, sc, args); }
cell* GraphicEngine::lockCanvasSize(scheme* sc, cell* args) { return gfx_guarded(lock_canvas_size, sc, args); }
cell* GraphicEngine::setCanvasSize(scheme* sc, cell* args) { return gfx_guarded(set_canvas_size, sc, args); }
cell* GraphicEngine::getCanvasSize(scheme* sc, cell* args) { return gfx_guarded(get_canvas_size, sc, args); }
cell* GraphicEngine::getCanvasBounds(scheme* sc, cell* args) { return gfx_guarded(get_canvas_bounds, sc, args); }
cell* GraphicEngine::getMousePosition(scheme* sc, cell* args) { return gfx_guarded(get_mouse_position, sc, args); }
cell* GraphicEngine::registerMouseEvents(scheme* sc, cell* args) {
  return gfx_guarded(register_mouse_events, sc, args);
}
cell* GraphicEngine::deregisterMouseEvents(scheme* sc, cell* args) {
  return gfx_guarded(deregister_mouse_events, sc, args);
}
cell* GraphicEngine::startPDFCapture(scheme* sc, cell* args) { return gfx_guarded(start_pdf_capture, sc, args); }
cell* GraphicEngine::stopPDFCapture(scheme* sc, cell* args) { return gfx_guarded(stop_pdf_capture, sc, args); }
cell* GraphicEngine::setAlias(scheme* sc, cell* args) { return gfx_guarded(set_alias, sc, args); }
cell* GraphicEngine::debugGraphics(scheme* sc, cell* args) { return gfx_guarded(debug_graphics, sc, args); }
cell* GraphicEngine::getOffscreen(scheme* sc, cell* args) { return gfx_guarded(get_offscreen, sc, args); }
cell* GraphicEngine::getCodeImage(scheme* sc, cell* args) { return gfx_guarded(get_code_image, sc, args); }
cell* GraphicEngine::captureCanvas(scheme* sc, cell* args) { return gfx_guarded(capture_canvas, sc, args); }
cell* GraphicEngine::getImageFromCanvas(scheme* sc, cell* args) {
  return gfx_guarded(get_image_from_canvas, sc, args);
}
cell* GraphicEngine::drawImageSync(scheme* sc, cell* args) { return gfx_guarded(draw_image_sync, sc, args); }
cell* GraphicEngine::moveWindow(scheme* sc, cell* args) { return gfx_guarded(move_window, sc, args); }

}  // namespace tlv
