// The path natives: making paths, adding lines, curves, arcs, rectangles,
// rounded rectangles, ovals and other paths, hit tests, bounds, the current
// point, and moving and scaling at once. Every path message goes to the
// path object, which guards itself (platform/drawing/TLVBezierPath.h).
// Thread: executer of the calling process.
#import <AppKit/NSAffineTransform.h>
#import <AppKit/NSBezierPath.h>

#include "GraphicEngine/GraphicEngine.h"
#include "GraphicEngine/GraphicsValues.h"
#include "platform/drawing/TLVBezierPath.h"
#include "scheme/native_args.h"

namespace tlv {

namespace {

// ---- helpers -------------------------------------------------------------------

NSPoint point_at(cell* args, int n) { return NSMakePoint(real_argument(args, n), real_argument(args, n + 1)); }

NSRect rect_at(cell* args, int n) {
  return NSMakeRect(real_argument(args, n), real_argument(args, n + 1), real_argument(args, n + 2),
                    real_argument(args, n + 3));
}

// The path of the first argument, then `change` on it; #t.
template <typename F>
cell* change_path(scheme* sc, cell* args, F&& change, const char* badType = "Illegal Path. Incorrect Type") {
  NSBezierPath* path = nil;
  if (!gfx_path(argument(args, 0), path, badType)) return sc->F;
  change(path);
  return sc->T;
}

void translate(NSBezierPath* path, double dx, double dy) {
  NSAffineTransform* t = [NSAffineTransform transform];
  [t translateXBy:dx yBy:dy];
  [path transformUsingAffineTransform:t];
}

// ---- natives -------------------------------------------------------------------

cell* make_path(scheme* sc, cell*) { return mk_objc(sc, [[TLVBezierPath alloc] init]); }

cell* set_start_point(scheme* sc, cell* args) {
  return change_path(
      sc, args, [&](NSBezierPath* p) { [p moveToPoint:point_at(args, 1)]; }, "Illegal Path Un Set Path. Incorrect Type");
}

cell* add_line(scheme* sc, cell* args) {
  return change_path(sc, args, [&](NSBezierPath* p) { [p lineToPoint:point_at(args, 1)]; });
}

cell* add_curve(scheme* sc, cell* args) {
  return change_path(sc, args, [&](NSBezierPath* p) {
    [p curveToPoint:point_at(args, 1) controlPoint1:point_at(args, 3) controlPoint2:point_at(args, 5)];
  });
}

// Clockwise only for a seventh argument that is #t.
cell* add_arc(scheme* sc, cell* args) {
  return change_path(sc, args, [&](NSBezierPath* p) {
    const bool clockwise = has_argument(args, 6) && argument(args, 6) == sc->T;
    [p appendBezierPathWithArcWithCenter:point_at(args, 1)
                                  radius:real_argument(args, 3)
                              startAngle:real_argument(args, 4)
                                endAngle:real_argument(args, 5)
                               clockwise:clockwise];
  });
}

cell* add_rect(scheme* sc, cell* args) {
  return change_path(sc, args, [&](NSBezierPath* p) { [p appendBezierPathWithRect:rect_at(args, 1)]; });
}

cell* add_rounded_rect(scheme* sc, cell* args) {
  return change_path(sc, args, [&](NSBezierPath* p) {
    [p appendBezierPathWithRoundedRect:rect_at(args, 1) xRadius:real_argument(args, 5) yRadius:real_argument(args, 6)];
  });
}

cell* add_oval(scheme* sc, cell* args) {
  return change_path(sc, args, [&](NSBezierPath* p) { [p appendBezierPathWithOvalInRect:rect_at(args, 1)]; });
}

cell* close_path(scheme* sc, cell* args) {
  return change_path(sc, args, [](NSBezierPath* p) { [p closePath]; });
}

cell* add_path(scheme* sc, cell* args) {
  NSBezierPath* path = nil;
  NSBezierPath* other = nil;
  if (!gfx_path(argument(args, 0), path) || !gfx_path(argument(args, 1), other)) return sc->F;
  [path appendBezierPath:other];
  return sc->T;
}

cell* point_in_path(scheme* sc, cell* args) {
  NSBezierPath* path = nil;
  if (!gfx_path(argument(args, 0), path)) return sc->F;
  return [path containsPoint:point_at(args, 1)] ? sc->T : sc->F;
}

// Bounding boxes only: crossing-free outlines whose boxes overlap intersect.
cell* paths_intersect(scheme* sc, cell* args) {
  NSBezierPath* a = nil;
  NSBezierPath* b = nil;
  if (!gfx_path(argument(args, 0), a, "Illegal Path. Incorrect Type", "Null Path A") ||
      !gfx_path(argument(args, 1), b, "Illegal Path. Incorrect Type", "Null Path B"))
    return sc->F;
  return NSIntersectsRect([a bounds], [b bounds]) ? sc->T : sc->F;
}

cell* get_path_bounds(scheme* sc, cell* args) {
  NSBezierPath* path = nil;
  if (!gfx_path(argument(args, 0), path)) return sc->F;
  const NSRect r = [path bounds];
  return gfx_reals(sc, {r.origin.x, r.origin.y, r.size.width, r.size.height}, false);
}

cell* get_path_centre(scheme* sc, cell* args) {
  NSBezierPath* path = nil;
  if (!gfx_path(argument(args, 0), path)) return sc->F;
  const NSRect r = [path bounds];
  return gfx_reals(sc, {r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2}, true);
}

// An empty path has no current point: refused, where the platform raises.
cell* get_path_point(scheme* sc, cell* args) {
  NSBezierPath* path = nil;
  if (!gfx_path(argument(args, 0), path)) return sc->F;
  if ([path isEmpty]) {
    gfx_error("Empty Path");
    return sc->F;
  }
  const NSPoint p = [path currentPoint];
  return gfx_reals(sc, {p.x, p.y}, true);
}

cell* move_path_sync(scheme* sc, cell* args) {
  return change_path(sc, args, [&](NSBezierPath* p) { translate(p, real_argument(args, 1), real_argument(args, 2)); });
}

// Scales about the coordinate origin, then moves the bounds back: anchor 0
// keeps their lower-left corner, 1 their centre, any other value neither.
cell* scale_path_sync(scheme* sc, cell* args) {
  return change_path(sc, args, [&](NSBezierPath* p) {
    const double sx = real_argument(args, 1), sy = real_argument(args, 2);
    const int64_t anchor = integer_argument(args, 3);
    const NSRect b0 = [p bounds];
    NSAffineTransform* scale = [NSAffineTransform transform];
    [scale scaleXBy:sx yBy:sy];
    [p transformUsingAffineTransform:scale];
    const NSRect b1 = [p bounds];
    const double dx = b1.origin.x - b0.origin.x, dy = b1.origin.y - b0.origin.y;
    if (anchor == 0) translate(p, -dx, -dy);
    if (anchor == 1)
      translate(p, -((b1.size.width - b0.size.width) * 0.5 + dx), -((b1.size.height - b0.size.height) * 0.5 + dy));
  });
}

}  // namespace

// ---- entry points ------------------------------------------------------------------

cell* GraphicEngine::makePath(scheme* sc, cell* args) { return gfx_guarded(make_path, sc, args); }
cell* GraphicEngine::setStartPoint(scheme* sc, cell* args) { return gfx_guarded(set_start_point, sc, args); }
cell* GraphicEngine::addLine(scheme* sc, cell* args) { return gfx_guarded(add_line, sc, args); }
cell* GraphicEngine::addCurve(scheme* sc, cell* args) { return gfx_guarded(add_curve, sc, args); }
cell* GraphicEngine::addArc(scheme* sc, cell* args) { return gfx_guarded(add_arc, sc, args); }
cell* GraphicEngine::addRect(scheme* sc, cell* args) { return gfx_guarded(add_rect, sc, args); }
cell* GraphicEngine::addRoundedRect(scheme* sc, cell* args) { return gfx_guarded(add_rounded_rect, sc, args); }
cell* GraphicEngine::addOval(scheme* sc, cell* args) { return gfx_guarded(add_oval, sc, args); }
cell* GraphicEngine::closePath(scheme* sc, cell* args) { return gfx_guarded(close_path, sc, args); }
cell* GraphicEngine::addPath(scheme* sc, cell* args) { return gfx_guarded(add_path, sc, args); }
cell* GraphicEngine::pointInPath(scheme* sc, cell* args) { return gfx_guarded(point_in_path, sc, args); }
cell* GraphicEngine::pathsIntersect(scheme* sc, cell* args) { return gfx_guarded(paths_intersect, sc, args); }
cell* GraphicEngine::getPathBounds(scheme* sc, cell* args) { return gfx_guarded(get_path_bounds, sc, args); }
cell* GraphicEngine::getPathCentre(scheme* sc, cell* args) { return gfx_guarded(get_path_centre, sc, args); }
cell* GraphicEngine::getPathPoint(scheme* sc, cell* args) { return gfx_guarded(get_path_point, sc, args); }
cell* GraphicEngine::movePathSync(scheme* sc, cell* args) { return gfx_guarded(move_path_sync, sc, args); }
cell* GraphicEngine::scalePathSync(scheme* sc, cell* args) { return gfx_guarded(scale_path_sync, sc, args); }

}  // namespace tlv
