// The replacements behind MallocInterposer.h: glibc's own entry points behind
// the public names, each reporting to the counter's hook first.
// Thread: any.
#include "MallocInterposer.h"

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

using tlv::test::interposer_on_allocation;

// libstdc++'s operator new calls malloc, and libgomp's aligned allocations
// come through memalign.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n) noexcept {
  interposer_on_allocation();
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) noexcept {
  interposer_on_allocation();
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) noexcept {
  interposer_on_allocation();
  return __libc_realloc(p, n);
}
void* memalign(size_t alignment, size_t n) noexcept {
  interposer_on_allocation();
  return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n) noexcept {
  interposer_on_allocation();
  return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) noexcept {
  interposer_on_allocation();
  *out = __libc_memalign(alignment, n);
  return *out != nullptr ? 0 : ENOMEM;
}
void* valloc(size_t n) noexcept {
  interposer_on_allocation();
  return __libc_memalign(size_t(sysconf(_SC_PAGESIZE)), n);
}
void free(void* p) noexcept {
  tlv::test::interposer_on_free(p);
  __libc_free(p);
}
}
#endif
