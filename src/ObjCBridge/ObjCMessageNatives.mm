// Objects and messages: creating platform objects, sending any message by
// its signature's type encodings, and object references in C pointers and
// address text.
// Thread: executer of the calling process; signatures come from the cache
// every process shares (ObjCSignatures.h).
#import <Foundation/Foundation.h>
#include <objc/runtime.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <forward_list>
#include <string>
#include <vector>

#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/NativeRegistry.h"
#include "NativeScheme/NativeScheme.h"
#include "ObjCBridge/BoundedDescription.h"
#include "ObjCBridge/ObjCCells.h"
#include "ObjCBridge/ObjCSignatures.h"
#include "ObjCBridge/ObjCTry.h"
#include "scheme/heap.h"
#include "scheme/native_args.h"
#include "scheme/scheme_hooks.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace tlv {

// Set and reported by "objc:gc" only: object cells release their objects
// whatever its value.
std::atomic<bool> NativeScheme::OBJC_GC{true};

namespace {

// ---- types -------------------------------------------------------------------

enum class native_kind { make, call };

enum class conversion { set, skipped, failed };

// How a send ended: an argument was refused (nothing was sent), the method
// raised, or it returned.
enum class sent { refused, raised, returned };

// ---- helpers: memory and log lines -----------------------------------------

// Memory that a C pointer cell points at and nothing ever frees (the cell
// owns nothing): LeakSanitizer is told it is kept on purpose. Zeroed, as
// g++ otherwise takes the sanitizer's const pointer for a read of it.
void* never_freed(size_t bytes) {
  void* p = std::calloc(1, bytes);
#if defined(__SANITIZE_ADDRESS__)
  if (p != nullptr) __lsan_ignore_object(p);
#endif
  return p;
}

void error_line(const std::string& text) { CPPBridge::error(text.c_str()); }

void bad_method_signature(const char* selectorName, id target) {
  NSString* line = [NSString stringWithFormat:@"Bad method signature: %s for object: %@\n", selectorName, target];
  CPPBridge::append(CPPBridge::Style::error, [line UTF8String]);
}

// The selector and the signature of the target's method of that name; null
// after the error line when the target does not respond. Platform calls:
// inside objc_try.
const objc_signature* method_of(id target, const char* selectorName, SEL& selector) {
  selector = target != nil && selectorName[0] != '\0' ? sel_registerName(selectorName) : nullptr;
  const objc_signature* s = selector != nullptr ? objc_signature_of(target, selector) : nullptr;
  if (s == nullptr) bad_method_signature(selectorName, target);
  return s;
}

// ---- helpers: arguments -------------------------------------------------------

void store_integer(unsigned char* slot, size_t size, uint64_t v) {
  switch (size) {
    case 1: {
      uint8_t b = static_cast<uint8_t>(v);
      std::memcpy(slot, &b, 1);
      break;
    }
    case 2: {
      uint16_t h = static_cast<uint16_t>(v);
      std::memcpy(slot, &h, 2);
      break;
    }
    case 4: {
      uint32_t w = static_cast<uint32_t>(v);
      std::memcpy(slot, &w, 4);
      break;
    }
    default:
      std::memcpy(slot, &v, 8);
      break;
  }
}

uint64_t load_unsigned(const unsigned char* slot, size_t size) {
  switch (size) {
    case 1:
      return slot[0];
    case 2: {
      uint16_t h;
      std::memcpy(&h, slot, 2);
      return h;
    }
    case 4: {
      uint32_t w;
      std::memcpy(&w, slot, 4);
      return w;
    }
    default: {
      uint64_t q;
      std::memcpy(&q, slot, 8);
      return q;
    }
  }
}

int64_t load_signed(const unsigned char* slot, size_t size) {
  switch (size) {
    case 1:
      return static_cast<int8_t>(slot[0]);
    case 2: {
      int16_t h;
      std::memcpy(&h, slot, 2);
      return h;
    }
    case 4: {
      int32_t w;
      std::memcpy(&w, slot, 4);
      return w;
    }
    default: {
      int64_t q;
      std::memcpy(&q, slot, 8);
      return q;
    }
  }
}

void store_real(unsigned char* slot, char code, double v) {
  if (code == 'f') {
    float f = static_cast<float>(v);
    std::memcpy(slot, &f, sizeof f);
  } else {
    std::memcpy(slot, &v, sizeof v);
  }
}

// Fills a list structure from a list of numbers: whole numbers from 0 for
// ranges, any numbers for coordinates.
conversion fill_structure(cell* list, const objc_type& t, int number, unsigned char* slot) {
  std::vector<cell*> values;
  for (cell* c = list; is_pair(c); c = cdr(c)) values.push_back(car(c));
  bool numbers = values.size() == t.fields.size();
  for (cell* v : values) numbers = numbers && is_number(v);
  if (!numbers) {
    error_line("Bad list argument: arg" + std::to_string(number) + " needs " + std::to_string(t.fields.size()) +
               " numbers for " + t.encoding);
    return conversion::failed;
  }
  for (size_t i = 0; i < values.size(); i++) {
    const objc_field& f = t.fields[i];
    if (objc_is_real_code(f.code)) {
      store_real(slot + f.offset, f.code, rvalue(values[i]));
      continue;
    }
    const bool exact = is_integer(values[i]);
    const double whole = rvalue(values[i]);
    if (exact ? ivalue(values[i]) < 0 : !(whole >= 0 && whole < 0x1p63 && whole == std::floor(whole))) {
      error_line("Bad list argument: arg" + std::to_string(number) + " needs whole numbers from 0 for " + t.encoding);
      return conversion::failed;
    }
    store_integer(slot + f.offset, f.size, exact ? ivalue(values[i]) : static_cast<int64_t>(whole));
  }
  return conversion::set;
}

conversion convert_integer(int64_t v, const objc_type& t, unsigned char* slot) {
  if (objc_is_integer_code(t.code)) {
    store_integer(slot, t.size, static_cast<uint64_t>(v));
    return conversion::set;
  }
  if (v == 0 && (t.code == '@' || t.code == '^')) return conversion::set;  // nil or NULL: the slot is zeroed
  error_line("Bad integer argument: wrong type or wrong argument position");
  return conversion::failed;
}

conversion convert_string(cell* value, const objc_type& t, unsigned char* slot) {
  if (t.code == '*') {
    char* text = string_value(value);
    std::memcpy(slot, &text, sizeof text);
    return conversion::set;
  }
  if (t.code == '@' || t.code == ':') {
    NSString* text = nsstring_of(value);
    if (text == nil) {
      error_line("Bad string argument: the text is not UTF-8");
      return conversion::failed;
    }
    if (t.code == '@') {
      std::memcpy(slot, &text, sizeof text);
    } else {
      SEL selector = NSSelectorFromString(text);
      std::memcpy(slot, &selector, sizeof selector);
    }
    return conversion::set;
  }
  error_line("Bad string argument: wrong type or wrong argument position");
  return conversion::failed;
}

// Converts one Scheme argument for the position of type `t` into `slot`
// (zeroed, t.size bytes). `number` counts the positions from 0 after the
// selector; `byReference` keeps the objects passed by address until the
// native returns. Platform calls: inside objc_try.
conversion convert_argument(cell* value, const objc_type& t, int number, native_kind kind, unsigned char* slot,
                            std::forward_list<id>& byReference) {
  if (is_objc(value)) {
    id object = objc_object(value);
    if (t.untypedPointer) {
      byReference.push_front(object);
      id* address = &byReference.front();
      std::memcpy(slot, &address, sizeof address);
      return conversion::set;
    }
    if (t.code == '@') {
      std::memcpy(slot, &object, sizeof object);
      return conversion::set;
    }
    error_line("Bad objc argument: wrong type or wrong argument position");
    return conversion::failed;
  }
  if (is_cptr(value)) {
    if (t.code == '^' || t.code == '*') {
      void* address = cptr_value(value);
      std::memcpy(slot, &address, sizeof address);
      return conversion::set;
    }
    error_line("Bad cptr argument: wrong type or wrong argument position");
    return conversion::failed;
  }
  if (is_pair(value)) {
    if (t.argumentShape != objc_shape::none) return fill_structure(value, t, number, slot);
    if (kind == native_kind::call) {
      NSString* line = [NSString stringWithFormat:@"Bad ObjC Argument: arg%d: %s", number, t.encoding.c_str()];
      CPPBridge::append(CPPBridge::Style::error, [line UTF8String]);
    } else {
      error_line("Bad list argument: wrong type or wrong argument position");
    }
    return conversion::failed;
  }
  if (is_string(value)) return convert_string(value, t, slot);
  if (is_character(value)) return convert_integer(charvalue(value), t, slot);
  if (is_number(value)) {
    if (is_integer(value)) return convert_integer(ivalue(value), t, slot);
    if (objc_is_real_code(t.code)) {
      store_real(slot, t.code, rvalue(value));
      return conversion::set;
    }
    error_line("Bad real argument: wrong type or wrong argument position");
    return conversion::failed;
  }
  return conversion::skipped;
}

// Booleans are the interpreter's #t and #f cells.
conversion convert_boolean(scheme* sc, cell* value, const objc_type& t, native_kind kind, unsigned char* slot) {
  if (t.code == 'B' || (t.code == 'C' && kind == native_kind::call)) {
    slot[0] = value == sc->T ? 1 : 0;
    return conversion::set;
  }
  error_line("Bad boolean argument: wrong type or wrong argument position");
  if (kind == native_kind::call) {
    const std::string line =
        std::string("Bad boolean argument: wrong type or wrong argument position '") + t.encoding.substr(0, 1) + "'";
    scheme_system_log(line.c_str());
  }
  return conversion::failed;
}

// Sets every argument of the invocation from the Scheme arguments; false
// after an error line. Positions without a Scheme argument are zero.
bool set_arguments(scheme* sc, NSInvocation* invocation, const objc_signature& s, cell* args, native_kind kind,
                   std::forward_list<id>& byReference) {
  objc_scratch slot(std::max<size_t>(s.largestArgument, sizeof(void*)) + 16);
  size_t position = 0;
  for (; is_pair(args); args = cdr(args)) {
    if (position >= s.arguments.size()) {
      CPPBridge::notification("too many arguments passed. ignoring additional arguments");
      break;
    }
    const objc_type& t = s.arguments[position];
    cell* value = car(args);
    slot.clear();
    conversion done = value == sc->T || value == sc->F
                          ? convert_boolean(sc, value, t, kind, slot.data())
                          : convert_argument(value, t, static_cast<int>(position), kind, slot.data(), byReference);
    if (done == conversion::failed) return false;
    if (done == conversion::skipped) continue;
    [invocation setArgument:slot.data() atIndex:static_cast<NSInteger>(position + 2)];
    position++;
  }
  slot.clear();  // a kept invocation still holds the last send's arguments
  for (; position < s.arguments.size(); position++)
    [invocation setArgument:slot.data() atIndex:static_cast<NSInteger>(position + 2)];
  return true;
}

// Sets up the invocation and invokes it; an NSException raised by the method
// gives the system log line and an error line with its reason.
sent invoke(scheme* sc, id target, SEL selector, const objc_signature& s, cell* args, native_kind kind,
            objc_pooled_invocation& pooled) {
  NSInvocation* invocation = pooled.get();
  std::forward_list<id> byReference;
  bool converted = false;
  objc_try([&] {
    [invocation setSelector:selector];
    [invocation setTarget:target];
    converted = set_arguments(sc, invocation, s, args, kind, byReference);
  });
  if (!converted) return sent::refused;
  try {
    objc_try([&] { [invocation invoke]; });
  } catch (const PlatformException& e) {
    pooled.markRaised();
    const std::string tag = kind == native_kind::make ? "ERROR IN MAKE_OBJC " : "ERROR IN CALL_OBJC: ";
    scheme_system_log((tag + e.name() + ": " + e.what()).c_str());
    error_line(e.what());
    return sent::raised;
  }
  return sent::returned;
}

// ---- helpers: results ---------------------------------------------------------

// A list of reals, each element held protected until it is linked in.
cell* real_list(scheme* sc, const std::vector<double>& values) {
  std::vector<cell*> elements;
  struct unprotect {
    scheme* sc;
    std::vector<cell*>& cells;
    ~unprotect() {
      for (auto c = cells.rbegin(); c != cells.rend(); ++c) gc_unprotect(sc, *c);
    }
  } keep{sc, elements};
  for (double v : values) {
    cell* c = mk_real(sc, v);
    gc_protect(sc, c);
    elements.push_back(c);
  }
  cell* list = sc->NIL;
  for (size_t i = elements.size(); i-- > 0;) list = cons(sc, elements[i], list);
  return list;
}

cell* structure_result(scheme* sc, const objc_type& t, const unsigned char* bytes) {
  std::vector<double> values;
  for (const objc_field& f : t.fields) {
    if (objc_is_integer_code(f.code)) {
      values.push_back(static_cast<double>(load_unsigned(bytes + f.offset, f.size)));
    } else if (f.code == 'f') {
      float v;
      std::memcpy(&v, bytes + f.offset, sizeof v);
      values.push_back(v);
    } else {
      double v;
      std::memcpy(&v, bytes + f.offset, sizeof v);
      values.push_back(v);
    }
  }
  return real_list(sc, values);
}

cell* unavailable_result(scheme* sc, const objc_type& t) {
  std::printf("unavailable obj-c return type %s\n", t.encoding.c_str());
  std::fflush(stdout);
  return sc->F;
}

// The result of an invoked method as a Scheme value. Platform calls: inside
// objc_try.
cell* convert_result(scheme* sc, NSInvocation* invocation, const objc_type& t, const char* selectorName) {
  if (t.code == 'v') return sc->T;
  objc_scratch bytes(std::max<size_t>(t.size, 8) + 16);
  [invocation getReturnValue:bytes.data()];
  const unsigned char* r = bytes.data();
  switch (t.code) {
    case 'B':
      return r[0] != 0 ? sc->T : sc->F;
    case 'c':
    case 's':
    case 'i':
    case 'l':
    case 'q':
      return mk_integer(sc, load_signed(r, t.size));
    case 'C':
    case 'S':
    case 'I':
    case 'L':
      return mk_integer(sc, static_cast<int64_t>(load_unsigned(r, t.size)));
    case 'Q':
      return mk_integer(sc, static_cast<int64_t>(load_unsigned(r, 8)));  // wraps as a 64-bit integer
    case 'f': {
      float v;
      std::memcpy(&v, r, sizeof v);
      return mk_real(sc, v);
    }
    case 'd': {
      double v;
      std::memcpy(&v, r, sizeof v);
      return mk_real(sc, v);
    }
    case '*': {
      const char* text;
      std::memcpy(&text, r, sizeof text);
      return mk_string(sc, text ? text : "");
    }
    case ':': {
      SEL selector;
      std::memcpy(&selector, r, sizeof selector);
      return mk_string(sc, selector ? [NSStringFromSelector(selector) UTF8String] : "");
    }
    case '@': {
      id object;
      std::memcpy(&object, r, sizeof object);
      return objc_returns_owned(selectorName) ? mk_objc(sc, object) : mk_objc_retained(sc, object);
    }
    case '^': {
      void* address;
      std::memcpy(&address, r, sizeof address);
      return mk_cptr(sc, address);
    }
    case '{':
      if (t.resultShape != objc_shape::none) return structure_result(sc, t, r);
      return unavailable_result(sc, t);
    default:
      return unavailable_result(sc, t);
  }
}

// The address text of "%p", read strictly: "0x" and up to 16 hex digits of
// a pointer-aligned address, or "(nil)".
bool parse_address(const char* text, uintptr_t& address) {
  if (std::strcmp(text, "(nil)") == 0) {
    address = 0;
    return true;
  }
  if (text[0] != '0' || text[1] != 'x') return false;
  const char* digits = text + 2;
  const size_t n = std::strlen(digits);
  if (n == 0 || n > 2 * sizeof(uintptr_t) || std::strspn(digits, "0123456789abcdefABCDEF") != n) return false;
  address = static_cast<uintptr_t>(std::strtoull(digits, nullptr, 16));
  return address % alignof(void*) == 0;
}

}  // namespace

// ---- entry points -------------------------------------------------------------

cell* NativeScheme::makeObjCObject(scheme* sc, cell* args) {
  NSString* className = nsstring_of(argument(args, 0));
  const char* selectorName = string_value(argument(args, 1));
  id instance = nil;
  SEL selector = nullptr;
  const objc_signature* s = nullptr;
  objc_try([&] {
    instance = [NSClassFromString(className) alloc];
    s = method_of(instance, selectorName, selector);
  });
  if (s == nullptr) {
    objc_try([&] { [instance release]; });
    return sc->F;
  }
  // Until the initialiser runs the cell-less instance is ours to release; an
  // initialiser that raises leaves it in a state we cannot know (it may have
  // released itself), so it is not released then.
  struct release_unless_sent {
    id instance;
    bool handedOver = false;
    ~release_unless_sent() {
      if (handedOver) return;
      try {
        objc_try([this] { [instance release]; });
      } catch (const PlatformException&) {  // a destructor must not throw; the instance is gone either way
      }
    }
  } pending{instance};
  objc_pooled_invocation invocation(*s);
  const sent outcome = invoke(sc, instance, selector, *s, pair_cdr(pair_cdr(args)), native_kind::make, invocation);
  pending.handedOver = outcome != sent::refused;
  if (outcome != sent::returned) return sc->F;
  // The initialiser's reference is handed over; a method that answers no
  // object leaves the instance itself, whose allocation reference it is.
  if (s->result.code != '@') return mk_objc(sc, instance);
  id made = nil;
  objc_try([&] { [invocation.get() getReturnValue:&made]; });
  return mk_objc(sc, made);
}

cell* NativeScheme::callObjCMethod(scheme* sc, cell* args) {
  cell* first = argument(args, 0);
  const char* selectorName = string_value(argument(args, 1));
  if (!is_string(first) && !is_objc(first)) {
    scheme_system_log("Bad Argument: not of type objc");
    CPPBridge::error("Bad arguments: not of type objc");
    return sc->F;
  }
  id target = nil;
  SEL selector = nullptr;
  const objc_signature* s = nullptr;
  objc_try([&] {
    target = is_string(first) ? objc_getClass(string_value(first)) : objc_object(first);
    s = method_of(target, selectorName, selector);
  });
  if (s == nullptr) return sc->F;
  objc_pooled_invocation invocation(*s);
  if (invoke(sc, target, selector, *s, pair_cdr(pair_cdr(args)), native_kind::call, invocation) != sent::returned)
    return sc->F;
  cell* result = sc->F;
  objc_try([&] { result = convert_result(sc, invocation.get(), s->result, selectorName); });
  return result;
}

cell* NativeScheme::destroyObjCObject(scheme* sc, cell* args) {
  cell* c = argument(args, 0);
  id object = objc_object(c);
  c->_object._cptr = nullptr;  // the collector finds nothing left to release
  objc_try([&] { [object release]; });
  return sc->T;
}

cell* NativeScheme::objcGC(scheme* sc, cell* args) {
  if (has_argument(args, 0)) OBJC_GC = argument(args, 0) == sc->T;
  return OBJC_GC ? sc->T : sc->F;
}

cell* NativeScheme::isObjCNIL(scheme* sc, cell* args) {
  cell* c = argument(args, 0);
  return is_objc(c) && objc_value(c) == nullptr ? sc->T : sc->F;
}

cell* NativeScheme::printObjCObject(scheme* sc, cell* args) {
  cell* c = argument(args, 0);
  if (!is_objc(c)) return sc->F;
  CPPBridge::notification(bounded_description(objc_object(c), MAX_DESCRIPTION_BYTES).c_str());
  return sc->T;
}

cell* NativeScheme::isKindOfClass(scheme* sc, cell* args) {
  NSString* className = nsstring_of(argument(args, 0));
  id object = objc_object(argument(args, 1));
  bool kind = false;
  objc_try([&] {
    Class c = NSClassFromString(className);
    kind = c != nil && [object isKindOfClass:c];
  });
  return kind ? sc->T : sc->F;
}

cell* NativeScheme::objCGetAddress(scheme* sc, cell* args) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", objc_value(argument(args, 0)));
  return mk_string(sc, text);
}

cell* NativeScheme::objCFromAddress(scheme* sc, cell* args) {
  const char* text = string_value(argument(args, 0));
  uintptr_t address = 0;
  if (!parse_address(text, address)) {
    error_line(std::string("Bad address: \"") + text + "\" is not an object address as objc:get-address writes it");
    return sc->F;
  }
  id object = reinterpret_cast<id>(address);
  objc_try([&] { [object retain]; });
  return mk_objc(sc, object);
}

cell* NativeScheme::objcGetPointer(scheme* sc, cell* args) {
  id object = objc_object(argument(args, 0));
  auto* slot = static_cast<id*>(never_freed(sizeof(id)));
  if (slot == nullptr) {
    error_line("objc:get-pointer: out of memory");
    return sc->F;
  }
  *slot = object;
  return mk_cptr(sc, slot);
}

cell* NativeScheme::objcDerefPointer(scheme* sc, cell* args) {
  auto* slot = static_cast<id*>(cptr_value(argument(args, 0)));
  if (slot == nullptr) {
    error_line("Bad cptr argument: objc:deref-pointer of a null pointer");
    return sc->F;
  }
  return mk_objc(sc, *slot);
}

cell* NativeScheme::cptrToObjc(scheme* sc, cell* args) { return mk_objc(sc, cptr_value(argument(args, 0))); }

// A string is taken as the text it already is: "objc:call" answers C string
// results (const ones, "r*", among them) as strings.
cell* NativeScheme::cptrToString(scheme* sc, cell* args) {
  cell* c = argument(args, 0);
  if (is_string(c)) return mk_string(sc, string_value(c));
  const char* text = static_cast<const char*>(cptr_value(c));
  return mk_string(sc, text ? text : "");
}

cell* NativeScheme::string2Cptr(scheme* sc, cell* args) {
  const char* text = string_value(argument(args, 0));
  const size_t n = std::strlen(text);
  char* copy = static_cast<char*>(never_freed(n + 1));
  if (copy == nullptr) {
    error_line("string->cptr: out of memory");
    return sc->F;
  }
  std::memcpy(copy, text, n + 1);
  const std::string line = "length of cptr copy = " + std::to_string(n);
  scheme_system_log(line.c_str());
  return mk_cptr(sc, copy);
}

extern "C" const NativeRows tlv_native_rows_objc_messages{
    {54, "objc:get-pointer", NativeScheme::objcGetPointer},
    {55, "objc:deref-pointer", NativeScheme::objcDerefPointer},
    {56, "objc:make", NativeScheme::makeObjCObject},
    {57, "objc:null?", NativeScheme::isObjCNIL},
    {58, "objc:print", NativeScheme::printObjCObject},
    {74, "objc:destroy", NativeScheme::destroyObjCObject},
    {75, "objc:call", NativeScheme::callObjCMethod},
    {76, "objc:iskind?", NativeScheme::isKindOfClass},
    {77, "objc:gc", NativeScheme::objcGC},
    {78, "objc:from-address", NativeScheme::objCFromAddress},
    {79, "objc:get-address", NativeScheme::objCGetAddress},
    {291, "string->cptr", NativeScheme::string2Cptr},
    {347, "objc:cptr->objc", NativeScheme::cptrToObjc},
    {348, "cptr->string", NativeScheme::cptrToString},
};

}  // namespace tlv
