// The scheduled sound player ('augn' 'sspl' 'appl'): plays the audio slices
// handed to it, in order, each at its sample of the host's clock or right
// after the one before.
// Thread: scheduling (setProperty) on any thread, lock-free; other
// configuration (initialize, uninitialize, reset) on non-real-time threads
// under the owning graph's mutex; render on the audio render thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/audiounit/LockFreeRing.h"
#include "platform/audiounit/Unit.h"

namespace tlv::au {

// Bits of ScheduledSlice::flags. The scheduling thread stores Scheduled
// (clearing the rest) before handing the record over; the render thread
// then ors in BeganToRender at the slice's first frame and Complete once it
// has played through or is dropped. Read them with an atomic load (acquire):
// std::atomic_ref<uint32_t>(slice.flags).load(std::memory_order_acquire).
constexpr uint32_t ScheduledSliceFlagBeganToRender = 1;
constexpr uint32_t ScheduledSliceFlagComplete = 2;
constexpr uint32_t ScheduledSliceFlagScheduled = 4;  // in the unit's hands until Complete

// A slice handed over through PropScheduleAudioSlice (global scope, data the
// record itself, size sizeof(ScheduledSlice)):
//   timeStamp  must carry TimeStampSampleTimeValid. sampleTime < 0: right
//              after the slice before (at once when nothing plays); >= 0:
//              at that sample of the host's clock (at once when past).
//   framesToRead frames of bufferList, whose buffers are float channels,
//              one each (numberChannels 0 or 1, dataByteSize >= framesToRead × 4);
//              buffer c feeds output channel c, the last feeds any channel
//              beyond.
//   completion (may be null) called as completion(user, slice) after
//              Complete is set, on the audio render thread — or, for slices
//              dropped while the unit does not render (uninitialize, reset
//              of an uninitialized unit, destruction), on the thread that
//              drops them. It must not block, allocate or free: it hands the
//              record to another thread (a lock-free queue) that frees it.
// The unit keeps the caller's pointer: the record and its buffer list stay
// alive and unchanged until Complete is set, or, with a completion, until the
// completion has run. The unit never frees either. Refused with
// ErrCannotDoInCurrentContext while the record is still in the unit's hands
// or when QUEUE_CAPACITY slices wait already.
class ScheduledSoundPlayer : public Unit {
 public:
  static const ComponentDescription DESCRIPTION;
  // Output bus 0 takes element 0 of create's output array (stereo when empty).
  static void registerComponent();

  static constexpr uint32_t QUEUE_CAPACITY = 256;  // slices handed over and not yet taken by the render thread

  explicit ScheduledSoundPlayer(const std::vector<uint32_t>& outputs = {});
  ~ScheduledSoundPlayer() override;  // completes every slice still held

  // Completes every slice held: no render runs to play them any more.
  void uninitialize() override;
  // Drops every slice handed over before the call (completing each) at the
  // next render; at once when the unit is uninitialized.
  Status reset(Scope scope, uint32_t element) override;
  const char* name() const override { return "Talvoro: Scheduled Sound Player"; }

  Status getPropertyInfo(uint32_t id, Scope scope, uint32_t element, uint32_t* size, bool* writable) override;
  Status getProperty(uint32_t id, Scope scope, uint32_t element, void* data, uint32_t* ioSize) override;
  Status setProperty(uint32_t id, Scope scope, uint32_t element, const void* data, uint32_t size) override;

 protected:
  ScheduledSoundPlayer(const ComponentDescription& description, const std::vector<uint32_t>& outputs);

  // Thread: audio render. No allocation, no locks.
  Status render(uint32_t* flags, const TimeStamp& ts, uint32_t bus, uint32_t frames, AudioBufferList& io) override;
  // Silences io, then plays slices into frames [from, frames) of the block
  // that starts at blockStart; slice times >= 0 count from `origin` (samples
  // of the host's clock). Sets RenderOutputIsSilence when nothing played.
  // Thread: audio render. No allocation, no locks.
  void playSlices(uint32_t* flags, uint64_t blockStart, uint32_t from, uint32_t frames, uint64_t origin,
                  AudioBufferList& io);

 private:
  // Slices handed over, numbered in the order producers claimed their slots.
  using SliceQueue = LockFreeRing<ScheduledSlice*, QUEUE_CAPACITY>;

  Status schedule(const void* data, uint32_t size);
  bool takeNext(uint64_t now, uint64_t origin);
  uint32_t copySlice(AudioBufferList& io, uint32_t at, uint32_t frames);
  void dropAll();
  static void complete(ScheduledSlice* slice);

  SliceQueue queue_;
  // reset: slices numbered below this are dropped, not played. Any
  // configuration thread stores; the render thread loads.
  std::atomic<uint64_t> dropBelow_{0};
  // The slice being played or waited for, and where it stands. Render
  // thread only (and the thread of uninitialize or destruction, when no
  // render runs).
  ScheduledSlice* current_ = nullptr;
  uint64_t currentNumber_ = 0;
  uint64_t currentStart_ = 0;  // samples of the host's clock: its first frame
  uint32_t currentRead_ = 0;   // frames played
};

}  // namespace tlv::au
