// What the benchmarks of the shipped units share: a unit opened over its
// shared object in the build's plug-in folder, planes of our own that slices
// render into and bounds write, a constant source on input bus 0, and the
// registration of each unit's benchmark beside its plain bound, row by row.
// Thread: the benchmark thread.
#pragma once

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "platform/pluginhost/PluginLoader.h"

namespace tlv::au::bench {

// lib<className>.so of the build's plug-in folder with these channel counts
// per bus, not yet initialized; null, and the benchmark skipped with the
// loader's words, when it does not open.
inline std::shared_ptr<PluginUnit> open_plugin(benchmark::State& state, const char* className,
                                               const std::vector<uint32_t>& inputs,
                                               const std::vector<uint32_t>& outputs) {
  std::string path = TLV_BENCH_PLUGIN_DIR;
  path += "/lib";
  path += className;
  path += ".so";
  std::string error;
  std::shared_ptr<const PluginModule> module = PluginLoader::openModule(path, &error);
  std::shared_ptr<PluginUnit> unit = module != nullptr ? PluginUnit::open(module, inputs, outputs, &error) : nullptr;
  if (unit == nullptr) state.SkipWithError((path + ": " + error).c_str());
  return unit;
}

// `channels` planes of `frames` floats, and a list over them.
struct Planes {
  Planes(uint32_t channels, uint32_t frames) : frames(frames), data(channels, std::vector<float>(frames, 0.0f)) {
    list.numberBuffers = channels;
    for (uint32_t c = 0; c < channels; ++c) list.buffers[c] = AudioBuffer{1, frames * 4, data[c].data()};
  }
  float* operator[](uint32_t c) { return data[c].data(); }
  uint32_t channels() const { return uint32_t(data.size()); }

  uint32_t frames;
  std::vector<std::vector<float>> data;
  AudioBufferListN<Unit::MAX_ELEMENTS> list;
};

// Bus `bus` of `unit` for the slice at `ts` into `out` (each pull of one
// slice takes the same `ts`, so a unit that renders all its buses at once
// renders them once).
inline Status render_into(Unit& unit, const TimeStamp& ts, uint32_t bus, Planes& out) {
  uint32_t flags = 0;
  const Status s = unit.renderBus(&flags, ts, bus, out.frames, out.list.list());
  benchmark::DoNotOptimize(out.list.buffers[0].data);
  return s;
}

// Bus 0 of `unit` into `out`, one slice per iteration of `state`, the
// slices following one another from sample `at`; the sample after the last.
inline uint64_t render_each_iteration(benchmark::State& state, Unit& unit, Planes& out, uint64_t at = 0) {
  for (auto _ : state) {
    render_into(unit, stamp(at), 0, out);
    at += out.frames;
  }
  return at;
}

// The source's constant written into `in`: a bound's share of the input
// render that the unit's benchmark pays through its source.
inline void fill_source(Planes& in) {
  for (uint32_t c = 0; c < in.channels(); ++c)
    for (uint32_t i = 0; i < in.frames; ++i) in[c][i] = 0.5f;
}

// A Constant of `channels` on input bus 0 of `unit` while this lives.
class Fed {
 public:
  Fed(Unit& unit, uint32_t channels) : unit_(unit), source_(channels) {
    source_.initialize();
    input_.unit = &source_;
    unit_.setInputSource(0, &input_);
  }
  ~Fed() { unit_.setInputSource(0, nullptr); }
  Fed(const Fed&) = delete;
  Fed& operator=(const Fed&) = delete;

 private:
  Unit& unit_;
  Constant source_;
  InputSource input_;
};

// One unit's benchmark through its shared object and its plain bound, each
// registered at every row of arguments so that the two read side by side
// (BM_Noise/so/256/2 above BM_Noise/bound/256/2). A row's trailing
// arguments beyond the bound's count are the unit's alone; rows that differ
// only there share the bound of the first of them.
struct Pair {
  const char* name;  // "BM_Noise"
  void (*so)(benchmark::State&);
  void (*bound)(benchmark::State&);  // null: no plain bound
  std::vector<std::vector<int64_t>> rows;
  size_t boundArgs = 2;  // how many of a row's arguments the bound takes
};

inline void register_pairs(const std::vector<Pair>& pairs) {
  for (const Pair& p : pairs) {
    std::vector<int64_t> lastBound;
    for (const std::vector<int64_t>& row : p.rows) {
      benchmark::RegisterBenchmark((std::string(p.name) + "/so").c_str(), p.so)
          ->Args(row)
          ->Unit(benchmark::kMicrosecond);
      if (p.bound == nullptr || row.size() < p.boundArgs) continue;
      std::vector<int64_t> args(row.begin(), row.begin() + std::ptrdiff_t(p.boundArgs));
      if (args == lastBound) continue;
      benchmark::RegisterBenchmark((std::string(p.name) + "/bound").c_str(), p.bound)
          ->Args(args)
          ->Unit(benchmark::kMicrosecond);
      lastBound = std::move(args);
    }
  }
}

// Every frame count with every second argument (channels, or voices).
inline std::vector<std::vector<int64_t>> rows_of(std::vector<int64_t> seconds) {
  std::vector<std::vector<int64_t>> rows;
  for (int64_t n : {64, 256, 1024})
    for (int64_t s : seconds) rows.push_back({n, s});
  return rows;
}

inline int run_main(int argc, char** argv, const std::vector<Pair>& pairs) {
  register_pairs(pairs);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace tlv::au::bench
