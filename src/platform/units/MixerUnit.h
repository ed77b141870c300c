// The mixers we supply ('aumx' 'smxr' and 'aumx' 'mcmx', one class): input
// buses summed with a volume and a pan each, then a master volume.
// Thread: configuration (initialize, properties) on non-real-time threads
// under the owning graph's mutex; parameters on any thread; render on the
// audio render thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/audiounit/Unit.h"
#include "platform/audiounit/UnitEvents.h"

namespace tlv::au {

class MixerUnit : public Unit {
 public:
  static const ComponentDescription DESCRIPTION;               // 'aumx' 'smxr' 'appl'
  static const ComponentDescription MULTICHANNEL_DESCRIPTION;  // 'aumx' 'mcmx' 'appl'
  // Registers both components. Bus i takes element i of the channel arrays
  // given to create when there is one, else element 0; an empty array gives
  // stereo. A count of 0 or above 64 channels makes no unit.
  static void registerComponent();

  // Parameter ids: input scope, one value per bus ...
  static constexpr uint32_t VOLUME = 0;  // 0..1, linear gain (unit 14), default 1
  static constexpr uint32_t PAN = 1;     // -1 (left) .. 1 (right), unit 18, default 0
  // ... and output scope, element 0.
  static constexpr uint32_t MASTER_VOLUME = 0;  // 0..1, linear gain, default 1

  static constexpr uint32_t DEFAULT_BUSES = 16;
  static constexpr uint32_t MAX_BUSES = MAX_ELEMENTS;

  // Channels per input bus and of the output bus, chosen as registerComponent
  // describes.
  MixerUnit(const ComponentDescription& description, const std::vector<uint32_t>& inputs = {},
            const std::vector<uint32_t>& outputs = {});

  Status initialize() override;
  const char* name() const override;

  // The input scope's element count is writable (1..64) while uninitialized;
  // buses kept keep their parameter values, new ones start at the defaults.
  Status getPropertyInfo(uint32_t id, Scope scope, uint32_t element, uint32_t* size, bool* writable) override;
  Status setProperty(uint32_t id, Scope scope, uint32_t element, const void* data, uint32_t size) override;

  // A change at sampleTime 0 is stored at once; any other lands on its own
  // sample in the block that holds it (at the block's first frame when it
  // arrives late) and is stored then, so getParameter answers the value
  // last applied. A full event queue answers ErrCannotDoInCurrentContext.
  // Thread: any; lock-free.
  Status setParameterAt(uint32_t id, Scope scope, uint32_t element, float value, uint64_t sampleTime) override;

 protected:
  // Sums every connected input bus; an output of silence when none is.
  // Thread: audio render. No allocation, no locks.
  Status render(uint32_t* flags, const TimeStamp& ts, uint32_t bus, uint32_t frames, AudioBufferList& io) override;

 private:
  // Where the render thread reads a bus's volume and pan.
  struct BusGain {
    const std::atomic<float>* volume = nullptr;
    const std::atomic<float>* pan = nullptr;
  };
  // One input bus as pulled for the block: its channels' samples.
  struct Pulled {
    uint32_t channels = 0;
    std::array<const float*, MAX_ELEMENTS> data{};
    BusGain gain;
  };

  void defineParameters(uint32_t buses);
  Status setBusCount(uint32_t buses);
  uint32_t pullInputs(const TimeStamp& ts, uint32_t frames, Status* failed);
  void mixStretch(uint32_t from, uint32_t to, uint32_t pulled, AudioBufferList& io) const;

  UnitEventQueue events_;       // any thread pushes; render pops
  UnitEventSchedule schedule_;  // render thread only
  // Made in initialize, one entry per input bus; the parameter table does
  // not change while the unit is initialized, so the addresses hold.
  std::vector<BusGain> gains_;
  std::vector<Pulled> pulled_;  // render thread only: this block's connected buses
  const std::atomic<float>* master_ = nullptr;
};

}  // namespace tlv::au
