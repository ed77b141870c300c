// The Core Image image of an image representation (NSCIImageRep.h). A
// category has no fields of its own: each representation's image is kept
// in a table, retained, until the representation goes.
// Thread: any; the table's guard around each use of it.
#import "platform/coreimage/NSCIImageRep.h"

#include <mutex>
#include <unordered_map>

namespace {

std::mutex& images_guard() {
  static std::mutex guard;
  return guard;
}

// Representation to its retained image.
std::unordered_map<const void*, CIImage*>& images() {
  static auto* table = new std::unordered_map<const void*, CIImage*>;
  return *table;
}

}  // namespace

// Nothing names a category: the linker is told to keep this object by its
// anchor.
extern "C" const int tlv_coreimage_image_rep = 1;

@implementation NSCIImageRep (TLVCoreImage)

+ (id)imageRepWithCIImage:(CIImage*)image {
  return [[[self alloc] initWithCIImage:image] autorelease];
}

- (id)initWithCIImage:(CIImage*)image {
  if (image == nil) {
    [self release];
    return nil;
  }
  if ((self = [self init]) == nil) return nil;
  {
    std::lock_guard<std::mutex> lock(images_guard());
    images()[self] = [image retain];
  }
  [self setSize:[image extent].size];
  return self;
}

- (CIImage*)CIImage {
  std::lock_guard<std::mutex> lock(images_guard());
  const auto it = images().find(self);
  return it != images().end() ? it->second : nil;
}

- (void)dealloc {
  CIImage* image = nil;
  {
    std::lock_guard<std::mutex> lock(images_guard());
    const auto it = images().find(self);
    if (it != images().end()) {
      image = it->second;
      images().erase(it);
    }
  }
  [image release];
  [super dealloc];
}

@end
