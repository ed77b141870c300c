// The sampler plug-in: stereo sample data in 127 slots (one per MIDI note),
// played by notes from the nearest loaded slot, resampled with 4-point
// Hermite interpolation, shaped by a Hann attack and release, looping on
// request. Each slot has seven parameters of its own.
// Thread: loads and parameter calls on any non-real-time thread; notes on
// any thread (queued by the kit); voices render on the audio render thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "platform/audiounit/ComponentEntry.h"
#include "platform/audiounit/InstrumentUnit.h"

namespace tlv::plugins {

class TalvoroSampler : public au::InstrumentUnit {
 public:
  static constexpr au::ComponentDescription DESCRIPTION{TALVORO_TYPE_INSTRUMENT, TALVORO_SUBTYPE_SAMPLER,
                                                        TALVORO_MANUFACTURER, 0, 0};
  static constexpr const char* CLASS_NAME = "TalvoroSampler";
  static constexpr const char* NAME = "Talvoro: Sampler";

  static constexpr uint32_t PROP_LOAD_SAMPLE = 64141;  // kSamplerProperty_LoadSample
  static constexpr uint32_t SLOTS = 127;               // elements 0..126
  static constexpr uint32_t VOICES = 16, MAX_ACTIVE = 10;
  enum Param : uint32_t {
    PARAM_START = 0,         // samples
    PARAM_LOOP_START = 1,    // samples
    PARAM_LOOP_END = 2,      // samples
    PARAM_LOOP_ON = 3,       // non-zero: on
    PARAM_ATTACK = 4,        // samples
    PARAM_RELEASE = 5,       // samples
    PARAM_VOLUME = 6,        // linear gain 0..1
    PARAM_COUNT = 7
  };
  static constexpr double PEAK_FACTOR = 0.7;   // peak = (velocity / 127)^3 * PEAK_FACTOR
  static constexpr double FAST_RELEASE = 100;  // samples a stolen voice takes to fall silent

  // One slot's sample data: `frames` left samples, then `frames` right
  // ones, in the same block. Immutable once published; see Slot::data.
  struct SampleData {
    uint64_t frames;
    float* left;
    float* right;
  };

  // A voice (16, at most 10 sounding).
  class TestNote : public au::SynthNote {
   public:
    void attack(const au::NoteParams& params) override;
    void release() override;
    au::Status render(uint64_t absoluteFrame, uint32_t frames, au::AudioBufferList* const* outputs,
                      uint32_t busCount) override;
    // 0 once the voice has read past the end of its data (as long as it
    // was at the last render): it can no longer be heard, so it is the
    // first to be stolen.
    float amplitude() override { return position_ < double(dataFrames_) ? float(amplitude_) : 0.0f; }

   private:
    // The envelope of this frame into amplitude_ and whether the voice still
    // sounds (false: it ends on this frame).
    bool stepEnvelope();
    // What a pass reads and writes: the slot's data and loop, the outputs.
    struct Pass {
      const SampleData* data;  // null: silent
      uint64_t length;         // data->frames, or 0
      float* left;
      float* right;            // null for one output channel
      double volume;
      bool loops;              // loop on, and the loop's end past its start
      double loopStart, loopEnd;
    };
    // Frame i at the voice's position with the given gain, then the loop
    // and the advance of the position.
    template <bool Exact>
    void frame(const Pass& p, uint32_t i, double gain, double& x) const;
    // Frames [from, to) at a constant amplitude.
    template <bool Exact>
    void steady(const Pass& p, uint32_t from, uint32_t to);
    // Returns the frame the voice ends on, or `frames`.
    uint32_t renderPass(const Pass& p, uint32_t frames);

    uint32_t played_ = 0;      // frames rendered since the attack, saturating
    uint32_t releasedAt_ = 0;  // played_ when released
    double attackLength_ = 0, releaseLength_ = 0;  // samples, read at attack
    double amplitude_ = 0;     // current envelope value
    double peak_ = 0;
    double releaseLevel_ = 0;  // amplitude_ when released: the release falls from here
    double fastIncrement_ = 0; // per frame while fast-released: -peak / FAST_RELEASE
    double position_ = 0;      // read position in the slot's data, samples
    uint64_t dataFrames_ = 0;  // the slot's length at the last render pass, samples
    double rate_ = 1;          // 2^((pitch - slot) / 12)
    int32_t slot_ = -1;
    // cos(k * pi / L) for the current envelope phase k and k - 1, and
    // cos(pi / L): the Hann curve by the Chebyshev recurrence, without a
    // cos per frame. L is the attack length while held, the release length
    // once released.
    double cosK_ = 1, cosPrev_ = 1, cosStep_ = 1;
  };

  TalvoroSampler();
  ~TalvoroSampler() override;
  const char* name() const override { return NAME; }

  // The kit's initialization, the voices, and 127 empty slots (loads of an
  // earlier initialization are dropped; notes stay accepted).
  au::Status initialize() override;

  // Global scope, element = slot: ErrInvalidScope elsewhere, ErrInvalidElement
  // past slot 126, ErrInvalidParameter for an unknown id. A set applies at
  // once (the slots keep their own values, not the kit's timed ones).
  au::Status getParameter(uint32_t id, au::Scope scope, uint32_t element, float* value) override;
  au::Status setParameterAt(uint32_t id, au::Scope scope, uint32_t element, float value,
                            uint64_t sampleTime) override;
  au::Status getParameterInfo(au::Scope scope, uint32_t id, au::ParameterInfo& info) override;

  // PROP_LOAD_SAMPLE in the global scope: size 4, writable; a set copies
  // the first two buffers of an AudioBufferList into slot `element`.
  au::Status getPropertyInfo(uint32_t id, au::Scope scope, uint32_t element, uint32_t* size,
                             bool* writable) override;
  au::Status setProperty(uint32_t id, au::Scope scope, uint32_t element, const void* data, uint32_t size) override;

  // Before any load a note is refused: ErrCannotDoInCurrentContext.
  au::Status startNoteAt(uint32_t instrument, uint32_t group, const au::NoteParams& params, uint64_t sampleTime,
                         uint32_t* instance) override;

  // The loaded slot nearest to `pitch` (the lower at equal distance, at most
  // 63 semitones away), or -1. Thread: any.
  int32_t slotFor(float pitch) const;

 protected:
  uint32_t supportedNumChannels(const au::ChannelInfo** configurations) const override;
  // A note plays only when some slot lies within reach of its pitch.
  bool acceptNote(uint32_t group, const au::NoteParams& params) override;
  // Marks the render thread inside the voices (renderEpoch_ odd), so a load
  // knows when the data it replaced is no longer read.
  au::Status renderVoices(uint64_t absoluteFrame, uint32_t frames, au::AudioBufferList* const* outputs,
                          uint32_t busCount) override;

 private:
  // A slot's data and parameters. Parameters: any thread stores, the render
  // thread loads (relaxed: each value stands alone).
  struct Slot {
    // Null until loaded. A load publishes a new block with one exchange and
    // frees the old one only after the render thread has left every pass
    // over the voices that could have read it (retire()); voices load it
    // once per pass. So a voice reads whole data, old or new, never freed
    // memory, and never a length that does not match its data.
    std::atomic<SampleData*> data{nullptr};
    std::atomic<uint64_t> start{0}, loopStart{0}, loopEnd{0};  // samples
    std::atomic<uint64_t> attack{20}, release{20};             // samples
    std::atomic<int32_t> loopOn{0};
    std::atomic<float> volume{1.0f};
  };

  // Publishes `data` in slot `slot` and frees what it replaces once no
  // render reads it. Thread: non-real-time; waits at most one render pass.
  void publish(uint32_t slot, SampleData* data);
  void retire(SampleData* old);

  std::array<Slot, SLOTS> slots_;
  std::atomic<bool> anyLoaded_{false};
  // Odd while the render thread is in renderVoices. Render thread: two
  // atomic adds per pass; loaders: loads.
  std::atomic<uint64_t> renderEpoch_{0};
  std::array<TestNote, VOICES> voices_;
};

}  // namespace tlv::plugins
