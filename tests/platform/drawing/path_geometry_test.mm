// Path geometry and our path class: tight bounds of curves, arcs in both
// directions, rounded rectangles, an oval's hit test by non-zero winding,
// transforms, subpaths after a close, and copies of the platform's paths.
#import <AppKit/NSAffineTransform.h>

#include <cmath>

#include "DrawingFixture.h"
#include "platform/drawing/TLVBezierPath.h"

namespace tlv_test {
namespace {

using tlv::drawing::ElementKind;
using tlv::drawing::PathGeometry;
using tlv::drawing::Point;
using tlv::drawing::Rect;

void expect_rect(const Rect& got, const Rect& want, double tolerance = 1e-9) {
  EXPECT_NEAR(got.x, want.x, tolerance);
  EXPECT_NEAR(got.y, want.y, tolerance);
  EXPECT_NEAR(got.w, want.w, tolerance);
  EXPECT_NEAR(got.h, want.h, tolerance);
}

// The outline's extremes by dense sampling of each element.
Rect sampled_bounds(const PathGeometry& p) {
  double minX = 1e300, maxX = -1e300, minY = 1e300, maxY = -1e300;
  auto add = [&](double x, double y) {
    minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
  };
  Point at;
  for (const auto& e : p.elements) {
    if (e.kind != ElementKind::curveTo) {
      add(e.points[0].x, e.points[0].y);
      at = e.points[0];
      continue;
    }
    for (int i = 0; i <= 20000; i++) {
      const double t = i / 20000.0, u = 1 - t;
      auto c = [&](double a, double b, double cc, double d) {
        return u * u * u * a + 3 * u * u * t * b + 3 * u * t * t * cc + t * t * t * d;
      };
      add(c(at.x, e.points[0].x, e.points[1].x, e.points[2].x), c(at.y, e.points[0].y, e.points[1].y, e.points[2].y));
    }
    at = e.points[2];
  }
  if (minX > maxX) return {};
  return {minX, minY, maxX - minX, maxY - minY};
}

TEST(PathGeometryTest, BoundsHoldTheOutlineNotTheControlPoints) {
  struct row {
    void (*build)(PathGeometry&);
    Rect control;
    const char* why;
  };
  const row rows[] = {
      {[](PathGeometry& p) {
         p.moveTo({0, 0});
         p.curveTo({100, 0}, {0, 100}, {100, 100});
       },
       {0, 0, 100, 100}, "a curve reaches 3/4 of its control points' height"},
      {[](PathGeometry& p) {
         p.moveTo({10, 10});
         p.curveTo({50, 10}, {0, -30}, {60, 50});
       },
       {0, -30, 60, 80}, "both axes turn inside the curve"},
      {[](PathGeometry& p) { p.appendOval({20, 20, 60, 40}); }, {20, 20, 60, 40}, "an oval fills its rectangle"},
      {[](PathGeometry& p) { p.appendRect({10, 20, 30, 40}); }, {10, 20, 30, 40}, "a rectangle"},
      {[](PathGeometry& p) { p.moveTo({5, 6}); }, {5, 6, 0, 0}, "a lone move is a point"},
      {[](PathGeometry&) {}, {0, 0, 0, 0}, "an empty path"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    PathGeometry p;
    r.build(p);
    expect_rect(p.bounds(), sampled_bounds(p), 1e-6);
    expect_rect(p.controlBounds(), r.control);
  }
  PathGeometry curve;
  rows[0].build(curve);
  expect_rect(curve.bounds(), {0, 0, 100, 75});  // by hand: y(t) = 300 t (1 - t)
}

TEST(PathGeometryTest, ArcsRunTheirWayFromTheStartAngle) {
  struct row {
    double start, end;
    bool clockwise;
    Rect bounds;
    Point last;
    const char* why;
  };
  const row rows[] = {
      {0, 90, false, {0, 0, 10, 10}, {0, 10}, "counter-clockwise: the first quadrant"},
      {0, 90, true, {-10, -10, 20, 20}, {0, 10}, "clockwise: the other three quadrants"},
      {90, 0, false, {-10, -10, 20, 20}, {10, 0}, "counter-clockwise past a full turn back"},
      {0, 360, false, {-10, -10, 20, 20}, {10, 0}, "a whole circle"},
      {45, 45, false, {7.0710678118654755, 7.0710678118654755, 0, 0}, {7.0710678118654755, 7.0710678118654755},
       "no sweep: the start point alone"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    PathGeometry p;
    p.appendArc({0, 0}, 10, r.start, r.end, r.clockwise);
    expect_rect(p.bounds(), r.bounds, 1e-9);
    EXPECT_NEAR(p.currentPoint().x, r.last.x, 1e-9);
    EXPECT_NEAR(p.currentPoint().y, r.last.y, 1e-9);
    // Every curve point lies on the circle, to within the approximation.
    for (const auto& run : tlv::drawing::flatten(p, 0.001))
      for (const Point& q : run) EXPECT_NEAR(std::hypot(q.x, q.y), 10, 0.003);
  }
  PathGeometry joined;
  joined.moveTo({-5, 0});
  joined.appendArc({0, 0}, 10, 0, 90, false);
  EXPECT_EQ(joined.elements[1].kind, ElementKind::lineTo) << "an arc joins the current point by a line";
}

TEST(PathGeometryTest, AnOvalHoldsWhatItsEquationHolds) {
  PathGeometry oval;
  oval.appendOval({20, 20, 60, 40});  // centre (50, 40), radii 30 and 20
  struct row {
    Point p;
    const char* why;
  };
  const row rows[] = {{{50, 40}, "centre"},       {{79.5, 40}, "just inside the right end"},
                      {{80.5, 40}, "just outside"}, {{50, 59.6}, "just under the top"},
                      {{50, 60.4}, "just over it"}, {{72, 54}, "inside towards a corner"},
                      {{76, 56}, "outside towards a corner"}, {{20.2, 40}, "inside the left end"}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    const double e = std::pow((r.p.x - 50) / 30, 2) + std::pow((r.p.y - 40) / 20, 2);
    EXPECT_EQ(oval.contains(r.p), e < 1);
  }
  // Two overlapping squares drawn the same way: non-zero holds the overlap,
  // even-odd leaves it out.
  PathGeometry twice;
  twice.appendRect({0, 0, 10, 10});
  twice.appendRect({5, 5, 10, 10});
  EXPECT_TRUE(twice.contains({7, 7}));
  twice.windingRule = tlv::drawing::WindingRule::evenOdd;
  EXPECT_FALSE(twice.contains({7, 7}));
  EXPECT_TRUE(twice.contains({2, 2}));
}

TEST(PathGeometryTest, ElementsAfterACloseStartAtTheSubpathsStart) {
  PathGeometry p;
  EXPECT_FALSE(p.lineTo({1, 1})) << "no current point";
  EXPECT_TRUE(p.empty());
  p.moveTo({1, 2});
  p.lineTo({5, 2});
  p.close();
  EXPECT_NEAR(p.currentPoint().x, 1, 0);
  p.lineTo({9, 9});
  ASSERT_EQ(p.elements.size(), 5u);
  EXPECT_EQ(p.elements[3].kind, ElementKind::moveTo);
  EXPECT_NEAR(p.elements[3].points[0].y, 2, 0);
}

TEST(PathGeometryTest, RoundedRectanglesHoldTheirRadiiWithinHalfTheSides) {
  struct row {
    double rx, ry;
    size_t elements;
    const char* why;
  };
  const row rows[] = {{5, 5, 10, "corners of 5"}, {50, 3, 10, "a radius past half the width is held to it"},
                      {0, 5, 5, "no radius: the plain rectangle"}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    PathGeometry p;
    p.appendRoundedRect({0, 0, 40, 20}, r.rx, r.ry);
    EXPECT_EQ(p.elements.size(), r.elements);
    expect_rect(p.bounds(), {0, 0, 40, 20});
    EXPECT_FALSE(p.contains({0.2, 0.2}) && r.rx > 0) << "the corner is cut";
  }
}

class PathClassTest : public DrawingTest {};

TEST_F(PathClassTest, AnswersThePlatformsSelectorsOverItsGeometry) {
  TLVBezierPath* path = static_cast<TLVBezierPath*>([TLVBezierPath bezierPath]);
  EXPECT_TRUE([path isKindOfClass:[NSBezierPath class]]);
  EXPECT_TRUE([path isEmpty]);
  [path moveToPoint:NSMakePoint(0, 0)];
  [path curveToPoint:NSMakePoint(100, 0) controlPoint1:NSMakePoint(0, 100) controlPoint2:NSMakePoint(100, 100)];
  const NSRect b = [path bounds];
  EXPECT_EQ(b.size.height, 75);
  EXPECT_EQ([path controlPointBounds].size.height, 100);
  EXPECT_EQ([path elementCount], 2);
  NSPoint points[3];
  EXPECT_EQ([path elementAtIndex:1 associatedPoints:points], NSCurveToBezierPathElement);
  EXPECT_EQ(points[0].y, 100);  // the first control point
  EXPECT_EQ(points[2].x, 100);  // the end
  EXPECT_EQ([path currentPoint].x, 100);

  // Rotating a square a quarter turn about its centre keeps its bounds.
  TLVBezierPath* square = static_cast<TLVBezierPath*>([TLVBezierPath bezierPathWithRect:NSMakeRect(10, 10, 20, 20)]);
  NSAffineTransform* t = [NSAffineTransform transform];
  [t translateXBy:20 yBy:20];
  [t rotateByDegrees:90];
  [t translateXBy:-20 yBy:-20];
  [square transformUsingAffineTransform:t];
  const NSRect r = [square bounds];
  EXPECT_NEAR(r.origin.x, 10, 1e-9);
  EXPECT_NEAR(r.origin.y, 10, 1e-9);
  EXPECT_NEAR(r.size.width, 20, 1e-9);
  [square moveToPoint:NSMakePoint(0, 0)];  // changes the copy's source only
  TLVBezierPath* copy = [[square copy] autorelease];
  [square removeAllPoints];
  EXPECT_EQ([copy elementCount], 6);
  EXPECT_TRUE([copy containsPoint:NSMakePoint(20, 20)]);
  [copy setLineWidth:4];
  EXPECT_EQ(tlv::drawing::geometry_of(copy).lineWidth, 4);
}

TEST_F(PathClassTest, GeometryOfThePlatformsOwnPaths) {
  NSBezierPath* theirs = [NSBezierPath bezierPath];
  [theirs moveToPoint:NSMakePoint(1, 2)];
  [theirs lineToPoint:NSMakePoint(3, 4)];
  [theirs curveToPoint:NSMakePoint(9, 9) controlPoint1:NSMakePoint(5, 6) controlPoint2:NSMakePoint(7, 8)];
  [theirs closePath];
  [theirs setLineWidth:3];
  const PathGeometry g = tlv::drawing::geometry_of(theirs);
  ASSERT_EQ(g.elements.size(), 4u);
  EXPECT_EQ(g.elements[2].kind, ElementKind::curveTo);
  EXPECT_EQ(g.elements[2].points[0].x, 5);
  EXPECT_EQ(g.elements[2].points[2].x, 9);
  EXPECT_EQ(g.elements[3].kind, ElementKind::close);
  EXPECT_EQ(g.lineWidth, 3);
  TLVBezierPath* ours = static_cast<TLVBezierPath*>([TLVBezierPath bezierPath]);
  [ours appendBezierPath:theirs];
  expect_rect(tlv::drawing::geometry_of(ours).bounds(), g.bounds());
}

}  // namespace
}  // namespace tlv_test
