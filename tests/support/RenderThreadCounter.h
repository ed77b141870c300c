// Counts, on a thread marked as the render thread, the calls that a render
// must never make: malloc and its kin, operator new, pthread_mutex_lock.
// The replacements live in the object library tlv_render_thread_counter,
// linked into each test program that counts (they interpose on the whole
// program, plug-ins loaded with dlopen included). Under a sanitizer, which
// owns malloc and the locks, only operator new is counted.
// Thread: each thread counts only its own calls.
#pragma once

#include <cstdint>

namespace tlv::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool RENDER_COUNTS_MALLOC = false;
constexpr bool RENDER_COUNTS_LOCKS = false;
#else
constexpr bool RENDER_COUNTS_MALLOC = true;
constexpr bool RENDER_COUNTS_LOCKS = true;
#endif

struct RenderThreadCounts {
  uint64_t mallocs = 0;     // malloc, calloc, realloc, memalign and kin
  uint64_t news = 0;        // every form of operator new
  uint64_t mutexLocks = 0;  // pthread_mutex_lock and pthread_mutex_trylock
  uint64_t total() const { return mallocs + news + mutexLocks; }
};

// Marks the constructing thread as the render thread until destruction and
// counts its calls meanwhile. Marks nest.
class RenderThreadMark {
 public:
  RenderThreadMark();
  ~RenderThreadMark();
  RenderThreadMark(const RenderThreadMark&) = delete;
  RenderThreadMark& operator=(const RenderThreadMark&) = delete;
  RenderThreadCounts counts() const;  // since construction

 private:
  RenderThreadCounts atStart_;
};

}  // namespace tlv::test
