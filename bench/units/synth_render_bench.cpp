// Render cost of the General MIDI synth per 512-frame block with 10 and 20
// sounding voices, beside fluid_synth_write_float on a bare FluidSynth synth
// with the same bank, settings and notes: each alone, and the two side by
// side in one run, whose ratio is the unit's overhead.
// Thread: the benchmark's own.
#include <benchmark/benchmark.h>
#include <fluidsynth.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/units/DLSMusicDevice.h"

namespace {

using namespace tlv::au;

constexpr uint32_t FRAMES = 512;
constexpr int ORGAN = 19;  // holds its notes, so the voices keep sounding

// A synth made with the settings DLSMusicDevice gives its own.
struct BareSynth {
  BareSynth() {
    for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level) fluid_set_log_function(level, nullptr, nullptr);
    settings = new_fluid_settings();
    fluid_settings_setnum(settings, "synth.sample-rate", 44100.0);
    fluid_settings_setint(settings, "synth.threadsafe-api", 0);
    fluid_settings_setint(settings, "synth.cpu-cores", 1);
    fluid_settings_setnum(settings, "synth.gain", 0.5);
    fluid_settings_setint(settings, "synth.polyphony", 256);
    fluid_settings_setint(settings, "synth.midi-channels", 16);
    fluid_settings_setint(settings, "synth.dynamic-sample-loading", 0);
    fluid_settings_setint(settings, "synth.reverb.active", 0);
    fluid_settings_setint(settings, "synth.chorus.active", 0);
    synth = new_fluid_synth(settings);
    fluid_synth_sfload(synth, DLSMusicDevice::DEFAULT_BANK, 1);
    fluid_synth_program_change(synth, 0, ORGAN);
  }
  ~BareSynth() {
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
  }
  void render() { fluid_synth_write_float(synth, FRAMES, left, 0, 1, right, 0, 1); }

  fluid_settings_t* settings;
  fluid_synth_t* synth;
  float left[FRAMES], right[FRAMES];
};

// FluidSynth loads a bank's samples in OpenMP tasks; libgomp's idle workers
// then spin for a while and slow the render on a shared core. Timing starts
// once they sleep.
void let_loader_threads_settle() { std::this_thread::sleep_for(std::chrono::milliseconds(500)); }

// The keys that, held on channel 0 of a bare synth, sound at least `voices` voices.
std::vector<int> keys_for(int voices) {
  BareSynth bare;
  std::vector<int> keys;
  for (int key = 48; fluid_synth_get_active_voice_count(bare.synth) < voices && key < 128; ++key) {
    fluid_synth_noteon(bare.synth, 0, key, 100);
    keys.push_back(key);
    bare.render();
  }
  return keys;
}

void BM_FluidSynth(benchmark::State& state) {
  BareSynth bare;
  const std::vector<int> keys = keys_for(int(state.range(0)));
  for (int key : keys) fluid_synth_noteon(bare.synth, 0, key, 100);
  let_loader_threads_settle();
  for (auto _ : state) {
    bare.render();
    benchmark::DoNotOptimize(bare.left[0]);
  }
  state.counters["voices"] = fluid_synth_get_active_voice_count(bare.synth);
  state.counters["notes"] = double(keys.size());
}

void BM_DLSMusicDevice(benchmark::State& state) {
  DLSMusicDevice unit;
  if (unit.initialize() != NoErr) {
    state.SkipWithError("the unit did not initialize");
    return;
  }
  const std::vector<int> keys = keys_for(int(state.range(0)));
  unit.midiEventAt(0xC0, ORGAN, 0, 0);
  for (int key : keys) unit.midiEventAt(0x90, uint8_t(key), 100, 0);
  let_loader_threads_settle();
  uint64_t clock = 0, host = 0;
  for (auto _ : state) {
    TimeStamp ts{};
    ts.sampleTime = double(clock);
    ts.hostTime = ++host;
    ts.flags = TimeStampSampleTimeValid | TimeStampHostTimeValid;
    AudioBufferListN<2> io;
    uint32_t flags = 0;
    unit.renderBus(&flags, ts, 0, FRAMES, io.list());
    benchmark::DoNotOptimize(io.buffers[0].data);
    clock += FRAMES;
  }
  state.counters["notes"] = double(keys.size());
}

// The unit and a bare synth side by side in one run: each iteration renders
// a batch of blocks through the unit, then as many through the bare synth,
// so a machine whose speed drifts, or FluidSynth's loader threads as they
// settle, weigh on both alike.
void BM_UnitBesideFluidSynth(benchmark::State& state) {
  DLSMusicDevice unit;
  if (unit.initialize() != NoErr) return state.SkipWithError("the unit did not initialize");
  BareSynth bare;
  const std::vector<int> keys = keys_for(int(state.range(0)));
  unit.midiEventAt(0xC0, ORGAN, 0, 0);
  for (int key : keys) {
    unit.midiEventAt(0x90, uint8_t(key), 100, 0);
    fluid_synth_noteon(bare.synth, 0, key, 100);
  }
  let_loader_threads_settle();
  constexpr int BATCH = 16;
  uint64_t clock = 0, host = 0;
  double unitNs = 0, bareNs = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (int b = 0; b < BATCH; b++) {
      TimeStamp ts{};
      ts.sampleTime = double(clock);
      ts.hostTime = ++host;
      ts.flags = TimeStampSampleTimeValid | TimeStampHostTimeValid;
      AudioBufferListN<2> io;
      uint32_t flags = 0;
      unit.renderBus(&flags, ts, 0, FRAMES, io.list());
      benchmark::DoNotOptimize(io.buffers[0].data);
      clock += FRAMES;
    }
    auto t1 = std::chrono::steady_clock::now();
    for (int b = 0; b < BATCH; b++) {
      bare.render();
      benchmark::DoNotOptimize(bare.left[0]);
    }
    auto t2 = std::chrono::steady_clock::now();
    unitNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
    bareNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  const double blocks = double(state.iterations()) * BATCH;
  state.counters["unit_us_per_block"] = unitNs / blocks / 1e3;
  state.counters["fluidsynth_us_per_block"] = bareNs / blocks / 1e3;
  state.counters["unit_over_fluidsynth"] = unitNs / bareNs;
  state.counters["voices"] = fluid_synth_get_active_voice_count(bare.synth);
}

BENCHMARK(BM_FluidSynth)->Arg(10)->Arg(20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DLSMusicDevice)->Arg(10)->Arg(20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnitBesideFluidSynth)->Arg(10)->Arg(20)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
