// Text from Scheme: styles with fonts by name, text drawn into bitmaps at a
// point (its ink inside the measured box), in a rectangle and with options,
// measured, appended to paths as outlines and by glyph number, and every
// refusal with its own line.
#import <AppKit/NSAttributedString.h>

#include "GraphicsFixture.h"
#include "scheme/native_args.h"

// A font whose name cannot be read: drawing with it raises.
@interface RaisingTestFont : NSObject
@end
@implementation RaisingTestFont
- (NSString*)fontName {
  [NSException raise:@"TestFontException" format:@"the name is gone"];
  return nil;
}
- (CGFloat)pointSize {
  return 12;
}
@end

namespace tlv_test {
namespace {

cell* raising_style(scheme* sc, cell*) {
  NSMutableDictionary* style = [[NSMutableDictionary alloc] init];
  [style setObject:[[[RaisingTestFont alloc] init] autorelease] forKey:NSFontAttributeName];
  return mk_objc(sc, style);
}

class TextNativesTest : public GraphicsProcessTest {
 protected:
  void SetUp() override {
    setup = [](tlv::SchemeInterface& p) { p.addForeignFunc("test:raising-style", raising_style); };
    GraphicsProcessTest::SetUp();
  }
  // Inked pixels of `img` in columns x0 to x1 and rows y0 to y1 (from the
  // top), as a Scheme function.
  void defineInked() {
    check({{"(define (inked img x0 x1 y0 y1) (let loop ((x x0) (y y0) (n 0)) "
            "(if (> y y1) n (if (> x x1) (loop x0 (+ y 1) n) "
            "(loop (+ x 1) y (if (> (vector-ref (gfx:get-image-pixels img (vector x y)) 3) 0) (+ n 1) n))))))",
            "inked", ""}});
  }
};

TEST_F(TextNativesTest, DrawnAtAPointInsideItsMeasuredBox) {
  defineInked();
  check({
      {"(define st (gfx:make-text-style \"Helvetica\" 24))", "st", ""},
      {"(define img (gfx:make-image 200 60))", "img", ""},
      {"(define size (gfx:size-of-drawn-text \"Hello\" st))", "size", ""},
      {"(cdr size)", "24.000000", "one line of a 24 unit font"},
      {"(gfx:text2image \"Hello\" img st '(10 10))", "#t", ""},
      {"(> (inked img 0 199 0 59) 100)", "#t", "the text was drawn"},
      // The box (10 10 w h) y up is rows 60 - 10 - h to 49 from the top;
      // a pixel of slack on each side for partly covered edge pixels.
      {"(= (inked img 0 199 0 59) (inked img 9 (floor (+ 10 (car size))) (- 60 (+ 11 (cdr size))) 50))", "#t",
       "no ink outside the measured box"},
      {"(define red (gfx:make-text-style \"Helvetica-Bold\" 30 '(1 0 0 1)))", "red", ""},
      {"(define other (gfx:make-image 200 60))", "other", ""},
      {"(gfx:text2image \"IIIII\" other red '(0 0 200 60))", "#t", "a rectangle: lines from its top"},
      {"(> (inked other 0 199 0 19) 0)", "#t", "ink in the top rows"},
      {"(inked other 0 199 30 59)", "0", "none in the lower half"},
      {"(define (reddest img x y best) (if (> x 199) best (reddest img (+ x 1) y "
       "(let ((p (gfx:get-image-pixels img (vector x y)))) (if (> (vector-ref p 3) (vector-ref best 3)) p best)))))",
       "reddest", ""},
      {"(reddest other 0 10 #(0 0 0 0))", "#(1.000000 0.000000 0.000000 1.000000)",
       "the style's colour, fully covered in the stems' middle"},
      {"(define low (gfx:make-image 200 60))", "low", ""},
      {"(gfx:text2image \"Hello\" low st '(10 30 100 20) 0)", "#t",
       "a fifth argument: the options form, baseline at the origin"},
      {"(inked low 0 199 0 10)", "0", "nothing near the top"},
      {"(> (inked low 0 199 12 30) 100)", "#t", "the capitals above the baseline at y 30"},
  });
}

TEST_F(TextNativesTest, Measures) {
  check({
      {"(define st (gfx:make-text-style \"Helvetica\" 24))", "st", ""},
      {"(define r (gfx:rect-of-drawn-text \"the quick brown fox jumps\" st '(200 . 100) 0))", "r", ""},
      {"(null? (cdr (cdr (cdr (cdr r)))))", "#t", "x y w h"},
      {"(< (car (cdr r)) 0)", "#t", "options 0: the box about the baseline"},
      {"(define wrapped (gfx:rect-of-drawn-text \"the quick brown fox jumps\" st '(200.9 . 100) 1))", "wrapped",
       ""},
      {"(cons (car wrapped) (car (cdr wrapped)))", "(0.000000 . 0.000000)", "option 1: from the origin"},
      {"(<= (car (cdr (cdr wrapped))) 200)", "#t", "wrapped at the width, read as an integer"},
      {"(car (cdr (cdr (cdr wrapped))))", "48.000000", "two lines"},
      {"(define s (gfx:size-of-drawn-text \"the quick brown fox jumps\" st))", "s", ""},
      {"(> (car s) 200)", "#t", "measured unwrapped"},
      {"(= (car s) (car (cdr (cdr r))))", "#t", "the one-line box is as wide"},
  });
}

TEST_F(TextNativesTest, OutlinesOnPaths) {
  check({
      {"(define st (gfx:make-text-style \"Helvetica\" 24))", "st", ""},
      {"(define p (gfx:make-path))", "p", ""},
      {"(gfx:set-start-point p 10 20)", "#t", ""},
      {"(gfx:add-text p st \"Hello\")", "#t", ""},
      {"(define b (gfx:get-path-bounds p))", "b", ""},
      {"(define w (car (gfx:size-of-drawn-text \"Hello\" st)))", "w", ""},
      {"(and (= (car b) 10) (< 19 (car (cdr b)) 20) (>= (+ (car b) (car (cdr (cdr b)))) (+ 10 w)))", "#t",
       "the outlines from the start point on the baseline (round letters dip below it) to where the next would "
       "start"},
      {"(< 17.5 (car (cdr (cdr (cdr b)))) 18.5)", "#t", "as high as the ascenders and the dip"},
      {"(define g (gfx:make-path))", "g", ""},
      {"(gfx:set-start-point g 0 0)", "#t", ""},
      {"(gfx:add-glyphs g st '(41 41))", "#t", "two capital H by the face's glyph index"},
      {"(define gb (gfx:get-path-bounds g))", "gb", ""},
      {"(< 17 (car (cdr (cdr (cdr gb)))) 18)", "#t", "capital height"},
      {"(define h (gfx:make-path))", "h", ""},
      {"(gfx:set-start-point h 0 0)", "#t", ""},
      {"(gfx:add-text h st \"HH\")", "#t", ""},
      {"(< -0.01 (- (car (cdr (cdr (gfx:get-path-bounds h)))) (car (cdr (cdr gb)))) 0.01)", "#t",
       "glyph 41 is H (layout positions are whole 1/1024 pixels)"},
  });
}

TEST_F(TextNativesTest, RefusalsSayWhy) {
  LogCapture::get().clear();
  check({{"(define nostyle (gfx:make-text-style \"NoSuchFontXYZ\" 12))", "nostyle", ""}});
  ASSERT_EQ(LogCapture::get().lines().size(), 1u);
  EXPECT_EQ(LogCapture::get().lines()[0].text, ":ERROR: Bad Font Name\n");
  check({
      {"(define st (gfx:make-text-style \"Helvetica\" 12))", "st", ""},
      {"(define img (gfx:make-image 20 20))", "img", ""},
      {"(define p (gfx:make-path))", "p", ""},
      {"(define started (gfx:make-path))", "started", ""},
      {"(gfx:set-start-point started 0 0)", "#t", ""},
      {"(define raising (test:raising-style))", "raising", ""},
  });
  checkRejects({
      {"(gfx:text2image \"Hi\" img nostyle '(1 1))", ":ERROR: Bad Text Attrs\n", "the style holding nil"},
      {"(gfx:text2image \"Hi\" img 5 '(1 1))", ":ERROR: Illegal Text Attributes. Incorrect Type\n", ""},
      {"(gfx:text2image \"Hi\" img img '(1 1))", ":ERROR: Illegal Text Attributes. Incorrect Type\n",
       "a bitmap is no style"},
      {"(gfx:text2image \"Hi\" 5 st '(1 1))", ":ERROR: Illegal Image. Incorrect Type\n", ""},
      {"(gfx:text2image \"Hi\" nostyle st '(1 1))", ":ERROR: Null Image\n", "a cell holding nil"},
      {"(gfx:text2image \"Hi\" img st '(1 1 1))", ":ERROR: rect list must contain x,y or x,y,w,h\n",
       "three numbers: nothing drawn, #f"},
      {"(gfx:text2image \"Hi\" img raising '(1 1))", ":ERROR: Error drawing string\n",
       "a platform exception while drawing: #f"},
      {"(gfx:size-of-drawn-text \"Hi\" 5)", ":ERROR: Illegal Text Attributes. Incorrect Type\n", ""},
      {"(gfx:rect-of-drawn-text \"Hi\" nostyle '(10 . 10) 0)", ":ERROR: Bad Text Attrs\n", ""},
      {"(gfx:add-text 5 st \"Hi\")", ":ERROR: Illegal Path. Incorrect Type\n", ""},
      {"(gfx:add-text nostyle st \"Hi\")", ":ERROR: Null Path\n", ""},
      {"(gfx:add-text started 5 \"Hi\")", ":ERROR: Illegal Text Attrs\n", ""},
      {"(gfx:add-text started nostyle \"Hi\")", ":ERROR: Null TextAttrs\n", ""},
      {"(gfx:add-text p st \"Hi\")", ":ERROR: Empty Path\n", "no current point to lay the glyphs from"},
      {"(gfx:add-glyphs started st '(41 99999))", ":ERROR: Glyph 99999 is not in the font\n",
       "nothing appended"},
  });
  check({
      {"(gfx:get-image-pixels img #(10 10))", "#(0.000000 0.000000 0.000000 0.000000)", "nothing was drawn"},
      {"(gfx:get-path-bounds started)", "(0.000000 0.000000 0.000000 0.000000)", "nothing was appended"},
      {"(+ 1 2)", "3", "the process goes on"},
  });
}

}  // namespace
}  // namespace tlv_test
