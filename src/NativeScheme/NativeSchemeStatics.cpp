// The native library's shared settings, kept apart from its natives so the
// audio host can read them without linking the processes.
// Thread: see the declarations.
#include "NativeScheme/NativeScheme.h"

namespace tlv {

std::atomic<double> NativeScheme::CLOCK_OFFSET{0.0};
std::atomic<CPPBridge::LogWindow*> NativeScheme::LOGVIEW{nullptr};
std::atomic<void*> NativeScheme::RESOURCES{nullptr};
std::atomic<ShellServices*> NativeScheme::SHELL{nullptr};
std::atomic<bool> NativeScheme::DISCOVERY{false};
std::atomic<bool> NativeScheme::ERROR_BUFFER_SWITCH{false};
std::atomic<void*> NativeScheme::BRIDGE{nullptr};

}  // namespace tlv
