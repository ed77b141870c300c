// The custom instrument: MIDI-played voices that run DSP functions compiled
// from Scheme, each with an arena and a state of its own, shaped by an
// attack/release envelope.
// Thread: properties, parameters and notes on any thread (lock-free);
// configuration on non-real-time threads; voices on the audio render thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/audiounit/ComponentEntry.h"
#include "platform/audiounit/InstrumentUnit.h"
#include "platform/audiounit/SynthNote.h"
#include "platform/audiounit/dsp_abi.h"
#include "plugins/CustomFunctions.h"

namespace tlv::plugins {

class TalvoroCustomMU;

// One voice. Its functions are copied from the unit at attack, so a set
// while it sounds affects later notes only. The arena's memory is the
// unit's, made at initialize; the arena is reset when the note ends, so
// nothing compiled code allocated for a note outlives it.
// Thread: audio render.
class TestNote : public au::SynthNote {
 public:
  void attack(const au::NoteParams& params) override;
  au::Status render(uint64_t absoluteFrame, uint32_t frames, au::AudioBufferList* const* outputs,
                    uint32_t busCount) override;
  float amplitude() override { return float(amplitude_); }
  void noteEnded(uint32_t frame) override;

  void setZoneMemory(void* memory, uint64_t bytes) { tlv_zone_init(&zone_, memory, bytes); }

 private:
  TalvoroCustomMU& owner() const;
  // The envelope over one frame; false once a released voice has reached 0.
  bool step();
  void renderSamples(uint32_t frames, float** out, uint32_t channels, double t0, double gain, DspParamBlock* block,
                     bool releasing);
  void renderBuffer(uint32_t frames, float** out, uint32_t channels, double t0, DspParamBlock* block,
                    int64_t phase);

  double amplitude_ = 0;            // envelope now
  double peak_ = 0;                 // (velocity / 127)^3 x 0.4
  double attackIncrement_ = 0;      // per frame, rising to the peak
  double releaseIncrement_ = 0;     // per frame, falling to 0 after a note off
  double fastReleaseIncrement_ = 0; // per frame, falling to 0 in 5 ms after a steal
  DspSampleFunction sampleFunction_ = nullptr;
  DspVoiceBufferFunction bufferFunction_ = nullptr;
  void* state_ = nullptr;  // the state function's answer for this note
  tlv_zone zone_{};
};

class TalvoroCustomMU : public au::InstrumentUnit {
 public:
  static constexpr au::ComponentDescription DESCRIPTION{TALVORO_TYPE_INSTRUMENT, TALVORO_SUBTYPE_CUSTOM_MU,
                                                        TALVORO_MANUFACTURER, 0, 0};
  static constexpr const char* CLASS_NAME = "TalvoroCustomMU";
  static constexpr const char* NAME = "Talvoro: CustomMU";
  static constexpr uint32_t VERSION = 0x00010000;

  static constexpr uint32_t PROP_STATE_FUNCTION = CUSTOM_PROP_STATE_FUNCTION;
  static constexpr uint32_t PROP_USER_DATA = CUSTOM_PROP_USER_DATA;
  static constexpr uint32_t PROP_SAMPLE_FUNCTION = CUSTOM_PROP_SAMPLE_FUNCTION;
  static constexpr uint32_t PROP_BUFFER_FUNCTION = CUSTOM_PROP_BUFFER_FUNCTION;
  static constexpr uint32_t PARAM_GAIN = 0, PARAM_ATTACK = 1, PARAM_RELEASE = 2, PARAM_FIRST_BLOCK = 3;
  static constexpr uint32_t PARAMETERS = 13;
  static constexpr uint32_t VOICES = 24, MAX_ACTIVE = 16;
  static constexpr uint64_t VOICE_ZONE_BYTES = 64 * 1024;

  explicit TalvoroCustomMU(const au::ComponentDescription& description = DESCRIPTION);

  const char* name() const override { return NAME; }
  uint32_t version() const override { return VERSION; }

  // The kit's initialization, then the voices' arenas and the scratch
  // (output channels x maximum frames), made once per size, and the voices.
  au::Status initialize() override;

  // 64191..64194: size 4, writable, in every scope; not readable
  // (ErrInvalidProperty). Global-scope sets: 64191 the state function;
  // 64193 / 64194 the sample / voice buffer function (the first set fixes
  // the kind; the other kind answers ErrCannotDoInCurrentContext); 64192 is
  // accepted and ignored. A null data pointer or size 0:
  // ErrInvalidPropertyValue. Other scopes go to the kit.
  au::Status getPropertyInfo(uint32_t id, au::Scope scope, uint32_t element, uint32_t* size,
                             bool* writable) override;
  au::Status getProperty(uint32_t id, au::Scope scope, uint32_t element, void* data, uint32_t* ioSize) override;
  au::Status setProperty(uint32_t id, au::Scope scope, uint32_t element, const void* data, uint32_t size) override;

 protected:
  uint32_t supportedNumChannels(const au::ChannelInfo** configurations) const override;

 private:
  friend class TestNote;
  struct alignas(16) Chunk {
    unsigned char bytes[16];
  };

  // Voices load the functions at attack.
  CustomFunctions<DspVoiceBufferFunction> functions_;

  TestNote voices_[VOICES];
  // VOICES arenas of VOICE_ZONE_BYTES, made at the first initialize.
  std::unique_ptr<Chunk[]> zoneMemory_;
  // Channel areas for the buffer function, shared by the voices (they render
  // one after another). Made at initialize; render thread only after that.
  std::vector<float> scratch_;
};

}  // namespace tlv::plugins
