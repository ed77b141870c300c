// The kit's spectral processor: a short-time Fourier analysis of a few
// channels over FFTW, a window of N frames and a new spectrum every hop.
// Thread: make and destroy on non-real-time threads (FFTW's planner runs
// under one process-wide mutex); processForwards, getMagnitude and
// getFrequencies on one thread at a time, the render thread included (no
// allocation, no locks).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/audiounit/AudioUnitTypes.h"

namespace tlv::au {

// Scaling: the frames of a window are weighted by a periodic Hann window w
// (w[j] = 0.5 - 0.5 cos(2 pi j / N)) and transformed to X; bin k, for
// 0 <= k < N/2, reads c |X[k]| / sum(w), with c = 1 for bin 0 and 2 for the
// others. So a sine of amplitude A at bin k's frequency (k sr / N, k > 0)
// reads A at bin k, and a constant D reads D at bin 0. Before the first
// window is full, the missing frames count as silence.
class SpectralProcessor {
 public:
  // N a power of two from 16 to 65536, hop 1..N, channels 1..64: else null.
  // Thread: non-real-time.
  static std::unique_ptr<SpectralProcessor> make(uint32_t fftSize, uint32_t hopSize, uint32_t channels,
                                                 uint32_t maxFrames);
  ~SpectralProcessor();
  SpectralProcessor(const SpectralProcessor&) = delete;
  SpectralProcessor& operator=(const SpectralProcessor&) = delete;

  uint32_t fftSize() const { return n_; }
  uint32_t hopSize() const { return hop_; }
  uint32_t channels() const { return channels_; }
  uint32_t bins() const { return n_ / 2; }

  // Takes in `frames` frames of every channel (channels the list lacks take
  // silence) and makes a spectrum each time another hop of frames has come
  // in; true when it made at least one.
  bool processForwards(uint32_t frames, const AudioBufferList& input);
  // The last spectrum: buffer c of `out` gets channel c's bins() magnitudes
  // (it must hold that many floats; buffers past the channels are left
  // alone); *minimum and *maximum, when given, the extremes over every
  // channel's bins.
  void getMagnitude(AudioBufferList& out, float* minimum, float* maximum) const;
  // The bins' centre frequencies in hertz, k sr / N for k below bins().
  void getFrequencies(float* out, double sampleRate) const;

 private:
  struct Plan;  // FFTW's plan and its aligned arrays

  SpectralProcessor(uint32_t fftSize, uint32_t hopSize, uint32_t channels);
  void transform();

  const uint32_t n_, hop_, channels_;
  std::vector<float> window_;      // N
  float windowSum_ = 0;
  std::vector<float> history_;     // channels × N, a ring per channel
  uint32_t write_ = 0;             // next frame of each ring
  uint32_t sinceSpectrum_ = 0;     // frames taken in since the last spectrum
  std::vector<float> magnitudes_;  // channels × bins
  std::unique_ptr<Plan> plan_;
};

}  // namespace tlv::au
