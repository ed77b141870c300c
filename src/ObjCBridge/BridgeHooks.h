// What the C++ libraries need of the platform's object runtime, as function
// pointers that do nothing until the Objective-C bridge fills them at start
// (tlv_bridge_init): making a thread known to the runtime, autorelease pools
// around each task and each queue drain, the run-time functions of compiled
// code that work on platform objects, and data and array objects read as
// plain memory, data objects and bitmaps viewed for work in place, and
// arrays, dictionaries and data objects built from C++.
// Thread: the pointers are written once by tlv_bridge_init before any other
// thread starts, and only read afterwards, by any thread.
#pragma once

#include <cstddef>

namespace tlv {

// A data object's storage as it is now: valid while the object lives
// unchanged in length.
struct DataView {
  bool isData = false;     // an NSData
  bool isMutable = false;  // an NSMutableData: `bytes` may be written
  void* bytes = nullptr;   // mutableBytes of an NSMutableData, bytes otherwise
  size_t length = 0;       // bytes
};

// A bitmap's pixel memory and layout as the object describes it.
struct ImageView {
  bool isImage = false;  // an NSBitmapImageRep (ours or the platform's own)
  unsigned char* data = nullptr;  // bitmapData: the first plane
  long width = 0, height = 0;     // pixels
  long bytesPerRow = 0;
  long bitsPerSample = 0, bitsPerPixel = 0, samplesPerPixel = 0;
  bool planar = false;
  unsigned format = 0;  // bitmapFormat bits: 1 alpha first, 2 not premultiplied, 4 float samples
};

struct BridgeHooks {
  // Makes the calling thread known to the object runtime; once per thread,
  // before its first message.
  void (*attachThread)();
  // Opens an autorelease pool on the calling thread; answers its token.
  void* (*pushPool)();
  // Drains the pool of that token (and any opened inside it).
  void (*popPool)(void* pool);
  // The bridge's run-time function of that name for compiled code
  // (llvm_objc_call and the others that need platform objects); null for a
  // name it does not have, and while there is no bridge.
  void* (*compiledCodeFunction)(const char* name) = nullptr;
  // Data and array objects for C++ code that sends no message itself. Each
  // answers false, leaving its outputs as they were, for an object of
  // another kind (nil included), for one whose message raised, and while
  // there is no bridge. Thread: any attached thread, never the audio render
  // thread.
  // A data object's bytes as it holds them now: valid while it lives unchanged.
  bool (*dataBytes)(void* object, const void** bytes, size_t* length) = nullptr;
  // An array object's number of elements, and its element at index (not
  // retained: valid while the array holds it).
  bool (*arrayCount)(void* object, size_t* count) = nullptr;
  bool (*arrayElement)(void* object, size_t index, void** element) = nullptr;
  // Data objects and bitmaps as the numeric dispatchers work on them in
  // place. Each fills its view for any object (the view's kind flags false
  // for an object of another kind, nil included) and answers false only
  // when a message raised or there is no bridge. Thread: as above.
  bool (*dataView)(void* object, DataView* view) = nullptr;
  bool (*imageView)(void* object, ImageView* view) = nullptr;
  // Platform values that C++ code builds (the audio data array, the device
  // list). Each new* answers an object with one reference the caller owns,
  // or null while there is no bridge; newOwnedData's object owns `bytes`
  // (from malloc) and frees them with itself, and on a null answer they are
  // still the caller's. The add* and set* put into a mutable array or
  // dictionary (the collection retains what it holds) and answer false for
  // another kind of object, a text that is no UTF-8, and while there is no
  // bridge. Numbers: 'f' a float, 'q' a 64-bit integer. Thread: as above.
  void* (*newArray)() = nullptr;
  void* (*newDictionary)() = nullptr;
  void* (*newOwnedData)(void* bytes, size_t length) = nullptr;
  bool (*arrayAdd)(void* array, void* object) = nullptr;
  bool (*arrayAddString)(void* array, const char* utf8) = nullptr;
  bool (*arrayAddNumber)(void* array, double value, char kind) = nullptr;
  bool (*dictionarySetString)(void* dictionary, const char* key, const char* utf8) = nullptr;
  bool (*dictionarySetNumber)(void* dictionary, const char* key, double value, char kind) = nullptr;
  // Gives up the caller's reference; null does nothing.
  void (*releaseObject)(void* object) = nullptr;
};

extern BridgeHooks BRIDGE_HOOKS;

// An autorelease pool for a scope: drained when the scope ends, also when it
// ends by an exception.
class AutoreleasePool {
 public:
  AutoreleasePool() : pool_(BRIDGE_HOOKS.pushPool()) {}
  ~AutoreleasePool() { BRIDGE_HOOKS.popPool(pool_); }
  AutoreleasePool(const AutoreleasePool&) = delete;
  AutoreleasePool& operator=(const AutoreleasePool&) = delete;

 private:
  void* pool_;
};

}  // namespace tlv
