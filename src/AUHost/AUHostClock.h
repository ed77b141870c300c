// The sample clock shared by every subsystem: samples since the audio host
// started, and the device rate that converts them to seconds. The audio host
// derives from this unit, so its members are also `tlv::AUHost::TIME` and so on.
// Thread: TIME is written by the audio render thread (or a test) and read by any
// thread, always as one atomic 64-bit value.
#pragma once

#include <atomic>
#include <cstdint>

namespace tlv {

struct AUHostClock {
  // Samples since start, used unsigned. Render thread: one atomic store per
  // block; others: one atomic load.
  static std::atomic<uint64_t> TIME;
  // Device rate in samples per second, set once at start before any
  // interpreter exists; read without a lock.
  static std::atomic<int32_t> SAMPLERATE;

  // Seconds between 1 January 1970 and 1 January 2001.
  static constexpr double UNIX_TO_2001 = 978307200.0;

  static uint64_t now() { return TIME.load(std::memory_order_acquire); }
};

}  // namespace tlv
