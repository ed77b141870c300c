// The counting allocator behind AllocationCounter.h: glibc's allocation
// entry points replaced by ones that count on the threads that ask.
// Thread: any; each thread counts its own calls.
#include "AllocationCounter.h"

#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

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
}  // namespace tlv::test

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// glibc's own entry points behind the public names; libstdc++'s operator new
// calls malloc, and libgomp's aligned allocations come through memalign.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

static inline void count_allocation() {
  if (counting_depth > 0) ++counted_allocations;
}
void* malloc(size_t n) noexcept {
  count_allocation();
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) noexcept {
  count_allocation();
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) noexcept {
  count_allocation();
  return __libc_realloc(p, n);
}
void* memalign(size_t alignment, size_t n) noexcept {
  count_allocation();
  return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n) noexcept {
  count_allocation();
  return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) noexcept {
  count_allocation();
  *out = __libc_memalign(alignment, n);
  return *out != nullptr ? 0 : ENOMEM;
}
void* valloc(size_t n) noexcept {
  count_allocation();
  return __libc_memalign(size_t(sysconf(_SC_PAGESIZE)), n);
}
void free(void* p) noexcept {
  if (p != nullptr && counting_depth > 0) ++counted_frees;
  __libc_free(p);
}
}
#endif
