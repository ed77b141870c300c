// A bounded multi-producer, single-consumer ring: each slot carries a
// sequence number, so producers claim slots with one compare-and-swap and
// the consumer sees a slot only once it is written whole. Items are
// numbered in the order producers claim their slots.
// Thread: push on any thread (lock-free, never waits); pop on one consumer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace tlv::au {

template <typename T, uint32_t CAPACITY>
class LockFreeRing {
  static_assert((CAPACITY & (CAPACITY - 1)) == 0, "a power of two");

 public:
  static constexpr uint32_t capacity() { return CAPACITY; }

  LockFreeRing() : slots_(new Slot[CAPACITY]) {
    for (uint32_t i = 0; i < CAPACITY; ++i) slots_[i].sequence.store(i, std::memory_order_relaxed);
  }

  // False when full. Thread: any.
  bool push(const T& item) {
    uint64_t pos = tail_.load(std::memory_order_relaxed);
    for (;;) {
      Slot& slot = slots_[pos & (CAPACITY - 1)];
      const uint64_t seq = slot.sequence.load(std::memory_order_acquire);
      const int64_t diff = int64_t(seq) - int64_t(pos);
      if (diff == 0) {
        if (tail_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          slot.item = item;
          slot.sequence.store(pos + 1, std::memory_order_release);
          return true;
        }
      } else if (diff < 0) {
        return false;
      } else {
        pos = tail_.load(std::memory_order_relaxed);
      }
    }
  }

  // False when nothing is ready; else the item and its number. Thread: the
  // one consumer.
  bool pop(T& out, uint64_t* number = nullptr) {
    Slot& slot = slots_[head_ & (CAPACITY - 1)];
    if (slot.sequence.load(std::memory_order_acquire) != head_ + 1) return false;
    out = slot.item;
    slot.sequence.store(head_ + CAPACITY, std::memory_order_release);
    if (number != nullptr) *number = head_;
    ++head_;
    return true;
  }

  // Items numbered so far. Thread: any.
  uint64_t claimed() const { return tail_.load(std::memory_order_acquire); }

 private:
  struct Slot {
    std::atomic<uint64_t> sequence;
    T item{};
  };
  std::unique_ptr<Slot[]> slots_;
  std::atomic<uint64_t> tail_{0};
  uint64_t head_ = 0;  // consumer only
};

}  // namespace tlv::au
