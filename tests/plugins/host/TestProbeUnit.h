// A small unit for the plug-in host's tests, built as a plug-in of its own
// (libTalvoroTestProbe.so) and as a static library. Bus 0 is input bus 0
// times "Gain", or the sample function's answer (given the state function's
// state) when one is set; bus 1 (mono) is "Offset" plus the first buffer of
// sample slot 0 from frame 0, plus velocity/127 of each note while it sounds.
// Thread: configuration on one non-real-time thread; render on the render thread.
#pragma once

#include <atomic>
#include <vector>

#include "platform/audiounit/ComponentEntry.h"
#include "platform/audiounit/Unit.h"
#include "platform/audiounit/dsp_abi.h"

namespace tlv::test {

class TestProbeUnit : public au::Unit {
 public:
  static constexpr au::ComponentDescription DESCRIPTION{TALVORO_TYPE_EFFECT, au::fourcc("tprb"), TALVORO_MANUFACTURER,
                                                        0, 0};
  static constexpr const char* CLASS_NAME = "TalvoroTestProbe";
  static constexpr const char* NAME = "Talvoro: Test Probe";
  static constexpr uint32_t PARAM_GAIN = 0, PARAM_OFFSET = 1;
  static constexpr uint32_t PROP_LOAD_SAMPLE = 64141, PROP_STATE_FUNCTION = 64191, PROP_SAMPLE_FUNCTION = 64193;
  static constexpr uint32_t SLOTS = 4, MAX_NOTES = 8;


  TestProbeUnit();
  const char* name() const override { return NAME; }
  au::Status getPropertyInfo(uint32_t id, au::Scope scope, uint32_t element, uint32_t* size, bool* writable) override;
  au::Status setProperty(uint32_t id, au::Scope scope, uint32_t element, const void* data, uint32_t size) override;
  au::Status startNoteAt(uint32_t instrument, uint32_t group, const au::NoteParams& params, uint64_t sampleTime,
                         uint32_t* instance) override;
  au::Status stopNoteAt(uint32_t group, uint32_t instance, uint64_t sampleTime) override;

 protected:
  au::Status render(uint32_t* flags, const au::TimeStamp& ts, uint32_t bus, uint32_t frames,
                    au::AudioBufferList& io) override;

 private:
  struct Note {
    std::atomic<uint64_t> start{0}, stop{UINT64_MAX};
    float level = 0;
  };
  std::vector<float> slots_[SLOTS];  // set before rendering starts
  std::atomic<DspSampleFunction> sampleFunction_{nullptr};
  // The state function's arena, made with the unit; the render reads it only.
  alignas(16) unsigned char zoneMemory_[256];
  tlv_zone zone_;
  std::atomic<void*> state_{nullptr};  // the state function's answer
  Note notes_[MAX_NOTES];
  std::atomic<uint32_t> noteCount_{0};  // notes below it are complete
};

}  // namespace tlv::test
