// The editor's text between the platform's strings and ranges and the
// core's UTF-16 text and ranges.
// Thread: main.
#pragma once

#import <Foundation/Foundation.h>

#include <string>

#include "Editor/Text.h"

namespace tlv::editor {

// A copy of the string's UTF-16 units.
inline std::u16string units_of(NSString* s) {
  std::u16string out;
  if (s == nil) return out;
  out.resize([s length]);
  if (!out.empty()) [s getCharacters:reinterpret_cast<unichar*>(out.data()) range:NSMakeRange(0, out.size())];
  return out;
}

// The string's UTF-16 units into `out`, whose room is reused.
inline const std::u16string& fill_units(std::u16string& out, NSString* s) {
  const NSUInteger n = s == nil ? 0 : [s length];
  out.resize(n);
  if (n > 0) [s getCharacters:reinterpret_cast<unichar*>(out.data()) range:NSMakeRange(0, n)];
  return out;
}

inline NSString* ns_string(Text t) {
  return [NSString stringWithCharacters:reinterpret_cast<const unichar*>(t.data()) length:t.size()];
}
inline NSString* ns_utf8(const std::string& s) {
  NSString* n = [NSString stringWithUTF8String:s.c_str()];
  return n ? n : @"";
}
inline std::string utf8_of(NSString* s) { return utf8(units_of(s)); }

inline NSRange ns_range(Range r) {
  return r.found() ? NSMakeRange(r.location, r.length) : NSMakeRange(NSNotFound, 0);
}
inline Range range_of(NSRange r) { return r.location == NSNotFound ? Range{} : Range{r.location, r.length}; }

}  // namespace tlv::editor
