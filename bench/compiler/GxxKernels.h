// The g++ peers of compiler_bench's IR kernels, statement for statement,
// built three times: with -O2 for the baseline x86-64, with -O2
// -march=native for this processor, and with -O3 -march=native, where g++
// vectorises loops whose length it does not know (at -O2 it does not).
// Thread: the caller's.
#pragma once

#include <cstdint>

namespace gxx_o2 {
void gain_clip(float* samples, int32_t frames, int32_t channel);
void lowpass(float* samples, int32_t frames, int32_t channel);
}  // namespace gxx_o2

namespace gxx_native {
void gain_clip(float* samples, int32_t frames, int32_t channel);
void lowpass(float* samples, int32_t frames, int32_t channel);
}  // namespace gxx_native

namespace gxx_native_o3 {
void gain_clip(float* samples, int32_t frames, int32_t channel);
void lowpass(float* samples, int32_t frames, int32_t channel);
}  // namespace gxx_native_o3
