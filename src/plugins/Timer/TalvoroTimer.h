// The timer: counts the frames it renders, outputs the count as a slowly
// rising signal, and publishes the count and the last sample of a chosen
// input channel into a mutable data that Scheme hands over with 64242.
// Thread: properties and parameters on any non-real-time thread; render on
// the audio render thread (no allocation, no lock, no object call).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/audiounit/ComponentEntry.h"
#include "platform/audiounit/GenericUnit.h"

namespace tlv::plugins {

class TalvoroTimer : public au::GenericUnit {
 public:
  static constexpr au::ComponentDescription DESCRIPTION{TALVORO_TYPE_EFFECT, TALVORO_SUBTYPE_TIMER,
                                                        TALVORO_MANUFACTURER, 0, 0};
  static constexpr const char* CLASS_NAME = "TalvoroTimer";
  static constexpr const char* NAME = "Talvoro: Timer";
  static constexpr uint32_t VERSION = 0x00010000;
  static constexpr uint32_t PROP_SHARED_DATA = 64242;  // kTimerProperty_SharedData
  static constexpr uint32_t PARAM_CHANNEL = 0;         // "Input Channel to Read From", 1-based
  static constexpr double SCALE = 16777215.0;          // value and count against this in the signal

  explicit TalvoroTimer(const au::ComponentDescription& description = DESCRIPTION);
  ~TalvoroTimer() override;

  const char* name() const override { return NAME; }
  uint32_t version() const override { return VERSION; }

  // 64242: size 4, writable, any scope; it cannot be read (ErrInvalidProperty).
  au::Status getPropertyInfo(uint32_t id, au::Scope scope, uint32_t element, uint32_t* size,
                             bool* writable) override;
  au::Status getProperty(uint32_t id, au::Scope scope, uint32_t element, void* data, uint32_t* ioSize) override;
  // 64242, any scope: the data pointer is a mutable data of at least 8 bytes
  // (else ErrInvalidPropertyValue, the earlier one stays in use). The unit
  // keeps it alive until the next set or its own end, and the next render
  // takes the value and count from its bytes 0 and 4, so a prepared count
  // continues.
  au::Status setProperty(uint32_t id, au::Scope scope, uint32_t element, const void* data, uint32_t size) override;

 protected:
  // Thread: audio render.
  au::Status renderOutputs(uint32_t* flags, const au::TimeStamp& ts, uint32_t frames,
                           au::AudioBufferList* const* outputs, uint32_t busCount) override;

 private:
  // One handed-over data object: retained by the setter, released by the
  // setter that replaces it once no render holds it. The render publishes
  // into `bytes`: [0] value x SCALE, [1] the count.
  struct Shared {
    void* object;
    float* bytes;
    float value, counter;  // found in the bytes at the set
    uint64_t generation;
  };

  Shared* acquireShared();  // Thread: audio render.
  static void reportChannel(uint32_t channel);

  std::atomic<Shared*> current_{nullptr};
  std::atomic<Shared*> inUse_{nullptr};
  std::mutex setMutex_;  // setters only
  uint64_t generations_ = 0;

  // Render thread only. The count goes up by 1.0f a frame in Float32, so it
  // stops where a step rounds back to it (2^24 counting up from 0); each
  // frame's output is float(double(counter_) / SCALE), the division rounded
  // once to float.
  float value_ = 0.0f;
  float counter_ = 0.0f;
  uint64_t seenGeneration_ = 0;
};

}  // namespace tlv::plugins
