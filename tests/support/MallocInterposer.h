// The malloc interposer shared by the test counters: glibc's allocation entry
// points replaced by ones that report each call to a hook, then do glibc's
// work. The counter linked beside MallocInterposer.cpp defines the hooks;
// builds with a sanitizer keep its allocator and never call them.
// Thread: any; each hook runs on the thread that made the call.
#pragma once

namespace tlv::test {

// Called at malloc, calloc, realloc, memalign, aligned_alloc, posix_memalign
// and valloc, before the block is allocated.
void interposer_on_allocation() noexcept;
// Called at free, with the block about to be freed (nullptr included).
void interposer_on_free(void* p) noexcept;

}  // namespace tlv::test
