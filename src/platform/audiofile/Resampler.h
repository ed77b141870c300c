// Sample-rate conversion of non-interleaved float channels through
// libswresample. At equal rates it copies, so every sample keeps its place.
// Thread: one thread at a time per object; convert allocates nothing once
// open.
#pragma once

#include <cstdint>
#include <string>

struct SwrContext;

namespace tlv::audiofile {

class Resampler {
 public:
  Resampler() = default;
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // False, with libswresample's reason, when it refuses the conversion.
  bool open(uint32_t channels, uint32_t inRate, uint32_t outRate, std::string* why);
  // Starts a new stream: what the filter held is dropped.
  bool reset();
  bool copies() const { return swr_ == nullptr; }
  uint32_t channels() const { return channels_; }
  // The most output frames a call with `in` input frames can give (with
  // what the filter holds), so that buffers of that size never cut one short.
  uint32_t maxOutput(uint32_t in) const;
  // Converts n frames of each channel; answers the frames written into out
  // (at most `capacity` per channel), or -1 on failure.
  int64_t convert(const float* const* in, uint32_t n, float* const* out, uint32_t capacity);
  // The tail the filter still holds, at the end of a stream.
  int64_t flush(float* const* out, uint32_t capacity);

 private:
  SwrContext* swr_ = nullptr;
  uint32_t channels_ = 0, inRate_ = 0, outRate_ = 0;
};

}  // namespace tlv::audiofile
