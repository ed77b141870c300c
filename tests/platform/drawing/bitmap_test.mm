// Our bitmap class: its memory in the eight layouts, the pixel accessors'
// premultiplication and row order, deep copies, the raster view of other
// bitmaps, and loading image files in the layouts they load as.
#import <AppKit/NSColor.h>
#import <AppKit/NSGraphics.h>

#include <vector>

#include "DrawingFixture.h"
#include "ImageFiles.h"

namespace tlv_test {
namespace {

using tlv::drawing::Raster;

class BitmapTest : public DrawingTest {};

TEST_F(BitmapTest, EachLayoutOwnsClearedMemoryOfItsSize) {
  for (const engine_layout& l : ENGINE_LAYOUTS) {
    SCOPED_TRACE(l.name);
    TLVBitmapImageRep* b = make_bitmap(7, 3, l);
    ASSERT_NE(b, nil);
    EXPECT_TRUE([b isKindOfClass:[NSBitmapImageRep class]]);
    EXPECT_EQ([b bitsPerPixel], 4 * l.bitsPerSample);
    EXPECT_EQ([b bytesPerRow], 7 * 4 * l.bitsPerSample / 8);
    EXPECT_EQ(static_cast<unsigned>([b bitmapFormat]), l.format);
    EXPECT_TRUE([b hasAlpha]);
    EXPECT_FALSE([b isPlanar]);
    EXPECT_EQ([b size].width, 7);
    const unsigned char* bytes = [b bitmapData];
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 3 * [b bytesPerRow]),
              std::vector<unsigned char>(3 * [b bytesPerRow], 0));
  }
}

TEST_F(BitmapTest, AccessorsTakeStraightColoursAndPremultiplyWhereTheLayoutDoes) {
  // (1, 0.5, 0, 0.5) set at (1, 0): the samples in memory order.
  struct row {
    const char* layout;
    double samples[4];
  };
  const row rows[] = {
      {"ARGB", {128 / 255.0, 128 / 255.0, 64 / 255.0, 0}},  {"ARGB-P", {128 / 255.0, 1, 128 / 255.0, 0}},
      {"ARGBF", {0.5, 0.5, 0.25, 0}},                        {"ARGBF-P", {0.5, 1, 0.5, 0}},
      {"RGBA", {128 / 255.0, 64 / 255.0, 0, 128 / 255.0}},  {"RGBA-P", {1, 128 / 255.0, 0, 128 / 255.0}},
      {"RGBAF", {0.5, 0.25, 0, 0.5}},                        {"RGBAF-P", {1, 0.5, 0, 0.5}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.layout);
    const engine_layout* l = nullptr;
    for (const engine_layout& e : ENGINE_LAYOUTS)
      if (std::string(e.name) == r.layout) l = &e;
    TLVBitmapImageRep* b = make_bitmap(3, 2, *l);
    [b setColor:[NSColor colorWithDeviceRed:1 green:0.5 blue:0 alpha:0.5] atX:1 y:0];
    const Raster view = raster(b);
    for (int i = 0; i < 4; i++) EXPECT_NEAR(sample_at(view, 1, 0, i), r.samples[i], 1e-6) << "sample " << i;
    for (int i = 0; i < 4; i++) EXPECT_EQ(sample_at(view, 1, 1, i), 0) << "the row below is untouched";
    NSColor* back = [b colorAtX:1 y:0];
    EXPECT_NEAR([back redComponent], 1, 1 / 255.0);
    EXPECT_NEAR([back greenComponent], 0.5, 1 / 255.0);
    EXPECT_NEAR([back blueComponent], 0, 1 / 255.0);
    EXPECT_NEAR([back alphaComponent], 0.5, 1 / 255.0);
    EXPECT_EQ([b colorAtX:3 y:0], nil) << "outside";
    [b setColor:[NSColor colorWithDeviceRed:1 green:1 blue:1 alpha:1] atX:-1 y:0];  // outside: ignored
  }
}

TEST_F(BitmapTest, ACopyHasMemoryOfItsOwn) {
  TLVBitmapImageRep* b = make_bitmap(4, 4, ENGINE_LAYOUTS[2]);
  [b setColor:[NSColor colorWithDeviceRed:0 green:0 blue:1 alpha:1] atX:2 y:3];
  TLVBitmapImageRep* copy = [[b copy] autorelease];
  ASSERT_TRUE([copy isKindOfClass:[TLVBitmapImageRep class]]);
  EXPECT_NE([copy bitmapData], [b bitmapData]);
  EXPECT_EQ([copy bitmapFormat], [b bitmapFormat]);
  EXPECT_EQ([copy bitsPerSample], 32);
  EXPECT_EQ([[copy colorAtX:2 y:3] blueComponent], 1);
  [copy setColor:[NSColor colorWithDeviceRed:1 green:0 blue:0 alpha:1] atX:2 y:3];
  EXPECT_EQ([[b colorAtX:2 y:3] redComponent], 0);
  EXPECT_EQ([[b colorAtX:2 y:3] blueComponent], 1);
}

TEST_F(BitmapTest, RasterViewsOfOtherBitmapsAndRefusals) {
  NSBitmapImageRep* platforms = [[[NSBitmapImageRep alloc] initWithBitmapDataPlanes:nullptr
                                                                          pixelsWide:2
                                                                          pixelsHigh:2
                                                                       bitsPerSample:8
                                                                     samplesPerPixel:3
                                                                            hasAlpha:NO
                                                                            isPlanar:NO
                                                                      colorSpaceName:NSDeviceRGBColorSpace
                                                                         bytesPerRow:8
                                                                        bitsPerPixel:24] autorelease];
  NSBitmapImageRep* planar = [[[NSBitmapImageRep alloc] initWithBitmapDataPlanes:nullptr
                                                                       pixelsWide:2
                                                                       pixelsHigh:2
                                                                    bitsPerSample:8
                                                                  samplesPerPixel:4
                                                                         hasAlpha:YES
                                                                         isPlanar:YES
                                                                   colorSpaceName:NSDeviceRGBColorSpace
                                                                      bytesPerRow:2
                                                                     bitsPerPixel:8] autorelease];
  Raster r;
  ASSERT_TRUE(tlv::drawing::raster_of(platforms, r));
  EXPECT_EQ(r.guard, nullptr);
  EXPECT_EQ(r.bytesPerRow, 8u);
  EXPECT_EQ(r.layout.colourSamples(), 3);
  EXPECT_FALSE(tlv::drawing::raster_of(planar, r));
  EXPECT_FALSE(tlv::drawing::raster_of(@"no bitmap", r));
  ASSERT_TRUE(tlv::drawing::raster_of(make_bitmap(1, 1, ENGINE_LAYOUTS[0]), r));
  EXPECT_NE(r.guard, nullptr);
  // Layouts drawing cannot read are refused when made.
  EXPECT_EQ([[TLVBitmapImageRep alloc] initWithPixelsWide:2
                                               pixelsHigh:2
                                            bitsPerSample:12
                                          samplesPerPixel:4
                                                 hasAlpha:YES
                                             bitmapFormat:static_cast<NSBitmapFormat>(0)],
            nil);
  EXPECT_EQ([[TLVBitmapImageRep alloc] initWithPixelsWide:0
                                               pixelsHigh:2
                                            bitsPerSample:8
                                          samplesPerPixel:4
                                                 hasAlpha:YES
                                             bitmapFormat:static_cast<NSBitmapFormat>(0)],
            nil);
}

TEST_F(BitmapTest, FilesLoadInTheirOwnLayout) {
  // A 3 x 2 fixture of each kind; every pixel of it known.
  image_file rgba{3, 2, 4, 8, {255, 0, 0, 128, 0, 255, 0, 255, 0, 0, 255, 0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120}};
  image_file rgb{3, 2, 3, 8, {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30, 40, 50, 60, 70, 80, 90}};
  image_file grey{3, 2, 1, 8, {0, 100, 255, 30, 60, 90}};
  image_file deep{1, 1, 4, 16, {0x12, 0x34, 0x80, 0x00, 0x00, 0xff, 0xff, 0xff}};
  image_file flat{4, 4, 3, 8, std::vector<unsigned char>(48, 0)};
  for (size_t i = 0; i < flat.bytes.size(); i += 3) flat.bytes[i] = 200, flat.bytes[i + 1] = 100, flat.bytes[i + 2] = 50;
  ASSERT_TRUE(write_png_fixture(file("rgba.png"), rgba));
  ASSERT_TRUE(write_png_fixture(file("rgb.png"), rgb));
  ASSERT_TRUE(write_png_fixture(file("grey.png"), grey));
  ASSERT_TRUE(write_png_fixture(file("deep.png"), deep));
  ASSERT_TRUE(write_jpeg_fixture(file("flat.jpg"), flat));
  struct row {
    const char* file;
    int spp;
    bool alpha;
    unsigned format;
    int bits;
    const image_file* expected;
    int tolerance;  // levels of 255
    const char* why;
  };
  const row rows[] = {
      {"rgba.png", 4, true, 2, 8, &rgba, 0, "PNG with alpha: straight RGBA, alpha last"},
      {"rgb.png", 3, false, 0, 8, &rgb, 0, "PNG without alpha: three samples"},
      {"grey.png", 1, false, 0, 8, &grey, 0, "grey PNG: one sample"},
      {"deep.png", 4, true, 2, 16, &deep, 0, "16-bit PNG: samples in the machine's order"},
      {"flat.jpg", 3, false, 0, 8, &flat, 2, "JPEG: three samples, within the codec's error"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    TLVBitmapImageRep* b = [TLVBitmapImageRep bitmapWithContentsOfFile:[NSString stringWithUTF8String:file(r.file).c_str()]];
    ASSERT_NE(b, nil);
    ASSERT_TRUE([b isKindOfClass:[TLVBitmapImageRep class]]);
    EXPECT_EQ([b samplesPerPixel], r.spp);
    EXPECT_EQ([b hasAlpha], r.alpha);
    EXPECT_EQ([b bitsPerSample], r.bits);
    if (r.alpha) {
      EXPECT_EQ(static_cast<unsigned>([b bitmapFormat]) & 3, r.format);
    }
    const Raster view = raster(b);
    const image_file& e = *r.expected;
    ASSERT_EQ(view.width, e.width);
    ASSERT_EQ(view.height, e.height);
    for (int y = 0; y < e.height; y++)
      for (int x = 0; x < e.width; x++)
        for (int i = 0; i < e.channels; i++) {
          const size_t at = (static_cast<size_t>(y) * e.width + x) * e.channels + i;
          const double expected = e.bits == 16 ? ((e.bytes[2 * at] << 8) | e.bytes[2 * at + 1]) / 65535.0
                                               : e.bytes[at] / 255.0;
          EXPECT_NEAR(sample_at(view, x, y, i), expected, (r.tolerance + 0.01) / 255.0)
              << "pixel " << x << "," << y << " sample " << i;
        }
  }
  std::FILE* text = std::fopen(file("text.png").c_str(), "w");
  std::fputs("not an image", text);
  std::fclose(text);
  EXPECT_EQ([TLVBitmapImageRep bitmapWithContentsOfFile:[NSString stringWithUTF8String:file("text.png").c_str()]], nil);
  EXPECT_EQ([TLVBitmapImageRep bitmapWithContentsOfFile:[NSString stringWithUTF8String:file("none.png").c_str()]], nil);
}

}  // namespace
}  // namespace tlv_test
