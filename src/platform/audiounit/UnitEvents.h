// Timed events for a unit: MIDI bytes, note starts and stops, parameter
// changes, each at an absolute sample time. Any thread queues them without a
// lock; the render thread takes them in time order and splits its block at
// their offsets, so an event lands on its own sample whichever thread queued
// it and whenever.
// Thread: push on any thread (lock-free, never waits); the schedule on the
// audio render thread only (no allocation, no locks).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/audiounit/AudioUnitTypes.h"
#include "platform/audiounit/LockFreeRing.h"

namespace tlv::au {

struct UnitEvent {
  enum Kind : uint8_t { Midi, NoteStart, NoteStop, Parameter } kind;
  uint8_t status = 0, data1 = 0, data2 = 0;  // Midi
  uint32_t group = 0;                        // NoteStart, NoteStop
  uint32_t instance = 0;                     // NoteStart (given out), NoteStop
  float pitch = 0, velocity = 0;             // NoteStart
  uint32_t parameter = 0;                    // Parameter: id, scope, element, value
  Scope scope = ScopeGlobal;
  uint32_t element = 0;
  float value = 0;
  // Samples of the host's clock; 0: at the start of the next block. An event
  // due before the block it is taken in lands at offset 0.
  uint64_t sampleTime = 0;
};

// The queue of a unit's events. Thread: push on any thread; pop on the
// render thread.
using UnitEventQueue = LockFreeRing<UnitEvent, 1024>;

// The render thread's side: events taken from the queue wait here in due
// order (equal times in arrival order) until the block that holds them.
class UnitEventSchedule {
 public:
  static constexpr uint32_t CAPACITY = 1024;

  UnitEventSchedule() : pending_(new UnitEvent[CAPACITY]) {}

  // Moves what the queue holds into the schedule; what does not fit stays
  // queued. Thread: audio render.
  void take(UnitEventQueue& queue) {
    UnitEvent e;
    while (count_ < CAPACITY && queue.pop(e)) insert(e);
  }

  // The next event due before blockStart + frames, with its offset in the
  // block; false when none is. Thread: audio render.
  bool next(uint64_t blockStart, uint32_t frames, UnitEvent& out, uint32_t& offset) {
    if (count_ == 0) return false;
    const UnitEvent& e = pending_[0];
    if (e.sampleTime >= blockStart + frames) return false;
    offset = e.sampleTime <= blockStart ? 0 : uint32_t(e.sampleTime - blockStart);
    out = e;
    for (uint32_t i = 1; i < count_; ++i) pending_[i - 1] = pending_[i];
    --count_;
    return true;
  }

  uint32_t size() const { return count_; }
  void clear() { count_ = 0; }

 private:
  void insert(const UnitEvent& e) {
    uint32_t i = count_;
    while (i > 0 && pending_[i - 1].sampleTime > e.sampleTime) {
      pending_[i] = pending_[i - 1];
      --i;
    }
    pending_[i] = e;
    ++count_;
  }

  std::unique_ptr<UnitEvent[]> pending_;
  uint32_t count_ = 0;
};

// Renders a block in pieces between its events: render(from, to) for each
// stretch and apply(event) at each event's offset, in order.
// Thread: audio render.
template <typename Render, typename Apply>
void renderBetweenEvents(UnitEventQueue& queue, UnitEventSchedule& schedule, uint64_t blockStart, uint32_t frames,
                         Render&& render, Apply&& apply) {
  schedule.take(queue);
  uint32_t at = 0;
  UnitEvent e;
  uint32_t offset = 0;
  while (schedule.next(blockStart, frames, e, offset)) {
    if (offset > at) render(at, offset);
    if (offset > at) at = offset;
    apply(e);
  }
  if (frames > at) render(at, frames);
}

}  // namespace tlv::au
