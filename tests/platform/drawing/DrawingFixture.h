// Test support for the drawing classes: an autorelease pool per test, a
// scratch folder, bitmaps of our class in the eight engine layouts, and
// reading their bytes and samples.
// Thread: the test's.
#pragma once

#import <AppKit/NSBitmapImageRep.h>
#import <Foundation/Foundation.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/drawing/Raster.h"
#include "platform/drawing/TLVBitmapImageRep.h"

namespace tlv_test {

// One of the eight layouts a bitmap is made in by name.
struct engine_layout {
  const char* name;
  int bitsPerSample;
  unsigned format;  // the platform's format bits
};

inline constexpr engine_layout ENGINE_LAYOUTS[] = {
    {"ARGB", 8, 1},  {"ARGB-P", 8, 3},  {"ARGBF", 32, 5}, {"ARGBF-P", 32, 7},
    {"RGBA", 8, 0},  {"RGBA-P", 8, 2},  {"RGBAF", 32, 4}, {"RGBAF-P", 32, 6},
};

inline TLVBitmapImageRep* make_bitmap(int width, int height, const engine_layout& l) {
  return [[[TLVBitmapImageRep alloc] initWithPixelsWide:width
                                             pixelsHigh:height
                                          bitsPerSample:l.bitsPerSample
                                        samplesPerPixel:4
                                               hasAlpha:YES
                                           bitmapFormat:static_cast<NSBitmapFormat>(l.format)] autorelease];
}

inline tlv::drawing::Raster raster(id bitmap) {
  tlv::drawing::Raster r;
  EXPECT_TRUE(tlv::drawing::raster_of(bitmap, r));
  return r;
}

// Sample i (0 to 3, in memory order) of pixel (x, y from the top), as a
// number from 0 to 1 whatever its size.
inline double sample_at(const tlv::drawing::Raster& r, int x, int y, int i) {
  const int bytes = r.layout.bitsPerSample / 8;
  const unsigned char* at = r.row(y) + static_cast<size_t>(x) * (r.layout.bitsPerPixel / 8) + i * bytes;
  if (bytes == 1) return *at / 255.0;
  if (bytes == 2) {
    uint16_t v;
    std::memcpy(&v, at, 2);
    return v / 65535.0;
  }
  float f;
  std::memcpy(&f, at, 4);
  return f;
}

class DrawingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = [[NSAutoreleasePool alloc] init];
    char pattern[] = "/tmp/tlv-drawing-XXXXXX";
    folder = mkdtemp(pattern);
  }
  void TearDown() override {
    [pool_ drain];
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  std::string file(const std::string& name) const { return (folder / name).string(); }

  std::filesystem::path folder;

 private:
  NSAutoreleasePool* pool_ = nil;
};

}  // namespace tlv_test
