// Drawing over TCP to a headless talvoro: a canvas drawn on the sample
// clock and captured to PNG and PDF; pixels of a new image, shapes
// drawn into it, a curve's bounds, the image written as a PNG file and read
// back with libpng, text inside its measured box, refused fonts, layouts
// and pixel lists with their messages in the program's output, Core Image
// filters, and the example drawing and filters written as PNG files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "../SchemeInterface/TalvoroSession.h"
#include "../platform/drawing/ImageFiles.h"

namespace tlv_test {
namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class TalvoroDrawingTest : public TalvoroSession {
 protected:
  void SetUp() override { start(); }

};

TEST_F(TalvoroDrawingTest, TheRasterCoreOverTcp) {
  const std::string png = "/tmp/talvoro-drawing-test-" + std::to_string(getpid()) + ".png";
  check({
      {"(define img (gfx:make-image 100 100))", "img", "", ""},
      {"(gfx:get-image-pixels img #(0 0 99 99))",
       "#(0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000)", "", "a new image is transparent"},
      {"(define r (gfx:make-path))", "r", "", ""},
      {"(gfx:add-rect r 10 10 20 20)", "#t", "", ""},
      {"(gfx:path2image r img '() '(1 0 0 1))", "#t", "", ""},
      {"(gfx:get-image-pixels img #(20 80 20 20))",
       "#(1.000000 0.000000 0.000000 1.000000 0.000000 0.000000 0.000000 0.000000)", "",
       "red inside, y counted from the top; transparent above"},
      {"(define o (gfx:make-path))", "o", "", ""},
      {"(gfx:add-oval o 20 20 60 60)", "#t", "", ""},
      {"(gfx:path2image o img '(0 0 1 1) '(1 0 0 1) 6)", "#t", "", ""},
      {"(gfx:get-image-pixels img #(18 49 21 49))",
       "#(0.000000 0.000000 1.000000 1.000000 1.000000 0.000000 0.000000 1.000000)", "",
       "blue, then red: the fill over the stroke's inner half"},
      {"(define k (gfx:make-path))", "k", "", ""},
      {"(gfx:set-start-point k 0 0)", "#t", "", ""},
      {"(gfx:add-curve k 100 0 0 100 100 100)", "#t", "", ""},
      {"(gfx:get-path-bounds k)", "(0.000000 0.000000 100.000000 75.000000)", "", "a curve's tight bounds"},
      {"(gfx:capture-image img \"" + png + "\")", "#t", "", ""},
  });

  // The file holds the image's pixels, alpha kept, as libpng reads them.
  image_file file;
  ASSERT_TRUE(read_png(png, file));
  ASSERT_EQ(file.width, 100);
  ASSERT_EQ(file.height, 100);
  ASSERT_EQ(file.channels, 4);
  ASSERT_EQ(file.bits, 8);
  // Every third pixel of every third row, a row a request (replies of more
  // than 1000 elements are abbreviated).
  std::vector<double> pixels;
  for (int y = 0; y < 100; y += 3) {
    std::string row = "(gfx:get-image-pixels img #(";
    for (int x = 0; x < 100; x += 3) row += std::to_string(x) + " " + std::to_string(y) + " ";
    const std::vector<double> got = numbers_in(eval(row + "))"));
    pixels.insert(pixels.end(), got.begin(), got.end());
  }
  ASSERT_EQ(pixels.size(), 34u * 34u * 4u);
  int transparent = 0, partial = 0;
  size_t i = 0;
  for (int y = 0; y < 100; y += 3)
    for (int x = 0; x < 100; x += 3, i += 4) {
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      const unsigned char* p = &file.bytes[static_cast<size_t>(y * 100 + x) * 4];
      EXPECT_NEAR(p[3] / 255.0, pixels[i + 3], 0.5 / 255 + 1e-6);
      if (p[3] == 255)
        for (int ch = 0; ch < 3; ch++) EXPECT_NEAR(p[ch] / 255.0, pixels[i + ch], 0.5 / 255 + 1e-6);
      transparent += p[3] == 0;
      partial += p[3] > 0 && p[3] < 255;
    }
  EXPECT_GT(transparent, 100) << "transparent pixels stay transparent";
  EXPECT_GT(partial, 5) << "the oval's partly covered edge keeps its alpha";
  std::remove(png.c_str());

  check({
      {"(define st (gfx:make-text-style \"Helvetica\" 24))", "st", "", ""},
      {"(define page (gfx:make-image 200 60))", "page", "", ""},
      {"(gfx:text2image \"Hello\" page st '(10 10))", "#t", "", ""},
      {"(define size (gfx:size-of-drawn-text \"Hello\" st))", "size", "", ""},
      {"(define (inked x0 x1 y0 y1) (let loop ((x x0) (y y0) (n 0)) "
       "(if (> y y1) n (if (> x x1) (loop x0 (+ y 1) n) "
       "(loop (+ x 1) y (if (> (vector-ref (gfx:get-image-pixels page (vector x y)) 3) 0) (+ n 1) n))))))",
       "inked", "", ""},
      {"(> (inked 0 199 0 59) 100)", "#t", "", "the text was drawn"},
      {"(= (inked 0 199 0 59) (inked 9 (floor (+ 10 (car size))) (- 60 (+ 11 (cdr size))) 50))", "#t", "",
       "ink only inside (10 10 w h), give or take the partly covered edge pixels"},
      {"(define nostyle (gfx:make-text-style \"NoSuchFontXYZ\" 12))", "nostyle", ":ERROR: Bad Font Name\n",
       "fontconfig would match any name: the names are checked"},
      {"(gfx:text2image \"Hello\" page nostyle '(10 10))", "#f", ":ERROR: Bad Text Attrs\n", ""},
      {"(gfx:make-image 10 10 \"argb\")", "#f", "make-image currently only supports 'ARGB' and 'RGBA' or 'CI'",
       "layout names are exact"},
      {"(gfx:get-image-pixels img #(1 2 3))", "#f", ":ERROR: Must be flat vector of x y coordinates\n",
       "an odd-length vector: nothing read"},
      {"(+ 1 2)", "3", "", "the process goes on"},
  });
}

// What a command prints, whole.
std::string output_of(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return "";
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

// A canvas headless: a rectangle drawn at its time on the sample clock,
// written to PNG and, mirrored as vectors, to a one-page PDF that poppler
// renders alike.
TEST_F(TalvoroDrawingTest, ACanvasDrawnOnTheSampleClockToPngAndPdf) {
  const std::string base = "/tmp/talvoro-canvas-test-" + std::to_string(getpid());
  const std::string png = base + ".png", pdf = base + ".pdf";
  std::remove(png.c_str());
  std::remove(pdf.c_str());
  check({
      {"(define c (gfx:make-canvas 200 200))", "c", "", ""},
      {"(define p (gfx:make-path))", "p", "", ""},
      {"(gfx:add-rect p 20 20 60 40)", "#t", "", ""},
      {"(gfx:start-pdf-capture c \"" + pdf + "\")", "#t", "", ""},
      {"(call-cpp-at-time (+ (now) 2205) 0 *gfx:draw-path* (list c p '() '(1 0 0 1) '()) (current-environment))",
       "#t", "", ""},
  });
  // The drawing lands about 2205 samples (50 ms) on.
  std::string drawn;
  for (int i = 0; i < 200 && drawn != "#(1.000000 0.000000 0.000000 1.000000)"; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    drawn = eval("(gfx:get-image-pixels (gfx:get-image-from-canvas c) #(50 160))");
  }
  ASSERT_EQ(drawn, "#(1.000000 0.000000 0.000000 1.000000)");
  check({
      {"(gfx:capture-canvas c \"" + png + "\")", "#t", "", ""},
      {"(gfx:stop-pdf-capture c)", "#t", "", ""},
      {"(gfx:start-pdf-capture c \"" + pdf + "\")", "#f", ":ERROR: FAILED: File already exists\n",
       "a capture onto the same file again"},
      {"(gfx:get-canvas-size c)", "(200.000000 . 200.000000)", "", ""},
  });
  // The PNG: red at canvas (50, 40), y up, which is row 159 of the file;
  // transparent at (50, 160).
  image_file file;
  ASSERT_TRUE(read_png(png, file));
  ASSERT_EQ(file.width, 200);
  ASSERT_EQ(file.channels, 4);
  auto at = [&](const image_file& f, int x, int row) {
    const unsigned char* q = &f.bytes[static_cast<size_t>(row * f.width + x) * static_cast<size_t>(f.channels)];
    return std::vector<int>(q, q + f.channels);
  };
  EXPECT_EQ(at(file, 50, 200 - 1 - 40), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(at(file, 50, 200 - 1 - 160), (std::vector<int>{0, 0, 0, 0}));
  // The PDF: one page of the canvas's size, rendered by poppler alike.
  const std::string info = output_of("pdfinfo " + pdf);
  EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
  EXPECT_NE(info.find("200 x 200 pts"), std::string::npos) << info;
  ASSERT_EQ(std::system(("pdftoppm -r 72 -png -singlefile " + pdf + " " + base + "-page").c_str()), 0);
  image_file page;
  ASSERT_TRUE(read_png(base + "-page.png", page));
  ASSERT_EQ(page.width, 200);
  ASSERT_EQ(page.height, 200);
  const std::vector<int> red = at(page, 50, 200 - 1 - 40), paper = at(page, 50, 200 - 1 - 160);
  EXPECT_EQ(std::vector<int>(red.begin(), red.begin() + 3), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(std::vector<int>(paper.begin(), paper.begin() + 3), (std::vector<int>{255, 255, 255}))
      << "transparent on the page is the paper";
  for (const std::string& f : {png, pdf, base + "-page.png"}) std::remove(f.c_str());
}

TEST_F(TalvoroDrawingTest, TheExampleWritesItsPicture) {
  const std::string png = "/tmp/talvoro-drawing-example-" + std::to_string(getpid()) + ".png";
  std::string example = read_text(std::string(TLV_EXAMPLES_DIR) + "/drawing.scm");
  const std::string file = "\"/tmp/talvoro-drawing.png\"";
  const size_t at = example.find(file);
  ASSERT_NE(at, std::string::npos) << "the example names its file";
  example.replace(at, file.size(), "\"" + png + "\"");
  const size_t before = program.output().size();
  EXPECT_EQ(eval(example), "#t") << program.output();
  image_file picture;
  ASSERT_TRUE(read_png(png, picture));
  EXPECT_EQ(picture.width, 400);
  EXPECT_EQ(picture.height, 300);
  EXPECT_EQ(program.output().find(":ERROR:", before), std::string::npos) << program.output().substr(before);
  std::remove(png.c_str());
}

// Core Image over TCP: filters listed and described, a bitmap refused,
// a red square blurred and composited into a Core Image image, a red image
// composited at half opacity, and a bad parameter.
TEST_F(TalvoroDrawingTest, CoreImageFiltersOverTcp) {
  const std::string CI_ONLY =
      ":ERROR: filter-image takes ciimages only (not bitmap images).  look up help on convert-image function\n";
  check({
      {"(gfx:print-filter-params \"CIGaussianBlur\")", "#(\"inputImage\" \"inputRadius\")", "<CIGaussianBlur: ",
       "the keys, the filter in the output"},
      {"(gfx:print-filter-params \"NoSuchFilter\")", "#()", "", ""},
      {"(define img (gfx:make-image 64 64))", "img", "", ""},
      {"(define square (gfx:make-path))", "square", "", ""},
      {"(gfx:add-rect square 16 16 32 32)", "#t", "", ""},
      {"(gfx:path2image square img '() '(1 0 0 1))", "#t", "", ""},
      {"(gfx:filter-image img \"CIGaussianBlur\" '())", "#f", CI_ONLY, "a bitmap"},
      {"(define ci (gfx:convert-image img))", "ci", "", ""},
      {"(define blurred (gfx:filter-image ci \"CIGaussianBlur\" '((\"inputRadius\" . 2))))", "blurred", "", ""},
      {"(define dest (gfx:make-image 64 64 \"CI\"))", "dest", "", ""},
      {"(gfx:image2image blurred dest 1.0)", "#t", "", ""},
      {"(define out (gfx:convert-image dest \"ARGB\"))", "out", "", ""},
      {"(gfx:get-image-size out #t)", "(64.000000 . 64.000000)", "", "the destination's size"},
      {"(gfx:get-image-pixels out #(32 32))", "#(1.000000 0.000000 0.000000 1.000000)", "", "the middle"},
      {"(gfx:get-image-pixels out #(0 0 63 63 0 63 63 0))",
       "#(0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 "
       "0.000000 0.000000 0.000000 0.000000 0.000000)",
       "", "the corners"},
      {"(gfx:get-image-pixels (gfx:convert-image ci \"ARGB\") #(14 32 32 14))",
       "#(0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000)", "",
       "unblurred, 2 outside the square"},
      {"(gfx:filter-image ci \"CIGaussianBlur\" '((\"inputRadius\" . \"big\")))", "#f",
       ":ERROR: Bad filter parameter inputRadius\n", ""},
  });
  // Two outside the square, left of it and above it: partly transparent.
  const std::vector<double> edge = numbers_in(eval("(gfx:get-image-pixels out #(14 32 32 14))"));
  ASSERT_EQ(edge.size(), 8u);
  for (int k = 0; k < 2; k++) {
    EXPECT_GT(edge[4 * k + 3], 0.0);
    EXPECT_LT(edge[4 * k + 3], 1.0);
    EXPECT_EQ(edge[4 * k], 1.0) << "red, straight";
  }
  // The filters the graphic engine composes and the blur, and the names in the output.
  const size_t before = program.output().size();
  const std::string names = eval("(gfx:print-filters)");
  for (const char* name : {"CIConstantColorGenerator", "CISourceOverCompositing", "CICrop", "CIColorMatrix",
                           "CIAffineTransform", "CIGaussianBlur"}) {
    EXPECT_NE(names.find(std::string("\"") + name + "\""), std::string::npos) << name << " in " << names;
    EXPECT_NE(program.output().find(name, before), std::string::npos) << name << " posted";
  }
  EXPECT_EQ(names.rfind("#(", 0), 0u) << names;
  // Red at half opacity into a transparent Core Image image.
  check({
      {"(define red (let ((b (gfx:make-image 8 8))) (gfx:clear-image b '(1 0 0 1)) (gfx:convert-image b)))", "red",
       "", ""},
      {"(define half (gfx:make-image 8 8 \"CI\"))", "half", "", ""},
      {"(gfx:image2image red half 0.5)", "#t", "", ""},
  });
  const std::vector<double> p = numbers_in(eval("(gfx:get-image-pixels (gfx:convert-image half) #(3 3))"));
  ASSERT_EQ(p.size(), 4u);
  EXPECT_NEAR(p[0], 1.0, 1.0 / 255);
  EXPECT_EQ(p[1], 0.0);
  EXPECT_NEAR(p[3], 0.5, 1.0 / 255);
}

// The filters example blurs, tints and composites its picture and writes
// it; the sepia-toned blur is there, the gradient under it.
TEST_F(TalvoroDrawingTest, TheFiltersExampleWritesItsPicture) {
  const std::string png = "/tmp/talvoro-filters-example-" + std::to_string(getpid()) + ".png";
  std::string example = read_text(std::string(TLV_EXAMPLES_DIR) + "/filters.scm");
  const std::string file = "\"/tmp/talvoro-filters.png\"";
  const size_t at = example.find(file);
  ASSERT_NE(at, std::string::npos) << "the example names its file";
  example.replace(at, file.size(), "\"" + png + "\"");
  const size_t before = program.output().size();
  EXPECT_EQ(eval(example), "#t") << program.output();
  EXPECT_EQ(program.output().find(":ERROR:", before), std::string::npos) << program.output().substr(before);
  image_file picture;
  ASSERT_TRUE(read_png(png, picture));
  ASSERT_EQ(picture.width, 300);
  ASSERT_EQ(picture.height, 200);
  ASSERT_EQ(picture.channels, 4);
  auto at_pixel = [&](int x, int row) {
    const unsigned char* q = &picture.bytes[static_cast<size_t>(row * 300 + x) * 4];
    return std::vector<int>(q, q + 4);
  };
  const std::vector<int> middle = at_pixel(90, 200 - 1 - 90), corner = at_pixel(5, 200 - 1 - 5);
  EXPECT_EQ(middle[3], 255) << "opaque over the gradient";
  EXPECT_GT(middle[0], middle[2]) << "the square, sepia-toned: warm";
  EXPECT_GT(std::abs(middle[0] - middle[1]), 5) << "not grey";
  EXPECT_EQ(corner[3], 255);
  EXPECT_GT(corner[2], corner[0]) << "the gradient's blue at the bottom";
  std::remove(png.c_str());
}

// The example ball rolls across its canvas: after its 40 frames it is
// drawn 320 points on, and where it began there is only the background.
TEST_F(TalvoroDrawingTest, TheCanvasExampleRollsItsBall) {
  const size_t before = program.output().size();
  EXPECT_EQ(eval(read_text(std::string(TLV_EXAMPLES_DIR) + "/canvas.scm")), "#t") << program.output();
  // The ball's centre goes from (30, 150) to (350, 150); row 149 from the top.
  const std::string last = "(330.000000 130.000000 40.000000 40.000000)";
  std::string bounds;
  for (int i = 0; i < 200 && bounds != last; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    bounds = eval("(gfx:get-path-bounds ball)");
  }
  ASSERT_EQ(bounds, last) << "moved 40 times 8";
  // Its frame's draw follows its move within the same block.
  std::string at;
  for (int i = 0; i < 100 && at != "#(1.000000 0.501961 0.000000 1.000000)"; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    at = eval("(gfx:get-image-pixels (gfx:get-image-from-canvas canvas) #(350 149))");
  }
  EXPECT_EQ(at, "#(1.000000 0.501961 0.000000 1.000000)") << "the ball, orange, at its last place";
  EXPECT_EQ(eval("(gfx:get-image-pixels (gfx:get-image-from-canvas canvas) #(30 149))"),
            "#(0.098039 0.098039 0.200000 1.000000)")
      << "the background (0.1 0.1 0.2) where it began";
  EXPECT_EQ(program.output().find(":ERROR:", before), std::string::npos) << program.output().substr(before);
}

}  // namespace
}  // namespace tlv_test
