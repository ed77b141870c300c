// The record buffer: passes its input through and, while "Record" is above
// 0, records up to 60 seconds of its first two channels into memory of its
// own; 64142 appends the recording to a mutable array that Scheme supplies.
// Thread: properties and parameters on any non-real-time thread; render on
// the audio render thread (no allocation, no lock, no object call).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/audiounit/ComponentEntry.h"
#include "platform/audiounit/EffectUnit.h"

namespace tlv::plugins {

class TalvoroRecord : public au::EffectUnit {
 public:
  static constexpr au::ComponentDescription DESCRIPTION{TALVORO_TYPE_EFFECT, TALVORO_SUBTYPE_RECORD,
                                                        TALVORO_MANUFACTURER, 0, 0};
  static constexpr const char* CLASS_NAME = "TalvoroRecord";
  static constexpr const char* NAME = "Talvoro: Record";
  static constexpr uint32_t VERSION = 0x00010000;
  static constexpr uint32_t PROP_RECORDED_AUDIO = 64142;  // kRecordProperty_RecordedAudio
  static constexpr uint32_t PARAM_RECORD = 0;             // "Record"
  static constexpr double SECONDS = 60.0;

  explicit TalvoroRecord(const au::ComponentDescription& description = DESCRIPTION);

  const char* name() const override { return NAME; }
  uint32_t version() const override { return VERSION; }

  // Sizes the record memory for 60 seconds of two channels at the unit's
  // sample rate (the memory of an earlier initialization is freed first),
  // then the effect's initialization.
  au::Status initialize() override;

  // "Record" above 0 restarts the recording at its beginning.
  au::Status setParameterAt(uint32_t id, au::Scope scope, uint32_t element, float value,
                            uint64_t sampleTime) override;

  // 64142: size 4, writable, any scope. A get appends to the mutable array
  // given as the data pointer an empty dictionary, an empty array, a data of
  // a 40-byte buffer list over the two halves of the record memory (which
  // stays the unit's) and a data of the recording: the recorded bytes of the
  // left channel, then of the right. While "Record" is exactly 1.0 both
  // calls answer ErrCannotDoInCurrentContext; a wrong object
  // ErrInvalidPropertyValue.
  au::Status getPropertyInfo(uint32_t id, au::Scope scope, uint32_t element, uint32_t* size,
                             bool* writable) override;
  au::Status getProperty(uint32_t id, au::Scope scope, uint32_t element, void* data, uint32_t* ioSize) override;

  // The record memory's size in bytes, both channels (0 before initialize).
  uint32_t recordSize() const { return recordSize_; }

 protected:
  // Thread: audio render.
  au::Status processBufferLists(uint32_t* flags, const au::AudioBufferList& in, au::AudioBufferList& out,
                                uint32_t frames) override;

 private:
  au::Status fetch(void* array);

  std::unique_ptr<float[]> memory_;  // left half, then right half
  uint32_t recordSize_ = 0;          // bytes; fixed between initializations
  // Bytes recorded per channel. The render stores it (release) after the
  // samples below it are written, so a fetch that loads it (acquire) copies
  // finished samples only.
  std::atomic<uint32_t> position_{0};
  std::atomic<bool> restart_{false};  // set by "Record" > 0, taken by the render
};

}  // namespace tlv::plugins
