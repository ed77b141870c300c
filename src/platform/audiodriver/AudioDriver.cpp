// Choosing the output device's back end, by name.
// Thread: the host's caller (main) thread, at start.
#include "platform/audiodriver/AudioDriver.h"

#include <cstdlib>
#include <string>

#include "platform/audiodriver/NullDriver.h"
#include "platform/audiodriver/OfflineDriver.h"
#include "platform/audiodriver/RtAudioDriver.h"

namespace tlv::audio {

namespace {

bool is_driver_name(const std::string& name) {
  for (const char* known : DRIVER_NAMES)
    if (name == known) return true;
  return false;
}

std::string known_names() {
  std::string list;
  for (const char* known : DRIVER_NAMES) list += (list.empty() ? "" : ", ") + std::string(known);
  return list;
}

}  // namespace

std::string selectedDriverName(const std::string& preference, std::string* problem) {
  const char* env = std::getenv("TLV_AUDIO_DRIVER");
  const bool fromEnv = env != nullptr && *env != '\0';
  const std::string name = fromEnv ? env : preference.empty() ? "auto" : preference;
  if (is_driver_name(name)) return name;
  if (problem != nullptr)
    *problem = std::string(fromEnv ? "TLV_AUDIO_DRIVER" : "The audio driver preference") + " \"" + name +
               "\" is not an output driver (" + known_names() + "): the clock runs on the null device";
  return "null";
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
