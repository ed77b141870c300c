// A WAV file of rendered audio (16-bit PCM, interleaved), for a person to
// listen to: the null device's $TLV_NULL_TAP and the offline renderer.
// The header's sizes are written again when the file closes.
// Thread: one thread writes; write allocates nothing once open.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tlv::audio {

class WavTap {
 public:
  WavTap() = default;
  ~WavTap() { close(); }
  WavTap(const WavTap&) = delete;
  WavTap& operator=(const WavTap&) = delete;

  // False when the file cannot be made. `maxFrames` bounds each write.
  bool open(const std::string& path, uint32_t rate, uint16_t channels, uint32_t maxFrames);
  bool isOpen() const { return file_ != nullptr; }
  // Non-interleaved float channels, clipped to -1..1.
  void write(const float* const* channels, uint32_t frames);
  void close();
  uint64_t frames() const { return frames_; }

 private:
  void writeHeader();

  std::FILE* file_ = nullptr;
  uint32_t rate_ = 0;
  uint16_t channels_ = 0;
  uint64_t frames_ = 0;
  std::vector<int16_t> scratch_;
};

}  // namespace tlv::audio
