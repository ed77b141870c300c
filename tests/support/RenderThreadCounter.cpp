// The replacements behind RenderThreadCounter.h: the malloc interposer's
// hooks, operator new and pthread_mutex_lock, counting on marked threads.
// Thread: any; each thread counts its own calls.
#include "RenderThreadCounter.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cstddef>
#include <cstdlib>
#include <new>

#include "MallocInterposer.h"

namespace {
thread_local int marked_depth = 0;
thread_local tlv::test::RenderThreadCounts counted;

inline void count_new() {
  if (marked_depth > 0) ++counted.news;
}
}  // namespace

namespace tlv::test {
RenderThreadMark::RenderThreadMark() : atStart_(counted) { ++marked_depth; }
RenderThreadMark::~RenderThreadMark() { --marked_depth; }
RenderThreadCounts RenderThreadMark::counts() const {
  RenderThreadCounts now = counted;
  now.mallocs -= atStart_.mallocs;
  now.news -= atStart_.news;
  now.mutexLocks -= atStart_.mutexLocks;
  return now;
}

// malloc and its kin reach here through the interposer; frees are not counted.
void interposer_on_allocation() noexcept {
  if (marked_depth > 0) ++counted.mallocs;
}
void interposer_on_free(void*) noexcept {}
}  // namespace tlv::test

// ---- operator new: counted in every build ----------------------------------------
// Each form allocates with malloc (or aligned_alloc) and frees with free, so
// a sanitizer sees matching pairs.

namespace {
void* allocate(std::size_t n) {
  count_new();
  void* p = std::malloc(n != 0 ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* allocate_aligned(std::size_t n, std::align_val_t a) {
  count_new();
  const std::size_t alignment = static_cast<std::size_t>(a);
  void* p = nullptr;
  if (posix_memalign(&p, alignment < sizeof(void*) ? sizeof(void*) : alignment, n != 0 ? n : 1) != 0)
    throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate_aligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate_aligned(n, a); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  try {
    return allocate_aligned(n, a);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t& t) noexcept {
  return operator new(n, a, t);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// ---- pthread_mutex_lock and trylock --------------------------------------------
extern "C" {
// The C library's own lock functions, found behind ours once. The dynamic
// linker's lookup takes none of these locks itself.
using MutexFn = int (*)(pthread_mutex_t*);
static MutexFn real_mutex(MutexFn* slot, const char* name) {
  MutexFn f = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  if (f == nullptr) {
    f = reinterpret_cast<MutexFn>(dlsym(RTLD_NEXT, name));
    __atomic_store_n(slot, f, __ATOMIC_RELEASE);
  }
  return f;
}
static MutexFn real_lock = nullptr, real_trylock = nullptr;
int pthread_mutex_lock(pthread_mutex_t* m) noexcept {
  if (marked_depth > 0) ++counted.mutexLocks;
  return real_mutex(&real_lock, "pthread_mutex_lock")(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) noexcept {
  if (marked_depth > 0) ++counted.mutexLocks;
  return real_mutex(&real_trylock, "pthread_mutex_trylock")(m);
}
}
#endif
