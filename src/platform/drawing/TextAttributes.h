// A text style as drawing reads it from the platform's attribute dictionary:
// the font (any object answering `fontName` and `pointSize`), foreground and
// background colours, underline, strikethrough, kerning and the paragraph
// style's alignment. Absent or unreadable attributes keep their defaults
// (Helvetica 12, black); a font whose name no installed face answers is
// drawn in Helvetica's stand-in at its size.
// Thread: any; the dictionary is only read.
#pragma once

#import <Foundation/Foundation.h>

#include "platform/drawing/TextDrawing.h"

namespace tlv::drawing {

TextStyle text_style_of(NSDictionary* attributes);

}  // namespace tlv::drawing
