// The kit's effect unit: pulling the input, in-place copies, bypass.
// Thread: see EffectUnit.h.
#include "platform/audiounit/EffectUnit.h"

#include <algorithm>
#include <cstring>

namespace tlv::au {

// Renders one input bus to one output bus, with a bypass that any thread can switch. Each block
// pulls the input, builds a list with as many channels as the output by filling gaps from a shared
// zero buffer, and then either copies it through or hands it to the virtual processBufferLists.
// The zero buffer is sized by initialize, which therefore has to come before the first render.
// Properties other than bypass go on to the generic unit.
EffectUnit::EffectUnit(const ComponentDescription& description, uint32_t channels, bool processesInPlace,
                       double rate)
    : GenericUnit(description, {channels}, {channels}, rate), inPlace_(processesInPlace) {}

Status EffectUnit::initialize() {
  if (isInitialized()) return NoErr;
  // Sized here because the render may not allocate; one buffer serves all missing channels, since
  // they are only read.
  silence_.assign(maxFramesPerSlice(), 0.0f);
  return GenericUnit::initialize();
}

// ---- properties ----------------------------------------------------------------

Status EffectUnit::getPropertyInfo(uint32_t id, Scope scope, uint32_t element, uint32_t* size, bool* writable) {
  if (id != PropBypassEffect) return GenericUnit::getPropertyInfo(id, scope, element, size, writable);
  if (scope != ScopeGlobal) return ErrInvalidProperty;
  if (size != nullptr) *size = sizeof(uint32_t);
  if (writable != nullptr) *writable = true;
  return NoErr;
}

Status EffectUnit::getProperty(uint32_t id, Scope scope, uint32_t element, void* data, uint32_t* ioSize) {
  if (id != PropBypassEffect) return GenericUnit::getProperty(id, scope, element, data, ioSize);
  if (scope != ScopeGlobal) return ErrInvalidProperty;
  if (data == nullptr || ioSize == nullptr || *ioSize < sizeof(uint32_t)) return ErrParam;
  const uint32_t v = shouldBypassEffect() ? 1 : 0;
  std::memcpy(data, &v, sizeof v);
  *ioSize = sizeof v;
  return NoErr;
}

Status EffectUnit::setProperty(uint32_t id, Scope scope, uint32_t element, const void* data, uint32_t size) {
  if (id != PropBypassEffect) return GenericUnit::setProperty(id, scope, element, data, size);
  if (scope != ScopeGlobal) return ErrInvalidProperty;
  if (data == nullptr || size < sizeof(uint32_t)) return ErrInvalidPropertyValue;
  uint32_t v;
  std::memcpy(&v, data, sizeof v);
  const bool bypass = v != 0;
  // Setting the state it already has ends here, so a repeated "off" does not reset a unit that is
  // processing.
  if (bypass == shouldBypassEffect()) return NoErr;
  // The reset comes while the flag still says bypassed, so processing resumes from reset state
  // rather than from what was left before the bypass.
  if (!bypass && isInitialized()) reset(ScopeGlobal, 0);
  setBypassEffect(bypass);
  return NoErr;
}

// ---- render ----------------------------------------------------------------------

Status EffectUnit::processBufferLists(uint32_t*, const AudioBufferList& in, AudioBufferList& out, uint32_t frames) {
  // Equal pointers mean the channel is already in place, and memcpy must not be given overlapping
  // ranges. Output channels past the input's count are left untouched.
  for (uint32_t c = 0; c < out.numberBuffers; ++c)
    if (c < in.numberBuffers && in.buffers[c].data != out.buffers[c].data)
      std::memcpy(out.buffers[c].data, in.buffers[c].data, frames * sizeof(float));
  return NoErr;
}

Status EffectUnit::renderOutputs(uint32_t* flags, const TimeStamp& ts, uint32_t frames,
                                 AudioBufferList* const* outputs, uint32_t) {
  AudioBufferList& out = *outputs[0];
  bool silent = true;
  const AudioBufferList* pulled = pullInputBus(0, ts, frames, &silent);
  // A failed pull leaves `silent` false, so the null result has to be tested as well.
  inputSilent_ = pulled == nullptr || silent;
  // The input as the unit sees it: the pulled channels, then silence.
  in_.numberBuffers = out.numberBuffers;
  for (uint32_t c = 0; c < out.numberBuffers; ++c) {
    // With a mono source and a stereo output, channel 0 gets the pulled data and channel 1 the
    // zeros.
    const bool given = pulled != nullptr && c < pulled->numberBuffers && pulled->buffers[c].data != nullptr;
    in_.buffers[c] = AudioBuffer{1, frames * uint32_t(sizeof(float)), given ? pulled->buffers[c].data : silence_.data()};
  }
  if (shouldBypassEffect()) {
    if (inputSilent_ && flags != nullptr) *flags |= RenderOutputIsSilence;
    // The qualified name skips the virtual call, so a derived unit's processing does not run while
    // bypassed.
    return EffectUnit::processBufferLists(flags, in_.list(), out, frames);
  }
  if (!inPlace_) return processBufferLists(flags, in_.list(), out, frames);
  // in_ has as many channels as `out`, so this copy writes every output channel, with zeros where
  // input is missing, before the unit processes `out` onto itself.
  EffectUnit::processBufferLists(flags, in_.list(), out, frames);
  return processBufferLists(flags, out, out, frames);
}

}  // namespace tlv::au
