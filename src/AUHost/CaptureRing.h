// The blocks of an audio capture on their way from the render thread to the
// writer thread: a fixed ring of slots, each one block of every channel
// (channel after channel), one producer and one consumer. Its memory is
// made before a capture starts and stays until the next one is made.
// Thread: allocate while neither side runs; push on the producer (the
// render thread, or the stop once it holds the capture's claim); front/pop
// on the writer thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/audiounit/AudioUnitTypes.h"

namespace tlv {

class CaptureRing {
 public:
  // Room for at least `seconds` of blocks of `frames` at `rate`, in a
  // power of two of slots.
  void allocate(uint32_t channels, uint32_t frames, uint32_t rate, uint32_t seconds) {
    const uint64_t blocks = (uint64_t(rate) * seconds + frames - 1) / frames;
    slots_ = 2;
    while (slots_ < blocks) slots_ *= 2;
    channels_ = std::max(channels, 1u);
    frames_ = frames;
    samples_.reset(new float[size_t(slots_) * channels_ * frames_]);
    lengths_.reset(new uint32_t[slots_]);
    write_.store(0, std::memory_order_relaxed);
    read_.store(0, std::memory_order_relaxed);
  }
  uint32_t channels() const { return channels_; }
  uint32_t slots() const { return slots_; }

  bool full() const {
    return write_.load(std::memory_order_relaxed) - read_.load(std::memory_order_acquire) >= slots_;
  }
  // Copies one block: channels the list lacks are silent. False when full.
  // Thread: producer. No allocation, no locks.
  bool push(const au::AudioBufferList& io, uint32_t frames) {
    if (full()) return false;
    const uint32_t w = write_.load(std::memory_order_relaxed);
    frames = std::min(frames, frames_);
    float* slot = slot_at(w);
    for (uint32_t c = 0; c < channels_; ++c) {
      const void* from = c < io.numberBuffers ? io.buffers[c].data : nullptr;
      if (from != nullptr)
        std::memcpy(slot + size_t(c) * frames_, from, size_t(frames) * sizeof(float));
      else
        std::memset(slot + size_t(c) * frames_, 0, size_t(frames) * sizeof(float));
    }
    lengths_[w & (slots_ - 1)] = frames;
    write_.store(w + 1, std::memory_order_release);
    return true;
  }
  // Waits until a slot is free. Thread: producer (the offline device's,
  // which may wait).
  void waitForRoom() const {
    for (;;) {
      const uint32_t r = read_.load(std::memory_order_acquire);
      if (write_.load(std::memory_order_relaxed) - r < slots_) return;
      read_.wait(r, std::memory_order_acquire);
    }
  }

  // The oldest block's channel pointers (into `pointers`, which holds
  // channels() of them) and its frames; 0 when empty. Thread: consumer.
  uint32_t front(std::vector<const float*>* pointers) const {
    const uint32_t r = read_.load(std::memory_order_relaxed);
    if (r == write_.load(std::memory_order_acquire)) return 0;
    const float* slot = slot_at(r);
    for (uint32_t c = 0; c < channels_; ++c) (*pointers)[c] = slot + size_t(c) * frames_;
    return lengths_[r & (slots_ - 1)];
  }
  bool empty() const { return read_.load(std::memory_order_relaxed) == write_.load(std::memory_order_acquire); }
  void pop() {
    read_.fetch_add(1, std::memory_order_release);
    read_.notify_all();
  }

 private:
  float* slot_at(uint32_t i) const { return samples_.get() + size_t(i & (slots_ - 1)) * channels_ * frames_; }

  std::unique_ptr<float[]> samples_;
  std::unique_ptr<uint32_t[]> lengths_;  // frames of each slot's block
  uint32_t slots_ = 0, channels_ = 1, frames_ = 0;
  // Slots written and read, counted from 0 (wrapping): the producer stores
  // write_, the consumer read_; each loads the other's with acquire.
  std::atomic<uint32_t> write_{0};
  std::atomic<uint32_t> read_{0};
};

}  // namespace tlv
