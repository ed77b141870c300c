// Test support: a clock for the null device that moves only when the timer
// sleeps. Each sleep ends on its deadline, later by the delay a test gives
// that wake; at each hold point the timer is held inside its sleep until the
// test lets it go on, so the test reads the counts between two known wakes.
// Thread: the driver's timer thread sleeps; the test's thread waits, reads
// and lets go.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <thread>
#include <vector>

#include "platform/audiodriver/NullDriver.h"

namespace tlv_test {

class StepClock : public tlv::audio::NullClock {
 public:
  static constexpr size_t ASKED = 4096;

  // delays: wake number (0 = the first) -> nanoseconds late; holds: the
  // wake numbers the timer is held at, ascending.
  StepClock(uint64_t start, std::map<uint32_t, uint64_t> delays, std::vector<uint32_t> holds)
      : now_(start), delays_(std::move(delays)), holds_(std::move(holds)) {
    asked_.reserve(ASKED);
  }

  uint64_t now() override { return now_.load(std::memory_order_acquire); }
  void sleepUntil(uint64_t deadline) override {
    const uint32_t wake = wakes_.load(std::memory_order_relaxed);
    if (asked_.size() < ASKED) asked_.push_back(deadline);
    if (held_ < holds_.size() && wake == holds_[held_]) {
      heldAt_.store(held_ + 1, std::memory_order_release);
      heldAt_.notify_all();
      ++held_;
      for (uint32_t g = goOn_.load(std::memory_order_acquire); g < held_; g = goOn_.load(std::memory_order_acquire))
        goOn_.wait(g, std::memory_order_acquire);
    }
    // Past the last hold the timer would spin at real-time priority: it
    // sleeps a little in real time.
    if (held_ == holds_.size()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto d = delays_.find(wake);
    const uint64_t late = d == delays_.end() ? 0 : d->second;
    now_.store(std::max(now(), deadline) + late, std::memory_order_release);
    wakes_.store(wake + 1, std::memory_order_release);
  }

  // Waits until the timer is held at hold point `n` (1 = the first).
  void waitHeld(uint32_t n) {
    for (uint32_t h = heldAt_.load(std::memory_order_acquire); h < n; h = heldAt_.load(std::memory_order_acquire))
      heldAt_.wait(h, std::memory_order_acquire);
  }
  // Lets the timer go on past the hold point it is at.
  void goOn() {
    goOn_.fetch_add(1, std::memory_order_acq_rel);
    goOn_.notify_all();
  }
  // Lets it go on past every hold point, for good.
  void release() {
    goOn_.store(uint32_t(holds_.size()), std::memory_order_release);
    goOn_.notify_all();
  }
  // The deadlines the timer asked for, in order (the first ASKED). Thread:
  // the test's, while the timer is held or stopped.
  const std::vector<uint64_t>& asked() const { return asked_; }

 private:
  std::atomic<uint64_t> now_;
  std::atomic<uint32_t> wakes_{0};
  const std::map<uint32_t, uint64_t> delays_;
  const std::vector<uint32_t> holds_;
  uint32_t held_ = 0;  // timer thread: hold points reached
  std::atomic<uint32_t> heldAt_{0}, goOn_{0};
  std::vector<uint64_t> asked_;  // timer thread; read by the test while it is held
};

}  // namespace tlv_test
