// The split, noise and channel router units on their static classes and
// through their shared objects: gain glides and bus order, the per-unit noise
// generator and its scaling by the input, the router's map and its element
// range, silence after failed pulls and past the input's channels, the
// conventions every unit keeps, and renders that neither allocate nor lock.
// Thread: the test's own renders as the render thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <atomic>
#include <functional>
#include <thread>

#include "RenderThreadCounter.h"
#include "SignalFixture.h"
#include "TalvoroChannelSplit.h"
#include "TalvoroNoise.h"
#include "TalvoroSplit.h"

namespace tlv::test {
namespace {

using namespace au;
using plugins::TalvoroChannelSplit;
using plugins::TalvoroNoise;
using plugins::TalvoroSplit;

// Most tests here render N frames at a time, and the split's gain glide is checked over exactly
// that length. As 256 is a power of two, each fraction (k + 1) / N in the expected values is
// exact.
constexpr uint32_t N = 256;

// ---- split ----------------------------------------------------------------------

struct SplitRow {
  const char* why;
  float gain0, gain1;
  // slice 1 of each bus: frame k carries (0.7 + (gain - 0.7) (k + 1) / N) × input
};

// Both gains are set before initialize, yet the first slice must still start its glide from 0.7.
// For the row with bus 1 at 0, channel 0 carries (0.7 - 0.7 / 256) × 0.5, about 0.3486, at frame 0
// and 0 at frame 255. Slice 1 must then stay at 0.
TEST(Split, GainsGlideFromThePreviousValueAcrossOneSliceThenHold) {
  const SplitRow rows[] = {
      {"defaults hold at 0.7", 0.7f, 0.7f},
      {"bus 1 at 0 from the start ramps 0.7 to 0, then is silent", 0.7f, 0.0f},
      {"both buses move, one up and one down", 1.0f, 0.25f},
  };
  // The channels differ in size and sign, so swapped channels, or one channel written to both,
  // would miss the expected values.
  const float input[2] = {0.5f, -0.25f};
  for (const Side& side : SIDES)
    for (const SplitRow& row : rows) {
      SCOPED_TRACE(std::string(side.why) + ": " + row.why);
      SignalRig rig = SignalRig::of<TalvoroSplit>(side.shared, {2}, {2, 2});
      ASSERT_NE(rig.unit, nullptr);
      rig.feed(0, {input[0], input[1]});
      ASSERT_EQ(rig.unit->setParameterAt(TalvoroSplit::PARAM_GAIN_BUS0, ScopeGlobal, 0, row.gain0, 0), NoErr);
      ASSERT_EQ(rig.unit->setParameterAt(TalvoroSplit::PARAM_GAIN_BUS1, ScopeGlobal, 0, row.gain1, 0), NoErr);
      ASSERT_EQ(rig.unit->initialize(), NoErr);
      for (int slice = 0; slice < 2; ++slice) {
        // A braced list evaluates from left to right, so bus 0 is pulled before bus 1, both at the
        // same sample time. The opposite order has its own test below.
        const Slice bus[2] = {render_slice(*rig.unit, 0, slice * N, N), render_slice(*rig.unit, 1, slice * N, N)};
        const float gain[2] = {row.gain0, row.gain1};
        for (uint32_t b = 0; b < 2; ++b) {
          ASSERT_EQ(bus[b].status, NoErr);
          ASSERT_EQ(bus[b].channels.size(), 2u);
          for (uint32_t j = 0; j < 2; ++j)
            for (uint32_t k = 0; k < N; ++k) {
              // k + 1 rather than k: frame 0 is already one step away from the old gain, and the
              // last frame lands on the new one. That is why the next slice can be held against
              // the plain gain.
              const double g = slice == 0 ? 0.7 + (gain[b] - 0.7) * double(k + 1) / N : gain[b];
              ASSERT_NEAR(bus[b].channels[j][k], g * input[j], 1e-5) << "bus " << b << " channel " << j
                                                                       << " frame " << k << " slice " << slice;
            }
        }
      }
    }
}

// The same slice is rendered on two rigs, bus 0 first on one and bus 1 first on the other, and the
// results are compared bus by bus.
TEST(Split, EitherBusPulledFirstGetsTheSameSlice) {
  for (const Side& side : SIDES) {
    SCOPED_TRACE(side.why);
    Slice first[2], second[2];
    for (int order = 0; order < 2; ++order) {
      // Each order needs a fresh rig: the glide happens in the first slice only, so a reused rig
      // would be compared after its gains had settled.
      SignalRig rig = SignalRig::of<TalvoroSplit>(side.shared, {2}, {2, 2});
      ASSERT_NE(rig.unit, nullptr);
      rig.feed(0, {0.5f, 0.5f});
      // Only bus 0 moves, from 0.7 to 0.2. A glide that advanced on every pull, not once per
      // slice, would then depend on which bus came first.
      ASSERT_EQ(rig.unit->setParameterAt(TalvoroSplit::PARAM_GAIN_BUS0, ScopeGlobal, 0, 0.2f, 0), NoErr);
      ASSERT_EQ(rig.unit->initialize(), NoErr);
      // Results are stored by bus number, not by pull order. With order 1, a is 1, so bus 1 is
      // rendered first but still lands in slot 1.
      Slice* into = order == 0 ? first : second;
      const uint32_t a = order == 0 ? 0 : 1;
      into[a] = render_slice(*rig.unit, a, 0, N);
      into[1 - a] = render_slice(*rig.unit, 1 - a, 0, N);
    }
    // The comparison is exact, with no tolerance, as the order of pulls must not change even the
    // rounding.
    for (uint32_t b = 0; b < 2; ++b) EXPECT_EQ(first[b].channels, second[b].channels) << "bus " << b;
    // Gains apply once per slice however often the buses are pulled.
    EXPECT_NEAR(first[0].channels[0][N - 1], 0.2f * 0.5f, 1e-6);
  }
}

struct MissingInputRow {
  const char* why;
  // When true, values is not used and the source is set up with two channels.
  bool failing;               // a source whose pull fails, else a constant source
  std::vector<float> values;  // the constant source's channels
  std::vector<float> expect;  // per output channel, on both buses (gain 0.7 steady)
};

// No gain is set, so both buses hold 0.7 from the first frame and one slice is enough: the mono
// row expects 0.7 × 0.5 = 0.35 on channel 0.
TEST(Split, ChannelsTheInputLacksAndFailedPullsAreSilence) {
  const MissingInputRow rows[] = {
      {"failed pull: every channel of both buses is 0", true, {}, {0.0f, 0.0f}},
      {"mono input: channel 1 of both buses is 0", false, {0.5f}, {0.35f, 0.0f}},
  };
  for (const Side& side : SIDES)
    for (const MissingInputRow& row : rows) {
      SCOPED_TRACE(std::string(side.why) + ": " + row.why);
      // The input bus takes its channel count from the row, while both outputs stay stereo. That
      // leaves channel 1 without an input in the mono row.
      SignalRig rig = SignalRig::of<TalvoroSplit>(side.shared, {row.failing ? 2u : uint32_t(row.values.size())},
                                                  {2, 2});
      ASSERT_NE(rig.unit, nullptr);
      if (row.failing)
        rig.feedFailing(0, 2);
      else
        rig.feed(0, row.values);
      ASSERT_EQ(rig.unit->initialize(), NoErr);
      for (uint32_t b = 0; b < 2; ++b) {
        const Slice s = render_slice(*rig.unit, b, 0, N);
        // A failed pull is not passed on to the caller: the render still returns NoErr, and the
        // silence is the only sign of it.
        ASSERT_EQ(s.status, NoErr);
        for (uint32_t j = 0; j < 2; ++j)
          for (uint32_t k = 0; k < N; ++k)
            ASSERT_NEAR(s.channels[j][k], row.expect[j], 1e-6) << "bus " << b << " channel " << j << " frame " << k;
      }
    }
}

// ---- noise ----------------------------------------------------------------------

struct NoiseRow {
  const char* why;
  bool input;
  float value;     // the input's constant
  // A negative input turns the range over: 0..1 times -1 gives -1..0, so low is the input's value
  // and high is 0.
  float low, high; // every sample in [low, high]
};

TEST(Noise, UniformValuesScaledByInputChannelZeroOnEveryChannel) {
  const NoiseRow rows[] = {
      {"no input: 0..1", false, 0.0f, 0.0f, 1.0f},
      {"input 0.5: 0..0.5", true, 0.5f, 0.0f, 0.5f},
      {"input -1: -1..0", true, -1.0f, -1.0f, 0.0f},
      {"input 0: silence", true, 0.0f, 0.0f, 0.0f},
  };
  for (const Side& side : SIDES)
    for (const NoiseRow& row : rows) {
      SCOPED_TRACE(std::string(side.why) + ": " + row.why);
      SignalRig rig = SignalRig::of<TalvoroNoise>(side.shared, {2}, {2});
      ASSERT_NE(rig.unit, nullptr);
      // Channel 1 of the input differs: only channel 0 scales the noise.
      if (row.input) rig.feed(0, {row.value, 100.0f});
      ASSERT_EQ(rig.unit->initialize(), NoErr);
      std::vector<float> all;
      // 16 slices give 4096 samples, enough for the statistical checks below. The chance that none
      // falls in the lowest hundredth of the range is 0.99^4096, about 1 in 10^18.
      for (uint32_t slice = 0; slice < 16; ++slice) {
        const Slice s = render_slice(*rig.unit, 0, slice * N, N);
        ASSERT_EQ(s.status, NoErr);
        ASSERT_EQ(s.channels[0], s.channels[1]) << "both channels carry the same noise";
        all.insert(all.end(), s.channels[0].begin(), s.channels[0].end());
      }
      const auto [lo, hi] = std::minmax_element(all.begin(), all.end());
      EXPECT_GE(*lo, row.low);
      EXPECT_LE(*hi, row.high);
      // Uniform over the range: both ends reached closely, the mean in the middle.
      const double width = double(row.high) - row.low;
      double sum = 0;
      for (float x : all) sum += x;
      // The tolerance grows with the row's range: 0.01 for 0..1, 0.005 for 0..0.5. For the silent
      // row the width is 0 and only the 1e-9 remains.
      EXPECT_NEAR(*lo, row.low, 0.01 * width + 1e-9);
      EXPECT_NEAR(*hi, row.high, 0.01 * width + 1e-9);
      // The mean of 4096 uniform values has a standard deviation of about 0.0045 of the width, so
      // 0.02 allows more than four of them.
      EXPECT_NEAR(sum / double(all.size()), (double(row.low) + row.high) / 2, 0.02 * width + 1e-9);
    }
}

TEST(Noise, EachUnitHasItsOwnGenerator) {
  for (const Side& side : SIDES) {
    SCOPED_TRACE(side.why);
    SignalRig a = SignalRig::of<TalvoroNoise>(side.shared, {2}, {2});
    SignalRig b = SignalRig::of<TalvoroNoise>(side.shared, {2}, {2});
    ASSERT_NE(a.unit, nullptr);
    ASSERT_NE(b.unit, nullptr);
    ASSERT_EQ(a.unit->initialize(), NoErr);
    ASSERT_EQ(b.unit->initialize(), NoErr);
    // Interleaved renders: a shared generator would hand each unit every
    // other value, and a per-unit one seeded alike would repeat the other.
    const Slice a1 = render_slice(*a.unit, 0, 0, N), b1 = render_slice(*b.unit, 0, 0, N);
    // Whole slices are compared, so a few values that happen to agree do not fail the test.
    EXPECT_NE(a1.channels[0], b1.channels[0]);
    // The generator moves every frame (two equal neighbours in 256 floats
    // of uniform noise: about 1 in 30,000).
    EXPECT_EQ(std::adjacent_find(a1.channels[0].begin(), a1.channels[0].end()), a1.channels[0].end());
  }
}

TEST(Noise, FailedPullPrintsOneLineAndRendersNoiseWithoutInput) {
  for (const Side& side : SIDES) {
    SCOPED_TRACE(side.why);
    SignalRig rig = SignalRig::of<TalvoroNoise>(side.shared, {2}, {2});
    ASSERT_NE(rig.unit, nullptr);
    rig.feedFailing(0, 2);
    ASSERT_EQ(rig.unit->initialize(), NoErr);
    // Capture starts after initialize, so only what the two renders print is compared. The asserts
    // wait until the capture has ended, as an early return would leave stdout redirected.
    testing::internal::CaptureStdout();
    const Slice s1 = render_slice(*rig.unit, 0, 0, N);
    const Slice s2 = render_slice(*rig.unit, 0, N, N);
    const std::string printed = testing::internal::GetCapturedStdout();
    // The line is printed for each failed pull, not once per unit: two slices, two lines.
    EXPECT_EQ(printed, "Error pulling data from input 0\nError pulling data from input 0\n");
    ASSERT_EQ(s1.status, NoErr);
    ASSERT_EQ(s2.status, NoErr);
    const auto [lo, hi] = std::minmax_element(s1.channels[0].begin(), s1.channels[0].end());
    EXPECT_GE(*lo, 0.0f);
    EXPECT_LE(*hi, 1.0f);
    // Unscaled noise passes 0.5 almost surely: 256 uniform values all at or below it have a chance
    // of 1 in 2^256.
    EXPECT_GT(*hi, 0.5f) << "the noise is not scaled by a missing input";
  }
}

// ---- channel router ---------------------------------------------------------------

struct RouteRow {
  const char* why;
  std::vector<float> input;   // constant per input channel
  uint32_t outputs;           // output channels
  // The element is the input channel counted from 0, and its value is the output channel counted
  // from 1, with 0 for not routed. So {2, 1} sends input 0 to output 1 and input 1 to output 0.
  std::vector<float> map;     // entries set from element 0 on
  std::vector<float> expect;  // per output channel
};

// Entries that name no output are dropped without disturbing the others: with {3, 1} on stereo,
// input 0 goes nowhere and input 1 still reaches output 0. In the mono row the entry 1 belongs to
// input channel 1, which does not exist, so output 0 stays silent.
TEST(ChannelRouter, MapsInputChannelsToOutputChannels) {
  const RouteRow rows[] = {
      {"nothing routed at first: silence", {0.25f, 0.5f}, 2, {}, {0.0f, 0.0f}},
      {"{2, 1} swaps stereo", {0.25f, 0.5f}, 2, {2, 1}, {0.5f, 0.25f}},
      {"{1, 1}: the later input wins output 0, output 1 silent", {0.25f, 0.5f}, 2, {1, 1}, {0.5f, 0.0f}},
      {"entry 3 on a stereo output drops the channel", {0.25f, 0.5f}, 2, {3, 1}, {0.5f, 0.0f}},
      {"entries truncate: 2.9 is 2, -1 drops", {0.25f, 0.5f}, 2, {2.9f, -1.0f}, {0.0f, 0.25f}},
      {"four inputs to two outputs", {0.1f, 0.2f, 0.3f, 0.4f}, 2, {0, 0, 1, 2}, {0.3f, 0.4f}},
      {"mono input: only its own entry counts", {0.75f}, 3, {3, 1}, {0.0f, 0.0f, 0.75f}},
  };
  for (const Side& side : SIDES)
    for (const RouteRow& row : rows) {
      SCOPED_TRACE(std::string(side.why) + ": " + row.why);
      SignalRig rig = SignalRig::of<TalvoroChannelSplit>(side.shared, {uint32_t(row.input.size())}, {row.outputs});
      ASSERT_NE(rig.unit, nullptr);
      rig.feed(0, row.input);
      // Elements past the row's list keep their initial 0, which is what makes the row with an
      // empty map silent.
      for (uint32_t e = 0; e < row.map.size(); ++e)
        ASSERT_EQ(rig.unit->setParameterAt(0, ScopeGlobal, e, row.map[e], 0), NoErr);
      ASSERT_EQ(rig.unit->initialize(), NoErr);
      const Slice s = render_slice(*rig.unit, 0, 0, N);
      ASSERT_EQ(s.status, NoErr);
      ASSERT_EQ(s.channels.size(), row.expect.size());
      // Equality is exact here, unlike in the split tests, because a routed sample must arrive
      // unchanged.
      for (uint32_t c = 0; c < row.expect.size(); ++c)
        EXPECT_EQ(s.channels[c], std::vector<float>(N, row.expect[c])) << "output channel " << c;
    }
}

TEST(ChannelRouter, FailedPullIsSilence) {
  for (const Side& side : SIDES) {
    SCOPED_TRACE(side.why);
    SignalRig rig = SignalRig::of<TalvoroChannelSplit>(side.shared, {2}, {2});
    ASSERT_NE(rig.unit, nullptr);
    rig.feedFailing(0, 2);
    // Entries 1 and 2 route both channels straight through, so the silence must come from the
    // failed pull and not from an empty map.
    ASSERT_EQ(rig.unit->setParameterAt(0, ScopeGlobal, 0, 1, 0), NoErr);
    ASSERT_EQ(rig.unit->setParameterAt(0, ScopeGlobal, 1, 2, 0), NoErr);
    ASSERT_EQ(rig.unit->initialize(), NoErr);
    const Slice s = render_slice(*rig.unit, 0, 0, N);
    ASSERT_EQ(s.status, NoErr);
    for (uint32_t c = 0; c < 2; ++c) EXPECT_EQ(s.channels[c], std::vector<float>(N, 0.0f)) << "channel " << c;
  }
}

struct ElementRow {
  const char* why;
  uint32_t element;
  // Expected from both the set and the get of this element.
  Status status;
};

TEST(ChannelRouter, MapElementsStopAt64ForGetAndSet) {
  const ElementRow rows[] = {
      {"first entry", 0, NoErr},
      {"last entry", 63, NoErr},
      {"one past the map", 64, ErrInvalidElement},
      {"far past the map", 100000, ErrInvalidElement},
  };
  for (const Side& side : SIDES)
    for (const ElementRow& row : rows) {
      SCOPED_TRACE(std::string(side.why) + ": " + row.why);
      // A new unit for each row, so that no value set by an earlier row can be found in the map.
      std::shared_ptr<Unit> unit = open_unit<TalvoroChannelSplit>(side.shared);
      ASSERT_NE(unit, nullptr);
      EXPECT_EQ(unit->setParameterAt(0, ScopeGlobal, row.element, 5.0f, 0), row.status);
      // Neither the initial 0 nor the 5 that is set, so a get that returned NoErr without writing
      // would be noticed.
      float value = -3.0f;
      EXPECT_EQ(unit->getParameter(0, ScopeGlobal, row.element, &value), row.status);
      if (row.status == NoErr) {
        EXPECT_EQ(value, 5.0f);
      }
      // The neighbours of a refused element are untouched.
      EXPECT_EQ(unit->getParameter(0, ScopeGlobal, 62, &value), NoErr);
      EXPECT_EQ(value, 0.0f);
    }
}

// A map entry is read once per slice: a slice carries one input channel (or
// silence) on each output channel whole, however the map changes meanwhile.
TEST(ChannelRouter, MapChangedWhileRenderingRoutesWholeSlices) {
  for (const Side& side : SIDES) {
    SCOPED_TRACE(side.why);
    SignalRig rig = SignalRig::of<TalvoroChannelSplit>(side.shared, {2}, {2});
    ASSERT_NE(rig.unit, nullptr);
    rig.feed(0, {0.25f, 0.5f});
    ASSERT_EQ(rig.unit->initialize(), NoErr);
    std::atomic<bool> stop{false};
    std::thread setter([&] {
      // Even k sets the map to {1, 2}, straight through, and odd k to {2, 1}, swapped. The two
      // entries are set one after the other, so a slice may also meet {1, 1} or {2, 2}, where one
      // output is silent.
      for (uint32_t k = 0; !stop.load(); ++k) {
        rig.unit->setParameterAt(0, ScopeGlobal, 0, float(1 + k % 2), 0);
        rig.unit->setParameterAt(0, ScopeGlobal, 1, float(2 - k % 2), 0);
      }
    });
    for (uint32_t slice = 0; slice < 200; ++slice) {
      // Short slices of 64 frames give many slice boundaries for the setter to fall between.
      const Slice s = render_slice(*rig.unit, 0, slice * 64.0, 64);
      ASSERT_EQ(s.status, NoErr);
      for (uint32_t c = 0; c < 2; ++c) {
        const float first = s.channels[c][0];
        // The two inputs hold different constants, so the first frame alone tells which input, or
        // silence, the channel carries. The rest of the slice must then repeat it.
        ASSERT_TRUE(first == 0.0f || first == 0.25f || first == 0.5f) << first;
        ASSERT_EQ(s.channels[c], std::vector<float>(64, first)) << "slice " << slice << " channel " << c;
      }
    }
    stop = true;
    setter.join();
  }
}

// ---- every unit -------------------------------------------------------------------

struct UnitRow {
  const char* why;
  // The unit's class is a template argument, so each row wraps its own open_unit call. The bool
  // picks the shared object over the static class.
  std::function<std::shared_ptr<Unit>(bool)> open;
  std::vector<std::string> names;  // parameter ids 0.. in the global scope
};

TEST(GlueUnits, ParameterInfoAndConventions) {
  const UnitRow rows[] = {
      {"split", [](bool s) { return open_unit<TalvoroSplit>(s); }, {"Gain For Bus0", "Gain For Bus1"}},
      {"noise", [](bool s) { return open_unit<TalvoroNoise>(s); }, {}},
      {"channel router", [](bool s) { return open_unit<TalvoroChannelSplit>(s); }, {"Channel Map"}},
  };
  for (const Side& side : SIDES)
    for (const UnitRow& row : rows) {
      SCOPED_TRACE(std::string(side.why) + ": " + row.why);
      std::shared_ptr<Unit> unit = row.open(side.shared);
      ASSERT_NE(unit, nullptr);
      EXPECT_EQ(unit->version(), 0x00010000u);
      // The noise unit lists no names, so this loop is skipped for it and its id 0 must be refused
      // below.
      for (uint32_t id = 0; id < row.names.size(); ++id) {
        ParameterInfo info{};
        ASSERT_EQ(unit->getParameterInfo(ScopeGlobal, id, info), NoErr);
        EXPECT_STREQ(info.name, row.names[id].c_str());
        EXPECT_EQ(info.flags & (ParamIsReadable | ParamIsWritable | ParamHasName),
                  ParamIsReadable | ParamIsWritable | ParamHasName);
        EXPECT_EQ(unit->getParameterValueStrings(ScopeGlobal, id), ErrInvalidProperty);
      }
      ParameterInfo info{};
      EXPECT_EQ(unit->getParameterInfo(ScopeGlobal, uint32_t(row.names.size()), info), ErrInvalidParameter);
      // A refused id still fills in these two flags: info was zeroed just before the call.
      EXPECT_EQ(info.flags, ParamIsReadable | ParamIsWritable);
      // Id 0 exists in the global scope for these units, so a refusal here is due to the input
      // scope alone.
      if (!row.names.empty()) {
        ParameterInfo wrong{};
        EXPECT_EQ(unit->getParameterInfo(ScopeInput, 0, wrong), ErrInvalidParameter);
      }
      EXPECT_FALSE(unit->supportsTail());
      ASSERT_EQ(unit->initialize(), NoErr);
      // The format uses the unit's own sample rate and is passed with its full size. The refusal
      // expected below is ErrPropertyNotWritable, not a complaint about the size.
      const StreamFormat f = canonicalFormat(unit->sampleRate(), 1);
      EXPECT_EQ(unit->setProperty(PropStreamFormat, ScopeOutput, 0, &f, sizeof f), ErrPropertyNotWritable);
    }
  // The ranges the parameters describe.
  ParameterInfo info{};
  // Units constructed directly answer parameter queries without being initialized.
  TalvoroSplit split;
  ASSERT_EQ(split.getParameterInfo(ScopeGlobal, 1, info), NoErr);
  EXPECT_EQ(info.unit, uint32_t(UnitLinearGain));
  EXPECT_EQ(info.maxValue, 1.0f);
  EXPECT_EQ(info.defaultValue, 0.7f);
  TalvoroChannelSplit router;
  ASSERT_EQ(router.getParameterInfo(ScopeGlobal, 0, info), NoErr);
  EXPECT_EQ(info.unit, uint32_t(UnitIndexed));
  // An entry can name outputs 1 to 64, with 0, the default, for not routed.
  EXPECT_EQ(info.maxValue, 64.0f);
  EXPECT_EQ(info.defaultValue, 0.0f);
}

TEST(GlueUnits, RendersNeitherAllocateNorLock) {
  // All rigs are built, fed and initialized before the first counted render, so allocations made
  // during setup stay out of the count.
  std::vector<SignalRig> rigs;
  for (const Side& side : SIDES) {
    rigs.push_back(SignalRig::of<TalvoroSplit>(side.shared, {2}, {2, 2}));
    rigs.push_back(SignalRig::of<TalvoroNoise>(side.shared, {2}, {2}));
    rigs.push_back(SignalRig::of<TalvoroChannelSplit>(side.shared, {2}, {2}));
  }
  for (SignalRig& rig : rigs) {
    ASSERT_NE(rig.unit, nullptr);
    rig.feed(0, {0.5f, 0.25f});
    // The status is ignored on purpose, since the noise unit has no parameter to accept it. For
    // the split, bus 0 now glides from 0.7 to 0.3 in its first slice, so the glide is counted as
    // well as the hold.
    rig.unit->setParameterAt(0, ScopeGlobal, 0, 0.3f, 0);  // a gain, a map entry; noise has none
    ASSERT_EQ(rig.unit->initialize(), NoErr);
  }
  std::vector<float> left(N), right(N);
  AudioBufferListN<2> io;
  // One channel per buffer, sized in bytes: 256 frames × 4 bytes per float = 1024.
  io.buffers[0] = AudioBuffer{1, N * 4, left.data()};
  io.buffers[1] = AudioBuffer{1, N * 4, right.data()};
  uint64_t calls = 0;
  for (SignalRig& rig : rigs)
    for (uint32_t slice = 0; slice < 4; ++slice)
      for (uint32_t bus = 0; bus < rig.unit->outputCount(); ++bus) {
        uint32_t flags = 0;
        // Every bus of a unit is rendered at the same time before the slice advances, as the
        // split's two buses share one slice.
        const TimeStamp ts = time_at(slice * N);
        // A new mark for each render, placed after the time stamp is made, keeps the test's own
        // work between renders out of the count.
        RenderThreadMark mark;
        ASSERT_EQ(rig.unit->renderBus(&flags, ts, bus, N, io.list()), NoErr);
        calls += mark.counts().total();
      }
  // The first slice of each unit is included, so work put off until the first render would show up
  // here too.
  EXPECT_EQ(calls, 0u);
}

}  // namespace
}  // namespace tlv::test
