// The benchmark gain and its entry.
// Thread: see BenchGain.h.
#include "BenchGain.h"

#include "platform/audiounit/ComponentEntryPoint.h"

namespace tlv::au {

namespace {
constexpr IndexedParameter GAIN[1] = {{"Gain", UnitLinearGain, 0.0f, 4.0f, 0.5f}};
}

// The count must match GAIN's length; its one entry is index 0, which processBufferLists reads.
BenchGain::BenchGain(const ComponentDescription& d) : EffectUnit(d) { useIndexedParameters(1, GAIN); }

Status BenchGain::processBufferLists(uint32_t*, const AudioBufferList& in, AudioBufferList& out, uint32_t frames) {
  // Read once per call, so every channel and frame of the block gets the same gain.
  const float gain = globalParameter(0);
  // The output's buffer count drives the loop, so `in` needs at least as many buffers.
  for (uint32_t c = 0; c < out.numberBuffers; ++c) {
    const auto* from = static_cast<const float*>(in.buffers[c].data);
    auto* to = static_cast<float*>(out.buffers[c].data);
    // Each sample is read before its slot is written, so both pointers may name one buffer.
    for (uint32_t i = 0; i < frames; ++i) to[i] = gain * from[i];
  }
  return NoErr;
}

}  // namespace tlv::au

extern "C" __attribute__((visibility("default"))) OSStatus TalvoroBenchGainEntry(TalvoroCall* call, void** storage) {
  return tlv::au::ComponentEntryPoint<tlv::au::BenchGain>::dispatch(call, storage);
}
