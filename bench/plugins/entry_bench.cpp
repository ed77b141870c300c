// What the plug-in entry costs a render: the same in-place gain as a plain
// loop, as the kit unit linked in, and as a PluginUnit over its shared
// object (one entry call and one copy of the output per bus), with the
// input source's render in all three; N frames 64/256/1024, stereo.
// Thread: the benchmark thread.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "BenchGain.h"
#include "BenchSupport.h"
#include "platform/pluginhost/PluginLoader.h"

namespace tlv::au {
namespace {

using bench::Constant;
using bench::stamp;

// Renders `unit` fed by a constant source, block after block.
void render_blocks(benchmark::State& state, Unit& unit) {
  const uint32_t frames = uint32_t(state.range(0));
  Constant source(2);
  source.initialize();
  InputSource input;
  input.unit = &source;
  unit.setInputSource(0, &input);
  if (unit.initialize() != NoErr) {
    state.SkipWithError("the unit did not initialize");
    return;
  }
  std::vector<float> left(frames), right(frames);
  AudioBufferListN<2> out;
  out.buffers[0] = AudioBuffer{1, frames * 4, left.data()};
  out.buffers[1] = AudioBuffer{1, frames * 4, right.data()};
  uint64_t at = 0;
  for (auto _ : state) {
    uint32_t flags = 0;
    unit.renderBus(&flags, stamp(at), 0, frames, out.list());
    at += frames;
    benchmark::DoNotOptimize(left.data());
  }
  unit.setInputSource(0, nullptr);
}

void BM_GainInlined(benchmark::State& state) {
  const uint32_t frames = uint32_t(state.range(0));
  std::vector<float> in(2 * frames), out(2 * frames);
  volatile float gainSource = 0.5f;
  for (auto _ : state) {
    const float gain = gainSource;
    for (uint32_t i = 0; i < 2 * frames; ++i) in[i] = 0.5f;
    for (uint32_t i = 0; i < 2 * frames; ++i) out[i] = gain * in[i];
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_GainLinkedIn(benchmark::State& state) {
  BenchGain unit(BenchGain::DESCRIPTION);
  render_blocks(state, unit);
}

void BM_GainThroughEntry(benchmark::State& state) {
  std::string error;
  std::shared_ptr<const PluginModule> module = PluginLoader::openModule(TLV_BENCH_GAIN_PLUGIN, &error);
  std::shared_ptr<PluginUnit> unit = module != nullptr ? PluginUnit::open(module, {}, {}, &error) : nullptr;
  if (unit == nullptr) {
    state.SkipWithError(error.c_str());
    return;
  }
  render_blocks(state, *unit);
}

BENCHMARK(BM_GainInlined)->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK(BM_GainLinkedIn)->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK(BM_GainThroughEntry)->Arg(64)->Arg(256)->Arg(1024);

}  // namespace
}  // namespace tlv::au

BENCHMARK_MAIN();
