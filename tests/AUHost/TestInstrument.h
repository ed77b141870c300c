// Test support: an instrument that shows where notes land. Each note-on
// (and each extended note start) writes one impulse of amplitude
// velocity/127 on every channel at its sample, and every MIDI message it
// receives is logged with its time; system-exclusive messages are kept
// whole. Registered as ('aumu' 'test' 'tlvt') only in the test programs.
// Thread: events from any thread; render on the audio render thread (no
// allocation, no locks); the log is read by the test once rendering stops
// or while it runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/audiounit/Unit.h"
#include "platform/audiounit/UnitEvents.h"

namespace tlv_test {

class TestInstrument : public tlv::au::Unit {
 public:
  static const tlv::au::ComponentDescription DESCRIPTION;
  static void registerComponent();

  TestInstrument();
  const char* name() const override { return "Talvoro: Test Instrument"; }

  tlv::au::Status midiEventAt(uint8_t status, uint8_t data1, uint8_t data2, uint64_t sampleTime) override;
  tlv::au::Status startNoteAt(uint32_t instrument, uint32_t group, const tlv::au::NoteParams& params,
                              uint64_t sampleTime, uint32_t* instance) override;
  tlv::au::Status stopNoteAt(uint32_t group, uint32_t instance, uint64_t sampleTime) override;
  // Keeps a copy of the message. Thread: any but the render thread.
  tlv::au::Status sysEx(const uint8_t* data, uint32_t length) override;

  struct Received {
    uint8_t status, data1, data2;
    uint32_t instance;   // note starts and stops
    uint64_t sampleTime;
  };
  static constexpr uint32_t LOG_CAPACITY = 8192;
  uint32_t receivedCount() const { return count_.load(std::memory_order_acquire); }
  Received received(uint32_t i) const { return log_[i]; }
  std::vector<std::vector<uint8_t>> sysExReceived() const {
    std::lock_guard<std::mutex> lock(sysExMutex_);
    return sysEx_;
  }

 protected:
  tlv::au::Status render(uint32_t* flags, const tlv::au::TimeStamp& ts, uint32_t bus, uint32_t frames,
                         tlv::au::AudioBufferList& io) override;

 private:
  void record(const Received& r);

  tlv::au::UnitEventQueue events_;
  tlv::au::UnitEventSchedule schedule_;
  std::unique_ptr<Received[]> log_{new Received[LOG_CAPACITY]};
  std::atomic<uint32_t> count_{0}, claimed_{0};
  std::atomic<uint32_t> nextInstance_{1};
  mutable std::mutex sysExMutex_;
  std::vector<std::vector<uint8_t>> sysEx_;
};

}  // namespace tlv_test
