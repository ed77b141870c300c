// Object cells and strings as the bridge's natives use them. An object cell
// owns one reference; a native that makes one hands over a reference it owns.
// Thread: executer of the calling process.
#pragma once

#import <Foundation/Foundation.h>

#include "scheme/scheme.h"

namespace tlv {

// A new object cell owning one more reference to the object (nil allowed).
inline cell* mk_objc_retained(scheme* sc, id object) { return mk_objc(sc, [object retain]); }

// The object of an object cell; any other cell raises IncorrectSchemeOBJ.
inline id objc_object(cell* c) { return static_cast<id>(objc_value(c)); }

// An autoreleased NSString of a string cell's UTF-8 text (nil when the bytes
// are no UTF-8); any other cell raises IncorrectSchemeOBJ.
inline NSString* nsstring_of(cell* c) { return [NSString stringWithUTF8String:string_value(c)]; }

}  // namespace tlv
