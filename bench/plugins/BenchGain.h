// The entry benchmark's unit: an in-place stereo gain on the kit's effect
// unit, built as a static class and as libTalvoroBenchGain.so.
// Thread: configuration on the benchmark thread; render on the same thread.
#pragma once

#include "platform/audiounit/ComponentEntry.h"
#include "platform/audiounit/EffectUnit.h"

namespace tlv::au {

class BenchGain : public EffectUnit {
 public:
  static constexpr ComponentDescription DESCRIPTION{TALVORO_TYPE_EFFECT, fourcc("tbgn"), TALVORO_MANUFACTURER, 0, 0};
  static constexpr const char* CLASS_NAME = "TalvoroBenchGain";
  static constexpr const char* NAME = "Talvoro: Bench Gain";
  explicit BenchGain(const ComponentDescription& d);

 protected:
  Status processBufferLists(uint32_t* flags, const AudioBufferList& in, AudioBufferList& out,
                            uint32_t frames) override;
};

}  // namespace tlv::au
