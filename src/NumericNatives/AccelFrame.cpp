// The Accelerate dispatchers' argument frame and its checks.
// Thread: executer of the calling process.
#include "NumericNatives/AccelFrame.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "NumericNatives/NumericSupport.h"

namespace tlv::numeric {

namespace {

// ---- helpers -----------------------------------------------------------------

constexpr int64_t MIN_SIGNED32 = -2147483648LL, MAX_SIGNED32 = 2147483647LL;

// An exact integer, or a character as its code.
bool integer_of(cell* c, int64_t* out) {
  if (is_character(c)) {
    *out = charvalue(c);
    return true;
  }
  if (!is_num_integer(c)) return false;
  *out = integer_value(c);
  return true;
}

// Files an object under images or buffers by what the bridge hooks say of it. Under the IMAGE
// rules an image is tried first, then data, and an object that is neither is only reported. Under
// the other rules only data will do, and a refusal also sets badObject.
void sort_object(cell* c, FrameRules rules, Frame& f) {
  void* object = objc_value(c);
  if (rules == FrameRules::IMAGE) {
    ImageView image;
    if (BRIDGE_HOOKS.imageView(object, &image) && image.isImage) {
      f.images.push_back(image);
      return;
    }
    DataView data;
    if (BRIDGE_HOOKS.dataView(object, &data) && data.isData) {
      f.buffers.push_back(data);
      return;
    }
    report("Bad Type");
    return;
  }
  DataView data;
  if (BRIDGE_HOOKS.dataView(object, &data) && data.isData) {
    f.buffers.push_back(data);
    return;
  }
  report("Bad Type: Must be NSData");
  f.badObject = true;
}

}  // namespace

// ---- the frame ---------------------------------------------------------------

Frame& read_frame(cell* args, FrameRules rules, const char* who, const char* family) {
  // Each thread has one frame, reused by every call: the reference returned is overwritten by the
  // next read_frame on that thread. Hence every field is reset before the early return.
  thread_local Frame f;
  f.who = who;
  f.family = family;
  f.bufferWord = rules == FrameRules::IMAGE ? "data" : "buffer";
  f.code = -1;
  f.buffers.clear();
  f.images.clear();
  f.integers.clear();
  f.reals.clear();
  f.badObject = false;
  if (!is_pair(args)) return f;
  int64_t code = 0;
  // The code stays -1 when the first argument is no integer, and a negative one becomes -1 as
  // well.
  if (integer_of(pair_car(args), &code)) f.code = code < 0 ? -1 : code;
  for (cell* rest = pair_cdr(args); is_pair(rest); rest = pair_cdr(rest)) {
    cell* c = pair_car(rest);
    int64_t i = 0;
    double r = 0;
    if (is_objc(c)) {
      sort_object(c, rules, f);
    } else if (integer_of(c, &i)) {
      // Integers are tried before general numbers, so an exact number or a character lands here
      // and not among the reals.
      f.integers.push_back(i);
    } else if (number_value(c, &r)) {
      // Under the VECLIB rules a real is dropped without a report.
      if (rules != FrameRules::VECLIB) f.reals.push_back(r);
    } else {
      // The element is skipped and reading goes on, so later values of the same kind move up one
      // index.
      report("Bad Type");
    }
  }
  return f;
}

// ---- checks ------------------------------------------------------------------

void FrameChecks::fail(const char* format, ...) {
  // Only the first failure is reported; what follows from it stays quiet. Text beyond 383
  // characters is cut.
  if (!ok_) return;
  ok_ = false;
  char text[384];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  report("%s %" PRId64 ": %s", frame_.who, frame_.code, text);
}

bool FrameChecks::needs(int buffers, int integers, int reals) {
  // The numbers are minimums, and extra arguments pass. An object or value refused by read_frame
  // shows up here as a shortage.
  if (frame_.buffers.size() >= static_cast<size_t>(buffers) && frame_.integers.size() >= static_cast<size_t>(integers) &&
      frame_.reals.size() >= static_cast<size_t>(reals))
    return true;
  ok_ = false;
  report("%s op %d needs %d buffers, %d integers, %d reals", frame_.family, static_cast<int>(frame_.code), buffers,
         integers, reals);
  return false;
}

bool FrameChecks::needsImages(int images, int data, int integers, int reals) {
  if (frame_.images.size() >= static_cast<size_t>(images) && frame_.buffers.size() >= static_cast<size_t>(data) &&
      frame_.integers.size() >= static_cast<size_t>(integers) && frame_.reals.size() >= static_cast<size_t>(reals))
    return true;
  ok_ = false;
  report("%s op %d needs %d images, %d data, %d integers, %d reals", frame_.family, static_cast<int>(frame_.code),
         images, data, integers, reals);
  return false;
}

uint64_t FrameChecks::count(int i, const char* name, uint64_t most) {
  const int64_t v = integer(i);
  // The sign is tested before the cast, which would turn -1 into a huge count. The 0 returned on
  // failure is also a valid count, so only ok_ tells them apart.
  if (v >= 0 && static_cast<uint64_t>(v) <= most) return static_cast<uint64_t>(v);
  fail("%s = %" PRId64 " is outside 0 to %" PRIu64, name, v, most);
  return 0;
}

int64_t FrameChecks::signed32(int i, const char* name) {
  const int64_t v = integer(i);
  if (v >= MIN_SIGNED32 && v <= MAX_SIGNED32) return v;
  fail("%s = %" PRId64 " is outside -2147483648 to 2147483647", name, v);
  return 0;
}

// The extent's lowest and highest element, in 128 bits: a count below 2^32
// times a stride within 32 bits stays far inside them.
void* FrameChecks::place(int b, const char* name, Extent e, size_t size, const char* element, bool written) {
  // After an earlier failure the extent may be built from replacement zeros, so no pointer is
  // given out. The index b is not checked here: needs or needsImages must have passed first.
  if (!ok_) return nullptr;
  const DataView& d = frame_.buffers[static_cast<size_t>(b)];
  if (written && !d.isMutable) {
    ok_ = false;
    report("Bad Type: output must be NSMutableData");
    return nullptr;
  }
  // An empty extent touches no element, so base and stride go unchecked and the start of the data
  // is returned.
  if (e.count > 0) {
    // With base 6, stride -2 and count 4 the span is -6, so low is 0 and high is 6: the buffer
    // must hold 7 elements.
    const __int128 span = static_cast<__int128>(e.count - 1) * e.stride;
    const __int128 low = static_cast<__int128>(e.base) + (span < 0 ? span : 0);
    const __int128 high = static_cast<__int128>(e.base) + (span > 0 ? span : 0);
    // The division rounds down, so a partial element at the end does not count: 30 bytes hold
    // three 8-byte elements.
    const uint64_t held = d.length / size;
    if (low < 0) {
      fail("%s (%s %d) with stride %" PRId64 " over %" PRIu64 " elements reaches element %" PRId64
           ", before its start",
           name, frame_.bufferWord, b, e.stride, e.count, static_cast<int64_t>(low));
      return nullptr;
    }
    if (high >= held) {
      const unsigned __int128 needed = static_cast<unsigned __int128>(high) + 1;
      // A need beyond 64 bits is printed as the largest 64-bit value with "or more".
      fail("%s (%s %d) holds %" PRIu64 " %s, %" PRIu64 "%s needed", name, frame_.bufferWord, b, held, element,
           needed > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(needed), needed > UINT64_MAX ? " or more" : "");
      return nullptr;
    }
    // The pointer is to the base element, not the lowest one; with a negative stride the elements
    // lie below it.
    return static_cast<char*>(d.bytes) + e.base * size;
  }
  return d.bytes;
}

}  // namespace tlv::numeric
