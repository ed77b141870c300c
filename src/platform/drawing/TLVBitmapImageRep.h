// Our bitmap: an NSBitmapImageRep (so the platform's class tests hold)
// whose pixel memory it allocates, owns and guards itself, in the layouts
// drawing supports; what drawing reads of any bitmap.
// Thread: any. The pixel accessors and the compositor take the bitmap's
// guard; the pixel memory itself (bitmapData) is shared with whoever asks.
#pragma once

#import <AppKit/NSBitmapImageRep.h>

#include <mutex>

#include "platform/drawing/Raster.h"

namespace tlv::drawing {
struct BitmapStore;
}

@interface TLVBitmapImageRep : NSBitmapImageRep {
  tlv::drawing::BitmapStore* store_;  // owned; null only for memory a caller handed in
}

// A transparent bitmap of meshed device-RGB or device-white samples, its
// rows unpadded; nil when the layout is not one drawing supports, a side is
// not at least one pixel (the platform's class refuses those) or there is
// no memory for it.
- (id)initWithPixelsWide:(NSInteger)width
              pixelsHigh:(NSInteger)height
           bitsPerSample:(NSInteger)bps
         samplesPerPixel:(NSInteger)spp
                hasAlpha:(BOOL)alpha
            bitmapFormat:(NSBitmapFormat)format;

// The first image of an image file in the layout the file loads as (16-bit
// samples in the machine's byte order); nil when it cannot be read.
+ (id)bitmapWithContentsOfFile:(NSString*)path;

// The guard of the pixels; null for memory a caller handed in.
- (std::mutex*)pixelGuard;

@end

namespace tlv::drawing {

// The pixels of any meshed bitmap drawing supports, with the bitmap's guard
// when it is one of ours; false for other objects, planar bitmaps and
// layouts drawing does not know.
bool raster_of(id bitmap, Raster& out);

}  // namespace tlv::drawing
