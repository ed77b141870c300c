// The unit at the head of the graph ('auou' 'ahal' 'appl'): input element 0
// takes the mixed audio for the device, output element 1 gives the device's
// input to the graph. It owns the output device; each device period goes
// through the re-blocker, so the graph renders whole blocks of
// maximum-frames-per-slice.
// Thread: configuration on non-real-time threads; renderCycle on the
// device's render thread.
#pragma once

#include <memory>

#include "platform/audiodriver/AudioDriver.h"
#include "platform/audiodriver/Reblocker.h"
#include "platform/audiounit/IOUnit.h"

namespace tlv::au {

class OutputUnit : public IOUnit {
 public:
  static const ComponentDescription DESCRIPTION;
  // Registers the component with a factory that makes units over drivers of
  // the given kind (see makeAudioDriver).
  static void registerComponent(const std::string& driverKind);

  explicit OutputUnit(std::unique_ptr<audio::AudioDriver> driver);
  ~OutputUnit() override;

  // Opens the device at the unit's rate with maximum-frames-per-slice as its
  // period; the granted rate becomes the unit's rate on every element.
  Status initialize() override;
  void uninitialize() override;
  Status start() override;
  Status stop() override;
  bool isRunning() const override;
  bool outputFollowsInputs(uint32_t bus) const override { return bus != 1; }

  Status getPropertyInfo(uint32_t id, Scope scope, uint32_t element, uint32_t* size, bool* writable) override;
  Status getProperty(uint32_t id, Scope scope, uint32_t element, void* data, uint32_t* ioSize) override;
  Status setProperty(uint32_t id, Scope scope, uint32_t element, const void* data, uint32_t size) override;

  audio::AudioDriver& driver() { return *driver_; }
  // Blocks rendered since the unit was made. Thread: render adds; any reads.
  uint64_t blocksRendered() const { return blocks_.load(std::memory_order_acquire); }

 protected:
  Status render(uint32_t* flags, const TimeStamp& ts, uint32_t bus, uint32_t frames, AudioBufferList& io) override;

 private:
  // One device period: the re-blocker's blocks, then the period's stamp
  // (PeriodClock). Thread: audio render.
  void devicePeriod(const float* const* in, float* const* out, uint32_t n);
  // One block of the graph. Thread: audio render.
  void renderCycle(const float* const* in, float* const* out);

  std::unique_ptr<audio::AudioDriver> driver_;
  std::unique_ptr<audio::Reblocker> reblocker_;
  uint32_t device_ = 0;
  uint32_t enableInput_ = 0, enableOutput_ = 1;
  const float* const* deviceInput_ = nullptr;  // render thread only: this block's input
  uint64_t skippedSeen_ = 0;  // render thread only: the driver's skippedFrames at the last block
  std::atomic<uint64_t> blocks_{0};
  uint64_t lastBlockStart_ = 0;  // samples: the last block's first, on the host's clock; render thread only
};

}  // namespace tlv::au
