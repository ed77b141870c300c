// Compiled code's run-time functions on platform objects: messages whose
// variable arguments are read by the method's signature, classes by name,
// numbers and data as native values, and object cells.
// Thread: whichever thread runs the compiled code (it is attached to the
// object runtime on its first message); llvm_mk_objc is process-bound.
// Signatures come from the cache every thread shares (ObjCSignatures.h).
#import <Foundation/Foundation.h>
#include <objc/runtime.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/CompiledCodeRuntime.h"
#include "ObjCBridge/BridgeHooks.h"
#include "ObjCBridge/CompiledObjC.h"
#include "ObjCBridge/ObjCCells.h"
#include "ObjCBridge/ObjCSignatures.h"
#include "ObjCBridge/ObjCTry.h"
#include "scheme/scheme_hooks.h"

namespace tlv {

namespace {

// ---- helpers: threads and reports ---------------------------------------------------

// Compiled code may message from a thread the runtime has not met (one it
// started itself): such a thread is made known once, before its first
// message.
void attach_thread() {
  thread_local bool attached = false;
  if (attached) return;
  GSRegisterCurrentThread();
  attached = true;
}

void system_log(NSString* line) { scheme_system_log([line UTF8String]); }

// A platform exception anywhere in a call: the system log line with its
// name and reason, and its reason as an error line.
void report_raised(const PlatformException& e) {
  scheme_system_log(("ERROR IN CALL_OBJC: " + e.name() + ": " + e.what()).c_str());
  CPPBridge::error(e.what());
}

// ---- helpers: arguments and results -------------------------------------------------------

// Sets every argument of the invocation from the variable arguments, each
// read as its type says: integers of up to 32 bits come promoted to int,
// 64-bit ones (long, NSInteger and NSUInteger on this platform) as 64 bits,
// floats promoted to double. A type that cannot be read refuses the whole
// send after its error line: the following arguments could not be found.
bool set_arguments(NSInvocation* invocation, const objc_signature& s, va_list args) {
  alignas(16) unsigned char slot[16];
  for (size_t i = 0; i < s.arguments.size(); i++) {
    const objc_type& t = s.arguments[i];
    std::printf("argsig:%c\n", t.encoding[0]);
    std::memset(slot, 0, sizeof slot);
    if (objc_is_integer_code(t.code) && t.size <= 4) {
      const uint32_t v = static_cast<uint32_t>(va_arg(args, int));
      std::memcpy(slot, &v, t.size);  // the low bytes: little-endian
    } else if (objc_is_integer_code(t.code) && t.size == 8) {
      const int64_t v = va_arg(args, int64_t);
      std::memcpy(slot, &v, sizeof v);
    } else if (t.code == '^' || t.code == '@' || t.code == '*') {
      void* p = va_arg(args, void*);
      std::memcpy(slot, &p, sizeof p);
      scheme_system_log(t.code == '^' ? "arg is PTR" : t.code == '@' ? "arg is OBJC" : "arg is STRING");
    } else if (t.code == 'f') {
      const float f = static_cast<float>(va_arg(args, double));
      std::memcpy(slot, &f, sizeof f);
    } else if (t.code == 'd') {
      const double d = va_arg(args, double);
      std::memcpy(slot, &d, sizeof d);
    } else {
      std::fflush(stdout);
      const std::string line =
          "Compiler does not support objective C calls with argument types " + t.encoding + "\n";
      CPPBridge::error(line.c_str());
      return false;
    }
    objc_try([&] { [invocation setArgument:slot atIndex:static_cast<NSInteger>(i + 2)]; });
  }
  std::fflush(stdout);
  return true;
}

template <typename T>
T returned(NSInvocation* invocation) {
  T value{};
  [invocation getReturnValue:&value];
  return value;
}

// The invoked method's result as an object the caller owns one reference
// to; null for void and, after the error line, for types compiled calls do
// not take. Platform calls: inside objc_try.
id convert_result(NSInvocation* invocation, const objc_signature& s, SEL selector) {
  const objc_type& t = s.result;
  const bool wide = t.size == 8;
  switch (t.code) {
    case 'v':
      return nil;
    case 'i':
      return [[NSNumber alloc] initWithInt:returned<int>(invocation)];
    case 'I':
      return [[NSNumber alloc] initWithUnsignedInt:returned<unsigned>(invocation)];
    case 'l':
    case 'q':
      return wide ? [[NSNumber alloc] initWithLongLong:returned<long long>(invocation)]
                  : [[NSNumber alloc] initWithInt:returned<int>(invocation)];
    case 'L':
    case 'Q':
      return wide ? [[NSNumber alloc] initWithUnsignedLongLong:returned<unsigned long long>(invocation)]
                  : [[NSNumber alloc] initWithUnsignedInt:returned<unsigned>(invocation)];
    case 'f':
      return [[NSNumber alloc] initWithFloat:returned<float>(invocation)];
    case 'd':
      return [[NSNumber alloc] initWithDouble:returned<double>(invocation)];
    case '^': {
      void* address = returned<void*>(invocation);  // the pointer's own bytes, not what it points at
      return [[NSMutableData alloc] initWithBytes:&address length:std::min<NSUInteger>(s.resultLength, sizeof address)];
    }
    case '@': {
      id object = returned<id>(invocation);
      return objc_returns_owned(sel_getName(selector)) ? object : [object retain];
    }
    case '*': {
      const char* text = returned<const char*>(invocation);
      return text != nullptr ? [[NSString alloc] initWithUTF8String:text] : nil;
    }
    default:
      CPPBridge::error("Return type not currently support by compiler for objective-C call");
      return nil;
  }
}

id send_message(id target, const char* selectorName, va_list args) {
  objc_try([&] { system_log([NSString stringWithFormat:@"OBJC %@", target]); });
  SEL selector = nullptr;
  objc_try([&] {
    NSString* name = selectorName != nullptr ? [NSString stringWithUTF8String:selectorName] : nil;
    selector = name != nil ? NSSelectorFromString(name) : nullptr;
  });
  if (selector == nullptr) {
    const std::string line = std::string("Bad selector: ") + (selectorName != nullptr ? selectorName : "(null)");
    CPPBridge::error(line.c_str());
    return nil;
  }
  if (target == nil) return nil;
  const objc_signature* s = nullptr;
  objc_try([&] { s = objc_signature_of(target, selector); });
  if (s == nullptr) return nil;
  objc_pooled_invocation pooled(*s);
  NSInvocation* invocation = pooled.get();
  id result = nil;
  try {
    if (!set_arguments(invocation, *s, args)) return nil;
    objc_try([&] {
      [invocation setSelector:selector];
      [invocation setTarget:target];
      [invocation invoke];
      result = convert_result(invocation, *s, selector);
    });
  } catch (...) {
    pooled.markRaised();  // ended by an exception: the invocation's state is not known
    throw;
  }
  return result;
}

// A number object's value read by `read`; anything else gives the error
// line and zero.
template <typename T, typename Read>
T number_value(void* object, const char* line, Read read) {
  attach_thread();
  T value{};
  bool number = false;
  try {
    objc_try([&] {
      id o = static_cast<id>(object);
      number = o != nil && [o isKindOfClass:[NSNumber class]];
      if (number) value = read(static_cast<NSNumber*>(o));
    });
  } catch (const PlatformException& e) {
    report_raised(e);
    return T{};
  }
  if (!number) CPPBridge::error(line);
  return value;
}

constexpr const char* NOT_A_REAL =
    "Error in llvm objective-c call - trying to convert non NSNumber to number - returning 0.0";
constexpr const char* NOT_AN_INTEGER =
    "Error in llvm objective-c call - trying to convert non NSNumber to number - returning 0";

}  // namespace

// ---- entry points -------------------------------------------------------------

void* compiled_objc_function(const char* name) {
  static const std::pair<const char*, void*> FUNCTIONS[] = {
      {"llvm_objc_call", reinterpret_cast<void*>(&llvm_objc_call)},
      {"llvm_objc_class", reinterpret_cast<void*>(&llvm_objc_class)},
      {"llvm_objc_to_double", reinterpret_cast<void*>(&llvm_objc_to_double)},
      {"llvm_objc_to_float", reinterpret_cast<void*>(&llvm_objc_to_float)},
      {"llvm_objc_to_long", reinterpret_cast<void*>(&llvm_objc_to_long)},
      {"llvm_objc_to_longlong", reinterpret_cast<void*>(&llvm_objc_to_longlong)},
      {"llvm_objc_to_data", reinterpret_cast<void*>(&llvm_objc_to_data)},
      {"llvm_mk_objc", reinterpret_cast<void*>(&llvm_mk_objc)},
      {"llvm_objc", reinterpret_cast<void*>(&llvm_objc)},
      {"llvm_data_to_cptr", reinterpret_cast<void*>(&llvm_data_to_cptr)},
  };
  if (name == nullptr) return nullptr;
  for (const auto& [known, address] : FUNCTIONS)
    if (std::strcmp(known, name) == 0) return address;
  return nullptr;
}

}  // namespace tlv

using tlv::objc_try;
using tlv::PlatformException;

// Every platform exception of a send, the method's own and those of the
// steps before it, gives null after its two reports; other exceptions pass.
void* llvm_objc_call(void* target, const char* selector, ...) {
  tlv::attach_thread();
  tlv::AutoreleasePool pool;  // the send's own temporaries go at once, even in a long loop
  va_list args;
  va_start(args, selector);
  id result = nil;
  try {
    result = tlv::send_message(static_cast<id>(target), selector, args);
  } catch (const PlatformException& e) {
    tlv::report_raised(e);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
  return result;
}

void* llvm_objc_class(const char* name) {
  if (name == nullptr) return nullptr;
  tlv::attach_thread();
  tlv::AutoreleasePool pool;
  Class found = nil;
  try {
    objc_try([&] {
      NSString* text = [NSString stringWithUTF8String:name];
      found = text != nil ? NSClassFromString(text) : nil;
    });
  } catch (const PlatformException& e) {
    tlv::report_raised(e);
  }
  return found;
}

double llvm_objc_to_double(void* object) {
  return tlv::number_value<double>(object, tlv::NOT_A_REAL, [](NSNumber* n) { return [n doubleValue]; });
}

float llvm_objc_to_float(void* object) {
  return tlv::number_value<float>(object, tlv::NOT_A_REAL, [](NSNumber* n) { return [n floatValue]; });
}

int32_t llvm_objc_to_long(void* object) {
  return tlv::number_value<int32_t>(object, tlv::NOT_AN_INTEGER, [](NSNumber* n) { return [n intValue]; });
}

int64_t llvm_objc_to_longlong(void* object) {
  return tlv::number_value<int64_t>(object, tlv::NOT_AN_INTEGER, [](NSNumber* n) { return [n longLongValue]; });
}

void* llvm_objc_to_data(void* object) {
  tlv::attach_thread();
  const void* bytes = nullptr;
  bool data = false;
  try {
    objc_try([&] {
      id o = static_cast<id>(object);
      data = o != nil && [o isKindOfClass:[NSData class]];
      if (data) bytes = [static_cast<NSData*>(o) bytes];
    });
  } catch (const PlatformException& e) {
    tlv::report_raised(e);
    return nullptr;
  }
  if (!data) CPPBridge::error("Error in llvm objective-c call - trying to convert non NSData to ptr - returning NULL");
  return const_cast<void*>(bytes);
}

cell* llvm_mk_objc(void* object) {
  scheme* sc = tlv::compiled_code_interpreter();
  if (sc == nullptr) return tlv::compiled_code_inert_cell();
  id o = static_cast<id>(object);
  objc_try([&] { [o retain]; });
  try {
    return mk_objc(sc, o);
  } catch (...) {
    objc_try([&] { [o release]; });
    throw;
  }
}

void* llvm_objc(cell* c) { return objc_value(c); }

void* llvm_data_to_cptr(cell* c) {
  id o = tlv::objc_object(c);
  tlv::attach_thread();
  void* bytes = nullptr;
  bool mutableData = false;
  objc_try([&] {
    mutableData = o != nil && [o isKindOfClass:[NSMutableData class]];
    if (mutableData) bytes = [static_cast<NSMutableData*>(o) mutableBytes];
  });
  if (!mutableData) raise_incorrect_scheme_obj("Attempting to return mutable bytes from an objc that is no NSMutableData");
  return bytes;
}
