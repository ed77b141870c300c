// Path geometry as the drawing classes keep it: move, line, cubic curve and
// close elements in a y-up plane, with the appends, bounds, hit test and
// transforms that the path class answers. Plain values, no locking: the path
// class guards its own (TLVBezierPath.h).
// Thread: any; one geometry is touched by one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

namespace tlv::drawing {

struct Point {
  double x = 0, y = 0;
};

// A rectangle from its lower-left corner, y up; w and h are not negative.
struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
  double maxX() const { return x + w; }
  double maxY() const { return y + h; }
};

// x' = m11 x + m21 y + tx, y' = m12 x + m22 y + ty, the platform's order.
struct Affine {
  double m11 = 1, m12 = 0, m21 = 0, m22 = 1, tx = 0, ty = 0;
  Point apply(Point p) const { return {m11 * p.x + m21 * p.y + tx, m12 * p.x + m22 * p.y + ty}; }
  static Affine translation(double dx, double dy) { return {1, 0, 0, 1, dx, dy}; }
  static Affine scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
  static Affine rotation(double radians);
  // First this, then `next`.
  Affine then(const Affine& next) const;
};

enum class ElementKind : uint8_t { moveTo, lineTo, curveTo, close };

// A curve's points are its first control point, its second and its end, as
// the platform lists a curve's associated points; the other kinds use the
// first point only (a close repeats its subpath's start there).
struct PathElement {
  ElementKind kind;
  Point points[3];
};

enum class WindingRule : uint8_t { nonZero, evenOdd };

class PathGeometry {
 public:
  std::vector<PathElement> elements;
  double lineWidth = 1.0;
  WindingRule windingRule = WindingRule::nonZero;

  bool empty() const { return elements.empty(); }
  // Where the next element starts: the last point, or after a close the
  // start of the closed subpath. Only when the path is not empty.
  Point currentPoint() const;

  void moveTo(Point p);
  // Line and curve need a current point: false, and nothing added, without.
  // After a close they start a new subpath at the closed one's start.
  bool lineTo(Point p);
  bool curveTo(Point end, Point control1, Point control2);
  // Closes the open subpath; nothing on an empty path or a closed subpath.
  void close();

  // Closed subpaths, counter-clockwise (y up), as the platform builds them.
  void appendRect(const Rect& r);
  void appendOval(const Rect& r);
  // Radii are held within half the width and half the height; either at 0
  // gives the plain rectangle.
  void appendRoundedRect(const Rect& r, double rx, double ry);
  // An arc of at most a full turn, angles in degrees counter-clockwise from
  // the x axis; clockwise arcs run the other way from the start angle. It is
  // joined to the current point by a line, or opens a subpath on an empty
  // path.
  void appendArc(Point centre, double radius, double startDegrees, double endDegrees, bool clockwise);
  void append(const PathGeometry& other);

  // The smallest rectangle holding every point of the outline (curves by
  // their extremes, not their control points); (0 0 0 0) when empty.
  Rect bounds() const;
  // The rectangle of every point held, control points included.
  Rect controlBounds() const;
  // Whether a fill would cover the point (every subpath closed).
  bool contains(Point p) const;
  void transform(const Affine& t);
};

// The outline as line segments for fills and hit tests: each subpath a run
// of points, curves split finely enough that no point is further than
// `tolerance` from the curve.
std::vector<std::vector<Point>> flatten(const PathGeometry& path, double tolerance);

}  // namespace tlv::drawing
