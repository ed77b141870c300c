// The custom plug-ins' render cost per block beside the same arithmetic
// inlined in plain C: the custom effect's sample and buffer forms scaling
// by "One" (N frames 64/256/1024, channels 1/2, with its input source's
// render as a graph pays it), and the custom instrument's saw voices in the
// sample form (1 and 16 voices, stereo). Each pair registered side by side.
// Thread: the benchmark thread.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "BenchSupport.h"
#include "TalvoroCustom.h"
#include "TalvoroCustomMU.h"

namespace tlv::au {
namespace {

using bench::Constant;
using bench::render_block;

using plugins::TalvoroCustom;
using plugins::TalvoroCustomMU;

// ---- the DSP functions, as compiled code would hand them over ----

alignas(16) unsigned char STATE[16];

void* state_fn(tlv_zone*) { return STATE; }

double scale_sample(tlv_zone*, void*, double x, double, double, DspParamBlock* block) { return x * block->params[0]; }

void scale_buffer(tlv_zone*, void*, float** channels, uint64_t frames, double, double count, DspParamBlock* block) {
  const float g = float(block->params[0]);
  for (uint64_t c = 0; c < uint64_t(count); ++c)
    for (uint64_t i = 0; i < frames; ++i) channels[c][i] *= g;
}

// A saw at the voice's frequency: x is the frequency, time the frame.
double saw_sample(tlv_zone*, void*, double x, double time, double, DspParamBlock*) {
  const double p = x * time * (1.0 / 44100.0);
  return 2.0 * (p - std::floor(p)) - 1.0;
}

// ---- helpers ----

void set_max_frames(Unit& unit, uint32_t frames) {
  unit.setProperty(PropMaximumFramesPerSlice, ScopeGlobal, 0, &frames, 4);
}

void set_channels(Unit& unit, Scope scope, uint32_t channels) {
  const StreamFormat f = canonicalFormat(44100, channels);
  unit.setProperty(PropStreamFormat, scope, 0, &f, sizeof f);
}

// ---- benchmarks ----

// range(2): 0 the sample form, 1 the buffer form.
void BM_CustomEffect(benchmark::State& state) {
  const uint32_t frames = uint32_t(state.range(0)), channels = uint32_t(state.range(1));
  Constant source(channels);
  TalvoroCustom unit;
  set_max_frames(source, frames);
  set_max_frames(unit, frames);
  set_channels(unit, ScopeInput, channels);
  set_channels(unit, ScopeOutput, channels);
  source.initialize();
  const InputSource from{&source, 0, {nullptr, nullptr}};
  unit.setInputSource(0, &from);
  unit.setProperty(TalvoroCustom::PROP_STATE_FUNCTION, ScopeGlobal, 0, reinterpret_cast<const void*>(&state_fn), 4);
  if (state.range(2) == 0)
    unit.setProperty(TalvoroCustom::PROP_SAMPLE_FUNCTION, ScopeGlobal, 0, reinterpret_cast<const void*>(&scale_sample),
                     4);
  else
    unit.setProperty(TalvoroCustom::PROP_BUFFER_FUNCTION, ScopeGlobal, 0, reinterpret_cast<const void*>(&scale_buffer),
                     4);
  unit.setParameterAt(0, ScopeGlobal, 0, 0.7f, 0);
  unit.initialize();
  uint64_t at = 0;
  for (auto _ : state) render_block(unit, frames, at);
}

void BM_CustomEffectInlined(benchmark::State& state) {
  const uint32_t frames = uint32_t(state.range(0)), channels = uint32_t(state.range(1));
  std::vector<std::vector<float>> x(channels, std::vector<float>(frames));
  const double g = 0.7f;
  for (auto _ : state) {
    for (auto& channel : x) {
      for (uint32_t i = 0; i < frames; ++i) channel[i] = 0.5f;
      for (uint32_t i = 0; i < frames; ++i) channel[i] = audio_sanity(double(channel[i]) * g);
      benchmark::DoNotOptimize(channel.data());
    }
  }
}

void BM_CustomInstrument(benchmark::State& state) {
  const uint32_t frames = uint32_t(state.range(0)), voices = uint32_t(state.range(1));
  TalvoroCustomMU unit;
  set_max_frames(unit, frames);
  unit.setProperty(TalvoroCustomMU::PROP_STATE_FUNCTION, ScopeGlobal, 0, reinterpret_cast<const void*>(&state_fn), 4);
  unit.setProperty(TalvoroCustomMU::PROP_SAMPLE_FUNCTION, ScopeGlobal, 0, reinterpret_cast<const void*>(&saw_sample),
                   4);
  unit.initialize();
  for (uint32_t v = 0; v < voices; ++v) unit.midiEventAt(0x90, uint8_t(40 + v), 100, 0);
  uint64_t at = 0;
  for (auto _ : state) render_block(unit, frames, at);
}

// The same voices inlined: the held envelope, the saw, gain and limiter.
void BM_CustomInstrumentInlined(benchmark::State& state) {
  const uint32_t frames = uint32_t(state.range(0)), voices = uint32_t(state.range(1));
  std::vector<std::vector<float>> out(2, std::vector<float>(frames));
  std::vector<double> frequency(voices), amplitude(voices, 0.0);
  for (uint32_t v = 0; v < voices; ++v) frequency[v] = 440.0 * std::exp2((40.0 + v - 69.0) / 12.0);
  const double peak = std::pow(100.0 / 127.0, 3.0) * 0.4, increment = peak / (0.025 * 44100.0), gain = 0.7;
  uint64_t at = 0;
  for (auto _ : state) {
    for (auto& channel : out) std::fill(channel.begin(), channel.end(), 0.0f);
    for (uint32_t v = 0; v < voices; ++v)
      for (uint32_t i = 0; i < frames; ++i) {
        if (amplitude[v] < peak) amplitude[v] += increment;
        const double level = amplitude[v] * gain;
        for (uint32_t c = 0; c < 2; ++c) {
          const double p = frequency[v] * double(at + i) * (1.0 / 44100.0);
          out[c][i] += audio_sanity(double(float(2.0 * (p - std::floor(p)) - 1.0)) * level);
        }
      }
    at += frames;
    benchmark::DoNotOptimize(out[0].data());
  }
}

void effect_args(benchmark::internal::Benchmark* b) {
  for (int64_t form : {0, 1})
    for (int64_t n : {64, 256, 1024})
      for (int64_t c : {1, 2}) b->Args({n, c, form});
}

void inlined_effect_args(benchmark::internal::Benchmark* b) {
  for (int64_t n : {64, 256, 1024})
    for (int64_t c : {1, 2}) b->Args({n, c});
}

void instrument_args(benchmark::internal::Benchmark* b) {
  for (int64_t n : {64, 256, 1024})
    for (int64_t v : {1, 16}) b->Args({n, v});
}

BENCHMARK(BM_CustomEffect)->Apply(effect_args);
BENCHMARK(BM_CustomEffectInlined)->Apply(inlined_effect_args);
BENCHMARK(BM_CustomInstrument)->Apply(instrument_args);
BENCHMARK(BM_CustomInstrumentInlined)->Apply(instrument_args);

}  // namespace
}  // namespace tlv::au

BENCHMARK_MAIN();
