// The output device behind the audio host: one small interface, one back end
// per file (null timer, offline, RtAudio). A driver calls its block function
// with non-interleaved float buffers; the Reblocker in front of the graph
// turns whatever period the device delivers into whole blocks.
// Thread: open/start/stop on the host's caller (main) thread; the block
// function on the driver's render thread.
#pragma once

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/audiounit/AudioUnitTypes.h"

namespace tlv::audio {

using au::Status;

struct DeviceInfo {
  uint32_t id;
  std::string name;
  uint32_t inputChannels, outputChannels;
  uint32_t preferredRate;  // Hz
};

// in: inputChannels pointers of n frames each (null when there is no input);
// out: outputChannels pointers of n frames each, to be filled.
// Thread: audio render. No allocation, no locks.
using BlockFn = std::function<void(const float* const* in, float* const* out, uint32_t n)>;

class AudioDriver {
 public:
  virtual ~AudioDriver() = default;
  virtual const char* kind() const = 0;  // "null", "offline", "rtaudio"
  virtual std::vector<DeviceInfo> devices() = 0;
  virtual uint32_t defaultOutput() = 0;
  // Opens a device for the given rate (Hz) and period (frames); the driver may
  // grant others, read back with grantedRate/grantedPeriod.
  virtual Status open(uint32_t device, uint32_t rate, uint32_t frames, uint32_t inChannels, uint32_t outChannels,
                      BlockFn fn) = 0;
  virtual Status start() = 0;
  virtual Status stop() = 0;  // returns once no block function runs any more
  virtual void close() = 0;
  virtual bool isRunning() const = 0;
  virtual uint32_t grantedRate() const = 0;
  virtual uint32_t grantedPeriod() const = 0;
  virtual uint32_t inputChannels() const = 0;
  virtual uint32_t outputChannels() const = 0;
  virtual std::string deviceName() const = 0;
  // Runs n blocks on the caller's thread; only the offline driver can.
  virtual bool runBlocks(uint64_t /*n*/) { return false; }
  // Whether each call of the block function is one cycle of a JACK server,
  // run on that server's process thread (see PeriodClock).
  virtual bool periodsAreJackCycles() const { return false; }

  // Dropouts and device changes seen so far. Thread: written by the driver's
  // threads with one atomic add; read by the host's queue thread, which posts
  // the notices (never from the render thread).
  std::atomic<uint32_t> overloads{0};
  std::atomic<uint32_t> deviceChanges{0};
  // Frames the device's clock went past without rendering them (the null
  // device, woken too late to catch up on every period it owed). Thread: the
  // render thread adds before its next block; the output unit's render
  // cycle reads it there to move the sample clock past them; the host's
  // queue thread reads it to report them.
  std::atomic<uint64_t> skippedFrames{0};
  // The render thread's real-time scheduling priority (SCHED_FIFO or
  // SCHED_RR), 0 when it runs at normal priority, -1 until it has rendered
  // (and for the offline device, which renders on its caller's thread).
  // Thread: the render thread stores it at its first block; the host's queue
  // thread loads it to place itself just below.
  std::atomic<int> renderPriority{-1};
};

// The calling thread's real-time priority, or 0 when it has none. Thread:
// any; two system calls that neither lock nor block, so a render thread may
// ask once.
int realtime_priority_of_this_thread();

// Nanoseconds of CLOCK_MONOTONIC: block deadlines, timestamps, wake delays.
// Thread: any, the render thread included (no system call through the vDSO).
inline uint64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

// Non-interleaved float buffers, one per channel, that a back end renders
// into, with the pointer array a block function takes.
struct ChannelBuffers {
  std::vector<std::vector<float>> channels;
  std::vector<float*> pointers;
  void assign(uint32_t count, uint32_t frames) {
    channels.assign(count, std::vector<float>(frames, 0.0f));
    pointers.clear();
    for (auto& c : channels) pointers.push_back(c.data());
  }
  void silence() {
    for (auto& c : channels) std::fill(c.begin(), c.end(), 0.0f);
  }
};

// The checks every back end's open makes: not while running; a rate, a
// period and at least one output channel.
inline Status checkOpen(bool running, uint32_t rate, uint32_t frames, uint32_t outChannels) {
  if (running) return au::ErrCannotDoInCurrentContext;
  if (rate == 0 || frames == 0 || outChannels == 0) return au::ErrParam;
  return au::NoErr;
}

// The driver names, in the order users are told them.
inline constexpr const char* DRIVER_NAMES[] = {"auto", "null", "rtaudio", "jack", "offline"};

// The driver named by `name` (one of DRIVER_NAMES): auto tries the real
// device and falls back to null, as does a name that is none of them.
// Never null.
std::unique_ptr<AudioDriver> makeAudioDriver(const std::string& name);
// The driver kind the host uses: $TLV_AUDIO_DRIVER, else the given preference.
// A name that is not a driver's gives "null", with the reason in `problem`
// when it is given.
std::string selectedDriverName(const std::string& preference, std::string* problem = nullptr);

}  // namespace tlv::audio
