// The channel router: its map parameter and render.
// Thread: see TalvoroChannelSplit.h.
#include "TalvoroChannelSplit.h"

#include <cmath>
#include <cstring>

#include "platform/audiounit/ComponentEntryPoint.h"

namespace tlv::plugins {

using namespace au;

namespace {

// Routes input channels to output channels through a table of atomics that parameter calls write
// and the render reads. A set stores its entry without looking at the channel count; the render
// checks it at each slice, so an entry too large for the present output stays stored and counts
// again with a wider one. Entries are loaded one by one, so a slice may mix old and new ones.
const IndexedParameter PARAMETER_TABLE[1] = {
    {"Channel Map", UnitIndexed, 0.0f, 64.0f, 0.0f},
};

const ChannelInfo ANY_WITH_ANY[1] = {{-1, -2}};

// `value` truncated towards 0 into an int32_t; NaN is 0, the far ends clamp.
int32_t map_entry_of(float value) {
  if (std::isnan(value)) return 0;
  // INT32_MAX as a float rounds up to 2147483648, so each value whose cast would overflow stops
  // here or below; the next lower float, 2147483520, converts exactly. In range, 2.9 gives 2 and
  // -0.9 gives 0.
  if (value >= 2147483647.0f) return INT32_MAX;
  if (value <= -2147483648.0f) return INT32_MIN;
  return int32_t(value);
}

}  // namespace

TalvoroChannelSplit::TalvoroChannelSplit(const ComponentDescription& description)
    : GenericUnit(description, {2}, {2}) {
  useIndexedParameters(1, PARAMETER_TABLE);
}

uint32_t TalvoroChannelSplit::supportedNumChannels(const ChannelInfo** configurations) const {
  if (configurations != nullptr) *configurations = ANY_WITH_ANY;
  return 1;
}

Status TalvoroChannelSplit::getParameter(uint32_t, Scope, uint32_t element, float* value) {
  if (element >= MAP_ENTRIES) return ErrInvalidElement;
  if (value == nullptr) return ErrParam;
  *value = float(map_[element].load(std::memory_order_relaxed));
  return NoErr;
}

Status TalvoroChannelSplit::setParameterAt(uint32_t, Scope, uint32_t element, float value, uint64_t) {
  if (element >= MAP_ENTRIES) return ErrInvalidElement;
  map_[element].store(map_entry_of(value), std::memory_order_relaxed);
  return NoErr;
}

Status TalvoroChannelSplit::renderOutputs(uint32_t*, const TimeStamp& ts, uint32_t frames,
                                          AudioBufferList* const* outputs, uint32_t) {
  AudioBufferList& out = *outputs[0];
  // Cleared before the pull, so the early return and the inputs skipped in the loop leave silence.
  for (uint32_t c = 0; c < out.numberBuffers; ++c) std::memset(out.buffers[c].data, 0, frames * sizeof(float));
  const AudioBufferList* in = pullInputBus(0, ts, frames);
  if (in == nullptr) return NoErr;
  const uint32_t routed = in->numberBuffers < MAP_ENTRIES ? in->numberBuffers : MAP_ENTRIES;
  for (uint32_t i = 0; i < routed; ++i) {
    const int32_t m = map_[i].load(std::memory_order_relaxed);
    // Entries are 1-based: with two outputs, 2 copies into buffers[1], while 3, 0 and negatives
    // are dropped.
    if (m < 1 || uint32_t(m) > out.numberBuffers || in->buffers[i].data == nullptr) continue;
    std::memcpy(out.buffers[m - 1].data, in->buffers[i].data, frames * sizeof(float));
  }
  return NoErr;
}

}  // namespace tlv::plugins

extern "C" __attribute__((visibility("default"))) OSStatus TalvoroChannelSplitEntry(TalvoroCall* call,
                                                                                     void** storage) {
  return tlv::au::ComponentEntryPoint<tlv::plugins::TalvoroChannelSplit>::dispatch(call, storage);
}
