// The test probe unit and its entry.
// Thread: see TestProbeUnit.h.
#include "TestProbeUnit.h"

#include <algorithm>
#include <cstring>

#include "platform/audiounit/ComponentEntryPoint.h"

namespace tlv::test {

using namespace au;

// Configuration calls store functions, samples and notes in the unit, and render turns them into
// sound, reading the functions, the state and the note count through atomics. A state function
// runs once, when it is set; its answer and the arena then go to the sample function for every
// sample of bus 0. Bus 0 pulls the input, while bus 1 is built from the offset, slot 0 and the
// notes alone. The slots are plain vectors, so they must be loaded before rendering starts.
TestProbeUnit::TestProbeUnit() : Unit(DESCRIPTION, {2}, {2, 1}) {
  parameters_.define(ParameterDefinition{PARAM_GAIN, ScopeGlobal, 1, "Gain", 0, 0.0f, 4.0f, 1.0f});
  parameters_.define(ParameterDefinition{PARAM_OFFSET, ScopeGlobal, 1, "Offset", 0, -1.0f, 1.0f, 0.0f});
  parameters_.resetAll();
  tlv_zone_init(&zone_, zoneMemory_, sizeof zoneMemory_);
}

// The reported size of 4 is not what setProperty checks: the two function properties take any size
// but 0, and a sample load needs room for a list of two buffers.
Status TestProbeUnit::getPropertyInfo(uint32_t id, Scope scope, uint32_t element, uint32_t* size, bool* writable) {
  if (id == PROP_LOAD_SAMPLE || id == PROP_STATE_FUNCTION || id == PROP_SAMPLE_FUNCTION) {
    if (scope != ScopeGlobal) return ErrInvalidScope;
    if (size != nullptr) *size = 4;
    if (writable != nullptr) *writable = true;
    return NoErr;
  }
  return Unit::getPropertyInfo(id, scope, element, size, writable);
}

Status TestProbeUnit::setProperty(uint32_t id, Scope scope, uint32_t element, const void* data, uint32_t size) {
  if (id == PROP_SAMPLE_FUNCTION) {
    if (scope != ScopeGlobal) return ErrInvalidScope;
    if (data == nullptr || size == 0) return ErrInvalidPropertyValue;
    // The data pointer is itself the function's address, not a pointer to a variable holding it.
    sampleFunction_.store(reinterpret_cast<DspSampleFunction>(const_cast<void*>(data)));
    return NoErr;
  }
  if (id == PROP_STATE_FUNCTION) {
    if (scope != ScopeGlobal) return ErrInvalidScope;
    if (data == nullptr || size == 0) return ErrInvalidPropertyValue;
    // The arena is reset before the new state is built in it, so no render may still be using the
    // earlier state.
    tlv_zone_reset(&zone_);
    void* state = reinterpret_cast<DspStateFunction>(const_cast<void*>(data))(&zone_);
    if (state == nullptr) return ErrInvalidPropertyValue;
    state_.store(state);
    return NoErr;
  }
  if (id == PROP_LOAD_SAMPLE) {
    if (scope != ScopeGlobal) return ErrInvalidScope;
    if (element >= SLOTS) return ErrInvalidElement;
    const auto* list = static_cast<const AudioBufferList*>(data);
    // The list must have two buffers although only the first is read. Its samples are copied: 4096
    // bytes become 1024 floats.
    if (list == nullptr || size < audioBufferListSize(2) || list->numberBuffers < 2) return ErrInvalidPropertyValue;
    const auto* from = static_cast<const float*>(list->buffers[0].data);
    slots_[element].assign(from, from + list->buffers[0].dataByteSize / 4);
    return NoErr;
  }
  return Unit::setProperty(id, scope, element, data, size);
}

Status TestProbeUnit::startNoteAt(uint32_t, uint32_t, const NoteParams& params, uint64_t sampleTime,
                                  uint32_t* instance) {
  // Notes are appended and their places are not reused, so the ninth start is refused even after
  // stops. The level and start are written before the release store of the count, so a render that
  // acquires the count sees complete notes.
  const uint32_t n = noteCount_.load(std::memory_order_relaxed);
  if (n >= MAX_NOTES) return ErrCannotDoInCurrentContext;
  notes_[n].level = params.velocity / 127.0f;
  notes_[n].start.store(sampleTime, std::memory_order_relaxed);
  noteCount_.store(n + 1, std::memory_order_release);
  if (instance != nullptr) *instance = n + 1;
  return NoErr;
}

Status TestProbeUnit::stopNoteAt(uint32_t, uint32_t instance, uint64_t sampleTime) {
  // Instances are the index plus one, which leaves 0 invalid. A note stopped at 100 last sounds in
  // frame 99; without a stop it sounds on.
  if (instance == 0 || instance > noteCount_.load(std::memory_order_acquire)) return ErrInvalidParameter;
  notes_[instance - 1].stop.store(sampleTime, std::memory_order_relaxed);
  return NoErr;
}

Status TestProbeUnit::render(uint32_t* flags, const TimeStamp& ts, uint32_t bus, uint32_t frames,
                             AudioBufferList& io) {
  const uint64_t start = uint64_t(ts.sampleTime);
  if (bus == 1) {
    auto* out = static_cast<float*>(io.buffers[0].data);
    const float offset = parameters_.value(PARAM_OFFSET, ScopeGlobal, 0)->load();
    const std::vector<float>& slot = slots_[0];
    const uint32_t notes = noteCount_.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < frames; ++i) {
      // Positions are absolute: a slice at sample time 512 starts with slot[512], and past the
      // slot's end the sample counts as 0. With offset 0.25, sample 0.5 and one note of velocity
      // 127 the output is 1.75.
      const uint64_t t = start + i;
      float v = offset + (t < slot.size() ? slot[t] : 0.0f);
      for (uint32_t n = 0; n < notes; ++n)
        if (t >= notes_[n].start.load(std::memory_order_relaxed) && t < notes_[n].stop.load(std::memory_order_relaxed))
          v += notes_[n].level;
      out[i] = v;
    }
    return NoErr;
  }
  AudioBufferListN<MAX_ELEMENTS> in;
  in.numberBuffers = inputChannels(0);
  // The buffers go in without memory; the pull fills in where the samples are, and the loop below
  // reads them there.
  for (uint32_t c = 0; c < in.numberBuffers; ++c) in.buffers[c] = AudioBuffer{1, frames * 4, nullptr};
  const uint32_t channels = std::min(io.numberBuffers, outputChannels(0));
  if (Status s = pullInput(0, flags, ts, frames, in.list()); s != NoErr) {
    // A failed pull leaves silence in the output instead of stale samples, and its status is
    // passed on.
    for (uint32_t c = 0; c < channels; ++c) std::memset(io.buffers[c].data, 0, frames * sizeof(float));
    return s;
  }
  const float gain = parameters_.value(PARAM_GAIN, ScopeGlobal, 0)->load();
  // Loaded once, so the whole slice uses the same function and state. A sample function replaces
  // the gain, and it is called for all frames of channel 0 before channel 1.
  const DspSampleFunction fn = sampleFunction_.load();
  void* state = state_.load();
  for (uint32_t c = 0; c < channels; ++c) {
    // An output channel past the input's takes the input's last.
    const auto* from = static_cast<const float*>(in.buffers[std::min(c, in.numberBuffers - 1)].data);
    auto* out = static_cast<float*>(io.buffers[c].data);
    for (uint32_t i = 0; i < frames; ++i)
      out[i] = fn != nullptr ? float(fn(&zone_, state, from[i], double(start + i), double(c), nullptr))
                             : gain * from[i];
  }
  return NoErr;
}

}  // namespace tlv::test

// C linkage and default visibility keep the entry findable by its plain name in the shared object.
extern "C" __attribute__((visibility("default"))) OSStatus TalvoroTestProbeEntry(TalvoroCall* call, void** storage) {
  return tlv::au::ComponentEntryPoint<tlv::test::TestProbeUnit>::dispatch(call, storage);
}
