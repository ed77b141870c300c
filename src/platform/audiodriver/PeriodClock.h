// Where the output device's periods fall: on the sample clock, on the
// monotonic clock and, when the periods are a JACK server's cycles, on that
// server's frame clock. The MIDI back ends read it to deliver a message at
// its own sample.
// Thread: published by the audio render thread once per device period (one
// writer); read on any thread, a JACK process thread included (no locks, no
// allocation, no system calls).
#pragma once

#include <cstdint>

namespace tlv::audio {

// One device period, as the output unit saw it.
struct PeriodStamp {
  uint64_t sample = 0;       // samples: the sample clock's value that goes out at the period's first frame
  uint64_t ns = 0;           // CLOCK_MONOTONIC nanoseconds as the period's callback began
  uint32_t rate = 0;         // samples per second
  uint32_t frames = 0;       // the period's length, in frames
  uint32_t serverFrame = 0;  // JACK frames: the server's frame clock at the period's first frame
  bool onServerFrames = false;  // serverFrame holds: the periods are the cycles of the JACK server
};

class PeriodClock {
 public:
  // Thread: audio render. A seqlock: two atomic stores around the fields.
  static void publish(const PeriodStamp& stamp);
  // The latest period; false until one was published. Thread: any; retries
  // a bounded number of times while a publication is half written.
  static bool latest(PeriodStamp* out);

  // A JACK server's frame clock as a JACK client of this program reads it
  // (jack_last_frame_time: the first frame of the cycle running now), so
  // that a device whose periods are that server's cycles can stamp them.
  using FrameReader = uint32_t (*)(void* context);
  // Thread: any but the render thread. One reader at a time; a new one
  // replaces the old.
  static void setFrameReader(FrameReader reader, void* context);
  // Withdraws the reader given with `context` (another one stays), and
  // returns once no render thread still runs it, so its client may close.
  static void withdrawFrameReader(void* context);
  // The server's frame at the current cycle's start; false without a reader.
  // Thread: a JACK process thread of that server (the device's callback).
  static bool serverFrame(uint32_t* frame);
};

}  // namespace tlv::audio
