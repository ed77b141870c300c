// A unit at the head of a graph that exchanges audio with a device: starting
// it starts the device, and each device block renders the graph through it.
// Thread: start/stop on non-real-time threads; renderCycle on the device's.
#pragma once

#include <atomic>

#include "platform/audiounit/Unit.h"

namespace tlv::au {

class IOUnit : public Unit {
 public:
  using Unit::Unit;
  virtual Status start() = 0;
  virtual Status stop() = 0;
  virtual bool isRunning() const = 0;

  // Counts render cycles twice: odd while one runs, even between them. The
  // graph frees what it retired once the count has moved past an odd value.
  // Thread: audio render adds; any thread reads.
  uint64_t renderEpoch() const { return epoch_.load(std::memory_order_seq_cst); }

  // Where each block's time stamp comes from: called once at the start of
  // every render cycle with the block length and the frames the device's
  // clock went past unrendered since the last block (the driver's
  // skippedFrames), it advances past both and answers the sample time of
  // the block's first frame (the host's clock). Without one, blocks count
  // from 0, the skipped frames included. Thread: set before start; called on
  // the audio render thread.
  using Timeline = double (*)(void* context, uint32_t frames, uint64_t skipped);
  void setTimeline(Timeline timeline, void* context) {
    timeline_ = timeline;
    timelineContext_ = context;
  }

 protected:
  void beginCycle() { epoch_.fetch_add(1, std::memory_order_seq_cst); }
  void endCycle() { epoch_.fetch_add(1, std::memory_order_seq_cst); }
  double blockTime(uint32_t frames, uint64_t blocksSoFar, uint64_t skipped) {
    if (timeline_ != nullptr) return timeline_(timelineContext_, frames, skipped);
    skippedSoFar_ += skipped;
    return double(blocksSoFar * frames + skippedSoFar_);
  }

 private:
  std::atomic<uint64_t> epoch_{0};
  Timeline timeline_ = nullptr;
  void* timelineContext_ = nullptr;
  uint64_t skippedSoFar_ = 0;  // render thread only, without a timeline
};

}  // namespace tlv::au
