// Rendering a unit directly in tests, block after block: block time stamps
// and a run of blocks of one output bus gathered into a buffer per channel.
// Used by the units' and the plug-in kit's fixtures.
// Thread: the test's own.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/audiounit/Unit.h"

namespace tlv::au::test {

// A block's time stamp: renderBus renders once per (sampleTime, hostTime),
// so every stamp made here has a host time of its own.
inline TimeStamp block_stamp(uint64_t sampleTime) {
  static uint64_t host = 1;
  TimeStamp ts{};
  ts.sampleTime = double(sampleTime);
  ts.hostTime = host++;
  ts.rateScalar = 1.0;
  ts.flags = TimeStampSampleTimeValid | TimeStampHostTimeValid;
  return ts;
}

struct Rendered {
  std::vector<std::vector<float>> channels;  // every block's frames, channel by channel
  std::vector<uint32_t> flags;               // the render flags of each block
  std::vector<Status> statuses;
};

// Renders `blocks` blocks of `frames` of output bus `bus` from sample
// `start`, calling before(block, blockStart) ahead of each.
inline Rendered render_bus_blocks(Unit& unit, uint32_t bus, uint64_t start, uint32_t frames, uint32_t blocks,
                                  const std::function<void(uint32_t, uint64_t)>& before = {}) {
  Rendered r;
  r.channels.resize(unit.outputChannels(bus));
  for (uint32_t b = 0; b < blocks; ++b) {
    const uint64_t at = start + uint64_t(b) * frames;
    if (before) before(b, at);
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

}  // namespace tlv::au::test
