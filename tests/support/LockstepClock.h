// Test support: a clock for the null device that is never late and moves
// in step with the test: each wake comes on its deadline once the test's
// condition holds (the queue thread has drained, the processes are idle),
// so the device runs the real-time paths block by block, whatever the load
// on the machine. Once released, it runs free, a period at a time.
// Thread: the driver's timer thread sleeps and asks the condition; the
// test's thread releases.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/audiodriver/NullDriver.h"

namespace tlv_test {

class LockstepClock : public tlv::audio::NullClock {
 public:
  // `ready` is asked on the timer thread, over and over, until it answers
  // true.
  LockstepClock(uint64_t start, std::function<bool()> ready) : now_(start), ready_(std::move(ready)) {}

  uint64_t now() override { return now_.load(std::memory_order_acquire); }
  void sleepUntil(uint64_t deadline) override {
    while (!released_.load(std::memory_order_acquire) && !ready_())
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    // Free, it would spin at real-time priority: a little sleep in real time.
    if (released_.load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    now_.store(std::max(now(), deadline), std::memory_order_release);
  }
  // From now on every wake comes without asking. Thread: the test's.
  void release() { released_.store(true, std::memory_order_release); }

 private:
  std::atomic<uint64_t> now_;
  std::function<bool()> ready_;
  std::atomic<bool> released_{false};
};

}  // namespace tlv_test
