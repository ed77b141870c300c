// A counting allocator for render-path tests: malloc and its kin (which
// operator new calls) count the allocations and frees of a thread while an
// AllocationCount lives on it. The replacements live in the object library
// tlv_allocation_counter, linked into each test program that counts. Builds
// with a sanitizer keep its allocator and count nothing (COUNTING_ALLOCATOR
// is false).
// Thread: each thread counts only its own calls.
#pragma once

#include <cstdint>

namespace tlv::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool COUNTING_ALLOCATOR = false;
#else
constexpr bool COUNTING_ALLOCATOR = true;
#endif

// Counts from construction to destruction on the constructing thread.
// Counting nests: an inner count does not stop the outer.
class AllocationCount {
 public:
  AllocationCount();
  ~AllocationCount();
  AllocationCount(const AllocationCount&) = delete;
  AllocationCount& operator=(const AllocationCount&) = delete;
  uint64_t allocations() const;  // since construction
  uint64_t frees() const;

 private:
  uint64_t allocationsAtStart_, freesAtStart_;
};

}  // namespace tlv::test
