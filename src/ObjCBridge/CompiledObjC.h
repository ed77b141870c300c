// The run-time functions compiled code uses on platform objects: messages
// by the method's signature, classes by name, numbers and data as native
// values, object cells. Plain C signatures (objects as void*), so that C++
// callers and the JIT's bindings need no Objective-C.
// Thread: any attached or attachable thread; llvm_mk_objc is process-bound.
#pragma once

#include <cstdint>

#include "scheme/cell.h"

namespace tlv {

// The address of the function of that name below; null for any other name.
// Thread: any.
void* compiled_objc_function(const char* name);

}  // namespace tlv

extern "C" {

// Sends selector to target with the variable arguments read as the method's
// signature says (integers of up to 32 bits as int, 64-bit ones as int64,
// reals as double, pointers, objects and C texts as pointers). Answers an
// object the caller owns one reference to, or null: for "void" methods, a
// null target, a target without the method, an argument or result type the
// call cannot take, and a method that raised (each but the first three after
// an error line).
void* llvm_objc_call(void* target, const char* selector, ...);
// The class of that name (UTF-8), or null; classes are not retained.
void* llvm_objc_class(const char* name);
// A number object's value; anything else (null too) gives an error line and 0.
double llvm_objc_to_double(void* object);
float llvm_objc_to_float(void* object);
int32_t llvm_objc_to_long(void* object);  // 32-bit, as the platform's intValue
int64_t llvm_objc_to_longlong(void* object);
// A data object's own bytes; anything else gives an error line and null.
void* llvm_objc_to_data(void* object);
// P: a new object cell owning one more reference to the object.
cell* llvm_mk_objc(void* object);
// The object of an object cell; any other cell raises IncorrectSchemeOBJ.
void* llvm_objc(cell* c);
// The mutable bytes of the mutable data object of an object cell; any other
// cell, or an object that is no mutable data, raises IncorrectSchemeOBJ, so
// a stub never hands its target a pointer to nothing.
void* llvm_data_to_cptr(cell* c);

}  // extern "C"
