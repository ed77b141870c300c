// The gate on its static class and through its shared object: the ADSR
// envelope on bus 0 with its edge times and levels, releases that end (also
// with sustain 0 and for stolen voices), the frequency on bus 1, voices
// summed, either bus pulled first, parameter info, and renders that neither
// allocate nor lock.
// Thread: the test's own renders as the render thread.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "RenderThreadCounter.h"
#include "SignalFixture.h"
#include "TalvoroGate.h"

namespace tlv::test {
namespace {

using namespace au;
using plugins::TalvoroGate;

// Tests that schedule notes on a gate unit, pull its two output buses slice by slice and compare
// the collected samples with levels worked out by hand. GateRig opens the unit, sets parameters,
// queues notes at absolute frame times and appends each slice to one long recording per bus, so a
// vector index is also a frame number. The table tests build a fresh rig for every row and side,
// because voices and the held frequency carry over between renders. The parameter, channel and
// allocation tests call the unit directly where the recording would get in the way.
constexpr uint32_t BLOCK = 256;

// An initialized gate, its notes, and both buses' left channels rendered
// from frame 0 on.
struct GateRig {
  explicit GateRig(bool shared, std::vector<uint32_t> outputs = {2, 2})
      : unit(open_unit<TalvoroGate>(shared, {}, outputs)) {}
  // Call this before anything else on the rig: the other methods dereference unit unchecked, and a
  // failed open shows up only here, as false.
  bool ready() { return unit != nullptr && unit->initialize() == NoErr; }
  void param(uint32_t id, float value) { EXPECT_EQ(unit->setParameterAt(id, ScopeGlobal, 0, value, 0), NoErr); }
  // Times count from the start of the stream, not from the next slice. Without an off frame the
  // note is held to the end of the test; the optional tells that apart from a note off at frame 0.
  uint32_t note(float pitch, float velocity, uint64_t at, std::optional<uint64_t> off = {}) {
    uint32_t instance = 0;
    const NoteParams p{2, pitch, velocity};
    EXPECT_EQ(unit->startNoteAt(0, 0, p, at, &instance), NoErr);
    if (off) {
      EXPECT_EQ(unit->stopNoteAt(0, instance, *off), NoErr);
    }
    return instance;
  }
  // `frames` more frames; bus 1 first when `bus1First`.
  void render(uint32_t frames, bool bus1First = false) {
    for (uint32_t done = 0; done < frames; done += BLOCK) {
      // The last slice may be short: 5000 frames are 19 blocks of 256 and one of 136.
      const uint32_t n = std::min(BLOCK, frames - done);
      Slice s[2];
      for (uint32_t k = 0; k < 2; ++k) {
        const uint32_t bus = bus1First ? 1 - k : k;
        // Both buses are pulled with the same start time, and at moves on only after the second
        // pull. The second pull must therefore deliver the same slice and not advance the voices
        // again. Storing by bus number keeps the recordings right in either order.
        s[bus] = render_slice(*unit, bus, at, n);
        ASSERT_EQ(s[bus].status, NoErr) << "bus " << bus;
      }
      ASSERT_EQ(s[0].channels.size(), 2u);
      ASSERT_EQ(s[0].channels[0], s[0].channels[1]) << "both channels of bus 0 carry the envelope";
      ASSERT_EQ(s[1].channels[0], s[1].channels[1]) << "both channels of bus 1 carry the frequency";
      envelope.insert(envelope.end(), s[0].channels[0].begin(), s[0].channels[0].end());
      frequency.insert(frequency.end(), s[1].channels[0].begin(), s[1].channels[0].end());
      at += n;
    }
  }
  std::shared_ptr<Unit> unit;
  std::vector<float> envelope, frequency;
  // The next frame to render, kept between calls so that a later render continues the stream.
  double at = 0;
};

struct Point {
  uint32_t frame;
  double value;
};

struct EnvelopeRow {
  const char* why;
  float attack, decay, release, sustain, velocity;
  uint64_t off;               // note off frame
  std::vector<Point> points;  // bus 0 at these frames
  uint32_t silentFrom;        // the first frame of 0 that lasts to the end (5000 frames)
};

TEST(Gate, EnvelopeRampsAndReleasesThatEnd) {
  // About 0.128, so this row's sustain is about 0.09.
  const double half = std::pow(64.0 / 127.0, 3.0);
  // A frame holds the level after its step, hence the k + 1 in the sums. Attack over 500 frames
  // gives 1/500 = 0.002 at frame 0 and 250/500 = 0.5 at frame 249. Release steps by sustain /
  // time, 0.7 / 1000 = 0.0007, whatever the level: from 0.5 that takes 715 steps, frames 250 to
  // 964. With sustain 0 that step would be 0, so the level at note off is used instead: 0.5 / 1000
  // = 0.0005, reaching 0 at frame 1249.
  const EnvelopeRow rows[] = {
      {"velocity 127: 1.0 after 500 frames, 0.7 after 1000, held, released over 1000",
       500, 500, 1000, 0.7f, 127, 2000,
       {{0, 0.002}, {249, 0.5}, {499, 1.0}, {749, 0.85}, {999, 0.7}, {1999, 0.7}, {2000, 0.6993}, {2499, 0.35}},
       2999},
      {"velocity 64 scales the peak by its cube", 500, 500, 1000, 0.7f, 64, 2000,
       {{499, half}, {999, 0.7 * half}}, 2999},
      {"released in the attack: falls at the sustain level's speed", 500, 500, 1000, 0.7f, 127, 250,
       {{249, 0.5}, {250, 0.4993}, {499, 0.5 - 0.7 * 250 / 1000}}, 964},
      {"sustain 0 released in the attack: falls from its level over the release time", 500, 500, 1000, 0.0f, 127,
       250, {{249, 0.5}, {250, 0.4995}, {749, 0.25}, {1248, 0.0005}}, 1249},
      {"sustain 0 held: decays to 0 and stays", 500, 500, 1000, 0.0f, 127, 4000, {{499, 1.0}, {749, 0.5}}, 999},
      {"zero times are one frame: no NaN, the steps land at once", 0, 0, 0, 0.7f, 127, 100,
       {{0, 1.0}, {1, 0.7}, {99, 0.7}, {100, 0.0}}, 100},
  };
  for (const Side& side : SIDES)
    for (const EnvelopeRow& row : rows) {
      SCOPED_TRACE(std::string(side.why) + ": " + row.why);
      GateRig gate(side.shared);
      ASSERT_TRUE(gate.ready());
      gate.param(TalvoroGate::PARAM_ATTACK, row.attack);
      gate.param(TalvoroGate::PARAM_DECAY, row.decay);
      gate.param(TalvoroGate::PARAM_RELEASE, row.release);
      gate.param(TalvoroGate::PARAM_SUSTAIN, row.sustain);
      gate.note(69, row.velocity, 0, row.off);
      gate.render(5000);
      // A failed assertion inside render leaves only render, so the length is checked here before
      // frames are indexed.
      ASSERT_EQ(gate.envelope.size(), 5000u);
      // The tolerance is smaller than one step of the velocity 127 ramps (0.0005 at the least), so
      // a ramp that is one frame off fails.
      for (const Point& p : row.points) EXPECT_NEAR(gate.envelope[p.frame], p.value, 1e-4) << "frame " << p.frame;
      for (uint32_t i = 0; i < gate.envelope.size(); ++i)
        ASSERT_TRUE(std::isfinite(gate.envelope[i]) && gate.envelope[i] >= 0.0f) << "frame " << i;
      // Where the envelope has fallen to 0 for good (within a frame: the
      // sums of the steps round either way).
      uint32_t silent = uint32_t(gate.envelope.size());
      while (silent > 0 && gate.envelope[silent - 1] == 0.0f) --silent;
      EXPECT_NEAR(double(silent), double(row.silentFrom), 1.0);
    }
}

struct FrequencyRow {
  const char* why;
  std::vector<float> pitches;  // notes started at frame 0, in this order
  double held;                 // bus 1 while they sound
};

TEST(Gate, FrequencyBusCarriesTheLastRenderedVoiceAndHoldsIt) {
  const FrequencyRow rows[] = {
      {"note 69 is 440", {69}, 440.0},
      {"note 81 is 880", {81}, 880.0},
      {"note 57 is 220", {57}, 220.0},
      {"two notes: the voice rendered last, the later one", {69, 81}, 880.0},
  };
  for (const Side& side : SIDES)
    for (const FrequencyRow& row : rows) {
      SCOPED_TRACE(std::string(side.why) + ": " + row.why);
      GateRig gate(side.shared);
      ASSERT_TRUE(gate.ready());
      gate.param(TalvoroGate::PARAM_RELEASE, 100);
      // One block without notes shows the starting value of bus 1; the notes then start at frame
      // 256 and are released at 512.
      gate.render(BLOCK);
      EXPECT_EQ(gate.frequency, std::vector<float>(BLOCK, 0.0f)) << "0 before any note";
      for (float p : row.pitches) gate.note(p, 127, BLOCK, 2 * BLOCK);
      // At note off the attack has reached 256/500 = 0.512, which falls by 0.7/100 = 0.007 a frame
      // and is gone after about 74 frames. The rest of the eight blocks checks the held frequency.
      gate.render(8 * BLOCK);
      for (uint32_t i = BLOCK; i < gate.frequency.size(); ++i)
        ASSERT_EQ(gate.frequency[i], float(row.held)) << "frame " << i;
      EXPECT_EQ(gate.envelope.back(), 0.0f) << "the notes have ended; bus 1 holds their frequency";
    }
}

TEST(Gate, TwoVoicesSumAndEitherBusOrderRendersBoth) {
  for (const Side& side : SIDES)
    for (bool bus1First : {false, true}) {
      SCOPED_TRACE(std::string(side.why) + (bus1First ? ": bus 1 pulled first" : ": bus 0 pulled first"));
      GateRig gate(side.shared);
      ASSERT_TRUE(gate.ready());
      gate.note(69, 127, 0);
      // Frame 250 lies inside the first slice, so the start must take effect in mid-slice. At
      // frame 499 the second voice has made 250 steps and adds 0.5 to the first one's peak of 1.0.
      gate.note(72, 127, 250);
      gate.render(2000, bus1First);
      EXPECT_NEAR(gate.envelope[249], 0.5, 1e-4);
      EXPECT_NEAR(gate.envelope[499], 1.0 + 0.5, 1e-4);
      EXPECT_NEAR(gate.envelope[749], 0.85 + 1.0, 1e-4);
      EXPECT_NEAR(gate.envelope[1999], 1.4, 1e-4);
      EXPECT_EQ(gate.frequency[100], 440.0f);
      // Near, not equal: three semitones give about 523.25, which is no exact float, unlike the
      // octaves of 440.
      EXPECT_NEAR(gate.frequency[300], 440.0 * std::pow(2.0, 3.0 / 12.0), 1e-3);
    }
}

TEST(Gate, StolenVoiceFallsToZeroIn5Milliseconds) {
  for (const Side& side : SIDES) {
    SCOPED_TRACE(side.why);
    GateRig gate(side.shared);
    ASSERT_TRUE(gate.ready());
    // Attack and decay take 1000 frames at the initial settings, so by frame 1023 all these voices
    // rest at 0.7. Being level, they make the sum independent of which one is stolen. The expected
    // 8 * 0.7 ties the test to MAX_ACTIVE being 8.
    for (uint32_t k = 0; k < TalvoroGate::MAX_ACTIVE; ++k) gate.note(60 + float(k), 127, 0);
    gate.note(80, 127, 1024);  // one too many: the kit steals a voice
    gate.render(2048);
    EXPECT_NEAR(gate.envelope[1023], 8 * 0.7, 1e-4);
    const double fall = std::round(TalvoroGate::FAST_RELEASE_SECONDS * 44100.0);  // frames
    // 400 frames outlast the stolen voice's fall but stay within the new note's 500-frame attack,
    // so its ramp is still a straight line. At k = 399 the sum is 4.9 + 0 + 0.8 = 5.7.
    for (uint32_t k = 0; k < 400; ++k) {
      const double stolen = std::max(0.0, 0.7 * (1.0 - double(k + 1) / fall));
      const double expect = 7 * 0.7 + stolen + double(k + 1) / 500.0;
      ASSERT_NEAR(gate.envelope[1024 + k], expect, 1e-4) << "frame " << 1024 + k;
    }
  }
}

TEST(Gate, ParameterInfoAndScopes) {
  struct Row {
    const char* why;
    ParameterDescription parameter;
    // What the unit reports before anything is set, kept apart from the description's default
    // because the two differ for attack.
    float initial;
  };
  constexpr uint32_t ROOT = ParamDisplaySquareRoot;
  const Row rows[] = {
      {"attack: the info says 0, the unit starts at 500", {0, "attack time", UnitSampleFrames, 0, 1.0e9f, 0, ROOT},
       500},
      {"decay", {1, "decay time", UnitSampleFrames, 0, 1.0e9f, 500, ROOT}, 500},
      {"release", {2, "release time", UnitSampleFrames, 0, 1.0e9f, 1000, ROOT}, 1000},
      {"sustain", {3, "sustain level", UnitLinearGain, 0, 1, 0.7f, ROOT}, 0.7f},
  };
  for (const Side& side : SIDES) {
    std::shared_ptr<Unit> unit = open_unit<TalvoroGate>(side.shared);
    ASSERT_NE(unit, nullptr);
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(side.why) + ": " + row.why);
      expect_parameter(*unit, row.parameter, row.initial);
      ParameterInfo wrong{};
      EXPECT_EQ(unit->getParameterInfo(ScopeInput, row.parameter.id, wrong), ErrInvalidScope);
      EXPECT_EQ(wrong.flags, 0u) << "a wrong scope leaves the record as it was";
    }
    ParameterInfo info{};
    // The ids run from 0 to 3, so 4 is the first unknown one.
    EXPECT_EQ(unit->getParameterInfo(ScopeGlobal, 4, info), ErrInvalidParameter);
    EXPECT_EQ(unit->version(), 0x00010000u);
  }
}

TEST(Gate, BusZeroTakesOneOrTwoChannels) {
  struct Row {
    const char* why;
    uint32_t channels;
    Status status;
  };
  const Row rows[] = {{"mono", 1, NoErr}, {"stereo", 2, NoErr}, {"three channels", 3, ErrFormatNotSupported}};
  for (const Side& side : SIDES)
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(side.why) + ": " + row.why);
      std::shared_ptr<Unit> unit = open_unit<TalvoroGate>(side.shared, {}, {row.channels, 2});
      ASSERT_NE(unit, nullptr);
      // Opening succeeds even with three channels; the format is refused only at initialization.
      EXPECT_EQ(unit->initialize(), row.status);
    }
}

TEST(Gate, RendersNeitherAllocateNorLock) {
  for (const Side& side : SIDES) {
    SCOPED_TRACE(side.why);
    GateRig gate(side.shared);
    ASSERT_TRUE(gate.ready());
    // Starts are 64 frames apart and each note lasts 300, so starts, stops and overlapping
    // releases all fall inside the measured slices. They are queued before counting begins.
    for (uint32_t k = 0; k < 10; ++k) gate.note(60 + float(k), 100, k * 64, k * 64 + 300);
    // Buffers are made up front and renderBus is called directly, since the rig's own render grows
    // its vectors and would add allocations to the count.
    std::vector<float> l0(BLOCK), r0(BLOCK), l1(BLOCK), r1(BLOCK);
    AudioBufferListN<2> bus0, bus1;
    bus0.buffers[0] = AudioBuffer{1, BLOCK * 4, l0.data()};
    bus0.buffers[1] = AudioBuffer{1, BLOCK * 4, r0.data()};
    bus1.buffers[0] = AudioBuffer{1, BLOCK * 4, l1.data()};
    bus1.buffers[1] = AudioBuffer{1, BLOCK * 4, r1.data()};
    uint64_t calls = 0;
    for (uint32_t slice = 0; slice < 8; ++slice) {
      uint32_t flags = 0;
      const TimeStamp ts = time_at(slice * BLOCK);
      // A new mark for each slice, read right after the two renders, so that only they are
      // counted.
      RenderThreadMark mark;
      ASSERT_EQ(gate.unit->renderBus(&flags, ts, 0, BLOCK, bus0.list()), NoErr);
      ASSERT_EQ(gate.unit->renderBus(&flags, ts, 1, BLOCK, bus1.list()), NoErr);
      calls += mark.counts().total();
    }
    EXPECT_EQ(calls, 0u);
  }
}

}  // namespace
}  // namespace tlv::test
