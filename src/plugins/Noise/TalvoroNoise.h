// The noise unit: uniform noise in 0..1 on every output channel, multiplied
// by input channel 0 when the input has a source.
// Thread: configuration on non-real-time threads; render on the audio render
// thread.
#pragma once

#include <cstdint>

#include "platform/audiounit/ComponentEntry.h"
#include "platform/audiounit/GenericUnit.h"

namespace tlv::plugins {

class TalvoroNoise : public au::GenericUnit {
 public:
  static constexpr au::ComponentDescription DESCRIPTION{TALVORO_TYPE_EFFECT, TALVORO_SUBTYPE_NOISE,
                                                        TALVORO_MANUFACTURER, 0, 0};
  static constexpr const char* CLASS_NAME = "TalvoroNoise";
  static constexpr const char* NAME = "Talvoro: Noise";
  static constexpr uint32_t VERSION = 0x00010000;
  // What a failed pull of the input prints on standard output.
  static constexpr const char* PULL_FAILED = "Error pulling data from input 0\n";

  explicit TalvoroNoise(const au::ComponentDescription& description = DESCRIPTION);

  const char* name() const override { return NAME; }
  uint32_t version() const override { return VERSION; }

  // The next value of this unit's own generator, in 0..1 (0 and 1 included).
  // Thread: audio render (the generator's only user).
  float nextValue();

 protected:
  // Thread: audio render. No allocation, no locks; one write(2) when a pull
  // fails.
  au::Status renderOutputs(uint32_t* flags, const au::TimeStamp& ts, uint32_t frames,
                           au::AudioBufferList* const* outputs, uint32_t busCount) override;

 private:
  // xorshift32 state, never 0; seeded from the unit's address so that two
  // units make different noise. Render thread only after construction.
  uint32_t state_;
  // Input bus 0's buffers for one pull. Render thread only.
  au::AudioBufferListN<au::Unit::MAX_ELEMENTS> input_;
};

}  // namespace tlv::plugins
