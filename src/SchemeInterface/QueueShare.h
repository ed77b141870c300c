// A producer's share of a process's FIFO: at most so many of its tasks, and
// so many bytes of their texts, wait there at once. A producer that can
// flood the FIFO (OSC datagrams) gives its tasks one share; the process
// admits a task within it or drops it, and counts it out when the executer
// takes it, so the producer's backlog stays bounded and the other tasks
// (the clients' requests) keep their turn.
// Thread: any; one mutex.
#pragma once

#include <cstddef>
#include <mutex>

namespace tlv {

class QueueShare {
 public:
  QueueShare(size_t maxTasks, size_t maxBytes) : maxTasks_(maxTasks), maxBytes_(maxBytes) {}
  QueueShare(const QueueShare&) = delete;
  QueueShare& operator=(const QueueShare&) = delete;

  // Counts a task of `bytes` in; false, counting nothing, when it would
  // pass either bound.
  bool admit(size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (tasks_ + 1 > maxTasks_ || bytes_ + bytes > maxBytes_) return false;
    tasks_++;
    bytes_ += bytes;
    return true;
  }
  // Counts out a task admitted with `bytes`.
  void release(size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_--;
    bytes_ -= bytes;
  }
  size_t tasks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return tasks_;
  }
  size_t maxTasks() const { return maxTasks_; }
  size_t maxBytes() const { return maxBytes_; }

 private:
  const size_t maxTasks_, maxBytes_;
  std::mutex mutex_;
  size_t tasks_ = 0;  // under mutex_: admitted and not yet released
  size_t bytes_ = 0;  // under mutex_: their bytes
};

}  // namespace tlv
