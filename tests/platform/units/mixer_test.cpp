// The mixers rendered directly and in a graph: sums, volume, pan and master
// against hand-derived values, parameter changes on their own sample, the
// parameter properties, and the input element count; and a render path of
// the mixer and the players that allocates nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "RenderFixture.h"
#include "platform/audiodriver/OfflineDriver.h"
#include "platform/audiounit/ComponentRegistry.h"
#include "platform/audiounit/Graph.h"
#include "platform/audiounit/OutputUnit.h"
#include "platform/units/AudioFilePlayer.h"
#include "platform/units/MixerUnit.h"
#include "platform/units/ScheduledSoundPlayer.h"

namespace {

using namespace tlv::au;
using tlv::au::test::block_stamp;
using tlv::au::test::render_blocks;
using tlv::au::test::SourceUnit;
using tlv::au::test::OfflineGraph;

// cos and sin of 3π/8 (pan 0.5): √(2 − √2)/2 and √(2 + √2)/2.
constexpr float COS_3PI_8 = 0.38268343f;
constexpr float SIN_3PI_8 = 0.92387953f;
// Cos and sin of π/4, the middle of the mono pan law used below: the angle is (pan + 1) · π/4, so
// pan −1 gives 0 (all left), 0 gives π/4 and 0.5 gives 3π/8.
constexpr float SQRT_HALF = 0.70710678f;

// A mixer with constant sources on some of its buses.
class MixerTest : public ::testing::Test {
 protected:
  // Connects a source of `values` (one per channel) to `bus`, whose format
  // takes the source's channel count.
  void feed(uint32_t bus, std::vector<float> values) {
    // The channel count of the format comes from `values`, so one value makes a mono bus and two a
    // stereo one; the tests call this before they initialize the mixer.
    const StreamFormat f = canonicalFormat(44100, uint32_t(values.size()));
    ASSERT_EQ(mixer.setProperty(PropStreamFormat, ScopeInput, bus, &f, sizeof f), NoErr);
    sources.emplace_back(std::move(values));
    ASSERT_EQ(sources.back().initialize(), NoErr);
    // The link points at the source and the mixer is handed the link's address, so neither may
    // move while connected. Both containers are deques because emplace_back and push_back there
    // leave existing elements where they are; a vector could reallocate.
    links.push_back(InputSource{&sources.back(), 0, {}});
    mixer.setInputSource(bus, &links.back());
  }
  // An `at` of 0 applies the change at once; any other value is an absolute sample on the clock
  // passed to the render call, not an offset into a block.
  Status set(uint32_t id, Scope scope, uint32_t element, float value, uint64_t at = 0) {
    return mixer.setParameterAt(id, scope, element, value, at);
  }
  float get(uint32_t id, Scope scope, uint32_t element = 0) {
    // −99 lies outside the range of each mixer parameter, so a read that fails without writing
    // cannot pass for a real value.
    float v = -99;
    EXPECT_EQ(mixer.getParameter(id, scope, element, &v), NoErr);
    return v;
  }

  // Members are destroyed in reverse order: first the mixer, then the links it was given, then the
  // sources the links point at. Keep this order when adding members.
  std::deque<SourceUnit> sources;
  std::deque<InputSource> links;
  MixerUnit mixer{MixerUnit::DESCRIPTION};
};

TEST_F(MixerTest, SumsBusesWithVolumePanAndMaster) {
  struct input {
    uint32_t bus;
    std::vector<float> values;
    float volume, pan;
  };
  struct row {
    std::vector<input> inputs;
    float master;
    float left, right;
    const char* why;
  };
  std::vector<input> sixteen;
  // Sixteen shares of 0.0625 and 0.125 add up to exactly 1 and 2 in binary floating point, so a
  // single missing bus shows. The right side also shows that a sum above 1 is not clipped.
  for (uint32_t b = 0; b < 16; ++b) sixteen.push_back({b, {0.0625f, 0.125f}, 1, 0});
  // Stereo buses are balanced: a side is only ever turned down, by min(1, 1 − pan) on the left and
  // min(1, 1 + pan) on the right, so pan −0.5 leaves 0.5 alone and takes 0.25 to 0.125. Mono buses
  // are spread by cos and sin. With bus 5 mono, hard left at volume 0.5, the left sum is 0.5 + 1 ·
  // 0.5 = 1 while the right stays 0.5.
  const row rows[] = {
      {{{0, {0.5f, 0.25f}, 1, 0}}, 1, 0.5f, 0.25f, "a stereo bus at unity passes through"},
      {{{0, {0.5f, 0.25f}, 0.5f, 0}}, 1, 0.25f, 0.125f, "volume scales both sides"},
      {{{0, {0.5f, 0.25f}, 1, -0.5f}}, 1, 0.5f, 0.125f, "balance left halves the right side"},
      {{{0, {0.5f, 0.25f}, 1, 1}}, 1, 0, 0.25f, "balance hard right silences the left"},
      {{{0, {1}, 1, 0}}, 1, SQRT_HALF, SQRT_HALF, "a mono bus in the middle: equal power, √½ each side"},
      {{{0, {1}, 1, -1}}, 1, 1, 0, "a mono bus hard left"},
      {{{0, {0.8f}, 1, 0.5f}}, 1, 0.8f * COS_3PI_8, 0.8f * SIN_3PI_8, "a mono bus half right: cos and sin of 3π/8"},
      {{{0, {0.5f, 0.5f}, 1, 0}, {5, {1}, 0.5f, -1}},
       1,
       1,
       0.5f,
       "two buses add; the unconnected buses between them take no part"},
      {{{0, {0.5f, 0.5f}, 1, 0}, {5, {1}, 0.5f, -1}}, 0.5f, 0.5f, 0.25f, "the master volume scales the sum"},
      {sixteen, 1, 1, 2, "all sixteen buses count"},
      {{}, 1, 0, 0, "nothing connected: silence"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    // Each row gets a mixer of its own, and the one of the row before is already gone here, so
    // nothing still points at the sources and links being dropped.
    sources.clear();
    links.clear();
    MixerUnit m(MixerUnit::DESCRIPTION);
    for (const input& in : r.inputs) {
      // The bus format must carry the source's channel count, since that count decides between the
      // mono pan law and the stereo balance.
      const StreamFormat f = canonicalFormat(44100, uint32_t(in.values.size()));
      ASSERT_EQ(m.setProperty(PropStreamFormat, ScopeInput, in.bus, &f, sizeof f), NoErr);
      sources.emplace_back(in.values);
      ASSERT_EQ(sources.back().initialize(), NoErr);
      links.push_back(InputSource{&sources.back(), 0, {}});
      m.setInputSource(in.bus, &links.back());
      ASSERT_EQ(m.setParameterAt(MixerUnit::VOLUME, ScopeInput, in.bus, in.volume, 0), NoErr);
      ASSERT_EQ(m.setParameterAt(MixerUnit::PAN, ScopeInput, in.bus, in.pan, 0), NoErr);
    }
    ASSERT_EQ(m.setParameterAt(MixerUnit::MASTER_VOLUME, ScopeOutput, 0, r.master, 0), NoErr);
    ASSERT_EQ(m.initialize(), NoErr);
    const auto out = render_blocks(m, 0, 64, 1);
    for (uint32_t i = 0; i < 64; ++i) {
      // A small tolerance, because the cos and sin products are rounded; rows made only of powers
      // of two would match exactly.
      ASSERT_NEAR(out.channels[0][i], r.left, 1e-6) << "frame " << i;
      ASSERT_NEAR(out.channels[1][i], r.right, 1e-6) << "frame " << i;
    }
    // The flag has to agree both ways: set when no bus is connected, and clear as soon as one
    // delivers sound.
    EXPECT_EQ((out.flags[0] & RenderOutputIsSilence) != 0, r.inputs.empty()) << "silence is flagged";
    // Disconnects all sixteen buses, including those never connected, while the links they refer
    // to still exist.
    for (uint32_t b = 0; b < 16; ++b) m.setInputSource(b, nullptr);
  }
}

// Changes queued for samples ahead land exactly there; one queued after its
// sample has passed lands at the first frame of the next block rendered.
TEST_F(MixerTest, ParameterChangesLandOnTheirSampleAtEveryBlockSize) {
  constexpr uint64_t BASE = 1000000;  // the host clock's sample at the first block
  constexpr uint32_t TOTAL = 6144;
  constexpr uint64_t LATE_AFTER = 2400;  // the late change is queued once the clock passed BASE + this
  feed(0, {1, 1});
  ASSERT_EQ(mixer.initialize(), NoErr);
  struct change {
    uint64_t at;  // samples after BASE
    uint32_t id;
    Scope scope;
    float value;
  };
  // The changes at 1500 and 1501 sit on neighbouring samples to catch an error of one frame: the
  // product of volume and master is 0.5 at 1499, 0.25 at 1500 alone, and 0.5 again from 1501.
  const change ahead[] = {
      {700, MixerUnit::VOLUME, ScopeInput, 0.5f},
      {1500, MixerUnit::MASTER_VOLUME, ScopeOutput, 0.5f},
      {1501, MixerUnit::VOLUME, ScopeInput, 1.0f},
      {2100, MixerUnit::PAN, ScopeInput, -1.0f},
  };
  const change late{100, MixerUnit::MASTER_VOLUME, ScopeOutput, 0.25f};
  for (uint32_t frames : {64u, 100u, 128u, 256u, 512u, 1024u, 2048u}) {
    SCOPED_TRACE("blocks of " + std::to_string(frames));
    // The same mixer serves each block size, and the pass before left it with pan −1 and master
    // 0.25, so the starting values are put back first.
    ASSERT_EQ(set(MixerUnit::VOLUME, ScopeInput, 0, 1), NoErr);
    ASSERT_EQ(set(MixerUnit::PAN, ScopeInput, 0, 0), NoErr);
    ASSERT_EQ(set(MixerUnit::MASTER_VOLUME, ScopeOutput, 0, 1), NoErr);
    // The base grows with the block size, so time never runs backwards between passes: 64 starts
    // at 4,932,160 and 100 at 7,144,000, far beyond the frames the earlier pass rendered.
    const uint64_t base = BASE + 10 * TOTAL * frames;  // each size on a clock of its own
    for (const change& c : ahead) ASSERT_EQ(set(c.id, c.scope, 0, c.value, base + c.at), NoErr);
    EXPECT_EQ(get(MixerUnit::VOLUME, ScopeInput), 1.0f) << "a timed change is not applied before its sample";
    uint64_t lateLands = 0;
    // The block count rounds up so that TOTAL frames are covered: blocks of 100 need 62, which is
    // 6200 frames, and the surplus is not checked. The callback gets the start of the block about
    // to be rendered, which is why a change queued there can still take effect on that block's
    // first frame.
    const auto out = render_blocks(mixer, base, frames, (TOTAL + frames - 1) / frames, [&](uint32_t, uint64_t start) {
      // Zero doubles as "not queued yet". That works because the condition cannot hold before
      // frame 2400, so the recorded landing frame is never 0: with blocks of 64 it is 38 · 64 =
      // 2432, with blocks of 2048 it is 4096.
      if (lateLands == 0 && start >= base + LATE_AFTER) {
        ASSERT_EQ(set(late.id, late.scope, 0, late.value, base + late.at), NoErr);
        lateLands = start - base;
      }
    });
    for (uint32_t i = 0; i < TOTAL; ++i) {
      // The expected values are rebuilt from the change times alone, without regard to block
      // borders. Each factor is 0, 1 or a power of two, so the products are exact and can be
      // compared without a tolerance.
      const float volume = i < 700 ? 1.0f : i < 1501 ? 0.5f : 1.0f;
      const float master = i < 1500 ? 1.0f : i < lateLands ? 0.5f : 0.25f;
      const float pan = i < 2100 ? 0.0f : -1.0f;
      ASSERT_EQ(out.channels[0][i], volume * master * std::min(1.0f, 1.0f - pan)) << "left, frame " << i;
      ASSERT_EQ(out.channels[1][i], volume * master * std::min(1.0f, 1.0f + pan)) << "right, frame " << i;
    }
    // The late change is stamped 100, earlier than the master change at 1500, yet it wins because
    // it was applied afterwards.
    EXPECT_EQ(get(MixerUnit::MASTER_VOLUME, ScopeOutput), 0.25f) << "the value last applied";
    EXPECT_EQ(get(MixerUnit::PAN, ScopeInput), -1.0f);
  }
}

TEST_F(MixerTest, ParameterPropertiesAnswerIdsAndInfos) {
  struct list_row {
    Scope scope;
    std::vector<uint32_t> ids;
    const char* why;
  };
  const list_row lists[] = {
      {ScopeInput, {MixerUnit::VOLUME, MixerUnit::PAN}, "each bus has a volume and a pan"},
      {ScopeOutput, {MixerUnit::MASTER_VOLUME}, "the output has the master volume"},
      {ScopeGlobal, {}, "nothing in the global scope"},
  };
  for (const list_row& r : lists) {
    SCOPED_TRACE(r.why);
    uint32_t size = 0;
    ASSERT_EQ(mixer.getPropertyInfo(PropParameterList, r.scope, 0, &size, nullptr), NoErr);
    // The size is in bytes, four for each id, so the global scope answers 0.
    EXPECT_EQ(size, r.ids.size() * 4);
    std::vector<uint32_t> ids(8);
    // Offers room for eight ids, more than any scope has; the call sets `size` to the bytes it
    // wrote, and the vector is cut to that before the comparison.
    size = 32;
    ASSERT_EQ(mixer.getProperty(PropParameterList, r.scope, 0, ids.data(), &size), NoErr);
    ids.resize(size / 4);
    EXPECT_EQ(ids, r.ids);
  }
  struct info_row {
    Scope scope;
    uint32_t id;
    const char* name;
    uint32_t unit;
    float min, max, def;
  };
  const info_row infos[] = {
      {ScopeInput, MixerUnit::VOLUME, "Volume", 14, 0, 1, 1},
      {ScopeInput, MixerUnit::PAN, "Pan", 18, -1, 1, 0},
      {ScopeOutput, MixerUnit::MASTER_VOLUME, "Master Volume", 14, 0, 1, 1},
  };
  for (const info_row& r : infos) {
    SCOPED_TRACE(r.name);
    ParameterInfo info{};
    uint32_t size = sizeof info;
    // For this property the element argument carries the parameter id, not a bus number.
    ASSERT_EQ(mixer.getProperty(PropParameterInfo, r.scope, r.id, &info, &size), NoErr);
    EXPECT_STREQ(info.name, r.name);
    EXPECT_EQ(info.unit, r.unit);
    EXPECT_EQ(info.minValue, r.min);
    EXPECT_EQ(info.maxValue, r.max);
    EXPECT_EQ(info.defaultValue, r.def);
    // Nothing has been set on this mixer, so the value read from element 0 must be the default the
    // info reports.
    EXPECT_EQ(get(r.id, r.scope), r.def) << "starts at its default";
  }
  ParameterInfo info{};
  uint32_t size = sizeof info;
  EXPECT_EQ(mixer.getProperty(PropParameterInfo, ScopeOutput, MixerUnit::PAN, &info, &size), ErrInvalidParameter)
      << "the output has no pan";
}

TEST_F(MixerTest, RefusesWhatIsOutOfRangeAndChangesNothing) {
  feed(0, {1, 1});
  ASSERT_EQ(mixer.initialize(), NoErr);
  struct row {
    uint32_t id;
    Scope scope;
    uint32_t element;
    float value;
    Status status;
    const char* why;
  };
  // The values just past a limit, 1.01 and −0.1, pin the range from outside. NaN needs a row of
  // its own: it is neither below 0 nor above 1, so a check made of those two comparisons would let
  // it through.
  const row rows[] = {
      {MixerUnit::VOLUME, ScopeInput, 0, 1.5f, ErrInvalidPropertyValue, "a volume above 1"},
      {MixerUnit::VOLUME, ScopeInput, 0, -0.1f, ErrInvalidPropertyValue, "a volume below 0"},
      {MixerUnit::VOLUME, ScopeInput, 0, NAN, ErrInvalidPropertyValue, "a volume that is no number"},
      {MixerUnit::PAN, ScopeInput, 0, 1.01f, ErrInvalidPropertyValue, "a pan beyond hard right"},
      {MixerUnit::MASTER_VOLUME, ScopeOutput, 0, 2, ErrInvalidPropertyValue, "a master volume above 1"},
      {MixerUnit::VOLUME, ScopeInput, 16, 0.5f, ErrInvalidElement, "no bus 16 of sixteen"},
      {MixerUnit::MASTER_VOLUME, ScopeOutput, 1, 0.5f, ErrInvalidElement, "one output bus only"},
      {7, ScopeInput, 0, 0.5f, ErrInvalidParameter, "no parameter 7"},
      {MixerUnit::VOLUME, ScopeGlobal, 0, 0.5f, ErrInvalidParameter, "no parameters in the global scope"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(set(r.id, r.scope, r.element, r.value, 0), r.status) << "at once";
    // A timed change must be refused when it is queued, not when its sample comes, because by then
    // the caller can no longer be told.
    EXPECT_EQ(set(r.id, r.scope, r.element, r.value, 32), r.status) << "timed";
  }
  // Two blocks of 64 run past sample 32, so a refused timed change that was queued all the same
  // would show in the output or in the values read below.
  const auto out = render_blocks(mixer, 0, 64, 2);
  for (float v : out.channels[0]) ASSERT_EQ(v, 1.0f) << "the output is as before";
  EXPECT_EQ(get(MixerUnit::VOLUME, ScopeInput), 1.0f);
  EXPECT_EQ(get(MixerUnit::PAN, ScopeInput), 0.0f);
  EXPECT_EQ(get(MixerUnit::MASTER_VOLUME, ScopeOutput), 1.0f);
}

TEST_F(MixerTest, InputElementCountChangesOnlyWhileUninitialized) {
  auto count = [&](Scope scope) {
    uint32_t n = 0, size = 4;
    EXPECT_EQ(mixer.getProperty(PropElementCount, scope, 0, &n, &size), NoErr);
    return n;
  };
  EXPECT_EQ(count(ScopeInput), 16u);
  EXPECT_EQ(count(ScopeOutput), 1u);
  bool writable = false;
  ASSERT_EQ(mixer.getPropertyInfo(PropElementCount, ScopeInput, 0, nullptr, &writable), NoErr);
  EXPECT_TRUE(writable);
  // Set before the bus count changes, to show that bus 2 keeps its value as the count goes from 16
  // to 4 and then to 20.
  ASSERT_EQ(set(MixerUnit::VOLUME, ScopeInput, 2, 0.25f), NoErr);
  struct row {
    Scope scope;
    uint32_t value;
    uint32_t size;
    Status status;
    uint32_t inputs;  // the input count afterwards
    const char* why;
  };
  // The rows run in order on one mixer, so each starts from the count the one before left: 4 after
  // the first, still 4 through the refusals, then 20. Reordering them changes the expected counts.
  const row rows[] = {
      {ScopeInput, 4, 4, NoErr, 4, "fewer buses"},
      {ScopeInput, 0, 4, ErrInvalidPropertyValue, 4, "a mixer of no buses"},
      {ScopeInput, 65, 4, ErrInvalidPropertyValue, 4, "more buses than a unit has elements"},
      {ScopeInput, 8, 2, ErrParam, 4, "a value too small to hold a count"},
      {ScopeOutput, 2, 4, ErrPropertyNotWritable, 4, "the output bus count is fixed"},
      {ScopeGlobal, 2, 4, ErrPropertyNotWritable, 4, "the global scope has one element"},
      {ScopeInput, 20, 4, NoErr, 20, "more buses"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(mixer.setProperty(PropElementCount, r.scope, 0, &r.value, r.size), r.status);
    EXPECT_EQ(count(ScopeInput), r.inputs);
    // With four buses the valid indices are 0 to 3, so 4 is the first one gone, for parameters and
    // formats alike. The last row is left out because bus 4 exists again there.
    if (r.inputs == 4) {
      float v;
      EXPECT_EQ(mixer.getParameter(MixerUnit::VOLUME, ScopeInput, 4, &v), ErrInvalidElement) << "bus 4 is gone";
      StreamFormat f{};
      uint32_t size = sizeof f;
      EXPECT_EQ(mixer.getProperty(PropStreamFormat, ScopeInput, 4, &f, &size), ErrInvalidElement);
    }
  }
  EXPECT_EQ(get(MixerUnit::VOLUME, ScopeInput, 2), 0.25f) << "a bus kept keeps its value";
  EXPECT_EQ(get(MixerUnit::VOLUME, ScopeInput, 19), 1.0f) << "a new bus starts at the default";
  // Bus 19 is the last of twenty and did not exist at the start; it is the only one connected, so
  // the output is its 0.5 unchanged.
  feed(19, {0.5f, 0.5f});
  ASSERT_EQ(mixer.initialize(), NoErr);
  EXPECT_EQ(render_blocks(mixer, 0, 64, 1).channels[0][0], 0.5f) << "the twentieth bus is mixed";
  const uint32_t eight = 8;
  // Eight is a count the mixer would take before initialization, so the refusal comes from its
  // state and not from the value.
  EXPECT_EQ(mixer.setProperty(PropElementCount, ScopeInput, 0, &eight, 4), ErrCannotDoInCurrentContext);
  EXPECT_EQ(count(ScopeInput), 20u);
}

TEST(MixerComponents, CreateTakesChannelsPerBus) {
  // Lookup through the registry needs the component registered first; each test that looks one up
  // does this itself and so also works when run alone.
  MixerUnit::registerComponent();
  struct row {
    ComponentDescription description;
    std::vector<uint32_t> inputs, outputs;
    bool made;
    const char* name;
    uint32_t bus0, bus1, bus15, output;
    const char* why;
  };
  // An empty array means the defaults. With {2, 1} bus 0 has two channels, bus 1 has one, and bus
  // 15 lies beyond the array and falls back to the first element, two.
  const row rows[] = {
      {MixerUnit::DESCRIPTION, {}, {}, true, "Talvoro: Stereo Mixer", 2, 2, 2, 2, "the defaults: stereo throughout"},
      {MixerUnit::MULTICHANNEL_DESCRIPTION,
       {2, 1},
       {4},
       true,
       "Talvoro: Multichannel Mixer",
       2,
       1,
       2,
       4,
       "buses beyond the array take its first element"},
      {MixerUnit::DESCRIPTION, {1}, {}, true, "Talvoro: Stereo Mixer", 1, 1, 1, 2, "one element for every bus"},
      {MixerUnit::DESCRIPTION, {0}, {}, false, "", 0, 0, 0, 0, "a bus of no channels makes no unit"},
      {MixerUnit::DESCRIPTION, {}, {65}, false, "", 0, 0, 0, 0, "more channels than a bus carries"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    Component c;
    ASSERT_TRUE(ComponentRegistry::shared().find(r.description, &c));
    std::shared_ptr<Unit> u = c.create(r.inputs, r.outputs);
    // An invalid channel count shows as a null unit from create, not as a failed lookup: the find
    // above succeeds for those rows too.
    ASSERT_EQ(u != nullptr, r.made);
    if (!u) continue;
    EXPECT_STREQ(u->name(), r.name);
    EXPECT_EQ(c.name, r.name);
    EXPECT_EQ(u->inputChannels(0), r.bus0);
    EXPECT_EQ(u->inputChannels(1), r.bus1);
    EXPECT_EQ(u->inputChannels(15), r.bus15);
    EXPECT_EQ(u->outputChannels(0), r.output);
  }
}

// In a graph over the offline output (blocks of 64 from sample 0): a change
// at sample 100 lands 36 frames into the second block.
TEST(MixerInAGraph, MixesItsSourcesAndTimesItsChanges) {
  MixerUnit::registerComponent();
  OfflineGraph g;
  Graph& graph = g.graph;
  auto* offline = g.offline;
  const NodeId output = g.output;
  const NodeId mixer = g.make(MixerUnit::DESCRIPTION);
  ASSERT_EQ(g.status, NoErr);
  const NodeId a = graph.addUnit(std::make_shared<SourceUnit>(std::vector<float>{0.25f, 0.25f}));
  const NodeId b = graph.addUnit(std::make_shared<SourceUnit>(std::vector<float>{0.5f, 0.5f}));
  ASSERT_EQ(graph.connect(a, 0, mixer, 0), NoErr);
  // Bus 3 leaves buses 1 and 2 unconnected between the two sources.
  ASSERT_EQ(graph.connect(b, 0, mixer, 3), NoErr);
  ASSERT_EQ(graph.connect(mixer, 0, output, 0), NoErr);
  ASSERT_EQ(graph.initialize(), NoErr);
  ASSERT_EQ(graph.start(), NoErr);
  // Queued before any block has run, so the first block, samples 0 to 63, must still come out at
  // 0.25 + 0.5 = 0.75. From sample 100 on, bus 3 gives 0.25 and the sum is 0.5.
  ASSERT_EQ(graph.unit(mixer)->setParameterAt(MixerUnit::VOLUME, ScopeInput, 3, 0.5f, 100), NoErr);
  ASSERT_TRUE(offline->runBlocks(1));
  for (float v : offline->lastOutput()[0]) ASSERT_EQ(v, 0.75f);
  ASSERT_TRUE(offline->runBlocks(1));
  const auto& left = offline->lastOutput()[0];
  for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(left[i], i < 36 ? 0.75f : 0.5f) << "frame " << i;
  graph.stop();
}

// ---- no allocation on the render thread ---------------------------------------------

void hand_back(void* count, ScheduledSlice*) { ++*static_cast<int*>(count); }

TEST(RenderAllocation, MixerAndPlayersRenderWithoutAllocating) {
  if (!tlv::test::COUNTING_ALLOCATOR) GTEST_SKIP() << "the sanitizer's allocator is not counted";
  // Allocations and frees while `blocks` blocks render.
  auto counted_blocks = [](Unit& unit, uint64_t start, uint32_t frames, uint32_t blocks) {
    AudioBufferListN<2> io;
    tlv::test::AllocationCount count;
    for (uint32_t b = 0; b < blocks; ++b) {
      // The pointers are cleared before each block, so a render never starts from what the one
      // before left in the list.
      for (AudioBuffer& buffer : io.buffers) buffer.data = nullptr;
      unit.renderBus(nullptr, block_stamp(start + uint64_t(b) * frames), 0, frames, io.list());
    }
    // Frees count as well as allocations, so releasing memory while rendering fails the test too.
    return count.allocations() + count.frees();
  };

  std::deque<SourceUnit> sources;
  std::deque<InputSource> links;
  MixerUnit mixer(MixerUnit::DESCRIPTION);
  // No format is set here: the stereo default of the buses already fits the two-channel sources.
  for (uint32_t b = 0; b < 8; ++b) {
    sources.emplace_back(std::vector<float>{0.1f, 0.2f});
    ASSERT_EQ(sources.back().initialize(), NoErr);
    links.push_back(InputSource{&sources.back(), 0, {}});
    mixer.setInputSource(b, &links.back());
  }
  ASSERT_EQ(mixer.initialize(), NoErr);
  // The 40 changes are queued before counting starts, and only their application is measured. The
  // last falls on 100 + 97 · 39 = 3883, well inside the 16 · 512 = 8192 frames rendered, and the
  // step of 97 scatters them over different offsets within the blocks.
  for (uint32_t i = 0; i < 40; ++i)
    ASSERT_EQ(mixer.setParameterAt(MixerUnit::PAN, ScopeInput, i % 8, (i % 3) * 0.5f - 0.5f, 100 + 97 * i), NoErr);
  EXPECT_EQ(counted_blocks(mixer, 0, 512, 16), 0u) << "the mixer";
  float pan = 0;
  ASSERT_EQ(mixer.getParameter(MixerUnit::PAN, ScopeInput, 7, &pan), NoErr);
  // The change before it on bus 7, i = 31, sets 0, so reading −0.5 shows that the final one took
  // effect.
  EXPECT_EQ(pan, -0.5f) << "the changes were applied (the last for bus 7: i = 39)";

  int completions = 0;
  std::vector<float> samples(300, 0.5f);
  // Slices point at these lists and the lists at `samples`, so a deque keeps the addresses fixed
  // as more are added. All of them are declared before the players and therefore outlive them.
  std::deque<AudioBufferListN<1>> lists;
  std::deque<ScheduledSlice> slices;
  ScheduledSoundPlayer player;
  AudioFilePlayer filePlayer;
  ASSERT_EQ(player.initialize(), NoErr);
  ASSERT_EQ(filePlayer.initialize(), NoErr);
  TimeStamp start{};
  start.sampleTime = 700;
  start.flags = TimeStampSampleTimeValid;
  ASSERT_EQ(filePlayer.setProperty(PropScheduleStartTimeStamp, ScopeGlobal, 0, &start, sizeof start), NoErr);
  for (Unit* unit : {static_cast<Unit*>(&player), static_cast<Unit*>(&filePlayer)}) {
    for (uint32_t i = 0; i < 12; ++i) {
      lists.emplace_back();
      // One channel of 300 floats at 4 bytes each; all slices share the same samples.
      lists.back().buffers[0] = AudioBuffer{1, 300 * 4, samples.data()};
      slices.push_back(ScheduledSlice{});
      ScheduledSlice& s = slices.back();
      // Every third slice carries its own time, 0, 600, 1200 and 1800, and the others −1, so both
      // kinds of scheduling are rendered while allocations are counted.
      s.timeStamp.sampleTime = i % 3 == 0 ? 200.0 * i : -1;
      s.timeStamp.flags = TimeStampSampleTimeValid;
      s.completion = hand_back;
      // hand_back casts this pointer to int and increments it, so it must point at an int that
      // lives until the last slice is done.
      s.user = &completions;
      s.framesToRead = 300;
      s.bufferList = &lists.back().list();
      ASSERT_EQ(unit->setProperty(PropScheduleAudioSlice, ScopeGlobal, 0, &s, sizeof s), NoErr);
    }
  }
  // Twelve blocks of 512 make 6144 frames, enough for the 12 · 300 = 3600 frames of slices even
  // with the file player's start at 700.
  EXPECT_EQ(counted_blocks(player, 0, 512, 12), 0u) << "the scheduled sound player";
  EXPECT_EQ(counted_blocks(filePlayer, 0, 512, 12), 0u) << "the audio file player";
  // Two players with twelve slices each. Without this check a player that rendered nothing would
  // pass the allocation counts above.
  EXPECT_EQ(completions, 24) << "every slice played through";
}

}  // namespace
