// The spectrum analyser: the bins' frequencies at each FFT size, refused
// sizes, short and wrong objects, magnitudes and meters of a sine and of
// silence, mono input, pass-through, the meters and spectrum right after a
// size change, and FFT changes and fetches while the render runs; static
// unit and shared object alike.
#include <atomic>
#include <cmath>
#include <thread>

#include "DataFixture.h"
#include "TalvoroAnalysis.h"

namespace tlv::test {
namespace {

using namespace au;
using plugins::TalvoroAnalysis;

constexpr uint32_t MAG_DATA = 64143, MAG_ARRAY = 64144, FREQ_DATA = 64145, FREQ_ARRAY = 64146;

Status get(Unit& unit, uint32_t id, void* object) {
  uint32_t size = 4;
  return unit.getProperty(id, ScopeGlobal, 0, object, &size);
}

Status set_fft(Unit& unit, float size) { return unit.setParameterAt(3, ScopeGlobal, 0, size, 0); }

float parameter(Unit& unit, uint32_t id) {
  float value = -1;
  EXPECT_EQ(unit.getParameter(id, ScopeGlobal, 0, &value), NoErr);
  return value;
}

// A property's values through a data of `bins` floats and through an empty
// array; both must agree.
std::vector<float> values_of(Unit& unit, uint32_t dataId, uint32_t arrayId, uint32_t bins) {
  Object data = new_data(bins * 4);
  EXPECT_EQ(get(unit, dataId, data.get()), NoErr);
  std::vector<float> values(data_floats(data), data_floats(data) + bins);
  Object array = new_array();
  EXPECT_EQ(get(unit, arrayId, array.get()), NoErr);
  EXPECT_EQ(count_of(array.get()), bins);
  for (uint32_t k = 0; k < bins && k < count_of(array.get()); ++k) {
    float v = -1;
    EXPECT_EQ(tlv_shim_array_float(array.get(), k, &v), TLV_SHIM_OK) << "item " << k << " is no Float32 number";
    EXPECT_EQ(v, values[k]) << "bin " << k;
  }
  return values;
}

TEST(Analysis, BinFrequenciesAtEachSize) {
  struct Row {
    const char* why;
    float size;  // 0: the default
    uint32_t bins;
  };
  const Row rows[] = {
      {"the default 2048: 1024 bins 21.53 Hz apart", 0, 1024},
      {"256", 256, 128},
      {"512", 512, 256},
      {"1024", 1024, 512},
      {"2048 set again", 2048, 1024},
  };
  for (const Side& side : SIDES) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(side.why) + ": " + row.why);
      Rig<TalvoroAnalysis> rig(side.shared, {0.5f, 0.5f});
      ASSERT_NE(rig.unit, nullptr);
      ASSERT_EQ(rig.unit->initialize(), NoErr);
      if (row.size != 0) {
        ASSERT_EQ(set_fft(*rig.unit, row.size), NoErr);
      }
      Outputs out(*rig.unit, 512);
      ASSERT_EQ(out.render(*rig.unit, 0), NoErr);
      const std::vector<float> hz = values_of(*rig.unit, FREQ_DATA, FREQ_ARRAY, row.bins);
      const double spacing = 44100.0 / (2.0 * row.bins);
      EXPECT_EQ(hz[0], 0.0f);
      EXPECT_NEAR(hz[1], spacing, 1e-3);
      EXPECT_NEAR(hz[row.bins - 1], spacing * (row.bins - 1), 1e-2);
      if (row.bins == 1024) {
        EXPECT_NEAR(hz[1], 21.533, 1e-3);
      }
      // A data of one float fewer is refused whole.
      Object shorter = new_data(row.bins * 4 - 1);
      data_floats(shorter)[1] = 9.0f;
      EXPECT_EQ(get(*rig.unit, FREQ_DATA, shorter.get()), ErrInvalidPropertyValue);
      EXPECT_EQ(get(*rig.unit, MAG_DATA, shorter.get()), ErrInvalidPropertyValue);
      EXPECT_EQ(data_floats(shorter)[1], 9.0f);
      EXPECT_EQ(parameter(*rig.unit, 3), row.size != 0 ? row.size : 2048.0f);
    }
  }
}

TEST(Analysis, RefusedSizesAndCalls) {
  Object data = new_data(4096);
  Object array = new_array();
  for (const Side& side : SIDES) {
    SCOPED_TRACE(side.why);
    Rig<TalvoroAnalysis> rig(side.shared, {0.5f, 0.5f});
    ASSERT_NE(rig.unit, nullptr);
    ASSERT_EQ(rig.unit->initialize(), NoErr);
    struct Row {
      const char* why;
      float size;
      Scope scope;
      Status status;
    };
    const Row rows[] = {
        {"0 is no size", 0, ScopeGlobal, ErrInvalidPropertyValue},
        {"300 is no power of 2", 300, ScopeGlobal, ErrInvalidPropertyValue},
        {"4096 is past 2048", 4096, ScopeGlobal, ErrInvalidPropertyValue},
        {"128 is below 256", 128, ScopeGlobal, ErrInvalidPropertyValue},
        {"1024.5 is no whole size", 1024.5f, ScopeGlobal, ErrInvalidPropertyValue},
        {"input scope", 1024, ScopeInput, ErrInvalidScope},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.why);
      EXPECT_EQ(rig.unit->setParameterAt(3, row.scope, 0, row.size, 0), row.status);
    }
    EXPECT_EQ(rig.unit->setParameterAt(0, ScopeOutput, 0, 1.0f, 0), ErrInvalidScope);
    Outputs out(*rig.unit, 512);
    ASSERT_EQ(out.render(*rig.unit, 0), NoErr);
    EXPECT_EQ(parameter(*rig.unit, 3), 2048.0f);
    values_of(*rig.unit, FREQ_DATA, FREQ_ARRAY, 1024);
    // The 4096-byte data fits 1024 bins; the wrong kinds of object do not.
    EXPECT_EQ(get(*rig.unit, MAG_DATA, data.get()), NoErr);
    EXPECT_EQ(get(*rig.unit, MAG_DATA, array.get()), ErrInvalidPropertyValue);
    EXPECT_EQ(get(*rig.unit, MAG_ARRAY, data.get()), ErrInvalidPropertyValue);
    EXPECT_EQ(get(*rig.unit, FREQ_ARRAY, nullptr), ErrInvalidPropertyValue);
    for (uint32_t id : {MAG_DATA, MAG_ARRAY, FREQ_DATA, FREQ_ARRAY}) {
      uint32_t size = 0;
      bool writable = false;
      EXPECT_EQ(rig.unit->getPropertyInfo(id, ScopeOutput, 3, &size, &writable), NoErr);
      EXPECT_EQ(size, 4u);
      EXPECT_TRUE(writable);
    }
    const char* names[] = {"Max Magnitude", "Min Magnitude", "Sum of All Magnitudes",
                           "Size of FFT (must be power of 2)"};
    for (uint32_t id = 0; id < 4; ++id) {
      ParameterInfo info{};
      ASSERT_EQ(rig.unit->getParameterInfo(ScopeGlobal, id, info), NoErr);
      EXPECT_STREQ(info.name, names[id]);
    }
    ParameterInfo other{};
    EXPECT_EQ(rig.unit->getParameterInfo(ScopeGlobal, 4, other), ErrInvalidParameter);
    EXPECT_EQ(rig.unit->getParameterInfo(ScopeInput, 0, other), ErrInvalidParameter);
    EXPECT_EQ(rig.unit->version(), 0x00010000u);
  }
}

// A sine at bin 10's centre reads its amplitude there once a window is full;
// silence after it brings every meter to 0 after a full window of silence.
TEST(Analysis, MagnitudesAndMeters) {
  struct Row {
    const char* why;
    uint32_t channels;
    float amplitude;
    float bin10, maximum;
  };
  const Row rows[] = {
      {"stereo sine of 0.5 at bin 10", 2, 0.5f, 0.5f, 0.5f},
      {"mono input is analysed on its own channel", 1, 0.25f, 0.25f, 0.25f},
      {"silence reads 0 everywhere", 2, 0.0f, 0.0f, 0.0f},
  };
  const double hertz = 10 * 44100.0 / 2048;
  for (const Side& side : SIDES) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(side.why) + ": " + row.why);
      Rig<TalvoroAnalysis> rig(side.shared, std::make_unique<SineSource>(row.channels, hertz, row.amplitude),
                               row.channels);
      ASSERT_NE(rig.unit, nullptr);
      ASSERT_EQ(rig.unit->initialize(), NoErr);
      rig.input->initialize();
      Outputs out(*rig.unit, 512);
      for (uint32_t k = 0; k < 8; ++k) {
        ASSERT_EQ(out.render(*rig.unit, double(k) * 512), NoErr);
        for (uint32_t i = 0; i < 512; i += 97) {
          const auto v = float(row.amplitude * std::sin(2 * M_PI * hertz * ((k * 512.0 + i) / 44100.0)));
          ASSERT_EQ(out.channels[0][i], v) << "the output is the input";
          ASSERT_EQ(out.channels[1][i], row.channels == 2 ? v : 0.0f);
        }
      }
      const std::vector<float> mags = values_of(*rig.unit, MAG_DATA, MAG_ARRAY, 1024);
      EXPECT_NEAR(mags[10], row.bin10, 1e-3);
      EXPECT_NEAR(parameter(*rig.unit, 0), row.maximum, 1e-3);
      EXPECT_NEAR(parameter(*rig.unit, 1), 0.0f, 1e-3);
      float sum = 0;
      for (float m : mags) sum += std::fabs(m);
      EXPECT_NEAR(parameter(*rig.unit, 2), sum, 1e-3);
      EXPECT_GE(parameter(*rig.unit, 2), row.bin10 * 0.99f);
    }
  }
}

TEST(Analysis, SilenceAfterSoundClearsTheMeters) {
  for (const Side& side : SIDES) {
    SCOPED_TRACE(side.why);
    Rig<TalvoroAnalysis> rig(side.shared, std::make_unique<SineSource>(2, 1000.0, 0.5f), 2);
    ASSERT_NE(rig.unit, nullptr);
    ASSERT_EQ(rig.unit->initialize(), NoErr);
    rig.input->initialize();
    Outputs out(*rig.unit, 512);
    for (uint32_t k = 0; k < 6; ++k) ASSERT_EQ(out.render(*rig.unit, double(k) * 512), NoErr);
    EXPECT_GT(parameter(*rig.unit, 0), 0.1f);
    rig.unit->setInputSource(0, nullptr);  // no input: silence
    for (uint32_t k = 6; k < 12; ++k) ASSERT_EQ(out.render(*rig.unit, double(k) * 512), NoErr);
    EXPECT_EQ(parameter(*rig.unit, 0), 0.0f);
    EXPECT_EQ(parameter(*rig.unit, 1), 0.0f);
    EXPECT_EQ(parameter(*rig.unit, 2), 0.0f);
    EXPECT_EQ(out.channels[0][511], 0.0f);
  }
}

// After a size change, from the first slice that takes the new analysis up:
// the fetched spectrum has the new size's bins (all 0 until its first
// spectrum) and the meters are that spectrum's; once a window of the new
// size has come in, the sine (861.33 Hz: bin 5 at 256, 40 at 2048) peaks in
// its bin at the new size. Slices shorter than the new hop complete no
// spectrum in the slice that takes the analysis up.
TEST(Analysis, MetersAndSpectrumFollowASizeChange) {
  struct Row {
    const char* why;
    uint32_t from, to;  // FFT sizes
    uint32_t frames;    // per slice after the change
  };
  const Row rows[] = {
      {"2048 to 256 in slices of 64: the first slice makes no spectrum", 2048, 256, 64},
      {"2048 to 256 in slices of 512: the first slice makes spectra", 2048, 256, 512},
      {"256 to 2048 in slices of 512: two slices before the first spectrum", 256, 2048, 512},
      {"512 to 1024 in slices of 256", 512, 1024, 256},
  };
  const double hertz = 5 * 44100.0 / 256;
  for (const Side& side : SIDES) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(side.why) + ": " + row.why);
      Rig<TalvoroAnalysis> rig(side.shared, std::make_unique<SineSource>(2, hertz, 0.5f), 2);
      ASSERT_NE(rig.unit, nullptr);
      ASSERT_EQ(set_fft(*rig.unit, float(row.from)), NoErr);
      ASSERT_EQ(rig.unit->initialize(), NoErr);
      rig.input->initialize();
      double at = 0;
      Outputs before(*rig.unit, 512);
      for (; at < 2 * row.from; at += 512) ASSERT_EQ(before.render(*rig.unit, at), NoErr);
      const auto peak_of = [](const std::vector<float>& mags) {
        return uint32_t(std::max_element(mags.begin(), mags.end()) - mags.begin());
      };
      ASSERT_EQ(peak_of(values_of(*rig.unit, MAG_DATA, MAG_ARRAY, row.from / 2)), row.from * 5 / 256);

      ASSERT_EQ(set_fft(*rig.unit, float(row.to)), NoErr);
      const uint32_t bins = row.to / 2;
      Outputs out(*rig.unit, row.frames);
      for (uint32_t since = row.frames; since < row.to + row.frames; since += row.frames, at += row.frames) {
        SCOPED_TRACE(std::to_string(since) + " frames since the change");
        ASSERT_EQ(out.render(*rig.unit, at), NoErr);
        const std::vector<float> mags = values_of(*rig.unit, MAG_DATA, MAG_ARRAY, bins);
        ASSERT_EQ(mags.size(), bins);
        const auto [lo, hi] = std::minmax_element(mags.begin(), mags.end());
        float sum = 0;
        for (float m : mags) sum += std::fabs(m);
        EXPECT_EQ(parameter(*rig.unit, 0), *hi);
        EXPECT_EQ(parameter(*rig.unit, 1), *lo);
        EXPECT_NEAR(parameter(*rig.unit, 2), sum, 1e-5 * sum);
        if (since < bins) {
          EXPECT_EQ(*hi, 0.0f) << "no spectrum of the new size yet";
        }
        if (since >= row.to) {  // the last slice: a whole window of the new size
          EXPECT_EQ(peak_of(mags), row.to * 5 / 256);
          EXPECT_NEAR(*hi, 0.5f, 1e-3);
        }
      }
    }
  }
}

// FFT changes and fetches on other threads while slices render: the render
// makes no forbidden call, and every fetch is one whole spectrum of one of
// the sizes set.
TEST(Analysis, SizeChangesAndFetchesWhileRendering) {
  for (const Side& side : SIDES) {
    SCOPED_TRACE(side.why);
    Rig<TalvoroAnalysis> rig(side.shared, std::make_unique<SineSource>(2, 1000.0, 0.5f), 2);
    ASSERT_NE(rig.unit, nullptr);
    ASSERT_EQ(rig.unit->initialize(), NoErr);
    rig.input->initialize();
    std::atomic<bool> stop{false};
    std::atomic<int> changes{0}, fetches{0};
    std::atomic<bool> whole{true};
    std::thread changer([&] {
      const float sizes[] = {256, 512, 1024, 2048};
      for (int i = 0; !stop.load() && i < 60; ++i) {
        if (set_fft(*rig.unit, sizes[i % 4]) == NoErr) changes.fetch_add(1);
        std::this_thread::yield();
      }
    });
    std::thread fetcher([&] {
      for (int i = 0; !stop.load() && i < 200; ++i) {
        Object array = new_array();
        if (get(*rig.unit, MAG_ARRAY, array.get()) != NoErr) whole = false;
        const uint32_t n = count_of(array.get());
        if (n != 128 && n != 256 && n != 512 && n != 1024) whole = false;
        float v = 0;
        for (uint32_t k = 0; k < n; k += 31)
          if (tlv_shim_array_float(array.get(), k, &v) != TLV_SHIM_OK || !std::isfinite(v)) whole = false;
        fetches.fetch_add(1);
      }
    });
    Outputs out(*rig.unit, 256);
    uint64_t forbidden = 0;
    for (int k = 0; k < 400; ++k) ASSERT_EQ(out.render(*rig.unit, double(k) * 256, &forbidden), NoErr);
    while (changes.load() < 4 || fetches.load() < 4) {
      ASSERT_EQ(out.render(*rig.unit, 0, &forbidden), NoErr);
      std::this_thread::yield();
    }
    stop = true;
    changer.join();
    fetcher.join();
    EXPECT_EQ(forbidden, 0u);
    EXPECT_TRUE(whole.load());
  }
}

}  // namespace
}  // namespace tlv::test
