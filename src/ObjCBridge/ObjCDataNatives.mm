// Typed byte buffers: elements of data objects by machine type, scaled
// sample conversions, vectors to and from buffers, windows, bitmap copies.
// Every data object made here is an NSMutableData (windows on immutable data
// excepted) and goes back in an object cell that owns one reference.
// Thread: executer of the calling process.
#import <AppKit/NSBitmapImageRep.h>
#import <Foundation/Foundation.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/NativeRegistry.h"
#include "NativeScheme/NativeScheme.h"
#include "ObjCBridge/ObjCCells.h"
#include "ObjCBridge/ObjCTry.h"
#include "scheme/heap.h"
#include "scheme/native_args.h"
#include "scheme/scheme_hooks.h"

// ---- windows ---------------------------------------------------------------

// A window on bytes of a parent data object, made by "objc:data:subref". It
// retains its parent, so the bytes live as long as the window, and asks the
// parent for its bytes at every access, so a parent whose storage moved (a
// mutable one that grew) is still read in the right place. Its length is the
// one asked for, cut to what the parent still holds past the offset (0 when
// the parent shrank below it): a window never reaches past its parent.
// Windows on an NSMutableData are mutable (writes go to the parent's bytes)
// but keep their length; windows on immutable data are immutable.
static NSUInteger tlv_window_length(NSData* parent, NSUInteger offset, NSUInteger length) {
  const NSUInteger held = [parent length];
  if (offset >= held) return 0;
  return held - offset < length ? held - offset : length;
}

@interface TLVDataWindow : NSData {
  NSData* parent_;
  NSUInteger offset_;  // bytes into the parent
  NSUInteger length_;  // bytes asked for
}
- (id)initWithParent:(NSData*)parent offset:(NSUInteger)offset length:(NSUInteger)length;
@end

@implementation TLVDataWindow
- (id)initWithParent:(NSData*)parent offset:(NSUInteger)offset length:(NSUInteger)length {
  self = [super init];
  if (self != nil) {
    parent_ = [parent retain];
    offset_ = offset;
    length_ = length;
  }
  return self;
}
// NSData's -init comes here; a window has no storage of its own.
- (id)initWithBytesNoCopy:(void*)bytes length:(NSUInteger)length freeWhenDone:(BOOL)shouldFree {
  return self;
}
- (NSUInteger)length {
  return tlv_window_length(parent_, offset_, length_);
}
- (const void*)bytes {
  return static_cast<const char*>([parent_ bytes]) + offset_;
}
- (void)dealloc {
  [parent_ release];
  [super dealloc];
}
@end

@interface TLVMutableDataWindow : NSMutableData {
  NSMutableData* parent_;
  NSUInteger offset_;  // bytes into the parent
  NSUInteger length_;  // bytes asked for
}
- (id)initWithParent:(NSMutableData*)parent offset:(NSUInteger)offset length:(NSUInteger)length;
@end

@implementation TLVMutableDataWindow
- (id)initWithParent:(NSMutableData*)parent offset:(NSUInteger)offset length:(NSUInteger)length {
  self = [super init];
  if (self != nil) {
    parent_ = [parent retain];
    offset_ = offset;
    length_ = length;
  }
  return self;
}
// NSMutableData's -init comes here; a window has no storage of its own.
- (id)initWithBytesNoCopy:(void*)bytes length:(NSUInteger)length freeWhenDone:(BOOL)shouldFree {
  return self;
}
- (NSUInteger)length {
  return tlv_window_length(parent_, offset_, length_);
}
- (const void*)bytes {
  return static_cast<const char*>([parent_ bytes]) + offset_;
}
- (void*)mutableBytes {
  return static_cast<char*>([parent_ mutableBytes]) + offset_;
}
- (void)setLength:(NSUInteger)length {
  [NSException raise:NSInvalidArgumentException
              format:@"A window on data keeps its length (%lu bytes)", static_cast<unsigned long>(length_)];
}
- (void)dealloc {
  [parent_ release];
  [super dealloc];
}
@end

namespace tlv {

namespace {

// ---- helpers ---------------------------------------------------------------

// Nested vectors deeper than this are refused (a vector may hold itself).
constexpr size_t MAX_VECTOR_DEPTH = 256;
// The most numbers a vector becomes, as many as a vector holds.
constexpr uint64_t MAX_BUFFER_ELEMENTS = std::numeric_limits<int32_t>::max();

// An error line naming the native.
void report(const char* native, const std::string& what) {
  CPPBridge::error((std::string(native) + ": " + what).c_str());
}

// The error line, and the native's answer after it.
cell* reject(scheme* sc, const char* native, const std::string& what) {
  report(native, what);
  return sc->F;
}

// A native's body with platform exceptions turned into C++ exceptions, which
// end the evaluation with their reason.
template <typename F>
cell* guarded(F&& body) {
  cell* result = nullptr;
  objc_try([&] { result = body(); });
  return result;
}

// The data object of an object cell, or nil for any other value.
NSData* data_of(cell* c) {
  if (!is_objc(c)) return nil;
  id object = objc_object(c);
  return [object isKindOfClass:[NSData class]] ? static_cast<NSData*>(object) : nil;
}

NSMutableData* mutable_data_of(cell* c) {
  NSData* data = data_of(c);
  return [data isKindOfClass:[NSMutableData class]] ? static_cast<NSMutableData*>(data) : nil;
}

NSBitmapImageRep* image_of(cell* c) {
  if (!is_objc(c)) return nil;
  id object = objc_object(c);
  return [object isKindOfClass:[NSBitmapImageRep class]] ? static_cast<NSBitmapImageRep*>(object) : nil;
}

// An exact integer, or a character as its code.
bool exact_integer(cell* c, int64_t& out) {
  if (is_character(c)) {
    out = charvalue(c);
    return true;
  }
  if (!is_num_integer(c)) return false;
  out = ivalue(c);
  return true;
}

// Truncated toward zero and held within D's range (NaN gives 0).
template <typename D>
D saturated(double v) {
  const double above = std::ldexp(1.0, std::numeric_limits<D>::digits);  // D's maximum + 1
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<D>::min())) return std::numeric_limits<D>::min();
  if (v >= above) return std::numeric_limits<D>::max();
  return static_cast<D>(v);
}

// Truncated toward zero, the low bits of D kept: the low bits of the real's
// exact integer, so a huge one gives 0 (as do NaN and infinities).
template <typename D>
D wrapped(double v) {
  if (!std::isfinite(v)) return 0;
  const double t = std::trunc(v);
  const uint64_t magnitude = static_cast<uint64_t>(std::fmod(std::fabs(t), 18446744073709551616.0));
  return static_cast<D>(t < 0 ? 0 - magnitude : magnitude);
}

// The low 64 bits of a number's integer, a real or rational truncated toward
// zero first; false for a non-number and for an infinite or NaN real.
bool integer_bits(cell* c, uint64_t& bits) {
  if (is_character(c)) {
    bits = static_cast<uint64_t>(charvalue(c));
    return true;
  }
  if (!is_number(c)) return false;
  if (nvalue(c).num_type != NUM_REAL) {
    bits = static_cast<uint64_t>(ivalue(c));
    return true;
  }
  if (!std::isfinite(rvalue(c))) return false;
  bits = wrapped<uint64_t>(rvalue(c));
  return true;
}

// A new zero-filled data object of `bytes` bytes, autoreleased; nil when
// there is no memory for it.
NSMutableData* new_data(size_t bytes) { return [NSMutableData dataWithLength:bytes]; }

// ---- element access --------------------------------------------------------

// Where element (index) of T lies in the data of (data index ...), or null
// after an error line: the data must be one, the index an exact integer
// within it, and the data an NSMutableData when it is written.
template <typename T>
char* element_address(cell* args, const char* native, bool writing) {
  cell* first = argument(args, 0);
  NSData* data = data_of(first);
  if (data == nil) {
    report(native, "first arg must be an NSData object");
    return nullptr;
  }
  if (writing && mutable_data_of(first) == nil) {
    report(native, "the data is immutable (only an NSMutableData can be written)");
    return nullptr;
  }
  int64_t index = 0;
  if (!exact_integer(argument(args, 1), index)) {
    report(native, "index must be an exact integer");
    return nullptr;
  }
  const uint64_t count = [data length] / sizeof(T);
  if (index < 0 || static_cast<uint64_t>(index) >= count) {
    report(native,
           "index " + std::to_string(index) + " is outside the " + std::to_string(count) + " elements of the data");
    return nullptr;
  }
  char* base = writing ? static_cast<char*>([static_cast<NSMutableData*>(data) mutableBytes])
                       : const_cast<char*>(static_cast<const char*>([data bytes]));
  return base + static_cast<size_t>(index) * sizeof(T);
}

template <typename T>
T element_at(const char* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

template <typename T>
cell* get_integer(scheme* sc, cell* args, const char* native) {
  return guarded([&] {
    const char* at = element_address<T>(args, native, false);
    return at ? mk_integer(sc, static_cast<int64_t>(element_at<T>(at))) : sc->F;
  });
}

template <typename T>
cell* get_real(scheme* sc, cell* args, const char* native) {
  return guarded([&] {
    const char* at = element_address<T>(args, native, false);
    return at ? mk_real(sc, static_cast<double>(element_at<T>(at))) : sc->F;
  });
}

// Integer setters store the low bits of the value's integer.
template <typename T>
cell* set_integer(scheme* sc, cell* args, const char* native) {
  return guarded([&] {
    char* at = element_address<T>(args, native, true);
    if (at == nullptr) return sc->F;
    uint64_t bits = 0;
    if (!integer_bits(argument(args, 2), bits)) return reject(sc, native, "value must be a finite number");
    const T value = static_cast<T>(bits);
    std::memcpy(at, &value, sizeof value);
    return sc->T;
  });
}

template <typename T>
cell* set_real(scheme* sc, cell* args, const char* native) {
  return guarded([&] {
    char* at = element_address<T>(args, native, true);
    if (at == nullptr) return sc->F;
    cell* v = argument(args, 2);
    if (!is_number(v)) return reject(sc, native, "value must be a number");
    const T value = static_cast<T>(rvalue(v));
    std::memcpy(at, &value, sizeof value);
    return sc->T;
  });
}

// ---- scaled conversions ----------------------------------------------------

// (data [scale]) to a new data object of one D per whole S of the source,
// each op(element, scale); a scale that divides must not be 0.
template <typename S, typename D, D (*op)(double, double), bool divides>
cell* scale_data(scheme* sc, cell* args, const char* native, double default_scale) {
  return guarded([&] {
    NSData* source = data_of(argument(args, 0));
    if (source == nil) return reject(sc, native, "first arg must be an NSData object");
    double scale = default_scale;
    if (has_argument(args, 1)) {
      cell* s = argument(args, 1);
      if (!is_number(s)) return reject(sc, native, "scale must be a number");
      scale = rvalue(s);
      if (divides && scale == 0) return reject(sc, native, "scale must not be 0");
    }
    const size_t n = [source length] / sizeof(S);
    NSMutableData* result = new_data(n * sizeof(D));
    if (result == nil) return reject(sc, native, "no memory for " + std::to_string(n * sizeof(D)) + " bytes");
    const char* from = static_cast<const char*>([source bytes]);
    char* to = static_cast<char*>([result mutableBytes]);
    for (size_t i = 0; i < n; i++) {
      const D value = op(static_cast<double>(element_at<S>(from + i * sizeof(S))), scale);
      std::memcpy(to + i * sizeof(D), &value, sizeof value);
    }
    return mk_objc_retained(sc, result);
  });
}

double times_double(double x, double scale) { return x * scale; }
float times_float(double x, double scale) { return static_cast<float>(x * scale); }
float over_float(double x, double scale) { return static_cast<float>(x / scale); }
template <typename D>
D times_saturated(double x, double scale) {
  return saturated<D>(x * scale);
}
template <typename D>
D times_wrapped(double x, double scale) {
  return wrapped<D>(x * scale);
}

// ---- vectors and buffers ---------------------------------------------------

// The lengths met by following first elements down while they are vectors;
// false past MAX_VECTOR_DEPTH levels.
bool vector_shape(cell* v, std::vector<uint32_t>& lengths) {
  while (is_vector(v)) {
    if (lengths.size() == MAX_VECTOR_DEPTH) return false;
    lengths.push_back(v->_size);
    if (v->_size == 0) break;
    v = vector_elem(v, 0);
  }
  return true;
}

// Stores the numbers of a rectangular vector of the given shape depth first
// (row-major) from `at` on; on a ragged vector or a bad element, says why.
template <typename T, bool (*convert)(cell*, T&)>
bool flatten(cell* v, size_t depth, const std::vector<uint32_t>& lengths, T*& at, std::string& why) {
  const auto where = [depth](uint32_t i) {
    return "element " + std::to_string(i) + " at depth " + std::to_string(depth);
  };
  if (v->_size != lengths[depth]) {
    why = "ragged vector: a vector at depth " + std::to_string(depth) + " has " + std::to_string(v->_size) +
          " elements, not " + std::to_string(lengths[depth]);
    return false;
  }
  const bool inner = depth + 1 < lengths.size();
  for (uint32_t i = 0; i < v->_size; i++) {
    cell* e = vector_elem(v, i);
    if (inner) {
      if (!is_vector(e)) {
        why = "ragged vector: " + where(i) + " is not a vector";
        return false;
      }
      if (!flatten<T, convert>(e, depth + 1, lengths, at, why)) return false;
    } else if (is_vector(e)) {
      why = "ragged vector: " + where(i) + " is a vector among numbers";
      return false;
    } else if (!convert(e, *at++)) {
      why = where(i) + " is not a number";
      return false;
    }
  }
  return true;
}

bool float_of(cell* c, float& out) {
  if (!is_number(c)) return false;
  out = static_cast<float>(rvalue(c));
  return true;
}

template <typename T>
bool low_bits_of(cell* c, T& out) {
  uint64_t bits = 0;
  if (!integer_bits(c, bits)) return false;
  out = static_cast<T>(bits);
  return true;
}

template <typename T, bool (*convert)(cell*, T&)>
cell* vector_to_data(scheme* sc, cell* args, const char* native) {
  return guarded([&] {
    cell* v = argument(args, 0);
    if (!is_vector(v)) {
      CPPBridge::error("Arg must be a vector of floating point values");
      return sc->F;
    }
    std::vector<uint32_t> lengths;
    if (!vector_shape(v, lengths))
      return reject(sc, native, "vectors nest deeper than " + std::to_string(MAX_VECTOR_DEPTH) + " levels");
    // Vectors may share rows, so the count is bounded, not the cells behind it.
    uint64_t count = 1;
    for (uint32_t n : lengths)
      if (__builtin_mul_overflow(count, n, &count) || count > MAX_BUFFER_ELEMENTS)
        return reject(sc, native, "the vector holds more than " + std::to_string(MAX_BUFFER_ELEMENTS) + " numbers");
    const uint64_t bytes = count * sizeof(T);
    NSMutableData* result = new_data(bytes);
    if (result == nil) return reject(sc, native, "no memory for " + std::to_string(bytes) + " bytes");
    T* at = static_cast<T*>([result mutableBytes]);
    std::string why;
    if (count > 0 && !flatten<T, convert>(v, 0, lengths, at, why)) return reject(sc, native, why);
    return mk_objc_retained(sc, result);
  });
}

template <typename T>
cell* data_to_vector(scheme* sc, cell* args, const char* native, cell* (*make)(scheme*, T)) {
  return guarded([&] {
    NSData* data = data_of(argument(args, 0));
    if (data == nil) {
      CPPBridge::error("Arg must be an NSData object containing floating point values");
      return sc->F;
    }
    const uint64_t n = [data length] / sizeof(T);
    if (n > MAX_BUFFER_ELEMENTS)
      return reject(sc, native, "the data holds " + std::to_string(n) + " elements, more than a vector can");
    cell* v = mk_vector(sc, static_cast<int32_t>(n));
    gc_protected keep(sc, v);
    const char* from = static_cast<const char*>([data bytes]);
    for (uint64_t i = 0; i < n; i++)
      set_vector_elem(sc, v, static_cast<int64_t>(i), make(sc, element_at<T>(from + i * sizeof(T))));
    return v;
  });
}

cell* make_real_of_double(scheme* sc, double x) { return mk_real(sc, x); }
cell* make_real_of_float(scheme* sc, float x) { return mk_real(sc, static_cast<double>(x)); }
cell* make_integer_of_int32(scheme* sc, int32_t x) { return mk_integer(sc, x); }
cell* make_integer_of_int64(scheme* sc, int64_t x) { return mk_integer(sc, x); }

// ---- image copies ----------------------------------------------------------

// An image's pixel bytes: their count S and a checked byte offset o into them.
struct pixel_span {
  unsigned char* pixels;
  uint64_t size;    // bytes: bytesPerRow × pixelsHigh
  uint64_t offset;  // bytes, 0 … size
};

// The pixels of the image argument at `position` with the offset of (… offset);
// false after an error line.
bool image_span(cell* args, int position, const char* native, pixel_span& span) {
  NSBitmapImageRep* image = image_of(argument(args, position));
  if (image == nil) {
    report(native, std::string(position == 0 ? "first" : "second") + " arg must be an NSBitmapImageRep");
    return false;
  }
  span.pixels = [image bitmapData];
  const NSInteger rows = [image pixelsHigh], row = [image bytesPerRow];
  if (span.pixels == nullptr || rows <= 0 || row <= 0) {
    report(native, "the image has no pixel bytes");
    return false;
  }
  span.size = static_cast<uint64_t>(rows) * static_cast<uint64_t>(row);
  int64_t o = 0;
  if (!exact_integer(argument(args, 2), o)) {
    report(native, "offset must be an exact integer");
    return false;
  }
  if (o < 0 || static_cast<uint64_t>(o) > span.size) {
    report(native, "offset " + std::to_string(o) + " is outside the image's " + std::to_string(span.size) + " bytes");
    return false;
  }
  span.offset = static_cast<uint64_t>(o);
  return true;
}

}  // namespace

// ---- entry points ----------------------------------------------------------

cell* NativeScheme::objcGetCharAtIndexInData(scheme* sc, cell* args) {
  return get_integer<int8_t>(sc, args, "objc:data:get-char");
}
cell* NativeScheme::objcSetCharAtIndexInData(scheme* sc, cell* args) {
  return set_integer<int8_t>(sc, args, "objc:data:set-char");
}
cell* NativeScheme::objcGetUInt8AtIndexInData(scheme* sc, cell* args) {
  return get_integer<uint8_t>(sc, args, "objc:data:get-uint8");
}
cell* NativeScheme::objcSetUInt8AtIndexInData(scheme* sc, cell* args) {
  return set_integer<uint8_t>(sc, args, "objc:data:set-uint8");
}
cell* NativeScheme::objcGetUInt16AtIndexInData(scheme* sc, cell* args) {
  return get_integer<uint16_t>(sc, args, "objc:data:get-uint16");
}
cell* NativeScheme::objcSetUInt16AtIndexInData(scheme* sc, cell* args) {
  return set_integer<uint16_t>(sc, args, "objc:data:set-uint16");
}
cell* NativeScheme::objcGetSInt32AtIndexInData(scheme* sc, cell* args) {
  return get_integer<int32_t>(sc, args, "objc:data:get-sint32");
}
cell* NativeScheme::objcSetSInt32AtIndexInData(scheme* sc, cell* args) {
  return set_integer<int32_t>(sc, args, "objc:data:set-sint32");
}
cell* NativeScheme::objcGetUInt32AtIndexInData(scheme* sc, cell* args) {
  return get_integer<uint32_t>(sc, args, "objc:data:get-uint32");
}
cell* NativeScheme::objcSetUInt32AtIndexInData(scheme* sc, cell* args) {
  return set_integer<uint32_t>(sc, args, "objc:data:set-uint32");
}
cell* NativeScheme::objcGetSInt64AtIndexInData(scheme* sc, cell* args) {
  return get_integer<int64_t>(sc, args, "objc:data:get-sint64");
}
cell* NativeScheme::objcSetSInt64AtIndexInData(scheme* sc, cell* args) {
  return set_integer<int64_t>(sc, args, "objc:data:set-sint64");
}
// The bits read as signed, and their unsigned value on standard output.
cell* NativeScheme::objcGetUInt64AtIndexInData(scheme* sc, cell* args) {
  return guarded([&] {
    const char* at = element_address<uint64_t>(args, "objc:data:get-uint64", false);
    if (at == nullptr) return sc->F;
    const uint64_t bits = element_at<uint64_t>(at);
    scheme_stdout("DV: %llu", static_cast<unsigned long long>(bits));
    return mk_integer(sc, static_cast<int64_t>(bits));
  });
}
cell* NativeScheme::objcSetUInt64AtIndexInData(scheme* sc, cell* args) {
  return set_integer<uint64_t>(sc, args, "objc:data:set-uint64");
}
cell* NativeScheme::objcGetFloatAtIndexInData(scheme* sc, cell* args) {
  return get_real<float>(sc, args, "objc:data:get-float");
}
cell* NativeScheme::objcSetFloatAtIndexInData(scheme* sc, cell* args) {
  return set_real<float>(sc, args, "objc:data:set-float");
}
cell* NativeScheme::objcGetDoubleAtIndexInData(scheme* sc, cell* args) {
  return get_real<double>(sc, args, "objc:data:get-double");
}
cell* NativeScheme::objcSetDoubleAtIndexInData(scheme* sc, cell* args) {
  return set_real<double>(sc, args, "objc:data:set-double");
}

cell* NativeScheme::objcScaleFloatDataToDoubleData(scheme* sc, cell* args) {
  return scale_data<float, double, times_double, false>(sc, args, "objc:data:float->double", 1.0);
}
cell* NativeScheme::objcScaleDoubleDataToFloatData(scheme* sc, cell* args) {
  return scale_data<double, float, times_float, false>(sc, args, "objc:data:double->float", 1.0);
}
cell* NativeScheme::objcScaleDoubleDataToUInt64Data(scheme* sc, cell* args) {
  return scale_data<double, uint64_t, times_saturated<uint64_t>, false>(sc, args, "objc:data:double->uint64",
                                                                        18446744073709551616.0);
}
cell* NativeScheme::objcScaleDoubleDataToSInt64Data(scheme* sc, cell* args) {
  return scale_data<double, int64_t, times_saturated<int64_t>, false>(sc, args, "objc:data:double->sint64",
                                                                      9223372036854775808.0);
}
cell* NativeScheme::objcScaleFloatDataToSInt32Data(scheme* sc, cell* args) {
  return scale_data<float, int32_t, times_saturated<int32_t>, false>(sc, args, "objc:data:float->sint32", 2147483647.0);
}
cell* NativeScheme::objcScaleSInt32DataToFloatData(scheme* sc, cell* args) {
  return scale_data<int32_t, float, over_float, true>(sc, args, "objc:data:sint32->float", 2147483647.0);
}
cell* NativeScheme::objcScaleFloatDataToUInt32Data(scheme* sc, cell* args) {
  return scale_data<float, uint32_t, times_saturated<uint32_t>, false>(sc, args, "objc:data:float->uint32",
                                                                       4294967295.0);
}
cell* NativeScheme::objcScaleUInt32DataToFloatData(scheme* sc, cell* args) {
  return scale_data<uint32_t, float, over_float, true>(sc, args, "objc:data:uint32->float", 4294967295.0);
}
cell* NativeScheme::objcScaleFloatDataToCharData(scheme* sc, cell* args) {
  return scale_data<float, int8_t, times_wrapped<int8_t>, false>(sc, args, "objc:data:float->char", 127.0);
}
cell* NativeScheme::objcScaleCharDataToFloatData(scheme* sc, cell* args) {
  return scale_data<int8_t, float, over_float, true>(sc, args, "objc:data:char->float", 127.0);
}
cell* NativeScheme::objcScaleFloatDataToUInt8Data(scheme* sc, cell* args) {
  return scale_data<float, uint8_t, times_wrapped<uint8_t>, false>(sc, args, "objc:data:float->uint8", 255.0);
}
cell* NativeScheme::objcScaleUInt8DataToFloatData(scheme* sc, cell* args) {
  return scale_data<uint8_t, float, over_float, true>(sc, args, "objc:data:uint8->float", 255.0);
}

cell* NativeScheme::vectorToFloatData(scheme* sc, cell* args) {
  return vector_to_data<float, float_of>(sc, args, "objc:data:vector->float");
}
cell* NativeScheme::vectorToIntData(scheme* sc, cell* args) {
  return vector_to_data<int32_t, low_bits_of<int32_t>>(sc, args, "objc:data:vector->int");
}
cell* NativeScheme::vectorToDataUInt8(scheme* sc, cell* args) {
  return vector_to_data<uint8_t, low_bits_of<uint8_t>>(sc, args, "objc:data:vector->uint8");
}
cell* NativeScheme::dataToVectorDouble(scheme* sc, cell* args) {
  return data_to_vector<double>(sc, args, "objc:data:double->vector", make_real_of_double);
}
cell* NativeScheme::dataToVectorFloat(scheme* sc, cell* args) {
  return data_to_vector<float>(sc, args, "objc:data:float->vector", make_real_of_float);
}
cell* NativeScheme::dataToVectorSInt32(scheme* sc, cell* args) {
  return data_to_vector<int32_t>(sc, args, "objc:data:i32->vector", make_integer_of_int32);
}
cell* NativeScheme::dataToVectorSInt64(scheme* sc, cell* args) {
  return data_to_vector<int64_t>(sc, args, "objc:data:i64->vector", make_integer_of_int64);
}

// (data offset length): a window on those bytes of the data, holding it.
cell* NativeScheme::subrangeNSDataRef(scheme* sc, cell* args) {
  return guarded([&] {
    cell* first = argument(args, 0);
    NSData* data = data_of(first);
    if (data == nil) {
      CPPBridge::append(CPPBridge::Style::error, "First arg must an NSData object");
      return sc->F;
    }
    const char* native = "objc:data:subref";
    int64_t offset = 0, length = 0;
    if (!exact_integer(argument(args, 1), offset) || !exact_integer(argument(args, 2), length))
      return reject(sc, native, "offset and length must be exact integers");
    const uint64_t size = [data length];
    if (offset < 0 || length < 0 || static_cast<uint64_t>(offset) > size ||
        static_cast<uint64_t>(length) > size - static_cast<uint64_t>(offset))
      return reject(sc, native,
                    "a window of " + std::to_string(length) + " bytes at offset " + std::to_string(offset) +
                        " is outside the data's " + std::to_string(size) + " bytes");
    NSMutableData* mutableParent = mutable_data_of(first);
    id window = mutableParent != nil
                    ? [[TLVMutableDataWindow alloc] initWithParent:mutableParent offset:offset length:length]
                    : [[TLVDataWindow alloc] initWithParent:data offset:offset length:length];
    return mk_objc_retained(sc, [window autorelease]);
  });
}

// (image data offset): the image's pixel bytes from the offset on into the
// start of the data.
cell* NativeScheme::objcImageToData(scheme* sc, cell* args) {
  return guarded([&] {
    const char* native = "objc:data:from-image";
    pixel_span span{};
    if (!image_span(args, 0, native, span)) return sc->F;
    cell* second = argument(args, 1);
    if (data_of(second) == nil) return reject(sc, native, "second arg must be an NSData object");
    NSMutableData* data = mutable_data_of(second);
    if (data == nil) return reject(sc, native, "the data is immutable (only an NSMutableData can be written)");
    if ([data length] < span.size - span.offset) {
      CPPBridge::append(CPPBridge::Style::error, "NSData is to small to contain Image+offset");
      return sc->F;
    }
    if (span.size > span.offset) std::memcpy([data mutableBytes], span.pixels + span.offset, span.size - span.offset);
    return sc->T;
  });
}

// (data image offset): the data's bytes into the image's pixels from the
// offset on.
cell* NativeScheme::objcDataToImage(scheme* sc, cell* args) {
  return guarded([&] {
    const char* native = "objc:data:to-image";
    NSData* data = data_of(argument(args, 0));
    if (data == nil) return reject(sc, native, "first arg must be an NSData object");
    pixel_span span{};
    if (!image_span(args, 1, native, span)) return sc->F;
    const uint64_t length = [data length];
    if (span.size - span.offset < length) {
      CPPBridge::append(CPPBridge::Style::error, "Image+offset is to small to contain data");
      return sc->F;
    }
    if (length > 0) std::memcpy(span.pixels + span.offset, [data bytes], length);
    return sc->T;
  });
}

// (string): its bytes, without a terminating NUL.
cell* NativeScheme::string2Data(scheme* sc, cell* args) {
  return guarded([&] {
    cell* s = argument(args, 0);
    const char* text = string_value(s);
    const int32_t n = s->_object._string._length;
    scheme_logf(scheme_system_log, "length of cptr copy = %d", n);
    return mk_objc_retained(sc, [NSMutableData dataWithBytes:text length:static_cast<NSUInteger>(n)]);
  });
}

extern "C" const NativeRows tlv_native_rows_objc_data{
    {80, "objc:data:set-char", NativeScheme::objcSetCharAtIndexInData},
    {81, "objc:data:get-char", NativeScheme::objcGetCharAtIndexInData},
    {82, "objc:data:set-float", NativeScheme::objcSetFloatAtIndexInData},
    {83, "objc:data:get-float", NativeScheme::objcGetFloatAtIndexInData},
    {84, "objc:data:set-double", NativeScheme::objcSetDoubleAtIndexInData},
    {85, "objc:data:get-double", NativeScheme::objcGetDoubleAtIndexInData},
    {86, "objc:data:set-sint32", NativeScheme::objcSetSInt32AtIndexInData},
    {87, "objc:data:get-sint32", NativeScheme::objcGetSInt32AtIndexInData},
    {88, "objc:data:set-sint64", NativeScheme::objcSetSInt64AtIndexInData},
    {89, "objc:data:get-sint64", NativeScheme::objcGetSInt64AtIndexInData},
    {90, "objc:data:set-uint64", NativeScheme::objcSetUInt64AtIndexInData},
    {91, "objc:data:get-uint64", NativeScheme::objcGetUInt64AtIndexInData},
    {92, "objc:data:set-uint32", NativeScheme::objcSetUInt32AtIndexInData},
    {93, "objc:data:get-uint32", NativeScheme::objcGetUInt32AtIndexInData},
    {94, "objc:data:set-uint16", NativeScheme::objcSetUInt16AtIndexInData},
    {95, "objc:data:get-uint16", NativeScheme::objcGetUInt16AtIndexInData},
    {96, "objc:data:set-uint8", NativeScheme::objcSetUInt8AtIndexInData},
    {97, "objc:data:get-uint8", NativeScheme::objcGetUInt8AtIndexInData},
    {98, "objc:data:uint8->float", NativeScheme::objcScaleUInt8DataToFloatData},
    {99, "objc:data:float->uint8", NativeScheme::objcScaleFloatDataToUInt8Data},
    {100, "objc:data:char->float", NativeScheme::objcScaleCharDataToFloatData},
    {101, "objc:data:float->char", NativeScheme::objcScaleFloatDataToCharData},
    {102, "objc:data:sint32->float", NativeScheme::objcScaleSInt32DataToFloatData},
    {103, "objc:data:float->sint32", NativeScheme::objcScaleFloatDataToSInt32Data},
    {104, "objc:data:uint32->float", NativeScheme::objcScaleUInt32DataToFloatData},
    {105, "objc:data:float->uint32", NativeScheme::objcScaleFloatDataToUInt32Data},
    {106, "objc:data:double->uint64", NativeScheme::objcScaleDoubleDataToUInt64Data},
    {107, "objc:data:double->sint64", NativeScheme::objcScaleDoubleDataToSInt64Data},
    {108, "objc:data:float->double", NativeScheme::objcScaleFloatDataToDoubleData},
    {109, "objc:data:double->float", NativeScheme::objcScaleDoubleDataToFloatData},
    {110, "objc:data:double->vector", NativeScheme::dataToVectorDouble},
    {111, "objc:data:float->vector", NativeScheme::dataToVectorFloat},
    {112, "objc:data:i64->vector", NativeScheme::dataToVectorSInt64},
    {113, "objc:data:i32->vector", NativeScheme::dataToVectorSInt32},
    {114, "objc:data:vector->float", NativeScheme::vectorToFloatData},
    {115, "objc:data:vector->int", NativeScheme::vectorToIntData},
    {116, "objc:data:vector->uint8", NativeScheme::vectorToDataUInt8},
    {117, "objc:data:to-image", NativeScheme::objcDataToImage},
    {118, "objc:data:from-image", NativeScheme::objcImageToData},
    {119, "objc:data:subref", NativeScheme::subrangeNSDataRef},
    {292, "objc:string->nsdata", NativeScheme::string2Data},
};

}  // namespace tlv
