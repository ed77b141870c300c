// What a canvas's `context` answers: the drawing state its draws take
// (antialiasing, the compositing operation, image interpolation); the
// pixels themselves go through the compositor.
// Thread: any; changed only by a thread holding its canvas's draw mutex.
#pragma once

#import <Foundation/Foundation.h>

@interface TLVDrawContext : NSObject {
  BOOL antialias_;
  int operation_;      // the platform's compositing operations: 0 clear, 2 source-over
  int interpolation_;  // 1 none, otherwise smooth
}
- (BOOL)shouldAntialias;
- (void)setShouldAntialias:(BOOL)antialias;
- (int)compositingOperation;
- (void)setCompositingOperation:(int)operation;
- (int)imageInterpolation;
- (void)setImageInterpolation:(int)interpolation;
@end
