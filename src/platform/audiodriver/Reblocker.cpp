// Re-blocking between a device's periods and the graph's blocks.
// Thread: audio render (process).
#include "platform/audiodriver/Reblocker.h"

#include <algorithm>
#include <cstring>

namespace tlv::audio {

// Adapts device calls of n frames to a renderer that accepts only whole blocks. Calls of exactly
// one block go straight to the renderer until a different size arrives; from then on samples pass
// through the input ring, the block buffers and the output ring. The block buffers are never
// resized after construction, which keeps the stored pointers valid.
Reblocker::Reblocker(uint32_t frames, uint32_t inChannels, uint32_t outChannels, RenderBlock render)
    : frames_(frames), inChannels_(inChannels), outChannels_(outChannels), render_(std::move(render)) {
  capacity_ = 4 * frames_;  // a call of n frames is handled in pieces of at most 2 × frames
  inRing_.assign(inChannels_, std::vector<float>(capacity_, 0.0f));
  outRing_.assign(outChannels_, std::vector<float>(capacity_, 0.0f));
  inBlock_.assign(inChannels_, std::vector<float>(frames_, 0.0f));
  outBlock_.assign(outChannels_, std::vector<float>(frames_, 0.0f));
  for (auto& b : inBlock_) inPtrs_.push_back(b.data());
  for (auto& b : outBlock_) outPtrs_.push_back(b.data());
}

void Reblocker::enterRingMode() {
  ringMode_ = true;
  inRead_ = outRead_ = outCount_ = 0;
  // With 512-frame blocks, 511 silent frames are queued. A 480-frame call raises that to 991,
  // renders one block (479 left, 512 out) and hands over 480, leaving 32: again 511 in total.
  inCount_ = frames_ - 1;  // silence ahead of the first input
  for (auto& r : inRing_) std::fill(r.begin(), r.end(), 0.0f);
}

void Reblocker::renderIntoRing() {
  for (uint32_t c = 0; c < inChannels_; ++c)
    for (uint32_t i = 0; i < frames_; ++i) inBlock_[c][i] = inRing_[c][(inRead_ + i) % capacity_];
  inRead_ = (inRead_ + frames_) % capacity_;
  inCount_ -= frames_;
  for (auto& b : outBlock_) std::memset(b.data(), 0, b.size() * sizeof(float));
  render_(inChannels_ ? inPtrs_.data() : nullptr, outPtrs_.data());
  const uint32_t write = (outRead_ + outCount_) % capacity_;
  for (uint32_t c = 0; c < outChannels_; ++c)
    for (uint32_t i = 0; i < frames_; ++i) outRing_[c][(write + i) % capacity_] = outBlock_[c][i];
  outCount_ += frames_;
}

void Reblocker::process(const float* const* in, float* const* out, uint32_t n) {
  // Ring mode is never left, because the rings still hold frames that a direct call would skip.
  if (!ringMode_ && n == frames_) {
    render_(in, out);
    return;
  }
  if (!ringMode_) enterRingMode();
  for (uint32_t done = 0; done < n;) {
    // The cap keeps queued input to at most 3 × frames − 1, below the ring's capacity, so unread
    // samples are not overwritten.
    const uint32_t piece = std::min(n - done, 2 * frames_);
    const uint32_t write = (inRead_ + inCount_) % capacity_;
    for (uint32_t c = 0; c < inChannels_; ++c)
      for (uint32_t i = 0; i < piece; ++i)
        inRing_[c][(write + i) % capacity_] = (in != nullptr && in[c] != nullptr) ? in[c][done + i] : 0.0f;
    inCount_ += piece;
    while (outCount_ < piece) renderIntoRing();
    for (uint32_t c = 0; c < outChannels_; ++c)
      for (uint32_t i = 0; i < piece; ++i) out[c][done + i] = outRing_[c][(outRead_ + i) % capacity_];
    outRead_ = (outRead_ + piece) % capacity_;
    outCount_ -= piece;
    done += piece;
  }
}

}  // namespace tlv::audio
