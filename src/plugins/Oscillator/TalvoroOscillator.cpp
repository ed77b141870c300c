// The oscillator: its parameters, waveforms and render.
// Thread: see TalvoroOscillator.h.
#include "TalvoroOscillator.h"

#include <cmath>

#include "platform/audiounit/ComponentEntryPoint.h"

namespace tlv::plugins {

using namespace au;

namespace {

constexpr double TWO_PI = 6.28318530717958;
constexpr double PI = 3.14159265358979;

const IndexedParameter PARAMETER_TABLE[5] = {
    {"Amplitude", UnitLinearGain, 0.0f, 10000.0f, 0.7f}, {"Frequency", UnitHertz, 0.0f, 20000.0f, 440.0f},
    {"WaveForm", UnitIndexed, 0.0f, 4.0f, 0.0f},        {"PulseWidth", UnitLinearGain, 0.0f, 1.0f, 0.0f},
    {"PhaseOffset", UnitGeneric, 0.0f, 1.0f, 0.0f},
};

// `x` into [0, 2 pi): one subtraction of a whole number of turns (none, the
// common case, without a division).
double wrap_turn(double x) {
  if (x >= 0.0 && x < TWO_PI) return x;
  return x - TWO_PI * std::floor(x / TWO_PI);
}

// The waveform `index` at angle `a` before amplitude; 0 past the table.
double waveform(uint32_t index, double a, double pulseWidth) {
  switch (index) {
    case 0: return std::sin(a);
    case 1: return std::asin(std::sin(a));
    case 2: {
      const double s = std::sin(a);
      return s > 0.0 ? 1.0 : s < 0.0 ? -1.0 : 0.0;
    }
    case 3: return a / PI;
    case 4: return std::sin(a) >= pulseWidth ? 1.0 : 0.0;
    default: return 0.0;
  }
}

// The samples of a pulled input bus's first channel, or null.
const float* first_channel(const AudioBufferList* in) {
  return in != nullptr && in->numberBuffers > 0 ? static_cast<const float*>(in->buffers[0].data) : nullptr;
}

}  // namespace

TalvoroOscillator::TalvoroOscillator(const ComponentDescription& description)
    : GenericUnit(description, {2, 2}, {2}) {
  useIndexedParameters(5, PARAMETER_TABLE);
}

Status TalvoroOscillator::renderOutputs(uint32_t*, const TimeStamp& ts, uint32_t frames,
                                        AudioBufferList* const* outputs, uint32_t) {
  AudioBufferList& out = *outputs[0];
  if (frames == 0) return NoErr;
  const double amplitude = globalParameter(PARAM_AMPLITUDE), frequency = globalParameter(PARAM_FREQUENCY);
  const double pulseWidth = globalParameter(PARAM_PULSE_WIDTH);
  // The offset glides towards its value within one turn: an offset of 1 is
  // 0, so the state (kept within one turn) is not sent round a whole turn
  // again in every slice.
  const double phaseOffset = std::fmod(double(globalParameter(PARAM_PHASE_OFFSET)), 1.0);
  const float shape = globalParameter(PARAM_WAVEFORM);
  const uint32_t index = shape > 0.0f ? uint32_t(std::fmin(shape, 4294967040.0f)) : 0;  // 2.9 is 2; NaN is 0
  const double rate = sampleRate();
  const float frequencyStep = float((frequency - frequency_) / frames);
  const float amplitudeStep = float((amplitude - amplitude_) / frames);
  const float offsetStep = float((phaseOffset - phaseOffset_) / frames);

  const float* am = hasInputSource(0) ? first_channel(pullInputBus(0, ts, frames)) : nullptr;
  const float* fm = hasInputSource(1) ? first_channel(pullInputBus(1, ts, frames)) : nullptr;

  for (uint32_t i = 0; i < frames; ++i) {
    if (i + 1 < frames) {
      frequency_ += frequencyStep;
      amplitude_ += amplitudeStep;
      if (offsetStep != 0.0f) phaseOffset_ = std::fmod(phaseOffset_ + offsetStep, 1.0);
    } else {
      // The glides end on their targets exactly: float steps summed N times
      // would leave a residue (an amplitude of 1e-14 that never reaches 0).
      frequency_ = frequency;
      amplitude_ = amplitude;
      phaseOffset_ = phaseOffset;
    }
    if (amplitude_ < 0.0) amplitude_ = 0.0;
    const float a = float(wrap_turn(phaseOffset_ * TWO_PI + phase_));
    double s = 0.0;
    if (index <= 4) {
      s = waveform(index, double(a), pulseWidth);
      if (am != nullptr) s *= double(am[i]);
      s *= amplitude_;
    }
    const double hertz = fm != nullptr ? double(fm[i]) + frequency_ : frequency_;
    phase_ = wrap_turn(phase_ + TWO_PI / rate * hertz);
    if (!std::isfinite(phase_)) phase_ = 0.0;  // an infinite or NaN modulation starts the cycle again
    for (uint32_t c = 0; c < out.numberBuffers; ++c) static_cast<float*>(out.buffers[c].data)[i] = float(s);
  }
  return NoErr;
}

}  // namespace tlv::plugins

extern "C" __attribute__((visibility("default"))) OSStatus TalvoroOscillatorEntry(TalvoroCall* call,
                                                                                   void** storage) {
  return tlv::au::ComponentEntryPoint<tlv::plugins::TalvoroOscillator>::dispatch(call, storage);
}
