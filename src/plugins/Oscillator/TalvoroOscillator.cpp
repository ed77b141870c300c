// The oscillator: its parameters, waveforms and render.
// Thread: see TalvoroOscillator.h.
#include "TalvoroOscillator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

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

// Frames whose angles and gains are worked out before their waveform, so
// that the waveform's loop makes no call but the sine's.
constexpr uint32_t CHUNK = 256;

struct Chunk {
  float angle[CHUNK];  // radians within the turn, rounded to float
  double gain[CHUNK];  // the amplitude at each frame
};

// One slice's glides on locals: the unit's states copied in and back out
// (see the fields of TalvoroOscillator), each glide's step per frame and
// the target it ends on at the slice's last frame.
struct Glides {
  double phase, amplitude, frequency, phaseOffset;
  double amplitudeTarget, frequencyTarget, offsetTarget;
  float amplitudeStep, frequencyStep, offsetStep;
  double radiansPerHertz;  // 2 pi / sample rate

  // Frames first .. first + n - 1 of a slice of `frames` into `into`, from
  // frame 0 of it; `fm` (or null) indexed by the slice's frame.
  void run(Chunk& into, const float* fm, uint32_t first, uint32_t n, uint32_t frames) {
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t i = first + k;
      if (i + 1 < frames) {
        frequency += frequencyStep;
        amplitude += amplitudeStep;
        if (offsetStep != 0.0f) phaseOffset = std::fmod(phaseOffset + offsetStep, 1.0);
      } else {
        // The glides end on their targets exactly: float steps summed N
        // times would leave a residue (an amplitude of 1e-14 that never
        // reaches 0).
        frequency = frequencyTarget;
        amplitude = amplitudeTarget;
        phaseOffset = offsetTarget;
      }
      if (amplitude < 0.0) amplitude = 0.0;
      into.angle[k] = float(wrap_turn(phaseOffset * TWO_PI + phase));
      into.gain[k] = amplitude;
      const double hertz = fm != nullptr ? double(fm[i]) + frequency : frequency;
      // A step that stays within the turn is the common case: it needs
      // neither the wrap nor the finite check, and the frame-to-frame chain
      // is one addition.
      const double next = phase + radiansPerHertz * hertz;
      if (next >= 0.0 && next < TWO_PI) {
        phase = next;
      } else {
        phase = wrap_turn(next);
        if (!std::isfinite(phase)) phase = 0.0;  // an infinite or NaN modulation starts the cycle again
      }
    }
  }
};

// Frame k of `to`: the waveform at its angle, times `am` (when given), times
// its gain, in double and rounded once to float.
template <typename Wave>
void shape_into(float* to, const Chunk& chunk, const float* am, uint32_t n, Wave wave) {
  for (uint32_t k = 0; k < n; ++k) {
    double s = wave(chunk.angle[k]);
    if (am != nullptr) s *= double(am[k]);
    to[k] = float(s * chunk.gain[k]);
  }
}

// asin(sin(a)) for a in [0, 2 pi) without either: a line through 0 that
// folds at +-pi/2, in double. (In float, asin would magnify the sine's
// rounding near the folds to a thousand float steps.)
double triangle(float angle) {
  const double a = angle;
  constexpr double pi = std::numbers::pi;
  if (a <= 0.5 * pi) return a;
  if (a < 1.5 * pi) return pi - a;
  return a - 2.0 * pi;
}

// Whether sin(a) >= width, as the double sine decides it. The float sine
// is within one float step of the true one (glibc: 1 ulp), so it decides
// unless it lies within two steps of the width; there the sine is taken
// in double.
double pulse(float a, double width) {
  const float s = sinf(a);
  if (std::fabs(double(s) - width) <= 0x1p-23) return std::sin(double(a)) >= width ? 1.0 : 0.0;
  return s >= width ? 1.0 : 0.0;
}

// The waveform `index` of a chunk into `to`; silence past the table. The
// angle is a float, so the sine and the square's sign are taken in float.
void shape_chunk(uint32_t index, float* to, const Chunk& chunk, const float* am, uint32_t n, double pulseWidth) {
  switch (index) {
    case 0: return shape_into(to, chunk, am, n, [](float a) { return double(sinf(a)); });
    case 1: return shape_into(to, chunk, am, n, triangle);
    case 2:
      return shape_into(to, chunk, am, n, [](float a) {
        const float s = sinf(a);
        return s > 0.0f ? 1.0 : s < 0.0f ? -1.0 : 0.0;
      });
    case 3: return shape_into(to, chunk, am, n, [](float a) { return double(a) / PI; });
    case 4: return shape_into(to, chunk, am, n, [pulseWidth](float a) { return pulse(a, pulseWidth); });
    default: std::fill_n(to, n, 0.0f);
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
  Glides g{phase_, amplitude_, frequency_, phaseOffset_, amplitude, frequency, phaseOffset,
           float((amplitude - amplitude_) / frames), float((frequency - frequency_) / frames),
           float((phaseOffset - phaseOffset_) / frames), TWO_PI / sampleRate()};

  const float* am = hasInputSource(0) ? first_channel(pullInputBus(0, ts, frames)) : nullptr;
  const float* fm = hasInputSource(1) ? first_channel(pullInputBus(1, ts, frames)) : nullptr;

  // Channel 0 is rendered, the others copy it.
  float* left = out.numberBuffers > 0 ? static_cast<float*>(out.buffers[0].data) : nullptr;
  Chunk chunk;
  for (uint32_t first = 0; first < frames; first += CHUNK) {
    const uint32_t n = std::min(CHUNK, frames - first);
    g.run(chunk, fm, first, n, frames);
    if (left != nullptr) shape_chunk(index, left + first, chunk, am != nullptr ? am + first : nullptr, n, pulseWidth);
  }
  for (uint32_t c = 1; c < out.numberBuffers; ++c) std::memcpy(out.buffers[c].data, left, frames * sizeof(float));
  phase_ = g.phase;
  amplitude_ = g.amplitude;
  frequency_ = g.frequency;
  phaseOffset_ = g.phaseOffset;
  return NoErr;
}

}  // namespace tlv::plugins

extern "C" __attribute__((visibility("default"))) OSStatus TalvoroOscillatorEntry(TalvoroCall* call,
                                                                                   void** storage) {
  return tlv::au::ComponentEntryPoint<tlv::plugins::TalvoroOscillator>::dispatch(call, storage);
}
