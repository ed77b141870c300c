// Path geometry: appends, bounds, flattening, hit test, transforms.
// Thread: any (PathGeometry.h).
#include "platform/drawing/PathGeometry.h"

#include <algorithm>
#include <cmath>

namespace tlv::drawing {

namespace {

// ---- helpers -----------------------------------------------------------------

// The Bézier constant for a quarter circle: control points at this fraction
// of the radius along the tangents.
const double QUARTER_KAPPA = 4.0 / 3.0 * (std::sqrt(2.0) - 1.0);

// Starts inside out, so the first point added sets all four sides. With no points minX stays above
// maxX, and rect() gives a default Rect instead of infinities.
struct Extent {
  double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
  void add(Point p) {
    minX = std::min(minX, p.x);
    minY = std::min(minY, p.y);
    maxX = std::max(maxX, p.x);
    maxY = std::max(maxY, p.y);
  }
  Rect rect() const {
    if (minX > maxX) return {};
    return {minX, minY, maxX - minX, maxY - minY};
  }
};

double cubic_at(double a, double b, double c, double d, double t) {
  const double u = 1 - t;
  return u * u * u * a + 3 * u * u * t * b + 3 * u * t * t * c + t * t * t * d;
}

// The parameters in (0, 1) where one coordinate of a cubic turns: roots of
// its derivative, a quadratic.
int turning_points(double a, double b, double c, double d, double out[2]) {
  // The derivative divided by 3, as qa t² + qb t + qc. For the values 0, 1, 1, 0 these are 0, -2
  // and 1: the linear case below, turning at t = 0.5, where the cubic reaches 0.75.
  const double qa = -a + 3 * b - 3 * c + d, qb = 2 * (a - 2 * b + c), qc = b - a;
  int n = 0;
  auto keep = [&](double t) {
    // The ends are left out because bounds adds the end points itself.
    if (t > 0 && t < 1) out[n++] = t;
  };
  // Without a square term the quadratic formula would divide by nearly zero. If the linear term
  // vanishes too, the coordinate has no isolated turn.
  if (std::fabs(qa) < 1e-12) {
    if (std::fabs(qb) > 1e-12) keep(-qc / qb);
    return n;
  }
  const double disc = qb * qb - 4 * qa * qc;
  if (disc < 0) return 0;
  const double root = std::sqrt(disc);
  keep((-qb + root) / (2 * qa));
  keep((-qb - root) / (2 * qa));
  return n;
}

Point curve_at(Point p0, const PathElement& e, double t) {
  return {cubic_at(p0.x, e.points[0].x, e.points[1].x, e.points[2].x, t),
          cubic_at(p0.y, e.points[0].y, e.points[1].y, e.points[2].y, t)};
}

// Segments a curve needs so that its chords stay within the tolerance: from
// the largest second difference of its control polygon.
int curve_segments(Point p0, const PathElement& e, double tolerance) {
  const Point& p1 = e.points[0];
  const Point& p2 = e.points[1];
  const Point& p3 = e.points[2];
  // A cubic cut into n equal steps strays from its chords by at most 0.75 dd / n², which is solved
  // for n below. Control points (0,0), (0,10), (10,10), (10,0) give dd = 14.14, so a tolerance of
  // 0.01 needs 33 segments.
  const double ddx = std::max(std::fabs(p0.x - 2 * p1.x + p2.x), std::fabs(p1.x - 2 * p2.x + p3.x));
  const double ddy = std::max(std::fabs(p0.y - 2 * p1.y + p2.y), std::fabs(p1.y - 2 * p2.y + p3.y));
  const double dd = std::hypot(ddx, ddy);
  const int n = static_cast<int>(std::ceil(std::sqrt(dd * 0.75 / tolerance)));
  // Evenly spaced control points on a line have dd = 0 and still need one segment. At the cap of
  // 1024, a huge curve may exceed the tolerance.
  return std::clamp(n, 1, 1024);
}

// The signed crossings of a horizontal ray from p to the right over one edge.
int winding_of_edge(Point a, Point b, Point p) {
  // An edge owns its lower end but not its upper one, so a ray through a shared vertex isn't
  // counted twice and horizontal edges count nothing. The product's sign tells the side: for the
  // edge (4,0) to (4,10) and p = (1,5) it is 30, so p lies left of a rising edge and the result is
  // 1.
  if (a.y <= p.y) {
    if (b.y > p.y && (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y) > 0) return 1;
  } else if (b.y <= p.y && (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y) < 0) {
    return -1;
  }
  return 0;
}

}  // namespace

// ---- transforms ----------------------------------------------------------------

Affine Affine::rotation(double radians) {
  const double c = std::cos(radians), s = std::sin(radians);
  return {c, s, -s, c, 0, 0};
}

// Applies this transform first and n second, with points as row vectors, so the order can't be
// swapped. A shift by 10 followed by a scale of 2 ends with tx = 20.
Affine Affine::then(const Affine& n) const {
  return {m11 * n.m11 + m12 * n.m21,       m11 * n.m12 + m12 * n.m22,       m21 * n.m11 + m22 * n.m21,
          m21 * n.m12 + m22 * n.m22,       tx * n.m11 + ty * n.m21 + n.tx, tx * n.m12 + ty * n.m22 + n.ty};
}

void PathGeometry::transform(const Affine& t) {
  for (PathElement& e : elements)
    for (Point& p : e.points) p = t.apply(p);
}

// ---- building ------------------------------------------------------------------

Point PathGeometry::currentPoint() const {
  // The path must not be empty. After a close this is the subpath's start, which close() stores in
  // its element.
  const PathElement& last = elements.back();
  return last.kind == ElementKind::curveTo ? last.points[2] : last.points[0];
}

void PathGeometry::moveTo(Point p) { elements.push_back({ElementKind::moveTo, {p, {}, {}}}); }

bool PathGeometry::lineTo(Point p) {
  if (elements.empty()) return false;
  // Drawing on after a close opens a new subpath where the closed one began. Without this move,
  // flatten would add the new points to the closed run.
  if (elements.back().kind == ElementKind::close) moveTo(currentPoint());
  elements.push_back({ElementKind::lineTo, {p, {}, {}}});
  return true;
}

// The end comes first in the arguments but last in the element, where the queries expect it at
// points[2].
bool PathGeometry::curveTo(Point end, Point control1, Point control2) {
  if (elements.empty()) return false;
  if (elements.back().kind == ElementKind::close) moveTo(currentPoint());
  elements.push_back({ElementKind::curveTo, {control1, control2, end}});
  return true;
}

void PathGeometry::close() {
  if (elements.empty() || elements.back().kind == ElementKind::close) return;
  // The start of the open subpath: its last move.
  Point start = elements.front().points[0];
  // Searched from the back because a path may hold several subpaths, and only the latest one is
  // being closed.
  for (auto it = elements.rbegin(); it != elements.rend(); ++it)
    if (it->kind == ElementKind::moveTo) {
      start = it->points[0];
      break;
    }
  elements.push_back({ElementKind::close, {start, {}, {}}});
}

void PathGeometry::appendRect(const Rect& r) {
  moveTo({r.x, r.y});
  lineTo({r.maxX(), r.y});
  lineTo({r.maxX(), r.maxY()});
  lineTo({r.x, r.maxY()});
  close();
}

// Four quarter curves from the rightmost point through the top, left and bottom, anticlockwise
// with y up, the same direction as appendRect.
void PathGeometry::appendOval(const Rect& r) {
  const double cx = r.x + r.w / 2, cy = r.y + r.h / 2;
  const double kx = r.w / 2 * QUARTER_KAPPA, ky = r.h / 2 * QUARTER_KAPPA;
  moveTo({r.maxX(), cy});
  curveTo({cx, r.maxY()}, {r.maxX(), cy + ky}, {cx + kx, r.maxY()});
  curveTo({r.x, cy}, {cx - kx, r.maxY()}, {r.x, cy + ky});
  curveTo({cx, r.y}, {r.x, cy - ky}, {cx - kx, r.y});
  curveTo({r.maxX(), cy}, {cx + kx, r.y}, {r.maxX(), cy - ky});
  close();
}

void PathGeometry::appendRoundedRect(const Rect& r, double rx, double ry) {
  // Radii are held to half the side: a width of 10 with rx = 8 uses 5, and the straight part of
  // that side shrinks to nothing.
  rx = std::min(rx, r.w / 2);
  ry = std::min(ry, r.h / 2);
  // Written as a negation so that NaN radii, as well as zero and negative ones, give a plain
  // rectangle.
  if (!(rx > 0) || !(ry > 0)) return appendRect(r);
  const double kx = rx * QUARTER_KAPPA, ky = ry * QUARTER_KAPPA;
  const double x0 = r.x, y0 = r.y, x1 = r.maxX(), y1 = r.maxY();
  moveTo({x0 + rx, y0});
  lineTo({x1 - rx, y0});
  curveTo({x1, y0 + ry}, {x1 - rx + kx, y0}, {x1, y0 + ry - ky});
  lineTo({x1, y1 - ry});
  curveTo({x1 - rx, y1}, {x1, y1 - ry + ky}, {x1 - rx + kx, y1});
  lineTo({x0 + rx, y1});
  curveTo({x0, y1 - ry}, {x0 + rx - kx, y1}, {x0, y1 - ry + ky});
  lineTo({x0, y0 + ry});
  curveTo({x0 + rx, y0}, {x0, y0 + ry - ky}, {x0 + rx - kx, y0});
  close();
}

void PathGeometry::appendArc(Point c, double radius, double startDegrees, double endDegrees, bool clockwise) {
  // The sweep in degrees, 0 to 360, in the arc's own direction.
  double sweep = clockwise ? startDegrees - endDegrees : endDegrees - startDegrees;
  // Wraps a negative sweep forward: 350 to 10 degrees anticlockwise is -340, which becomes 20.
  // Exactly -360 becomes a full circle, not an empty arc.
  if (sweep < 0) sweep = std::fmod(sweep, 360.0) + 360.0;
  sweep = std::min(sweep, 360.0);
  const double direction = clockwise ? -1.0 : 1.0;
  const double a0 = startDegrees * M_PI / 180.0;
  const Point start{c.x + radius * std::cos(a0), c.y + radius * std::sin(a0)};
  // An arc added to an existing path is joined to its current point by a straight line.
  if (empty())
    moveTo(start);
  else
    lineTo(start);
  // Pieces span at most 90 degrees, where one cubic follows the circle closely. The small
  // subtraction keeps rounding from adding a sliver: a quarter computed a hair over 90 still takes
  // one. A zero sweep gives 0 segments and leaves just the start point.
  const int segments = static_cast<int>(std::ceil(sweep / 90.0 - 1e-9));
  if (segments == 0) return;
  const double step = direction * sweep / segments * M_PI / 180.0;
  // Tangent length for a piece of this angle; at 90 degrees it is 0.5523 of the radius, the same
  // as QUARTER_KAPPA. A clockwise step makes it negative, which turns both control points to the
  // other side.
  const double k = 4.0 / 3.0 * std::tan(step / 4.0) * radius;
  double a = a0;
  for (int i = 0; i < segments; i++) {
    const double b = a + step;
    const Point p0{c.x + radius * std::cos(a), c.y + radius * std::sin(a)};
    const Point p3{c.x + radius * std::cos(b), c.y + radius * std::sin(b)};
    curveTo(p3, {p0.x - k * std::sin(a), p0.y + k * std::cos(a)}, {p3.x + k * std::sin(b), p3.y - k * std::cos(b)});
    a = b;
  }
}

void PathGeometry::append(const PathGeometry& other) {
  elements.insert(elements.end(), other.elements.begin(), other.elements.end());
}

// ---- queries ---------------------------------------------------------------------

Rect PathGeometry::bounds() const {
  // A curve's extremes lie at its ends or where x or y turns, so those points give the tight box.
  // Control values of 0, 1, 1, 0 reach 0.75 here but 1 in controlBounds.
  Extent extent;
  Point current;
  for (const PathElement& e : elements) {
    if (e.kind != ElementKind::curveTo) {
      extent.add(e.points[0]);
      current = e.points[0];
      continue;
    }
    extent.add(e.points[2]);
    // Room for two turns in x and two in y.
    double ts[4];
    int n = turning_points(current.x, e.points[0].x, e.points[1].x, e.points[2].x, ts);
    n += turning_points(current.y, e.points[0].y, e.points[1].y, e.points[2].y, ts + n);
    for (int i = 0; i < n; i++) extent.add(curve_at(current, e, ts[i]));
    current = e.points[2];
  }
  return extent.rect();
}

// A cubic stays within the hull of its control points, so this box encloses the path without
// solving for turns, though it may be larger than bounds().
Rect PathGeometry::controlBounds() const {
  Extent extent;
  for (const PathElement& e : elements) {
    const int n = e.kind == ElementKind::curveTo ? 3 : 1;
    for (int i = 0; i < n; i++) extent.add(e.points[i]);
  }
  return extent.rect();
}

// One run for each move. The path must begin with a move, since the other cases extend the last
// run; lineTo and curveTo ensure this by refusing an empty path. A close adds no point, so a
// caller that needs the closing edge must supply it.
std::vector<std::vector<Point>> flatten(const PathGeometry& path, double tolerance) {
  std::vector<std::vector<Point>> runs;
  Point current;
  for (const PathElement& e : path.elements) {
    switch (e.kind) {
      case ElementKind::moveTo:
        runs.push_back({e.points[0]});
        current = e.points[0];
        break;
      case ElementKind::lineTo:
        runs.back().push_back(e.points[0]);
        current = e.points[0];
        break;
      case ElementKind::curveTo: {
        const int n = curve_segments(current, e, tolerance);
        // Starts at 1 because the curve's start is already in the run; at i = n the parameter is
        // exactly 1, which gives the end point itself.
        for (int i = 1; i <= n; i++) runs.back().push_back(curve_at(current, e, static_cast<double>(i) / n));
        current = e.points[2];
        break;
      }
      case ElementKind::close:
        current = e.points[0];
        break;
    }
  }
  return runs;
}

bool PathGeometry::contains(Point p) const {
  int winding = 0;
  // The wrapped index joins each run's last point to its first, so open subpaths are tested as if
  // closed.
  for (const std::vector<Point>& run : flatten(*this, 0.01))
    for (size_t i = 0; i < run.size(); i++) winding += winding_of_edge(run[i], run[(i + 1) % run.size()], p);
  // Two nested rectangles drawn in the same direction give 2 in the middle: inside under nonZero,
  // outside under the other rule.
  return windingRule == WindingRule::nonZero ? winding != 0 : (winding & 1) != 0;
}

}  // namespace tlv::drawing
