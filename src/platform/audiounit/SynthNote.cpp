// A voice of the kit's instrument unit: what it reads of its unit.
// Thread: audio render.
#include "platform/audiounit/SynthNote.h"

#include "platform/audiounit/InstrumentUnit.h"

namespace tlv::au {

void SynthNote::noteEnded(uint32_t) { state_ = Free; }

double SynthNote::sampleRate() const { return unit_->sampleRate(); }

float SynthNote::getGlobalParameter(uint32_t id) const { return unit_->getGlobalParameter(id); }

}  // namespace tlv::au
