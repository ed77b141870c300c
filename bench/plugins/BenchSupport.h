// What the plug-in benchmarks share: time stamps for a run of blocks, a
// constant source to feed an effect, and one block rendered into the unit's
// own buffers.
// Thread: the benchmark thread.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

#include "platform/audiounit/Unit.h"

namespace tlv::au::bench {

// The stamp of the block starting at `sample`; each call a later host time.
inline TimeStamp stamp(uint64_t sample) {
  static uint64_t host = 1;
  TimeStamp ts{};
  ts.sampleTime = double(sample);
  ts.hostTime = host++;
  ts.flags = TimeStampSampleTimeValid | TimeStampHostTimeValid;
  return ts;
}

// A generator writing 0.5 to every frame of every channel.
class Constant : public Unit {
 public:
  explicit Constant(uint32_t channels)
      : Unit(ComponentDescription{TypeGenerator, fourcc("cnst"), fourcc("tlvb"), 0, 0}, {}, {channels}) {}

 protected:
  Status render(uint32_t*, const TimeStamp&, uint32_t, uint32_t frames, AudioBufferList& io) override {
    for (uint32_t c = 0; c < io.numberBuffers; ++c)
      for (uint32_t i = 0; i < frames; ++i) static_cast<float*>(io.buffers[c].data)[i] = 0.5f;
    return NoErr;
  }
};

// Renders one block of `frames` from bus 0 into the unit's own buffers (up to
// two channels) and moves `at` past it.
inline void render_block(Unit& unit, uint32_t frames, uint64_t& at) {
  AudioBufferListN<2> io;
  io.numberBuffers = unit.outputChannels(0);
  uint32_t flags = 0;
  unit.renderBus(&flags, stamp(at), 0, frames, io.list());
  benchmark::DoNotOptimize(io.buffers[0].data);
  at += frames;
}

}  // namespace tlv::au::bench
