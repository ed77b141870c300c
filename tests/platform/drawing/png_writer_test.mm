// PNG files from bitmaps of every layout read back with libpng byte for
// byte, and writes that fail: reported, with the old file and no stray
// temporary left behind.
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <vector>

#include "DrawingFixture.h"
#include "ImageFiles.h"
#include "platform/drawing/PNGWriter.h"

namespace tlv_test {
namespace {

using tlv::drawing::Raster;

class PNGWriterTest : public DrawingTest {};

// The straight 8-bit samples a pixel's stored samples stand for, red green
// blue alpha, worked out from the samples themselves.
std::vector<int> straight_bytes(const Raster& r, int x, int y) {
  const bool first = r.layout.alphaFirst();
  const double a = sample_at(r, x, y, first ? 0 : 3);
  std::vector<int> out;
  for (int i = 0; i < 3; i++) {
    double c = sample_at(r, x, y, first ? i + 1 : i);
    if (r.layout.premultiplied()) c = a > 0 ? std::min(1.0, c / a) : 0;
    out.push_back(static_cast<int>(std::floor(c * 255 + 0.5)));
  }
  out.push_back(static_cast<int>(std::floor(a * 255 + 0.5)));
  return out;
}

std::vector<std::string> files_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(PNGWriterTest, EveryLayoutReadsBackAsItsStraightSamples) {
  for (const engine_layout& l : ENGINE_LAYOUTS) {
    SCOPED_TRACE(l.name);
    TLVBitmapImageRep* b = make_bitmap(5, 3, l);
    for (int y = 0; y < 3; y++)
      for (int x = 0; x < 5; x++)
        [b setColor:[NSColor colorWithDeviceRed:x / 4.0 green:y / 2.0 blue:0.3 alpha:(x + 5 * y + 1) / 15.0]
                atX:x
                  y:y];
    const std::string path = file(std::string(l.name) + ".png");
    ASSERT_TRUE(tlv::drawing::write_png(raster(b), path));
    image_file back;
    ASSERT_TRUE(read_png(path, back));
    ASSERT_EQ(back.width, 5);
    ASSERT_EQ(back.height, 3);
    ASSERT_EQ(back.channels, 4);
    ASSERT_EQ(back.bits, 8);
    const Raster view = raster(b);
    for (int y = 0; y < 3; y++)
      for (int x = 0; x < 5; x++) {
        const unsigned char* p = &back.bytes[(static_cast<size_t>(y) * 5 + x) * 4];
        EXPECT_EQ(std::vector<int>(p, p + 4), straight_bytes(view, x, y)) << "pixel " << x << "," << y;
      }
    // Straight 8-bit RGBA is the file's own layout: the rows as they are.
    if (std::string(l.name) == "RGBA-P") {
      EXPECT_EQ(back.bytes, std::vector<unsigned char>([b bitmapData], [b bitmapData] + 60));
    }
  }
}

TEST_F(PNGWriterTest, LayoutsWithoutAlphaOrColourKeepTheirSamples) {
  image_file rgb{2, 1, 3, 8, {1, 2, 3, 250, 251, 252}};
  image_file grey{2, 1, 1, 8, {7, 200}};
  for (const image_file* fixture : {&rgb, &grey}) {
    SCOPED_TRACE(fixture->channels);
    ASSERT_TRUE(write_png_fixture(file("in.png"), *fixture));
    TLVBitmapImageRep* b = [TLVBitmapImageRep bitmapWithContentsOfFile:[NSString stringWithUTF8String:file("in.png").c_str()]];
    ASSERT_NE(b, nil);
    ASSERT_TRUE(tlv::drawing::write_png(raster(b), file("out.png")));
    image_file back;
    ASSERT_TRUE(read_png(file("out.png"), back));
    EXPECT_EQ(back.channels, fixture->channels);
    EXPECT_EQ(back.bytes, fixture->bytes);
  }
}

TEST_F(PNGWriterTest, AFailedWriteLeavesWhatWasThere) {
  TLVBitmapImageRep* b = make_bitmap(2, 2, ENGINE_LAYOUTS[0]);
  const std::string old = file("old.png");
  std::ofstream(old) << "old contents";
  std::filesystem::create_directory(file("folder"));
  std::ofstream(file("folder/inside")) << "kept";
  struct row {
    std::string path;
    const char* why;
  };
  const row rows[] = {
      {file("missing/out.png"), "no such folder"},
      {file("folder"), "a folder stands there"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    std::string why;
    EXPECT_FALSE(tlv::drawing::write_png(raster(b), r.path, &why));
    EXPECT_FALSE(why.empty());
  }
  EXPECT_TRUE(std::filesystem::exists(file("folder/inside")));
  EXPECT_EQ(files_in(folder), (std::vector<std::string>{"folder", "old.png"})) << "no temporary left";
  std::stringstream kept;
  kept << std::ifstream(old).rdbuf();
  EXPECT_EQ(kept.str(), "old contents");

  // A write that succeeds replaces the file whole, with the usual mode.
  ASSERT_TRUE(tlv::drawing::write_png(raster(b), old));
  image_file back;
  ASSERT_TRUE(read_png(old, back));
  EXPECT_EQ(back.width, 2);
  struct stat s;
  ASSERT_EQ(stat(old.c_str(), &s), 0);
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(s.st_mode & 0777, 0666 & ~mask);
  EXPECT_EQ(files_in(folder), (std::vector<std::string>{"folder", "old.png"}));
}

}  // namespace
}  // namespace tlv_test
