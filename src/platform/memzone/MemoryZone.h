// Memory zones: arenas that hand out blocks, report a block's size and free
// all their blocks at once when destroyed. One default zone lives for the
// whole run. Zones are known by address, so a pointer can be checked before
// it is trusted as a zone or a block.
// Thread: any; the zone set has one mutex and each zone its own.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace tlv {

class MemoryZone {
 public:
  // A new, empty zone.
  static MemoryZone* create();
  // The zone that is never destroyed.
  static MemoryZone* defaultZone();
  // Whether the pointer is a live zone.
  static bool isZone(const void* pointer);
  // Destroys a live zone other than the default and frees its blocks; false
  // (nothing done) for the default zone or a pointer that is no live zone.
  static bool destroy(const void* zone);
  // A copy in the default zone of the block that starts at the pointer, in
  // any live zone, of that block's size; null when no block starts there.
  // The block's zone cannot be destroyed while it is copied.
  static void* copyToDefaultZone(const void* block);

  // A block of at least `size` bytes (one byte for 0), aligned to 16.
  void* allocate(size_t size);

  ~MemoryZone();

 private:
  MemoryZone() = default;
  // The size of the block that starts there, 0 when none does.
  size_t sizeOf(const void* block);

  static constexpr size_t ALIGNMENT = 16;
  static constexpr size_t CHUNK_BYTES = 64 * 1024;

  std::mutex mutex_;
  std::vector<std::unique_ptr<char[]>> chunks_;
  char* next_ = nullptr;  // free space of the last chunk
  size_t left_ = 0;       // bytes free from next_
  std::map<const char*, size_t> blocks_;  // block start -> size
};

}  // namespace tlv

// The zone calls compiled code makes by name, over MemoryZone. A zone
// argument that is no live zone gets null, or nothing done. Blocks are not
// given back one by one: a zone's memory goes when the zone is destroyed.
// Thread: any.
extern "C" {
void* malloc_create_zone(size_t startSize, unsigned flags);  // both ignored
void* malloc_default_zone();
void* malloc_zone_malloc(void* zone, size_t size);
void* malloc_zone_calloc(void* zone, size_t count, size_t size);  // zero-filled; null when count * size overflows
void malloc_zone_free(void* zone, void* block);                    // nothing: see above
void malloc_destroy_zone(void* zone);                              // not the default zone
}
