// Our bitmap class over memory of its own, and the raster view of bitmaps.
// Thread: any (TLVBitmapImageRep.h).
#import "platform/drawing/TLVBitmapImageRep.h"

#import <AppKit/NSColor.h>
#import <AppKit/NSGraphics.h>
#import <Foundation/Foundation.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

namespace tlv::drawing {

// The memory a bitmap owns and the guard of its pixels (Raster.h).
struct BitmapStore {
  unsigned char* memory = nullptr;  // bytesPerRow × pixelsHigh bytes, at least 1; calloc'd
  std::mutex guard;
  ~BitmapStore() { std::free(memory); }
};

}  // namespace tlv::drawing

namespace {

using tlv::drawing::BitmapStore;
using tlv::drawing::Colour;
using tlv::drawing::PixelLayout;
using tlv::drawing::Raster;

// ---- helpers ---------------------------------------------------------------------

// Bitmaps larger than this many bytes are refused rather than attempted.
constexpr uint64_t MAX_BITMAP_BYTES = uint64_t(1) << 34;

PixelLayout layout_of(NSBitmapImageRep* rep) {
  PixelLayout l;
  l.bitsPerSample = static_cast<int>([rep bitsPerSample]);
  l.samplesPerPixel = static_cast<int>([rep samplesPerPixel]);
  l.hasAlpha = [rep hasAlpha];
  l.format = static_cast<unsigned>([rep bitmapFormat]);
  l.bitsPerPixel = static_cast<int>([rep bitsPerPixel]);
  return l;
}

NSString* colour_space_for(const PixelLayout& l) {
  return l.colourSamples() == 1 ? NSDeviceWhiteColorSpace : NSDeviceRGBColorSpace;
}

bool is_png_file(NSString* path) {
  static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  NSFileHandle* file = [NSFileHandle fileHandleForReadingAtPath:path];
  NSData* head = [file readDataOfLength:8];
  [file closeFile];
  return [head length] == 8 && std::memcmp([head bytes], signature, 8) == 0;
}

}  // namespace

@implementation TLVBitmapImageRep

- (id)initWithBitmapDataPlanes:(unsigned char**)planes
                    pixelsWide:(NSInteger)width
                    pixelsHigh:(NSInteger)height
                 bitsPerSample:(NSInteger)bps
               samplesPerPixel:(NSInteger)spp
                      hasAlpha:(BOOL)alpha
                      isPlanar:(BOOL)isPlanar
                colorSpaceName:(NSString*)colorSpaceName
                  bitmapFormat:(NSBitmapFormat)format
                   bytesPerRow:(NSInteger)rowBytes
                  bitsPerPixel:(NSInteger)pixelBits {
  if (planes != nullptr && planes[0] != nullptr)
    return [super initWithBitmapDataPlanes:planes
                                pixelsWide:width
                                pixelsHigh:height
                             bitsPerSample:bps
                           samplesPerPixel:spp
                                  hasAlpha:alpha
                                  isPlanar:isPlanar
                            colorSpaceName:colorSpaceName
                              bitmapFormat:format
                               bytesPerRow:rowBytes
                              bitsPerPixel:pixelBits];
  PixelLayout l;
  l.bitsPerSample = static_cast<int>(bps);
  l.samplesPerPixel = static_cast<int>(spp);
  l.hasAlpha = alpha;
  l.format = static_cast<unsigned>(format);
  l.bitsPerPixel = static_cast<int>(pixelBits > 0 ? pixelBits : bps * spp);
  const size_t minimum = width >= 0 && width <= std::numeric_limits<int>::max() ? l.rowBytes(static_cast<int>(width)) : 0;
  const size_t row = rowBytes > 0 ? static_cast<size_t>(rowBytes) : minimum;
  if (isPlanar || !l.supported() || width <= 0 || height <= 0 || width > std::numeric_limits<int>::max() ||
      height > std::numeric_limits<int>::max() || row < minimum ||
      static_cast<uint64_t>(row) * static_cast<uint64_t>(height) > MAX_BITMAP_BYTES) {
    [self release];
    return nil;
  }
  auto* store = new BitmapStore;
  store->memory = static_cast<unsigned char*>(std::calloc(std::max<size_t>(row * static_cast<size_t>(height), 1), 1));
  if (store->memory == nullptr) {
    delete store;
    [self release];
    return nil;
  }
  unsigned char* own[5] = {store->memory, nullptr, nullptr, nullptr, nullptr};
  self = [super initWithBitmapDataPlanes:own
                              pixelsWide:width
                              pixelsHigh:height
                           bitsPerSample:bps
                         samplesPerPixel:spp
                                hasAlpha:alpha
                                isPlanar:NO
                          colorSpaceName:colorSpaceName
                            bitmapFormat:format
                             bytesPerRow:static_cast<NSInteger>(row)
                            bitsPerPixel:l.bitsPerPixel];
  if (self == nil) {
    delete store;
    return nil;
  }
  store_ = store;
  return self;
}

- (id)initWithPixelsWide:(NSInteger)width
              pixelsHigh:(NSInteger)height
           bitsPerSample:(NSInteger)bps
         samplesPerPixel:(NSInteger)spp
                hasAlpha:(BOOL)alpha
            bitmapFormat:(NSBitmapFormat)format {
  PixelLayout l;
  l.samplesPerPixel = static_cast<int>(spp);
  l.hasAlpha = alpha;
  return [self initWithBitmapDataPlanes:nullptr
                             pixelsWide:width
                             pixelsHigh:height
                          bitsPerSample:bps
                        samplesPerPixel:spp
                               hasAlpha:alpha
                               isPlanar:NO
                         colorSpaceName:colour_space_for(l)
                           bitmapFormat:format
                            bytesPerRow:0
                           bitsPerPixel:bps * spp];
}

+ (id)bitmapWithContentsOfFile:(NSString*)path {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  TLVBitmapImageRep* copy = nil;
  id loaded = [NSBitmapImageRep imageRepWithContentsOfFile:path];
  Raster from;
  if ([loaded isKindOfClass:[NSBitmapImageRep class]] && tlv::drawing::raster_of(loaded, from)) {
    copy = [[self alloc] initWithPixelsWide:from.width
                                 pixelsHigh:from.height
                              bitsPerSample:from.layout.bitsPerSample
                            samplesPerPixel:from.layout.samplesPerPixel
                                   hasAlpha:from.layout.hasAlpha
                               bitmapFormat:static_cast<NSBitmapFormat>(from.layout.format)];
    Raster to;
    if (copy != nil && tlv::drawing::raster_of(copy, to)) {
      // The PNG reader leaves 16-bit samples in the file's byte order, big-endian.
      const bool swap = from.layout.bitsPerSample == 16 && is_png_file(path);
      const size_t bytes = from.layout.rowBytes(from.width);
      for (int y = 0; y < from.height; y++) {
        std::memcpy(to.row(y), from.row(y), bytes);
        if (swap)
          for (size_t i = 0; i + 1 < bytes; i += 2) std::swap(to.row(y)[i], to.row(y)[i + 1]);
      }
      [copy setSize:[loaded size]];
    }
  }
  [pool release];
  return [copy autorelease];
}

- (std::mutex*)pixelGuard {
  return store_ != nullptr ? &store_->guard : nullptr;
}

- (void)dealloc {
  BitmapStore* store = store_;
  store_ = nullptr;
  [super dealloc];
  delete store;
}

- (id)copyWithZone:(NSZone*)zone {
  Raster from;
  if (!tlv::drawing::raster_of(self, from)) return nil;
  TLVBitmapImageRep* copy = [[TLVBitmapImageRep allocWithZone:zone] initWithBitmapDataPlanes:nullptr
                                                                                   pixelsWide:from.width
                                                                                   pixelsHigh:from.height
                                                                                bitsPerSample:from.layout.bitsPerSample
                                                                              samplesPerPixel:from.layout.samplesPerPixel
                                                                                     hasAlpha:from.layout.hasAlpha
                                                                                     isPlanar:NO
                                                                               colorSpaceName:[self colorSpaceName]
                                                                                 bitmapFormat:[self bitmapFormat]
                                                                                  bytesPerRow:[self bytesPerRow]
                                                                                 bitsPerPixel:[self bitsPerPixel]];
  if (copy == nil) return nil;
  {
    auto lock = tlv::drawing::hold(from);
    std::memcpy([copy bitmapData], from.data, from.bytesPerRow * static_cast<size_t>(from.height));
  }
  [copy setSize:[self size]];
  return copy;
}

- (NSColor*)colorAtX:(NSInteger)x y:(NSInteger)y {
  Raster r;
  if (!tlv::drawing::raster_of(self, r) || x < 0 || y < 0 || x >= r.width || y >= r.height) return nil;
  Colour c;
  {
    auto lock = tlv::drawing::hold(r);
    c = tlv::drawing::read_pixel(r, static_cast<int>(x), static_cast<int>(y));
  }
  if (r.layout.colourSamples() == 1) return [NSColor colorWithDeviceWhite:c.r alpha:c.a];
  return [NSColor colorWithDeviceRed:c.r green:c.g blue:c.b alpha:c.a];
}

- (void)setColor:(NSColor*)color atX:(NSInteger)x y:(NSInteger)y {
  Raster r;
  if (!tlv::drawing::raster_of(self, r) || x < 0 || y < 0 || x >= r.width || y >= r.height) return;
  NSColor* rgb = [color colorUsingColorSpaceName:NSDeviceRGBColorSpace];
  if (rgb == nil) return;
  CGFloat red, green, blue, alpha;
  [rgb getRed:&red green:&green blue:&blue alpha:&alpha];
  auto lock = tlv::drawing::hold(r);
  tlv::drawing::write_pixel(r, static_cast<int>(x), static_cast<int>(y), {red, green, blue, alpha});
}

- (NSString*)description {
  return [NSString stringWithFormat:@"<%@: %ld x %ld, %ld samples of %ld bits, format %lu>",
                                    NSStringFromClass([self class]), static_cast<long>([self pixelsWide]),
                                    static_cast<long>([self pixelsHigh]), static_cast<long>([self samplesPerPixel]),
                                    static_cast<long>([self bitsPerSample]),
                                    static_cast<unsigned long>([self bitmapFormat])];
}

@end

namespace tlv::drawing {

bool raster_of(id bitmap, Raster& out) {
  if (![bitmap isKindOfClass:[NSBitmapImageRep class]]) return false;
  NSBitmapImageRep* rep = bitmap;
  if ([rep isPlanar]) return false;
  out.layout = layout_of(rep);
  out.width = static_cast<int>([rep pixelsWide]);
  out.height = static_cast<int>([rep pixelsHigh]);
  out.bytesPerRow = static_cast<size_t>([rep bytesPerRow]);
  out.data = [rep bitmapData];
  out.guard = nullptr;
  if ([rep isKindOfClass:[TLVBitmapImageRep class]]) out.guard = [static_cast<TLVBitmapImageRep*>(rep) pixelGuard];
  return out.layout.supported() && out.width >= 0 && out.height >= 0 &&
         (out.data != nullptr || out.width == 0 || out.height == 0) &&
         out.bytesPerRow >= out.layout.rowBytes(out.width);
}

}  // namespace tlv::drawing
