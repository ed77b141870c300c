// Choosing the output device's back end, by name; the render thread's
// priority as a back end reports it.
// Thread: the host's caller (main) thread, at start; the priority on the
// thread that asks.
#include "platform/audiodriver/AudioDriver.h"

#include <sched.h>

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

int realtime_priority_of_this_thread() {
  const int policy = sched_getscheduler(0);
  sched_param p{};
  if ((policy != SCHED_FIFO && policy != SCHED_RR) || sched_getparam(0, &p) != 0) return 0;
  return p.sched_priority;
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
