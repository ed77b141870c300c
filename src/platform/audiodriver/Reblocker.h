// Turns whatever period a device delivers into whole blocks of a fixed
// length: the graph always renders `frames` at a time, so the sample clock
// advances by exactly what was rendered. A period equal to the block passes
// straight through; any other period goes through two small rings, which
// delay the device's input by frames − 1 (the output plays at once).
// Thread: audio render (process); construction on the opener's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace tlv::audio {

class Reblocker {
 public:
  // Renders one block: `in` holds inChannels pointers (null when there is no
  // input), `out` outChannels pointers of `frames` each.
  // Thread: audio render. No allocation, no locks.
  using RenderBlock = std::function<void(const float* const* in, float* const* out)>;

  Reblocker(uint32_t frames, uint32_t inChannels, uint32_t outChannels, RenderBlock render);

  // Thread: audio render. No allocation, no locks.
  void process(const float* const* in, float* const* out, uint32_t n);

  uint32_t frames() const { return frames_; }
  bool reblocking() const { return ringMode_; }
  // Frames rendered and not yet handed to the device: after process(), the
  // device's next frame is this many frames before the end of the last
  // block rendered. Thread: audio render.
  uint32_t pendingOutput() const { return ringMode_ ? outCount_ : 0; }

 private:
  void enterRingMode();
  void renderIntoRing();

  uint32_t frames_, inChannels_, outChannels_;
  RenderBlock render_;
  bool ringMode_ = false;
  // Rings of capacity_ frames per channel: input waiting to be rendered and
  // rendered output waiting for the device. inCount_ + outCount_ stays at
  // frames − 1 between calls, so a block can always be rendered when the
  // output runs short.
  uint32_t capacity_;
  std::vector<std::vector<float>> inRing_, outRing_;
  uint32_t inRead_ = 0, inCount_ = 0, outRead_ = 0, outCount_ = 0;
  std::vector<std::vector<float>> inBlock_, outBlock_;
  std::vector<const float*> inPtrs_;
  std::vector<float*> outPtrs_;
};

}  // namespace tlv::audio
