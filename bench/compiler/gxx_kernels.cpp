// The g++ peers of compiler_bench's IR kernels; GXX_PEER names the build
// (gxx_o2, gxx_native or gxx_native_o3), whose flags CMake sets. Thread: the caller's.
#include <algorithm>

#include "GxxKernels.h"

namespace GXX_PEER {

namespace {
float LOWPASS_STATE[16];  // per channel: the last output
}  // namespace

// Gain 1.5 then a clip to +-0.75.
void gain_clip(float* samples, int32_t frames, int32_t) {
  for (int32_t i = 0; i < frames; i++) samples[i] = std::min(std::max(samples[i] * 1.5f, -0.75f), 0.75f);
}

// A one-pole low-pass, y += (x - y) / 8, its state per channel.
void lowpass(float* samples, int32_t frames, int32_t channel) {
  float y = LOWPASS_STATE[channel & 15];
  for (int32_t i = 0; i < frames; i++) {
    y = y + (samples[i] - y) * 0.125f;
    samples[i] = y;
  }
  LOWPASS_STATE[channel & 15] = y;
}

}  // namespace GXX_PEER
