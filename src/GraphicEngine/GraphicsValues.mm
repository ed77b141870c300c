// The graphics natives' shared value conventions.
// Thread: executer of the calling process (GraphicsValues.h).
#import "GraphicEngine/GraphicsValues.h"

#import <AppKit/NSApplication.h>
#import <AppKit/NSBezierPath.h>

#include <algorithm>

#include "CPPBridge/CPPBridge.h"
#include "ObjCBridge/ObjCTry.h"
#include "platform/drawing/TLVBitmapImageRep.h"
#include "scheme/heap.h"
#include "scheme/native_args.h"

namespace tlv {

namespace {
const char* const CORE_IMAGE_LATER = "Core Image images are not available yet";
}  // namespace

void gfx_error(const std::string& text) { CPPBridge::error(text.c_str()); }
void gfx_window_error(const char* text) { CPPBridge::append(CPPBridge::Style::error, text); }
void gfx_window_notification(const char* text) { CPPBridge::append(CPPBridge::Style::notification, text); }

bool gfx_object(cell* c, id& out, const char* badType, const char* null) {
  if (!is_objc(c)) {
    gfx_error(badType);
    return false;
  }
  out = static_cast<id>(objc_value(c));
  if (out == nil) {
    gfx_error(null);
    return false;
  }
  return true;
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
    gfx_error(gfx_is_core_image(out) ? CORE_IMAGE_LATER : badType);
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
  gfx_error(gfx_is_core_image(image) ? CORE_IMAGE_LATER : "Illegal Image. Incorrect Type");
  return false;
}

bool gfx_image_rects(scheme* sc, cell* args, int at, id image, drawing::Rect& destination, drawing::Rect& source) {
  drawing::Raster r;
  if (!drawing::raster_of(image, r)) {
    gfx_error(gfx_is_core_image(image) ? CORE_IMAGE_LATER : "Illegal Image. Incorrect Type");
    return false;
  }
  destination = source = {0, 0, static_cast<double>(r.width), static_cast<double>(r.height)};
  if (has_argument(args, at) && argument(args, at) != sc->NIL) {
    cell* d = argument(args, at);
    destination.x = real_argument(d, 0);
    destination.y = real_argument(d, 1);
    if (list_length(sc, d) >= 4) {
      destination.w = real_argument(d, 2);
      destination.h = real_argument(d, 3);
    }
  }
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

bool gfx_is_core_image(id object) {
  Class core = NSClassFromString(@"CIImage");
  return core != nil && [object isKindOfClass:core];
}

cell* gfx_no_core_image(scheme* sc) {
  gfx_error(CORE_IMAGE_LATER);
  return sc->F;
}

}  // namespace tlv
