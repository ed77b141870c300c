// The bitmap natives from Scheme: layouts by name, pixels read and set
// (odd vectors and pixels outside refused, nothing touched), sizes, copies
// and conversions, flips, clears, PNG files written and loaded, the data of
// a bitmap outliving its cell, and every refusal's message.
#include <filesystem>

#include "../platform/drawing/ImageFiles.h"
#include "GraphicsFixture.h"

namespace tlv_test {
namespace {

class ImageNativesTest : public GraphicsProcessTest {
 protected:
  std::string scratch(const std::string& name) { return (resources / name).string(); }
};

TEST_F(ImageNativesTest, LayoutsByName) {
  struct row {
    const char* format;
    const char* bytesPerRow;
    const char* why;
  };
  const row rows[] = {{"", "8", "the default is ARGB"}, {" \"ARGB-P\"", "8", ""},  {" \"ARGBF\"", "32", "floats"},
                      {" \"ARGBF-P\"", "32", ""},         {" \"RGBA\"", "8", ""},    {" \"RGBA-P\"", "8", ""},
                      {" \"RGBAF\"", "32", ""},           {" \"RGBAF-P\"", "32", ""}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.format);
    ASSERT_EQ(eval(std::string("(define i (gfx:make-image 2 3") + r.format + "))"), "i");
    EXPECT_EQ(eval("(objc:call i \"bytesPerRow\")"), r.bytesPerRow) << r.why;
    EXPECT_EQ(eval("(gfx:get-image-pixels i #(0 0 1 2))"),
              "#(0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000)")
        << "cleared";
    EXPECT_EQ(eval("(gfx:get-image-size i)"), "(2.000000 . 3.000000)");
  }
}

TEST_F(ImageNativesTest, PixelsSetAndReadBackByRowFromTheTop) {
  check({
      {"(define i (gfx:make-image 3 2 \"RGBAF\"))", "i", ""},
      {"(gfx:set-image-pixels i #(0 0 2 1) #(1 0 0 1 0 0.5 1 0.5))", "#(1 0 0 1 0 0.500000 1 0.500000)",
       "answers the colours"},
      {"(gfx:get-image-pixels i #(2 1 0 0))", "#(0.000000 0.500000 1.000000 0.500000 1.000000 0.000000 0.000000 1.000000)",
       "straight colours back"},
      {"(gfx:get-image-pixels i #())", "#()", "no pairs, no colours"},
      {"(gfx:get-image-size i #t)", "(3.000000 . 2.000000)", "pixel counts"},
      {"(gfx:get-image-size i 1)", "(3.000000 . 2.000000)", "size in points"},
      {"(define d (gfx:get-image-data i))", "d", ""},
      {"(objc:call d \"length\")", "96", "rows of 48 bytes"},
      {"(objc:data:get-float d 4)", "0.000000", "row 0 from the top, pixel 1: untouched"},
      {"(objc:data:get-float d 0)", "1.000000", "pixel (0, 0) is the top row's first"},
  });
}

TEST_F(ImageNativesTest, TheDataOfABitmapOutlivesItsCell) {
  check({
      {"(define d (let ((i (gfx:make-image 4 2 \"RGBA-P\"))) (gfx:set-image-pixels i #(3 1) #(1 1 1 1)) "
       "(gfx:get-image-data i)))",
       "d", "the bitmap's only cell is dropped"},
      {"(let loop ((n 0)) (if (< n 300000) (begin (cons n n) (loop (+ n 1))) #t))", "#t", "collections run"},
      {"(objc:call d \"length\")", "32", "a 4 x 2 bitmap of 16 bytes a row"},
      {"(objc:data:get-uint8 d 28)", "255", "its last pixel still readable"},
  });
}

TEST_F(ImageNativesTest, CopiesConversionsAndFlips) {
  check({
      {"(define i (gfx:make-image 1 2))", "i", ""},
      {"(gfx:set-image-pixels i #(0 0 0 1) #(1 0 0 1 0 0 1 1))", "*", "red on top, blue below"},
      {"(define f (gfx:flip-image i))", "f", ""},
      {"(gfx:get-image-pixels f #(0 0 0 1))",
       "#(0.000000 0.000000 1.000000 1.000000 1.000000 0.000000 0.000000 1.000000)", "blue on top"},
      {"(define k (gfx:copy-image i))", "k", ""},
      {"(gfx:clear-image i)", "#t", ""},
      {"(gfx:get-image-pixels k #(0 0))", "#(1.000000 0.000000 0.000000 1.000000)", "a copy keeps its pixels"},
      {"(define g (gfx:convert-image k \"RGBAF-P\"))", "g", ""},
      {"(vector (objc:call g \"bitsPerSample\") (objc:call g \"bitmapFormat\"))", "#(32 6)", "the asked layout"},
      {"(gfx:get-image-pixels g #(0 1))", "#(0.000000 0.000000 1.000000 1.000000)", "the same pixels"},
      {"(gfx:clear-image k '(0 1 0 0.5))", "#t", "a colour of alpha 0.5 over red"},
      {"(gfx:get-image-pixels k #(0 0))", "#(0.498039 0.501961 0.000000 1.000000)", "tinted, not replaced"},
      {"(gfx:clear-image k '())", "#t", "'() clears"},
      {"(gfx:get-image-pixels k #(0 0))", "#(0.000000 0.000000 0.000000 0.000000)", ""},
  });
}

TEST_F(ImageNativesTest, FlippingBitmapsWithoutAlphaGivesOpaqueAlphaFirst) {
  image_file rgb{2, 1, 3, 8, {10, 20, 30, 40, 50, 60}};
  ASSERT_TRUE(write_png_fixture(scratch("rgb.png"), rgb));
  check({
      {"(define j (-gfx:load-image- \"" + scratch("rgb.png") + "\"))", "j", ""},
      {"(objc:call j \"samplesPerPixel\")", "3", "three samples as the file holds them"},
      {"(define f (gfx:flip-image j))", "f", ""},
      {"(vector (objc:call f \"bitmapFormat\") (objc:call f \"samplesPerPixel\"))", "#(1 4)",
       "alpha first, for the 255 put first"},
      {"(define d (gfx:get-image-data f))", "d", ""},
      {"(vector (objc:data:get-uint8 d 0) (objc:data:get-uint8 d 1) (objc:data:get-uint8 d 7))", "#(255 10 60)", ""},
  });
}

TEST_F(ImageNativesTest, PNGFilesWrittenAndLoaded) {
  const std::string out = scratch("out.png");
  check({
      {"(define i (gfx:make-image 2 1 \"ARGB\"))", "i", ""},
      {"(gfx:set-image-pixels i #(0 0 1 0) #(0.2 0.4 0.6 1 1 0 0 0.5))", "*", ""},
      {"(gfx:capture-image i \"" + out + "\")", "#t", ""},
      {"(define back (-gfx:load-image- \"" + out + "\"))", "back", ""},
      {"(vector (objc:call back \"samplesPerPixel\") (objc:call back \"bitmapFormat\"))", "#(4 2)",
       "straight RGBA, as PNG holds it"},
      {"(gfx:get-image-pixels back #(1 0))", "#(1.000000 0.000000 0.000000 0.501961)", ""},
  });
  image_file file;
  ASSERT_TRUE(read_png(out, file));
  EXPECT_EQ(file.bytes, (std::vector<unsigned char>{51, 102, 153, 255, 255, 0, 0, 128}));
  LogCapture::get().clear();
  EXPECT_EQ(eval("(define again (-gfx:load-image- \"" + out + "\" \"RGBA\"))"), "again");
  ASSERT_EQ(LogCapture::get().lines().size(), 1u);
  EXPECT_EQ(LogCapture::get().lines()[0].style, CPPBridge::Style::notification);
  EXPECT_EQ(LogCapture::get().lines()[0].text.rfind("Sorry gfx:load-image does not currently support", 0), 0u);
}

TEST_F(ImageNativesTest, RefusalsSayWhyAndTouchNothing) {
  std::filesystem::create_directory(resources / "folder");
  const std::string folder = (resources / "folder").string();
  check({{"(define i (gfx:make-image 4 4))", "i", ""},
         {"(gfx:set-image-pixels i #(1 1) #(1 0 0 1))", "*", "one red pixel"},
         {"(define f (gfx:make-image 2 2 \"RGBAF\"))", "f", ""},
         {"(define s (objc:string->nsstring \"x\"))", "s", ""},
         {"(define none (objc:make \"NSObject\" \"init\"))", "none", ""},
         {"(objc:destroy none)", "*", ""}});
  checkRejects({
      {"(gfx:make-image 10 10 \"argb\")", "make-image currently only supports 'ARGB' and 'RGBA' or 'CI'",
       "names are case-sensitive; the log window's own line"},
      {"(gfx:make-image -1 10)", ":ERROR: Cannot make an image of -1 x 10 pixels\n", ""},
      {"(gfx:make-image 0 0)", ":ERROR: Cannot make an image of 0 x 0 pixels\n", "the platform's class has none"},
      {"(gfx:get-image-pixels i #(1 2 3))", ":ERROR: Must be flat vector of x y coordinates\n", "odd length"},
      {"(gfx:get-image-pixels i '(1 2))", ":ERROR: Must be flat vector of x y coordinates\n", "not a vector"},
      {"(gfx:get-image-pixels i #(1 4))", ":ERROR: Pixel 1,4 is outside the image\n", "one row past the end"},
      {"(gfx:set-image-pixels i #(1 1 -1 0) #(0 0 0 0 0 0 0 0))", ":ERROR: Pixel -1,0 is outside the image\n",
       "the first pair is not set either"},
      {"(gfx:set-image-pixels i #(0 0) '(0 0 0 0))", ":ERROR: Must be flat vector of colours for each x y coordinate\n", ""},
      {"(gfx:set-image-pixels i #(0 0 1 1) #(0 0 0 0 0 0))", ":ERROR: Must have an equal number of colours to points\n",
       ""},
      {"(gfx:get-image-size 7)", ":ERROR: Illegal Image. Incorrect Type\n", ""},
      {"(gfx:get-image-size none)", ":ERROR: Null Image\n", ""},
      {"(gfx:clear-image s)", ":ERROR: Illegal Image. Incorrect Type\n", "an object of another class"},
      {"(gfx:copy-image 7)", ":ERROR: Arg 1 must be an NSBitmapImageRep\n", ""},
      {"(gfx:flip-image s)", ":ERROR: First argument must be an NSBitmapImageRep\n", ""},
      {"(gfx:flip-image f)", ":ERROR: flip-image takes 8-bit bitmaps of 3 or 4 samples\n", "float samples"},
      {"(gfx:convert-image i \"ARGBF\")",
       "Sorry'ARGBF' is not currently supported for converting images - you could draw into an ARGBF image created "
       "using make-image",
       ""},
      {"(gfx:convert-image i \"ARGBF-P\")",
       "make-image currently only supports 'ARGB' 'ARGB-P' 'RGBA' 'RGBA-P' and 'RGBAF' 'RGBAF-P'", ""},
      {"(-gfx:load-image- \"" + folder + "/none.png\")", ":ERROR: Bad Image File\n", ""},
      {"(gfx:capture-image i \"" + folder + "\")", ":ERROR: Could not write PNG file " + folder + "\n",
       "a folder stands in the way"},
      {"(gfx:get-image-data s)", ":ERROR: Must supply NSBitmapImageRep as first argument\n", ""},
  });
  EXPECT_EQ(eval("(gfx:get-image-pixels i #(1 1 0 0))"),
            "#(1.000000 0.000000 0.000000 1.000000 0.000000 0.000000 0.000000 0.000000)")
      << "nothing was touched";
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(eval("(+ 1 2)"), "3");
}

}  // namespace
}  // namespace tlv_test
