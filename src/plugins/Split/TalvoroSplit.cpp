// The split unit: its parameters and render.
// Thread: see TalvoroSplit.h.
#include "TalvoroSplit.h"

#include <cstring>

#include "platform/audiounit/ComponentEntryPoint.h"

namespace tlv::plugins {

using namespace au;

namespace {

const IndexedParameter PARAMETER_TABLE[2] = {
    {"Gain For Bus0", UnitLinearGain, 0.0f, 1.0f, 0.7f},
    {"Gain For Bus1", UnitLinearGain, 0.0f, 1.0f, 0.7f},
};

// A steady gain: one multiply a frame.
void scale(float* to, const float* from, uint32_t frames, float gain) {
  for (uint32_t k = 0; k < frames; ++k) to[k] = gain * from[k];
}

// Frame k's gain is start + step (k + 1), from its own index: no sum carried
// from frame to frame, so the loop vectorises.
void glide(float* to, const float* from, uint32_t frames, float start, float step) {
  for (uint32_t k = 0; k < frames; ++k) to[k] = (start + step * float(int32_t(k + 1))) * from[k];
}

}  // namespace

TalvoroSplit::TalvoroSplit(const ComponentDescription& description) : GenericUnit(description, {2}, {2, 2}) {
  useIndexedParameters(2, PARAMETER_TABLE);
}

Status TalvoroSplit::renderOutputs(uint32_t*, const TimeStamp& ts, uint32_t frames, AudioBufferList* const* outputs,
                                   uint32_t busCount) {
  const float gain[2] = {globalParameter(PARAM_GAIN_BUS0), globalParameter(PARAM_GAIN_BUS1)};
  const AudioBufferList* in = pullInputBus(0, ts, frames);
  for (uint32_t b = 0; b < 2 && b < busCount; ++b) {
    const float step = frames != 0 ? (gain[b] - previousGain_[b]) / float(frames) : 0.0f;
    AudioBufferList& out = *outputs[b];
    for (uint32_t j = 0; j < out.numberBuffers; ++j) {
      float* to = static_cast<float*>(out.buffers[j].data);
      const bool given = in != nullptr && j < in->numberBuffers && in->buffers[j].data != nullptr;
      if (!given) {
        std::memset(to, 0, frames * sizeof(float));
        continue;
      }
      const float* from = static_cast<const float*>(in->buffers[j].data);
      if (step == 0.0f)
        scale(to, from, frames, previousGain_[b] + step);  // the glide's gain at every frame
      else
        glide(to, from, frames, previousGain_[b], step);
    }
  }
  previousGain_[0] = gain[0];
  previousGain_[1] = gain[1];
  return NoErr;
}

}  // namespace tlv::plugins

extern "C" __attribute__((visibility("default"))) OSStatus TalvoroSplitEntry(TalvoroCall* call, void** storage) {
  return tlv::au::ComponentEntryPoint<tlv::plugins::TalvoroSplit>::dispatch(call, storage);
}
