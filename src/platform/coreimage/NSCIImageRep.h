// The platform's image representation of a Core Image image. GNUstep's gui
// has the class, empty; this category gives it its Core Image image and a
// size of the image's extent.
// Thread: any; the image it holds never changes.
#pragma once

#import <AppKit/NSCIImageRep.h>

#import "platform/coreimage/CIImage.h"

@interface NSCIImageRep (TLVCoreImage)
+ (id)imageRepWithCIImage:(CIImage*)image;
- (id)initWithCIImage:(CIImage*)image;
- (CIImage*)CIImage;
@end
