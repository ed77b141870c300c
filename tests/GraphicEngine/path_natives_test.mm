// The path natives from Scheme: building, bounds and centres, the current
// point (an empty path refused), arcs by their seventh argument, hit tests,
// box intersection of crossing-free lines, moving and scaling by anchor,
// and every refusal's message.
#include "GraphicsFixture.h"

namespace tlv_test {
namespace {

class PathNativesTest : public GraphicsProcessTest {};

TEST_F(PathNativesTest, BuildAndAsk) {
  check({
      {"(define p (gfx:make-path))", "p", ""},
      {"(gfx:add-rect p 10 20 30 40)", "#t", "an append answers #t"},
      {"(gfx:get-path-bounds p)", "(10.000000 20.000000 30.000000 40.000000)", "a list of reals"},
      {"(gfx:get-path-centre p)", "(25.000000 . 40.000000)", "a pair of reals"},
      {"(gfx:point-in-path? p 11 21)", "#t", ""},
      {"(gfx:point-in-path? p 9 21)", "#f", ""},
      {"(define c (gfx:make-path))", "c", ""},
      {"(gfx:set-start-point c 0 0)", "#t", ""},
      {"(gfx:get-path-point c)", "(0.000000 . 0.000000)", "after a start point"},
      {"(gfx:add-curve c 100 0 0 100 100 100)", "#t", "end, then the two control points"},
      {"(gfx:get-path-bounds c)", "(0.000000 0.000000 100.000000 75.000000)", "tight bounds of a curve"},
      {"(gfx:get-path-point c)", "(100.000000 . 0.000000)", "the curve's end"},
      {"(define s (gfx:make-path))", "s", ""},
      {"(gfx:set-start-point s 5 6)", "#t", ""},
      {"(gfx:get-path-point s)", "(5.000000 . 6.000000)", ""},
      {"(gfx:add-line s 15 6)", "#t", ""},
      {"(gfx:close-path s)", "#t", ""},
      {"(gfx:get-path-point s)", "(5.000000 . 6.000000)", "a close goes back to the subpath's start"},
      {"(gfx:add-path s p)", "#t", ""},
      {"(gfx:get-path-bounds s)", "(5.000000 6.000000 35.000000 54.000000)", "the other path appended"},
      {"(define o (gfx:make-path))", "o", ""},
      {"(gfx:add-oval o 20 20 60 40)", "#t", ""},
      {"(vector (gfx:point-in-path? o 50 40) (gfx:point-in-path? o 79 40) (gfx:point-in-path? o 78 58))",
       "#(#t #t #f)", "an oval's hit test"},
      {"(define r (gfx:make-path))", "r", ""},
      {"(gfx:add-rounded-rect r 0 0 40 20 5 5)", "#t", ""},
      {"(vector (gfx:point-in-path? r 0.5 0.5) (gfx:point-in-path? r 5 5))", "#(#f #t)", "a rounded corner"},
  });
}

TEST_F(PathNativesTest, ArcsAreClockwiseOnlyForATrueSeventhArgument) {
  check({
      {"(define (arc . clockwise) (let ((p (gfx:make-path))) (apply gfx:add-arc p 0 0 10 0 90 clockwise) "
       "(gfx:get-path-bounds p)))",
       "arc", ""},
      {"(arc)", "(0.000000 0.000000 10.000000 10.000000)", "six arguments: counter-clockwise"},
      {"(arc #t)", "(-10.000000 -10.000000 20.000000 20.000000)", "#t: clockwise, three quadrants"},
      {"(arc 1)", "(0.000000 0.000000 10.000000 10.000000)", "1 is not #t"},
  });
}

TEST_F(PathNativesTest, IntersectionComparesBoxesOnly) {
  check({
      {"(define a (gfx:make-path))", "a", ""},
      {"(define b (gfx:make-path))", "b", ""},
      {"(begin (gfx:set-start-point a 0 0) (gfx:add-line a 10 10))", "#t", ""},
      {"(begin (gfx:set-start-point b 2 0) (gfx:add-line b 12 10))", "#t", "parallel, never crossing"},
      {"(gfx:paths-intersect? a b)", "#t", "their boxes overlap"},
      {"(define far (gfx:make-path))", "far", ""},
      {"(gfx:add-rect far 50 50 5 5)", "#t", ""},
      {"(gfx:paths-intersect? a far)", "#f", ""},
  });
}

TEST_F(PathNativesTest, MovingAndScalingByAnchor) {
  check({
      {"(define (scaled anchor) (let ((p (gfx:make-path))) (gfx:add-rect p 10 10 20 20) "
       "(gfx:scale-path-sync p 2 2 anchor) (gfx:get-path-bounds p)))",
       "scaled", ""},
      {"(scaled 0)", "(10.000000 10.000000 40.000000 40.000000)", "anchor 0 keeps the lower-left corner"},
      {"(scaled 1)", "(0.000000 0.000000 40.000000 40.000000)", "anchor 1 keeps the centre"},
      {"(scaled 2)", "(20.000000 20.000000 40.000000 40.000000)", "any other scales about the origin"},
      {"(define m (gfx:make-path))", "m", ""},
      {"(gfx:add-rect m 1 2 3 4)", "#t", ""},
      {"(gfx:move-path-sync m 10 -2)", "#t", ""},
      {"(gfx:get-path-bounds m)", "(11.000000 0.000000 3.000000 4.000000)", ""},
  });
}

TEST_F(PathNativesTest, RefusalsSayWhy) {
  check({{"(define p (gfx:make-path))", "p", ""},
         {"(define none (objc:make \"NSObject\" \"init\"))", "none", ""},
         {"(objc:destroy none)", "*", "the cell now holds nil"}});
  checkRejects({
      {"(gfx:get-path-point p)", ":ERROR: Empty Path\n", "an empty path has no current point"},
      {"(gfx:add-line 5 1 1)", ":ERROR: Illegal Path. Incorrect Type\n", "not an object"},
      {"(gfx:set-start-point 5 1 1)", ":ERROR: Illegal Path Un Set Path. Incorrect Type\n", "its own wording"},
      {"(gfx:add-rect none 1 1 1 1)", ":ERROR: Null Path\n", "nil"},
      {"(gfx:add-path p (objc:string->nsstring \"x\"))", ":ERROR: Illegal Path. Incorrect Type\n",
       "an object of another class"},
      {"(gfx:paths-intersect? none p)", ":ERROR: Null Path A\n", ""},
      {"(gfx:paths-intersect? p none)", ":ERROR: Null Path B\n", ""},
  });
  // A line without a start point: the path raises, the evaluation fails
  // with its reason, and the process goes on.
  EXPECT_NE(eval("(gfx:add-line p 1 1)").find("No current point for line"), std::string::npos);
  EXPECT_EQ(eval("(+ 1 2)"), "3");
  EXPECT_NE(eval("(gfx:add-rect p 1 2)").find("::"), std::string::npos) << "a missing argument is an error";
}

}  // namespace
}  // namespace tlv_test
