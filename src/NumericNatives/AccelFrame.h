// The argument frame of the Accelerate dispatchers ("gfx:vdsp", "gfx:veclib",
// "gfx:vimage", "gfx:vimagef"): the op code, then every further argument
// sorted by its kind into growable lists, and the checks a code's row runs on
// them. Every check of a row runs before its function is called, so a refused
// call writes nothing.
// Thread: executer of the calling process; the frame and scratch are per thread.
#pragma once

#include <cstdint>
#include <vector>

#include "ObjCBridge/BridgeHooks.h"
#include "scheme/scheme.h"

namespace tlv::numeric {

// ---- types -------------------------------------------------------------------

// How a dispatcher sorts its arguments. VDSP and VECLIB: objects are
// buffers and must be data objects; VECLIB keeps no reals. IMAGE: bitmaps go
// to the images, data objects to the data, other objects are skipped.
enum class FrameRules { VDSP, VECLIB, IMAGE };

// One call's lists, in the order the arguments came. The vectors only grow:
// each call clears them and keeps their room, so steady use allocates nothing.
struct Frame {
  const char* who = "";     // the native's Scheme name, for the check lines
  const char* family = "";  // "vDSP", "vec", "vImage": the shortfall line's name
  const char* bufferWord = "buffer";  // how the check lines name an element of `buffers`
  int64_t code = -1;        // the op code; -1 when the first argument is no integer
  std::vector<DataView> buffers;  // b0, b1, … (VDSP, VECLIB); d0, d1, … (IMAGE)
  std::vector<ImageView> images;  // m0, m1, … (IMAGE)
  std::vector<int64_t> integers;  // i0, i1, …
  std::vector<double> reals;      // r0, r1, …
  bool badObject = false;         // VDSP, VECLIB: an object that is no data object was met
};

// The extent of a vector a function touches: `count` elements, element n at
// base + n·stride (in elements of the buffer).
struct Extent {
  uint64_t count = 0;
  int64_t stride = 1;
  uint64_t base = 0;
};

// ---- helpers -----------------------------------------------------------------

// The calling thread's frame, filled from the arguments by the rules: the
// code from the first argument, then each further argument by kind, with
// "Bad Type" for an argument of no usable kind (skipped) and "Bad Type: Must
// be NSData" for an object that must be a data object and is not (the call
// then answers #f once its code is known to be in range).
Frame& read_frame(cell* args, FrameRules rules, const char* who, const char* family);

// The checks of one call, run in the row's order; the first that fails
// writes its line and every later one is passed over, so `ok()` then is
// false and the row answers #f without calling anything.
class FrameChecks {
 public:
  explicit FrameChecks(Frame& frame) : frame_(frame) {}

  // The frame holds at least these many of each list; otherwise "<family> op
  // <code> needs <n> buffers, <n> integers, <n> reals" (images: "… needs <n>
  // images, <n> data, <n> integers, <n> reals").
  bool needs(int buffers, int integers, int reals);
  bool needsImages(int images, int data, int integers, int reals);

  // Integer i as a count, 0 … most (2^32 − 1 unless given), or as a signed 32-bit value (a
  // stride, a flag, an order or an integer operand); 0 after a refusal line
  // naming the parameter and its value.
  uint64_t count(int i, const char* name, uint64_t most = 4294967295u);
  int64_t signed32(int i, const char* name);
  double real(int i) const { return frame_.reals[static_cast<size_t>(i)]; }
  int64_t integer(int i) const { return frame_.integers[static_cast<size_t>(i)]; }

  // Buffer b (or data d) holding the extent in elements of T, read or
  // written: the address of its element `base` (of its storage when the
  // extent is empty). A written buffer must be an NSMutableData. After a
  // refusal `ok()` is false and the address is not to be used.
  template <class T>
  const T* in(int b, const char* name, Extent e) {
    return static_cast<const T*>(place(b, name, e, sizeof(T), element_name<T>(), false));
  }
  template <class T>
  T* out(int b, const char* name, Extent e) {
    return static_cast<T*>(place(b, name, e, sizeof(T), element_name<T>(), true));
  }
  // The whole elements of T that buffer b holds.
  template <class T>
  uint64_t elements(int b) const {
    return frame_.buffers[static_cast<size_t>(b)].length / sizeof(T);
  }

  // Refuses the call with "<who> <code>: <text>" unless a check failed before.
  void fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool ok() const { return ok_; }
  Frame& frame() { return frame_; }

 private:
  template <class T>
  static const char* element_name();
  void* place(int b, const char* name, Extent e, size_t size, const char* element, bool written);

  Frame& frame_;
  bool ok_ = true;
};

template <>
inline const char* FrameChecks::element_name<float>() { return "floats"; }
template <>
inline const char* FrameChecks::element_name<double>() { return "doubles"; }
template <>
inline const char* FrameChecks::element_name<int32_t>() { return "32-bit integers"; }
template <>
inline const char* FrameChecks::element_name<uint32_t>() { return "unsigned 32-bit integers"; }
template <>
inline const char* FrameChecks::element_name<int16_t>() { return "16-bit integers"; }
template <>
inline const char* FrameChecks::element_name<uint8_t>() { return "bytes"; }

}  // namespace tlv::numeric
