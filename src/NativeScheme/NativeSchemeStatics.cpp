// The native library's shared settings, kept apart from its natives so the
// audio host can read them without linking the processes.
// Thread: see the declarations.
#include "NativeScheme/NativeScheme.h"

namespace tlv {

std::atomic<double> NativeScheme::CLOCK_OFFSET{0.0};
std::atomic<LogView*> NativeScheme::LOGVIEW{nullptr};

}  // namespace tlv
