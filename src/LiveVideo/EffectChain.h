// The sound channel's chain of up to six effect units, run over each
// captured block before it is mixed: the captured sound passes the units
// first to last and the result is written back in place.
// The chain the render thread runs is one published snapshot: a change
// configures the units off the render thread, builds the new snapshot
// aside and swaps it in with one atomic store; a unit removed, and the old
// snapshot, are freed only after the render that could still use them has
// ended, on the changing thread.
// Thread: insert, remove, reconfigure on non-real-time threads (one at a
// time, under the chain's own mutex); render on the channel's audio thread,
// no allocation, no locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "LiveVideo/SoundChannel.h"
#include "platform/audiounit/Unit.h"

namespace tlv::livevideo {

class EffectChain {
 public:
  static constexpr size_t MAX_UNITS = 6;
  // The largest block the channel hands the pre-mix callback; the units
  // are set up for 512 frames more.
  static constexpr uint32_t MAX_FRAMES = 4096;

  explicit EffectChain(SoundChannel& channel);
  ~EffectChain();  // closes every unit, last first; the channel must no longer render

  // An effect unit ('aufx') of the first component matching the
  // description, appended and configured, the pre-mix callback installed;
  // null, the chain unchanged, for another type, a seventh unit, no match,
  // or a unit that refuses its set-up.
  au::Unit* insert(const au::ComponentDescription& description);
  // Closes the unit and takes it out, keeping the order of the rest; the
  // chain's last unit removes the pre-mix callback. False when the unit is
  // not in the chain.
  bool remove(au::Unit* unit);
  // Every unit set up again (the record format changed); refusing units
  // are removed, the walk going on with the unit that took their place.
  void reconfigure();

  size_t count() const;
  std::vector<au::Unit*> units() const;

  // One captured block, in place. Thread: the channel's audio thread.
  int32_t render(uint32_t* flags, const au::TimeStamp& ts, uint32_t frames, au::AudioBufferList& buffer);

  // The pre-mix callback the chain installs, with the chain as reference.
  static int32_t preMix(void* chain, uint32_t* flags, const au::TimeStamp* ts, uint32_t packets,
                        au::AudioBufferList* buffer);

 private:
  // A unit of the chain and the input source that feeds it from the chain
  // (the unit reads the source's address while it renders).
  struct Link {
    std::shared_ptr<au::Unit> unit;
    std::unique_ptr<au::InputSource> input;
  };
  // The units the render thread runs, in order. Never changed once published.
  struct Snapshot {
    au::Unit* units[MAX_UNITS] = {};
    uint32_t count = 0;
  };

  static au::Status unitInput(void* chain, uint32_t* flags, const au::TimeStamp* ts, uint32_t bus, uint32_t frames,
                              au::AudioBufferList* data);
  bool configure(Link& link, const au::StreamFormat& format);
  bool preMixFormat(au::StreamFormat& format);
  static void close(Link& link);
  // Publishes owned_ as the new snapshot and frees the old one once no
  // render can still be using it. Called under mutex_.
  void publish();
  void waitForRenderToPass();
  void installPreMix(bool on);

  SoundChannel& channel_;
  mutable std::mutex mutex_;                   // changers only; never the render thread
  std::vector<Link> owned_;                    // under mutex_: the chain as changers see it
  std::atomic<Snapshot*> current_{nullptr};    // changers: stores; render thread: loads
  // Render thread: one add on entry (odd: rendering) and one on exit.
  std::atomic<uint64_t> renders_{0};
  // Render thread only: the running block.
  au::AudioBufferList* pullBuffer_ = nullptr;
  const Snapshot* pulling_ = nullptr;
  int32_t pullUnitIndex_ = 0;
};

}  // namespace tlv::livevideo
