// The gate, oscillator, split, noise and channel router units' render per
// slice through their shared objects, each beside a plain loop over the same
// buffers (constants, sinf, memcpy, xorshift); N frames 64/256/1024, C
// channels 1/2 (the gate: 1 and 8 held voices).
// Thread: the benchmark thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "TalvoroChannelSplit.h"
#include "TalvoroGate.h"
#include "TalvoroNoise.h"
#include "TalvoroOscillator.h"
#include "TalvoroSplit.h"
#include "UnitBench.h"

namespace tlv::au {
namespace {

using bench::Fed;
using bench::fill_source;
using bench::open_plugin;
using bench::Planes;
using bench::render_into;
using bench::stamp;
using plugins::TalvoroChannelSplit;
using plugins::TalvoroGate;
using plugins::TalvoroNoise;
using plugins::TalvoroOscillator;
using plugins::TalvoroSplit;

// Used for the oscillator bound's phase step.
constexpr double RATE = 44100.0;
constexpr float TWO_PI = 6.28318530717958f;

uint32_t frames_of(const benchmark::State& state) { return uint32_t(state.range(0)); }
// The gate's benchmarks read the same argument as a voice count and so do not call this.
uint32_t channels_of(const benchmark::State& state) { return uint32_t(state.range(1)); }

// The sizes come from `to`, so `from` must have at least as many channels and frames.
void copy_planes(Planes& to, Planes& from) {
  for (uint32_t c = 0; c < to.channels(); ++c) std::memcpy(to[c], from[c], to.frames * sizeof(float));
}

// Units with more than one output bus have all of them pulled in each slice.
// Bounds of units with a source also write the source's constant into their
// input.

// ---- gate ------------------------------------------------------------------------

// range(1): the voices held, pitches 60 up, velocity 100; stereo envelopes.
// They are rendered past attack and decay before the timing starts.
void BM_Gate_so(benchmark::State& state) {
  const uint32_t frames = frames_of(state), voices = uint32_t(state.range(1));
  // No input bus and two stereo output buses: the envelope on bus 0, the frequency on bus 1.
  auto unit = open_plugin(state, TalvoroGate::CLASS_NAME, {}, {2, 2});
  if (unit == nullptr) return;
  if (unit->initialize() != NoErr) return state.SkipWithError("the gate did not initialize");
  for (uint32_t v = 0; v < voices; ++v) {
    // The note's id is received but not kept, since no note is released.
    uint32_t instance = 0;
    if (unit->startNoteAt(0, 0, NoteParams{2, float(60 + v), 100.0f}, 0, &instance) != NoErr)
      return state.SkipWithError("the gate refused a note");
  }
  Planes envelope(2, frames), frequency(2, frames);
  // Also counts the frames rendered before timing: 2048 frames are 32 slices of 64 or 2 slices of
  // 1024, about 46 ms.
  uint64_t at = 0;
  // Both buses are pulled with one time stamp, and `at` moves on only after the second pull;
  // moving it in between would ask bus 1 for a different slice.
  const auto slice = [&] {
    const TimeStamp ts = stamp(at);
    render_into(*unit, ts, 0, envelope);
    render_into(*unit, ts, 1, frequency);
    at += frames;
  };
  while (at < 2048) slice();
  for (auto _ : state) slice();
  // Each voice holds 0.7 * (100/127)^3 = 0.342, so eight voices sum to about 2.73. The tolerance
  // allows for float rounding in that sum.
  const double held = 0.7 * std::pow(100.0 / 127.0, 3.0) * voices;
  if (std::fabs(envelope[0][frames - 1] - held) > 1e-3 || !(frequency[0][0] > 0.0f))
    state.SkipWithError("the gate's voices are not held at their sustain level");
}

// Bus 0 cleared and each voice's constant level added to both channels, bus
// 1 filled with the last voice's frequency.
void BM_Gate_bound(benchmark::State& state) {
  const uint32_t frames = frames_of(state), voices = uint32_t(state.range(1));
  Planes envelope(2, frames), frequency(2, frames);
  std::vector<float> level(voices), hertz(voices);
  for (uint32_t v = 0; v < voices; ++v) {
    level[v] = float(0.7 * std::pow(100.0 / 127.0, 3.0));
    // Pitch 60 gives 261.6 Hz, and pitch 67, the last of eight voices, gives 392 Hz.
    hertz[v] = float(440.0 * std::exp2((60.0 + v - 69.0) / 12.0));
  }
  // Hides the levels from the compiler, which could otherwise work out the sums from known
  // constants before the loop.
  benchmark::DoNotOptimize(level.data());
  for (auto _ : state) {
    for (uint32_t c = 0; c < 2; ++c) std::fill_n(envelope[c], frames, 0.0f);
    for (uint32_t v = 0; v < voices; ++v)
      for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < frames; ++i) envelope[c][i] += level[v];
    // Needs at least one voice, or the index would wrap below zero; the registered rows hold 1 or
    // 8.
    for (uint32_t c = 0; c < 2; ++c) std::fill_n(frequency[c], frames, hertz[voices - 1]);
    benchmark::DoNotOptimize(envelope[0]);
    benchmark::DoNotOptimize(frequency[0]);
    // Makes the compiler treat memory as read here, so it cannot drop this iteration's stores
    // because the next one overwrites them.
    benchmark::ClobberMemory();
  }
}

// ---- oscillator ------------------------------------------------------------------

// Its default sine of 440 Hz at 0.7, no modulation sources.
void BM_Oscillator_so(benchmark::State& state) {
  const uint32_t frames = frames_of(state), channels = channels_of(state);
  auto unit = open_plugin(state, TalvoroOscillator::CLASS_NAME, {}, {channels});
  if (unit == nullptr) return;
  if (unit->initialize() != NoErr) return state.SkipWithError("the oscillator did not initialize");
  Planes out(channels, frames);
  render_into(*unit, stamp(0), 0, out);  // the glide up from its first frequency
  // Starts at `frames`, not 0, because the slice above has already taken the first stretch of
  // time.
  render_each_iteration(state, *unit, out, frames);
  const auto [low, high] = std::minmax_element(out[0], out[0] + frames);
  // One cycle of 440 Hz is about 100 frames, so even a slice of 64 is longer than half a cycle and
  // must hold a positive sample. The negated comparisons also fail on NaN.
  if (!(*high > 0.0f) || !(*high <= 0.7f) || !(*low >= -0.7f))
    state.SkipWithError("the oscillator rendered no sine of amplitude 0.7");
}

void BM_Oscillator_bound(benchmark::State& state) {
  const uint32_t frames = frames_of(state), channels = channels_of(state);
  Planes out(channels, frames);
  // About 0.0627 radians per frame.
  const float step = float(TWO_PI * 440.0 / RATE);
  float phase = 0.0f;
  for (auto _ : state) {
    for (uint32_t i = 0; i < frames; ++i) {
      // Computed once per frame and stored to each channel, so a second channel costs a store and
      // no second sine.
      const float s = 0.7f * sinf(phase);
      for (uint32_t c = 0; c < channels; ++c) out[c][i] = s;
      phase += step;
      // One subtraction is enough, as the step is far below a full turn. Keeping the phase small
      // also keeps its float precision over a long run.
      if (phase >= TWO_PI) phase -= TWO_PI;
    }
    benchmark::DoNotOptimize(out[0]);
    benchmark::ClobberMemory();
  }
}

// ---- split -----------------------------------------------------------------------

// Its default gains of 0.7 on both buses; both pulled each slice.
void BM_Split_so(benchmark::State& state) {
  const uint32_t frames = frames_of(state), channels = channels_of(state);
  auto unit = open_plugin(state, TalvoroSplit::CLASS_NAME, {channels}, {channels, channels});
  if (unit == nullptr) return;
  // Declared after the unit, so it is destroyed first, while the unit still exists.
  Fed fed(*unit, channels);
  if (unit->initialize() != NoErr) return state.SkipWithError("the split unit did not initialize");
  Planes bus0(channels, frames), bus1(channels, frames);
  uint64_t at = 0;
  for (auto _ : state) {
    const TimeStamp ts = stamp(at);
    render_into(*unit, ts, 0, bus0);
    render_into(*unit, ts, 1, bus1);
    at += frames;
  }
  // The source's 0.5 times 0.7 is 0.35. The last channel is tested, so a stereo run shows that the
  // second channel was filled too.
  if (std::fabs(bus0[channels - 1][0] - 0.35f) > 1e-6f || std::fabs(bus1[channels - 1][0] - 0.35f) > 1e-6f)
    state.SkipWithError("the split unit did not give its input at 0.7 to both buses");
}

// Copies without applying the 0.7, so the bound covers moving the data and no multiply.
void BM_Split_bound(benchmark::State& state) {
  const uint32_t frames = frames_of(state), channels = channels_of(state);
  Planes in(channels, frames), bus0(channels, frames), bus1(channels, frames);
  for (auto _ : state) {
    fill_source(in);
    copy_planes(bus0, in);
    copy_planes(bus1, in);
    benchmark::DoNotOptimize(bus0[0]);
    benchmark::DoNotOptimize(bus1[0]);
    benchmark::ClobberMemory();
  }
}

// ---- noise -----------------------------------------------------------------------

// No source on its input: noise unscaled.
void BM_Noise_so(benchmark::State& state) {
  const uint32_t frames = frames_of(state), channels = channels_of(state);
  auto unit = open_plugin(state, TalvoroNoise::CLASS_NAME, {}, {channels});
  if (unit == nullptr) return;
  if (unit->initialize() != NoErr) return state.SkipWithError("the noise unit did not initialize");
  Planes out(channels, frames);
  render_each_iteration(state, *unit, out);
  const auto [low, high] = std::minmax_element(out[0], out[0] + frames);
  // Requiring high above low rejects silence or any other constant output, which would pass the
  // range tests alone.
  if (!(*low >= 0.0f) || !(*high <= 1.0f) || !(*high > *low))
    state.SkipWithError("the noise unit rendered no noise in 0..1");
}

void BM_Noise_bound(benchmark::State& state) {
  const uint32_t frames = frames_of(state), channels = channels_of(state);
  Planes out(channels, frames);
  // Must not be zero: the shifts and xors below would then give zero for ever. The state runs on
  // across iterations.
  uint32_t x = 0x2545F491u;
  for (auto _ : state) {
    for (uint32_t i = 0; i < frames; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      // Keeps the top 24 bits, which a float holds exactly, and divides by 2^24 - 1, so values run
      // from 0 up to 1.
      const float value = float(x >> 8) * (1.0f / 16777215.0f);
      for (uint32_t c = 0; c < channels; ++c) out[c][i] = value;
    }
    benchmark::DoNotOptimize(out[0]);
    benchmark::ClobberMemory();
  }
}

// ---- channel router --------------------------------------------------------------

// Input channel e to output channel e, every channel routed.
void BM_ChannelSplit_so(benchmark::State& state) {
  const uint32_t frames = frames_of(state), channels = channels_of(state);
  auto unit = open_plugin(state, TalvoroChannelSplit::CLASS_NAME, {channels}, {channels});
  if (unit == nullptr) return;
  // The map counts input channels from 1: output 0 is given 1 and output 1 is given 2.
  for (uint32_t e = 0; e < channels; ++e)
    if (unit->setParameterAt(0, ScopeGlobal, e, float(e + 1), 0) != NoErr)
      return state.SkipWithError("the router refused its map");
  Fed fed(*unit, channels);
  if (unit->initialize() != NoErr) return state.SkipWithError("the router did not initialize");
  Planes out(channels, frames);
  render_each_iteration(state, *unit, out);
  // The exact comparison works because routing only moves samples and 0.5 has an exact float form.
  for (uint32_t c = 0; c < channels; ++c)
    if (out[c][frames - 1] != 0.5f) return state.SkipWithError("the router did not route every channel");
}

// Routing each channel to itself comes down to one copy per channel, plus the source's fill.
void BM_ChannelSplit_bound(benchmark::State& state) {
  const uint32_t frames = frames_of(state), channels = channels_of(state);
  Planes in(channels, frames), out(channels, frames);
  for (auto _ : state) {
    fill_source(in);
    copy_planes(out, in);
    benchmark::DoNotOptimize(out[0]);
    benchmark::ClobberMemory();
  }
}

}  // namespace
}  // namespace tlv::au

// Registers its pairs from a table through run_main and so has its own main in place of the
// library's macro.
int main(int argc, char** argv) {
  using namespace tlv::au;
  // Each entry gives a name, the unit's benchmark, its plain bound and the argument rows both
  // share. The second argument is the held voices for the gate and the channel count for the
  // others.
  return bench::run_main(argc, argv,
                         {
                             {"BM_Gate", &BM_Gate_so, &BM_Gate_bound, bench::rows_of({1, 8})},
                             {"BM_Oscillator", &BM_Oscillator_so, &BM_Oscillator_bound, bench::rows_of({1, 2})},
                             {"BM_Split", &BM_Split_so, &BM_Split_bound, bench::rows_of({1, 2})},
                             {"BM_Noise", &BM_Noise_so, &BM_Noise_bound, bench::rows_of({1, 2})},
                             {"BM_ChannelSplit", &BM_ChannelSplit_so, &BM_ChannelSplit_bound, bench::rows_of({1, 2})},
                         });
}
