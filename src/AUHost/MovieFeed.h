// The movie capture's side of the post-render pass: each movie frame's
// 2048 stereo frames of sound, gathered on the render thread into blocks of
// a pool made before the capture starts, and handed with the frame's number
// to the capture's movie thread through a single-producer ring. The render
// thread never allocates, locks or messages an object here; when no block
// is free (the movie thread fell behind) the frame's sound is lost, counted
// (the movie thread puts silence in its place), except on the offline
// device, whose render waits for a block instead.
// Thread: start and stop on executer threads (one capture at a time: the
// capture object decides); renderBlock on the audio render thread; pop and
// release on the movie thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/audiounit/AudioUnitTypes.h"

namespace tlv {

class MovieFeed {
 public:
  static constexpr uint32_t FRAME = 2048;  // samples per movie frame
  static constexpr uint32_t BLOCK_BYTES = FRAME * 2 * sizeof(float);
  static constexpr uint32_t POOL_SECONDS = 2;
  static constexpr uint32_t RING = 256;  // frame entries in flight; a power of two

  // One frame of sound: 2048 stereo frames, left, right, left, ...
  struct Block {
    float samples[FRAME * 2];
  };
  // A frame ended on the clock: its number (frame n covers samples
  // n × FRAME to (n + 1) × FRAME) and its sound, or null (none asked, or
  // lost).
  struct FrameEnd {
    uint64_t frame;
    Block* sound;
  };

  MovieFeed();
  ~MovieFeed();

  // Makes the pool (at `rate`) and starts feeding at frame `first` (which
  // the clock has not reached). Thread: executer, no capture running.
  void start(bool withSound, uint64_t first, uint32_t rate, bool waitForRoom);
  // Ends the feed at the next frame boundary the render thread reaches
  // (`live`), or at once at the frame after the last handed on (the device
  // renders no blocks on its own). Thread: the capture's stop.
  void stop(bool live);
  // The frame no entry reaches: set once the feed has ended, UINT64_MAX
  // before. Thread: any.
  uint64_t endFrame() const { return end_.load(std::memory_order_acquire); }
  bool running() const { return movieCaptureActive.load(std::memory_order_acquire); }

  // Thread: audio render. `start`: the block's first sample.
  void renderBlock(const au::AudioBufferList& io, uint32_t frames, uint64_t start);

  // The oldest frame entry; false when none. Thread: movie thread.
  bool pop(FrameEnd* out);
  // A block back to the pool. Thread: movie thread.
  void release(Block* block);
  // Waits until an entry may be there or the feed has ended (`seen` is
  // wakeCount() before the last look). Thread: movie thread.
  uint32_t wakeCount() const { return wake_.load(std::memory_order_acquire); }
  void waitForChange(uint32_t seen) const { wake_.wait(seen, std::memory_order_acquire); }
  // Wakes a thread in waitForChange (a stop, or the picture side).
  void wake();
  // Frames whose sound was lost, and entries the ring could not take.
  uint64_t lostSound() const { return lostSound_.load(std::memory_order_relaxed); }
  uint64_t lostFrames() const { return lostFrames_.load(std::memory_order_relaxed); }

 private:
  template <typename T>
  struct Spsc {
    std::unique_ptr<T[]> items;
    uint32_t capacity = 0;
    std::atomic<uint32_t> write{0}, read{0};
    void make(uint32_t n) {
      items.reset(new T[n]);
      capacity = n;
      write.store(0, std::memory_order_relaxed);
      read.store(0, std::memory_order_relaxed);
    }
    bool push(const T& v) {
      const uint32_t w = write.load(std::memory_order_relaxed);
      if (w - read.load(std::memory_order_acquire) >= capacity) return false;
      items[w % capacity] = v;
      write.store(w + 1, std::memory_order_release);
      return true;
    }
    bool pop(T* out) {
      const uint32_t r = read.load(std::memory_order_relaxed);
      if (r == write.load(std::memory_order_acquire)) return false;
      *out = items[r % capacity];
      read.store(r + 1, std::memory_order_release);
      read.notify_all();
      return true;
    }
    bool full() const { return write.load(std::memory_order_relaxed) - read.load(std::memory_order_acquire) >= capacity; }
    void waitWhileFull() const {
      for (;;) {
        const uint32_t r = read.load(std::memory_order_acquire);
        if (write.load(std::memory_order_relaxed) - r < capacity) return;
        read.wait(r, std::memory_order_acquire);
      }
    }
  };

  // The capture's fields on the host's side: movieAudioBuffer is the block
  // of the frame being gathered (null when none), with its number; render
  // thread only, while movieCaptureActive.
  Block* movieAudioBuffer = nullptr;
  uint64_t currentFrame_ = 0;
  bool gathering_ = false;

  std::unique_ptr<Block[]> blocks_;  // the pool's memory, made by start
  uint32_t poolSize_ = 0;
  Spsc<Block*> free_;        // movie thread → render thread
  Spsc<FrameEnd> frames_;    // render thread → movie thread
  uint64_t first_ = 0;       // written by start before movieCaptureActive
  bool movieCaptureWithAudio = false, waitForRoom_ = false;  // written by start
  // movieCaptureActive: the render thread feeds (release by start; cleared
  // as the feed ends). stopRequested_: a live stop's request. next_: the
  // frame after the last entry handed on (render thread stores). end_: see
  // endFrame. (The canvas, retained, is the capture's: MovieCapture.h.)
  std::atomic<bool> movieCaptureActive{false}, stopRequested_{false};
  std::atomic<uint64_t> next_{0}, end_{UINT64_MAX};
  std::atomic<uint32_t> wake_{0};
  std::atomic<uint64_t> lostSound_{0}, lostFrames_{0};
};

}  // namespace tlv
