// Helpers for rendering units directly in tests: a constant source unit,
// block time stamps, rendering a run of blocks into one buffer per channel,
// and a graph over the offline output.
// Thread: the test's own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/audiodriver/OfflineDriver.h"
#include "platform/audiounit/Graph.h"
#include "platform/audiounit/OutputUnit.h"
#include "platform/audiounit/Unit.h"

namespace tlv::au::test {

// Writes values[c] on every frame of channel c.
class SourceUnit : public Unit {
 public:
  explicit SourceUnit(std::vector<float> values)
      : Unit(ComponentDescription{TypeGenerator, fourcc("srce"), fourcc("tlvt"), 0, 0}, {}, {uint32_t(values.size())}),
        values_(std::move(values)) {}

 protected:
  Status render(uint32_t*, const TimeStamp&, uint32_t, uint32_t frames, AudioBufferList& io) override {
    for (uint32_t c = 0; c < io.numberBuffers; ++c)
      for (uint32_t i = 0; i < frames; ++i) static_cast<float*>(io.buffers[c].data)[i] = values_[c];
    return NoErr;
  }

 private:
  std::vector<float> values_;
};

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

// Renders `blocks` blocks of `frames` from sample `start` on output bus 0,
// calling before(block, blockStart) ahead of each.
inline Rendered render_blocks(Unit& unit, uint64_t start, uint32_t frames, uint32_t blocks,
                              const std::function<void(uint32_t, uint64_t)>& before = {}) {
  Rendered r;
  r.channels.resize(unit.outputChannels(0));
  for (uint32_t b = 0; b < blocks; ++b) {
    const uint64_t at = start + uint64_t(b) * frames;
    if (before) before(b, at);
    AudioBufferListN<Unit::MAX_ELEMENTS> io;
    io.numberBuffers = unit.outputChannels(0);
    uint32_t flags = 0;
    r.statuses.push_back(unit.renderBus(&flags, block_stamp(at), 0, frames, io.list()));
    r.flags.push_back(flags);
    for (uint32_t c = 0; c < io.numberBuffers; ++c) {
      const float* data = static_cast<const float*>(io.buffers[c].data);
      r.channels[c].insert(r.channels[c].end(), data, data + frames);
    }
  }
  return r;
}

// A graph whose output node renders blocks of 64 frames from sample 0 on the
// offline device, and a node made of a registered component.
struct OfflineGraph {
  OfflineGraph() {
    auto owned = std::make_unique<tlv::audio::OfflineDriver>();
    offline = owned.get();
    auto out = std::make_shared<OutputUnit>(std::move(owned));
    uint32_t frames = 64;
    status = out->setProperty(PropMaximumFramesPerSlice, ScopeGlobal, 0, &frames, 4);
    output = graph.addUnit(out);
  }
  NodeId make(const ComponentDescription& d) {
    Status s = ErrParam;
    const NodeId n = graph.addNode(d, &s);
    if (s != NoErr) status = s;
    return n;
  }
  const std::vector<float>& channel(uint32_t c) const { return offline->lastOutput()[c]; }

  Graph graph;
  tlv::audio::OfflineDriver* offline = nullptr;  // owned by the output unit
  NodeId output = 0;
  Status status = NoErr;  // the first failure of the set-up
};

}  // namespace tlv::au::test
