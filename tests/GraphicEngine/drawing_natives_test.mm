// Drawing into bitmaps from Scheme: a path stroked and filled (the fill
// covering the stroke's inner half), erasing, widths, antialiasing off, a
// group by style with short vectors refused before anything is drawn, and
// images into images at an opacity and a place.
#import <AppKit/NSImageRep.h>

#include "GraphicsFixture.h"
#include "scheme/native_args.h"

namespace tlv_test {
namespace {

cell* no_size(scheme* sc, cell* args) {
  [static_cast<id>(objc_value(tlv::argument(args, 0))) setSize:NSMakeSize(0, 0)];
  return sc->T;
}

class DrawingNativesTest : public GraphicsProcessTest {
 protected:
  void SetUp() override {
    setup = [](tlv::SchemeInterface& p) { p.addForeignFunc("test:no-size", no_size); };
    GraphicsProcessTest::SetUp();
  }
};

TEST_F(DrawingNativesTest, PathsStrokedThenFilled) {
  check({
      {"(define img (gfx:make-image 100 100))", "img", ""},
      {"(define r (gfx:make-path))", "r", ""},
      {"(gfx:add-rect r 10 10 20 20)", "#t", ""},
      {"(gfx:path2image r img '() '(1 0 0 1))", "#t", "fill only"},
      {"(gfx:get-image-pixels img #(20 80 20 20))",
       "#(1.000000 0.000000 0.000000 1.000000 0.000000 0.000000 0.000000 0.000000)",
       "y counts up from the bottom row: row 80 from the top is inside"},
      {"(define o (gfx:make-path))", "o", ""},
      {"(gfx:add-oval o 20 20 60 60)", "#t", ""},
      {"(gfx:path2image o img '(0 0 1 1) '(1 0 0 1) 6)", "#t", ""},
      {"(gfx:get-image-pixels img #(18 49 21 49))",
       "#(0.000000 0.000000 1.000000 1.000000 1.000000 0.000000 0.000000 1.000000)",
       "the stroke's outer half blue, its inner half under the red fill"},
      {"(objc:call o \"lineWidth\")", "6.000000", "the width is set on the path"},
      {"(gfx:path2image o img 'erase '() 2)", "#t", "a symbol erases"},
      {"(gfx:get-image-pixels img #(20 49 50 50))",
       "#(0.000000 0.000000 0.000000 0.000000 1.000000 0.000000 0.000000 1.000000)",
       "the outline cleared, two wide; the inside kept"},
  });
}

TEST_F(DrawingNativesTest, WidthsAndAntialiasing) {
  check({
      {"(define (drawn width) (let ((img (gfx:make-image 20 20)) (l (gfx:make-path))) "
       "(gfx:set-start-point l 0 10.5) (gfx:add-line l 20 10.5) "
       "(if width (gfx:path2image l img '(0 0 0 1) '() width) (gfx:path2image l img '(0 0 0 1) '())) "
       "(gfx:get-image-pixels img #(5 7 5 8 5 9 5 10))))",
       "drawn", "the alpha of rows 7 to 10 from the top"},
      {"(drawn #f)",
       "#(0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 1.000000 "
       "0.000000 0.000000 0.000000 0.000000)",
       "four arguments: one pixel wide"},
      {"(drawn 3)",
       "#(0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 1.000000 0.000000 0.000000 0.000000 1.000000 "
       "0.000000 0.000000 0.000000 1.000000)",
       "width 3 covers rows 8 to 10"},
  });
  tlv::GraphicEngine::alias.store(false);
  check({
      {"(define img (gfx:make-image 40 40))", "img", ""},
      {"(define o (gfx:make-path))", "o", ""},
      {"(gfx:add-oval o 3.3 5.1 30.7 21.9)", "#t", ""},
      {"(gfx:path2image o img '(0 1 0 1) '(1 0 0 1) 2.5)", "#t", ""},
      {"(define (partly i n) (if (= i 1600) n (let ((a (vector-ref (gfx:get-image-pixels img (vector (modulo i 40) "
       "(quotient i 40))) 3))) (partly (+ i 1) (if (or (= a 0.0) (= a 1.0)) n (+ n 1))))))",
       "partly", ""},
      {"(partly 0 0)", "0", "no pixel partly covered"},
  });
}

TEST_F(DrawingNativesTest, GroupsByStyleAndTheirVectors) {
  check({
      {"(define img (gfx:make-image 30 10))", "img", ""},
      {"(define (square x) (let ((p (gfx:make-path))) (gfx:add-rect p x 2 6 6) p))", "square", ""},
      {"(define ps (vector (square 1) (square 11) (square 21)))", "ps", ""},
      {"(gfx:group2image img ps #(0 0 1 1 0 0 1 1 0 0 1 1) #(1 0 0 1 0 1 0 1 0 1 0 1) #(2 2 2) #(0 1 3))", "#t",
       "fill only, nothing, stroke and fill"},
      {"(gfx:get-image-pixels img #(4 5 14 5 24 5 20 5))",
       "#(1.000000 0.000000 0.000000 1.000000 0.000000 0.000000 0.000000 0.000000 0.000000 1.000000 0.000000 1.000000 "
       "0.000000 0.000000 1.000000 1.000000)",
       "style 0 filled, style 1 left out, style 3 filled over its stroke"},
      {"(define fresh (gfx:make-image 30 10))", "fresh", ""},
  });
  checkRejects({
      {"(gfx:group2image fresh ps #(0 0 1 1) #(1 0 0 1 0 1 0 1 0 1 0 1) #(2 2 2) #(0 0 0))",
       ":ERROR: Vectors shorter than paths\n", "strokes for one path of three"},
      {"(gfx:group2image fresh ps #(0 0 1 1 0 0 1 1 0 0 1 1) #(1 0 0 1 0 1 0 1 0 1 0 1) #(2 2) #(0 0 0))",
       ":ERROR: Vectors shorter than paths\n", "a width short"},
      {"(gfx:group2image fresh (vector (square 1) 5 (square 21)) #(0 0 1 1 0 0 1 1 0 0 1 1) "
       "#(1 0 0 1 0 1 0 1 0 1 0 1) #(2 2 2) #(0 0 0))",
       ":ERROR: Bad Path in Vector.\n", "the second path is a number"},
      {"(gfx:group2image 5 ps #() #() #() #())", ":ERROR: Illegal Image. Incorrect Type\n", ""},
      {"(gfx:path2image ps fresh '() '())", ":ERROR: Illegal Path. Incorrect Type\n", ""},
      {"(gfx:path2image (square 1) ps '() '())", ":ERROR: Illegal image. Incorrect Type\n", "with a small i"},
  });
  check({{"(gfx:get-image-pixels fresh #(4 5 24 5))",
          "#(1.000000 0.000000 0.000000 1.000000 0.000000 0.000000 0.000000 0.000000)",
          "the short vectors drew nothing; the bad path stopped the loop after the first"}});
}

TEST_F(DrawingNativesTest, ImagesIntoImages) {
  check({
      {"(define src (gfx:make-image 10 10))", "src", ""},
      {"(gfx:clear-image src '(0 0 1 1))", "#t", ""},
      {"(define dst (gfx:make-image 40 40))", "dst", ""},
      {"(gfx:clear-image dst '(1 0 0 1))", "#t", ""},
      {"(gfx:image2image src dst 0.5)", "#t", "at (0, 0), half opaque"},
      {"(gfx:get-image-pixels dst #(5 35 5 25))",
       "#(0.498039 0.000000 0.501961 1.000000 1.000000 0.000000 0.000000 1.000000)",
       "the bottom-left 10 x 10 blended, above it red"},
      {"(gfx:image2image src dst 1.0 '(20 20))", "#t", "two numbers move it"},
      {"(gfx:get-image-pixels dst #(25 15 31 15))",
       "#(0.000000 0.000000 1.000000 1.000000 1.000000 0.000000 0.000000 1.000000)", "its own size at (20, 20)"},
      {"(gfx:image2image src dst 1.0 '(0 0 40 2))", "#t", "four scale it"},
      {"(gfx:get-image-pixels dst #(39 39 20 37))",
       "#(0.000000 0.000000 1.000000 1.000000 1.000000 0.000000 0.000000 1.000000)",
       "a strip along the bottom, its edge pixels as opaque as the rest"},
      {"(define tiny (gfx:make-image 1 1))", "tiny", ""},
      {"(test:no-size tiny)", "#t", "a bitmap whose size in points is 0 x 0"},
  });
  checkRejects({
      {"(gfx:image2image src tiny 1.0)", ":ERROR: Destination Image Is Too Small\n", ""},
      {"(gfx:image2image 5 dst 1.0)", ":ERROR: Illegal Image. Incorrect Type\n", ""},
  });
}

}  // namespace
}  // namespace tlv_test
