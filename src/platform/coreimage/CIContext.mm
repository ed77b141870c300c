// Core Image's context (CIContext.h).
// Thread: any, one thread a context.
#import "platform/coreimage/CIContext.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "platform/coreimage/PixelTransfer.h"

namespace {

using tlv::coreimage::Extent;
using tlv::coreimage::Region;
using tlv::coreimage::Tile;

// ---- helpers -------------------------------------------------------------------

// The part of `from` whose pixels land inside the target when `from` is
// scaled into `into`, a pixel more on each side for the filter.
Region needed_of(const tlv::drawing::Raster& target, const Extent& into, const Extent& from) {
  const Extent visible = tlv::coreimage::intersection(into, {0, 0, double(target.width), double(target.height)});
  if (visible.isEmpty()) return {};
  const double kx = from.w / into.w, ky = from.h / into.h;
  const Extent back{from.x + (visible.x - into.x) * kx, from.y + (visible.y - into.y) * ky, visible.w * kx,
                    visible.h * ky};
  return tlv::coreimage::intersection(tlv::coreimage::grown(tlv::coreimage::region_of(back), 1),
                                      tlv::coreimage::region_of(from));
}

}  // namespace

@implementation CIContext

+ (CIContext*)contextWithOptions:(NSDictionary*)options {
  return [[[self alloc] init] autorelease];
}

+ (CIContext*)contextWithRaster:(const tlv::drawing::Raster&)target
                  interpolation:(tlv::drawing::Interpolation)interpolation {
  CIContext* context = [[[self alloc] init] autorelease];
  context->target_ = new tlv::drawing::Raster(target);
  context->interpolation_ = interpolation;
  return context;
}

- (void)dealloc {
  delete target_;
  [super dealloc];
}

- (BOOL)drawImage:(CIImage*)image inRect:(NSRect)inRect fromRect:(NSRect)fromRect {
  if (target_ == nullptr || image == nil) return NO;
  const Extent into = tlv::coreimage::extent_of(inRect), from = tlv::coreimage::extent_of(fromRect);
  if (into.isEmpty() || from.isEmpty() || into.isInfinite() || from.isInfinite()) return YES;
  const Region needed = needed_of(*target_, into, from);
  if (needed.empty()) return YES;
  try {
    const Tile pixels = tlv::coreimage::render(*[image node], needed);
    // The source rectangle in the tile's own pixels (it may reach past them:
    // what lies there lands outside the target).
    const tlv::drawing::Rect within{from.x - needed.x, from.y - needed.y, from.w, from.h};
    tlv::drawing::Compositor::drawImage(*target_, pixels.raster(), {into.x, into.y, into.w, into.h}, within, 1.0,
                                        interpolation_);
  } catch (const std::length_error&) {
    return NO;
  } catch (const std::bad_alloc&) {
    return NO;
  }
  return YES;
}

- (BOOL)render:(CIImage*)image
      toBitmap:(void*)data
      rowBytes:(ptrdiff_t)rowBytes
        bounds:(NSRect)bounds
        format:(CIFormat)format
    colorSpace:(id)colorSpace {
  if (image == nil || data == nullptr) return NO;
  const Region region = tlv::coreimage::region_of(tlv::coreimage::extent_of(bounds));
  const size_t pixelBytes = format == kCIFormatRGBAf ? sizeof(tlv::drawing::PremultipliedPixel) : 4;
  if ((format != kCIFormatARGB8 && format != kCIFormatRGBA8 && format != kCIFormatRGBAf) || rowBytes < 0 ||
      static_cast<size_t>(rowBytes) < pixelBytes * static_cast<size_t>(region.w))
    return NO;
  if (region.empty()) return YES;
  try {
    const Tile pixels = tlv::coreimage::render(*[image node], region);
    auto* out = static_cast<unsigned char*>(data);
    for (int row = 0; row < region.h; row++, out += rowBytes) {
      const tlv::drawing::PremultipliedPixel* in = pixels.row(region.maxY() - 1 - row);
      if (format == kCIFormatRGBAf)
        std::memcpy(out, in, pixelBytes * static_cast<size_t>(region.w));
      else
        tlv::coreimage::store_row_8(in, region.w, out, format == kCIFormatARGB8);
    }
  } catch (const std::length_error&) {
    return NO;
  } catch (const std::bad_alloc&) {
    return NO;
  }
  return YES;
}

@end
