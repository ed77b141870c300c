// Helpers for the kit's tests: block time stamps, a constant source unit,
// and rendering a run of blocks of one bus into a buffer per channel.
// Thread: the test's own.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/audiounit/Unit.h"

namespace tlv::au::test {

// A block's time stamp, each with a host time of its own (renderBus renders
// once per sample and host time).
inline TimeStamp block_stamp(uint64_t sampleTime) {
  static uint64_t host = 1;
  TimeStamp ts{};
  ts.sampleTime = double(sampleTime);
  ts.hostTime = host++;
  ts.rateScalar = 1.0;
  ts.flags = TimeStampSampleTimeValid | TimeStampHostTimeValid;
  return ts;
}

// Writes values[c] on every frame of channel c; counts its renders.
class ConstantSource : public Unit {
 public:
  explicit ConstantSource(std::vector<float> values)
      : Unit(ComponentDescription{TypeGenerator, fourcc("cnst"), fourcc("tlvt"), 0, 0}, {}, {uint32_t(values.size())}),
        values_(std::move(values)) {}
  uint32_t renders = 0;

 protected:
  Status render(uint32_t*, const TimeStamp&, uint32_t, uint32_t frames, AudioBufferList& io) override {
    ++renders;
    for (uint32_t c = 0; c < io.numberBuffers; ++c)
      for (uint32_t i = 0; i < frames; ++i) static_cast<float*>(io.buffers[c].data)[i] = values_[c];
    return NoErr;
  }

 private:
  std::vector<float> values_;
};

struct Rendered {
  std::vector<std::vector<float>> channels;  // every block's frames, channel by channel
  std::vector<uint32_t> flags;               // each block's render flags
  std::vector<Status> statuses;
};

// Renders `blocks` blocks of `frames` of output bus `bus` from sample
// `start`, calling before(blockStart) ahead of each.
inline Rendered render_blocks(Unit& unit, uint32_t bus, uint64_t start, uint32_t frames, uint32_t blocks,
                              const std::function<void(uint64_t)>& before = {}) {
  Rendered r;
  r.channels.resize(unit.outputChannels(bus));
  for (uint32_t b = 0; b < blocks; ++b) {
    const uint64_t at = start + uint64_t(b) * frames;
    if (before) before(at);
    AudioBufferListN<Unit::MAX_ELEMENTS> io;
    io.numberBuffers = unit.outputChannels(bus);
    uint32_t flags = 0;
    r.statuses.push_back(unit.renderBus(&flags, block_stamp(at), bus, frames, io.list()));
    r.flags.push_back(flags);
    for (uint32_t c = 0; c < io.numberBuffers; ++c) {
      const float* data = static_cast<const float*>(io.buffers[c].data);
      r.channels[c].insert(r.channels[c].end(), data, data + frames);
    }
  }
  return r;
}

// The first frame at or after `from` whose sample differs from `value`, or
// the channel's size.
inline size_t first_not(const std::vector<float>& channel, float value, size_t from = 0) {
  size_t i = from;
  while (i < channel.size() && channel[i] == value) ++i;
  return i;
}

}  // namespace tlv::au::test
