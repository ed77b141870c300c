// Core Image's vector (CIVector.h).
// Thread: any.
#import "platform/coreimage/CIVector.h"

#include <cstdlib>
#include <cstring>

@implementation CIVector
+ (CIVector*)vectorWithValues:(const CGFloat*)values count:(size_t)count {
  CIVector* v = [[[self alloc] init] autorelease];
  if (count > 0) {
    v->values_ = static_cast<CGFloat*>(std::malloc(count * sizeof(CGFloat)));
    if (v->values_ == nullptr) return nil;
    std::memcpy(v->values_, values, count * sizeof(CGFloat));
  }
  v->count_ = count;
  return v;
}
+ (CIVector*)vectorWithX:(CGFloat)x {
  const CGFloat v[] = {x};
  return [self vectorWithValues:v count:1];
}
+ (CIVector*)vectorWithX:(CGFloat)x Y:(CGFloat)y {
  const CGFloat v[] = {x, y};
  return [self vectorWithValues:v count:2];
}
+ (CIVector*)vectorWithX:(CGFloat)x Y:(CGFloat)y Z:(CGFloat)z {
  const CGFloat v[] = {x, y, z};
  return [self vectorWithValues:v count:3];
}
+ (CIVector*)vectorWithX:(CGFloat)x Y:(CGFloat)y Z:(CGFloat)z W:(CGFloat)w {
  const CGFloat v[] = {x, y, z, w};
  return [self vectorWithValues:v count:4];
}
- (void)dealloc {
  std::free(values_);
  [super dealloc];
}
- (id)copyWithZone:(NSZone*)zone {
  return [self retain];
}
- (size_t)count {
  return count_;
}
- (CGFloat)valueAtIndex:(size_t)index {
  return index < count_ ? values_[index] : 0;
}
- (CGFloat)X {
  return [self valueAtIndex:0];
}
- (CGFloat)Y {
  return [self valueAtIndex:1];
}
- (CGFloat)Z {
  return [self valueAtIndex:2];
}
- (CGFloat)W {
  return [self valueAtIndex:3];
}
- (NSString*)description {
  NSMutableString* s = [NSMutableString stringWithString:@"CIVector("];
  for (size_t i = 0; i < count_; i++) [s appendFormat:i ? @" %g" : @"%g", values_[i]];
  [s appendString:@")"];
  return s;
}
@end
