// Objects and messages: creating platform objects, sending any message by
// its signature's type encodings, and object references in C pointers and
// address text.
// Thread: executer of the calling process; the signature cache is shared by
// every process and takes its own mutex.
#import <Foundation/Foundation.h>
#include <objc/runtime.h>

#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <forward_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/NativeRegistry.h"
#include "NativeScheme/NativeScheme.h"
#include "ObjCBridge/ObjCCells.h"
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

// The structures that cross as Scheme lists, picked by the prefix of their
// encoding: ranges of whole numbers, points, sizes and rects of reals.
enum class shape { none, range, point, size, rect };

// A numeric field of such a structure: where it lies in the structure's
// bytes and its encoding character.
struct field {
  size_t offset;  // bytes from the structure's start
  char code;
  size_t size;  // bytes
};

// One type encoding of a method signature, read once when the signature is
// first used.
struct objc_type {
  std::string encoding;         // as the signature gives it, qualifiers included
  char code = 'v';              // the first character once the qualifiers r n N o O R V are gone
  bool untypedPointer = false;  // "^v"
  size_t size = 0;              // bytes, as NSGetSizeAndAlignment gives them
  shape argumentShape = shape::none;
  shape resultShape = shape::none;  // results take the CGRange names too
  std::vector<field> fields;        // a list structure's numeric fields, in order
};

// A method signature with its types read, per (class, selector). Entries
// live as long as the program, as classes do: the signature is retained once.
struct signature {
  NSMethodSignature* methodSignature;
  std::vector<objc_type> arguments;  // positions 2, 3, ...
  objc_type result;
  size_t largestArgument = 0;  // bytes
  // An invocation of this signature kept between sends, retained: making one
  // prepares its call frame afresh. A send takes it and gives it back; a send
  // that finds none (another thread's, or a nested one) makes its own.
  mutable std::atomic<NSInvocation*> spare{nil};
};

enum class native_kind { make, call };

enum class conversion { set, skipped, failed };

// How a send ended: an argument was refused (nothing was sent), the method
// raised, or it returned.
enum class sent { refused, raised, returned };

// ---- helpers: type encodings ----------------------------------------------

constexpr const char* QUALIFIERS = "rnNoORV";

bool is_one_of(char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; }

const char* skip_qualifiers(const char* p) {
  while (is_one_of(*p, QUALIFIERS)) p++;
  return p;
}

// Frame offsets after a type ("C16", GNU register marks "+8" and "-8").
const char* skip_offset(const char* p) {
  if (*p == '+' || *p == '-') p++;
  while (*p >= '0' && *p <= '9') p++;
  return p;
}

size_t round_up(size_t n, size_t alignment) { return alignment > 1 ? (n + alignment - 1) / alignment * alignment : n; }

bool is_integer_code(char c) { return is_one_of(c, "cCsSiIlLqQ"); }
bool is_real_code(char c) { return c == 'f' || c == 'd'; }

// Appends the numeric fields of the structure at `p` ('{'), each at its
// offset from `base`; false when a field is no number (pointers, arrays,
// unions, bit fields).
bool walk_fields(const char* p, size_t base, std::vector<field>& out) {
  p = std::strpbrk(p, "=}");
  if (p == nullptr || *p != '=') return false;
  p++;
  size_t offset = 0;
  while (*p != '\0' && *p != '}') {
    if (*p == '"') {  // a field's name
      p = std::strchr(p + 1, '"');
      if (p == nullptr) return false;
      p++;
      continue;
    }
    p = skip_qualifiers(p);
    NSUInteger size = 0;
    NSUInteger alignment = 0;
    const char* end = NSGetSizeAndAlignment(p, &size, &alignment);
    offset = round_up(offset, alignment);
    if (*p == '{') {
      if (!walk_fields(p, base + offset, out)) return false;
    } else if (is_integer_code(*p) || is_real_code(*p)) {
      out.push_back({base + offset, *p, size});
    } else {
      return false;
    }
    offset += size;
    p = skip_offset(end);
  }
  return *p == '}';
}

bool starts_with_any(const std::string& text, std::initializer_list<const char*> prefixes) {
  for (const char* prefix : prefixes)
    if (text.compare(0, std::strlen(prefix), prefix) == 0) return true;
  return false;
}

// The table's shape of a structure encoding, or none when its fields are not
// what the shape needs.
shape shape_of(const std::string& text, const std::vector<field>& fields, bool result) {
  auto reals = [&fields](size_t n) {
    if (fields.size() != n) return false;
    for (const field& f : fields)
      if (!is_real_code(f.code)) return false;
    return true;
  };
  if (starts_with_any(text, {"{NSRange=", "{_NSRange="}) ||
      (result && starts_with_any(text, {"{CGRange=", "{_CGRange="}))) {
    bool whole = fields.size() == 2 && is_integer_code(fields[0].code) && is_integer_code(fields[1].code);
    return whole ? shape::range : shape::none;
  }
  if (starts_with_any(text, {"{NSPoint=", "{_NSPoint=", "{CGPoint=", "{_CGPoint="}))
    return reals(2) ? shape::point : shape::none;
  if (starts_with_any(text, {"{NSSize=", "{_NSSize=", "{CGSize=", "{_CGSize="}))
    return reals(2) ? shape::size : shape::none;
  if (starts_with_any(text, {"{NSRect=", "{_NSRect=", "{CGRect=", "{_CGRect="}))
    return reals(4) ? shape::rect : shape::none;
  return shape::none;
}

// Reads one encoding. NSGetSizeAndAlignment raises on text it cannot read:
// call inside objc_try.
objc_type parse_type(const char* encoding) {
  objc_type t;
  t.encoding = encoding;
  const char* p = skip_qualifiers(encoding);
  t.code = *p;
  t.untypedPointer = p[0] == '^' && p[1] == 'v';
  if (t.code == '\0' || t.code == 'v') return t;
  NSUInteger size = 0;
  NSUInteger alignment = 0;
  NSGetSizeAndAlignment(p, &size, &alignment);
  t.size = size;
  if (t.code == '{') {
    const std::string stripped(p);
    if (!walk_fields(p, 0, t.fields)) t.fields.clear();
    t.argumentShape = shape_of(stripped, t.fields, false);
    t.resultShape = shape_of(stripped, t.fields, true);
  }
  return t;
}

std::unique_ptr<signature> read_signature(NSMethodSignature* methodSignature) {
  auto s = std::make_unique<signature>();
  s->methodSignature = [methodSignature retain];
  for (NSUInteger i = 2; i < [methodSignature numberOfArguments]; i++) {
    s->arguments.push_back(parse_type([methodSignature getArgumentTypeAtIndex:i]));
    s->largestArgument = std::max(s->largestArgument, s->arguments.back().size);
  }
  s->result = parse_type([methodSignature methodReturnType]);
  return s;
}

std::mutex signatures_mutex;
std::map<std::pair<Class, SEL>, std::unique_ptr<signature>> signatures;

// The signature of the target's method for the selector, read once per
// (class, selector); class methods are keyed by the metaclass. Null when the
// target does not respond or gives no signature (an object that only
// forwards). Platform calls: inside objc_try.
const signature* signature_of(id target, SEL selector) {
  const std::pair<Class, SEL> key{object_getClass(target), selector};
  // Each thread remembers the signatures it used last, without the lock:
  // entries never change once made.
  struct recent {
    std::pair<Class, SEL> key{nullptr, nullptr};
    const signature* s = nullptr;
  };
  thread_local recent seen[64];
  recent& slot = seen[(reinterpret_cast<uintptr_t>(key.first) >> 4 ^ reinterpret_cast<uintptr_t>(key.second) >> 3) % 64];
  if (slot.s != nullptr && slot.key == key) return slot.s;
  {
    std::lock_guard<std::mutex> lock(signatures_mutex);
    auto found = signatures.find(key);
    if (found != signatures.end()) {
      slot = {key, found->second.get()};
      return slot.s;
    }
  }
  if (![target respondsToSelector:selector]) return nullptr;
  NSMethodSignature* methodSignature = [target methodSignatureForSelector:selector];
  if (methodSignature == nil) return nullptr;
  std::unique_ptr<signature> read = read_signature(methodSignature);
  std::lock_guard<std::mutex> lock(signatures_mutex);
  auto& entry = signatures[key];
  if (!entry)
    entry = std::move(read);
  else
    [read->methodSignature release];  // another thread read it first
  slot = {key, entry.get()};
  return slot.s;
}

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

// ---- helpers: log lines -----------------------------------------------------

void error_line(const std::string& text) { CPPBridge::error(text.c_str()); }

void bad_method_signature(const char* selectorName, id target) {
  NSString* line = [NSString stringWithFormat:@"Bad method signature: %s for object: %@\n", selectorName, target];
  CPPBridge::append(CPPBridge::Style::error, [line UTF8String]);
}

// The selector and the signature of the target's method of that name; null
// after the error line when the target does not respond. Platform calls:
// inside objc_try.
const signature* method_of(id target, const char* selectorName, SEL& selector) {
  selector = target != nil && selectorName[0] != '\0' ? sel_registerName(selectorName) : nullptr;
  const signature* s = selector != nullptr ? signature_of(target, selector) : nullptr;
  if (s == nullptr) bad_method_signature(selectorName, target);
  return s;
}

// ---- helpers: arguments -------------------------------------------------------

// Zeroed bytes for one argument or result: on the stack when they fit, as
// nearly all do, else on the heap.
class scratch {
 public:
  explicit scratch(size_t n) : n_(n) {
    if (n > sizeof local_)
      heap_.assign(n, 0);
    else
      std::memset(local_, 0, n);
  }
  unsigned char* data() { return n_ > sizeof local_ ? heap_.data() : local_; }
  void clear() { std::memset(data(), 0, n_); }

 private:
  size_t n_;
  alignas(16) unsigned char local_[128];
  std::vector<unsigned char> heap_;
};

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
    const field& f = t.fields[i];
    if (is_real_code(f.code)) {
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
  if (is_integer_code(t.code)) {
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
    if (t.argumentShape != shape::none) return fill_structure(value, t, number, slot);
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
    if (is_real_code(t.code)) {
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
bool set_arguments(scheme* sc, NSInvocation* invocation, const signature& s, cell* args, native_kind kind,
                   std::forward_list<id>& byReference) {
  scratch slot(std::max<size_t>(s.largestArgument, sizeof(void*)) + 16);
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

// An invocation of one signature for one send: the signature's spare when
// it is free, else a new one; given back as the spare when the send is over,
// unless the method raised (its state is then not known).
class pooled_invocation {
 public:
  explicit pooled_invocation(const signature& s) : s_(s) {
    invocation_ = s_.spare.exchange(nil);
    if (invocation_ == nil)
      objc_try([this] { invocation_ = [[NSInvocation invocationWithMethodSignature:s_.methodSignature] retain]; });
  }
  ~pooled_invocation() {
    NSInvocation* expected = nil;
    if (!raised_ && forget() && s_.spare.compare_exchange_strong(expected, invocation_)) return;
    try {
      objc_try([this] { [invocation_ release]; });
    } catch (const PlatformException&) {  // a destructor must not throw; the invocation is gone either way
    }
  }
  pooled_invocation(const pooled_invocation&) = delete;
  pooled_invocation& operator=(const pooled_invocation&) = delete;

  NSInvocation* get() const { return invocation_; }
  void markRaised() { raised_ = true; }

 private:
  // Lets go of the last send: the invocation holds its object result, and
  // its target, until they are replaced.
  bool forget() {
    scratch zero(std::max<size_t>(s_.result.size, 8) + 16);
    bool done = false;
    try {
      objc_try([&] {
        if (s_.result.code != 'v') [invocation_ setReturnValue:zero.data()];
        [invocation_ setTarget:nil];
        done = true;
      });
    } catch (const PlatformException&) {  // not kept then
    }
    return done;
  }

  const signature& s_;
  NSInvocation* invocation_ = nil;
  bool raised_ = false;
};

// Sets up the invocation and invokes it; an NSException raised by the method
// gives the system log line and an error line with its reason.
sent invoke(scheme* sc, id target, SEL selector, const signature& s, cell* args, native_kind kind,
            pooled_invocation& pooled) {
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

// Methods of these families hand over a reference they own (the naming
// rule: the family word, then the end or a character that is no lower-case
// letter; leading underscores do not count).
bool returns_owned(const char* selectorName) {
  while (*selectorName == '_') selectorName++;
  for (const char* family : {"alloc", "new", "copy", "mutableCopy"}) {
    const size_t n = std::strlen(family);
    if (std::strncmp(selectorName, family, n) == 0 && !(selectorName[n] >= 'a' && selectorName[n] <= 'z')) return true;
  }
  return false;
}

// A list of reals, each element held protected until it is linked in.
cell* real_list(scheme* sc, const std::vector<double>& values) {
  std::vector<cell*> elements;
  struct unprotect {
    scheme* sc;
    std::vector<cell*>& cells;
    ~unprotect() {
      for (cell* c : cells) gc_unprotect(sc, c);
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
  for (const field& f : t.fields) {
    if (is_integer_code(f.code)) {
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
  scratch bytes(std::max<size_t>(t.size, 8) + 16);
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
      return returns_owned(selectorName) ? mk_objc(sc, object) : mk_objc_retained(sc, object);
    }
    case '^': {
      void* address;
      std::memcpy(&address, r, sizeof address);
      return mk_cptr(sc, address);
    }
    case '{':
      if (t.resultShape != shape::none) return structure_result(sc, t, r);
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
  const signature* s = nullptr;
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
  pooled_invocation invocation(*s);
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
  const signature* s = nullptr;
  objc_try([&] {
    target = is_string(first) ? objc_getClass(string_value(first)) : objc_object(first);
    s = method_of(target, selectorName, selector);
  });
  if (s == nullptr) return sc->F;
  pooled_invocation invocation(*s);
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
  objc_try([&] {
    const char* text = [[objc_object(c) description] UTF8String];
    CPPBridge::notification(text ? text : "");
  });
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
