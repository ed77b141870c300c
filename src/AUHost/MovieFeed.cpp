// The movie capture's feed from the render thread: the block pool, the
// frame entries and the end of a feed.
// Thread: see MovieFeed.h.
#include "AUHost/MovieFeed.h"

#include <algorithm>
#include <cstring>

namespace tlv {

// Passes sound from the render thread to the movie thread by moving block pointers round a loop.
// start puts the pool in free_; renderBlock takes a block, fills it over one or more device blocks
// and pushes it with its frame number on frames_; pop hands it out and release returns it to
// free_. movieCaptureActive gates the render side, and end_ tells the movie thread where the
// entries stop.
MovieFeed::MovieFeed() = default;
MovieFeed::~MovieFeed() = default;

// The count changes before the notify, so a thread that read wakeCount() earlier finds a new value
// and does not sleep through the change.
void MovieFeed::wake() {
  wake_.fetch_add(1, std::memory_order_release);
  wake_.notify_all();
}

void MovieFeed::start(bool withSound, uint64_t first, uint32_t rate, bool waitForRoom) {
  movieCaptureActive.store(false, std::memory_order_release);
  // Rounded up to whole blocks: at 44100, two seconds are 88200 samples, which gives 44 blocks.
  poolSize_ = withSound ? (rate * POOL_SECONDS + FRAME - 1) / FRAME : 0;
  blocks_.reset(poolSize_ > 0 ? new Block[poolSize_] : nullptr);
  free_.make(std::max(poolSize_, 1u));
  for (uint32_t i = 0; i < poolSize_; ++i) free_.push(&blocks_[i]);
  frames_.make(RING);
  movieAudioBuffer = nullptr;
  gathering_ = false;
  first_ = first;
  movieCaptureWithAudio = withSound;
  waitForRoom_ = waitForRoom;
  lostSound_.store(0, std::memory_order_relaxed);
  lostFrames_.store(0, std::memory_order_relaxed);
  next_.store(first, std::memory_order_relaxed);
  end_.store(UINT64_MAX, std::memory_order_relaxed);
  stopRequested_.store(false, std::memory_order_relaxed);
  // The release publishes the plain fields set above to renderBlock's acquire load, so it has to
  // come last.
  movieCaptureActive.store(true, std::memory_order_release);
}

void MovieFeed::stop(bool live) {
  if (live) {
    stopRequested_.store(true, std::memory_order_release);
    return;
  }
  movieCaptureActive.store(false, std::memory_order_release);
  uint64_t none = UINT64_MAX;
  // Writes only while end_ is still UINT64_MAX, so an end the render thread has set stays. With no
  // frame handed on, next_ still equals first.
  end_.compare_exchange_strong(none, next_.load(std::memory_order_acquire), std::memory_order_acq_rel);
  wake();
}

// ---- the render thread ---------------------------------------------------------

void MovieFeed::renderBlock(const au::AudioBufferList& io, uint32_t frames, uint64_t start) {
  if (frames == 0 || !movieCaptureActive.load(std::memory_order_acquire) || start < first_ * FRAME) return;
  const uint32_t offset = uint32_t(start % FRAME);
  if (offset == 0) {
    const uint64_t frame = start / FRAME;
    if (stopRequested_.load(std::memory_order_acquire)) {
      movieCaptureActive.store(false, std::memory_order_relaxed);
      end_.store(frame, std::memory_order_release);
      wake();
      return;
    }
    currentFrame_ = frame;
    gathering_ = true;
    // A block is still held here when the ring refused the last entry; it is filled again.
    if (movieCaptureWithAudio && movieAudioBuffer == nullptr) {
      if (waitForRoom_) {
        for (;;) {
          // Read before the pop: a release between a failed pop and the wait changes the count,
          // and the wait returns at once.
          const uint32_t seen = free_.write.load(std::memory_order_acquire);
          if (free_.pop(&movieAudioBuffer)) break;
          free_.write.wait(seen, std::memory_order_acquire);
        }
      } else if (!free_.pop(&movieAudioBuffer)) {
        lostSound_.fetch_add(1, std::memory_order_relaxed);
      }
    }
  }
  // A feed that begins inside a frame skips blocks until one starts on a boundary.
  if (!gathering_) return;
  if (movieAudioBuffer != nullptr && io.numberBuffers > 0) {
    // The start refuses block lengths that do not divide FRAME, so a block
    // never runs past the frame; the bound holds all the same.
    const uint32_t n = std::min(frames, FRAME - offset);
    float* to = movieAudioBuffer->samples + size_t(offset) * 2;
    const auto* left = static_cast<const float*>(io.buffers[0].data);
    const auto* right = static_cast<const float*>(io.buffers[io.numberBuffers > 1 ? 1 : 0].data);
    if (left == nullptr || right == nullptr) {
      std::memset(to, 0, size_t(n) * 2 * sizeof(float));
    } else if (io.numberBuffers == 1 && io.buffers[0].numberChannels == 2) {
      std::memcpy(to, left, size_t(n) * 2 * sizeof(float));
    } else {
      for (uint32_t i = 0; i < n; ++i) {
        to[2 * i] = left[i];
        to[2 * i + 1] = right[i];
      }
    }
  }
  // With blocks of 512, the one starting at 1536 ends the frame.
  if ((start + frames) % FRAME != 0) return;
  gathering_ = false;
  if (waitForRoom_) frames_.waitWhileFull();
  const bool handed = frames_.push(FrameEnd{currentFrame_, movieAudioBuffer});
  next_.store(currentFrame_ + 1, std::memory_order_release);
  if (handed) {
    movieAudioBuffer = nullptr;  // the movie thread's until it releases it
  } else {
    lostFrames_.fetch_add(1, std::memory_order_relaxed);  // its block serves the next frame
  }
  wake();
}

// ---- the movie thread -----------------------------------------------------------

bool MovieFeed::pop(FrameEnd* out) { return frames_.pop(out); }

void MovieFeed::release(Block* block) {
  if (block == nullptr) return;
  free_.push(block);
  free_.write.notify_all();
}

}  // namespace tlv
