// Storage of the shared sample clock.
#include "AUHost/AUHostClock.h"

namespace tlv {

std::atomic<uint64_t> AUHostClock::TIME{0};
std::atomic<int32_t> AUHostClock::SAMPLERATE{44100};

}  // namespace tlv
