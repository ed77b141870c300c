// Our path class over PathGeometry, and copies of any path's geometry.
// Thread: any (TLVBezierPath.h).
#import "platform/drawing/TLVBezierPath.h"

#import <Foundation/Foundation.h>

#include <mutex>

namespace tlv::drawing {

// A path's geometry and the guard every message takes around it.
struct PathStore {
  PathGeometry geometry;
  std::mutex guard;
};

}  // namespace tlv::drawing

namespace {

using tlv::drawing::PathGeometry;
using tlv::drawing::Point;

// ---- helpers ---------------------------------------------------------------------

Point point_of(NSPoint p) { return {p.x, p.y}; }
NSPoint ns_point(Point p) { return NSMakePoint(p.x, p.y); }
NSRect ns_rect(const tlv::drawing::Rect& r) { return NSMakeRect(r.x, r.y, r.w, r.h); }

// A rectangle with its size made positive, as the platform's appends take it.
tlv::drawing::Rect rect_of(NSRect r) {
  tlv::drawing::Rect out{r.origin.x, r.origin.y, r.size.width, r.size.height};
  if (out.w < 0) {
    out.x += out.w;
    out.w = -out.w;
  }
  if (out.h < 0) {
    out.y += out.h;
    out.h = -out.h;
  }
  return out;
}

// The guarded geometry for one change or question.
template <typename F>
auto with_geometry(id, tlv::drawing::PathStore* store, F&& body) {
  std::lock_guard<std::mutex> lock(store->guard);
  return body(store->geometry);
}

void no_current_point(const char* what) {
  [NSException raise:NSGenericException format:@"No current point for %s", what];
}

}  // namespace

@implementation TLVBezierPath

// The store comes first: the platform's init sets the line width and more.
- (id)init {
  store_ = new tlv::drawing::PathStore;
  return [super init];
}

+ (TLVBezierPath*)pathWithGeometry:(PathGeometry)geometry {
  TLVBezierPath* path = [[[TLVBezierPath alloc] init] autorelease];
  std::lock_guard<std::mutex> lock(path->store_->guard);
  path->store_->geometry = std::move(geometry);
  return path;
}

- (tlv::drawing::PathStore*)pathStore {
  return store_;
}

- (void)dealloc {
  delete store_;
  [super dealloc];
}

- (id)copyWithZone:(NSZone*)zone {
  TLVBezierPath* copy = [[TLVBezierPath allocWithZone:zone] init];
  PathGeometry g = tlv::drawing::geometry_of(self);
  std::lock_guard<std::mutex> lock(copy->store_->guard);
  copy->store_->geometry = std::move(g);
  return copy;
}

- (void)moveToPoint:(NSPoint)p {
  with_geometry(self, store_, [&](PathGeometry& g) { g.moveTo(point_of(p)); });
}

- (void)lineToPoint:(NSPoint)p {
  if (!with_geometry(self, store_, [&](PathGeometry& g) { return g.lineTo(point_of(p)); })) no_current_point("line");
}

- (void)curveToPoint:(NSPoint)end controlPoint1:(NSPoint)c1 controlPoint2:(NSPoint)c2 {
  if (!with_geometry(self, store_,
                     [&](PathGeometry& g) { return g.curveTo(point_of(end), point_of(c1), point_of(c2)); }))
    no_current_point("curve");
}

- (void)closePath {
  with_geometry(self, store_, [](PathGeometry& g) { g.close(); });
}

- (void)removeAllPoints {
  with_geometry(self, store_, [](PathGeometry& g) { g.elements.clear(); });
}

- (void)appendBezierPathWithRect:(NSRect)r {
  with_geometry(self, store_, [&](PathGeometry& g) { g.appendRect(rect_of(r)); });
}

- (void)appendBezierPathWithOvalInRect:(NSRect)r {
  with_geometry(self, store_, [&](PathGeometry& g) { g.appendOval(rect_of(r)); });
}

- (void)appendBezierPathWithRoundedRect:(NSRect)r xRadius:(CGFloat)rx yRadius:(CGFloat)ry {
  with_geometry(self, store_, [&](PathGeometry& g) { g.appendRoundedRect(rect_of(r), rx, ry); });
}

- (void)appendBezierPathWithArcWithCenter:(NSPoint)c
                                   radius:(CGFloat)radius
                               startAngle:(CGFloat)start
                                 endAngle:(CGFloat)end
                                clockwise:(BOOL)clockwise {
  with_geometry(self, store_, [&](PathGeometry& g) { g.appendArc(point_of(c), radius, start, end, clockwise); });
}

- (void)appendBezierPathWithArcWithCenter:(NSPoint)c
                                   radius:(CGFloat)radius
                               startAngle:(CGFloat)start
                                 endAngle:(CGFloat)end {
  [self appendBezierPathWithArcWithCenter:c radius:radius startAngle:start endAngle:end clockwise:NO];
}

- (void)appendBezierPath:(NSBezierPath*)other {
  PathGeometry g = tlv::drawing::geometry_of(other);
  with_geometry(self, store_, [&](PathGeometry& mine) { mine.append(g); });
}

- (void)transformUsingAffineTransform:(NSAffineTransform*)transform {
  const NSAffineTransformStruct s = [transform transformStruct];
  const tlv::drawing::Affine t{s.m11, s.m12, s.m21, s.m22, s.tX, s.tY};
  with_geometry(self, store_, [&](PathGeometry& g) { g.transform(t); });
}

- (NSRect)bounds {
  return ns_rect(with_geometry(self, store_, [](PathGeometry& g) { return g.bounds(); }));
}

- (NSRect)controlPointBounds {
  return ns_rect(with_geometry(self, store_, [](PathGeometry& g) { return g.controlBounds(); }));
}

- (BOOL)containsPoint:(NSPoint)p {
  return with_geometry(self, store_, [&](PathGeometry& g) { return g.contains(point_of(p)); });
}

- (BOOL)isEmpty {
  return with_geometry(self, store_, [](PathGeometry& g) { return g.empty(); });
}

- (NSPoint)currentPoint {
  bool empty = true;
  const Point p = with_geometry(self, store_, [&](PathGeometry& g) {
    empty = g.empty();
    return empty ? Point{} : g.currentPoint();
  });
  if (empty) no_current_point("an empty path");
  return ns_point(p);
}

- (NSInteger)elementCount {
  return with_geometry(self, store_, [](PathGeometry& g) { return static_cast<NSInteger>(g.elements.size()); });
}

- (NSBezierPathElement)elementAtIndex:(NSInteger)index associatedPoints:(NSPoint*)points {
  bool inside = false;
  const tlv::drawing::PathElement e = with_geometry(self, store_, [&](PathGeometry& g) {
    inside = index >= 0 && static_cast<size_t>(index) < g.elements.size();
    return inside ? g.elements[static_cast<size_t>(index)] : tlv::drawing::PathElement{};
  });
  if (!inside) [NSException raise:NSRangeException format:@"Path element %ld does not exist", static_cast<long>(index)];
  if (points != nullptr) {
    const int n = e.kind == tlv::drawing::ElementKind::curveTo ? 3 : 1;
    for (int i = 0; i < n; i++) points[i] = ns_point(e.points[i]);
  }
  switch (e.kind) {
    case tlv::drawing::ElementKind::moveTo:
      return NSMoveToBezierPathElement;
    case tlv::drawing::ElementKind::lineTo:
      return NSLineToBezierPathElement;
    case tlv::drawing::ElementKind::curveTo:
      return NSCurveToBezierPathElement;
    default:
      return NSClosePathBezierPathElement;
  }
}

- (NSBezierPathElement)elementAtIndex:(NSInteger)index {
  return [self elementAtIndex:index associatedPoints:nullptr];
}

- (CGFloat)lineWidth {
  return with_geometry(self, store_, [](PathGeometry& g) { return g.lineWidth; });
}

- (void)setLineWidth:(CGFloat)width {
  with_geometry(self, store_, [&](PathGeometry& g) { g.lineWidth = width; });
}

- (NSWindingRule)windingRule {
  return with_geometry(self, store_, [](PathGeometry& g) {
    return g.windingRule == tlv::drawing::WindingRule::evenOdd ? NSEvenOddWindingRule : NSNonZeroWindingRule;
  });
}

- (void)setWindingRule:(NSWindingRule)rule {
  with_geometry(self, store_, [&](PathGeometry& g) {
    g.windingRule = rule == NSEvenOddWindingRule ? tlv::drawing::WindingRule::evenOdd
                                                 : tlv::drawing::WindingRule::nonZero;
  });
}

- (NSString*)description {
  const auto [count, b] = with_geometry(self, store_, [](PathGeometry& g) {
    return std::make_pair(g.elements.size(), g.bounds());
  });
  return [NSString stringWithFormat:@"<%@: %lu elements, bounds (%g %g %g %g)>", NSStringFromClass([self class]),
                                    static_cast<unsigned long>(count), b.x, b.y, b.w, b.h];
}

@end

namespace tlv::drawing {

PathGeometry geometry_of(NSBezierPath* path) {
  if ([path isKindOfClass:[TLVBezierPath class]]) {
    PathStore* store = [static_cast<TLVBezierPath*>(path) pathStore];
    std::lock_guard<std::mutex> lock(store->guard);
    return store->geometry;
  }
  PathGeometry g;
  g.lineWidth = [path lineWidth];
  g.windingRule = [path windingRule] == NSEvenOddWindingRule ? WindingRule::evenOdd : WindingRule::nonZero;
  const NSInteger n = [path elementCount];
  for (NSInteger i = 0; i < n; i++) {
    NSPoint p[3];
    switch ([path elementAtIndex:i associatedPoints:p]) {
      case NSMoveToBezierPathElement:
        g.moveTo(point_of(p[0]));
        break;
      case NSLineToBezierPathElement:
        if (!g.lineTo(point_of(p[0]))) g.moveTo(point_of(p[0]));
        break;
      case NSCurveToBezierPathElement:
        if (g.empty()) g.moveTo(point_of(p[0]));
        g.curveTo(point_of(p[2]), point_of(p[0]), point_of(p[1]));
        break;
      default:
        g.close();
        break;
    }
  }
  return g;
}

}  // namespace tlv::drawing
