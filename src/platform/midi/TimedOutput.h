// Messages of one JACK output port waiting for the cycle that holds their
// sample: where a sample time falls in a cycle (FrameMap), and the port's
// messages kept in due order and written each at its frame offset
// (TimedOutput).
// Thread: a TimedOutput is made on any thread; everything else runs on the
// JACK process thread: no allocation, no locks, no system calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/audiodriver/PeriodClock.h"
#include "platform/midi/MIDIBackend.h"

namespace tlv::midi {

// One cycle of the server: where the samples of the sample clock fall in it.
// Three ways, by what the device's latest period says:
// - the device's periods are this server's cycles: a sample goes out at the
//   frame the device's own audio of that sample does (exact);
// - another device runs the clock (the null device, a sound card): through
//   the monotonic clock, the period's time and the cycle's (within the two
//   clocks' jitter);
// - no period yet: every message goes at once.
class FrameMap {
 public:
  // The cycle: its first frame, its length, its start and length on the
  // monotonic clock (ns). `stamp` null: no period yet.
  static FrameMap of(const audio::PeriodStamp* stamp, uint32_t cycleStart, uint32_t cycleFrames, int64_t cycleStartNs,
                     int64_t cycleNs);

  // Frames from the cycle's first frame to the sample `due`: negative when
  // it is past, INT64_MIN for AT_ONCE and when no period is known.
  int64_t offset(int64_t due) const;

 private:
  enum class Kind { AtOnce, ServerFrames, MonotonicClock };
  Kind kind_ = Kind::AtOnce;
  int64_t sample_ = 0;      // the stamp's sample
  int64_t frameBase_ = 0;   // ServerFrames: the stamp's frame less the cycle's first
  int64_t ns_ = 0;          // MonotonicClock: the stamp's time less the cycle's start
  int64_t rate_ = 0;
  int64_t cycleFrames_ = 0;
  int64_t cycleNs_ = 0;
};

// The messages of one port, earliest due first (equal ones in the order they
// came), with their bytes; at most EVENTS messages and BYTES bytes.
class TimedOutput {
 public:
  static constexpr size_t EVENTS = 4096;
  static constexpr size_t BYTES = 64 * 1024;
  // A message mapped further ahead than this (frames) stands on a clock that
  // has jumped or stopped: it goes at once rather than wait on it.
  static constexpr int64_t FAR_AHEAD = 1 << 17;

  TimedOutput();
  TimedOutput(const TimedOutput&) = delete;
  TimedOutput& operator=(const TimedOutput&) = delete;

  // Room for one message due at `due` (AT_ONCE: before every other), its
  // bytes to be copied there at once; null when it does not fit now.
  uint8_t* take(int64_t due, uint32_t length);

  // Writes, in due order, every message whose sample falls before the
  // cycle's end: each at its offset, a past or at-once one at 0, and never
  // before the one written before it. `write(offset, bytes, length)`
  // answers false when the cycle's buffer is full: the rest wait for the
  // next cycle. Answers how many were written.
  template <typename Write>
  size_t emit(const FrameMap& map, uint32_t cycleFrames, Write write) {
    size_t done = 0;
    int64_t last = 0;
    for (; done < count_; done++) {
      const Waiting& w = waiting_[done];
      int64_t at = map.offset(w.due);
      if (at >= int64_t(cycleFrames) && at <= FAR_AHEAD) break;
      at = at < last ? last : at >= int64_t(cycleFrames) ? last : at;
      if (!write(uint32_t(at), bytes_.get() + w.at, w.length)) break;
      last = at;
    }
    drop(done);
    return done;
  }

  size_t waiting() const { return count_; }

 private:
  struct Waiting {
    int64_t due;
    uint32_t at;      // bytes_ offset
    uint32_t length;  // bytes
  };
  // Removes the first n and packs the bytes of the rest.
  void drop(size_t n);

  std::unique_ptr<Waiting[]> waiting_;
  size_t count_ = 0;
  std::unique_ptr<uint8_t[]> bytes_, spare_;  // the bytes, and where drop() packs them
  size_t used_ = 0;                           // bytes_ in use
};

}  // namespace tlv::midi
