// The mixer's render cost per block of 512 frames with 8 stereo inputs,
// beside a plain loop doing the same volume and balance mixing on the same
// samples. BM_MixerRender's "vs_plain_loop" counter is the ratio of the two.
// Thread: the benchmark's own.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/units/MixerUnit.h"

namespace {

using namespace tlv::au;

constexpr uint32_t FRAMES = 512;
constexpr uint32_t INPUTS = 8;

float volume_of(uint32_t k) { return 0.5f + 0.05f * float(k); }
float pan_of(uint32_t k) { return -0.8f + 0.2f * float(k); }

// Samples of input k, channel c: a fixed pseudo-random pattern.
std::vector<float> samples_of(uint32_t k, uint32_t c) {
  std::vector<float> s(FRAMES);
  uint32_t x = 2463534242u + 977u * k + 31u * c;
  for (float& v : s) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    v = float(x % 20001) / 10000.0f - 1.0f;
  }
  return s;
}

// Fills its output once and leaves it there: the mixer reads the same
// samples every block and the sources cost nothing but their pull.
class PreparedSource : public Unit {
 public:
  explicit PreparedSource(uint32_t k)
      : Unit(ComponentDescription{TypeGenerator, fourcc("prep"), fourcc("tlvb"), 0, 0}, {}, {2}),
        left_(samples_of(k, 0)),
        right_(samples_of(k, 1)) {}

 protected:
  Status render(uint32_t*, const TimeStamp&, uint32_t, uint32_t frames, AudioBufferList& io) override {
    if (filled_) return NoErr;
    std::memcpy(io.buffers[0].data, left_.data(), frames * sizeof(float));
    std::memcpy(io.buffers[1].data, right_.data(), frames * sizeof(float));
    filled_ = true;
    return NoErr;
  }

 private:
  std::vector<float> left_, right_;
  bool filled_ = false;
};

// The same mixing written out: per input a left and right gain from its
// volume and balance, added into the two outputs.
struct PlainMix {
  std::vector<float> in[INPUTS][2];
  std::vector<float> left = std::vector<float>(FRAMES), right = std::vector<float>(FRAMES);

  PlainMix() {
    for (uint32_t k = 0; k < INPUTS; ++k)
      for (uint32_t c = 0; c < 2; ++c) in[k][c] = samples_of(k, c);
  }
  void run(float master) {
    std::memset(left.data(), 0, FRAMES * sizeof(float));
    std::memset(right.data(), 0, FRAMES * sizeof(float));
    for (uint32_t k = 0; k < INPUTS; ++k) {
      const float g = volume_of(k) * master, pan = pan_of(k);
      const float gl = g * std::fmin(1.0f, 1.0f - pan), gr = g * std::fmin(1.0f, 1.0f + pan);
      const float* l = in[k][0].data();
      const float* r = in[k][1].data();
      for (uint32_t i = 0; i < FRAMES; ++i) {
        left[i] += gl * l[i];
        right[i] += gr * r[i];
      }
    }
  }
};

struct MixerRig {
  std::deque<PreparedSource> sources;
  std::deque<InputSource> links;
  MixerUnit mixer{MixerUnit::DESCRIPTION};
  uint64_t host = 1;

  MixerRig() {
    uint32_t frames = FRAMES;
    mixer.setProperty(PropMaximumFramesPerSlice, ScopeGlobal, 0, &frames, sizeof frames);
    for (uint32_t k = 0; k < INPUTS; ++k) {
      sources.emplace_back(k);
      sources.back().setProperty(PropMaximumFramesPerSlice, ScopeGlobal, 0, &frames, sizeof frames);
      sources.back().initialize();
      links.push_back(InputSource{&sources.back(), 0, {}});
      mixer.setInputSource(k, &links.back());
      mixer.setParameterAt(MixerUnit::VOLUME, ScopeInput, k, volume_of(k), 0);
      mixer.setParameterAt(MixerUnit::PAN, ScopeInput, k, pan_of(k), 0);
    }
    mixer.initialize();
  }
  // One block; its left and right channels.
  const float* render(const float** right) {
    TimeStamp ts{};
    ts.sampleTime = 0;
    ts.hostTime = host++;
    ts.flags = TimeStampSampleTimeValid | TimeStampHostTimeValid;
    AudioBufferListN<2> io;
    uint32_t flags = 0;
    mixer.renderBus(&flags, ts, 0, FRAMES, io.list());
    *right = static_cast<const float*>(io.buffers[1].data);
    return static_cast<const float*>(io.buffers[0].data);
  }
};

void BM_MixerRender(benchmark::State& state) {
  MixerRig rig;
  PlainMix plain;
  const float* right;
  const float* left = rig.render(&right);
  plain.run(1.0f);
  for (uint32_t i = 0; i < FRAMES; ++i) {
    if (std::fabs(left[i] - plain.left[i]) > 1e-5f || std::fabs(right[i] - plain.right[i]) > 1e-5f) {
      state.SkipWithError("the mixer and the plain loop disagree");
      return;
    }
  }
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(rig.render(&right));
    benchmark::ClobberMemory();
  }
  const double mixerNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count();
  const auto plainBegin = std::chrono::steady_clock::now();
  for (int64_t i = 0; i < int64_t(state.iterations()); ++i) {
    plain.run(1.0f);
    benchmark::DoNotOptimize(plain.left.data());
    benchmark::ClobberMemory();
  }
  const double plainNs =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - plainBegin).count();
  state.counters["vs_plain_loop"] = plainNs > 0 ? mixerNs / plainNs : 0.0;
  state.SetItemsProcessed(int64_t(state.iterations()) * FRAMES);
}
BENCHMARK(BM_MixerRender);

void BM_PlainLoop(benchmark::State& state) {
  PlainMix plain;
  for (auto _ : state) {
    plain.run(1.0f);
    benchmark::DoNotOptimize(plain.left.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * FRAMES);
}
BENCHMARK(BM_PlainLoop);

}  // namespace

BENCHMARK_MAIN();
