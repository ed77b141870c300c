// The audio file player ('augn' 'afpl' 'appl'): the scheduled sound player's
// slices, played on a timeline that begins at a start time stamp.
// Thread: as ScheduledSoundPlayer; the start time is set and read on
// non-real-time threads and taken up by the audio render thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/units/ScheduledSoundPlayer.h"

namespace tlv::au {

// PropScheduleStartTimeStamp (global scope, data a TimeStamp of size
// sizeof(TimeStamp) carrying TimeStampSampleTimeValid): the sample of the
// host's clock at which the player begins. Until the clock reaches it the
// player is silent and its slices wait; slice times >= 0 count from it, and
// a slice at -1 right after the one before (at the start when it is the
// first). A sampleTime below 0 — and a player whose start was never set —
// begins at the first block rendered after the setting. Set it before
// scheduling: slices already taken keep the start they were given.
class AudioFilePlayer : public ScheduledSoundPlayer {
 public:
  static const ComponentDescription DESCRIPTION;
  // Output bus 0 takes element 0 of create's output array (stereo when empty).
  static void registerComponent();

  explicit AudioFilePlayer(const std::vector<uint32_t>& outputs = {});

  // An at-once start is taken up again at the first block after initialize.
  void uninitialize() override;
  const char* name() const override { return "Talvoro: Audio File Player"; }

  Status getPropertyInfo(uint32_t id, Scope scope, uint32_t element, uint32_t* size, bool* writable) override;
  Status getProperty(uint32_t id, Scope scope, uint32_t element, void* data, uint32_t* ioSize) override;
  Status setProperty(uint32_t id, Scope scope, uint32_t element, const void* data, uint32_t size) override;

 protected:
  // Thread: audio render. No allocation, no locks.
  Status render(uint32_t* flags, const TimeStamp& ts, uint32_t bus, uint32_t frames, AudioBufferList& io) override;

 private:
  TimeStamp startStamp_{};  // as last set (sampleTime -1 until then); configuration threads only
  // The start for the render thread: a setting stores the sample, then
  // raises the generation (release); the render thread takes the sample up
  // when it sees a new generation (acquire).
  std::atomic<double> startSample_{-1.0};
  std::atomic<uint64_t> startGeneration_{0};
  // Render thread only (and uninitialize, when no render runs).
  uint64_t seenGeneration_ = UINT64_MAX;  // none seen: the first render takes the start up
  uint64_t origin_ = 0;                   // samples of the host's clock: where the timeline begins
};

}  // namespace tlv::au
