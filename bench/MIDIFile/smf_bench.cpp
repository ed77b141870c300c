// Standard MIDI files: reading a track of n notes into the note list, and
// building and encoding a track of n notes.
// Thread: the benchmark's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "MIDIFile/SMF.h"

namespace {

// The reader's diagnostic lines go to /dev/null while the loop runs, so the
// benchmark's own report stays readable.
class QuietOutput {
 public:
  QuietOutput() {
    std::fflush(stdout);
    std::fflush(stderr);
    saved_[0] = dup(1);
    saved_[1] = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    close(null);
  }
  ~QuietOutput() {
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_[0], 1);
    dup2(saved_[1], 2);
    close(saved_[0]);
    close(saved_[1]);
  }

 private:
  int saved_[2];
};

// n half-quarter notes over three octaves; the last of every four notes
// sounds with the one before it.
std::vector<tlv::SMFNote> notes(int64_t n) {
  std::vector<tlv::SMFNote> v;
  for (int64_t i = 0; i < n; i++) v.push_back({(i - i % 4 / 3) * 0.5, double(48 + i % 36), 90, 0.5});
  return v;
}

void BM_ReadNotes(benchmark::State& state) {
  tlv::SMF writer(1, 384);
  writer.setNoteTracks({notes(state.range(0))});
  const std::vector<unsigned char> bytes = writer.bytes();
  QuietOutput quiet;
  for (auto _ : state) {
    tlv::SMF file(1, 384);
    file.readBytes(bytes.data(), bytes.size());
    benchmark::DoNotOptimize(file.trackNotes());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadNotes)->Arg(100)->Arg(10000);

void BM_WriteNotes(benchmark::State& state) {
  const std::vector<tlv::SMFNote> track = notes(state.range(0));
  for (auto _ : state) {
    tlv::SMF file(1, 384);
    file.setNoteTracks({track});
    benchmark::DoNotOptimize(file.bytes());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteNotes)->Arg(100)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
