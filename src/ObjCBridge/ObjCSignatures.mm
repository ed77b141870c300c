// Method signatures of the bridge's sends: type encodings read with the
// numeric fields of list structures, the per-(class, selector) cache with a
// lock-free per-thread front, kept invocations, and the owned-result rule.
// Thread: any attached thread; the cache takes signatures_mutex.
#include "ObjCBridge/ObjCSignatures.h"

#include <objc/runtime.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "ObjCBridge/ObjCTry.h"

namespace tlv {

namespace {

// ---- helpers: type encodings ----------------------------------------------

constexpr const char* QUALIFIERS = "rnNoORV";

const char* skip_qualifiers(const char* p) {
  while (*p != '\0' && std::strchr(QUALIFIERS, *p) != nullptr) p++;
  return p;
}

// Frame offsets after a type ("C16", GNU register marks "+8" and "-8").
const char* skip_offset(const char* p) {
  if (*p == '+' || *p == '-') p++;
  while (*p >= '0' && *p <= '9') p++;
  return p;
}

size_t round_up(size_t n, size_t alignment) { return alignment > 1 ? (n + alignment - 1) / alignment * alignment : n; }

// Appends the numeric fields of the structure at `p` ('{'), each at its
// offset from `base`; false when a field is no number (pointers, arrays,
// unions, bit fields).
bool walk_fields(const char* p, size_t base, std::vector<objc_field>& out) {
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
    } else if (objc_is_integer_code(*p) || objc_is_real_code(*p)) {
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

// The shape of a structure encoding, or none when its fields are not what
// the shape needs.
objc_shape shape_of(const std::string& text, const std::vector<objc_field>& fields, bool result) {
  auto reals = [&fields](size_t n) {
    if (fields.size() != n) return false;
    for (const objc_field& f : fields)
      if (!objc_is_real_code(f.code)) return false;
    return true;
  };
  if (starts_with_any(text, {"{NSRange=", "{_NSRange="}) ||
      (result && starts_with_any(text, {"{CGRange=", "{_CGRange="}))) {
    bool whole = fields.size() == 2 && objc_is_integer_code(fields[0].code) && objc_is_integer_code(fields[1].code);
    return whole ? objc_shape::range : objc_shape::none;
  }
  if (starts_with_any(text, {"{NSPoint=", "{_NSPoint=", "{CGPoint=", "{_CGPoint="}))
    return reals(2) ? objc_shape::point : objc_shape::none;
  if (starts_with_any(text, {"{NSSize=", "{_NSSize=", "{CGSize=", "{_CGSize="}))
    return reals(2) ? objc_shape::size : objc_shape::none;
  if (starts_with_any(text, {"{NSRect=", "{_NSRect=", "{CGRect=", "{_CGRect="}))
    return reals(4) ? objc_shape::rect : objc_shape::none;
  return objc_shape::none;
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

// The signature is retained only once every type is read, so that one the
// runtime cannot read leaks nothing.
std::unique_ptr<objc_signature> read_signature(NSMethodSignature* methodSignature) {
  auto s = std::make_unique<objc_signature>();
  for (NSUInteger i = 2; i < [methodSignature numberOfArguments]; i++) {
    s->arguments.push_back(parse_type([methodSignature getArgumentTypeAtIndex:i]));
    s->largestArgument = std::max(s->largestArgument, s->arguments.back().size);
  }
  s->result = parse_type([methodSignature methodReturnType]);
  s->resultLength = [methodSignature methodReturnLength];
  s->methodSignature = [methodSignature retain];
  return s;
}

// ---- the cache --------------------------------------------------------------

std::mutex signatures_mutex;
std::map<std::pair<Class, SEL>, std::unique_ptr<objc_signature>> signatures;  // under signatures_mutex

}  // namespace

// ---- entry points -------------------------------------------------------------

const objc_signature* objc_signature_of(id target, SEL selector) {
  const std::pair<Class, SEL> key{object_getClass(target), selector};
  // Each thread remembers the signatures it used last, without the lock:
  // entries never change once made.
  struct recent {
    std::pair<Class, SEL> key{nullptr, nullptr};
    const objc_signature* s = nullptr;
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
  std::unique_ptr<objc_signature> read = read_signature(methodSignature);
  std::lock_guard<std::mutex> lock(signatures_mutex);
  auto& entry = signatures[key];
  if (!entry)
    entry = std::move(read);
  else
    [read->methodSignature release];  // another thread read it first
  slot = {key, entry.get()};
  return slot.s;
}

objc_pooled_invocation::objc_pooled_invocation(const objc_signature& s) : s_(s) {
  invocation_ = s_.spare.exchange(nil);
  if (invocation_ == nil)
    objc_try([this] { invocation_ = [[NSInvocation invocationWithMethodSignature:s_.methodSignature] retain]; });
}

objc_pooled_invocation::~objc_pooled_invocation() {
  NSInvocation* expected = nil;
  if (!raised_ && forget() && s_.spare.compare_exchange_strong(expected, invocation_)) return;
  try {
    objc_try([this] { [invocation_ release]; });
  } catch (const PlatformException&) {  // a destructor must not throw; the invocation is gone either way
  }
}

// Lets go of the last send: the invocation holds its object result, and its
// target, until they are replaced.
bool objc_pooled_invocation::forget() {
  objc_scratch zero(std::max<size_t>({s_.result.size, s_.resultLength, 8}) + 16);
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

bool objc_returns_owned(const char* selectorName) {
  while (*selectorName == '_') selectorName++;
  for (const char* family : {"alloc", "new", "copy", "mutableCopy"}) {
    const size_t n = std::strlen(family);
    if (std::strncmp(selectorName, family, n) == 0 && !(selectorName[n] >= 'a' && selectorName[n] <= 'z')) return true;
  }
  return false;
}

}  // namespace tlv
