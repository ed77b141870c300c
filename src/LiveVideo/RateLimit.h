// The video channel's frame-rate limit: which packets are decoded, by their
// times from the first packet, so a low rate saves decoding work. A rate of
// 0 keeps every frame; any other rate keeps at most one frame per 1/rate
// seconds, a rate under 1 included.
// Thread: the capture thread of the owning channel.
#pragma once

#include <cmath>
#include <cstdint>

namespace tlv::livevideo {

class RateLimit {
 public:
  // A new capture: `rate` frames per second wanted, packet times in units
  // of 1/`timeScale` second.
  void reset(float rate, int64_t timeScale) {
    rate_ = rate > 0.0f && std::isfinite(rate) ? rate : 0.0f;
    timeScale_ = timeScale > 0 ? timeScale : 1;
    minDuration_ = rate_ > 0.0f ? static_cast<int64_t>(static_cast<double>(timeScale_) / rate_) : 0;
    kept_ = false;
    last_ = 0;
  }

  // Whether the packet at `t` (units from the first packet) is decoded. Its
  // time rounds to the nearest frame time of the wanted rate; it passes
  // when nothing passed yet or that time is a whole frame duration past the
  // last kept one. "Nothing passed yet" is a flag, not a time of 0: under
  // rate 1, every packet of the first 1/(2 rate) seconds rounds to 0.
  bool admit(int64_t t) {
    if (rate_ == 0.0f) return true;
    const double n = std::floor(static_cast<double>(t) * rate_ / static_cast<double>(timeScale_) + 0.5);
    const int64_t frameTime = static_cast<int64_t>(n * static_cast<double>(timeScale_) / rate_);
    if (kept_ && frameTime < last_ + minDuration_) return false;
    kept_ = true;
    last_ = frameTime;
    return true;
  }

  int64_t minDuration() const { return minDuration_; }  // units; 0 without a limit

 private:
  float rate_ = 0.0f;          // frames per second; 0 keeps every frame
  int64_t timeScale_ = 1;      // units per second
  int64_t minDuration_ = 0;    // timeScale_ / rate_, truncated
  bool kept_ = false;          // a frame passed since reset
  int64_t last_ = 0;           // the rounded time of the last frame that passed
};

}  // namespace tlv::livevideo
