// The instances of a node's extended notes: note id (chosen by Scheme code)
// to the instance the unit gave out when the note started. A fixed table of
// atomic slots, so the queue thread and the render thread may both start
// and stop notes on one node without a lock and without allocating.
// Thread: any; lock-free.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace tlv {

class NoteMap {
 public:
  static constexpr uint32_t CAPACITY = 1024;

  NoteMap() : slots_(new std::atomic<uint64_t>[CAPACITY]) {
    for (uint32_t i = 0; i < CAPACITY; ++i) slots_[i].store(EMPTY, std::memory_order_relaxed);
  }

  // Stores (or replaces) the instance of a note id. False when the table
  // is full or the pair cannot be stored (instances 0xFFFFFFFE and up).
  bool set(int32_t note, uint32_t instance) {
    if (instance >= 0xFFFFFFFEu) return false;
    const uint64_t entry = pack(note, instance);
    for (int attempt = 0; attempt < 64; ++attempt) {
      int64_t free = -1;
      for (uint32_t i = 0; i < CAPACITY; ++i) {
        std::atomic<uint64_t>& slot = slots_[(home(note) + i) % CAPACITY];
        uint64_t v = slot.load(std::memory_order_acquire);
        if (v == EMPTY || v == GONE) {
          if (free < 0) free = int64_t((home(note) + i) % CAPACITY);
          if (v == EMPTY) break;
          continue;
        }
        if (key(v) != note) continue;
        while (key(v) == note && v != EMPTY && v != GONE) {
          if (slot.compare_exchange_weak(v, entry, std::memory_order_acq_rel)) return true;
        }
        break;  // taken from under us: start again
      }
      if (free < 0) return false;
      uint64_t expected = slots_[free].load(std::memory_order_acquire);
      if ((expected == EMPTY || expected == GONE) &&
          slots_[free].compare_exchange_strong(expected, entry, std::memory_order_acq_rel))
        return true;
    }
    return false;
  }

  // The instance stored for a note id, removing it; 0 when there is none.
  uint32_t take(int32_t note) {
    for (uint32_t i = 0; i < CAPACITY; ++i) {
      std::atomic<uint64_t>& slot = slots_[(home(note) + i) % CAPACITY];
      uint64_t v = slot.load(std::memory_order_acquire);
      if (v == EMPTY) return 0;
      while (v != GONE && v != EMPTY && key(v) == note) {
        if (slot.compare_exchange_weak(v, GONE, std::memory_order_acq_rel)) return uint32_t(v);
      }
    }
    return 0;
  }

 private:
  static constexpr uint64_t EMPTY = ~uint64_t(0);
  static constexpr uint64_t GONE = ~uint64_t(0) - 1;  // a removed entry: searches go on past it
  static uint64_t pack(int32_t note, uint32_t instance) { return (uint64_t(uint32_t(note)) << 32) | instance; }
  static int32_t key(uint64_t v) { return int32_t(uint32_t(v >> 32)); }
  static uint32_t home(int32_t note) { return (uint32_t(note) * 2654435761u) % CAPACITY; }

  std::unique_ptr<std::atomic<uint64_t>[]> slots_;
};

}  // namespace tlv
