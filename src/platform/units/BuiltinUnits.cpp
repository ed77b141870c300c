// The built-in units' registration.
// Thread: see BuiltinUnits.h.
#include "platform/units/BuiltinUnits.h"

#include "platform/units/AudioFilePlayer.h"
#include "platform/units/DLSMusicDevice.h"
#include "platform/units/MixerUnit.h"
#include "platform/units/ScheduledSoundPlayer.h"

namespace tlv::au {

// Calls each built-in unit's own registerComponent in turn; a new unit needs its header included
// above and one more call here.
void registerBuiltinUnits() {
  DLSMusicDevice::registerComponent();
  MixerUnit::registerComponent();
  ScheduledSoundPlayer::registerComponent();
  AudioFilePlayer::registerComponent();
}

}  // namespace tlv::au
