// The engine's task members: drawing paths, lines, groups and images onto
// canvases (and into their PDF captures) at their times on the sample
// clock, clearing and refreshing canvases, and moving, rotating and
// scaling paths. A draw holds the canvas (a reference, and its draw mutex
// for the pixels), then asks for the repaint of what it touched without
// waiting for the main thread. Every vector and array a group reads is
// checked before anything is drawn.
// Thread: the queue thread; the callables never run on the render thread.
#import <AppKit/NSAffineTransform.h>
#import <AppKit/NSBezierPath.h>
#import <AppKit/NSColor.h>

#include <cmath>
#include <string>
#include <vector>

#include "Canvas/CanvasRules.h"
#include "GraphicEngine/GraphicEngine.h"
#include "GraphicEngine/GraphicsValues.h"
#include "ObjCBridge/ObjCTry.h"
#include "SchemeInterface/SchemeObj.h"
#include "platform/drawing/TLVBezierPath.h"
#include "scheme/native_args.h"

namespace tlv {

namespace {

using drawing::Compositor;
using drawing::Paint;
using drawing::PathGeometry;

// ---- types ---------------------------------------------------------------------

// A task's value list and interpreter; the payload is freed when the scope
// ends, however it ends.
class TaskValue {
 public:
  explicit TaskValue(TaskI* task) : task_(task) {
    auto* t = dynamic_cast<Task<SchemeObj*>*>(task);
    obj_ = t != nullptr ? t->arg : nullptr;
    if (obj_ == nullptr) raise_incorrect_scheme_obj("A drawing task needs its value list");
  }
  ~TaskValue() { task_->deleteArg(); }
  TaskValue(const TaskValue&) = delete;
  TaskValue& operator=(const TaskValue&) = delete;
  scheme* sc() const { return obj_->getScheme(); }
  cell* list() const { return obj_->getValue(); }
  cell* at(int n) const { return argument(list(), n); }
  bool has(int n) const { return has_argument(list(), n); }

 private:
  TaskI* task_;
  SchemeObj* obj_;
};

// The canvas held for a draw: a reference of its own, so a collection of
// its cell meanwhile cannot free it.
class HeldCanvas {
 public:
  explicit HeldCanvas(GraphicView* v) : view_([v retain]) {}
  ~HeldCanvas() { [view_ release]; }
  HeldCanvas(const HeldCanvas&) = delete;
  HeldCanvas& operator=(const HeldCanvas&) = delete;
  GraphicView* operator->() const { return view_; }
  GraphicView* get() const { return view_; }

 private:
  GraphicView* view_;
};

// One path of a group, read and checked before the group draws.
struct GroupPath {
  PathGeometry geometry;
  Paint stroke, fill;
  double width;
};

// ---- helpers -------------------------------------------------------------------

bool antialias() { return GraphicEngine::alias.load(); }

NSRect ns_rect(const drawing::Rect& r) { return NSMakeRect(r.x, r.y, r.w, r.h); }

// The draw frame: antialiasing as the switch says while `body` draws, on
// again afterwards, the canvas's draw mutex held throughout.
template <typename F>
void draw_on(GraphicView* canvas, bool smooth, F&& body) {
  [canvas draw:[&](const canvas::CanvasDraw& d) {
    [d.context setShouldAntialias:smooth];
    body(d);
    [d.context setShouldAntialias:YES];
  }];
}

// A vector's numbers, all of them; false when it is none or holds another value.
bool numbers_of(cell* v, std::vector<double>& out) {
  if (!is_vector(v)) return false;
  for (uint32_t i = 0; i < v->_size; i++) {
    cell* n = vector_elem(v, i);
    if (!is_number(n)) return false;
    out.push_back(rvalue(n));
  }
  return true;
}

drawing::Colour colour_at(const std::vector<double>& v, size_t i) {
  return {v[4 * i], v[4 * i + 1], v[4 * i + 2], v[4 * i + 3]};
}

// Styles 2 and 3 stroke, 3 and 0 fill; any other draws nothing.
Paint stroke_of(int64_t style, drawing::Colour c) { return style == 2 || style == 3 ? Paint::of(c) : Paint::nothing(); }
Paint fill_of(int64_t style, drawing::Colour c) { return style == 3 || style == 0 ? Paint::of(c) : Paint::nothing(); }

void draw_group(GraphicView* canvas, const std::vector<GroupPath>& group) {
  const bool smooth = antialias();
  draw_on(canvas, smooth, [&](const canvas::CanvasDraw& d) {
    for (const GroupPath& p : group) Compositor::drawPath(d.raster, p.geometry, p.stroke, p.fill, p.width, smooth);
    if (d.pdf != nullptr)
      for (const GroupPath& p : group) d.pdf->drawPath(p.geometry, p.stroke, p.fill, p.width, smooth);
  });
  [canvas redraw];
}

// A straight colour from a platform colour, or false.
bool colour_of(id object, drawing::Colour& out) {
  if (![object isKindOfClass:[NSColor class]]) return false;
  NSColor* rgb = [object colorUsingColorSpaceName:NSDeviceRGBColorSpace];
  if (rgb == nil) return false;
  CGFloat r, g, b, a;
  [rgb getRed:&r green:&g blue:&b alpha:&a];
  out = {r, g, b, a};
  return true;
}

// An array of the platform's, or false.
bool array_of(id object, NSArray*& out) {
  if (![object isKindOfClass:[NSArray class]]) return false;
  out = object;
  return true;
}

void rotate(TaskI* task, double toRadians) {
  TaskValue v(task);
  NSBezierPath* path = nil;
  if (!gfx_path(v.at(0), path)) return;
  const double angle = real_argument(v.list(), 1) * toRadians;
  const double cx = real_argument(v.list(), 2), cy = real_argument(v.list(), 3);
  const drawing::Affine turn = drawing::Affine::translation(-cx, -cy)
                                   .then(drawing::Affine::rotation(angle))
                                   .then(drawing::Affine::translation(cx, cy));
  NSAffineTransform* t = [NSAffineTransform transform];
  NSAffineTransformStruct m{turn.m11, turn.m12, turn.m21, turn.m22, turn.tx, turn.ty};
  [t setTransformStruct:m];
  [path transformUsingAffineTransform:t];
}

}  // namespace

// ---- drawing -------------------------------------------------------------------

void GraphicEngine::clearCanvas(TaskI* task) {
  TaskValue v(task);
  GraphicView* view = nil;
  if (!gfx_canvas(v.at(0), view)) return;
  HeldCanvas canvas(view);
  cell* rest = v.has(1) ? v.at(1) : v.sc()->NIL;
  const Paint paint = rest == v.sc()->NIL ? Paint::erasing() : Paint::of(gfx_colour(pair_car(rest)));
  [canvas.get() draw:[&](const canvas::CanvasDraw& d) { Compositor::fill(d.raster, paint); }];
  [canvas.get() redraw];
}

void GraphicEngine::drawPath(TaskI* task) {
  TaskValue v(task);
  GraphicView* view = nil;
  NSBezierPath* path = nil;
  if (!gfx_canvas(v.at(0), view, "Bad Canvas") || !gfx_path(v.at(1), path, "Illegal Path In draw-path. Incorrect Type"))
    return;
  HeldCanvas canvas(view);
  const double width = v.at(4) == v.sc()->NIL ? 1.0 : static_cast<float>(real_argument(v.list(), 4));
  const Paint stroke = gfx_paint(v.sc(), v.at(2)), fill = gfx_paint(v.sc(), v.at(3));
  [path setLineWidth:width];
  const PathGeometry geometry = drawing::geometry_of(path);
  const bool smooth = antialias();
  draw_on(canvas.get(), smooth, [&](const canvas::CanvasDraw& d) {
    Compositor::drawPath(d.raster, geometry, stroke, fill, width, smooth);
    if (d.pdf != nullptr) d.pdf->drawPath(geometry, stroke, fill, width, smooth);
  });
  if (stroke.kind != Paint::none || fill.kind != Paint::none)
    [canvas.get() redrawRect:ns_rect(canvas::path_repaint(geometry, width, stroke.kind != Paint::none))];
}

void GraphicEngine::drawLine(TaskI* task) {
  TaskValue v(task);
  GraphicView* view = nil;
  if (!gfx_canvas(v.at(0), view, "Bad Canvas")) return;
  HeldCanvas canvas(view);
  const drawing::Point a{real_argument(v.list(), 1), real_argument(v.list(), 2)};
  const drawing::Point b{real_argument(v.list(), 3), real_argument(v.list(), 4)};
  const drawing::Colour colour = gfx_colour(v.at(5));
  constexpr double width = 1.0;  // the context's line width: the platform's default
  PathGeometry line;
  line.moveTo(a);
  line.lineTo(b);
  const bool smooth = antialias();
  draw_on(canvas.get(), smooth, [&](const canvas::CanvasDraw& d) {
    Compositor::drawPath(d.raster, line, Paint::of(colour), Paint::nothing(), width, smooth);
    if (d.pdf != nullptr) d.pdf->drawLine(a, b, colour, width, smooth);
  });
  [canvas.get() redrawRect:ns_rect(canvas::line_repaint(a, b, width))];
}

void GraphicEngine::refreshGraphic(TaskI* task) {
  TaskValue v(task);
  GraphicView* view = nil;
  if (!gfx_canvas(v.at(0), view)) return;
  [view redraw];
}

// The vectors are read whole and checked against the paths vector's length
// first: a vector too short draws nothing. A bad path stops the group with
// the paths before it drawn.
void GraphicEngine::drawGroup(TaskI* task) {
  TaskValue v(task);
  GraphicView* view = nil;
  if (!gfx_canvas(v.at(0), view)) return;
  HeldCanvas canvas(view);
  cell* paths = v.at(1);
  std::vector<double> strokes, fills, widths, styles;
  if (!is_vector(paths) || !numbers_of(v.at(2), strokes) || !numbers_of(v.at(3), fills) ||
      !numbers_of(v.at(4), widths) || !numbers_of(v.at(5), styles)) {
    gfx_error("The paths, colours, widths and styles of draw-group must be vectors");
    return;
  }
  const size_t n = paths->_size;
  if (strokes.size() < 4 * n || fills.size() < 4 * n || widths.size() < n || styles.size() < n) {
    gfx_error("Vectors shorter than paths");
    return;
  }
  std::vector<GroupPath> group;
  const char* failure = nullptr;
  for (size_t i = 0; i < n && failure == nullptr; i++) {
    cell* element = vector_elem(paths, static_cast<int64_t>(i));
    id object = is_objc(element) ? static_cast<id>(objc_value(element)) : nil;
    if (!is_objc(element) || (object != nil && ![object isKindOfClass:[NSBezierPath class]])) {
      failure = "Invalid Path in Vector";
    } else if (object == nil) {
      failure = "Null Path";
    } else {
      const int64_t style = static_cast<int64_t>(styles[i]);
      [object setLineWidth:widths[i]];
      group.push_back({drawing::geometry_of(object), stroke_of(style, colour_at(strokes, i)),
                       fill_of(style, colour_at(fills, i)), widths[i]});
    }
  }
  draw_group(canvas.get(), group);
  if (failure != nullptr) gfx_error(failure);
}

// The platform arrays are checked whole before anything is drawn: a bad
// element or a short array draws nothing, and the drawing state is never
// left changed.
void GraphicEngine::drawGroupOBJC(TaskI* task) {
  TaskValue v(task);
  GraphicView* view = nil;
  if (!gfx_canvas(v.at(0), view)) return;
  HeldCanvas canvas(view);
  NSArray *paths = nil, *strokes = nil, *fills = nil, *widths = nil, *styles = nil;
  auto object_at = [&](int n) { return is_objc(v.at(n)) ? static_cast<id>(objc_value(v.at(n))) : nil; };
  if (!array_of(object_at(1), paths) || !array_of(object_at(2), strokes) || !array_of(object_at(3), fills) ||
      !array_of(object_at(4), widths) || !array_of(object_at(5), styles)) {
    gfx_error("The paths, colours, widths and styles of draw-group-objc must be arrays");
    return;
  }
  const NSUInteger n = [paths count];
  if ([strokes count] < n || [fills count] < n || [widths count] < n || [styles count] < n) {
    gfx_error("Arrays shorter than paths");
    return;
  }
  std::vector<GroupPath> group;
  for (NSUInteger i = 0; i < n; i++) {
    id path = [paths objectAtIndex:i], width = [widths objectAtIndex:i], style = [styles objectAtIndex:i];
    drawing::Colour stroke, fill;
    if (![path isKindOfClass:[NSBezierPath class]] || ![width isKindOfClass:[NSNumber class]] ||
        ![style isKindOfClass:[NSNumber class]] || !colour_of([strokes objectAtIndex:i], stroke) ||
        !colour_of([fills objectAtIndex:i], fill)) {
      gfx_error("Bad element " + std::to_string(i) + " in draw-group-objc: paths, numbers and colours expected");
      return;
    }
    const double w = [width floatValue];
    const int64_t s = [style intValue];
    [path setLineWidth:w];
    group.push_back({drawing::geometry_of(path), stroke_of(s, stroke), fill_of(s, fill), w});
  }
  draw_group(canvas.get(), group);
}

void GraphicEngine::drawImage(TaskI* task) {
  TaskValue v(task);
  GraphicView* view = nil;
  id image = nil;
  if (!gfx_canvas(v.at(0), view) || !gfx_object(v.at(1), image, "Illegal Image. Incorrect Type", "Null Image")) return;
  HeldCanvas canvas(view);
  const double fraction = real_argument(v.list(), 2);
  drawing::Rect destination, source;
  if (!gfx_image_rects(v.sc(), v.list(), 3, image, destination, source)) return;
  bool drawn = true;
  [canvas.get() draw:[&](const canvas::CanvasDraw& d) {
    drawn = gfx_draw_image(d.raster, image, destination, source, fraction, drawing::Interpolation::bilinear);
  }];
  if (drawn) [canvas.get() redrawRect:ns_rect(destination)];
}

void GraphicEngine::drawString(TaskI* task) {
  TaskValue v(task);
  gfx_draw_text_on_canvas(v.sc(), v.list());
}

// ---- paths ---------------------------------------------------------------------

void GraphicEngine::movePath(TaskI* task) {
  TaskValue v(task);
  movePathSync(v.sc(), v.list());
}

void GraphicEngine::scalePath(TaskI* task) {
  TaskValue v(task);
  scalePathSync(v.sc(), v.list());
}

void GraphicEngine::rotatePathRad(TaskI* task) { rotate(task, 1.0); }
void GraphicEngine::rotatePathDeg(TaskI* task) { rotate(task, M_PI / 180.0); }

void GraphicEngine::moveGroup(TaskI* task) {
  TaskValue v(task);
  cell* paths = v.at(0);
  std::vector<double> dxs, dys;
  if (!is_vector(paths) || !numbers_of(v.at(1), dxs) || !numbers_of(v.at(2), dys) || dxs.size() != paths->_size ||
      dys.size() != paths->_size) {
    gfx_error("Number of paths and number of x points and y points must equal");
    return;
  }
  for (uint32_t i = 0; i < paths->_size; i++) {
    NSBezierPath* path = nil;
    if (!gfx_path(vector_elem(paths, i), path, "Bad path in vector")) return;
    NSAffineTransform* t = [NSAffineTransform transform];
    [t translateXBy:dxs[i] yBy:dys[i]];
    [path transformUsingAffineTransform:t];
  }
}

}  // namespace tlv
