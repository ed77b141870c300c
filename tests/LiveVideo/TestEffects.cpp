// Effect units for the sound channel's tests (TestEffects.h).
#include "TestEffects.h"

#include "platform/audiounit/ComponentRegistry.h"
#include "platform/audiounit/EffectUnit.h"

namespace tlv_test {

using namespace tlv::au;

// The header's extern declarations give these const objects external linkage; without that include
// each would be local to this file.
const ComponentDescription DOUBLE{TypeEffect, fourcc("dbl "), fourcc("Tlvt"), 0, 0};
const ComponentDescription ADD_ONE{TypeEffect, fourcc("add1"), fourcc("Tlvt"), 0, 0};
const ComponentDescription REFUSING{TypeEffect, fourcc("rfse"), fourcc("Tlvt"), 0, 0};

namespace {

class AffineEffect : public EffectUnit {
 public:
  AffineEffect(const ComponentDescription& d, float gain, float offset, bool refuses)
      : EffectUnit(d), refuse(refuses), gain_(gain), offset_(offset) {}
  // A refusal returns before the count and before the base class is reached, so initializations
  // holds only the attempts that were let through, whatever the base then answers.
  Status initialize() override {
    if (refuse) return ErrFailedInitialization;
    ++initializations;
    return EffectUnit::initialize();
  }
  bool refuse;
  int initializations = 0;

 protected:
  // Needs at least as many input buffers as output buffers, each holding frames floats of one
  // channel. With an input of 3, DOUBLE then ADD_ONE gives 7, the other order 8.
  Status processBufferLists(uint32_t*, const AudioBufferList& in, AudioBufferList& out, uint32_t frames) override {
    for (uint32_t c = 0; c < out.numberBuffers; ++c)
      for (uint32_t i = 0; i < frames; ++i)
        static_cast<float*>(out.buffers[c].data)[i] = gain_ * static_cast<const float*>(in.buffers[c].data)[i] + offset_;
    return NoErr;
  }

 private:
  const float gain_, offset_;
};

}  // namespace

void register_test_effects() {
  auto add = [](const ComponentDescription& d, float gain, float offset, bool refuses) {
    ComponentRegistry::shared().add({d, "test effect", 0x00010000,
                                     [=](const std::vector<uint32_t>&, const std::vector<uint32_t>&) {
                                       return std::shared_ptr<Unit>(
                                           std::make_shared<AffineEffect>(d, gain, offset, refuses));
                                     }});
  };
  add(DOUBLE, 2, 0, false);
  add(ADD_ONE, 1, 1, false);
  add(REFUSING, 1, 0, true);
}

// The casts are unchecked, so the unit must be one made by the factories above.
int initializations(Unit* unit) { return static_cast<AffineEffect*>(unit)->initializations; }
void set_refusing(Unit* unit, bool refuses) { static_cast<AffineEffect*>(unit)->refuse = refuses; }

}  // namespace tlv_test
