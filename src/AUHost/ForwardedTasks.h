// Tasks the queue thread hands to the audio render thread ahead of their
// block: a fixed ring the queue thread writes, and the schedule in due order
// in which the render thread keeps them until their block.
// Thread: push on the queue thread (the one producer); everything else on
// the owner of the moment (see ownership below).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "AUHost/RenderTaskQueue.h"
#include "SchemeInterface/Task.h"

namespace tlv {

class ForwardedTasks {
 public:
  static constexpr uint32_t RING_CAPACITY = 4096;  // a power of two
  static constexpr uint32_t CAPACITY = RING_CAPACITY + RenderTaskQueue::CAPACITY;

  ForwardedTasks() : ring_(new TaskI*[RING_CAPACITY]()) {}

  // False when the ring is full: the task stays with the caller.
  // Thread: the queue thread.
  bool push(TaskI* task) {
    const uint32_t w = write_.load(std::memory_order_relaxed);
    if (w - read_.load(std::memory_order_acquire) >= RING_CAPACITY) return false;
    ring_[w & (RING_CAPACITY - 1)] = task;
    handedIn_.fetch_add(1, std::memory_order_relaxed);
    write_.store(w + 1, std::memory_order_release);
    return true;
  }

  // Ownership: the ring's reading end, its written slots and the schedule
  // belong to one owner at a time, the render thread for each block's drain
  // or a sweep on another thread (a process's callable withdrawn, shutdown).
  // The render thread never waits: a block whose drain finds a sweep under
  // way leaves it to the next block. A sweep waits for a drain to end, which
  // takes no longer than one drain.
  bool ownForRender() {
    int free = FREE;
    return owner_.compare_exchange_strong(free, RENDER, std::memory_order_acquire, std::memory_order_relaxed);
  }
  void ownForSweep() {
    for (int free = FREE; !owner_.compare_exchange_weak(free, SWEEP, std::memory_order_acquire,
                                                        std::memory_order_relaxed);
         free = FREE)
      std::this_thread::yield();
  }
  void release() { owner_.store(FREE, std::memory_order_release); }

  // ---- the owner's operations ----
  // Moves what the ring holds into the schedule while the schedule has
  // room; the rest waits in the ring.
  void takeRing() {
    const uint32_t w = write_.load(std::memory_order_acquire);
    uint32_t r = read_.load(std::memory_order_relaxed);
    for (; r != w && schedule_.size() < RenderTaskQueue::CAPACITY; ++r) {
      TaskI* task = ring_[r & (RING_CAPACITY - 1)];
      if (task != nullptr) schedule_.insert(task->time, task);
    }
    read_.store(r, std::memory_order_release);
  }
  // Removes, wherever it waits, every task for which take(task) answers
  // true (take has then taken it over).
  template <typename F>
  void removeIf(F&& take) {
    const uint32_t w = write_.load(std::memory_order_acquire);
    uint64_t taken = 0;
    for (uint32_t r = read_.load(std::memory_order_relaxed); r != w; ++r) {
      TaskI*& slot = ring_[r & (RING_CAPACITY - 1)];
      if (slot != nullptr && take(slot)) slot = nullptr, ++taken;
    }
    schedule_.removeIf([&](const RenderTaskQueue::Entry& e) {
      if (!take(e.task)) return false;
      ++taken;
      return true;
    });
    handedOut_.fetch_add(taken, std::memory_order_relaxed);
  }
  // The schedule's first task when it is due before `before`, taken out of
  // the schedule; null otherwise.
  TaskI* popDueBefore(int64_t before) {
    if (schedule_.empty() || schedule_.front().time >= before) return nullptr;
    handedOut_.fetch_add(1, std::memory_order_relaxed);
    return schedule_.pop().task;
  }

  // Tasks handed in and not yet run or taken out. Thread: any.
  size_t size() const {
    return size_t(handedIn_.load(std::memory_order_relaxed) - handedOut_.load(std::memory_order_relaxed));
  }

 private:
  static constexpr int FREE = 0, RENDER = 1, SWEEP = 2;

  // The ring: slots [read_, write_) hold tasks handed in (null: one taken
  // out in place by removeIf). The queue thread writes a slot, then write_
  // (release); the owner reads slots below write_ (acquire) and gives them
  // back by advancing read_ (release).
  std::unique_ptr<TaskI*[]> ring_;
  std::atomic<uint32_t> write_{0}, read_{0};
  RenderTaskQueue schedule_;  // the owner's
  std::atomic<int> owner_{FREE};
  // Counts for size(): the queue thread adds to handedIn_, the owner to
  // handedOut_.
  std::atomic<uint64_t> handedIn_{0}, handedOut_{0};
};

}  // namespace tlv
