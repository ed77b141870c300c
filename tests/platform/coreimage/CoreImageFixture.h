// Test support for our Core Image: a pool per test, images made from
// bitmaps whose pixels a function gives, and an image's pixels read back
// as premultiplied floats through a context's render into memory.
// Thread: the test's.
#pragma once

#import <Foundation/Foundation.h>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#import "platform/coreimage/CIContext.h"
#import "platform/coreimage/CIFilter.h"
#import "platform/coreimage/CIImage.h"
#include "../drawing/DrawingFixture.h"

namespace tlv_test {

using tlv::drawing::Colour;
using tlv::drawing::PremultipliedPixel;

// A straight colour for pixel (x, y), y up from the bottom row.
using PixelFunction = std::function<Colour(int x, int y)>;

inline constexpr engine_layout ARGB = ENGINE_LAYOUTS[0];

// A bitmap of the layout whose pixels the function gives.
inline TLVBitmapImageRep* bitmap_of(int w, int h, const PixelFunction& f, const engine_layout& l = ARGB) {
  TLVBitmapImageRep* b = make_bitmap(w, h, l);
  const tlv::drawing::Raster r = raster(b);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) tlv::drawing::write_pixel(r, x, h - 1 - y, f(x, y));
  return b;
}

inline CIImage* image_of(int w, int h, const PixelFunction& f) {
  return [[[CIImage alloc] initWithBitmapImageRep:bitmap_of(w, h, f)] autorelease];
}

inline PixelFunction solid(Colour c) {
  return [c](int, int) { return c; };
}

// The pixels of a region (x, y the lower-left pixel, y up), rows from the
// top, premultiplied.
inline std::vector<PremultipliedPixel> pixels_of(CIImage* image, int x, int y, int w, int h) {
  std::vector<PremultipliedPixel> out(static_cast<size_t>(w) * static_cast<size_t>(h));
  EXPECT_TRUE([[CIContext contextWithOptions:nil] render:image
                                                  toBitmap:out.data()
                                                  rowBytes:static_cast<ptrdiff_t>(w * sizeof(PremultipliedPixel))
                                                    bounds:NSMakeRect(x, y, w, h)
                                                    format:kCIFormatRGBAf
                                                colorSpace:nil]);
  return out;
}

inline PremultipliedPixel pixel_at(CIImage* image, int x, int y) { return pixels_of(image, x, y, 1, 1)[0]; }

// Each premultiplied component within `tolerance`.
inline ::testing::AssertionResult near(const PremultipliedPixel& got, const PremultipliedPixel& want,
                                       double tolerance) {
  const float g[4] = {got.r, got.g, got.b, got.a}, w[4] = {want.r, want.g, want.b, want.a};
  for (int i = 0; i < 4; i++)
    if (!(std::fabs(g[i] - w[i]) <= tolerance))
      return ::testing::AssertionFailure() << "(" << got.r << " " << got.g << " " << got.b << " " << got.a
                                           << ") is not (" << want.r << " " << want.g << " " << want.b << " "
                                           << want.a << ")";
  return ::testing::AssertionSuccess();
}

// A filter by name with its defaults and the given inputs.
inline CIFilter* filter(const char* name, NSDictionary* inputs = nil) {
  CIFilter* f = [CIFilter filterWithName:[NSString stringWithUTF8String:name]];
  EXPECT_NE(f, nil) << name;
  [f setDefaults];
  NSArray* keys = [inputs allKeys];
  for (NSUInteger i = 0; i < [keys count]; i++)
    [f setValue:[inputs objectForKey:[keys objectAtIndex:i]] forKey:[keys objectAtIndex:i]];
  return f;
}

inline bool same_extent(NSRect r, double x, double y, double w, double h) {
  return r.origin.x == x && r.origin.y == y && r.size.width == w && r.size.height == h;
}

class CoreImageTest : public ::testing::Test {
 protected:
  void SetUp() override { pool_ = [[NSAutoreleasePool alloc] init]; }
  void TearDown() override { [pool_ drain]; }

 private:
  NSAutoreleasePool* pool_ = nil;
};

}  // namespace tlv_test
