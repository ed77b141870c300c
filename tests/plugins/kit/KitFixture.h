// Helpers for the kit's tests: block time stamps, a constant source unit,
// and rendering a run of blocks of one bus into a buffer per channel.
// Thread: the test's own.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "BlockRender.h"
#include "platform/audiounit/Unit.h"

namespace tlv::au::test {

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

// Renders `blocks` blocks of `frames` of output bus `bus` from sample
// `start`, calling before(blockStart) ahead of each.
inline Rendered render_blocks(Unit& unit, uint32_t bus, uint64_t start, uint32_t frames, uint32_t blocks,
                              const std::function<void(uint64_t)>& before = {}) {
  if (!before) return render_bus_blocks(unit, bus, start, frames, blocks);
  return render_bus_blocks(unit, bus, start, frames, blocks, [&before](uint32_t, uint64_t at) { before(at); });
}

// The first frame at or after `from` whose sample differs from `value`, or
// the channel's size.
inline size_t first_not(const std::vector<float>& channel, float value, size_t from = 0) {
  size_t i = from;
  while (i < channel.size() && channel[i] == value) ++i;
  return i;
}

}  // namespace tlv::au::test
