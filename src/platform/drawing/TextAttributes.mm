// Attribute dictionaries to text styles.
// Thread: any (TextAttributes.h).
#import "platform/drawing/TextAttributes.h"

#import <AppKit/NSAttributedString.h>
#import <AppKit/NSColor.h>
#import <AppKit/NSGraphics.h>
#import <AppKit/NSParagraphStyle.h>

#import "platform/drawing/TLVFont.h"

namespace tlv::drawing {

namespace {

// ---- helpers ---------------------------------------------------------------------

std::optional<Colour> colour_of(id value) {
  if (![value isKindOfClass:[NSColor class]]) return std::nullopt;
  NSColor* rgb = [value colorUsingColorSpaceName:NSDeviceRGBColorSpace];
  if (rgb == nil) return std::nullopt;
  CGFloat r = 0, g = 0, b = 0, a = 0;
  [rgb getRed:&r green:&g blue:&b alpha:&a];
  return Colour{r, g, b, a};
}

bool is_number(id value) { return [value isKindOfClass:[NSNumber class]]; }

// Whether the font's face was read; its size is read whenever it answers one.
bool read_font(id font, TextStyle& style) {
  if ([font isKindOfClass:[TLVFont class]]) {
    TLVFont* ours = font;
    style.face = [ours face];
    style.size = [ours pointSize];
    return true;
  }
  if (![font respondsToSelector:@selector(fontName)] || ![font respondsToSelector:@selector(pointSize)]) return false;
  style.size = [font pointSize];
  id name = [font fontName];
  if (![name isKindOfClass:[NSString class]]) return false;
  const std::optional<FontFace> face = resolve_font([name UTF8String]);
  if (face) style.face = *face;
  return face.has_value();
}

TextAlignment alignment_of(NSTextAlignment a) {
  switch (a) {
    case NSLeftTextAlignment: return TextAlignment::left;
    case NSRightTextAlignment: return TextAlignment::right;
    case NSCenterTextAlignment: return TextAlignment::centre;
    case NSJustifiedTextAlignment: return TextAlignment::justified;
    default: return TextAlignment::natural;
  }
}

}  // namespace

// ---- entry point -------------------------------------------------------------------

TextStyle text_style_of(NSDictionary* attributes) {
  TextStyle style;
  if (!read_font([attributes objectForKey:NSFontAttributeName], style))
    if (const std::optional<FontFace> helvetica = resolve_font("Helvetica")) style.face = *helvetica;
  if (auto c = colour_of([attributes objectForKey:NSForegroundColorAttributeName])) style.foreground = *c;
  style.background = colour_of([attributes objectForKey:NSBackgroundColorAttributeName]);
  id underline = [attributes objectForKey:NSUnderlineStyleAttributeName];
  if (is_number(underline) && [underline integerValue] != 0)
    style.underline = ([underline integerValue] & 0xff) == NSUnderlineStyleDouble ? Underline::twice : Underline::single;
  id strike = [attributes objectForKey:NSStrikethroughStyleAttributeName];
  style.strikethrough = is_number(strike) && [strike integerValue] != 0;
  id kern = [attributes objectForKey:NSKernAttributeName];
  if (is_number(kern)) style.kern = [kern doubleValue];
  id paragraph = [attributes objectForKey:NSParagraphStyleAttributeName];
  if ([paragraph isKindOfClass:[NSParagraphStyle class]])
    style.alignment = alignment_of([static_cast<NSParagraphStyle*>(paragraph) alignment]);
  return style;
}

}  // namespace tlv::drawing
