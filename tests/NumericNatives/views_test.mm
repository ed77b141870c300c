// The bridge's data and bitmap views that the dispatchers read their
// objects through: each kind of object, ours and the platform's bitmaps,
// and an object whose message raises.
#import <AppKit/NSBitmapImageRep.h>
#import <AppKit/NSGraphics.h>
#import <Foundation/Foundation.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ObjCBridge/BridgeHooks.h"
#include "ObjCBridge/BridgeInit.h"
#include "platform/drawing/TLVBitmapImageRep.h"

// Claims to be every kind and raises when asked for its length or pixels.
@interface TLVViewsRaiser : NSObject
@end

@implementation TLVViewsRaiser
- (BOOL)isKindOfClass:(Class)c {
  (void)c;
  return YES;
}
- (NSUInteger)length {
  [NSException raise:NSGenericException format:@"no length"];
  return 0;
}
- (int)pixelsWide {
  [NSException raise:NSGenericException format:@"no pixels"];
  return 0;
}
@end

namespace {

class ViewsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tlv_bridge_init(); }
  void SetUp() override { pool_ = [[NSAutoreleasePool alloc] init]; }
  void TearDown() override { [pool_ drain]; }

 private:
  NSAutoreleasePool* pool_ = nil;
};

struct data_row {
  id object;
  bool answered, isData, isMutable;
  const void* bytes;
  size_t length;
  std::string why;
};

TEST_F(ViewsTest, DataObjectsAsTheyHoldTheirBytes) {
  NSData* fixed = [NSData dataWithBytes:"abc" length:3];
  NSMutableData* open = [NSMutableData dataWithLength:5];
  NSMutableData* empty = [NSMutableData data];
  const std::vector<data_row> rows = {
      {fixed, true, true, false, [fixed bytes], 3, "a data object: read only"},
      {open, true, true, true, [open mutableBytes], 5, "a mutable one: its mutable bytes"},
      {empty, true, true, true, [empty mutableBytes], 0, "an empty mutable one"},
      {@"abc", true, false, false, nullptr, 0, "a string is no data"},
      {nil, true, false, false, nullptr, 0, "nil is no data"},
      {[[[TLVViewsRaiser alloc] init] autorelease], false, false, false, nullptr, 0,
       "a message raised: no answer, and the view says no data"},
  };
  for (const data_row& row : rows) {
    SCOPED_TRACE(row.why);
    tlv::DataView view;
    view.isData = true;
    view.length = 99;
    const bool answered = tlv::BRIDGE_HOOKS.dataView(row.object, &view);
    EXPECT_EQ(answered, row.answered);
    if (!answered) continue;
    EXPECT_EQ(view.isData, row.isData);
    EXPECT_EQ(view.isMutable, row.isMutable);
    EXPECT_EQ(view.bytes, row.bytes);
    EXPECT_EQ(view.length, row.length);
  }
}

struct image_row {
  id object;
  bool answered, isImage;
  long width, height, bytesPerRow, bitsPerSample, bitsPerPixel, samplesPerPixel;
  unsigned format;
  std::string why;
};

TEST_F(ViewsTest, BitmapsOfOursAndThePlatformsAlike) {
  TLVBitmapImageRep* ours = [[[TLVBitmapImageRep alloc] initWithPixelsWide:3
                                                                pixelsHigh:2
                                                             bitsPerSample:32
                                                           samplesPerPixel:4
                                                                  hasAlpha:YES
                                                              bitmapFormat:static_cast<NSBitmapFormat>(
                                                                               NSAlphaFirstBitmapFormat |
                                                                               NSFloatingPointSamplesBitmapFormat)]
      autorelease];
  NSBitmapImageRep* platform = [[[NSBitmapImageRep alloc] initWithBitmapDataPlanes:nullptr
                                                                         pixelsWide:5
                                                                         pixelsHigh:4
                                                                      bitsPerSample:8
                                                                    samplesPerPixel:4
                                                                           hasAlpha:YES
                                                                           isPlanar:NO
                                                                     colorSpaceName:NSDeviceRGBColorSpace
                                                                       bitmapFormat:static_cast<NSBitmapFormat>(0)
                                                                        bytesPerRow:24
                                                                       bitsPerPixel:32] autorelease];
  ASSERT_NE(ours, nil);
  ASSERT_NE(platform, nil);
  const std::vector<image_row> rows = {
      {ours, true, true, 3, 2, 48, 32, 128, 4, 1 | 4, "ours: float samples, alpha first"},
      {platform, true, true, 5, 4, 24, 8, 32, 4, 0, "the platform's, its rows padded"},
      {[NSMutableData dataWithLength:4], true, false, 0, 0, 0, 0, 0, 0, 0, "data is no bitmap"},
      {nil, true, false, 0, 0, 0, 0, 0, 0, 0, "nil is no bitmap"},
      {[[[TLVViewsRaiser alloc] init] autorelease], false, false, 0, 0, 0, 0, 0, 0, 0, "a message raised"},
  };
  for (const image_row& row : rows) {
    SCOPED_TRACE(row.why);
    tlv::ImageView view;
    const bool answered = tlv::BRIDGE_HOOKS.imageView(row.object, &view);
    EXPECT_EQ(answered, row.answered);
    if (!answered) continue;
    EXPECT_EQ(view.isImage, row.isImage);
    EXPECT_EQ(view.data, row.isImage ? [static_cast<NSBitmapImageRep*>(row.object) bitmapData] : nullptr);
    EXPECT_EQ(view.width, row.width);
    EXPECT_EQ(view.height, row.height);
    EXPECT_EQ(view.bytesPerRow, row.bytesPerRow);
    EXPECT_EQ(view.bitsPerSample, row.bitsPerSample);
    EXPECT_EQ(view.bitsPerPixel, row.bitsPerPixel);
    EXPECT_EQ(view.samplesPerPixel, row.samplesPerPixel);
    EXPECT_FALSE(view.planar);
    EXPECT_EQ(view.format, row.format);
  }
}

}  // namespace
