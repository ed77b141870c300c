// Choosing the output device's back end.
#include "platform/audiodriver/AudioDriver.h"

#include <cstdlib>

#include "platform/audiodriver/NullDriver.h"
#include "platform/audiodriver/OfflineDriver.h"
#include "platform/audiodriver/RtAudioDriver.h"

namespace tlv::audio {

std::string selectedDriverName(const std::string& preference) {
  if (const char* env = std::getenv("TLV_AUDIO_DRIVER"); env != nullptr && *env != '\0') return env;
  return preference.empty() ? "auto" : preference;
}

std::unique_ptr<AudioDriver> makeAudioDriver(const std::string& name) {
  if (name == "offline") return std::make_unique<OfflineDriver>();
  if (name == "null") return std::make_unique<NullDriver>();
  if (name == "rtaudio" || name == "jack" || name == "auto") {
    if (auto real = makeRtAudioDriver(name == "jack")) return real;
  }
  return std::make_unique<NullDriver>();
}

}  // namespace tlv::audio
