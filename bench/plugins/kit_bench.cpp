// The kit's render cost per block beside the same arithmetic as a plain
// loop: an in-place gain effect (with its input source's render, as a
// graph pays it) beside a multiply, and an instrument's saw voices beside
// the voices' loop inlined; N frames 64/256/1024, channels 1/2, voices
// 1/16. Each pair registered side by side.
// Thread: the benchmark thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "BenchSupport.h"
#include "platform/audiounit/EffectUnit.h"
#include "platform/audiounit/InstrumentUnit.h"

namespace tlv::au {
namespace {

using bench::Constant;
using bench::render_block;

// ---- types ----

const IndexedParameter GAIN[] = {{"Gain", UnitLinearGain, 0, 1, 0.7f}};

// The input list goes unnamed and unused: the samples to scale must already stand in `out` when
// the method is called, as in-place processing provides.
class Gain : public EffectUnit {
 public:
  explicit Gain(uint32_t channels)
      : EffectUnit(ComponentDescription{TypeEffect, fourcc("gain"), fourcc("tlvb"), 0, 0}, channels) {
    // Makes the one-entry table the global parameters, so index 0 is the gain that
    // processBufferLists reads.
    useIndexedParameters(1, GAIN);
  }

 protected:
  Status processBufferLists(uint32_t*, const AudioBufferList&, AudioBufferList& out, uint32_t frames) override {
    // Read once per call, so the inner loop multiplies by a local value and a changed gain takes
    // effect at the next call.
    const float g = globalParameter(0);
    for (uint32_t c = 0; c < out.numberBuffers; ++c) {
      float* x = static_cast<float*>(out.buffers[c].data);
      for (uint32_t i = 0; i < frames; ++i) x[i] *= g;
    }
    return NoErr;
  }
};

// A saw from the voice's frequency at its velocity's level.
class Saw : public SynthNote {
 public:
  // Sets the level and the phase step in cycles per frame: velocity 100 gives 100/127 = 0.787, and
  // 441 Hz at 44100 gives 0.01. The phase is not reset, so a voice used again goes on from where
  // it stood.
  void attack(const NoteParams& p) override {
    level_ = p.velocity / 127.0f;
    step_ = float(frequency() / sampleRate());
  }
  // Constant for the whole note, since only attack sets it: there is no envelope.
  float amplitude() override { return level_; }
  Status render(uint64_t, uint32_t frames, AudioBufferList* const* outputs, uint32_t) override {
    AudioBufferList& out = *outputs[0];
    for (uint32_t i = 0; i < frames; ++i) {
      // The phase stays in 0..1 because its whole part is taken off after each step: 0.995 + 0.01
      // = 1.005 becomes 0.005. It is not negative, so the cast to int works as a floor.
      phase_ += step_;
      phase_ -= float(int(phase_));
      // Maps phase 0..1 to -1..1 before the level: phase 0.25 gives -0.5, or -0.39 at velocity
      // 100.
      const float s = level_ * (2.0f * phase_ - 1.0f);
      // Adds instead of storing, so that voices mix in one list; the buffers must be cleared
      // before the first voice.
      for (uint32_t c = 0; c < out.numberBuffers; ++c) static_cast<float*>(out.buffers[c].data)[i] += s;
    }
    return NoErr;
  }

 private:
  float level_ = 0, step_ = 0, phase_ = 0;
};

// Owns its voices as a member array, so the pointer given to setNotes stays good for as long as
// the unit's members live.
class Saws : public InstrumentUnit {
 public:
  explicit Saws(uint32_t channels)
      : InstrumentUnit(ComponentDescription{TypeMusicDevice, fourcc("saws"), fourcc("tlvb"), 0, 0}, {}, {channels}) {}
  Status initialize() override {
    // The voices are registered only after the base has initialized; its failure is returned as it
    // is.
    if (Status s = InstrumentUnit::initialize(); s != NoErr) return s;
    // Both counts equal the size of voices_ and the largest voice count in instrument_args; change
    // them together.
    setNotes(16, 16, voices_.data());
    return NoErr;
  }

 private:
  std::array<Saw, 16> voices_;
};

// ---- benchmarks ----

void BM_EffectUnit(benchmark::State& state) {
  const uint32_t frames = uint32_t(state.range(0)), channels = uint32_t(state.range(1));
  Constant source(channels);
  Gain gain(channels);
  // The slice limit goes to both units before either is initialized, because rendering the gain
  // also renders its source.
  uint32_t max = frames;
  source.setProperty(PropMaximumFramesPerSlice, ScopeGlobal, 0, &max, 4);
  gain.setProperty(PropMaximumFramesPerSlice, ScopeGlobal, 0, &max, 4);
  source.initialize();
  const InputSource from{&source, 0, {nullptr, nullptr}};
  gain.setInputSource(0, &from);
  gain.initialize();
  uint64_t at = 0;
  for (auto _ : state) render_block(gain, frames, at);
}

void BM_EffectInlined(benchmark::State& state) {
  const uint32_t frames = uint32_t(state.range(0)), channels = uint32_t(state.range(1));
  std::vector<std::vector<float>> x(channels, std::vector<float>(frames));
  const float g = 0.7f;
  for (auto _ : state) {
    for (auto& channel : x) {
      // Stands for the source's render and also keeps the values from shrinking: without the
      // refill, 0.5 times 0.7 per iteration would reach denormal floats after about 243 iterations
      // and distort the timing.
      for (uint32_t i = 0; i < frames; ++i) channel[i] = 0.5f;
      for (uint32_t i = 0; i < frames; ++i) channel[i] *= g;
      benchmark::DoNotOptimize(channel.data());
    }
  }
}

void BM_InstrumentUnit(benchmark::State& state) {
  const uint32_t frames = uint32_t(state.range(0)), channels = uint32_t(state.range(1));
  const uint32_t voices = uint32_t(state.range(2));
  Saws saws(channels);
  uint32_t max = frames;
  saws.setProperty(PropMaximumFramesPerSlice, ScopeGlobal, 0, &max, 4);
  saws.initialize();
  // Note-ons for pitches 40 and up at velocity 100. No note is released, so every voice sounds in
  // all timed blocks.
  for (uint32_t v = 0; v < voices; ++v) saws.midiEventAt(0x90, uint8_t(40 + v), 100, 0);
  uint64_t at = 0;
  for (auto _ : state) render_block(saws, frames, at);
}

void BM_InstrumentInlined(benchmark::State& state) {
  const uint32_t frames = uint32_t(state.range(0)), channels = uint32_t(state.range(1));
  const uint32_t voices = uint32_t(state.range(2));
  std::vector<std::vector<float>> out(channels, std::vector<float>(frames));
  std::vector<float> phase(voices, 0.0f), step(voices);
  // Equal temperament from A at pitch 69: pitch 40 is 440 * 2^(-29/12) = 82.4 Hz, a step of
  // 0.00187 cycles per frame.
  for (uint32_t v = 0; v < voices; ++v) step[v] = float(440.0 * std::exp2((40.0 + v - 69.0) / 12.0) / 44100.0);
  const float level = 100.0f / 127.0f;
  for (auto _ : state) {
    // The voices add into the buffers, so the last iteration's sum has to go first.
    for (auto& channel : out) std::fill(channel.begin(), channel.end(), 0.0f);
    for (uint32_t v = 0; v < voices; ++v)
      for (uint32_t i = 0; i < frames; ++i) {
        phase[v] += step[v];
        phase[v] -= float(int(phase[v]));
        const float s = level * (2.0f * phase[v] - 1.0f);
        for (auto& channel : out) channel[i] += s;
      }
    benchmark::DoNotOptimize(out[0].data());
  }
}

void effect_args(benchmark::internal::Benchmark* b) {
  for (int64_t n : {64, 256, 1024})
    for (int64_t c : {1, 2}) b->Args({n, c});
}

// Twelve rows; the order n, c, v must match range(0), range(1) and range(2) in both instrument
// benchmarks.
void instrument_args(benchmark::internal::Benchmark* b) {
  for (int64_t n : {64, 256, 1024})
    for (int64_t c : {1, 2})
      for (int64_t v : {1, 16}) b->Args({n, c, v});
}

BENCHMARK(BM_EffectUnit)->Apply(effect_args);
BENCHMARK(BM_EffectInlined)->Apply(effect_args);
BENCHMARK(BM_InstrumentUnit)->Apply(instrument_args);
BENCHMARK(BM_InstrumentInlined)->Apply(instrument_args);

}  // namespace
}  // namespace tlv::au

// Defines main, so it stands outside the namespaces.
BENCHMARK_MAIN();
