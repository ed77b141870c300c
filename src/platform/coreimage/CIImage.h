// Core Image's image: an immutable recipe over a node (ImageNode.h),
// rendered on demand for the rectangle asked only. Made from a bitmap (its
// pixels copied: later drawing into the bitmap leaves the image as it
// was), from 8-bit ARGB or RGBA memory, from a constant colour (an
// infinite extent) or by filters. Coordinates have y up from the bottom;
// the extent is exact.
// Thread: any: an image never changes once made.
#pragma once

#import <AppKit/NSBitmapImageRep.h>
#import <Foundation/Foundation.h>

#include "platform/coreimage/ImageNode.h"

@class CIColor;

// Pixel formats of memory an image is made from or rendered into: 8-bit
// premultiplied bytes A,R,G,B or R,G,B,A, and premultiplied 32-bit floats
// red first.
typedef int CIFormat;
extern const CIFormat kCIFormatARGB8;
extern const CIFormat kCIFormatRGBA8;
extern const CIFormat kCIFormatRGBAf;

@interface CIImage : NSObject <NSCopying> {
  tlv::coreimage::NodeRef* node_;  // owned; never null after init
}

+ (CIImage*)imageWithColor:(CIColor*)color;
+ (CIImage*)emptyImage;
// Rows from the top, `bytesPerRow` apart, in kCIFormatARGB8 or
// kCIFormatRGBA8; the data are kept (copied when mutable). Nil for other
// formats and for sizes the data cannot hold. The colour space is unused.
+ (CIImage*)imageWithBitmapData:(NSData*)data
                    bytesPerRow:(size_t)bytesPerRow
                           size:(NSSize)size
                         format:(CIFormat)format
                     colorSpace:(id)colorSpace;
// A copy of the bitmap's pixels at (0, 0); nil for layouts drawing does not
// know.
- (id)initWithBitmapImageRep:(NSBitmapImageRep*)bitmap;

// The platform's infinite rectangle for an infinite extent.
- (NSRect)extent;
- (CIImage*)imageByCroppingToRect:(NSRect)rect;

// Ours: an image over a node, and its node.
+ (CIImage*)imageWithNode:(tlv::coreimage::NodeRef)node;
- (const tlv::coreimage::NodeRef&)node;
@end

namespace tlv::coreimage {

inline NSRect ns_rect(const Extent& e) { return NSMakeRect(e.x, e.y, e.w, e.h); }
inline Extent extent_of(NSRect r) { return {r.origin.x, r.origin.y, r.size.width, r.size.height}; }

}  // namespace tlv::coreimage
