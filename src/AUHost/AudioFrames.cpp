// Reading the block size from the environment.
// Thread: see AudioFrames.h.
#include "AUHost/AudioFrames.h"

#include <cerrno>
#include <cstdlib>

namespace tlv {

int32_t selectedAudioFrames(int32_t preference, std::string* problem) {
  const char* env = std::getenv("TLV_AUDIO_FRAMES");
  if (env == nullptr || *env == '\0') return preference;
  char* end = nullptr;
  // strtol sets errno only on failure, so a value left by an earlier call would make a good number
  // look refused.
  errno = 0;
  const long frames = std::strtol(env, &end, 10);
  // The first character must be a digit because strtol itself skips leading blanks and takes a
  // sign: "+512" and " 512" are refused here, "512x" by the end check.
  if (errno == 0 && *end == '\0' && env[0] >= '0' && env[0] <= '9' && frames >= MIN_AUDIO_FRAMES &&
      frames <= MAX_AUDIO_FRAMES)
    return int32_t(frames);
  if (problem != nullptr)
    *problem = "TLV_AUDIO_FRAMES \"" + std::string(env) + "\" is not a block size from " +
               std::to_string(MIN_AUDIO_FRAMES) + " to " + std::to_string(MAX_AUDIO_FRAMES) + " frames: blocks are " +
               std::to_string(preference) + " frames";
  return preference;
}

}  // namespace tlv
