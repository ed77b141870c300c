// Number lists into typed buffers: separated components read as intValue
// and floatValue read them (a component that is no number reads as 0),
// into 32-bit integers, Float32 values or pointers in the machine's order.
// Every index, offset, stride, count and length is checked against the
// inputs first; one that would read past them is nil and an error line.
// Thread: any.
#import "ObjCBridge/OBJCBridge.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CPPBridge/CPPBridge.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// The components, or nil after the error line when there is no text or
// separator to split by.
NSArray* split(const char* method, NSString* text, NSString* separator) {
  if (![text isKindOfClass:[NSString class]] || ![separator isKindOfClass:[NSString class]] ||
      [separator length] == 0) {
    CPPBridge::error((std::string(method) + ": needs a string and a separator that is not empty").c_str());
    return nil;
  }
  return [text componentsSeparatedByString:separator];
}

NSData* refuse(const char* method, const std::string& why) {
  CPPBridge::error((std::string(method) + ": " + why).c_str());
  return nil;
}

NSData* ints_of(const char* method, NSString* text, NSString* separator) {
  NSArray* parts = split(method, text, separator);
  if (parts == nil) return nil;
  NSMutableData* out = [NSMutableData dataWithLength:[parts count] * sizeof(int32_t)];
  int32_t* v = static_cast<int32_t*>([out mutableBytes]);
  for (NSUInteger i = 0; i < [parts count]; i++) v[i] = [[parts objectAtIndex:i] intValue];
  return out;
}

// Memory the run keeps for good (the index groups point into it):
// LeakSanitizer is told so.
void* kept_for_the_run(size_t bytes) {
  void* p = std::calloc(1, bytes ? bytes : 1);
#if defined(__SANITIZE_ADDRESS__)
  if (p != nullptr) __lsan_ignore_object(p);
#endif
  return p;
}

}  // namespace

@implementation OBJCBridge (Parsers)

+ (NSData*)intArrayFromString:(NSString*)text withSeparator:(NSString*)separator {
  return ints_of("intArrayFromString:withSeparator:", text, separator);
}

+ (NSData*)uintArrayFromString:(NSString*)text withSeparator:(NSString*)separator {
  return ints_of("uintArrayFromString:withSeparator:", text, separator);
}

+ (NSData*)floatArrayFromString:(NSString*)text withSeparator:(NSString*)separator {
  NSArray* parts = split("floatArrayFromString:withSeparator:", text, separator);
  if (parts == nil) return nil;
  NSMutableData* out = [NSMutableData dataWithLength:[parts count] * sizeof(float)];
  float* v = static_cast<float*>([out mutableBytes]);
  for (NSUInteger i = 0; i < [parts count]; i++) {
    v[i] = [[parts objectAtIndex:i] floatValue];
    NSLog(@"VAL %i,%f", static_cast<int>(i), static_cast<double>(v[i]));
  }
  return out;
}

+ (NSData*)normalizedArrayFrom:(NSString*)values
               usingIndexArray:(NSString*)indices
          withIndexArrayOffset:(int)offset
          withIndexArrayStride:(int)stride
                 withSeparator:(NSString*)separator
                 andDimensions:(int)dimensions {
  const char* method = "normalizedArrayFrom:usingIndexArray:...";
  NSArray* v = split(method, values, separator);
  NSArray* k = v ? split(method, indices, separator) : nil;
  if (k == nil) return nil;
  if (stride < 1 || dimensions < 1 || offset < 0)
    return refuse(method, "the stride and dimensions must be 1 or more and the offset 0 or more");
  const uint64_t groups = [v count] / static_cast<uint64_t>(dimensions);
  const uint64_t n = [k count] / static_cast<uint64_t>(stride);
  if (n > 0 && static_cast<uint64_t>(offset) + (n - 1) * static_cast<uint64_t>(stride) >= [k count])
    return refuse(method, "the offset and stride reach past the " + std::to_string([k count]) + " indices");
  NSMutableData* out = [NSMutableData dataWithLength:n * static_cast<uint64_t>(dimensions) * sizeof(float)];
  float* o = static_cast<float*>([out mutableBytes]);
  for (uint64_t i = 0; i < n; i++) {
    const int index = [[k objectAtIndex:static_cast<NSUInteger>(offset + i * stride)] intValue];
    if (index < 0 || static_cast<uint64_t>(index) >= groups)
      return refuse(method, "index " + std::to_string(index) + " is not one of the " + std::to_string(groups) +
                                " groups of values");
    for (int d = 0; d < dimensions; d++)
      o[i * dimensions + d] = [[v objectAtIndex:static_cast<NSUInteger>(index) * dimensions + d] floatValue];
  }
  return out;
}

+ (NSData*)makeIndexArrayFromCountArray:(NSString*)counts withSeparator:(NSString*)separator {
  const char* method = "makeIndexArrayFromCountArray:withSeparator:";
  NSArray* parts = split(method, counts, separator);
  if (parts == nil) return nil;
  std::vector<int64_t> c;
  int64_t total = 0;
  for (NSUInteger i = 0; i < [parts count]; i++) {
    c.push_back([[parts objectAtIndex:i] intValue]);
    if (c.back() < 0) return refuse(method, "a count is negative");
    total += c.back();
    if (total > INT32_MAX) return refuse(method, "the counts add up to more than 32-bit indices reach");
  }
  auto* block = static_cast<int32_t*>(kept_for_the_run(static_cast<size_t>(total) * sizeof(int32_t)));
  auto* groups = static_cast<int32_t**>(kept_for_the_run(c.size() * sizeof(int32_t*)));
  if (block == nullptr || groups == nullptr) return refuse(method, "out of memory");
  for (int64_t i = 0; i < total; i++) block[i] = static_cast<int32_t>(i);
  int64_t start = 0;
  for (size_t g = 0; g < c.size(); g++) {
    groups[g] = block + start;
    start += c[g];
  }
  return [NSData dataWithBytesNoCopy:groups length:c.size() * sizeof(int32_t*) freeWhenDone:NO];
}

+ (NSData*)splitFloatArrayIntoMultiDimensionalArray:(NSData*)floats dimensions:(NSData*)lengths {
  const char* method = "splitFloatArrayIntoMultiDimensionalArray:dimensions:";
  if (![floats isKindOfClass:[NSData class]] || ![lengths isKindOfClass:[NSData class]])
    return refuse(method, "needs two data objects");
  const size_t m = [lengths length] / sizeof(int32_t);
  const size_t available = [floats length] / sizeof(float);
  const auto* l = static_cast<const unsigned char*>([lengths bytes]);
  std::vector<const float*> pointers;
  const float* base = static_cast<const float*>([floats bytes]);
  uint64_t start = 0;
  for (size_t g = 0; g < m; g++) {
    int32_t length = 0;
    std::memcpy(&length, l + g * sizeof(int32_t), sizeof length);
    if (length < 0) return refuse(method, "a length is negative");
    pointers.push_back(base + start);
    start += static_cast<uint64_t>(length);
    if (start > available)
      return refuse(method, "the lengths add up to more than the " + std::to_string(available) + " floats");
  }
  return [NSData dataWithBytes:pointers.data() length:pointers.size() * sizeof(const float*)];
}

@end

// Named to the linker: nothing else refers to this category of the static library.
extern "C" const char tlv_objcbridge_parsers = 0;
