// "gfx:get-image-data", a native of the native library's table: a data
// object over a bitmap's own pixel bytes that holds the bitmap, so the
// bytes live as long as the data does.
// Thread: executer of the calling process.
#import <AppKit/NSBitmapImageRep.h>
#import <Foundation/Foundation.h>

#include "GraphicEngine/GraphicsValues.h"
#include "NativeScheme/NativeRegistry.h"
#include "NativeScheme/NativeScheme.h"
#include "scheme/native_args.h"

// The bytes of a bitmap, not copied: pixelsHigh × bytesPerRow of them,
// read where the bitmap keeps them at every access. Drawing into the bitmap
// changes what the data holds.
@interface TLVBitmapData : NSData {
  NSBitmapImageRep* bitmap_;  // retained
}
- (id)initWithBitmap:(NSBitmapImageRep*)bitmap;
@end

@implementation TLVBitmapData
- (id)initWithBitmap:(NSBitmapImageRep*)bitmap {
  self = [super init];
  if (self != nil) bitmap_ = [bitmap retain];
  return self;
}
// NSData's -init comes here; the data has no storage of its own.
- (id)initWithBytesNoCopy:(void*)bytes length:(NSUInteger)length freeWhenDone:(BOOL)shouldFree {
  return self;
}
- (NSUInteger)length {
  return static_cast<NSUInteger>([bitmap_ pixelsHigh] * [bitmap_ bytesPerRow]);
}
- (const void*)bytes {
  return [bitmap_ bitmapData];
}
- (void)dealloc {
  [bitmap_ release];
  [super dealloc];
}
@end

namespace tlv {

namespace {

cell* get_image_data(scheme* sc, cell* args) {
  cell* first = argument(args, 0);
  id bitmap = is_objc(first) ? static_cast<id>(objc_value(first)) : nil;
  if (![bitmap isKindOfClass:[NSBitmapImageRep class]] || [bitmap isPlanar]) {
    gfx_error("Must supply NSBitmapImageRep as first argument");
    return sc->F;
  }
  return mk_objc(sc, [[TLVBitmapData alloc] initWithBitmap:bitmap]);
}

}  // namespace

cell* NativeScheme::getImageData(scheme* sc, cell* args) { return gfx_guarded(get_image_data, sc, args); }

extern "C" const NativeRows tlv_native_rows_image_data{{133, "gfx:get-image-data", NativeScheme::getImageData}};

}  // namespace tlv
