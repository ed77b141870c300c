// The block size a program starts the audio host with: $TLV_AUDIO_FRAMES
// over the preference.
// Thread: the program's main thread, before the host starts.
#pragma once

#include <cstdint>
#include <string>

namespace tlv {

constexpr int32_t MIN_AUDIO_FRAMES = 16, MAX_AUDIO_FRAMES = 8192;

// $TLV_AUDIO_FRAMES when it is a whole number of frames from 16 to 8192,
// else `preference`, with the reason in `problem` (when given) if the
// variable holds anything else. An empty variable counts as unset.
int32_t selectedAudioFrames(int32_t preference, std::string* problem = nullptr);

}  // namespace tlv
