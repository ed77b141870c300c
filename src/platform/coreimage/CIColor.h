// Core Image's colour: red, green, blue and alpha, straight (not
// premultiplied); immutable. The three-component constructor makes it
// opaque, so every colour has four components.
// Thread: any.
#pragma once

#import <Foundation/Foundation.h>

@interface CIColor : NSObject <NSCopying> {
  CGFloat components_[4];
}
+ (CIColor*)colorWithRed:(CGFloat)r green:(CGFloat)g blue:(CGFloat)b;
+ (CIColor*)colorWithRed:(CGFloat)r green:(CGFloat)g blue:(CGFloat)b alpha:(CGFloat)a;
- (size_t)numberOfComponents;
- (const CGFloat*)components;
- (CGFloat)red;
- (CGFloat)green;
- (CGFloat)blue;
- (CGFloat)alpha;
@end
