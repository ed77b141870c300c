// Core Image's image (CIImage.h).
// Thread: any.
#import "platform/coreimage/CIImage.h"

#include <cmath>
#include <limits>
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#import "platform/coreimage/CIColor.h"
#include "platform/drawing/TLVBitmapImageRep.h"

const CIFormat kCIFormatARGB8 = 23;
const CIFormat kCIFormatRGBA8 = 24;
const CIFormat kCIFormatRGBAf = 34;

namespace {

// A whole number of pixels from 1 to the largest int, or 0.
int pixels_in(double side) {
  if (!(side >= 1) || side > std::numeric_limits<int>::max() || side != std::floor(side)) return 0;
  return static_cast<int>(side);
}

}  // namespace

@implementation CIImage

+ (CIImage*)imageWithNode:(tlv::coreimage::NodeRef)node {
  if (node == nullptr) return nil;
  CIImage* image = [[[self alloc] init] autorelease];
  *image->node_ = std::move(node);
  return image;
}

- (id)init {
  if ((self = [super init]) != nil) node_ = new tlv::coreimage::NodeRef(tlv::coreimage::empty_node());
  return self;
}

// An image's last release may come on any thread, after other threads'
// uses of it. GNUstep counts references inside its base library, out of
// ThreadSanitizer's sight: under it every release is announced and the
// dealloc follows them all, as a shared pointer's count does.
#if defined(__SANITIZE_THREAD__)
- (oneway void)release {
  __tsan_release(self);
  [super release];
}
#endif

- (void)dealloc {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(self);
#endif
  delete node_;
  [super dealloc];
}

+ (CIImage*)imageWithColor:(CIColor*)color {
  if (color == nil) return nil;
  return [self imageWithNode:tlv::coreimage::constant_node({[color red], [color green], [color blue], [color alpha]})];
}

+ (CIImage*)emptyImage {
  return [self imageWithNode:tlv::coreimage::empty_node()];
}

+ (CIImage*)imageWithBitmapData:(NSData*)data
                    bytesPerRow:(size_t)bytesPerRow
                           size:(NSSize)size
                         format:(CIFormat)format
                     colorSpace:(id)colorSpace {
  const int width = pixels_in(size.width), height = pixels_in(size.height);
  if (data == nil || width == 0 || height == 0 || (format != kCIFormatARGB8 && format != kCIFormatRGBA8) ||
      bytesPerRow < 4 * static_cast<size_t>(width) ||
      [data length] < bytesPerRow * static_cast<size_t>(height - 1) + 4 * static_cast<size_t>(width))
    return nil;
  NSData* kept = [data copy];
  std::shared_ptr<const void> keeper(static_cast<const void*>(kept), [](const void* d) { [static_cast<id>(const_cast<void*>(d)) release]; });
  return [self imageWithNode:tlv::coreimage::source_from_memory(std::move(keeper),
                                                                 static_cast<const unsigned char*>([kept bytes]), width,
                                                                 height, bytesPerRow, format == kCIFormatARGB8)];
}

- (id)initWithBitmapImageRep:(NSBitmapImageRep*)bitmap {
  if ((self = [self init]) == nil) return nil;
  tlv::drawing::Raster pixels;
  tlv::coreimage::NodeRef node;
  if (tlv::drawing::raster_of(bitmap, pixels)) node = tlv::coreimage::source_from_raster(pixels);
  if (node == nullptr) {
    [self release];
    return nil;
  }
  *node_ = std::move(node);
  return self;
}

- (id)copyWithZone:(NSZone*)zone {
  return [self retain];
}

- (NSRect)extent {
  return tlv::coreimage::ns_rect((*node_)->extent());
}

- (CIImage*)imageByCroppingToRect:(NSRect)rect {
  return [CIImage imageWithNode:tlv::coreimage::crop_node(*node_, tlv::coreimage::extent_of(rect))];
}

- (const tlv::coreimage::NodeRef&)node {
  return *node_;
}

- (NSString*)description {
  const tlv::coreimage::Extent& e = (*node_)->extent();
  if (e.isInfinite()) return @"<CIImage: infinite extent>";
  return [NSString stringWithFormat:@"<CIImage: extent (%g %g %g %g)>", e.x, e.y, e.w, e.h];
}

@end
