// The noise unit: its generator and render.
// Thread: see TalvoroNoise.h.
#include "TalvoroNoise.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/audiounit/ComponentEntryPoint.h"

namespace tlv::plugins {

using namespace au;

namespace {

// A non-zero seed mixed from `p`'s bits (splitmix64's finaliser).
uint32_t seed_from(const void* p) {
  uint64_t z = uint64_t(reinterpret_cast<uintptr_t>(p)) + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  const uint32_t s = uint32_t(z ^ (z >> 31));
  return s != 0 ? s : 0x2545F491u;
}

}  // namespace

TalvoroNoise::TalvoroNoise(const ComponentDescription& description)
    : GenericUnit(description, {2}, {2}), state_(seed_from(this)) {
  useIndexedParameters(0);
}

// 31 bits of the generator over 2^31 - 1: the range the C library's rand()
// gives, without its lock and its seed shared with the whole process.
float TalvoroNoise::nextValue() {
  uint32_t x = state_;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  state_ = x;
  return float(double(x >> 1) / 2147483647.0);
}

Status TalvoroNoise::renderOutputs(uint32_t*, const TimeStamp& ts, uint32_t frames, AudioBufferList* const* outputs,
                                   uint32_t) {
  // A host that installs an input callback on every bus answers the pull of
  // an unconnected one with ErrNoConnection: that is no input, not a failure.
  const float* input = nullptr;
  if (hasInputSource(0)) {
    AudioBufferList& in = input_.list();
    in.numberBuffers = std::max(inputChannels(0), 1u);
    for (uint32_t c = 0; c < in.numberBuffers; ++c) in.buffers[c] = AudioBuffer{1, 0, nullptr};
    uint32_t pullFlags = 0;
    const Status s = pullInput(0, &pullFlags, ts, frames, in);
    if (s == NoErr) {
      input = static_cast<const float*>(in.buffers[0].data);
    } else if (s != ErrNoConnection) {
      // One write of a constant line: no stdio buffer, no lock.
      const ssize_t written = ::write(1, PULL_FAILED, std::strlen(PULL_FAILED));
      (void)written;
    }
  }
  AudioBufferList& out = *outputs[0];
  for (uint32_t i = 0; i < frames; ++i) {
    float x = nextValue();
    if (input != nullptr) x *= input[i];
    for (uint32_t c = 0; c < out.numberBuffers; ++c) static_cast<float*>(out.buffers[c].data)[i] = x;
  }
  return NoErr;
}

}  // namespace tlv::plugins

extern "C" __attribute__((visibility("default"))) OSStatus TalvoroNoiseEntry(TalvoroCall* call, void** storage) {
  return tlv::au::ComponentEntryPoint<tlv::plugins::TalvoroNoise>::dispatch(call, storage);
}
