// The split unit: input bus 0 to output buses 0 and 1, each with its own gain
// that glides from its previous value across one slice.
// Thread: parameters on any thread; configuration on non-real-time threads;
// render on the audio render thread.
#pragma once

#include <cstdint>

#include "platform/audiounit/ComponentEntry.h"
#include "platform/audiounit/GenericUnit.h"

namespace tlv::plugins {

class TalvoroSplit : public au::GenericUnit {
 public:
  static constexpr au::ComponentDescription DESCRIPTION{TALVORO_TYPE_EFFECT, TALVORO_SUBTYPE_SPLIT,
                                                        TALVORO_MANUFACTURER, 0, 0};
  static constexpr const char* CLASS_NAME = "TalvoroSplit";
  static constexpr const char* NAME = "Talvoro: Split";
  static constexpr uint32_t VERSION = 0x00010000;
  static constexpr uint32_t PARAM_GAIN_BUS0 = 0, PARAM_GAIN_BUS1 = 1;

  explicit TalvoroSplit(const au::ComponentDescription& description = DESCRIPTION);

  const char* name() const override { return NAME; }
  uint32_t version() const override { return VERSION; }

 protected:
  // Both buses at once, whichever a consumer pulls first. Output channel j
  // of a bus carries input channel j; channels the input lacks, and every
  // channel after a failed pull, are silence.
  // Thread: audio render. No allocation, no locks.
  au::Status renderOutputs(uint32_t* flags, const au::TimeStamp& ts, uint32_t frames,
                           au::AudioBufferList* const* outputs, uint32_t busCount) override;

 private:
  // The gains each bus ended its last slice with (0.7 at first). Render
  // thread only.
  float previousGain_[2] = {0.7f, 0.7f};
};

}  // namespace tlv::plugins
