// The channel router: input channel e goes to output channel map[e] (1-based;
// 0, or a channel the output lacks, drops it). Parameter 0's element e is map
// entry e, for the 64 entries.
// Thread: parameters on any thread; configuration on non-real-time threads;
// render on the audio render thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "platform/audiounit/ComponentEntry.h"
#include "platform/audiounit/GenericUnit.h"

namespace tlv::plugins {

class TalvoroChannelSplit : public au::GenericUnit {
 public:
  static constexpr au::ComponentDescription DESCRIPTION{TALVORO_TYPE_EFFECT, TALVORO_SUBTYPE_CHANNEL_SPLIT,
                                                        TALVORO_MANUFACTURER, 0, 0};
  static constexpr const char* CLASS_NAME = "TalvoroChannelSplit";
  static constexpr const char* NAME = "Talvoro: Channel Split";
  static constexpr uint32_t VERSION = 0x00010000;
  static constexpr uint32_t MAP_ENTRIES = 64;

  explicit TalvoroChannelSplit(const au::ComponentDescription& description = DESCRIPTION);

  const char* name() const override { return NAME; }
  uint32_t version() const override { return VERSION; }

  // Map entry `element` as a float, whatever the id and scope; elements of
  // 64 and above: ErrInvalidElement.
  au::Status getParameter(uint32_t id, au::Scope scope, uint32_t element, float* value) override;
  // Map entry `element` = the value truncated towards 0 (NaN is 0), at once;
  // elements of 64 and above: ErrInvalidElement, the map unchanged.
  au::Status setParameterAt(uint32_t id, au::Scope scope, uint32_t element, float value,
                            uint64_t sampleTime) override;

 protected:
  // Any input channel count with any output count.
  uint32_t supportedNumChannels(const au::ChannelInfo** configurations) const override;
  // Output channels no entry routes to, and all of them after a failed
  // pull, are silence; of two inputs routed to one output the later wins.
  // Thread: audio render. No allocation, no locks.
  au::Status renderOutputs(uint32_t* flags, const au::TimeStamp& ts, uint32_t frames,
                           au::AudioBufferList* const* outputs, uint32_t busCount) override;

 private:
  // Output channel (1-based) per input channel, 0 = not routed; all 0 at
  // first. Parameter calls: one atomic store; the render: one atomic load
  // per entry per slice.
  std::array<std::atomic<int32_t>, MAP_ENTRIES> map_{};
};

}  // namespace tlv::plugins
