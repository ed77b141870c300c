// The WAV file writer.
// Thread: see WavTap.h.
#include "platform/audiodriver/WavTap.h"

#include <algorithm>
#include <cmath>

namespace tlv::audio {

namespace {

// Records float channels as a 16-bit PCM WAV file. Opening writes a header for zero frames, each
// write appends interleaved samples and counts them, and closing rewrites the header with the
// final sizes. Header fields are emitted byte by byte, lowest first, whatever the host's byte
// order.
void put_u32(std::FILE* f, uint32_t v) {
  uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  std::fwrite(b, 1, 4, f);
}
void put_u16(std::FILE* f, uint16_t v) {
  uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
  std::fwrite(b, 1, 2, f);
}

}  // namespace

bool WavTap::open(const std::string& path, uint32_t rate, uint16_t channels, uint32_t maxFrames) {
  close();
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) return false;
  rate_ = rate;
  channels_ = channels;
  frames_ = 0;
  scratch_.assign(size_t(maxFrames) * channels, 0);
  writeHeader();
  return true;
}

void WavTap::writeHeader() {
  // Capped so that adding 36 below cannot wrap 32 bits; 100 stereo frames give 400 data bytes and
  // a RIFF size of 436.
  const uint32_t data = uint32_t(std::min<uint64_t>(frames_ * channels_ * 2, 0xFFFFFFFFu - 36));
  std::fseek(file_, 0, SEEK_SET);
  std::fwrite("RIFF", 1, 4, file_);
  put_u32(file_, 36 + data);
  std::fwrite("WAVEfmt ", 1, 8, file_);
  put_u32(file_, 16);
  put_u16(file_, 1);
  put_u16(file_, channels_);
  put_u32(file_, rate_);
  put_u32(file_, rate_ * channels_ * 2);
  put_u16(file_, uint16_t(channels_ * 2));
  put_u16(file_, 16);
  std::fwrite("data", 1, 4, file_);
  put_u32(file_, data);
}

void WavTap::write(const float* const* channels, uint32_t frames) {
  if (file_ == nullptr) return;
  // Frames beyond the scratch buffer's size are dropped, not split; the max avoids dividing by
  // zero channels.
  frames = std::min<uint32_t>(frames, uint32_t(scratch_.size() / std::max<uint16_t>(channels_, 1)));
  for (uint32_t i = 0; i < frames; ++i)
    for (uint32_t c = 0; c < channels_; ++c) {
      // Clamping keeps the scaled value within ±32767; a NaN comes out as 1.0.
      const float v = std::fmax(-1.0f, std::fmin(1.0f, channels[c][i]));
      scratch_[size_t(i) * channels_ + c] = int16_t(std::lrint(v * 32767.0f));
    }
  std::fwrite(scratch_.data(), sizeof(int16_t), size_t(frames) * channels_, file_);
  frames_ += frames;
}

void WavTap::close() {
  if (file_ == nullptr) return;
  writeHeader();
  std::fclose(file_);
  file_ = nullptr;
}

}  // namespace tlv::audio
