// The audio-unit task queue: due-time order, equal times in insertion order,
// in a fixed array so that the render thread that drains it never allocates
// or frees. Producers insert under audioUnitQueueMutex; the render thread
// only try-locks it and leaves the drain to the next block when it is busy.
// Thread: insert on any thread holding the mutex; front/pop on the render
// thread holding it.
#pragma once

#include <cstdint>
#include <memory>

namespace tlv {

class TaskI;

class RenderTaskQueue {
 public:
  static constexpr uint32_t CAPACITY = 4096;

  struct Entry {
    int64_t time;  // due sample time, compared signed: a past time is simply due
    TaskI* task;
  };

  RenderTaskQueue() : entries_(new Entry[CAPACITY]) {}

  // After every entry of equal or earlier time. False when full.
  bool insert(int64_t time, TaskI* task) {
    if (count_ == CAPACITY) return false;
    uint32_t i = count_;
    while (i > 0 && at(i - 1).time > time) {
      at(i) = at(i - 1);
      --i;
    }
    at(i) = Entry{time, task};
    ++count_;
    return true;
  }
  bool empty() const { return count_ == 0; }
  uint32_t size() const { return count_; }
  const Entry& front() const { return at(0); }
  Entry pop() {
    Entry e = at(0);
    head_ = (head_ + 1) % CAPACITY;
    --count_;
    return e;
  }
  // Removes the entry at position i (0 = front), keeping the order.
  Entry removeAt(uint32_t i) {
    Entry e = at(i);
    for (uint32_t j = i; j > 0; --j) at(j) = at(j - 1);
    head_ = (head_ + 1) % CAPACITY;
    --count_;
    return e;
  }
  const Entry& peekAt(uint32_t i) const { return at(i); }
  // Removes, in one pass keeping the order of the rest, every entry for
  // which take(entry) answers true.
  template <typename F>
  void removeIf(F&& take) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count_; ++i) {
      if (take(at(i))) continue;
      if (kept != i) at(kept) = at(i);
      ++kept;
    }
    count_ = kept;
  }

 private:
  Entry& at(uint32_t i) { return entries_[(head_ + i) % CAPACITY]; }
  const Entry& at(uint32_t i) const { return entries_[(head_ + i) % CAPACITY]; }

  std::unique_ptr<Entry[]> entries_;
  uint32_t head_ = 0, count_ = 0;
};

}  // namespace tlv
