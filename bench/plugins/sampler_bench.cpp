// The sampler's render cost per block beside the same arithmetic inlined as
// a plain loop (Hermite resampling of a looping stereo slot, the envelope
// at its peak); N frames 64/256/1024, channels 1/2, voices 1/10.
// Thread: the benchmark thread.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "BenchSupport.h"
#include "plugins/Sampler/TalvoroSampler.h"

namespace {

using namespace tlv::au;
using tlv::plugins::TalvoroSampler;

constexpr uint32_t SAMPLE_FRAMES = 200000;
// The loop ends 10000 frames before the data does, which leaves room for the interpolation to read
// past the loop end. Its length, 189000 frames, is a whole number of both test periods: 1890 of
// 100 and 1260 of 150.
constexpr double LOOP_START = 1000, LOOP_END = 190000;

// A sine of amplitude 0.5 whose period is given in frames: at 44100, period 100 is 441 Hz and
// period 150 is 294 Hz.
std::vector<float> sample_data(double period) {
  std::vector<float> v(SAMPLE_FRAMES);
  for (uint32_t i = 0; i < SAMPLE_FRAMES; ++i) v[i] = float(0.5 * std::sin(2 * M_PI * i / period));
  return v;
}

// Voice v's pitch: off the slot's own, so every voice interpolates.
float pitch_of(uint32_t v) { return 55.0f + 1.3f * float(v); }

// ---- the unit ----

void BM_Sampler(benchmark::State& state) {
  const uint32_t frames = uint32_t(state.range(0)), channels = uint32_t(state.range(1));
  const uint32_t voices = uint32_t(state.range(2));
  TalvoroSampler sampler;
  uint32_t max = frames;
  sampler.setProperty(PropMaximumFramesPerSlice, ScopeGlobal, 0, &max, 4);
  const StreamFormat format = canonicalFormat(44100.0, channels);
  sampler.setProperty(PropStreamFormat, ScopeOutput, 0, &format, sizeof format);
  if (sampler.initialize() != NoErr) return state.SkipWithError("the sampler did not initialize");
  std::vector<float> left = sample_data(100.0), right = sample_data(150.0);
  AudioBufferListN<2> list;
  // One mono buffer of 800000 bytes per channel. The vectors live until the function returns, so
  // these pointers hold through the timing loop.
  list.buffers[0] = AudioBuffer{1, SAMPLE_FRAMES * 4, left.data()};
  list.buffers[1] = AudioBuffer{1, SAMPLE_FRAMES * 4, right.data()};
  sampler.setProperty(TalvoroSampler::PROP_LOAD_SAMPLE, ScopeGlobal, 60, &list, sizeof list);
  const std::pair<uint32_t, float> params[] = {{1, float(LOOP_START)}, {2, float(LOOP_END)}, {3, 1.0f}};
  for (auto [id, value] : params) sampler.setParameterAt(id, ScopeGlobal, 60, value, 0);
  for (uint32_t v = 0; v < voices; ++v) {
    // The pitch is fractional (voice 1 has 56.3), which the pitch byte of a MIDI note-on could not
    // carry.
    const NoteParams p{2, pitch_of(v), 100.0f};
    sampler.startNoteAt(0, 0, p, 0, nullptr);
  }
  uint64_t at = 0;
  for (auto _ : state) bench::render_block(sampler, frames, at);
  // An item is one frame of one voice, whatever the channel count: 256 frames of 10 voices are
  // 2560 items per iteration.
  state.SetItemsProcessed(int64_t(state.iterations()) * frames * voices);
}

// ---- the same arithmetic inlined ----

struct PlainVoice {
  // Position counts frames of the sample data; rate is how many of them pass per output frame.
  double position, rate, gain;
};

// Cubic through s[i] at t = 0 and s[i + 1] at t = 1, with slopes taken from the neighbours. Only
// the missing frame before the start is replaced by zero; the caller must keep i + 2 inside the
// data. For the values 0, 1, 2, 3 and t = 0.5 it gives 1.5.
inline float plain_hermite(const float* s, int64_t i, float t) {
  const float y0 = i >= 1 ? s[i - 1] : 0.0f, y1 = s[i], y2 = s[i + 1], y3 = s[i + 2];
  const float c = (y2 - y0) * 0.5f, v = y1 - y2, w = c + v;
  const float a = w + v + (y3 - y1) * 0.5f, b = w + a;
  return ((a * t - b) * t + c) * t + y1;
}

void BM_SamplerInlined(benchmark::State& state) {
  const uint32_t frames = uint32_t(state.range(0)), channels = uint32_t(state.range(1));
  const uint32_t count = uint32_t(state.range(2));
  const std::vector<float> left = sample_data(100.0), right = sample_data(150.0);
  std::vector<std::vector<float>> out(channels, std::vector<float>(frames));
  const double k = 100.0 / 127.0;
  std::vector<PlainVoice> voices;
  // Rate 1 belongs to pitch 60: pitch 55 steps 0.749 frames and pitch 66.7 steps 1.473. The gain
  // is (100/127) cubed times 0.7, about 0.342.
  for (uint32_t v = 0; v < count; ++v)
    voices.push_back(PlainVoice{0.0, std::pow(2.0, (pitch_of(v) - 60.0) / 12.0), k * k * k * 0.7});
  for (auto _ : state) {
    for (auto& channel : out) std::fill(channel.begin(), channel.end(), 0.0f);
    // Taken by reference, so that each position carries on into the next iteration.
    for (PlainVoice& p : voices) {
      for (uint32_t i = 0; i < frames; ++i) {
        // Splits the position into frame and fraction: 1234.75 gives n = 1234 and t = 0.75.
        const int64_t n = int64_t(p.position);
        const float t = float(p.position - double(n));
        out[0][i] += float(p.gain * plain_hermite(left.data(), n, t));
        if (channels > 1) out[1][i] += float(p.gain * plain_hermite(right.data(), n, t));
        // Tested after the read, so a voice may read once just past LOOP_END, by less than one
        // step. The wrap drops that excess, and the next read is at LOOP_START plus the rate.
        if (p.position >= LOOP_END) p.position = LOOP_START;
        p.position += p.rate;
      }
    }
    benchmark::DoNotOptimize(out[0].data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * frames * count);
}

void sampler_args(benchmark::internal::Benchmark* b) {
  for (int64_t n : {64, 256, 1024})
    for (int64_t c : {1, 2})
      for (int64_t v : {1, 10}) b->Args({n, c, v});
}

BENCHMARK(BM_Sampler)->Apply(sampler_args)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SamplerInlined)->Apply(sampler_args)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
