// Memory zones as bump-allocated chunk arenas.
// Thread: any; lock order is the zone set before a zone.
#include "platform/memzone/MemoryZone.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>

namespace tlv {

namespace {

std::mutex& zones_mutex() {
  static std::mutex m;
  return m;
}
// Never destroyed: zones outlive every static, and stay reachable to the end.
std::set<const void*>& zones() {
  static auto* set = new std::set<const void*>();
  return *set;
}

}  // namespace

MemoryZone* MemoryZone::create() {
  MemoryZone* zone = new MemoryZone();
  std::lock_guard<std::mutex> lock(zones_mutex());
  zones().insert(zone);
  return zone;
}

MemoryZone* MemoryZone::defaultZone() {
  static MemoryZone* zone = create();
  return zone;
}

bool MemoryZone::isZone(const void* pointer) {
  std::lock_guard<std::mutex> lock(zones_mutex());
  return zones().count(pointer) != 0;
}

bool MemoryZone::destroy(const void* zone) {
  if (zone == defaultZone()) return false;
  {
    std::lock_guard<std::mutex> lock(zones_mutex());
    if (zones().erase(zone) == 0) return false;
  }
  delete static_cast<const MemoryZone*>(zone);
  return true;
}

void* MemoryZone::copyToDefaultZone(const void* block) {
  MemoryZone* into = defaultZone();
  std::lock_guard<std::mutex> lock(zones_mutex());
  for (const void* z : zones()) {
    const size_t n = static_cast<MemoryZone*>(const_cast<void*>(z))->sizeOf(block);
    if (n == 0) continue;
    void* copy = into->allocate(n);
    std::memcpy(copy, block, n);
    return copy;
  }
  return nullptr;
}

size_t MemoryZone::sizeOf(const void* block) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = blocks_.find(static_cast<const char*>(block));
  return it == blocks_.end() ? 0 : it->second;
}

void* MemoryZone::allocate(size_t size) {
  const size_t n = (std::max<size_t>(size, 1) + ALIGNMENT - 1) / ALIGNMENT * ALIGNMENT;
  std::lock_guard<std::mutex> lock(mutex_);
  if (n > left_) {
    const size_t chunk = std::max(n, CHUNK_BYTES);
    // operator new[] aligns to at least 16 on this platform.
    chunks_.push_back(std::make_unique<char[]>(chunk));
    next_ = chunks_.back().get();
    left_ = chunk;
  }
  char* block = next_;
  next_ += n;
  left_ -= n;
  blocks_[block] = n;
  return block;
}

MemoryZone::~MemoryZone() = default;

}  // namespace tlv

// ---- the zone calls of compiled code ----------------------------------------

void* malloc_create_zone(size_t, unsigned) { return tlv::MemoryZone::create(); }

void* malloc_default_zone() { return tlv::MemoryZone::defaultZone(); }

void* malloc_zone_malloc(void* zone, size_t size) {
  if (!tlv::MemoryZone::isZone(zone)) return nullptr;
  return static_cast<tlv::MemoryZone*>(zone)->allocate(size);
}

// Chunks are zero-filled when made and blocks never reused, so every block
// is zero already.
void* malloc_zone_calloc(void* zone, size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  return malloc_zone_malloc(zone, count * size);
}

void malloc_zone_free(void*, void*) {}

void malloc_destroy_zone(void* zone) { tlv::MemoryZone::destroy(zone); }
