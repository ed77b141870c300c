// Text: styles holding our fonts, text drawn into bitmaps at a point or in
// a rectangle, measured, and appended to paths as glyph outlines, all
// through the drawing classes (platform/drawing/TextDrawing.h).
// Thread: executer of the calling process.
#import <AppKit/NSAttributedString.h>
#import <AppKit/NSColor.h>

#include <cstdio>
#include <string>
#include <vector>

#include "GraphicEngine/GraphicEngine.h"
#include "GraphicEngine/GraphicsValues.h"
#include "ObjCBridge/ObjCTry.h"
#include "platform/drawing/TLVBezierPath.h"
#include "platform/drawing/TLVFont.h"
#include "platform/drawing/TextAttributes.h"
#include "scheme/native_args.h"
#include "scheme/scheme_hooks.h"

namespace tlv {

namespace {

using drawing::Point;
using drawing::Raster;
using drawing::Rect;

// ---- helpers -------------------------------------------------------------------

// A Scheme string, or an object cell holding a platform string, as UTF-8.
std::string text_of(cell* c) {
  if (is_string(c)) return string_value(c);
  id object = is_objc(c) ? static_cast<id>(objc_value(c)) : nil;
  if ([object isKindOfClass:[NSAttributedString class]]) object = [object string];
  if (![object isKindOfClass:[NSString class]])
    raise_incorrect_scheme_obj("The text must be a string or a platform string");
  const char* utf8 = [static_cast<NSString*>(object) UTF8String];
  return utf8 != nullptr ? utf8 : "";
}

// A style: an attribute dictionary in an object cell.
bool style_of(cell* c, NSDictionary*& out, const char* badType, const char* null) {
  id object = nil;
  if (!gfx_object(c, object, badType, null)) return false;
  if (![object isKindOfClass:[NSDictionary class]]) {
    gfx_error(badType);
    return false;
  }
  out = object;
  return true;
}

constexpr const char* ILLEGAL_ATTRIBUTES = "Illegal Text Attributes. Incorrect Type";
constexpr const char* BAD_ATTRIBUTES = "Bad Text Attrs";

// ---- natives -------------------------------------------------------------------

cell* make_text_style(scheme* sc, cell* args) {
  NSString* name = [NSString stringWithUTF8String:string_value(argument(args, 0))];
  TLVFont* font = [TLVFont fontWithName:name size:real_argument(args, 1)];
  if (font == nil) {
    gfx_error("Bad Font Name");
    return mk_objc(sc, nil);
  }
  NSMutableDictionary* style = [[NSMutableDictionary alloc] init];
  [style setObject:font forKey:NSFontAttributeName];
  if (has_argument(args, 2) && argument(args, 2) != sc->NIL) {
    const drawing::Colour c = gfx_colour(argument(args, 2));
    [style setObject:[NSColor colorWithDeviceRed:c.r green:c.g blue:c.b alpha:c.a]
              forKey:NSForegroundColorAttributeName];
  }
  return mk_objc(sc, style);
}

// At a point (x y), in a rectangle (x y w h), or with options through the
// rectangle the options say. A refused position or a platform exception
// draws nothing and answers #f.
cell* text_to_image(scheme* sc, cell* args) {
  id bitmap = nil;
  Raster target;
  NSDictionary* attributes = nil;
  if (!gfx_bitmap(argument(args, 1), bitmap, target) ||
      !style_of(argument(args, 2), attributes, ILLEGAL_ATTRIBUTES, BAD_ATTRIBUTES))
    return sc->F;
  const std::string text = text_of(argument(args, 0));
  cell* position = argument(args, 3);
  const int32_t length = list_length(sc, position);
  if (length != 2 && length != 4) {
    gfx_error("rect list must contain x,y or x,y,w,h");
    return sc->F;
  }
  const bool withOptions = length == 4 && has_argument(args, 4);
  const Rect r = length == 4 ? gfx_rect(position) : Rect{real_argument(position, 0), real_argument(position, 1)};
  const int64_t options = withOptions ? integer_argument(args, 4) : 0;
  try {
    objc_try([&] {
      const drawing::TextStyle style = drawing::text_style_of(attributes);
      if (length == 2)
        drawing::draw_text_at(target, text, style, {r.x, r.y});
      else if (withOptions)
        drawing::draw_text_with(target, text, style, r, options);
      else
        drawing::draw_text_in(target, text, style, r);
    });
  } catch (const PlatformException& e) {
    gfx_error("Error drawing string");
    scheme_logf(scheme_system_log, "EXEC IN DRAWSTRING: %s: %s", e.name().c_str(), e.what());
    return sc->F;
  }
  return sc->T;
}

cell* size_of_drawn_text(scheme* sc, cell* args) {
  NSDictionary* attributes = nil;
  if (!style_of(argument(args, 1), attributes, ILLEGAL_ATTRIBUTES, BAD_ATTRIBUTES)) return sc->F;
  const drawing::TextSize size = drawing::text_size(text_of(argument(args, 0)), drawing::text_style_of(attributes));
  return gfx_reals(sc, {size.width, size.height}, true);
}

// The size a pair (width . height) read as integers; the options an integer.
cell* rect_of_drawn_text(scheme* sc, cell* args) {
  NSDictionary* attributes = nil;
  if (!style_of(argument(args, 1), attributes, ILLEGAL_ATTRIBUTES, BAD_ATTRIBUTES)) return sc->F;
  cell* size = argument(args, 2);
  cell* w = pair_car(size);
  cell* h = pair_cdr(size);
  if (!is_number(w) || !is_number(h))
    raise_incorrect_scheme_obj("The size of gfx:rect-of-drawn-text must be a pair of numbers");
  const int64_t options = has_argument(args, 3) ? integer_argument(args, 3) : 0;
  const Rect r = drawing::text_bounds(text_of(argument(args, 0)), drawing::text_style_of(attributes),
                                      static_cast<double>(ivalue(w)), static_cast<double>(ivalue(h)), options);
  return gfx_reals(sc, {r.x, r.y, r.w, r.h}, false);
}

bool path_and_style(cell* args, NSBezierPath*& path, NSDictionary*& attributes) {
  if (!gfx_path(argument(args, 0), path) ||
      !style_of(argument(args, 1), attributes, "Illegal Text Attrs", "Null TextAttrs"))
    return false;
  if ([path isEmpty]) {
    gfx_error("Empty Path");
    return false;
  }
  return true;
}

Point current_point(NSBezierPath* path) {
  const NSPoint p = [path currentPoint];
  return {p.x, p.y};
}

// The shaped text's glyphs from the path's current point, appended at once.
cell* add_text(scheme* sc, cell* args) {
  NSBezierPath* path = nil;
  NSDictionary* attributes = nil;
  if (!path_and_style(args, path, attributes)) return sc->F;
  const std::string text = text_of(argument(args, 2));
  drawing::PathGeometry outline = drawing::text_outline(text, drawing::text_style_of(attributes), current_point(path));
  [path appendBezierPath:[TLVBezierPath pathWithGeometry:std::move(outline)]];
  return sc->T;
}

cell* add_glyphs(scheme* sc, cell* args) {
  NSBezierPath* path = nil;
  NSDictionary* attributes = nil;
  if (!path_and_style(args, path, attributes)) return sc->F;
  std::vector<int64_t> glyphs;
  for (cell* l = argument(args, 2); l != sc->NIL; l = pair_cdr(l)) {
    cell* g = pair_car(l);
    if (!is_num_integer(g)) raise_incorrect_scheme_obj("Glyph numbers must be integers");
    glyphs.push_back(ivalue(g));
  }
  int64_t missing = 0;
  std::optional<drawing::PathGeometry> outline =
      drawing::glyph_outline(glyphs, drawing::text_style_of(attributes), current_point(path), missing);
  if (!outline) {
    gfx_error("Glyph " + std::to_string(missing) + " is not in the font");
    return sc->F;
  }
  [path appendBezierPath:[TLVBezierPath pathWithGeometry:std::move(*outline)]];
  return sc->T;
}

}  // namespace

// The text task's drawing: at a point the whole canvas repaints, in a
// rectangle only the rectangle; a refused position draws and repaints
// nothing.
void gfx_draw_text_on_canvas(scheme* sc, cell* list) {
  cell* first = argument(list, 0);
  id view = is_objc(first) ? static_cast<id>(objc_value(first)) : nil;
  if (!is_objc(first) || view == nil) {
    gfx_error("Bad Canvas: Invalid View Index");
    return;
  }
  if (![view isKindOfClass:[GraphicView class]]) {
    std::printf("BAD VIEW IN DRAW String \n");
    gfx_error("BAD VIEW");
    return;
  }
  GraphicView* canvas = view;
  const std::string text = text_of(argument(list, 1));
  NSDictionary* attributes = nil;
  if (!style_of(argument(list, 2), attributes, "Arg 3 should be a text attributes NSMutableDictionary", "Bad Font"))
    return;
  cell* position = argument(list, 3);
  const int32_t length = list_length(sc, position);
  if (length != 2 && length != 4) {
    gfx_error("rect list must contain x,y or x,y,w,h");
    return;
  }
  const Rect r = length == 4 ? gfx_rect(position) : Rect{real_argument(position, 0), real_argument(position, 1)};
  [canvas retain];
  try {
    objc_try([&] {
      const drawing::TextStyle style = drawing::text_style_of(attributes);
      [canvas draw:[&](const canvas::CanvasDraw& d) {
        if (length == 2)
          drawing::draw_text_at(d.raster, text, style, {r.x, r.y});
        else
          drawing::draw_text_in(d.raster, text, style, r);
      }];
    });
  } catch (const PlatformException& e) {
    gfx_error("Error drawing string");
    scheme_logf(scheme_system_log, "EXEC IN DRAWSTRING: %s: %s", e.name().c_str(), e.what());
  }
  if (length == 2)
    [canvas redraw];
  else
    [canvas redrawRect:NSMakeRect(r.x, r.y, r.w, r.h)];
  [canvas release];
}

// ---- entry points ------------------------------------------------------------------

cell* GraphicEngine::makeTextStyle(scheme* sc, cell* args) { return gfx_guarded(make_text_style, sc, args); }
cell* GraphicEngine::textToImage(scheme* sc, cell* args) { return gfx_guarded(text_to_image, sc, args); }
cell* GraphicEngine::sizeOfDrawnText(scheme* sc, cell* args) { return gfx_guarded(size_of_drawn_text, sc, args); }
cell* GraphicEngine::rectOfDrawnText(scheme* sc, cell* args) { return gfx_guarded(rect_of_drawn_text, sc, args); }
cell* GraphicEngine::addText(scheme* sc, cell* args) { return gfx_guarded(add_text, sc, args); }
cell* GraphicEngine::addGlyphs(scheme* sc, cell* args) { return gfx_guarded(add_glyphs, sc, args); }

}  // namespace tlv
