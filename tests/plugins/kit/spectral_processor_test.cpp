// The kit's spectral processor: a sine centred on a bin reads its amplitude
// there and half of it on the two neighbours (the Hann window's leakage,
// derived by hand), a constant reads its level at bin 0; bin frequencies;
// spectra at each hop; sizes refused.
// Thread: the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "platform/audiounit/SpectralProcessor.h"

namespace tlv::au::test {
namespace {

// Channel c of `frames` frames from `start`: a sine of amplitude
// amplitude / (c + 1) at bin k of an N-point transform (a constant for k 0).
std::vector<std::vector<float>> bin_sines(uint32_t n, uint32_t k, float amplitude, uint32_t channels,
                                          uint32_t frames) {
  std::vector<std::vector<float>> out(channels, std::vector<float>(frames));
  for (uint32_t c = 0; c < channels; ++c)
    for (uint32_t j = 0; j < frames; ++j)
      out[c][j] = k == 0 ? amplitude / float(c + 1)
                         : amplitude / float(c + 1) * float(std::sin(2.0 * M_PI * double(k) * double(j) / double(n)));
  return out;
}

// Feeds `signal` in slices of `slice` frames; what each call answered.
std::vector<bool> feed(SpectralProcessor& p, std::vector<std::vector<float>>& signal, uint32_t slice) {
  std::vector<bool> made;
  const uint32_t frames = uint32_t(signal[0].size());
  for (uint32_t at = 0; at < frames; at += slice) {
    AudioBufferListN<8> list;
    list.numberBuffers = uint32_t(signal.size());
    const uint32_t n = std::min(slice, frames - at);
    for (uint32_t c = 0; c < signal.size(); ++c) list.buffers[c] = AudioBuffer{1, n * 4, signal[c].data() + at};
    made.push_back(p.processForwards(n, list.list()));
  }
  return made;
}

TEST(SpectralProcessorTest, ABinCentredSineReadsItsAmplitudeAtItsBin) {
  struct row {
    uint32_t n, hop, channels, bin;
    float amplitude;
    const char* why;
  };
  const row rows[] = {
      {2048, 1024, 2, 100, 0.5f, "the analyser's size, two channels"},
      {256, 128, 1, 5, 1.0f, "a small transform"},
      {1024, 1024, 1, 511, 0.25f, "the last bin"},
      {512, 256, 2, 0, 0.3f, "a constant at bin 0"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    auto p = SpectralProcessor::make(r.n, r.hop, r.channels, 512);
    ASSERT_NE(p, nullptr);
    auto signal = bin_sines(r.n, r.bin, r.amplitude, r.channels, r.n);
    feed(*p, signal, 100);
    std::vector<std::vector<float>> m(r.channels, std::vector<float>(r.n / 2, -1.0f));
    AudioBufferListN<8> list;
    list.numberBuffers = r.channels;
    for (uint32_t c = 0; c < r.channels; ++c) list.buffers[c] = AudioBuffer{1, r.n * 2, m[c].data()};
    float lo = -1, hi = -1;
    p->getMagnitude(list.list(), &lo, &hi);
    for (uint32_t c = 0; c < r.channels; ++c) {
      const float a = r.amplitude / float(c + 1);
      EXPECT_NEAR(m[c][r.bin], a, 1e-4) << "channel " << c;
      for (uint32_t k = 0; k < r.n / 2; ++k) {
        const bool neighbour = k + 1 == r.bin || k == r.bin + 1;
        // A constant leaks into bin 1 at its full level (bin 1 counts twice).
        const float leak = r.bin == 0 ? a : a / 2;
        if (k == r.bin) continue;
        EXPECT_NEAR(m[c][k], neighbour ? leak : 0.0f, 1e-4) << "channel " << c << " bin " << k;
      }
    }
    EXPECT_NEAR(hi, r.amplitude, 1e-4);
    EXPECT_NEAR(lo, 0.0f, 1e-4);
  }
}

TEST(SpectralProcessorTest, BinFrequenciesAreKTimesTheRateOverN) {
  auto p = SpectralProcessor::make(2048, 1024, 2, 512);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->bins(), 1024u);
  std::vector<float> f(1024);
  p->getFrequencies(f.data(), 44100.0);
  EXPECT_EQ(f[0], 0.0f);
  EXPECT_NEAR(f[1], 21.533203f, 1e-4);
  EXPECT_NEAR(f[1023], 1023 * 44100.0 / 2048.0, 1e-2);
  EXPECT_NEAR(f[512] - f[511], 44100.0 / 2048.0, 1e-3);
}

TEST(SpectralProcessorTest, ASpectrumIsMadeAtEveryHopAndMissingChannelsAreSilent) {
  auto p = SpectralProcessor::make(256, 128, 2, 512);
  ASSERT_NE(p, nullptr);
  auto mono = bin_sines(256, 8, 1.0f, 1, 500);
  EXPECT_EQ(feed(*p, mono, 100), (std::vector<bool>{false, true, true, true, false}))
      << "spectra at 128, 256 and 384";
  std::vector<float> left(128), right(128, -1.0f);
  AudioBufferListN<2> list;
  list.buffers[0] = AudioBuffer{1, 512, left.data()};
  list.buffers[1] = AudioBuffer{1, 512, right.data()};
  p->getMagnitude(list.list(), nullptr, nullptr);
  EXPECT_NEAR(left[8], 1.0f, 1e-4) << "the window from 128 to 383 is all sine";
  for (float v : right) ASSERT_EQ(v, 0.0f) << "the second channel was never given";
}

TEST(SpectralProcessorTest, SizesThatAreNoPowerOfTwoOrOutOfRangeAreRefused) {
  struct row {
    uint32_t n, hop, channels;
    bool made;
    const char* why;
  };
  const row rows[] = {
      {2048, 1024, 2, true, "the analyser's"},
      {16, 16, 1, true, "the smallest"},
      {300, 150, 2, false, "no power of two"},
      {0, 0, 2, false, "nothing"},
      {8, 4, 1, false, "below 16"},
      {256, 0, 2, false, "no hop"},
      {256, 512, 2, false, "a hop past the window"},
      {256, 128, 0, false, "no channel"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(SpectralProcessor::make(r.n, r.hop, r.channels, 512) != nullptr, r.made);
  }
}

// FFTW's planner is shared by every processor: threads that make and drop
// processors at once each get a working one.
TEST(SpectralProcessorTest, ProcessorsMadeOnSeveralThreadsAtOnceEachWork) {
  std::atomic<int> working{0};
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (uint32_t round = 0; round < 10; ++round) {
        const uint32_t n = 256u << ((t + round) % 3);
        auto p = SpectralProcessor::make(n, n, 1, 512);
        if (p == nullptr) continue;
        auto signal = bin_sines(n, 3, 1.0f, 1, n);
        feed(*p, signal, n);
        std::vector<float> m(n / 2);
        AudioBufferListN<1> list;
        list.buffers[0] = AudioBuffer{1, n * 2, m.data()};
        p->getMagnitude(list.list(), nullptr, nullptr);
        if (std::fabs(m[3] - 1.0f) < 1e-4f) ++working;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(working.load(), 40);
}

}  // namespace
}  // namespace tlv::au::test
