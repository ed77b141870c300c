// Core Image's accumulator (CIImageAccumulator.h).
// Thread: any; the state's guard around each call's use of it.
#import "platform/coreimage/CIImageAccumulator.h"

#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/coreimage/PixelTransfer.h"

namespace tlv::coreimage {

// The pixels, rows from the top, and the last image made of them.
// `pixels` is null until written; the snapshot's node shares it, so a
// write copies it first while a snapshot still holds it.
struct AccumulatorState {
  Region region;
  std::mutex guard;
  std::shared_ptr<std::vector<unsigned char>> pixels;
  NodeRef snapshot;  // null after a write
};

}  // namespace tlv::coreimage

namespace {

using tlv::coreimage::AccumulatorState;
using tlv::coreimage::Region;

tlv::coreimage::Extent extent_of(const Region& r) { return {double(r.x), double(r.y), double(r.w), double(r.h)}; }

// Memory of its own for the write to come. The caller holds the guard.
std::vector<unsigned char>& writable(AccumulatorState& s) {
  const size_t bytes = 4 * static_cast<size_t>(s.region.w) * static_cast<size_t>(s.region.h);
  if (s.pixels == nullptr)
    s.pixels = std::make_shared<std::vector<unsigned char>>(bytes, 0);
  else if (s.pixels.use_count() > 1)
    s.pixels = std::make_shared<std::vector<unsigned char>>(*s.pixels);
  s.snapshot.reset();
  return *s.pixels;
}

}  // namespace

@implementation CIImageAccumulator

+ (CIImageAccumulator*)imageAccumulatorWithExtent:(NSRect)extent format:(CIFormat)format {
  return [[[self alloc] initWithExtent:extent format:format] autorelease];
}

- (id)initWithExtent:(NSRect)extent format:(CIFormat)format {
  if ((self = [super init]) == nil) return nil;
  const tlv::coreimage::Extent e = tlv::coreimage::extent_of(extent);
  const Region r = tlv::coreimage::region_of(e);
  if (format != kCIFormatARGB8 || e.isEmpty() || e.isInfinite() ||
      static_cast<int64_t>(r.w) * r.h > tlv::coreimage::Tile::MAX_PIXELS) {
    [self release];
    return nil;
  }
  state_ = new AccumulatorState;
  state_->region = r;
  return self;
}

- (void)dealloc {
  delete state_;
  [super dealloc];
}

- (NSRect)extent {
  return tlv::coreimage::ns_rect(extent_of(state_->region));
}

- (CIFormat)format {
  return kCIFormatARGB8;
}

- (CIImage*)image {
  std::lock_guard<std::mutex> lock(state_->guard);
  AccumulatorState& s = *state_;
  if (s.snapshot == nullptr) {
    if (s.pixels == nullptr) {
      s.snapshot = tlv::coreimage::crop_node(tlv::coreimage::constant_node({0, 0, 0, 0}), extent_of(s.region));
    } else {
      std::shared_ptr<const void> keeper = s.pixels;
      s.snapshot = tlv::coreimage::source_from_memory(std::move(keeper), s.pixels->data(), s.region.w, s.region.h,
                                                      4 * static_cast<size_t>(s.region.w), true, s.region.x,
                                                      s.region.y);
    }
  }
  return [CIImage imageWithNode:s.snapshot];
}

- (BOOL)setImage:(CIImage*)image dirtyRect:(NSRect)dirtyRect {
  if (image == nil) return NO;
  const Region r = tlv::coreimage::intersection(
      tlv::coreimage::region_of(tlv::coreimage::extent_of(dirtyRect)), state_->region);
  if (r.empty()) return YES;
  try {
    const tlv::coreimage::Tile pixels = tlv::coreimage::render(*[image node], r);
    std::lock_guard<std::mutex> lock(state_->guard);
    AccumulatorState& s = *state_;
    std::vector<unsigned char>& into = writable(s);
    const size_t rowBytes = 4 * static_cast<size_t>(s.region.w);
    for (int y = r.y; y < r.maxY(); y++)
      tlv::coreimage::store_row_8(pixels.row(y), r.w,
                                  into.data() + rowBytes * static_cast<size_t>(s.region.maxY() - 1 - y) +
                                      4 * static_cast<size_t>(r.x - s.region.x),
                                  true);
  } catch (const std::length_error&) {
    return NO;
  } catch (const std::bad_alloc&) {
    return NO;
  }
  return YES;
}

- (BOOL)setImage:(CIImage*)image {
  return [self setImage:image dirtyRect:[self extent]];
}

- (void)clear {
  std::lock_guard<std::mutex> lock(state_->guard);
  state_->pixels.reset();
  state_->snapshot.reset();
}

@end
