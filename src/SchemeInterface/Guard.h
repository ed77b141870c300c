// A named mutex with a condition that knows its owner thread, so a thread can
// tell that it already holds it instead of locking twice.
// Thread: any.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace tlv {

class Guard {
 public:
  explicit Guard(std::string name) : name_(std::move(name)) {}

  void lock() {
    mutex_.lock();
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  void unlock() {
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
  }
  bool heldByCurrentThread() const { return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

  // Caller holds the guard; it is released while waiting.
  template <typename Rep, typename Period>
  void waitFor(std::chrono::duration<Rep, Period> d) {
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    std::unique_lock<std::mutex> lock(mutex_, std::adopt_lock);
    condition_.wait_for(lock, d);
    lock.release();
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  void notify() { condition_.notify_all(); }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::mutex mutex_;
  std::condition_variable condition_;
  std::atomic<std::thread::id> owner_{};
};

// Scope lock over a Guard.
class GuardLock {
 public:
  explicit GuardLock(Guard& g) : guard_(g) { guard_.lock(); }
  ~GuardLock() { guard_.unlock(); }
  GuardLock(const GuardLock&) = delete;
  GuardLock& operator=(const GuardLock&) = delete;

 private:
  Guard& guard_;
};

}  // namespace tlv
