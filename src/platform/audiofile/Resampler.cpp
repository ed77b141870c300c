// The libswresample conversion.
// Thread: see Resampler.h.
#include "platform/audiofile/Resampler.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>

namespace tlv::audiofile {

namespace {

std::string av_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = "";
  av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace

Resampler::~Resampler() { swr_free(&swr_); }

bool Resampler::open(uint32_t channels, uint32_t inRate, uint32_t outRate, std::string* why) {
  // Frees and nulls any earlier context, so open can be called again; a null swr_ is also what
  // selects plain copying in the other methods.
  swr_free(&swr_);
  channels_ = channels, inRate_ = inRate, outRate_ = outRate;
  if (channels == 0 || inRate == 0 || outRate == 0) {
    if (why != nullptr) *why = "no channels or no rate";
    return false;
  }
  // No context is made at equal rates: convert then copies, flush has no tail to give and reset
  // has nothing to drop.
  if (inRate == outRate) return true;
  AVChannelLayout layout;
  av_channel_layout_default(&layout, int(channels));
  int s = swr_alloc_set_opts2(&swr_, &layout, AV_SAMPLE_FMT_FLTP, int(outRate), &layout, AV_SAMPLE_FMT_FLTP,
                              int(inRate), 0, nullptr);
  av_channel_layout_uninit(&layout);
  if (s >= 0) s = swr_init(swr_);
  if (s < 0) {
    if (why != nullptr) *why = "libswresample: " + av_text(s);
    swr_free(&swr_);
    return false;
  }
  return true;
}

bool Resampler::reset() {
  if (swr_ == nullptr) return true;
  // Closing drops the buffered samples but keeps the options set at open, so swr_init can start
  // again from them.
  swr_close(swr_);
  return swr_init(swr_) >= 0;
}

uint32_t Resampler::maxOutput(uint32_t in) const {
  if (swr_ == nullptr) return in;
  const int64_t held = swr_get_delay(swr_, int64_t(outRate_));
  // The delay is asked for in output frames, so it adds directly. For 512 frames from 48000 to
  // 44100 Hz, 470.4 rounds up to 471, plus the held frames and 16 spare.
  return uint32_t(av_rescale_rnd(int64_t(in), outRate_, inRate_, AV_ROUND_UP) + held + 16);
}

int64_t Resampler::convert(const float* const* in, uint32_t n, float* const* out, uint32_t capacity) {
  if (swr_ == nullptr) {
    // When copying, frames beyond capacity are dropped, not kept for the next call.
    const uint32_t m = std::min(n, capacity);
    for (uint32_t c = 0; c < channels_; ++c)
      if (out[c] != in[c]) std::memcpy(out[c], in[c], size_t(m) * sizeof(float));
    return m;
  }
  const int got = swr_convert(swr_, reinterpret_cast<uint8_t**>(const_cast<float**>(out)), int(capacity),
                              reinterpret_cast<const uint8_t**>(const_cast<const float**>(in)), int(n));
  return got < 0 ? -1 : got;
}

int64_t Resampler::flush(float* const* out, uint32_t capacity) {
  if (swr_ == nullptr) return 0;
  // Null input marks the end of the stream, which makes libswresample release its buffered frames.
  const int got = swr_convert(swr_, reinterpret_cast<uint8_t**>(const_cast<float**>(out)), int(capacity), nullptr, 0);
  return got < 0 ? -1 : got;
}

}  // namespace tlv::audiofile
