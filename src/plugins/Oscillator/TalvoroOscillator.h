// The oscillator: sine, triangle, square, ramp and pulse whose amplitude,
// frequency and phase offset glide linearly across each slice to their
// parameters; input bus 0 multiplies the waveform, input bus 1 adds hertz.
// Thread: parameters on any thread; configuration on non-real-time threads;
// render on the audio render thread.
#pragma once

#include <cstdint>

#include "platform/audiounit/ComponentEntry.h"
#include "platform/audiounit/GenericUnit.h"

namespace tlv::plugins {

class TalvoroOscillator : public au::GenericUnit {
 public:
  static constexpr au::ComponentDescription DESCRIPTION{TALVORO_TYPE_EFFECT, TALVORO_SUBTYPE_OSCILLATOR,
                                                        TALVORO_MANUFACTURER, 0, 0};
  static constexpr const char* CLASS_NAME = "TalvoroOscillator";
  static constexpr const char* NAME = "Talvoro: Oscillator";
  static constexpr uint32_t VERSION = 0x00010000;
  static constexpr uint32_t PARAM_AMPLITUDE = 0, PARAM_FREQUENCY = 1, PARAM_WAVEFORM = 2, PARAM_PULSE_WIDTH = 3,
                            PARAM_PHASE_OFFSET = 4;
  // Where the frequency starts: the first slice glides up from here.
  static constexpr double FIRST_FREQUENCY = 0.0632592;

  explicit TalvoroOscillator(const au::ComponentDescription& description = DESCRIPTION);

  const char* name() const override { return NAME; }
  uint32_t version() const override { return VERSION; }

 protected:
  // A failed pull of either input is an unconnected input.
  // Thread: audio render. No allocation, no locks.
  au::Status renderOutputs(uint32_t* flags, const au::TimeStamp& ts, uint32_t frames,
                           au::AudioBufferList* const* outputs, uint32_t busCount) override;

 private:
  // The ramped states, changed only by renders (render thread only). The
  // phase (radians) is kept in [0, 2 pi) by wrapping with floor, whatever
  // the sign or size of the frequency; the offset (cycles) by fmod(..., 1).
  double phase_ = 0.0;
  double amplitude_ = 0.7;
  double frequency_ = FIRST_FREQUENCY;  // hertz
  double phaseOffset_ = 0.0;
};

}  // namespace tlv::plugins
