// The graphics natives' shared value conventions.
// Thread: executer of the calling process (GraphicsValues.h).
#import "GraphicEngine/GraphicsValues.h"

#import <AppKit/NSApplication.h>
#import <AppKit/NSBezierPath.h>

#include <algorithm>
#include <mutex>

#include "CPPBridge/CPPBridge.h"
#include "ObjCBridge/ObjCTry.h"
#import "platform/coreimage/CIContext.h"
#import "platform/coreimage/CIFilter.h"
#import "platform/coreimage/CIVector.h"
#include "platform/drawing/TLVBitmapImageRep.h"
#include "scheme/heap.h"
#include "scheme/native_args.h"

namespace tlv {

namespace {

const char* const INFINITE = "Image extent is infinite";

// Guards which object an image cell holds while a native replaces it.
std::mutex& image_cells() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

}  // namespace

void gfx_error(const std::string& text) { CPPBridge::error(text.c_str()); }
void gfx_window_error(const char* text) { CPPBridge::append(CPPBridge::Style::error, text); }
void gfx_window_notification(const char* text) { CPPBridge::append(CPPBridge::Style::notification, text); }

bool gfx_object(cell* c, id& out, const char* badType, const char* null) {
  if (!is_objc(c)) {
    if (badType != nullptr) gfx_error(badType);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(image_cells());
    out = static_cast<id>(objc_value(c));
    if (out != nil && [out isKindOfClass:[CIImage class]]) [[out retain] autorelease];
  }
  if (out == nil) {
    if (null != nullptr) gfx_error(null);
    return false;
  }
  return true;
}

void gfx_replace_image(cell* c, id image) {
  id old = nil;
  {
    std::lock_guard<std::mutex> lock(image_cells());
    old = static_cast<id>(objc_value(c));
    c->_object._cptr = image;
  }
  [old release];
}

bool gfx_path(cell* c, NSBezierPath*& out, const char* badType, const char* null) {
  id object = nil;
  if (!gfx_object(c, object, badType, null)) return false;
  if (![object isKindOfClass:[NSBezierPath class]]) {
    gfx_error(badType);
    return false;
  }
  out = object;
  return true;
}

bool gfx_bitmap(cell* c, id& out, drawing::Raster& raster, const char* badType, const char* null) {
  if (!gfx_object(c, out, badType, null)) return false;
  if (!drawing::raster_of(out, raster)) {
    gfx_error(badType);
    return false;
  }
  return true;
}

bool gfx_canvas(cell* c, GraphicView*& out, const char* badType) {
  if (!is_objc(c)) {
    gfx_error(badType);
    return false;
  }
  id object = static_cast<id>(objc_value(c));
  if (object == nil || ![object isKindOfClass:[GraphicView class]]) {
    gfx_error("Bad Canvas: Invalid View Index");
    return false;
  }
  out = object;
  return true;
}

bool gfx_draw_image(const drawing::Raster& target, id image, const drawing::Rect& destination,
                    const drawing::Rect& source, double fraction, drawing::Interpolation interpolation) {
  drawing::Raster from;
  if (drawing::raster_of(image, from)) {
    drawing::Compositor::drawImage(target, from, destination, source, std::clamp(fraction, 0.0, 1.0), interpolation);
    return true;
  }
  if (!gfx_is_core_image(image)) {
    gfx_error("Illegal Image. Incorrect Type");
    return false;
  }
  CIContext* context = [CIContext contextWithRaster:target interpolation:interpolation];
  if (![context drawImage:gfx_faded(image, fraction)
                   inRect:NSMakeRect(destination.x, destination.y, destination.w, destination.h)
                 fromRect:NSMakeRect(source.x, source.y, source.w, source.h)]) {
    gfx_error("Image too large to draw");
    return false;
  }
  return true;
}

bool gfx_image_rects(scheme* sc, cell* args, int at, id image, drawing::Rect& destination, drawing::Rect& source) {
  drawing::Raster r;
  bool infinite = false;
  if (drawing::raster_of(image, r)) {
    destination = source = {0, 0, static_cast<double>(r.width), static_cast<double>(r.height)};
  } else if (gfx_is_core_image(image)) {
    const coreimage::Extent e = coreimage::extent_of([image extent]);
    infinite = e.isInfinite();
    destination = source = {0, 0, infinite ? 0 : e.w, infinite ? 0 : e.h};
  } else {
    gfx_error("Illegal Image. Incorrect Type");
    return false;
  }
  const bool placed = has_argument(args, at) && argument(args, at) != sc->NIL;
  cell* d = placed ? argument(args, at) : sc->NIL;
  const bool sized = placed && list_length(sc, d) >= 4;
  if (infinite && !sized) {
    gfx_error(INFINITE);
    return false;
  }
  if (placed) {
    destination.x = real_argument(d, 0);
    destination.y = real_argument(d, 1);
    if (sized) {
      destination.w = real_argument(d, 2);
      destination.h = real_argument(d, 3);
    }
  }
  if (infinite) source = {0, 0, destination.w, destination.h};
  if (has_argument(args, at + 1) && argument(args, at + 1) != sc->NIL) source = gfx_rect(argument(args, at + 1));
  return true;
}

drawing::Colour gfx_colour(cell* list) {
  return {real_argument(list, 0), real_argument(list, 1), real_argument(list, 2), real_argument(list, 3)};
}

drawing::Paint gfx_paint(scheme* sc, cell* c) {
  if (c == sc->NIL) return drawing::Paint::nothing();
  if (is_symbol(c)) return drawing::Paint::erasing();
  return drawing::Paint::of(gfx_colour(c));
}

drawing::Rect gfx_rect(cell* list) {
  return {real_argument(list, 0), real_argument(list, 1), real_argument(list, 2), real_argument(list, 3)};
}

cell* gfx_reals(scheme* sc, std::initializer_list<double> values, bool dotted) {
  std::vector<cell*> held;
  auto keep = [&](cell* c) {
    gc_protect(sc, c);
    held.push_back(c);
    return c;
  };
  std::vector<cell*> reals;
  for (double v : values) reals.push_back(keep(mk_real(sc, v)));
  cell* result = sc->NIL;
  if (dotted) {
    result = cons(sc, reals[0], reals[1]);
  } else {
    for (auto it = reals.rbegin(); it != reals.rend(); ++it) result = keep(cons(sc, *it, result));
  }
  for (cell* c : held) gc_unprotect(sc, c);
  return result;
}

// The pool is drained outside the platform-exception trampoline: an
// exception object lives in it until the trampoline has copied its text.
cell* gfx_guarded(cell* (*body)(scheme*, cell*), scheme* sc, cell* args) {
  struct pool_scope {
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    ~pool_scope() { [pool drain]; }
  } scope;
  cell* result = nullptr;
  objc_try([&] { result = body(sc, args); });
  return result;
}

bool gfx_display() { return NSApp != nil; }

cell* gfx_no_display(scheme* sc) {
  gfx_error("No display");
  return sc->F;
}

bool gfx_is_core_image(id object) { return [object isKindOfClass:[CIImage class]]; }

CIImage* gfx_faded(CIImage* image, double fraction) {
  const float f = static_cast<float>(fraction);
  if (!(f < 0.999f || f > 1.001f)) return image;
  CIFilter* matrix = [CIFilter filterWithName:@"CIColorMatrix"];
  [matrix setDefaults];
  [matrix setValue:[CIVector vectorWithX:0 Y:0 Z:0 W:f] forKey:@"inputAVector"];
  [matrix setValue:image forKey:@"inputImage"];
  return [matrix valueForKey:@"outputImage"];
}

}  // namespace tlv
