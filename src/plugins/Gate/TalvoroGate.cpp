// The gate: its parameters, voices and the frequency bus.
// Thread: see TalvoroGate.h.
#include "TalvoroGate.h"

#include <algorithm>
#include <cmath>

#include "platform/audiounit/ComponentEntryPoint.h"

namespace tlv::plugins {

using namespace au;

namespace {

const IndexedParameter PARAMETER_TABLE[TalvoroGate::PARAM_COUNT] = {
    {"attack time", UnitSampleFrames, 0.0f, 1.0e9f, 0.0f, ParamDisplaySquareRoot},
    {"decay time", UnitSampleFrames, 0.0f, 1.0e9f, 500.0f, ParamDisplaySquareRoot},
    {"release time", UnitSampleFrames, 0.0f, 1.0e9f, 1000.0f, ParamDisplaySquareRoot},
    {"sustain level", UnitLinearGain, 0.0f, 1.0f, 0.7f, ParamDisplaySquareRoot},
};

// Bus 0 with one or two channels (the gate has no input).
const ChannelInfo CHANNELS[] = {{-1, 1}, {-1, 2}};

// A time parameter as whole frames, at least 1: a ramp of 0 frames would
// divide by zero.
int64_t frames_of(float value) {
  if (!(value >= 1.0f)) return 1;  // below 1, or NaN
  return value >= 1.0e9f ? int64_t(1000000000) : int64_t(value);
}

}  // namespace

TalvoroGate::TalvoroGate() : InstrumentUnit(DESCRIPTION, {}, {2, 2}) {
  useIndexedParameters(PARAM_COUNT, PARAMETER_TABLE);
  // The unit starts with an attack of 500 frames though its info says 0.
  setGlobalParameter(PARAM_ATTACK, 500.0f);
}

Status TalvoroGate::initialize() {
  if (isInitialized()) return NoErr;
  if (Status s = InstrumentUnit::initialize(); s != NoErr) return s;
  setNotes(VOICES, MAX_ACTIVE, voices_.data());
  lastFrequency_ = 0;
  return NoErr;
}

Status TalvoroGate::getParameterInfo(Scope scope, uint32_t id, ParameterInfo& info) {
  if (scope != ScopeGlobal) return ErrInvalidScope;
  return InstrumentUnit::getParameterInfo(scope, id, info);
}

uint32_t TalvoroGate::supportedNumChannels(const ChannelInfo** configurations) const {
  if (configurations != nullptr) *configurations = CHANNELS;
  return uint32_t(std::size(CHANNELS));
}

Status TalvoroGate::renderVoices(uint64_t absoluteFrame, uint32_t frames, AudioBufferList* const* outputs,
                                 uint32_t busCount) {
  if (busCount >= 2) {
    const AudioBufferList& bus1 = *outputs[1];
    for (uint32_t c = 0; c < bus1.numberBuffers; ++c)
      std::fill_n(static_cast<float*>(bus1.buffers[c].data), frames, float(lastFrequency_));
  }
  return InstrumentUnit::renderVoices(absoluteFrame, frames, outputs, busCount);
}

// ---- voices ----------------------------------------------------------------------------

void TalvoroGate::TestNote::attack(const NoteParams& params) {
  amplitude_ = 0;
  const double k = double(params.velocity) / 127.0;
  peak_ = k * k * k;
  sustainLevel_ = double(getGlobalParameter(PARAM_SUSTAIN)) * peak_;
  attackFrames_ = frames_of(getGlobalParameter(PARAM_ATTACK));
  decayFrames_ = frames_of(getGlobalParameter(PARAM_DECAY));
  releaseFrames_ = frames_of(getGlobalParameter(PARAM_RELEASE));
  attackIncrement_ = peak_ / double(attackFrames_);
  decayDecrement_ = (peak_ - sustainLevel_) / double(decayFrames_);
  releaseDecrement_ = sustainLevel_ / double(releaseFrames_);
  fastReleaseIncrement_ = 0;
  frequency_ = 440.0 * std::pow(2.0, (double(params.pitch) - 69.0) / 12.0);
  count_ = 0;
}

// The release falls at the sustain level's speed, so a note released in
// its attack or decay takes longer or shorter than the release time. With a
// sustain level of 0 that speed is 0: then the release takes the release
// time from the level the voice has now.
void TalvoroGate::TestNote::release() {
  if (sustainLevel_ <= 0.0) releaseDecrement_ = amplitude_ / double(releaseFrames_);
}

void TalvoroGate::TestNote::fastRelease() {
  const double frames = std::max(1.0, std::round(FAST_RELEASE_SECONDS * sampleRate()));
  fastReleaseIncrement_ = -amplitude_ / frames;
}

Status TalvoroGate::TestNote::render(uint64_t, uint32_t frames, AudioBufferList* const* outputs, uint32_t busCount) {
  const AudioBufferList& out = *outputs[0];
  if (out.numberBuffers > 2) return -1;
  float* left = out.numberBuffers > 0 ? static_cast<float*>(out.buffers[0].data) : nullptr;
  float* right = out.numberBuffers > 1 ? static_cast<float*>(out.buffers[1].data) : nullptr;
  auto* gate = static_cast<TalvoroGate*>(unit());
  if (busCount >= 2) {
    const AudioBufferList& bus1 = *outputs[1];
    for (uint32_t c = 0; c < bus1.numberBuffers; ++c)
      std::fill_n(static_cast<float*>(bus1.buffers[c].data), frames, float(frequency_));
    gate->lastFrequency_ = frequency_;
  }
  auto add = [&](uint32_t i) {
    if (left != nullptr) left[i] += float(amplitude_);
    if (right != nullptr) right[i] += float(amplitude_);
  };
  if (isHeld()) {
    for (uint32_t i = 0; i < frames; ++i) {
      if (count_ < attackFrames_)
        amplitude_ += attackIncrement_;
      else if (count_ < attackFrames_ + decayFrames_)
        amplitude_ = std::max(0.0, amplitude_ - decayDecrement_);
      add(i);
      ++count_;
    }
    return NoErr;
  }
  // Released or fast-released: a linear fall that stops at 0; the first
  // frame that finds the voice at 0 is where it ends.
  const double step = state() == FastReleased ? fastReleaseIncrement_ : -releaseDecrement_;
  for (uint32_t i = 0; i < frames; ++i) {
    if (!(amplitude_ > 0.0) || step >= 0.0) {
      noteEnded(i);
      return NoErr;
    }
    amplitude_ = std::max(0.0, amplitude_ + step);
    add(i);
    ++count_;
  }
  return NoErr;
}

}  // namespace tlv::plugins

extern "C" __attribute__((visibility("default"))) OSStatus TalvoroGateEntry(TalvoroCall* call, void** storage) {
  return tlv::au::ComponentEntryPoint<tlv::plugins::TalvoroGate>::dispatch(call, storage);
}
