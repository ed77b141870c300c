// The output device of a machine with no sound card: a timer thread that
// renders one period at a time at the real sample rate. Deadlines are
// absolute (start + k periods), so the rendered clock never drifts.
// Thread: open/start/stop on the caller's thread; blocks on the timer thread.
#pragma once

#include <algorithm>
#include <cstdio>
#include <thread>

#include "platform/audiodriver/AudioDriver.h"
#include "platform/audiodriver/WavTap.h"

namespace tlv::audio {

// What paces the timer thread: a monotonic clock in nanoseconds and an
// absolute sleep on it. The driver's own is CLOCK_MONOTONIC; a test puts
// one of its own in place to choose when each wake comes.
// Thread: the timer thread of the driver that uses it.
class NullClock {
 public:
  virtual ~NullClock() = default;
  virtual uint64_t now() = 0;
  // Returns at `deadline` or later.
  virtual void sleepUntil(uint64_t deadline) = 0;
};

class NullDriver : public AudioDriver {
 public:
  // A wake more than one period late is a dropout: of the periods owed, at
  // most the longer of CATCH_UP_PERIODS periods and CATCH_UP_MS are rendered
  // at once; the clock skips the rest. 100 ms is the audio host's forwarding
  // horizon: a wake less late than that renders every period owed, each
  // with the notes handed on for it before the wake.
  static constexpr uint64_t CATCH_UP_PERIODS = 4, CATCH_UP_MS = 100;
  static uint64_t catchUpLimit(uint32_t rate, uint32_t period) {
    return std::max(CATCH_UP_PERIODS, uint64_t(rate) * CATCH_UP_MS / 1000 / period);
  }

  NullDriver();
  ~NullDriver() override;
  const char* kind() const override { return "null"; }
  std::vector<DeviceInfo> devices() override;
  uint32_t defaultOutput() override { return 0; }
  Status open(uint32_t device, uint32_t rate, uint32_t frames, uint32_t inChannels, uint32_t outChannels,
              BlockFn fn) override;
  Status start() override;
  Status stop() override;
  void close() override;
  bool isRunning() const override { return running.load(); }
  uint32_t grantedRate() const override { return rate; }
  uint32_t grantedPeriod() const override { return period; }
  uint32_t inputChannels() const override { return 0; }
  uint32_t outputChannels() const override { return channels; }
  std::string deviceName() const override { return "Null Output"; }

  // The clock of the drivers started from now on; null: CLOCK_MONOTONIC.
  // The clock must outlive them. Thread: any, before those starts (tests).
  static void setClockForTests(NullClock* clock);

 private:
  void timerLoop();
  void renderPeriod();
  // Skipped periods go to the tap as silence, so its frames stay the
  // clock's samples.
  void tapSilence(uint64_t periods);

  uint32_t rate = 44100, period = 512, channels = 2;
  BlockFn block;
  ChannelBuffers buffers;  // period frames each
  std::thread timer;
  std::atomic<bool> running{false};
  std::atomic<bool> quit{false};
  // $TLV_NULL_TAP: a WAV file of what was rendered, one frame a sample of
  // the clock, for a person to listen to (and bench/timing to read).
  WavTap tapFile;
};

}  // namespace tlv::audio
