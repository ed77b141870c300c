// Our font: a name and a size that an installed face answers (FontResolver.h),
// as text styles hold it; the platform's own font class needs a running
// application. Drawing reads `fontName` and `pointSize` of any font object.
// Thread: any; a font never changes after it is made.
#pragma once

#import <Foundation/Foundation.h>

#include "platform/drawing/FontResolver.h"

@interface TLVFont : NSObject <NSCopying> {
  NSString* name_;  // owned
  CGFloat size_;
  tlv::drawing::FontFace* face_;  // owned
}
// Nil when no installed face answers the name. A size of 0 or less (or not
// a number) is 12, the platform's default.
+ (TLVFont*)fontWithName:(NSString*)name size:(CGFloat)size;
- (NSString*)fontName;
- (CGFloat)pointSize;
- (NSString*)familyName;
- (tlv::drawing::FontFace)face;
@end
