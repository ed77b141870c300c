// Core Image's colour (CIColor.h).
// Thread: any.
#import "platform/coreimage/CIColor.h"

@implementation CIColor
+ (CIColor*)colorWithRed:(CGFloat)r green:(CGFloat)g blue:(CGFloat)b {
  return [self colorWithRed:r green:g blue:b alpha:1.0];
}
+ (CIColor*)colorWithRed:(CGFloat)r green:(CGFloat)g blue:(CGFloat)b alpha:(CGFloat)a {
  CIColor* c = [[[self alloc] init] autorelease];
  c->components_[0] = r;
  c->components_[1] = g;
  c->components_[2] = b;
  c->components_[3] = a;
  return c;
}
- (id)copyWithZone:(NSZone*)zone {
  return [self retain];
}
- (size_t)numberOfComponents {
  return 4;
}
- (const CGFloat*)components {
  return components_;
}
- (CGFloat)red {
  return components_[0];
}
- (CGFloat)green {
  return components_[1];
}
- (CGFloat)blue {
  return components_[2];
}
- (CGFloat)alpha {
  return components_[3];
}
- (NSString*)description {
  return [NSString stringWithFormat:@"CIColor(%g %g %g %g)", components_[0], components_[1], components_[2],
                                    components_[3]];
}
@end
