// Core Image's vector: any number of values; immutable.
// Thread: any.
#pragma once

#import <Foundation/Foundation.h>

@interface CIVector : NSObject <NSCopying> {
  size_t count_;
  CGFloat* values_;  // count_ of them, malloc'd; null when there are none
}
+ (CIVector*)vectorWithValues:(const CGFloat*)values count:(size_t)count;
+ (CIVector*)vectorWithX:(CGFloat)x;
+ (CIVector*)vectorWithX:(CGFloat)x Y:(CGFloat)y;
+ (CIVector*)vectorWithX:(CGFloat)x Y:(CGFloat)y Z:(CGFloat)z;
+ (CIVector*)vectorWithX:(CGFloat)x Y:(CGFloat)y Z:(CGFloat)z W:(CGFloat)w;
- (size_t)count;
// 0 past the last value.
- (CGFloat)valueAtIndex:(size_t)index;
- (CGFloat)X;
- (CGFloat)Y;
- (CGFloat)Z;
- (CGFloat)W;
@end
