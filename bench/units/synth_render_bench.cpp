// Render cost of the General MIDI synth per 512-frame block with 10 and 20
// sounding voices, beside fluid_synth_write_float on a bare FluidSynth synth
// with the same bank, settings and notes; prints the ratio of the two.
// Thread: the benchmark's own.
#include <benchmark/benchmark.h>
#include <fluidsynth.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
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

BENCHMARK(BM_FluidSynth)->Arg(10)->Arg(20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DLSMusicDevice)->Arg(10)->Arg(20)->Unit(benchmark::kMicrosecond);

// The console report, then the unit's time over FluidSynth's for each voice count.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const bool timed = r.run_type == Run::RT_Iteration || r.aggregate_name == "mean";
      if (timed && !r.error_occurred) times_[r.run_name.str()] = r.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* voices : {"10", "20"}) {
      auto unit = times_.find(std::string("BM_DLSMusicDevice/") + voices);
      auto bare = times_.find(std::string("BM_FluidSynth/") + voices);
      if (unit == times_.end() || bare == times_.end() || bare->second <= 0.0) continue;
      std::printf("%s voices: the unit takes %.3f times FluidSynth's own render (%.2f us against %.2f us a block)\n",
                  voices, unit->second / bare->second, unit->second, bare->second);
    }
  }

 private:
  std::map<std::string, double> times_;  // microseconds a block (the mean of repetitions), by run name
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
