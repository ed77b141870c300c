// Core Image images from Scheme: made, sized, converted both ways (every
// layout there and back pixel for pixel), cleared (the cell gets a new
// image), composited (placement, the fraction's colour matrix, source-over,
// the destination's cell new and the source's untouched), filtered by name
// with parameters of each kind, the constant colour's infinite extent
// cropped, every message once, retains and releases balanced, and drawn
// onto headless canvases at a fraction; a queued drawing of a cell whose
// image a native replaces meanwhile (the ThreadSanitizer run takes that
// one too).
#import <Foundation/Foundation.h>
#include <objc/runtime.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <thread>

#include "../platform/drawing/ImageFiles.h"
#include "CanvasFixture.h"
#import "platform/coreimage/CIImage.h"

// ---- counting Core Image images --------------------------------------------------

namespace {

std::atomic<int> CI_ALLOCS{0}, CI_DEALLOCS{0};
IMP SUPER_ALLOC = nullptr, CI_DEALLOC = nullptr;

id counted_alloc(id self, SEL cmd, NSZone* zone) {
  CI_ALLOCS++;
  return reinterpret_cast<id (*)(id, SEL, NSZone*)>(SUPER_ALLOC)(self, cmd, zone);
}
void counted_dealloc(id self, SEL cmd) {
  CI_DEALLOCS++;
  reinterpret_cast<void (*)(id, SEL)>(CI_DEALLOC)(self, cmd);
}

// CIImage gains an allocWithZone: of its own that counts and goes on to
// NSObject's, and its dealloc counts; once for the program.
void count_core_images() {
  static bool done = false;
  if (done) return;
  done = true;
  Class meta = object_getClass([CIImage class]);
  SUPER_ALLOC = method_getImplementation(class_getClassMethod([NSObject class], @selector(allocWithZone:)));
  class_addMethod(meta, @selector(allocWithZone:), reinterpret_cast<IMP>(counted_alloc),
                  method_getTypeEncoding(class_getClassMethod([NSObject class], @selector(allocWithZone:))));
  Method dealloc = class_getInstanceMethod([CIImage class], @selector(dealloc));
  CI_DEALLOC = method_setImplementation(dealloc, reinterpret_cast<IMP>(counted_dealloc));
}

}  // namespace

namespace tlv_test {
namespace {

namespace fs = std::filesystem;

// The numbers of a reply such as #(0.5 1.000000 ...) or (3.000000 . 4.000000).
std::vector<double> numbers_in(const std::string& reply) {
  std::string text = reply;
  for (char& ch : text)
    if (ch == '#' || ch == '(' || ch == ')') ch = ' ';
  std::vector<double> out;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    char* end = nullptr;
    const double v = std::strtod(word.c_str(), &end);
    if (end != word.c_str() && *end == '\0') out.push_back(v);
  }
  return out;
}

// Each number of the reply within `tolerance` of the wanted ones.
::testing::AssertionResult near_numbers(const std::string& reply, const std::vector<double>& want,
                                        double tolerance = 1.0 / 255) {
  const std::vector<double> got = numbers_in(reply);
  if (got.size() != want.size()) return ::testing::AssertionFailure() << reply << ": not " << want.size() << " numbers";
  for (size_t i = 0; i < got.size(); i++)
    if (!(std::fabs(got[i] - want[i]) <= tolerance))
      return ::testing::AssertionFailure() << reply << ": element " << i << " is not " << want[i];
  return ::testing::AssertionSuccess();
}

const std::vector<double> RED{1, 0, 0, 1}, CLEAR{0, 0, 0, 0};

class CoreImageNativesTest : public GraphicsProcessTest {
 protected:
  void SetUp() override {
    GraphicsProcessTest::SetUp();
    ASSERT_EQ(eval("(define (list . xs) xs)"), "list");  // the library files are not loaded
    // (pixel image x y): the pixel of a Core Image image converted to
    // straight floats, x and y from the top row.
    ASSERT_EQ(eval("(define (pixel ci x y) (gfx:get-image-pixels (gfx:convert-image ci \"RGBAF\") (vector x y)))"),
              "pixel");
    // A bitmap of w x h in the colour, and a Core Image image of it.
    ASSERT_EQ(eval("(define (filled w h colour) (let ((b (gfx:make-image w h \"RGBAF\"))) (gfx:clear-image b colour) "
                   "b))"),
              "filled");
    ASSERT_EQ(eval("(define (ci-of w h colour) (gfx:convert-image (filled w h colour)))"), "ci-of");
  }
  std::string pixel(const std::string& image, int x, int y) {
    return eval("(pixel " + image + " " + std::to_string(x) + " " + std::to_string(y) + ")");
  }
};

TEST_F(CoreImageNativesTest, ImagesAreMadeSizedCopiedAndConverted) {
  check({
      {"(define ci (gfx:make-image 10 8 \"CI\"))", "ci", ""},
      {"ci", "#<OBJC: <CIImage: extent (0 0 10 8)>>", "an accumulator's image over (0, 0, w, h)"},
      {"(gfx:get-image-size ci)", "(10.000000 . 8.000000)", "the extent's size"},
      {"(eq? (objc:call ci \"hash\") (objc:call (gfx:copy-image ci) \"hash\"))", "#t", "a copy is itself"},
      {"(eq? (objc:call ci \"hash\") (objc:call (gfx:convert-image ci \"CI\") \"hash\"))", "#t", "so is a conversion"},
      {"(define b (gfx:convert-image ci))", "b", "no format: a bitmap"},
      {"(objc:call b \"bitsPerPixel\")", "32", "in the ARGB layout"},
      {"(gfx:get-image-size b #t)", "(10.000000 . 8.000000)", "as large as the extent"},
      {"(gfx:get-image-pixels b #(0 0 9 7))", "#(0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 "
                                              "0.000000)",
       "transparent"},
      {"(gfx:make-image 0 3 \"CI\")", "#<OBJC: <CIImage: extent (0 0 0 0)>>", "no pixels: the empty image"},
      {"(define moved (gfx:filter-image (ci-of 4 4 '(1 0 0 1)) \"CICrop\" '((\"inputRectangle\" . #(1 2 2.5 1)))))",
       "moved", ""},
      {"(gfx:get-image-size moved)", "(2.500000 . 1.000000)", "crop extents are exact"},
      {"(gfx:get-image-size (gfx:convert-image moved) #t)", "(3.000000 . 1.000000)", "a bitmap rounds out"},
  });
}

// Alphas 1, 0.5, 0.25 and 0: a bitmap of each layout, made a Core Image
// image and back, reads the same pixel for pixel. (A transparent pixel's
// colour is not kept: the image is premultiplied, as the platform's.)
TEST_F(CoreImageNativesTest, EveryLayoutComesBackPixelForPixel) {
  const char* const layouts[] = {"ARGB", "ARGB-P", "RGBA", "RGBA-P", "RGBAF", "RGBAF-P", "ARGBF", "ARGBF-P"};
  const std::string coordinates = "#(0 0 1 0 2 0 3 0 4 0 0 1 1 1 2 1 3 1 4 1)";
  for (const char* l : layouts) {
    SCOPED_TRACE(l);
    ASSERT_EQ(eval(std::string("(define from (gfx:make-image 5 2 \"") + l + "\"))"), "from");
    ASSERT_NE(eval("(gfx:set-image-pixels from " + coordinates +
                   " #(0.2 0.4 0.6 1 1 0.5 0 0.5 0.6 0.2 1 0.25 0 0 0 0 1 1 1 1 1 0 0 1 0 1 0 0.5 0 0 1 0.25 "
                   "0.5 0.5 0.5 0.5 0.2 0.4 0.6 1))"),
              "#f");
    ASSERT_EQ(eval("(define ci (gfx:convert-image from \"CI\"))"), "ci");
    const bool alphaFirstFloat = std::string(l).rfind("ARGBF", 0) == 0;
    // The float layouts with alpha first are no conversion's: drawn into instead.
    ASSERT_EQ(eval(alphaFirstFloat ? std::string("(define to (gfx:make-image 5 2 \"") + l + "\"))"
                                   : std::string("(define to (gfx:convert-image ci \"") + l + "\"))"),
              "to");
    if (alphaFirstFloat) {
      ASSERT_EQ(eval("(gfx:image2image ci to 1.0)"), "#t");
    }
    EXPECT_EQ(eval("(objc:call to \"bitmapFormat\")"), eval("(objc:call from \"bitmapFormat\")"));
    EXPECT_EQ(eval("(gfx:get-image-pixels to " + coordinates + ")"),
              eval("(gfx:get-image-pixels from " + coordinates + ")"));
  }
}

TEST_F(CoreImageNativesTest, ClearingGivesTheCellANewImage) {
  ASSERT_EQ(eval("(define ci (gfx:make-image 4 4 \"CI\"))"), "ci");
  ASSERT_EQ(eval("(define h (objc:call ci \"hash\"))"), "h");
  ASSERT_EQ(eval("(gfx:clear-image ci '(1 0 0 1))"), "#t");
  EXPECT_EQ(eval("(= h (objc:call ci \"hash\"))"), "#f") << "a new image in the same cell";
  EXPECT_TRUE(near_numbers(pixel("ci", 0, 0), RED, 0));
  EXPECT_TRUE(near_numbers(pixel("ci", 3, 3), RED, 0));
  ASSERT_EQ(eval("(gfx:clear-image ci '(0 0 1 0.5))"), "#t");
  EXPECT_TRUE(near_numbers(pixel("ci", 2, 1), {0.5, 0, 0.5, 1})) << "half blue over the red";
  ASSERT_EQ(eval("(define h (objc:call ci \"hash\"))"), "h");
  ASSERT_EQ(eval("(gfx:clear-image ci)"), "#t");
  EXPECT_EQ(eval("(= h (objc:call ci \"hash\"))"), "#f");
  EXPECT_TRUE(near_numbers(pixel("ci", 1, 1), CLEAR, 0));
  EXPECT_EQ(eval("(gfx:get-image-size ci)"), "(4.000000 . 4.000000)");
}

// A 10 x 10 red source for (10 10 20 20) in a 40 x 40 destination: exactly
// those pixels (rows counted from the top: 40 - 30 = 10 too).
TEST_F(CoreImageNativesTest, TheCompositeMapsTheSourceRectangleOntoTheDestinations) {
  ASSERT_EQ(eval("(define d (gfx:make-image 40 40 \"CI\"))"), "d");
  ASSERT_EQ(eval("(define s (ci-of 10 10 '(1 0 0 1)))"), "s");
  ASSERT_EQ(eval("(gfx:image2image s d 1.0 '(10 10 20 20))"), "#t");
  struct spot {
    int x, y;
    const std::vector<double>& want;
  };
  for (const spot& p : {spot{10, 10, RED}, spot{29, 29, RED}, spot{10, 29, RED}, spot{20, 20, RED},
                        spot{9, 15, CLEAR}, spot{30, 15, CLEAR}, spot{15, 9, CLEAR}, spot{15, 30, CLEAR}}) {
    SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
    EXPECT_TRUE(near_numbers(pixel("d", p.x, p.y), p.want, 0));
  }
  // The left half of a source half red, half blue, stretched over (0 0 8 4).
  ASSERT_EQ(eval("(define two (filled 4 4 '(0 0 1 1)))"), "two");
  ASSERT_NE(eval("(gfx:set-image-pixels two #(0 0 1 0 0 3 1 3) #(1 0 0 1 1 0 0 1 1 0 0 1 1 0 0 1))"), "#f");
  ASSERT_EQ(eval("(define d (gfx:make-image 8 4 \"CI\"))"), "d");
  ASSERT_EQ(eval("(gfx:image2image (gfx:convert-image two) d 1.0 '(0 0 8 4) '(0 0 2 4))"), "#t");
  EXPECT_TRUE(near_numbers(pixel("d", 0, 0), RED, 0));
  EXPECT_TRUE(near_numbers(pixel("d", 7, 3), RED, 0)) << "the source's two red columns fill all eight";
  // Two numbers move only: the source as large as the destination. What
  // lands outside grows the destination, as source-over's extent is the
  // union of its two.
  ASSERT_EQ(eval("(define d (gfx:make-image 8 8 \"CI\"))"), "d");
  ASSERT_EQ(eval("(gfx:image2image (ci-of 8 8 '(1 0 0 1)) d 1.0 '(4 4))"), "#t");
  EXPECT_EQ(eval("(gfx:get-image-size d)"), "(12.000000 . 12.000000)");
  EXPECT_TRUE(near_numbers(pixel("d", 4, 7), RED, 0)) << "x 4 and up, y 4 and up (rows 7 and up from the top)";
  EXPECT_TRUE(near_numbers(pixel("d", 11, 0), RED, 0));
  EXPECT_TRUE(near_numbers(pixel("d", 3, 7), CLEAR, 0));
  EXPECT_TRUE(near_numbers(pixel("d", 4, 8), CLEAR, 0));
}

// A half-alpha red source: the alpha colour matrix applies below 0.999 and
// above 1.001 only (so not at 0.9995).
TEST_F(CoreImageNativesTest, TheFractionFadesThroughTheColourMatrix) {
  struct row {
    const char* fraction;
    double factor;  // of the source's alpha
    const char* why;
  };
  const double half = 32768.0 / 65535;  // the bitmap's fill, in 16-bit samples
  for (const row& r : {row{"0.5", 0.5, "halved"}, row{"1.5", 1.5, "raised"}, row{"0.9995", 1, "not applied"},
                       row{"0.9985", 0.9985, "applied"}, row{"1.0009", 1, "not applied"},
                       row{"1.002", 1.002, "applied"}, row{"0", 0, "gone"}}) {
    SCOPED_TRACE(r.fraction);
    ASSERT_EQ(eval("(define d (gfx:make-image 2 2 \"CI\"))"), "d");
    ASSERT_EQ(eval(std::string("(gfx:image2image (ci-of 2 2 '(1 0 0 0.5)) d ") + r.fraction + ")"), "#t");
    EXPECT_TRUE(near_numbers(pixel("d", 1, 1), {r.factor > 0 ? 1.0 : 0.0, 0, 0, half * r.factor}, 1e-6)) << r.why;
  }
}

TEST_F(CoreImageNativesTest, SourceOverTheDestinationAndOnlyTheDestinationsCellChanges) {
  ASSERT_EQ(eval("(define d (ci-of 4 4 '(0 0 1 1)))"), "d");
  ASSERT_EQ(eval("(define s (filled 4 4 '(1 0 0 0.5)))"), "s");
  ASSERT_EQ(eval("(define hd (objc:call d \"hash\"))"), "hd");
  ASSERT_EQ(eval("(define hs (objc:call s \"hash\"))"), "hs");
  ASSERT_EQ(eval("(gfx:image2image s d 1.0)"), "#t") << "a bitmap source, copied for the call";
  EXPECT_TRUE(near_numbers(pixel("d", 2, 2), {0.5, 0, 0.5, 1}, 1e-5)) << "half red over blue";
  EXPECT_EQ(eval("(= hd (objc:call d \"hash\"))"), "#f") << "the destination's cell holds a new image";
  EXPECT_EQ(eval("(= hs (objc:call s \"hash\"))"), "#t") << "the source's the same bitmap";
  EXPECT_TRUE(near_numbers(eval("(gfx:get-image-pixels s #(0 0))"), {1, 0, 0, 0.5}, 1e-5)) << "still a bitmap";
  // A Core Image source into a bitmap, at a fraction.
  ASSERT_EQ(eval("(define b (filled 4 4 '(0 0 1 1)))"), "b");
  ASSERT_EQ(eval("(gfx:image2image (ci-of 4 4 '(1 0 0 1)) b 0.5 '(2 0 2 4))"), "#t");
  EXPECT_TRUE(near_numbers(eval("(gfx:get-image-pixels b #(3 0 1 0))"), {0.5, 0, 0.5, 1, 0, 0, 1, 1}, 1e-5));
}

TEST_F(CoreImageNativesTest, TheConstantColoursInfiniteExtentCropped) {
  check({
      {"(define k (gfx:filter-image \"CIConstantColorGenerator\" '((\"inputColor\" 0 1 0))))", "k",
       "a generator takes no image"},
      {"k", "#<OBJC: <CIImage: infinite extent>>", ""},
      {"(define g (gfx:filter-image k \"CICrop\" '((\"inputRectangle\" . #(1 2 3 4)))))", "g", ""},
      {"(gfx:get-image-size g)", "(3.000000 . 4.000000)", ""},
      {"(gfx:get-image-pixels (gfx:convert-image g \"RGBAF\") #(0 0 2 3))",
       "#(0.000000 1.000000 0.000000 1.000000 0.000000 1.000000 0.000000 1.000000)", "opaque: three components"},
      {"(define half (gfx:filter-image \"CIConstantColorGenerator\" '((\"inputColor\" 1 0 0 0.5))))", "half", ""},
      {"(define d (gfx:make-image 2 2 \"CI\"))", "d", ""},
      {"(gfx:image2image half d 1.0)", "#t", "cropped to the destination"},
      {"(gfx:get-image-size d)", "(2.000000 . 2.000000)", ""},
      {"(gfx:get-image-pixels (gfx:convert-image d \"RGBAF\") #(1 1))", "#(1.000000 0.000000 0.000000 0.500000)",
       "the fourth element is the alpha"},
  });
}

TEST_F(CoreImageNativesTest, FiltersByNameWithParametersOfEachKind) {
  check({
      {"(define red (ci-of 8 8 '(1 0 0 1)))", "red", ""},
      {"(define blurred (gfx:filter-image red \"CIGaussianBlur\" '((\"inputRadius\" . 1))))", "blurred", ""},
      {"(gfx:get-image-size blurred)", "(14.000000 . 14.000000)", "three standard deviations each side"},
      {"(define over (gfx:filter-image red \"CISourceOverCompositing\" (list (cons \"inputBackgroundImage\" "
       "(ci-of 16 16 '(0 0 1 1))))))",
       "over", "an object"},
      {"(gfx:get-image-size over)", "(16.000000 . 16.000000)", ""},
      {"(define tinted (gfx:filter-image red \"CIColorMatrix\" '((\"inputGVector\" . #(1 0 0 0)))))", "tinted",
       "a vector"},
      {"(gfx:get-image-pixels (gfx:convert-image tinted \"RGBAF\") #(0 0))",
       "#(1.000000 1.000000 0.000000 1.000000)", "green from red"},
      {"(vector-length (gfx:print-filters))", "19", "every name"},
      {"(gfx:print-filters \"CICategoryBlur\")", "#(\"CIGaussianBlur\" \"CIZoomBlur\")", "a category's"},
      {"(gfx:print-filters \"NoSuchCategory\")", "#()", ""},
      {"(gfx:print-filter-params \"CIGaussianBlur\")", "#(\"inputImage\" \"inputRadius\")", ""},
      {"(gfx:print-filter-params \"NoSuchFilter\")", "#()", ""},
  });
  LogCapture::get().clear();
  EXPECT_EQ(eval("(vector-length (gfx:print-filters \"CICategoryGenerator\"))"), "2");
  ASSERT_EQ(LogCapture::get().lines().size(), 1u);
  EXPECT_EQ(LogCapture::get().lines()[0].style, CPPBridge::Style::notification);
  EXPECT_EQ(LogCapture::get().lines()[0].text,
            "CICheckerboardGenerator\nCIConstantColorGenerator");
  LogCapture::get().clear();
  EXPECT_EQ(eval("(gfx:print-filter-params \"CICrop\")"), "#(\"inputImage\" \"inputRectangle\")");
  ASSERT_EQ(LogCapture::get().lines().size(), 1u);
  EXPECT_EQ(LogCapture::get().lines()[0].text, "<CICrop: inputImage=nil inputRectangle=nil>\n");
}

TEST_F(CoreImageNativesTest, EveryMessageOnce) {
  check({
      {"(define ci (gfx:make-image 4 4 \"CI\"))", "ci", ""},
      {"(define b (gfx:make-image 4 4))", "b", ""},
      {"(define s (objc:string->nsstring \"x\"))", "s", ""},
      {"(define none (objc:make \"NSObject\" \"init\"))", "none", ""},
      {"(objc:destroy none)", "*", ""},
      {"(define k (gfx:filter-image \"CIConstantColorGenerator\" '((\"inputColor\" 0 1 0))))", "k", ""},
      {"(define big (gfx:filter-image k \"CICrop\" '((\"inputRectangle\" . #(0 0 100000 100000)))))", "big", ""},
      {"(define h (objc:call ci \"hash\"))", "h", ""},
  });
  const std::string CI_ONLY =
      ":ERROR: filter-image takes ciimages only (not bitmap images).  look up help on convert-image function\n";
  checkRejects({
      {"(gfx:filter-image b \"CIGaussianBlur\" '())", CI_ONLY, "a bitmap"},
      {"(gfx:filter-image s \"CIGaussianBlur\" '())", CI_ONLY, "another object"},
      {"(gfx:filter-image none \"CIGaussianBlur\" '())", ":ERROR: Null Image\n", ""},
      {"(gfx:filter-image ci \"NoSuchFilter\" '())", ":ERROR: Unknown filter NoSuchFilter\n", ""},
      {"(gfx:filter-image ci \"CIGaussianBlur\" '((\"inputRadius\" . \"big\")))",
       ":ERROR: Bad filter parameter inputRadius\n", "a string is no number"},
      {"(gfx:filter-image ci \"CIGaussianBlur\" '((\"inputRadius\" 1 0 0)))",
       ":ERROR: Bad filter parameter inputRadius\n", "a colour is no number"},
      {"(gfx:filter-image ci \"CIGaussianBlur\" '((\"inputRadius\" 1 0)))", ":ERROR: Bad filter parameter inputRadius\n",
       "two numbers are no colour"},
      {"(gfx:filter-image ci \"CICrop\" '((\"inputRectangle\" . #(1 x))))",
       ":ERROR: Bad filter parameter inputRectangle\n", "a vector of numbers only"},
      {"(gfx:filter-image ci \"CIGaussianBlur\" '((\"inputNothing\" . 2)))",
       ":ERROR: Bad filter parameter inputNothing\n", "no such input"},
      {"(gfx:filter-image ci \"CIConstantColorGenerator\" '())", ":ERROR: Error Accepts No Filter Image\n",
       "a generator"},
      {"(gfx:filter-image \"CIGaussianBlur\" '())", ":ERROR: Filter Image Output Error\n", "no input image"},
      {"(gfx:print-filter-params '())", ":ERROR: Must provide filter name as argument\n", ""},
      {"(gfx:image2image ci s 1.0)", ":ERROR: The destination image must be of type CIImage.\n", ""},
      {"(gfx:image2image s ci 1.0)", ":ERROR: The source image must be of type CIImage.\n", ""},
      {"(gfx:image2image ci (gfx:make-image 0 0 \"CI\") 1.0)", ":ERROR: Destination Image Is Too Small\n",
       "the empty image"},
      {"(gfx:image2image b ci 1.0 '(0 0 4 4) '(0 0 0 4))", ":ERROR: Source Rect Is Empty\n",
       "no infinite scale"},
      {"(gfx:convert-image k)", ":ERROR: Image extent is infinite\n", "no bitmap that size"},
      {"(gfx:clear-image k)", ":ERROR: Image extent is infinite\n", ""},
      {"(gfx:image2image k b 1.0)", ":ERROR: Image extent is infinite\n", "a destination of four numbers needed"},
      {"(gfx:image2image k b 1.0 '(0 0 2 2) '(0 0 100000 100000))", ":ERROR: Image too large to draw\n",
       "ten billion pixels shrunk"},
      {"(gfx:make-image 100000 100000 \"CI\")", ":ERROR: Cannot make a Core Image image of 100000 x 100000 pixels\n",
       ""},
      {"(gfx:clear-image big)", ":ERROR: Cannot clear a Core Image image this size\n", ""},
      {"(gfx:convert-image big)", ":ERROR: Cannot make an image of 100000 x 100000 pixels\n", ""},
      {"(gfx:get-image-pixels ci #(0 0))", ":ERROR: Illegal Image. Incorrect Type\n", "pixels are bitmaps'"},
      {"(gfx:copy-image s)", ":ERROR: Arg 1 must be an NSBitmapImageRep\n", ""},
  });
  EXPECT_EQ(eval("(= h (objc:call ci \"hash\"))"), "#t") << "no refusal changed an image";
  EXPECT_EQ(eval("(gfx:image2image k b 1.0 '(0 0 4 4))"), "#t") << "an infinite source with its size given";
  EXPECT_TRUE(near_numbers(eval("(gfx:get-image-pixels b #(3 3))"), {0, 1, 0, 1}, 0));
}

// Filter outputs dropped, composites replacing a cell's image, clears:
// once the garbage is collected as many images are alive as before.
TEST_F(CoreImageNativesTest, RetainsAndReleasesBalance) {
  count_core_images();
  ASSERT_EQ(eval("(define red (ci-of 8 8 '(1 0 0 1)))"), "red");
  ASSERT_EQ(eval("(define bitmap (filled 8 8 '(0 1 0 1)))"), "bitmap");
  ASSERT_EQ(eval("(define d (gfx:make-image 16 16 \"CI\"))"), "d");
  const int allocsBefore = CI_ALLOCS.load();
  const int live = CI_ALLOCS.load() - CI_DEALLOCS.load();
  {
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    [CIImage emptyImage];
    [pool drain];
  }
  ASSERT_EQ(CI_ALLOCS.load(), allocsBefore + 1) << "the count sees allocations";
  ASSERT_EQ(CI_ALLOCS.load() - CI_DEALLOCS.load(), live) << "and deallocations";
  ASSERT_EQ(eval("(let loop ((i 0)) (if (< i 200) (begin "
                 "(gfx:filter-image red \"CIGaussianBlur\" '((\"inputRadius\" . 2))) "
                 "(gfx:filter-image \"CIConstantColorGenerator\" '((\"inputColor\" 1 0 0 0.5))) "
                 "(gfx:image2image red d 0.5 '(1 1 4 4)) "
                 "(gfx:image2image bitmap d 1.0) "
                 "(gfx:clear-image d '(0 0 1 0.5)) "
                 "(gfx:convert-image (gfx:convert-image red \"ARGB\")) "
                 "(loop (+ i 1))) #t))"),
            "#t");
  EXPECT_GT(CI_ALLOCS.load() - allocsBefore, 1000);
  collectUntil(CI_DEALLOCS, CI_ALLOCS.load() - live);
  EXPECT_EQ(CI_ALLOCS.load() - CI_DEALLOCS.load(), live) << "none left over, none released twice";
  EXPECT_EQ(eval("(gfx:get-image-size d)"), "(16.000000 . 16.000000)");
}

// ---- on canvases -------------------------------------------------------------------

class CoreImageCanvasTest : public CanvasTest {
 protected:
  void SetUp() override {
    CanvasTest::SetUp();
    folder_ = fs::temp_directory_path() / ("tlv-ci-canvas-" + std::to_string(getpid()));
    fs::create_directories(folder_);
    ASSERT_EQ(eval("(define (list . xs) xs)"), "list");
    ASSERT_EQ(eval("(define c (gfx:make-canvas 100 100))"), "c");
    ASSERT_EQ(eval("(define red (let ((b (gfx:make-image 20 20))) (gfx:clear-image b '(1 0 0 1)) "
                   "(gfx:convert-image b)))"),
              "red");
  }
  void TearDown() override {
    CanvasTest::TearDown();
    fs::remove_all(folder_);
  }
  fs::path folder_;
};

// The task at 0.5 at (10, 10) and the native at 0.5 at (60, 60): alpha 128
// of 255 in the PNG, nothing around.
TEST_F(CoreImageCanvasTest, DrawnAtAFractionTheCaptureReadsThatAlpha) {
  task("*gfx:draw-image*", "(list c red 0.5 '(10 10))");
  blocks(2);
  EXPECT_EQ(eval("(gfx:draw-image-sync c red 0.5 '(60 60 20 20))"), "#t");
  const std::string png = (folder_ / "c.png").string();
  ASSERT_EQ(eval("(gfx:capture-canvas c \"" + png + "\")"), "#t");
  image_file file;
  ASSERT_TRUE(read_png(png, file));
  ASSERT_EQ(file.channels, 4);
  ASSERT_EQ(file.width, 100);
  auto at = [&](int x, int yFromTop) {
    const unsigned char* p = file.bytes.data() + (static_cast<size_t>(yFromTop) * 100 + x) * 4;
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  for (const auto& [x, y] : {std::pair{10, 89}, std::pair{29, 70}, std::pair{60, 39}, std::pair{79, 20}}) {
    SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
    const std::vector<int> p = at(x, y);
    EXPECT_NEAR(p[3], 128, 1) << "alpha 0.5";
    EXPECT_EQ(p[0], 255) << "red, straight";
  }
  EXPECT_EQ(at(9, 89)[3], 0);
  EXPECT_EQ(at(30, 70)[3], 0);
  EXPECT_EQ(at(50, 50)[3], 0);
}

TEST_F(CoreImageCanvasTest, AnInfiniteImageNeedsADestination) {
  ASSERT_EQ(eval("(define k (gfx:filter-image \"CIConstantColorGenerator\" '((\"inputColor\" 0 0 1))))"), "k");
  checkRejects({{"(gfx:draw-image-sync c k 1.0)", ":ERROR: Image extent is infinite\n", "no size"},
                {"(gfx:draw-image-sync c k 1.0 '(5 5))", ":ERROR: Image extent is infinite\n", "a place, no size"}});
  EXPECT_EQ(eval("(gfx:draw-image-sync c k 1.0 '(0 0 10 10))"), "#t");
  EXPECT_EQ(pixel("c", 9, 90), "#(0.000000 0.000000 1.000000 1.000000)");
  EXPECT_EQ(pixel("c", 10, 90), "#(0.000000 0.000000 0.000000 0.000000)");
}

// A queued drawing task reads the cell on the queue thread while the
// interpreter's natives replace its image: each reads a whole image, kept
// alive for as long as it draws.
class CoreImageThreads : public CoreImageCanvasTest {};

TEST_F(CoreImageThreads, ACellsImageReplacedWhileTasksDrawIt) {
  // Opaque at (0, 0) in every image the cell holds, whichever a task reads
  // first: the clock may run all its blocks before the natives begin.
  ASSERT_EQ(eval("(define ci (gfx:make-image 20 20 \"CI\"))"), "ci");
  ASSERT_EQ(eval("(gfx:clear-image ci '(0 0 1 1))"), "#t");
  ASSERT_EQ(eval("(let loop ((i 0)) (if (< i 200) (begin (call-cpp-at-time (+ (now) (* i 64)) 0 *gfx:draw-image* "
                 "(list c ci 1.0 (list (modulo i 80) 0)) (current-environment)) (loop (+ i 1))) #t))"),
            "#t");
  std::thread clock([&] {
    for (int i = 0; i < 40; i++) host_->run(1);
  });
  ASSERT_TRUE(c->request("(let loop ((i 0)) (if (< i 300) (begin (gfx:clear-image ci (list 0 (modulo i 2) 1 1)) "
                         "(gfx:image2image red ci 0.5 '(2 2 4 4)) (loop (+ i 1))) #t))"));
  EXPECT_EQ(c->reply(std::chrono::seconds(120)).value_or("<no reply>"), "#t");
  clock.join();
  blocks(30);
  const std::vector<double> landed = numbers_in(pixel("c", 0, 99));
  ASSERT_EQ(landed.size(), 4u);
  EXPECT_EQ(landed[2], 1.0) << "the drawings landed: blue or cyan";
  EXPECT_EQ(landed[3], 1.0);
  EXPECT_EQ(eval("(+ 1 2)"), "3");
}

}  // namespace
}  // namespace tlv_test
