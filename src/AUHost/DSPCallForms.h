// The call forms of DSP functions that compiled code hands to the audio
// engine, shared by the host's render callbacks and the plug-ins.
// Thread: every function of these forms runs on the audio render thread: it
// must not allocate, lock, block or call into an interpreter.
#pragma once

#include <cstdint>

namespace tlv {

// One channel of one block: its samples (modified in place), the number of
// frames, and the channel's index in the buffer list.
using BufferDSPFunction = void (*)(float* samples, int32_t frames, int32_t channel);

}  // namespace tlv
