// The spectral processor: rings of input, the window, FFTW's real transform.
// Thread: see SpectralProcessor.h.
#include "platform/audiounit/SpectralProcessor.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace tlv::au {

namespace {

// FFTW's planner and plan destruction share global state.
std::mutex& planner_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

// The arrays are FFTW's own (aligned as the plan expects); the plan only
// ever runs on them.
struct SpectralProcessor::Plan {
  float* in = nullptr;               // N windowed frames
  fftwf_complex* out = nullptr;      // N/2 + 1 bins
  fftwf_plan plan = nullptr;

  explicit Plan(uint32_t n) {
    std::lock_guard<std::mutex> lock(planner_mutex());
    in = fftwf_alloc_real(n);
    out = fftwf_alloc_complex(n / 2 + 1);
    // FFTW_ESTIMATE picks a plan without timing trial transforms. If an allocation fails the plan
    // stays null, which make checks for.
    if (in != nullptr && out != nullptr) plan = fftwf_plan_dft_r2c_1d(int(n), in, out, FFTW_ESTIMATE);
  }
  ~Plan() {
    std::lock_guard<std::mutex> lock(planner_mutex());
    if (plan != nullptr) fftwf_destroy_plan(plan);
    fftwf_free(out);
    fftwf_free(in);
  }
};

std::unique_ptr<SpectralProcessor> SpectralProcessor::make(uint32_t fftSize, uint32_t hopSize, uint32_t channels,
                                                           uint32_t) {
  // Clearing the lowest set bit leaves zero only for a power of two: 16 & 15 is 0, but 24 & 23 is
  // 16. The ring mask in transform depends on this.
  const bool power_of_two = fftSize >= 16 && fftSize <= 65536 && (fftSize & (fftSize - 1)) == 0;
  if (!power_of_two || hopSize == 0 || hopSize > fftSize || channels == 0 || channels > 64) return nullptr;
  std::unique_ptr<SpectralProcessor> p(new SpectralProcessor(fftSize, hopSize, channels));
  if (p->plan_->plan == nullptr) return nullptr;
  return p;
}

SpectralProcessor::SpectralProcessor(uint32_t fftSize, uint32_t hopSize, uint32_t channels)
    : n_(fftSize),
      hop_(hopSize),
      channels_(channels),
      window_(fftSize),
      history_(size_t(channels) * fftSize, 0.0f),
      magnitudes_(size_t(channels) * (fftSize / 2), 0.0f),
      plan_(std::make_unique<Plan>(fftSize)) {
  double sum = 0;
  for (uint32_t j = 0; j < n_; ++j) {
    // Dividing by N rather than N - 1 makes the window periodic: for N = 16 it is 0 at j = 0, 1 at
    // j = 8, and sums to 8.
    window_[j] = float(0.5 - 0.5 * std::cos(2.0 * M_PI * double(j) / double(n_)));
    sum += window_[j];
  }
  windowSum_ = float(sum);
}

SpectralProcessor::~SpectralProcessor() = default;

// ---- analysis --------------------------------------------------------------------

bool SpectralProcessor::processForwards(uint32_t frames, const AudioBufferList& input) {
  bool made = false;
  uint32_t done = 0;
  // With N = 16, a hop of 4 and a fresh processor, 10 frames go in as chunks of 4, 4 and 2: two
  // spectra are made and 2 frames count towards the next, even across calls.
  while (done < frames) {
    // Up to the next spectrum or the end of the ring, whichever is first.
    const uint32_t chunk = std::min({frames - done, hop_ - sinceSpectrum_, n_ - write_});
    for (uint32_t c = 0; c < channels_; ++c) {
      float* ring = history_.data() + size_t(c) * n_ + write_;
      const bool given = c < input.numberBuffers && input.buffers[c].data != nullptr;
      if (given)
        std::memcpy(ring, static_cast<const float*>(input.buffers[c].data) + done, chunk * sizeof(float));
      else
        std::memset(ring, 0, chunk * sizeof(float));
    }
    done += chunk;
    write_ = (write_ + chunk) % n_;
    sinceSpectrum_ += chunk;
    // A chunk never runs past the hop, so the count meets it exactly.
    if (sinceSpectrum_ == hop_) {
      transform();
      sinceSpectrum_ = 0;
      made = true;
    }
  }
  return made;
}

// Each channel's last N frames, oldest first, windowed and transformed.
void SpectralProcessor::transform() {
  const uint32_t bins = n_ / 2;
  for (uint32_t c = 0; c < channels_; ++c) {
    const float* ring = history_.data() + size_t(c) * n_;
    // The next frame to be overwritten is the oldest. With N = 16 and write_ = 10, j = 0 reads
    // slot 10, j = 6 wraps to slot 0 and j = 15 reads slot 9, the newest.
    for (uint32_t j = 0; j < n_; ++j) plan_->in[j] = ring[(write_ + j) & (n_ - 1)] * window_[j];
    fftwf_execute(plan_->plan);
    float* m = magnitudes_.data() + size_t(c) * bins;
    for (uint32_t k = 0; k < bins; ++k) {
      const float re = plan_->out[k][0], im = plan_->out[k][1];
      // A real sine splits its magnitude between a bin and its mirror image, hence the doubling;
      // bin 0 has no mirror. For N = 16 an amplitude of 1 at a bin's centre gives 4, and 2 * 4 / 8
      // reads 1.
      m[k] = (k == 0 ? 1.0f : 2.0f) * std::sqrt(re * re + im * im) / windowSum_;
    }
  }
}

void SpectralProcessor::getMagnitude(AudioBufferList& out, float* minimum, float* maximum) const {
  const uint32_t bins = n_ / 2;
  for (uint32_t c = 0; c < std::min(out.numberBuffers, channels_); ++c)
    if (out.buffers[c].data != nullptr)
      std::memcpy(out.buffers[c].data, magnitudes_.data() + size_t(c) * bins, bins * sizeof(float));
  // Taken over all channels, including those the list has no buffer for; both extremes are 0 until
  // the first spectrum.
  const auto [lo, hi] = std::minmax_element(magnitudes_.begin(), magnitudes_.end());
  if (minimum != nullptr) *minimum = *lo;
  if (maximum != nullptr) *maximum = *hi;
}

void SpectralProcessor::getFrequencies(float* out, double sampleRate) const {
  // At 48000 Hz with N = 1024 the bins lie 46.875 Hz apart and the last, 511, is at 23953.125 Hz;
  // the bin at half the rate is left out.
  for (uint32_t k = 0; k < n_ / 2; ++k) out[k] = float(double(k) * sampleRate / double(n_));
}

}  // namespace tlv::au
