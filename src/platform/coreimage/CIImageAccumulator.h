// Core Image's accumulator: 8-bit premultiplied ARGB pixels over an extent
// that images are written into, and an immutable image of what it holds
// now. Its memory is made on the first write; the image shares it until
// the next write copies it.
// Thread: any; each call takes the accumulator's guard (rendering a
// written image happens before it is taken).
#pragma once

#import <Foundation/Foundation.h>

#import "platform/coreimage/CIImage.h"

namespace tlv::coreimage {
struct AccumulatorState;
}

@interface CIImageAccumulator : NSObject {
  tlv::coreimage::AccumulatorState* state_;  // owned
}
// kCIFormatARGB8 only; the extent rounded out to whole pixels. Nil for other
// formats and for empty, infinite or larger extents than an image region
// holds.
+ (CIImageAccumulator*)imageAccumulatorWithExtent:(NSRect)extent format:(CIFormat)format;
- (id)initWithExtent:(NSRect)extent format:(CIFormat)format;
- (NSRect)extent;
- (CIFormat)format;
// What the accumulator holds now: transparent until written.
- (CIImage*)image;
// The image's pixels replace the accumulator's over the dirty rectangle
// (all of it for setImage:). NO, nothing changed, when the image cannot be
// rendered there.
- (BOOL)setImage:(CIImage*)image dirtyRect:(NSRect)dirtyRect;
- (BOOL)setImage:(CIImage*)image;
- (void)clear;
@end
