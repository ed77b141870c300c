// The Accelerate dispatchers' tests: a bare interpreter with every native
// bound and the bridge started, data objects over storage of exactly their
// size (so AddressSanitizer sees a touch past either end) or inside guard
// bytes (so a test sees any stray write), bound to Scheme names, and their
// contents read back as typed elements.
// Thread: the test's main thread (the interpreter's owner).
#pragma once

#import <AppKit/NSBitmapImageRep.h>
#import <AppKit/NSGraphics.h>
#import <Foundation/Foundation.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "NumericFixture.h"
#include "ObjCBridge/BridgeInit.h"
#include "platform/drawing/TLVBitmapImageRep.h"

namespace tlv_test {

// One refused request: its exact error line, and that nothing changed.
struct refusal_row {
  std::string request;
  std::string error;
  const char* why;
};

class DispatchTest : public NumericTest {
 protected:
  static constexpr size_t GUARD = 16;
  static constexpr uint8_t GUARD_BYTE = 0xA5;

  void SetUp() override {
    tlv_bridge_init();
    pool_ = [[NSAutoreleasePool alloc] init];
    NumericTest::SetUp();
  }
  void TearDown() override {
    NumericTest::TearDown();
    [pool_ drain];
  }

  // Binds the object to `name`; the cell owns one reference.
  void bind(const char* name, id object) {
    scheme_define(sc, sc->global_env, mk_symbol(sc, name), mk_objc(sc, [object retain]));
  }

  // An NSMutableData over exactly `bytes` bytes of malloc'd storage, all `fill`.
  NSMutableData* exact(const char* name, size_t bytes, uint8_t fill = 0) {
    void* storage = std::malloc(bytes == 0 ? 1 : bytes);
    std::memset(storage, fill, bytes);
    NSMutableData* d = [[[NSMutableData alloc] initWithBytesNoCopy:storage length:bytes freeWhenDone:YES] autorelease];
    EXPECT_EQ([d mutableBytes], storage) << "the data keeps the storage it was given";
    bind(name, d);
    return d;
  }

  template <class T>
  NSMutableData* exact(const char* name, const std::vector<T>& values) {
    NSMutableData* d = exact(name, values.size() * sizeof(T));
    if (!values.empty()) std::memcpy([d mutableBytes], values.data(), values.size() * sizeof(T));
    return d;
  }

  // An immutable NSData holding the values.
  template <class T>
  NSData* immutable(const char* name, const std::vector<T>& values) {
    NSData* d = [NSData dataWithBytes:values.data() length:values.size() * sizeof(T)];
    bind(name, d);
    return d;
  }

  // A window of the values' size inside GUARD guard bytes either side: the
  // window is bound to `name`, and `guarded_parent` answers its parent.
  template <class T>
  NSMutableData* guarded(const char* name, const std::vector<T>& values) {
    const size_t bytes = values.size() * sizeof(T);
    NSMutableData* parent = [NSMutableData dataWithLength:bytes + 2 * GUARD];
    std::memset([parent mutableBytes], GUARD_BYTE, bytes + 2 * GUARD);
    if (bytes) std::memcpy(static_cast<char*>([parent mutableBytes]) + GUARD, values.data(), bytes);
    bind((std::string(name) + "-parent").c_str(), parent);
    EXPECT_EQ(reply("(define " + std::string(name) + " (objc:data:subref " + name + "-parent " +
                    std::to_string(GUARD) + " " + std::to_string(bytes) + "))"),
              name);
    return parent;
  }
  // The guard bytes of a guarded window are as they were.
  static bool guards_intact(NSData* parent) {
    const uint8_t* p = static_cast<const uint8_t*>([parent bytes]);
    const size_t n = [parent length];
    for (size_t i = 0; i < GUARD; i++)
      if (p[i] != GUARD_BYTE || p[n - 1 - i] != GUARD_BYTE) return false;
    return true;
  }

  template <class T>
  static std::vector<T> elements(NSData* d) {
    std::vector<T> out([d length] / sizeof(T));
    if (!out.empty()) std::memcpy(out.data(), [d bytes], out.size() * sizeof(T));
    return out;
  }
  static std::vector<uint8_t> bytes(NSData* d) { return elements<uint8_t>(d); }

  // A bitmap of 4 samples per pixel (8-bit or float) with the format bits,
  // bound to `name`, its pixel bytes from `pixels` (row after row).
  TLVBitmapImageRep* bitmap(const char* name, int width, int height, int bitsPerSample, unsigned format,
                            const void* pixels = nullptr) {
    TLVBitmapImageRep* b = [[[TLVBitmapImageRep alloc] initWithPixelsWide:width
                                                              pixelsHigh:height
                                                           bitsPerSample:bitsPerSample
                                                         samplesPerPixel:4
                                                                hasAlpha:YES
                                                            bitmapFormat:static_cast<NSBitmapFormat>(format)]
        autorelease];
    EXPECT_NE(b, nil);
    if (pixels) std::memcpy([b bitmapData], pixels, static_cast<size_t>([b bytesPerRow]) * height);
    bind(name, b);
    return b;
  }

  // Runs each request; it must answer #f with exactly its line, and every
  // listed object's bytes must be as they were before it.
  void check_refusals(const std::vector<refusal_row>& rows, const std::vector<NSData*>& watched,
                      const std::vector<NSBitmapImageRep*>& images = {}) {
    for (const refusal_row& row : rows) {
      SCOPED_TRACE(row.why);
      std::vector<std::vector<uint8_t>> before;
      for (NSData* d : watched) before.push_back(bytes(d));
      for (NSBitmapImageRep* m : images) before.push_back(pixels(m));
      ErrorCapture::take();
      EXPECT_EQ(reply(row.request), "#f") << row.request;
      EXPECT_EQ(ErrorCapture::take(), row.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.error})
          << row.request;
      size_t i = 0;
      for (NSData* d : watched) EXPECT_EQ(bytes(d), before[i++]) << row.request << ": data " << i - 1;
      for (NSBitmapImageRep* m : images) EXPECT_EQ(pixels(m), before[i++]) << row.request << ": image";
      EXPECT_EQ(reply("(+ 1 2)"), "3");
    }
  }

  static std::vector<uint8_t> pixels(NSBitmapImageRep* m) {
    const uint8_t* p = [m bitmapData];
    return std::vector<uint8_t>(p, p + static_cast<size_t>([m bytesPerRow]) * [m pixelsHigh]);
  }

 private:
  NSAutoreleasePool* pool_ = nil;
};

}  // namespace tlv_test
