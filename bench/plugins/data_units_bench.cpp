// The record, analysis and timer units' render per slice through their
// shared objects, each beside a plain loop over the same buffers (memcpy for
// the record and the analysis's pass-through, a ramp for the timer); N frames
// 64/256/1024, C channels 1/2.
// Thread: the benchmark thread.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "ObjectShim.h"
#include "TalvoroAnalysis.h"
#include "TalvoroRecord.h"
#include "TalvoroTimer.h"
#include "UnitBench.h"

namespace tlv::au {
namespace {

using bench::Fed;
using bench::fill_source;
using bench::open_plugin;
using bench::Planes;
using bench::render_into;
using bench::stamp;
using plugins::TalvoroAnalysis;
using plugins::TalvoroRecord;
using plugins::TalvoroTimer;

constexpr double RATE = 44100.0;

uint32_t frames_of(const benchmark::State& state) { return uint32_t(state.range(0)); }
uint32_t channels_of(const benchmark::State& state) { return uint32_t(state.range(1)); }

void copy_planes(Planes& to, Planes& from) {
  for (uint32_t c = 0; c < to.channels(); ++c) std::memcpy(to[c], from[c], to.frames * sizeof(float));
}

// Every bound also writes the constant that the unit's source renders into
// its input. The analysis runs at FFT 2048, and once at 1024, with its
// spectra in the cost: no plain bound covers them.

// ---- record ----------------------------------------------------------------------

// Frames per channel of the record memory, and the slices recorded before
// the next restart: the unit stops recording at the slice that would reach
// the memory's end, so a restart comes two slices earlier.
constexpr auto RECORD_FRAMES = uint32_t(TalvoroRecord::SECONDS * RATE);
uint64_t slices_per_take(uint32_t frames) { return RECORD_FRAMES / frames - 2; }

void BM_Record_so(benchmark::State& state) {
  const uint32_t frames = frames_of(state), channels = channels_of(state);
  auto unit = open_plugin(state, TalvoroRecord::CLASS_NAME, {channels}, {channels});
  if (unit == nullptr) return;
  Fed fed(*unit, channels);
  if (unit->initialize() != NoErr) return state.SkipWithError("the record unit did not initialize");
  const auto record = [&] { unit->setParameterAt(TalvoroRecord::PARAM_RECORD, ScopeGlobal, 0, 1.0f, 0); };
  record();
  Planes out(channels, frames);
  const uint64_t take = slices_per_take(frames);
  uint64_t at = 0, recorded = 0;
  for (auto _ : state) {
    if (recorded++ == take) {
      record();
      recorded = 1;
    }
    render_into(*unit, stamp(at), 0, out);
    at += frames;
  }
  float recording = 0.0f;
  unit->getParameter(TalvoroRecord::PARAM_RECORD, ScopeGlobal, 0, &recording);
  if (recording != 1.0f) return state.SkipWithError("the record unit stopped recording: its memory filled");
  if (out[0][frames - 1] != 0.5f) state.SkipWithError("the record unit did not pass its input through");
}

// The source's constant, passed through and copied into two channels of
// record memory of the unit's size (the second silent for one channel).
void BM_Record_bound(benchmark::State& state) {
  const uint32_t frames = frames_of(state), channels = channels_of(state);
  Planes in(channels, frames), out(channels, frames);
  std::vector<float> memory(2 * size_t(RECORD_FRAMES));
  const uint64_t take = slices_per_take(frames);
  uint64_t recorded = 0;
  size_t position = 0;  // frames
  for (auto _ : state) {
    if (recorded++ == take) {
      position = 0;
      recorded = 1;
    }
    fill_source(in);
    copy_planes(out, in);
    for (uint32_t c = 0; c < 2; ++c) {
      float* to = memory.data() + size_t(c) * RECORD_FRAMES + position;
      if (c < channels)
        std::memcpy(to, in[c], frames * sizeof(float));
      else
        std::memset(to, 0, frames * sizeof(float));
    }
    position += frames;
    benchmark::DoNotOptimize(memory.data());
    benchmark::DoNotOptimize(out[0]);
    benchmark::ClobberMemory();
  }
}

// ---- analysis --------------------------------------------------------------------

// range(2): the FFT size.
void BM_Analysis_so(benchmark::State& state) {
  const uint32_t frames = frames_of(state), channels = channels_of(state);
  auto unit = open_plugin(state, TalvoroAnalysis::CLASS_NAME, {channels}, {channels});
  if (unit == nullptr) return;
  Fed fed(*unit, channels);
  if (unit->setParameterAt(TalvoroAnalysis::PARAM_FFT_SIZE, ScopeGlobal, 0, float(state.range(2)), 0) != NoErr)
    return state.SkipWithError("the analysis unit refused the FFT size");
  if (unit->initialize() != NoErr) return state.SkipWithError("the analysis unit did not initialize");
  Planes out(channels, frames);
  const uint64_t at = render_each_iteration(state, *unit, out);
  float maximum = 0.0f;
  unit->getParameter(TalvoroAnalysis::PARAM_MAX, ScopeGlobal, 0, &maximum);
  if (at >= uint64_t(state.range(2)) && !(maximum > 0.0f))
    return state.SkipWithError("the analysis unit made no spectrum of its input");
  if (out[0][frames - 1] != 0.5f) state.SkipWithError("the analysis unit did not pass its input through");
}

void BM_Analysis_bound(benchmark::State& state) {
  const uint32_t frames = frames_of(state), channels = channels_of(state);
  Planes in(channels, frames), out(channels, frames);
  for (auto _ : state) {
    fill_source(in);
    copy_planes(out, in);
    benchmark::DoNotOptimize(out[0]);
    benchmark::ClobberMemory();
  }
}

// ---- timer -----------------------------------------------------------------------

// A mutable data as Scheme hands it over; declared before the unit that
// holds it, so released after the unit.
struct SharedData {
  void* object = tlv_shim_new_data(8);
  ~SharedData() { tlv_shim_release(object); }
  float count() const {
    void* bytes = nullptr;
    uint32_t length = 0;
    return tlv_shim_data_bytes(object, &bytes, &length) == TLV_SHIM_OK ? static_cast<const float*>(bytes)[1] : 0.0f;
  }
};

// With a shared data, as the timer is used: each slice publishes into it.
void BM_Timer_so(benchmark::State& state) {
  const uint32_t frames = frames_of(state), channels = channels_of(state);
  SharedData shared;
  auto unit = open_plugin(state, TalvoroTimer::CLASS_NAME, {channels}, {channels});
  if (unit == nullptr) return;
  Fed fed(*unit, channels);
  if (unit->setProperty(TalvoroTimer::PROP_SHARED_DATA, ScopeGlobal, 0, shared.object, 4) != NoErr ||
      unit->initialize() != NoErr)
    return state.SkipWithError("the timer took no shared data or did not initialize");
  Planes out(channels, frames);
  render_each_iteration(state, *unit, out);
  if (!(shared.count() > 0.0f) || !(out[0][frames - 1] > 0.0f))
    state.SkipWithError("the timer published no count or rendered no ramp");
}

// The source's constant; its last frame and the count stored as the timer
// publishes them, and the count's ramp on every channel.
void BM_Timer_bound(benchmark::State& state) {
  const uint32_t frames = frames_of(state), channels = channels_of(state);
  Planes in(channels, frames), out(channels, frames);
  float shared[2] = {0.0f, 0.0f};
  double counted = 0.0;
  for (auto _ : state) {
    fill_source(in);
    shared[0] = float(double(in[0][frames - 1]) * TalvoroTimer::SCALE);
    for (uint32_t c = 0; c < channels; ++c)
      for (uint32_t i = 0; i < frames; ++i)
        out[c][i] = float((counted + double(int32_t(i) + 1)) * (1.0 / TalvoroTimer::SCALE));
    counted += frames;
    shared[1] = float(counted);
    benchmark::DoNotOptimize(shared);
    benchmark::DoNotOptimize(out[0]);
    benchmark::ClobberMemory();
  }
}

// ---- registration -----------------------------------------------------------------

std::vector<std::vector<int64_t>> analysis_rows() {
  std::vector<std::vector<int64_t>> rows;
  for (const std::vector<int64_t>& row : bench::rows_of({1, 2})) {
    rows.push_back({row[0], row[1], TalvoroAnalysis::MAX_FFT_SIZE});
    if (row[0] == 256 && row[1] == 2) rows.push_back({256, 2, 1024});
  }
  return rows;
}

}  // namespace
}  // namespace tlv::au

int main(int argc, char** argv) {
  using namespace tlv::au;
  return bench::run_main(argc, argv,
                         {
                             {"BM_Record", &BM_Record_so, &BM_Record_bound, bench::rows_of({1, 2})},
                             {"BM_Analysis", &BM_Analysis_so, &BM_Analysis_bound, analysis_rows()},
                             {"BM_Timer", &BM_Timer_so, &BM_Timer_bound, bench::rows_of({1, 2})},
                         });
}
