// The counting allocator behind AllocationCounter.h: the malloc interposer's
// hooks count on the threads that ask.
// Thread: any; each thread counts its own calls.
#include "AllocationCounter.h"

#include "MallocInterposer.h"

namespace {
thread_local int counting_depth = 0;
thread_local uint64_t counted_allocations = 0, counted_frees = 0;
}  // namespace

namespace tlv::test {
AllocationCount::AllocationCount()
    : allocationsAtStart_(counted_allocations), freesAtStart_(counted_frees) {
  ++counting_depth;
}
AllocationCount::~AllocationCount() { --counting_depth; }
uint64_t AllocationCount::allocations() const { return counted_allocations - allocationsAtStart_; }
uint64_t AllocationCount::frees() const { return counted_frees - freesAtStart_; }

void interposer_on_allocation() noexcept {
  if (counting_depth > 0) ++counted_allocations;
}
void interposer_on_free(void* p) noexcept {
  if (p != nullptr && counting_depth > 0) ++counted_frees;
}
}  // namespace tlv::test
