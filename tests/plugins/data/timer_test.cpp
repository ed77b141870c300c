// The timer: the count in the output and the shared data, the published
// input value and its channel, the count carried over from the data, the
// Float32 plateau, every sample against the count stepped in Float32 (mono
// and stereo, across 2^24 and below -2^24), refused objects, the data kept
// alive while held and let go when replaced, and sets while the render runs;
// static unit and shared object alike.
#include <atomic>
#include <cmath>
#include <thread>

#include "DataFixture.h"
#include "TalvoroTimer.h"

namespace tlv::test {
namespace {

using namespace au;
using plugins::TalvoroTimer;

constexpr uint32_t PROP_SHARED = 64242;
constexpr double SCALE = 16777215.0;

float level(double count) { return float(count / SCALE); }

Status set_shared(Unit& unit, void* object, Scope scope = ScopeGlobal) {
  return unit.setProperty(PROP_SHARED, scope, 0, object, 4);
}

TEST(Timer, CountsAndPublishes) {
  struct Row {
    const char* why;
    std::vector<float> input;  // constant channels; none: no input
    float channel;             // parameter 0
    bool data;                 // hand over an 8-byte data
    float preValue, preCount;  // its bytes 0 and 4 beforehand
    uint32_t slices;
    double firstOut, lastOut;  // counts in the first and last output sample
    float byte0, byte4;        // what the data holds after the slices
    bool diagnostic;
  };
  const float two24 = 16777216.0f;
  const Row rows[] = {
      {"three slices of 512 from a fresh unit", {0.25f, -0.5f}, 1, true, 0, 0, 3, 1, 1536, float(0.25 * SCALE), 1536,
       false},
      {"without data the output still counts", {0.25f, -0.5f}, 1, false, 0, 0, 3, 1, 1536, 0, 0, false},
      {"channel 2 publishes the right channel", {0.25f, -0.5f}, 2, true, 0, 0, 1, 1, 512, float(-0.5 * SCALE), 512,
       false},
      {"a count of 100 in the data continues at 101", {0.25f, -0.5f}, 1, true, 0, 100, 1, 101, 612,
       float(0.25 * SCALE), 612, false},
      {"the Float32 count stops at 2^24", {0.25f, -0.5f}, 1, true, 0, two24 - 10, 2, two24 - 9, two24,
       float(0.25 * SCALE), two24, false},
      {"channel 3 on a stereo input: the line and value 0", {0.25f, -0.5f}, 3, true, 7, 0, 2, 1, 1024, 0, 1024, true},
      {"without input byte 0 keeps what it held", {}, 1, true, 42, 0, 1, 1, 512, 42, 512, false},
  };
  for (const Side& side : SIDES) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(side.why) + ": " + row.why);
      Rig<TalvoroTimer> rig(side.shared, row.input);
      ASSERT_NE(rig.unit, nullptr);
      ASSERT_EQ(rig.unit->setParameterAt(0, ScopeGlobal, 0, row.channel, 0), NoErr);
      Object data = new_data(8);
      data_floats(data)[0] = row.preValue;
      data_floats(data)[1] = row.preCount;
      if (row.data) {
        ASSERT_EQ(set_shared(*rig.unit, data.get()), NoErr);
      }
      ASSERT_EQ(rig.unit->initialize(), NoErr);
      Outputs out(*rig.unit, 512);
      std::vector<float> first;
      testing::internal::CaptureStdout();
      for (uint32_t k = 0; k < row.slices; ++k) {
        ASSERT_EQ(out.render(*rig.unit, double(k) * 512), NoErr);
        if (k == 0) first = out.channels[1];
      }
      const std::string printed = testing::internal::GetCapturedStdout();
      EXPECT_EQ(first[0], level(row.firstOut));
      EXPECT_EQ(out.channels[0][511], level(row.lastOut));
      EXPECT_EQ(out.channels[1][511], level(row.lastOut));
      if (row.data) {
        EXPECT_EQ(data_floats(data)[0], row.byte0);
        EXPECT_EQ(data_floats(data)[1], row.byte4);
      }
      std::string expected;
      for (uint32_t k = 0; row.diagnostic && k < row.slices; ++k) expected += "ERROR: No Channel 3\n";
      EXPECT_EQ(printed, expected);
    }
  }
}

// Every sample of every slice against the count stepped one float at a
// time, from counts the whole-count path takes (0, negative, up to 2^24 and
// across it), counts it must leave to the step-by-step path (a fraction,
// past 2^24 where a step rounds to even, below -2^24), in slices of 1, 64
// and 256 frames on a mono and a stereo output; and the count published
// after each slice is the reference's last.
TEST(Timer, EverySampleMatchesTheFloatCount) {
  struct Row {
    const char* why;
    float start;  // the count preloaded in bytes 4..7
  };
  const float two24 = 16777216.0f;
  const Row rows[] = {
      {"from 0", 0.0f},
      {"from a fraction: no whole count", 0.3f},
      {"from 2^24 - 100: crosses 2^24 and stops there", two24 - 100},
      {"from 2^24 + 2: the next step rounds to 2^24 + 4, then stays", two24 + 2},
      {"from a negative whole count, through 0", -300.0f},
      {"from -2^24 - 2: the first step rounds to -2^24", -two24 - 2},
  };
  constexpr uint32_t TOTAL = 512;  // frames rendered in each case
  for (const Side& side : SIDES) {
    for (const Row& row : rows) {
      for (uint32_t frames : {1u, 64u, 256u}) {
        for (uint32_t channels : {1u, 2u}) {
          SCOPED_TRACE(std::string(side.why) + ": " + row.why + ", slices of " + std::to_string(frames) + ", " +
                       std::to_string(channels) + " channel(s)");
          Rig<TalvoroTimer> rig(side.shared);
          ASSERT_NE(rig.unit, nullptr);
          const StreamFormat f = canonicalFormat(rig.unit->sampleRate(), channels);
          ASSERT_EQ(rig.unit->setProperty(PropStreamFormat, ScopeOutput, 0, &f, sizeof f), NoErr);
          Object data = new_data(8);
          data_floats(data)[1] = row.start;
          ASSERT_EQ(set_shared(*rig.unit, data.get()), NoErr);
          ASSERT_EQ(rig.unit->initialize(), NoErr);
          Outputs out(*rig.unit, frames);
          ASSERT_EQ(out.channels.size(), channels);
          float count = row.start;
          std::vector<float> counts(frames), want(frames);
          bool same = true;
          for (uint32_t at = 0; at < TOTAL && same; at += frames) {
            for (uint32_t i = 0; i < frames; ++i) {
              count += 1.0f;
              counts[i] = count;
              want[i] = float(double(count) / SCALE);
            }
            ASSERT_EQ(out.render(*rig.unit, at), NoErr);
            for (uint32_t c = 0; c < channels && same; ++c)
              for (uint32_t i = 0; i < frames && same; ++i)
                if (out.channels[c][i] != want[i]) {
                  ADD_FAILURE() << "frame " << at + i << " of channel " << c << ": " << out.channels[c][i]
                                << " where the count " << counts[i] << " gives " << want[i];
                  same = false;
                }
            EXPECT_EQ(data_floats(data)[1], count) << "the count published after frame " << at + frames - 1;
          }
        }
      }
    }
  }
}

TEST(Timer, RefusedObjectsKeepTheEarlierData) {
  Object array = new_array();
  Object seven = new_data(7);
  struct Row {
    const char* why;
    void* object;
  };
  const Row rows[] = {
      {"7 bytes are too short", seven.get()},
      {"an array is no data", array.get()},
      {"no object", nullptr},
  };
  for (const Side& side : SIDES) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(side.why) + ": " + row.why);
      Rig<TalvoroTimer> rig(side.shared, {0.5f, 0.5f});
      ASSERT_NE(rig.unit, nullptr);
      Object held = new_data(8);
      ASSERT_EQ(set_shared(*rig.unit, held.get()), NoErr);
      EXPECT_EQ(set_shared(*rig.unit, row.object), ErrInvalidPropertyValue);
      ASSERT_EQ(rig.unit->initialize(), NoErr);
      Outputs out(*rig.unit, 64);
      ASSERT_EQ(out.render(*rig.unit, 0), NoErr);
      EXPECT_EQ(data_floats(held)[1], 64.0f);
    }
  }
}

TEST(Timer, PropertyAndParameterDescriptions) {
  for (const Side& side : SIDES) {
    SCOPED_TRACE(side.why);
    std::shared_ptr<Unit> unit = open_unit<TalvoroTimer>(side.shared);
    ASSERT_NE(unit, nullptr);
    for (Scope scope : {ScopeGlobal, ScopeInput, ScopeOutput}) {
      uint32_t size = 0;
      bool writable = false;
      EXPECT_EQ(unit->getPropertyInfo(PROP_SHARED, scope, 0, &size, &writable), NoErr);
      EXPECT_EQ(size, 4u);
      EXPECT_TRUE(writable);
    }
    uint32_t size = 4;
    float into = 0;
    EXPECT_EQ(unit->getProperty(PROP_SHARED, ScopeGlobal, 0, &into, &size), ErrInvalidProperty);
    EXPECT_EQ(unit->getPropertyInfo(64243, ScopeGlobal, 0, nullptr, nullptr), ErrInvalidProperty);
    ParameterInfo info{};
    ASSERT_EQ(unit->getParameterInfo(ScopeGlobal, 0, info), NoErr);
    EXPECT_STREQ(info.name, "Input Channel to Read From");
    EXPECT_EQ(info.unit, uint32_t(UnitIndexed));
    EXPECT_EQ(info.minValue, 1.0f);
    EXPECT_EQ(info.maxValue, 200.0f);
    EXPECT_EQ(info.defaultValue, 1.0f);
    ParameterInfo other{};
    EXPECT_EQ(unit->getParameterInfo(ScopeGlobal, 1, other), ErrInvalidParameter);
    EXPECT_EQ(unit->getParameterInfo(ScopeInput, 0, other), ErrInvalidParameter);
    EXPECT_EQ(unit->version(), 0x00010000u);
  }
}

// The unit holds the data it was given: the test lets go of its own
// reference, the render still writes into it (a sanitizer run catches a
// write into freed memory), and the next set releases it (a leak shows).
TEST(Timer, HoldsTheDataUntilReplaced) {
  for (const Side& side : SIDES) {
    SCOPED_TRACE(side.why);
    Rig<TalvoroTimer> rig(side.shared, {0.5f, 0.5f});
    ASSERT_NE(rig.unit, nullptr);
    {
      Object given = new_data(8);
      ASSERT_EQ(set_shared(*rig.unit, given.get()), NoErr);
    }
    ASSERT_EQ(rig.unit->initialize(), NoErr);
    Outputs out(*rig.unit, 128);
    ASSERT_EQ(out.render(*rig.unit, 0), NoErr);
    Object next = new_data(16);
    data_floats(next)[1] = 1000.0f;
    ASSERT_EQ(set_shared(*rig.unit, next.get()), NoErr);
    ASSERT_EQ(out.render(*rig.unit, 128), NoErr);
    EXPECT_EQ(data_floats(next)[1], 1128.0f);
    EXPECT_EQ(out.channels[0][0], level(1001));
  }
}

// One holder more while the unit holds a data, back to ours alone when a
// later set replaces it or the unit ends.
TEST(Timer, ReleasesWhatItHeld) {
  for (const Side& side : SIDES) {
    SCOPED_TRACE(side.why);
    Object first = new_data(8);
    Object second = new_data(8);
    Object shorter = new_data(4);
    {
      std::shared_ptr<Unit> unit = open_unit<TalvoroTimer>(side.shared);
      ASSERT_NE(unit, nullptr);
      ASSERT_EQ(set_shared(*unit, first.get()), NoErr);
      EXPECT_EQ(tlv_shim_retain_count(first.get()), 2u);
      EXPECT_EQ(set_shared(*unit, shorter.get()), ErrInvalidPropertyValue);
      EXPECT_EQ(tlv_shim_retain_count(shorter.get()), 1u);
      ASSERT_EQ(set_shared(*unit, second.get()), NoErr);
      EXPECT_EQ(tlv_shim_retain_count(first.get()), 1u);
      EXPECT_EQ(tlv_shim_retain_count(second.get()), 2u);
      ASSERT_EQ(set_shared(*unit, second.get()), NoErr);
      EXPECT_EQ(tlv_shim_retain_count(second.get()), 2u) << "a set of the same data holds it once";
    }
    EXPECT_EQ(tlv_shim_retain_count(second.get()), 1u);
  }
}

// Sets from another thread while slices render: the render makes no
// forbidden call, and each published count is a count the unit reached.
TEST(Timer, SetsWhileRendering) {
  for (const Side& side : SIDES) {
    SCOPED_TRACE(side.why);
    Rig<TalvoroTimer> rig(side.shared, {0.5f, 0.5f});
    ASSERT_NE(rig.unit, nullptr);
    ASSERT_EQ(rig.unit->initialize(), NoErr);
    std::atomic<bool> stop{false};
    std::atomic<int> sets{0};
    std::thread setter([&] {
      while (!stop.load() || sets.load() < 20) {
        Object data = new_data(8);
        if (set_shared(*rig.unit, data.get()) == NoErr) sets.fetch_add(1);
        if (sets.load() >= 200) break;
      }
    });
    Outputs out(*rig.unit, 64);
    uint64_t forbidden = 0;
    for (int k = 0; k < 400; ++k) ASSERT_EQ(out.render(*rig.unit, double(k) * 64, &forbidden), NoErr);
    stop = true;
    setter.join();
    EXPECT_EQ(forbidden, 0u);
    EXPECT_GE(sets.load(), 20);
    // Every fresh data starts at 0, so the count only falls back, never past it.
    EXPECT_GT(out.channels[0][63], 0.0f);
  }
}

}  // namespace
}  // namespace tlv::test
