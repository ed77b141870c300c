// Helpers for rendering units directly in tests: a constant source unit,
// block time stamps, rendering a run of blocks into one buffer per channel,
// and a graph over the offline output.
// Thread: the test's own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "BlockRender.h"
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

// Renders `blocks` blocks of `frames` from sample `start` on output bus 0,
// calling before(block, blockStart) ahead of each.
inline Rendered render_blocks(Unit& unit, uint64_t start, uint32_t frames, uint32_t blocks,
                              const std::function<void(uint32_t, uint64_t)>& before = {}) {
  return render_bus_blocks(unit, 0, start, frames, blocks, before);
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
