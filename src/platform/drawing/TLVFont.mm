// Fonts resolved once, when they are made.
// Thread: any (TLVFont.h).
#import "platform/drawing/TLVFont.h"

#include <cmath>

@implementation TLVFont

+ (TLVFont*)fontWithName:(NSString*)name size:(CGFloat)size {
  if (name == nil) return nil;
  const std::optional<tlv::drawing::FontFace> face = tlv::drawing::resolve_font([name UTF8String]);
  if (!face) return nil;
  TLVFont* font = [[[TLVFont alloc] init] autorelease];
  font->name_ = [name copy];
  font->size_ = size > 0 && std::isfinite(size) ? size : 12;
  font->face_ = new tlv::drawing::FontFace(*face);
  return font;
}

- (void)dealloc {
  [name_ release];
  delete face_;
  [super dealloc];
}

- (id)copyWithZone:(NSZone*)zone {
  return [self retain];
}

- (NSString*)fontName {
  return name_;
}

- (CGFloat)pointSize {
  return size_;
}

- (NSString*)familyName {
  return [NSString stringWithUTF8String:[self face].family.c_str()];
}

- (tlv::drawing::FontFace)face {
  return face_ != nullptr ? *face_ : tlv::drawing::FontFace{};
}

- (NSString*)description {
  return [NSString stringWithFormat:@"%@ %g", name_, static_cast<double>(size_)];
}

@end
