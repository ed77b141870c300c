// Core Image's context: renders an image's recipe for a rectangle. Its 2D
// target is a raster (a canvas's bitmap, any bitmap) that it draws into
// through the one compositor; without a target it renders regions into
// memory, 8-bit premultiplied ARGB or RGBA, or premultiplied floats (what
// an OpenGL target uploads).
// Thread: any; one context is used by one thread at a time. Drawing takes
// the target's guard (Compositor.h).
#pragma once

#import <Foundation/Foundation.h>

#import "platform/coreimage/CIImage.h"
#include "platform/drawing/Compositor.h"

@interface CIContext : NSObject {
  tlv::drawing::Raster* target_;  // owned copy of the view; null without a target
  tlv::drawing::Interpolation interpolation_;
}

// A context without a target: for render:toBitmap:.
+ (CIContext*)contextWithOptions:(NSDictionary*)options;
// Ours: a context drawing into the raster, which must outlive it.
+ (CIContext*)contextWithRaster:(const tlv::drawing::Raster&)target
                  interpolation:(tlv::drawing::Interpolation)interpolation;

// The image's `from` rectangle scaled into `inRect` of the target, over
// what is there; only what lands inside the target is rendered. NO
// (nothing drawn) without a target or when the pixels asked for are more
// than an image region holds.
- (BOOL)drawImage:(CIImage*)image inRect:(NSRect)inRect fromRect:(NSRect)fromRect;

// The pixels of `bounds` (rounded out to whole pixels) into memory, the
// rectangle's top row first, `rowBytes` apart, replacing what is there.
// NO for another format, rows too short, or a region too large.
- (BOOL)render:(CIImage*)image
      toBitmap:(void*)data
      rowBytes:(ptrdiff_t)rowBytes
        bounds:(NSRect)bounds
        format:(CIFormat)format
    colorSpace:(id)colorSpace;
@end
