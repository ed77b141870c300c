// A canvas's drawing state (TLVDrawContext.h).
// Thread: any, under the canvas's draw mutex.
#import "Canvas/TLVDrawContext.h"

@implementation TLVDrawContext
- (id)init {
  if ((self = [super init]) != nil) {
    antialias_ = YES;
    operation_ = 2;
    interpolation_ = 0;
  }
  return self;
}
- (BOOL)shouldAntialias {
  return antialias_;
}
- (void)setShouldAntialias:(BOOL)antialias {
  antialias_ = antialias;
}
- (int)compositingOperation {
  return operation_;
}
- (void)setCompositingOperation:(int)operation {
  operation_ = operation;
}
- (int)imageInterpolation {
  return interpolation_;
}
- (void)setImageInterpolation:(int)interpolation {
  interpolation_ = interpolation;
}
@end
