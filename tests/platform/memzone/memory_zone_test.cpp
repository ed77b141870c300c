// Memory zones: aligned blocks, copies into the default zone, and pointers
// that are checked before they are trusted as zones or blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/memzone/MemoryZone.h"

namespace {

using tlv::MemoryZone;

TEST(MemoryZoneTest, BlocksAreAlignedDistinctAndCopiedWhole) {
  MemoryZone* zone = MemoryZone::create();
  std::vector<char*> blocks;
  // The sizes fall on both sides of the 16-byte step, and the 0-byte request has to give a usable
  // address too: it is compared with its neighbour below and looked up again once the zone is
  // destroyed.
  for (size_t size : {0, 1, 15, 16, 17, 100000, 3}) {  // one larger than a chunk
    auto* b = static_cast<char*>(zone->allocate(size));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u) << size;
    // The remainder keeps the fill value within one byte: the 100000-byte block, blocks[5], is
    // filled with 102, so the copy is compared against something other than zeros.
    std::memset(b, int(size % 251), size);
    blocks.push_back(b);
  }
  // A 0-byte block that took no room would share its address with the 1-byte block after it, and
  // this comparison of neighbours would catch that.
  for (size_t i = 1; i < blocks.size(); i++) EXPECT_NE(blocks[i], blocks[i - 1]);

  // No length is passed, so the copy's size has to come from what the zone knows about the block.
  auto* copy = static_cast<char*>(MemoryZone::copyToDefaultZone(blocks[5]));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::memcmp(copy, blocks[5], 100000), 0);
  // 16 bytes in is still an aligned address of a live zone, so alignment alone cannot turn it
  // down.
  EXPECT_EQ(MemoryZone::copyToDefaultZone(blocks[5] + 16), nullptr) << "inside a block is no block";
  EXPECT_NE(MemoryZone::copyToDefaultZone(copy), nullptr) << "a default-zone block copies too";
  EXPECT_TRUE(MemoryZone::destroy(zone));
  EXPECT_EQ(MemoryZone::copyToDefaultZone(blocks[0]), nullptr) << "its zone is gone";
}

TEST(MemoryZoneTest, OnlyLiveZonesOtherThanTheDefaultAreDestroyed) {
  int notAZone = 0;
  MemoryZone* zone = MemoryZone::create();
  EXPECT_TRUE(MemoryZone::isZone(zone));
  EXPECT_TRUE(MemoryZone::isZone(MemoryZone::defaultZone()));
  EXPECT_FALSE(MemoryZone::isZone(&notAZone));
  EXPECT_FALSE(MemoryZone::destroy(MemoryZone::defaultZone()));
  EXPECT_FALSE(MemoryZone::destroy(&notAZone));
  EXPECT_FALSE(MemoryZone::destroy(nullptr));
  EXPECT_TRUE(MemoryZone::destroy(zone));
  // No zone is created between the two calls: a new one could be given the same address, and the
  // old pointer would then name a live zone.
  EXPECT_FALSE(MemoryZone::destroy(zone)) << "a second time";
  EXPECT_FALSE(MemoryZone::isZone(zone));
}

TEST(MemoryZoneTest, ThreadsAllocateAndDestroyTheirOwnZonesWhileOthersCopy) {
  MemoryZone* shared = MemoryZone::create();
  auto* source = static_cast<char*>(shared->allocate(64));
  // Filled before any thread starts and only read afterwards, so the threads need no lock of their
  // own around it.
  std::memset(source, 7, 64);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; i++) {
        MemoryZone* own = MemoryZone::create();
        own->allocate(32);
        auto* copy = static_cast<char*>(MemoryZone::copyToDefaultZone(source));
        // Inside the lambda a failed ASSERT returns from this thread's work only; the other
        // threads carry on and the joins below still complete.
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy[63], 7);
        EXPECT_TRUE(MemoryZone::destroy(own));
      }
    });
  for (auto& t : threads) t.join();
  // Destroyed only after the joins, because source belongs to this zone and a copy asked for later
  // would give null.
  EXPECT_TRUE(MemoryZone::destroy(shared));
}

// The zone calls of compiled code: every one checks its zone first.
TEST(MemoryZoneTest, ZoneCallsOfCompiledCodeCheckTheirZone) {
  int notAZone = 0;
  void* zone = malloc_create_zone(0, 0);
  ASSERT_TRUE(MemoryZone::isZone(zone));
  EXPECT_EQ(malloc_default_zone(), MemoryZone::defaultZone());
  struct row {
    void* zone;
    size_t count, size;
    bool block;
    const char* why;
  } rows[] = {
      {zone, 4, 8, true, "a live zone"},
      {zone, 0, 8, true, "nothing asked still gives a block"},
      {zone, SIZE_MAX / 2, 4, false, "count times size overflows"},
      {&notAZone, 1, 8, false, "no zone"},
      {nullptr, 1, 8, false, "null"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    auto* block = static_cast<unsigned char*>(malloc_zone_calloc(r.zone, r.count, r.size));
    EXPECT_EQ(block != nullptr, r.block);
    // The null test guards the overflow row, whose product wraps round to SIZE_MAX - 3 and would
    // send the loop through a null pointer. The first row checks 32 bytes, the zero-count row
    // none.
    for (size_t i = 0; block && i < r.count * r.size; i++) EXPECT_EQ(block[i], 0) << i;
    // Depends on the zone alone: in the overflow row calloc gives null, yet 8 bytes from the same
    // zone still succeed.
    EXPECT_EQ(malloc_zone_malloc(r.zone, 8) != nullptr, r.zone == zone);
  }
  malloc_zone_free(zone, malloc_zone_malloc(zone, 8));  // nothing until the zone goes
  malloc_destroy_zone(MemoryZone::defaultZone());
  EXPECT_TRUE(MemoryZone::isZone(MemoryZone::defaultZone())) << "the default zone stays";
  malloc_destroy_zone(&notAZone);
  malloc_destroy_zone(zone);
  EXPECT_FALSE(MemoryZone::isZone(zone));
  EXPECT_EQ(malloc_zone_malloc(zone, 8), nullptr) << "a destroyed zone is no zone";
}

}  // namespace
