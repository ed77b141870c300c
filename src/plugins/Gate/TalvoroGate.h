// The gate: MIDI notes as control signals. Output bus 0 carries the sum of
// the sounding notes' linear ADSR envelopes, output bus 1 the frequency in
// hertz of the voice rendered last (held after it ends; 0 before any note).
// Thread: notes and parameters on any thread (queued by the kit);
// configuration on non-real-time threads; voices on the audio render thread.
#pragma once

#include <array>
#include <cstdint>

#include "platform/audiounit/ComponentEntry.h"
#include "platform/audiounit/InstrumentUnit.h"

namespace tlv::plugins {

class TalvoroGate : public au::InstrumentUnit {
 public:
  static constexpr au::ComponentDescription DESCRIPTION{TALVORO_TYPE_INSTRUMENT, TALVORO_SUBTYPE_GATE,
                                                        TALVORO_MANUFACTURER, 0, 0};
  static constexpr const char* CLASS_NAME = "TalvoroGate";
  static constexpr const char* NAME = "Talvoro: Gate";
  static constexpr uint32_t VERSION = 0x00010000;
  static constexpr uint32_t VOICES = 12, MAX_ACTIVE = 8;
  enum Param : uint32_t {
    PARAM_ATTACK = 0,   // sample frames
    PARAM_DECAY = 1,    // sample frames
    PARAM_RELEASE = 2,  // sample frames
    PARAM_SUSTAIN = 3,  // linear gain 0..1, of the peak
    PARAM_COUNT = 4
  };
  static constexpr double FAST_RELEASE_SECONDS = 0.005;  // a stolen voice falls linearly to 0 in this time

  // A voice (12, at most 8 sounding). Render thread only.
  class TestNote : public au::SynthNote {
   public:
    void attack(const au::NoteParams& params) override;
    void release() override;
    void fastRelease() override;
    // Adds the envelope into bus 0 (one or two channels) and writes the
    // frequency into bus 1.
    au::Status render(uint64_t absoluteFrame, uint32_t frames, au::AudioBufferList* const* outputs,
                      uint32_t busCount) override;
    float amplitude() override { return float(amplitude_); }
    double noteFrequency() const { return frequency_; }

   private:
    double amplitude_ = 0;  // current envelope value, never below 0
    double peak_ = 0;       // (velocity / 127)^3
    double sustainLevel_ = 0;
    double frequency_ = 0;  // 440 x 2^((pitch - 69) / 12), hertz
    // Parameters at attack, truncated, at least 1 frame each.
    int64_t releaseFrames_ = 1, attackFrames_ = 1, decayFrames_ = 1;
    int64_t count_ = 0;  // frames rendered since the attack
    double attackIncrement_ = 0, decayDecrement_ = 0, releaseDecrement_ = 0;
    double fastReleaseIncrement_ = 0;  // per frame while fast-released, negative
  };

  TalvoroGate();

  const char* name() const override { return NAME; }
  uint32_t version() const override { return VERSION; }

  // The kit's initialization, then the voices.
  au::Status initialize() override;
  // Global scope only: another scope answers ErrInvalidScope and leaves the
  // record as it was; an unknown id ErrInvalidParameter.
  au::Status getParameterInfo(au::Scope scope, uint32_t id, au::ParameterInfo& info) override;

 protected:
  // Bus 0 of one or two channels.
  uint32_t supportedNumChannels(const au::ChannelInfo** configurations) const override;
  // Bus 1 holds the last frequency through the stretch; the voices then
  // overwrite it with theirs.
  // Thread: audio render. No allocation, no locks.
  au::Status renderVoices(uint64_t absoluteFrame, uint32_t frames, au::AudioBufferList* const* outputs,
                          uint32_t busCount) override;

 private:
  friend class TestNote;
  std::array<TestNote, VOICES> voices_;
  double lastFrequency_ = 0;  // hertz of the voice rendered last; render thread only
};

}  // namespace tlv::plugins
