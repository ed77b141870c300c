// Core Image images and where their pixels come from and go: bitmaps copied
// (later drawing leaves the image), every layout there and back equal byte
// for byte, ARGB8 and RGBA8 memory, the constant colour's infinite extent
// cropped, accumulators and their images, contexts drawing through the
// compositor and rendering regions into memory.
#include <cstring>

#import "platform/coreimage/CIColor.h"
#import "platform/coreimage/CIImageAccumulator.h"
#import "platform/coreimage/NSCIImageRep.h"
#include "CoreImageFixture.h"
#include "ObjCBridge/ObjCTry.h"

namespace tlv_test {
namespace {

using tlv::drawing::Interpolation;

TEST_F(CoreImageTest, AnImageKeepsTheBitmapsPixelsAsTheyWereWhenMade) {
  TLVBitmapImageRep* bitmap = bitmap_of(4, 3, solid({1, 0, 0, 1}));
  CIImage* image = [[[CIImage alloc] initWithBitmapImageRep:bitmap] autorelease];
  tlv::drawing::write_pixel(raster(bitmap), 1, 1, {0, 0, 1, 1});
  EXPECT_TRUE(same_extent([image extent], 0, 0, 4, 3));
  EXPECT_TRUE(near(pixel_at(image, 1, 1), {1, 0, 0, 1}, 0)) << "the copy, not the bitmap drawn into since";
  EXPECT_TRUE(near(pixel_at(image, 4, 0), {0, 0, 0, 0}, 0)) << "transparent past the extent";
}

// Pixels with alpha 1, 0.5 (128/255 in bytes), 0.25 and 0: exact in every
// layout there and back (float alphas that are powers of two divide exactly).
TEST_F(CoreImageTest, EveryLayoutComesBackByteForByte) {
  const Colour colours[] = {{0.2, 0.4, 0.6, 1}, {1, 0.5, 0, 0.5}, {0.6, 0.2, 1, 0.25}, {0, 0, 0, 0}, {1, 1, 1, 1}};
  for (const engine_layout& l : ENGINE_LAYOUTS) {
    SCOPED_TRACE(l.name);
    TLVBitmapImageRep* from = bitmap_of(5, 2, [&](int x, int y) { return colours[(x + y) % 5]; }, l);
    CIImage* image = [[[CIImage alloc] initWithBitmapImageRep:from] autorelease];
    ASSERT_NE(image, nil);
    TLVBitmapImageRep* to = make_bitmap(5, 2, l);
    const tlv::drawing::Raster a = raster(from), b = raster(to);
    ASSERT_TRUE([[CIContext contextWithRaster:b interpolation:Interpolation::nearest] drawImage:image
                                                                                         inRect:[image extent]
                                                                                       fromRect:[image extent]]);
    for (int row = 0; row < 2; row++)
      EXPECT_EQ(std::memcmp(a.row(row), b.row(row), a.layout.rowBytes(5)), 0) << "row " << row;
  }
}

TEST_F(CoreImageTest, MemoryOfARGB8AndRGBA8RowsFromTheTop) {
  // Two pixels a row, two rows: the top row opaque red then half-alpha green.
  const unsigned char argb[] = {255, 255, 0, 0, 128, 0, 128, 0, 255, 0, 0, 255, 0, 0, 0, 0};
  const unsigned char rgba[] = {255, 0, 0, 255, 0, 128, 0, 128, 0, 0, 255, 255, 0, 0, 0, 0};
  struct row {
    const unsigned char* bytes;
    CIFormat format;
    const char* why;
  };
  for (const row& r : {row{argb, kCIFormatARGB8, "alpha first"}, row{rgba, kCIFormatRGBA8, "alpha last"}}) {
    SCOPED_TRACE(r.why);
    NSMutableData* data = [NSMutableData dataWithBytes:r.bytes length:16];
    CIImage* image = [CIImage imageWithBitmapData:data bytesPerRow:8 size:NSMakeSize(2, 2) format:r.format colorSpace:nil];
    ASSERT_NE(image, nil);
    std::memset([data mutableBytes], 0, 16);
    EXPECT_TRUE(same_extent([image extent], 0, 0, 2, 2));
    EXPECT_TRUE(near(pixel_at(image, 0, 1), {1, 0, 0, 1}, 0)) << "top left; mutable data were copied";
    EXPECT_TRUE(near(pixel_at(image, 1, 1), {0, 128 / 255.0f, 0, 128 / 255.0f}, 1e-7));
    EXPECT_TRUE(near(pixel_at(image, 0, 0), {0, 0, 1, 1}, 0)) << "bottom left";
  }
  NSData* short_data = [NSData dataWithBytes:argb length:15];
  EXPECT_EQ([CIImage imageWithBitmapData:short_data bytesPerRow:8 size:NSMakeSize(2, 2) format:kCIFormatARGB8
                              colorSpace:nil],
            nil)
      << "a byte short";
  EXPECT_EQ([CIImage imageWithBitmapData:[NSData dataWithBytes:argb length:16] bytesPerRow:8 size:NSMakeSize(2, 2)
                                  format:kCIFormatRGBAf
                              colorSpace:nil],
            nil)
      << "floats are not a source format";
}

TEST_F(CoreImageTest, AConstantColourIsInfiniteUntilCropped) {
  CIImage* red = [CIImage imageWithColor:[CIColor colorWithRed:1 green:0 blue:0 alpha:0.5]];
  EXPECT_GT([red extent].size.width, 1e307) << "the platform's infinite rectangle";
  EXPECT_TRUE(near(pixel_at(red, -1000000, 1000000), {0.5, 0, 0, 0.5}, 0)) << "everywhere, premultiplied";
  CIImage* cropped = [red imageByCroppingToRect:NSMakeRect(-2, 3, 4.5, 5)];
  EXPECT_TRUE(same_extent([cropped extent], -2, 3, 4.5, 5)) << "exact, a fraction kept";
  EXPECT_TRUE(near(pixel_at(cropped, 1, 3), {0.5, 0, 0, 0.5}, 0)) << "pixel 1's centre is inside";
  EXPECT_TRUE(near(pixel_at(cropped, 2, 3), {0, 0, 0, 0}, 0)) << "pixel 2's lies on the edge, 2.5";
  EXPECT_TRUE(near(pixel_at(cropped, -2, 2), {0, 0, 0, 0}, 0));
}

TEST_F(CoreImageTest, AnAccumulatorsImagesKeepWhatItHeldWhenTaken) {
  CIImageAccumulator* a = [CIImageAccumulator imageAccumulatorWithExtent:NSMakeRect(0, 0, 8, 6) format:kCIFormatARGB8];
  ASSERT_NE(a, nil);
  CIImage* empty = [a image];
  EXPECT_TRUE(same_extent([empty extent], 0, 0, 8, 6));
  EXPECT_TRUE(near(pixel_at(empty, 3, 3), {0, 0, 0, 0}, 0));
  CIImage* green = [CIImage imageWithColor:[CIColor colorWithRed:0 green:1 blue:0]];
  ASSERT_TRUE([a setImage:green dirtyRect:NSMakeRect(2, 2, 3, 3)]);
  CIImage* first = [a image];
  EXPECT_TRUE(near(pixel_at(first, 2, 2), {0, 1, 0, 1}, 0));
  EXPECT_TRUE(near(pixel_at(first, 5, 2), {0, 0, 0, 0}, 0)) << "outside the dirty rectangle";
  ASSERT_TRUE([a setImage:[CIImage imageWithColor:[CIColor colorWithRed:0 green:0 blue:1 alpha:0.5]]]);
  EXPECT_TRUE(near(pixel_at([a image], 2, 2), {0, 0, 128 / 255.0f, 128 / 255.0f}, 1e-7)) << "replaced, not composited";
  EXPECT_TRUE(near(pixel_at(first, 2, 2), {0, 1, 0, 1}, 0)) << "an earlier image is immutable";
  EXPECT_TRUE(near(pixel_at(empty, 2, 2), {0, 0, 0, 0}, 0));
  [a clear];
  EXPECT_TRUE(near(pixel_at([a image], 2, 2), {0, 0, 0, 0}, 0));

  struct refused {
    NSRect extent;
    CIFormat format;
    const char* why;
  };
  for (const refused& r : {refused{NSMakeRect(0, 0, 4, 4), kCIFormatRGBAf, "ARGB8 only"},
                           refused{NSMakeRect(0, 0, 0, 4), kCIFormatARGB8, "empty"},
                           refused{[green extent], kCIFormatARGB8, "infinite"},
                           refused{NSMakeRect(0, 0, 1e5, 1e5), kCIFormatARGB8, "more than an image region holds"}}) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ([CIImageAccumulator imageAccumulatorWithExtent:r.extent format:r.format], nil);
  }
}

TEST_F(CoreImageTest, AnImageRepresentationIsAsLargeAsTheExtent) {
  CIImage* image = [image_of(6, 4, solid({1, 1, 1, 1})) imageByCroppingToRect:NSMakeRect(1, 1, 3, 2)];
  NSCIImageRep* rep = nil;
  try {
    tlv::objc_try([&] { rep = [NSCIImageRep imageRepWithCIImage:image]; });
  } catch (const tlv::PlatformException& e) {
    FAIL() << e.name() << ": " << e.what();
  }
  EXPECT_EQ([rep CIImage], image);
  EXPECT_EQ([rep size].width, 3);
  EXPECT_EQ([rep size].height, 2);
  EXPECT_EQ([NSCIImageRep imageRepWithCIImage:nil], nil);
}

// A 2 x 2 image scaled into (1, 1, 4, 4) of an opaque grey 6 x 6 bitmap:
// exactly those pixels change, the half-transparent one blends.
TEST_F(CoreImageTest, AContextDrawsThroughTheCompositorWhereTheRectangleSays) {
  TLVBitmapImageRep* target = bitmap_of(6, 6, solid({0.5, 0.5, 0.5, 1}));
  CIImage* image = image_of(2, 2, [](int x, int y) { return x == 0 && y == 0 ? Colour{1, 0, 0, 0.5} : Colour{0, 0, 1, 1}; });
  const tlv::drawing::Raster t = raster(target);
  ASSERT_TRUE([[CIContext contextWithRaster:t interpolation:Interpolation::nearest] drawImage:image
                                                                                       inRect:NSMakeRect(1, 1, 4, 4)
                                                                                     fromRect:NSMakeRect(0, 0, 2, 2)]);
  struct row {
    int x, y;  // y up
    Colour want;
    const char* why;
  };
  const row rows[] = {
      {0, 0, {0.5, 0.5, 0.5, 1}, "outside"},  {5, 5, {0.5, 0.5, 0.5, 1}, "outside"},
      {1, 1, {0.75, 0.25, 0.25, 1}, "half red over grey"}, {2, 2, {0.75, 0.25, 0.25, 1}, "the pixel scaled by 2"},
      {3, 1, {0, 0, 1, 1}, "blue"},           {4, 4, {0, 0, 1, 1}, "the last pixel inside"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    const Colour got = tlv::drawing::read_pixel(t, r.x, 5 - r.y);
    EXPECT_NEAR(got.r, r.want.r, 1.5 / 255);
    EXPECT_NEAR(got.g, r.want.g, 1.5 / 255);
    EXPECT_NEAR(got.b, r.want.b, 1.5 / 255);
    EXPECT_NEAR(got.a, r.want.a, 0.5 / 255);
  }
  EXPECT_FALSE([[CIContext contextWithOptions:nil] drawImage:image inRect:NSMakeRect(0, 0, 2, 2) fromRect:NSMakeRect(0, 0, 2, 2)])
      << "no target";
}

// Only the part that lands inside the target is rendered: a constant
// colour over a million pixels a side draws at once.
TEST_F(CoreImageTest, AContextRendersOnlyWhatLandsInTheTarget) {
  TLVBitmapImageRep* target = make_bitmap(8, 8, ARGB);
  CIImage* huge = [[CIImage imageWithColor:[CIColor colorWithRed:0 green:1 blue:0]]
      imageByCroppingToRect:NSMakeRect(-1e6, -1e6, 2e6, 2e6)];
  const tlv::drawing::Raster t = raster(target);
  ASSERT_TRUE([[CIContext contextWithRaster:t interpolation:Interpolation::bilinear] drawImage:huge
                                                                                        inRect:[huge extent]
                                                                                      fromRect:[huge extent]]);
  const Colour c = tlv::drawing::read_pixel(t, 7, 7);
  EXPECT_EQ(c.g, 1.0);
  EXPECT_EQ(c.a, 1.0);
  std::vector<PremultipliedPixel> out(4);
  EXPECT_FALSE([[CIContext contextWithOptions:nil] render:huge toBitmap:out.data() rowBytes:1 << 30
                                                   bounds:[huge extent] format:kCIFormatRGBAf colorSpace:nil])
      << "a region of 4e12 pixels is refused, not attempted";
}

TEST_F(CoreImageTest, RegionsRenderIntoMemoryInEachFormat) {
  CIImage* image = image_of(3, 2, [](int x, int y) { return Colour{x / 2.0, y == 1 ? 1.0 : 0.0, 0, x == 2 ? 0.5 : 1}; });
  unsigned char bytes[2 * 12];
  struct row {
    CIFormat format;
    std::vector<unsigned char> top;  // the top row's first pixel, then the last pixel of the row
    const char* why;
  };
  const row rows[] = {{kCIFormatARGB8, {255, 0, 255, 0, 128, 128, 128, 0}, "bytes A R G B"},
                      {kCIFormatRGBA8, {0, 255, 0, 255, 128, 128, 0, 128}, "bytes R G B A"}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    ASSERT_TRUE([[CIContext contextWithOptions:nil] render:image toBitmap:bytes rowBytes:12 bounds:NSMakeRect(0, 0, 3, 2)
                                                    format:r.format colorSpace:nil]);
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 4), std::vector<unsigned char>(r.top.begin(), r.top.begin() + 4));
    EXPECT_EQ(std::vector<unsigned char>(bytes + 8, bytes + 12), std::vector<unsigned char>(r.top.begin() + 4, r.top.end()));
    EXPECT_EQ(bytes[12 + (r.format == kCIFormatARGB8 ? 2 : 1)], 0) << "the bottom row: no green";
  }
  const std::vector<PremultipliedPixel> floats = pixels_of(image, 1, 0, 2, 1);
  EXPECT_TRUE(near(floats[0], {128 / 255.0f, 0, 0, 1}, 1e-7)) << "floats, a region of its own";
  EXPECT_TRUE(near(floats[1], {128 / 255.0f, 0, 0, 128 / 255.0f}, 1e-7)) << "premultiplied, as the bitmap held it";
  EXPECT_FALSE([[CIContext contextWithOptions:nil] render:image toBitmap:bytes rowBytes:11 bounds:NSMakeRect(0, 0, 3, 2)
                                                   format:kCIFormatARGB8 colorSpace:nil])
      << "rows too short";
  EXPECT_FALSE([[CIContext contextWithOptions:nil] render:image toBitmap:bytes rowBytes:12 bounds:NSMakeRect(0, 0, 3, 2)
                                                   format:7 colorSpace:nil])
      << "no such format";
}

}  // namespace
}  // namespace tlv_test
