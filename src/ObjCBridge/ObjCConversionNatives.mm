// Values and collections: strings, numbers, arrays, dictionaries, colours,
// vectors, formatted strings and tuple searches between Scheme and the
// platform; the colour and vector classes are Core Image's.
// Thread: executer of the calling process.
#import <Foundation/Foundation.h>

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/NativeRegistry.h"
#include "NativeScheme/NativeScheme.h"
#include "ObjCBridge/BoundedDescription.h"
#include "ObjCBridge/ObjCCells.h"
#include "ObjCBridge/ObjCTry.h"
#import "platform/coreimage/CIColor.h"
#import "platform/coreimage/CIVector.h"
#include "scheme/heap.h"
#include "scheme/native_args.h"
#include "scheme/scheme_hooks.h"

namespace tlv {
namespace {

// ---- types --------------------------------------------------------------------

// Arrays, lists, vectors and dictionaries nest at most this deep: deeper
// structures (and cyclic ones) are refused instead of exhausting the stack.
constexpr int MAX_NESTING = 256;
// Widths and precisions of formatted strings stay below this.
constexpr long MAX_FORMAT_WIDTH = 10000;

// A conversion refused part-way: the native writes the text as an error line,
// after its own name, and answers #f.
struct ConversionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The dictionary conversion ends with the empty list (its messages, if any,
// are already written).
struct EmptyListAnswer {};

[[noreturn]] void refuse(const std::string& text) { throw ConversionError(text); }

// One reference owned by a C++ scope: released when the scope ends, also by an
// exception, unless handed on with give().
template <typename T>
class Owned {
 public:
  explicit Owned(T* object) : object_(object) {}
  Owned(Owned&& other) noexcept : object_(other.give()) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { [object_ release]; }
  T* get() const { return object_; }
  T* give() {
    T* o = object_;
    object_ = nil;
    return o;
  }
  // The object, autoreleased: for a nested object its container retains.
  T* autoreleased() { return [give() autorelease]; }

 private:
  T* object_;
};

template <typename T>
Owned<T> make_owned() {
  return Owned<T>([[T alloc] init]);
}

// A new object cell taking over the reference.
template <typename T>
cell* cell_of(scheme* sc, Owned<T>& object) {
  cell* c = mk_objc(sc, object.get());
  object.give();
  return c;
}

// One protected pair whose car holds a Scheme value under construction: the
// collector keeps whatever is stored there, and the store passes the write
// barrier.
class Root {
 public:
  explicit Root(scheme* sc, cell* value = nullptr) : sc_(sc), pair_(cons(sc, value ? value : sc->NIL, sc->NIL)) {
    gc_protect(sc_, pair_);
  }
  ~Root() { gc_unprotect(sc_, pair_); }
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;
  cell* get() const { return car(pair_); }
  void set(cell* value) { set_car(sc_, pair_, value); }

 private:
  scheme* sc_;
  cell* pair_;
};

// One level of nesting for the life of a scope.
class Nesting {
 public:
  explicit Nesting(int& depth) : depth_(depth) {
    if (depth_ >= MAX_NESTING) refuse("nesting deeper than " + std::to_string(MAX_NESTING) + " levels");
    depth_++;
  }
  ~Nesting() { depth_--; }
  Nesting(const Nesting&) = delete;
  Nesting& operator=(const Nesting&) = delete;

 private:
  int& depth_;
};

// ---- helpers ------------------------------------------------------------------

// A native's body. Refusals and platform exceptions become an error line
// naming the native, and #f; interpreter errors (IncorrectSchemeOBJ of the
// typed accessors) and SchemeNoMemory go on to the evaluator.
template <typename F>
cell* guarded(scheme* sc, const char* native, F&& body) {
  cell* result = sc->F;
  try {
    objc_try([&] { result = body(); });
  } catch (const ConversionError& e) {
    CPPBridge::error((std::string(native) + ": " + e.what()).c_str());
    return sc->F;
  } catch (const PlatformException& e) {
    CPPBridge::error((std::string(native) + ": " + e.name() + ": " + e.what()).c_str());
    return sc->F;
  }
  return result;
}

bool is_exact_integer(cell* c) { return is_character(c) || (is_number(c) && is_integer(c)); }

int64_t exact_integer(cell* c) { return is_character(c) ? charvalue(c) : ivalue(c); }

// An autoreleased NSString of a string cell's bytes, embedded NULs included;
// nil when they are no UTF-8.
NSString* nsstring_utf8(cell* s) {
  return [[[NSString alloc] initWithBytes:string_value(s)
                                   length:static_cast<NSUInteger>(s->_object._string._length)
                                 encoding:NSUTF8StringEncoding] autorelease];
}

// A new string cell of the UTF-8 text; nullptr when the text has none.
cell* scheme_string(scheme* sc, NSString* text) {
  NSData* bytes = [text dataUsingEncoding:NSUTF8StringEncoding];
  if (bytes == nil) return nullptr;
  if ([bytes length] > INT32_MAX) refuse("a string of " + std::to_string([bytes length]) + " bytes is too long");
  return mk_counted_string(sc, static_cast<const char*>([bytes bytes]), static_cast<int32_t>([bytes length]));
}

NSNumber* nsnumber_of(cell* c) {
  if (is_exact_integer(c)) return [NSNumber numberWithLongLong:exact_integer(c)];
  return [NSNumber numberWithDouble:rvalue(c)];
}

// A real for numbers made from a float or a double, else the exact integer.
cell* scheme_number(scheme* sc, NSNumber* n) {
  const char* type = [n objCType];
  if (type != nullptr && (type[0] == 'd' || type[0] == 'f')) return mk_real(sc, [n doubleValue]);
  return mk_integer(sc, [n longLongValue]);
}

// ---- algorithm: Scheme to platform -----------------------------------------------

// The element rules of lists and vectors becoming arrays, and of association
// lists becoming dictionaries. Makes no cells, so nothing needs protecting.
class ToPlatform {
 public:
  explicit ToPlatform(scheme* sc) : sc_(sc) {}

  Owned<NSMutableArray> arrayOfList(cell* list) {
    Nesting level(depth_);
    Owned<NSMutableArray> array = make_owned<NSMutableArray>();
    for (cell* p = list; is_pair(p); p = cdr(p)) append(array.get(), car(p));
    return array;
  }

  Owned<NSMutableArray> arrayOfVector(cell* vector) {
    Nesting level(depth_);
    Owned<NSMutableArray> array = make_owned<NSMutableArray>();
    for (uint32_t i = 0; i < vector->_size; i++) append(array.get(), vector_elem(vector, i));
    return array;
  }

  // Throws EmptyListAnswer where the conversion ends with the empty list.
  Owned<NSMutableDictionary> dictionaryOfAList(cell* alist) {
    Nesting level(depth_);
    Owned<NSMutableDictionary> dictionary = make_owned<NSMutableDictionary>();
    for (cell* p = alist; is_pair(p); p = cdr(p)) {
      cell* entry = car(p);
      if (!is_pair(entry)) throw EmptyListAnswer{};
      id key = dictionaryKey(car(entry));
      id value = dictionaryValue(cdr(entry));
      [dictionary.get() setObject:value forKey:key];
    }
    return dictionary;
  }

 private:
  void append(NSMutableArray* array, cell* element) {
    id object = arrayElement(element);
    if (object != nil) [array addObject:object];
  }

  // nil: the element is skipped, with its messages written.
  id arrayElement(cell* c) {
    if (id object = scalar(c)) return object;
    if (is_pair(c) && list_length(sc_, c) > 0) return arrayOfList(c).autoreleased();
    scheme_system_log("Error bad type!");
    CPPBridge::error("Error. Bad Type In List.  OBJC, String, Number and Symbol elements only");
    return nil;
  }

  id dictionaryKey(cell* c) {
    if (is_pair(c)) {
      if (list_length(sc_, c) < 0) notAList("Key cannot be pair (although can be a list i.e. another dictionary)");
      return dictionaryOfAList(c).autoreleased();
    }
    if (id object = scalar(c)) return object;
    badDictionaryType("Error key type!");
  }

  id dictionaryValue(cell* c) {
    if (is_pair(c)) {
      if (list_length(sc_, c) < 0) notAList("Value cannot be pair (although can be a list i.e. another dictionary)");
      return arrayOfList(c).autoreleased();
    }
    if (id object = scalar(c)) return object;
    badDictionaryType("Error value type!");
  }

  [[noreturn]] void notAList(const char* text) {
    scheme_system_log(text);
    CPPBridge::error(text);
    throw EmptyListAnswer{};
  }

  [[noreturn]] void badDictionaryType(const char* systemLine) {
    scheme_system_log(systemLine);
    CPPBridge::error("Error. Bad Value Type In AList.  OBJC, String, Number, List and Symbol elements only");
    throw EmptyListAnswer{};
  }

  // What object cells, strings, numbers, symbols and vectors become alike in
  // arrays and dictionaries; nil for any other kind.
  id scalar(cell* c) {
    if (is_objc(c)) {
      id object = objc_object(c);
      if (object == nil) refuse("a nil object cannot go into an array or a dictionary");
      return object;
    }
    if (is_string(c)) {
      NSString* s = nsstring_utf8(c);
      if (s == nil) refuse("a string is not UTF-8 text");
      return s;
    }
    if (is_symbol(c)) {
      NSString* s = [NSString stringWithUTF8String:symname(c)];
      if (s == nil) refuse("a symbol's name is not UTF-8 text");
      return s;
    }
    if (is_number(c) || is_character(c)) return nsnumber_of(c);
    if (is_vector(c)) return arrayOfVector(c).autoreleased();
    return nil;
  }

  scheme* sc_;
  int depth_ = 0;
};

// ---- algorithm: platform to Scheme -----------------------------------------------

// The element rules of arrays and dictionaries becoming lists, vectors and
// association lists. Every partial result stays in a Root while the next
// element is converted; cons keeps its own two arguments.
class ToScheme {
 public:
  explicit ToScheme(scheme* sc) : sc_(sc) {}

  cell* listOf(NSArray* array) {
    Nesting level(depth_);
    Root list(sc_);
    for (NSUInteger i = [array count]; i-- > 0;) {
      cell* element = value([array objectAtIndex:i], false);
      list.set(cons(sc_, element, list.get()));
    }
    return list.get();
  }

  cell* vectorOf(NSArray* array) {
    Nesting level(depth_);
    const NSUInteger n = [array count];
    if (n > INT32_MAX) refuse("an array of " + std::to_string(n) + " elements is too long for a vector");
    Root vector(sc_, mk_vector(sc_, static_cast<int32_t>(n)));
    for (NSUInteger i = 0; i < n; i++) {
      cell* element = value([array objectAtIndex:i], true);
      set_vector_elem(sc_, vector.get(), static_cast<int64_t>(i), element);
    }
    return vector.get();
  }

  // In the order of allKeys; each value is looked up by its key, so the
  // pairing never depends on allValues having the same order.
  cell* alistOf(NSDictionary* dictionary) {
    Nesting level(depth_);
    NSArray* keys = [dictionary allKeys];
    Root list(sc_);
    for (NSUInteger i = [keys count]; i-- > 0;) {
      id key = [keys objectAtIndex:i];
      Root keyCell(sc_, value(key, false));
      cell* valueCell = value([dictionary objectForKey:key], false);
      cell* entry = cons(sc_, keyCell.get(), valueCell);
      list.set(cons(sc_, entry, list.get()));
    }
    return list.get();
  }

 private:
  // `vectors`: nested arrays become vectors (else lists).
  cell* value(id object, bool vectors) {
    if ([object isKindOfClass:[NSString class]]) {
      cell* s = scheme_string(sc_, object);
      if (s == nullptr) refuse("a string of the array has no UTF-8 text");
      return s;
    }
    if ([object isKindOfClass:[NSNumber class]]) return scheme_number(sc_, object);
    if ([object isKindOfClass:[NSArray class]]) return vectors ? vectorOf(object) : listOf(object);
    if ([object isKindOfClass:[NSDictionary class]]) return alistOf(object);
    return mk_objc_retained(sc_, object);
  }

  scheme* sc_;
  int depth_ = 0;
};

// The object of an argument for the natives that answer the empty list for
// anything but a non-nil object; refuses an object of another class.
id object_of_class(cell* c, Class kind, const char* what) {
  if (!is_objc(c)) return nil;
  id object = objc_object(c);
  if (object != nil && ![object isKindOfClass:kind]) refuse(std::string("the object is not ") + what);
  return object;
}

// ---- algorithm: formatted strings ------------------------------------------------

// One conversion of a format, as written, and how to print its argument.
struct Conversion {
  enum class Wants { object, text, integer, real };
  std::string source;  // as written, "%-8.3lld"
  std::string flags;
  long width = -1;      // -1: none
  long precision = -1;  // -1: none
  std::string length;   // hh h l ll q L z j t
  char kind = 0;
  Wants wants = Wants::integer;
};

// Literal text and conversions in the order of the format.
struct FormatPiece {
  std::string literal;  // when conversion.kind == 0
  Conversion conversion;
};

// A width or precision at f[i]; `start` is where its conversion begins.
long format_number(const std::string& f, size_t& i, size_t start) {
  long n = 0;
  for (; i < f.size() && f[i] >= '0' && f[i] <= '9'; i++) n = std::min(n * 10 + (f[i] - '0'), MAX_FORMAT_WIDTH + 1);
  if (n > MAX_FORMAT_WIDTH)
    refuse("a width or precision above " + std::to_string(MAX_FORMAT_WIDTH) + " in \"" + f.substr(start, i - start) +
           "\"");
  return n;
}

// Reads the conversion starting at f[i] == '%'; leaves i on its last character.
Conversion parse_conversion(const std::string& f, size_t& i) {
  Conversion c;
  const size_t start = i++;
  auto source = [&] { return f.substr(start, std::min(f.size(), i + 1) - start); };
  while (i < f.size() && std::strchr("-+ #0'", f[i]) != nullptr) c.flags += f[i++];
  if (i < f.size() && f[i] == '*') refuse("\"*\" widths and precisions are not supported: \"" + source() + "\"");
  if (i < f.size() && f[i] >= '0' && f[i] <= '9') c.width = format_number(f, i, start);
  if (i < f.size() && f[i] == '.') {
    i++;
    if (i < f.size() && f[i] == '*') refuse("\"*\" widths and precisions are not supported: \"" + source() + "\"");
    c.precision = format_number(f, i, start);
  }
  for (const char* m : {"hh", "ll", "h", "l", "q", "L", "z", "j", "t"})
    if (f.compare(i, std::strlen(m), m) == 0) {
      c.length = m;
      i += c.length.size();
      break;
    }
  if (i >= f.size()) refuse("the format ends inside a conversion: \"" + f.substr(start) + "\"");
  c.kind = f[i];
  c.source = source();
  if (c.kind == 'n') refuse("\"" + c.source + "\" is not allowed: it writes to memory");
  if (std::strchr("diuxXo", c.kind) != nullptr) {
    c.wants = Conversion::Wants::integer;
  } else if (std::strchr("fFeEgGaA", c.kind) != nullptr) {
    c.wants = Conversion::Wants::real;
  } else if (c.kind == 's' || c.kind == '@') {
    c.wants = c.kind == 's' ? Conversion::Wants::text : Conversion::Wants::object;
    if (!c.length.empty()) refuse("length modifiers apply to numbers only: \"" + c.source + "\"");
    if (c.flags.find_first_not_of('-') != std::string::npos)
      refuse("flags other than \"-\" apply to numbers only: \"" + c.source + "\"");
  } else {
    refuse("unknown conversion \"" + c.source + "\"");
  }
  return c;
}

std::vector<FormatPiece> parse_format(const std::string& f) {
  std::vector<FormatPiece> pieces(1);
  for (size_t i = 0; i < f.size(); i++) {
    if (f[i] != '%') {
      pieces.back().literal += f[i];
    } else if (i + 1 < f.size() && f[i + 1] == '%') {
      pieces.back().literal += '%';
      i++;
    } else {
      pieces.push_back({"", parse_conversion(f, i)});
      pieces.push_back({});
    }
  }
  return pieces;
}

const char* kind_name(cell* c) {
  if (is_objc(c)) return "an object";
  if (is_string(c)) return "a string";
  if (is_exact_integer(c)) return "an integer";
  return "a real";
}

bool accepts(const Conversion& c, cell* argument) {
  switch (c.wants) {
    case Conversion::Wants::object: return is_objc(argument);
    case Conversion::Wants::text: return is_string(argument);
    case Conversion::Wants::integer: return is_exact_integer(argument);
    case Conversion::Wants::real: return is_number(argument) || is_character(argument);
  }
  return false;
}

const char* wanted_name(const Conversion& c) {
  switch (c.wants) {
    case Conversion::Wants::object: return "an object";
    case Conversion::Wants::text: return "a string";
    case Conversion::Wants::integer: return "an integer";
    case Conversion::Wants::real: return "a number";
  }
  return "";
}

size_t utf8_characters(const std::string& s) {
  size_t n = 0;
  for (unsigned char ch : s) n += (ch & 0xc0) != 0x80;
  return n;
}

// Text under "-", width and precision, both counted in characters (UTF-8
// code points), so a precision never cuts a character in two.
std::string pad_text(std::string text, const Conversion& c) {
  if (c.precision >= 0) {
    size_t chars = 0, end = 0;
    for (; end < text.size(); end++)
      if ((static_cast<unsigned char>(text[end]) & 0xc0) != 0x80 && chars++ == static_cast<size_t>(c.precision)) break;
    text.resize(end);
  }
  const size_t chars = utf8_characters(text);
  if (c.width > 0 && chars < static_cast<size_t>(c.width)) {
    const std::string pad(static_cast<size_t>(c.width) - chars, ' ');
    text = c.flags.find('-') != std::string::npos ? text + pad : pad + text;
  }
  return text;
}

// A number through the C library, with a format rebuilt from the parsed
// parts and the argument's own C type. Integers print at their full 64 bits
// whatever the length modifier says: the value is the Scheme integer, not a
// C int.
template <typename T>
std::string print_number(const Conversion& c, const char* cLength, T value) {
  std::string format = "%" + c.flags;
  if (c.width >= 0) format += std::to_string(c.width);
  if (c.precision >= 0) format += "." + std::to_string(c.precision);
  format += cLength;
  format += c.kind;
  const int n = std::snprintf(nullptr, 0, format.c_str(), value);
  if (n < 0) refuse("\"" + c.source + "\" cannot print its argument");
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), format.c_str(), value);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string print_argument(const Conversion& c, cell* argument) {
  switch (c.wants) {
    case Conversion::Wants::object: {
      id object = objc_object(argument);
      return pad_text(object == nil ? "(null)" : bounded_description(object, MAX_DESCRIPTION_BYTES), c);
    }
    case Conversion::Wants::text:
      return pad_text(std::string(string_value(argument), static_cast<size_t>(argument->_object._string._length)), c);
    case Conversion::Wants::integer: {
      const int64_t v = exact_integer(argument);
      if (c.kind == 'd' || c.kind == 'i') return print_number(c, "ll", static_cast<long long>(v));
      return print_number(c, "ll", static_cast<unsigned long long>(v));
    }
    case Conversion::Wants::real: return print_number(c, "", is_character(argument) ? charvalue(argument) * 1.0 : rvalue(argument));
  }
  return "";
}

// The format's pieces with each conversion checked against its argument;
// formatting never hands the user's format to a variable argument call.
std::string format_text(const std::string& format, cell* arguments, int count) {
  const std::vector<FormatPiece> pieces = parse_format(format);
  int conversions = 0;
  for (const FormatPiece& p : pieces) conversions += p.conversion.kind != 0;
  if (conversions != count)
    refuse("the format has " + std::to_string(conversions) + " conversion" + (conversions == 1 ? "" : "s") + " but " +
           std::to_string(count) + " argument" + (count == 1 ? " was" : "s were") + " given");
  int n = 0;
  cell* a = arguments;
  for (const FormatPiece& p : pieces) {
    if (p.conversion.kind == 0) continue;
    n++;
    if (!accepts(p.conversion, car(a)))
      refuse("conversion " + std::to_string(n) + " \"" + p.conversion.source + "\" needs " + wanted_name(p.conversion) +
             ", not " + kind_name(car(a)));
    a = cdr(a);
  }
  std::string out;
  a = arguments;
  for (const FormatPiece& p : pieces) {
    if (p.conversion.kind == 0) {
      out += p.literal;
      continue;
    }
    out += print_argument(p.conversion, car(a));
    a = cdr(a);
  }
  return out;
}

// ---- algorithm: tuple searches ---------------------------------------------------

// Ascending by the doubleValue of element *context of both tuples.
NSComparisonResult myNumericTupleSort(id a, id b, void* context) {
  const NSUInteger p = *static_cast<NSUInteger*>(context);
  const double x = [[a objectAtIndex:p] doubleValue];
  const double y = [[b objectAtIndex:p] doubleValue];
  if (x < y) return NSOrderedAscending;
  if (y < x) return NSOrderedDescending;
  return NSOrderedSame;
}

bool is_comparison_operator(const std::string& op) {
  for (const char* allowed : {"<", "<=", ">", ">=", "==", "!="})
    if (op == allowed) return true;
  return false;
}

// A positional pattern: the class each position needs, the predicate's terms
// and the values they compare with. Values are predicate arguments (%@),
// never text of the predicate, and operators come from a fixed set.
// (g++ cannot instantiate std::vector<Class>: Class points to an incomplete
// type it will not do arithmetic on.)
struct ClassAt {
  Class kind;
};

struct TuplePattern {
  std::vector<ClassAt> classes;
  Owned<NSMutableArray> terms = make_owned<NSMutableArray>();
  Owned<NSMutableArray> values = make_owned<NSMutableArray>();
  long sortPosition = -1;

  void compare(size_t i, Class kind, NSString* op, id value) {
    classes.push_back({kind});
    [terms.get() addObject:[NSString stringWithFormat:@"SELF[%lu] %@ %%@", static_cast<unsigned long>(i), op]];
    [values.get() addObject:value];
  }
};

TuplePattern parse_pattern(scheme* sc, cell* elements, bool regex) {
  TuplePattern t;
  NSString* textOp = regex ? @"MATCHES" : @"==";
  size_t i = 0;
  for (cell* p = elements; is_pair(p); p = cdr(p), i++) {
    cell* e = car(p);
    const std::string where = "pattern element " + std::to_string(i + 1);
    if (is_string(e)) {
      NSString* s = nsstring_utf8(e);
      if (s == nil) refuse(where + " is not UTF-8 text");
      // The platform's predicate takes a malformed expression for one that
      // matches nothing.
      if (regex && [NSRegularExpression regularExpressionWithPattern:s options:0 error:nullptr] == nil)
        refuse(where + " is not a regular expression");
      t.compare(i, [NSString class], textOp, s);
    } else if (is_number(e) || is_character(e)) {
      t.compare(i, [NSNumber class], @"==", nsnumber_of(e));
    } else if (is_vector(e)) {
      t.compare(i, [NSArray class], @"==", ToPlatform(sc).arrayOfVector(e).autoreleased());
    } else if (is_pair(e) && is_symbol(car(e))) {
      const std::string op = symname(car(e));
      if (!is_comparison_operator(op))
        refuse("unknown operator \"" + op + "\" in " + where + ": only < <= > >= == != compare");
      if (!is_number(cdr(e)) && !is_character(cdr(e))) refuse("the comparison of " + where + " needs a number");
      t.compare(i, [NSNumber class], [NSString stringWithUTF8String:op.c_str()], nsnumber_of(cdr(e)));
      if (t.sortPosition < 0) t.sortPosition = static_cast<long>(i);
    } else if (e == sc->T) {
      t.classes.push_back({[NSObject class]});
    } else {
      refuse(where + " must be a string, a number, a vector, (operator . number) or #t");
    }
  }
  return t;
}

// The tuples (arrays) of `array` with at least `classes` elements, each of its
// class.
Owned<NSMutableArray> candidate_tuples(NSArray* array, const std::vector<ClassAt>& classes) {
  Owned<NSMutableArray> found = make_owned<NSMutableArray>();
  for (NSUInteger i = 0; i < [array count]; i++) {
    id tuple = [array objectAtIndex:i];
    if (![tuple isKindOfClass:[NSArray class]] || [tuple count] < classes.size()) continue;
    bool fits = true;
    for (size_t k = 0; k < classes.size() && fits; k++) fits = [[tuple objectAtIndex:k] isKindOfClass:classes[k].kind];
    if (fits) [found.get() addObject:tuple];
  }
  return found;
}

NSArray* tuple_array(cell* c) {
  id array = objc_object(c);
  if (array != nil && ![array isKindOfClass:[NSArray class]]) refuse("the object is not an array of tuples");
  return array;
}

}  // namespace

// ---- entry points ---------------------------------------------------------------

cell* NativeScheme::stringToNSString(scheme* sc, cell* args) {
  return guarded(sc, "objc:string->nsstring", [&] {
    cell* s = argument(args, 0);
    Owned<NSString> text([[NSString alloc] initWithBytes:string_value(s)
                                                  length:static_cast<NSUInteger>(s->_object._string._length)
                                                encoding:NSUTF8StringEncoding]);
    if (text.get() == nil) refuse("the string is not UTF-8 text");
    return cell_of(sc, text);
  });
}

cell* NativeScheme::NSStringToString(scheme* sc, cell* args) {
  return guarded(sc, "objc:nsstring->string", [&] {
    cell* c = argument(args, 0);
    if (!is_objc(c)) return sc->NIL;
    id object = objc_object(c);
    NSString* text = [object isKindOfClass:[NSString class]]
                         ? object
                         : [NSString stringWithUTF8String:bounded_description(object, MAX_DESCRIPTION_BYTES).c_str()];
    cell* s = text == nil ? nullptr : scheme_string(sc, text);
    if (s != nullptr) return s;
    CPPBridge::append(CPPBridge::Style::error, "Bad String!");
    return sc->F;
  });
}

cell* NativeScheme::numberToNSNumber(scheme* sc, cell* args) {
  return guarded(sc, "objc:number->nsnumber", [&] {
    cell* n = argument(args, 0);
    if (!is_number(n) && !is_character(n)) refuse("the argument is not a number");
    return mk_objc_retained(sc, nsnumber_of(n));
  });
}

cell* NativeScheme::NSNumberToNumber(scheme* sc, cell* args) {
  return guarded(sc, "objc:nsnumber->number", [&] {
    cell* c = argument(args, 0);
    if (!is_objc(c)) return sc->NIL;
    id n = objc_object(c);
    if (![n isKindOfClass:[NSNumber class]]) refuse("the object is not an NSNumber");
    return scheme_number(sc, n);
  });
}

cell* NativeScheme::listToNSArray(scheme* sc, cell* args) {
  return guarded(sc, "objc:list->nsarray", [&] {
    cell* list = argument(args, 0);
    if (list_length(sc, list) < 0) refuse("the argument is not a proper list");
    Owned<NSMutableArray> array = ToPlatform(sc).arrayOfList(list);
    return cell_of(sc, array);
  });
}

cell* NativeScheme::vectorToNSArray(scheme* sc, cell* args) {
  return guarded(sc, "objc:vector->nsarray", [&] {
    cell* vector = argument(args, 0);
    if (!is_vector(vector)) refuse("the argument is not a vector");
    Owned<NSMutableArray> array = ToPlatform(sc).arrayOfVector(vector);
    return cell_of(sc, array);
  });
}

cell* NativeScheme::listToNSDictionary(scheme* sc, cell* args) {
  return guarded(sc, "objc:list->nsdictionary", [&] {
    cell* alist = argument(args, 0);
    if (list_length(sc, alist) < 0) refuse("the argument is not an association list");
    try {
      Owned<NSMutableDictionary> dictionary = ToPlatform(sc).dictionaryOfAList(alist);
      return cell_of(sc, dictionary);
    } catch (const EmptyListAnswer&) {
      return sc->NIL;
    }
  });
}

cell* NativeScheme::NSArrayToList(scheme* sc, cell* args) {
  return guarded(sc, "objc:nsarray->list", [&] {
    NSArray* array = object_of_class(argument(args, 0), [NSArray class], "an array");
    return array == nil ? sc->NIL : ToScheme(sc).listOf(array);
  });
}

cell* NativeScheme::NSArrayToVector(scheme* sc, cell* args) {
  return guarded(sc, "objc:nsarray->vector", [&] {
    NSArray* array = object_of_class(argument(args, 0), [NSArray class], "an array");
    return array == nil ? sc->NIL : ToScheme(sc).vectorOf(array);
  });
}

cell* NativeScheme::NSDictionaryToAList(scheme* sc, cell* args) {
  return guarded(sc, "objc:nsdictionary->list", [&] {
    NSDictionary* dictionary = object_of_class(argument(args, 0), [NSDictionary class], "a dictionary");
    return dictionary == nil ? sc->NIL : ToScheme(sc).alistOf(dictionary);
  });
}

cell* NativeScheme::listToCIColor(scheme* sc, cell* args) {
  return guarded(sc, "objc:list->cicolor", [&] {
    cell* list = argument(args, 0);
    const int32_t n = list_length(sc, list);
    if (n != 3 && n != 4) {
      CPPBridge::error("Error. Bad List Size: List must be (x) (x y) (x y z) or (x y z w)");
      return sc->F;
    }
    float c[4] = {0, 0, 0, 1};
    int i = 0;
    for (cell* p = list; is_pair(p); p = cdr(p), i++) {
      if (!is_number(car(p))) refuse("component " + std::to_string(i + 1) + " is not a number");
      c[i] = static_cast<float>(rvalue(car(p)));
    }
    CIColor* color = n == 3 ? [CIColor colorWithRed:c[0] green:c[1] blue:c[2]]
                            : [CIColor colorWithRed:c[0] green:c[1] blue:c[2] alpha:c[3]];
    return mk_objc_retained(sc, color);
  });
}

cell* NativeScheme::CIColorToList(scheme* sc, cell* args) {
  return guarded(sc, "objc:cicolor->list", [&] {
    CIColor* color = object_of_class(argument(args, 0), [CIColor class], "a CIColor");
    if (color == nil) return sc->NIL;
    const CGFloat* components = [color components];
    Root list(sc);
    for (size_t i = [color numberOfComponents]; i-- > 0;) list.set(cons(sc, mk_real(sc, components[i]), list.get()));
    return list.get();
  });
}

cell* NativeScheme::vectorToCIVector(scheme* sc, cell* args) {
  return guarded(sc, "objc:vector->civector", [&] {
    cell* v = argument(args, 0);
    if (!is_vector(v)) refuse("the argument is not a vector");
    if (v->_size < 1 || v->_size > 4) {
      CPPBridge::error("Error. Bad Vector Size: Vector must be #(x) #(x y) #(x y z) or #(x y z w)");
      return sc->F;
    }
    CGFloat x[4] = {0, 0, 0, 0};
    for (uint32_t i = 0; i < v->_size; i++) {
      if (!is_number(vector_elem(v, i))) refuse("element " + std::to_string(i + 1) + " is not a number");
      x[i] = rvalue(vector_elem(v, i));
    }
    CIVector* made = nil;
    switch (v->_size) {
      case 1: made = [CIVector vectorWithX:x[0]]; break;
      case 2: made = [CIVector vectorWithX:x[0] Y:x[1]]; break;
      case 3: made = [CIVector vectorWithX:x[0] Y:x[1] Z:x[2]]; break;
      default: made = [CIVector vectorWithX:x[0] Y:x[1] Z:x[2] W:x[3]]; break;
    }
    return mk_objc_retained(sc, made);
  });
}

cell* NativeScheme::CIVectorToVector(scheme* sc, cell* args) {
  return guarded(sc, "objc:civector->vector", [&] {
    CIVector* v = object_of_class(argument(args, 0), [CIVector class], "a CIVector");
    if (v == nil) return sc->NIL;
    const size_t n = [v count];
    Root vector(sc, mk_vector(sc, static_cast<int32_t>(n)));
    for (size_t i = 0; i < n; i++) set_vector_elem(sc, vector.get(), static_cast<int64_t>(i), mk_real(sc, [v valueAtIndex:i]));
    return vector.get();
  });
}

cell* NativeScheme::nsstringWithFormatWrapper(scheme* sc, cell* args) {
  return guarded(sc, "objc:string:with-format", [&] {
    if (!has_argument(args, 0) || !is_string(argument(args, 0))) {
      CPPBridge::append(CPPBridge::Style::error, "First arg must be the format string");
      return sc->F;
    }
    cell* format = argument(args, 0);
    int count = 0;
    for (cell* a = cdr(args); is_pair(a); a = cdr(a), count++)
      if (!is_objc(car(a)) && !is_string(car(a)) && !is_number(car(a)) && !is_character(car(a))) {
        CPPBridge::append(CPPBridge::Style::error,
                          "Bad argument to string format:  only accepts objc objects, strings or numbers");
        return sc->F;
      }
    const std::string text = format_text(
        std::string(string_value(format), static_cast<size_t>(format->_object._string._length)), cdr(args), count);
    Owned<NSString> made([[NSString alloc] initWithBytes:text.data()
                                                  length:text.size()
                                                encoding:NSUTF8StringEncoding]);
    if (made.get() == nil) refuse("the formatted text is not UTF-8");
    return cell_of(sc, made);
  });
}

cell* NativeScheme::tuplesWithObjectTypeAtIndex(scheme* sc, cell* args) {
  return guarded(sc, "objc:tuples-with-class-at-index", [&] {
    NSArray* array = tuple_array(argument(args, 0));
    NSString* name = nsstring_of(argument(args, 1));
    cell* index = argument(args, 2);
    if (!is_exact_integer(index)) refuse("the index must be an exact integer");
    if (exact_integer(index) < 0) refuse("the index " + std::to_string(exact_integer(index)) + " is negative");
    Class kind = name == nil ? Nil : NSClassFromString(name);
    if (kind == Nil) refuse(std::string("no class is named \"") + string_value(argument(args, 1)) + "\"");
    const NSUInteger at = static_cast<NSUInteger>(exact_integer(index));
    Owned<NSMutableArray> found = make_owned<NSMutableArray>();
    for (NSUInteger i = 0; i < [array count]; i++) {
      id tuple = [array objectAtIndex:i];
      if ([tuple isKindOfClass:[NSArray class]] && [tuple count] > at && [[tuple objectAtIndex:at] isKindOfClass:kind])
        [found.get() addObject:tuple];
    }
    return cell_of(sc, found);
  });
}

cell* NativeScheme::matchTuplesInArray(scheme* sc, cell* args) {
  return guarded(sc, "objc:match-tuples-in-nsarray", [&] {
    NSArray* array = tuple_array(argument(args, 0));
    const bool regex = argument(args, 1) == sc->T;
    TuplePattern pattern = parse_pattern(sc, cdr(cdr(args)), regex);
    Owned<NSMutableArray> found = candidate_tuples(array, pattern.classes);
    NSPredicate* predicate =
        [pattern.terms.get() count] == 0
            ? [NSPredicate predicateWithFormat:@"TRUEPREDICATE"]
            : [NSPredicate predicateWithFormat:[pattern.terms.get() componentsJoinedByString:@" AND "]
                                 argumentArray:pattern.values.get()];
    [found.get() filterUsingPredicate:predicate];
    if (pattern.sortPosition >= 0) {
      NSUInteger position = static_cast<NSUInteger>(pattern.sortPosition);
      [found.get() sortUsingFunction:myNumericTupleSort context:&position];
    }
    return cell_of(sc, found);
  });
}

extern "C" const NativeRows tlv_native_rows_objc_conversions{
    {52, "objc:tuples-with-class-at-index", NativeScheme::tuplesWithObjectTypeAtIndex},
    {53, "objc:match-tuples-in-nsarray", NativeScheme::matchTuplesInArray},
    {59, "objc:number->nsnumber", NativeScheme::numberToNSNumber},
    {60, "objc:string->nsstring", NativeScheme::stringToNSString},
    {61, "objc:nsnumber->number", NativeScheme::NSNumberToNumber},
    {62, "objc:objc->string", NativeScheme::NSStringToString},
    {63, "objc:nsstring->string", NativeScheme::NSStringToString},
    {64, "objc:list->nsarray", NativeScheme::listToNSArray},
    {65, "objc:vector->nsarray", NativeScheme::vectorToNSArray},
    {66, "objc:list->nsdictionary", NativeScheme::listToNSDictionary},
    {67, "objc:list->cicolor", NativeScheme::listToCIColor},
    {68, "objc:cicolor->list", NativeScheme::CIColorToList},
    {69, "objc:vector->civector", NativeScheme::vectorToCIVector},
    {70, "objc:civector->vector", NativeScheme::CIVectorToVector},
    {71, "objc:nsarray->list", NativeScheme::NSArrayToList},
    {72, "objc:nsarray->vector", NativeScheme::NSArrayToVector},
    {73, "objc:nsdictionary->list", NativeScheme::NSDictionaryToAList},
    {120, "objc:string:with-format", NativeScheme::nsstringWithFormatWrapper},
};

}  // namespace tlv
