// The kit's instrument unit: notes on their own frames across blocks,
// stealing the quietest voice past the most active (a voice not yet rendered
// last), the sustain pedal,
// pitch bend of +-2 semitones, extended notes and bad note calls.
// Thread: the test's own (it queues and renders as the host's threads would).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <thread>

#include "KitFixture.h"
#include "platform/audiounit/InstrumentUnit.h"

namespace tlv::au::test {
namespace {

const ComponentDescription TEST_INSTRUMENT{TypeMusicDevice, fourcc("inst"), fourcc("tlvt"), 0, 0};

// Channel 0 shows the voice's state on every frame: velocity / 127 while
// held, half that while released (RELEASE frames, then it ends), a quarter
// while fading after a steal (FAST frames). Channel 1 carries its frequency.
// Like an envelope that starts at 0, its amplitude is 0 until it renders.
class TestVoice : public SynthNote {
 public:
  // A fade of 4 frames lets the steals at frames 1 to 7 finish inside the single 64-frame block of
  // the steal test: taken at frame 5, a voice sounds on 5 to 8 and ends at 9.
  static constexpr uint32_t RELEASE = 8, FAST = 4;
  uint32_t attacks = 0, ends = 0;  // render thread only

  // One voice object plays many notes in turn, so the last note's state is cleared. With heard_
  // left true, a restarted voice would report its new level before rendering a frame of it.
  void attack(const NoteParams& params) override {
    level_ = params.velocity / 127.0f;
    left_ = 0;
    heard_ = false;
    ++attacks;
  }
  void release() override { left_ = RELEASE; }
  void fastRelease() override;
  void noteEnded(uint32_t frame) override;
  // Ranks the voice when one has to be taken. A note just attacked reads 0 here, yet the steal
  // rows expect a voice that has already rendered to go before it.
  float amplitude() override {
    if (!heard_) return 0.0f;
    return level();
  }
  // Adds to the buffers instead of overwriting them, so voices on the same frames sum in both
  // channels. It needs a first bus of two buffers, which TestInstrument's constructor sets up.
  Status render(uint64_t, uint32_t frames, AudioBufferList* const* outputs, uint32_t) override {
    heard_ = true;
    float* level = static_cast<float*>(outputs[0]->buffers[0].data);
    float* frequency = static_cast<float*>(outputs[0]->buffers[1].data);
    for (uint32_t i = 0; i < frames; ++i) {
      if (state() == Released || state() == FastReleased) {
        // Testing before counting down gives exactly RELEASE frames: released at 158, the voice
        // sounds at half level on 158 to 165 and ends at 166. The frames from there on stay as
        // they were.
        if (left_ == 0) {
          noteEnded(i);
          return NoErr;
        }
        --left_;
      }
      // The local pointers hide the member functions of the same names, hence this->.
      level[i] += this->level();
      frequency[i] += float(this->frequency());
    }
    return NoErr;
  }

 private:
  float level() const {
    switch (state()) {
      case Released: return level_ * 0.5f;
      case FastReleased: return level_ * 0.25f;
      // Covers a note whose key is up while the pedal holds it: the pedal test expects full level
      // until the pedal goes up.
      default: return level_;
    }
  }

  float level_ = 0;
  uint32_t left_ = 0;
  bool heard_ = false;  // rendered since the attack
};

class TestInstrument : public InstrumentUnit {
 public:
  // No input bus and one output bus of two channels, for level and frequency. total must not
  // exceed the eight voices of voices_; the tests use four at most.
  TestInstrument(uint32_t total, uint32_t maxActive)
      : InstrumentUnit(TEST_INSTRUMENT, {}, {2}), total_(total), maxActive_(maxActive) {}
  Status initialize() override {
    // The base goes first, and if it fails the voices are not handed over. The last test but one
    // calls this twice on one unit, so the same voices are then set again.
    if (Status s = InstrumentUnit::initialize(); s != NoErr) return s;
    setNotes(total_, maxActive_, voices_.data());
    return NoErr;
  }
  // Called from inside a render, so it writes to a fixed array. Pitches past the sixteenth are
  // dropped and stolenCount stays at 16.
  void noteStolen(float pitch) {
    if (stolenCount < stolen.size()) stolen[stolenCount++] = pitch;
  }
  void voiceEnded(float pitch) {
    if (endedCount < ended.size()) ended[endedCount++] = pitch;
  }
  // The pitches of the voices in `state`, in voice order.
  std::vector<float> pitchesIn(SynthNote::State state) const {
    std::vector<float> out;
    for (uint32_t i = 0; i < total_; ++i)
      if (voices_[i].state() == state) out.push_back(voices_[i].pitch());
    return out;
  }

  // Sums all eight voices, also those past total_, which are not handed to the unit and stay at 0.
  // The counters are plain integers, so call it on the thread that renders.
  uint32_t attacks() const {
    uint32_t n = 0;
    for (const TestVoice& v : voices_) n += v.attacks;
    return n;
  }
  uint32_t ends() const {
    uint32_t n = 0;
    for (const TestVoice& v : voices_) n += v.ends;
    return n;
  }

  std::array<float, 16> stolen{}, ended{};  // pitches, in order
  size_t stolenCount = 0, endedCount = 0;

 private:
  const uint32_t total_, maxActive_;
  std::array<TestVoice, 8> voices_;
};

// Defined after TestInstrument because the cast needs its full type. The pitch logged is that of
// the note being taken, not of the one that takes its place.
void TestVoice::fastRelease() {
  left_ = FAST;
  static_cast<TestInstrument*>(unit())->noteStolen(pitch());
}

// The pitch is logged before the base class ends the note, so the log doesn't depend on what the
// base does to the voice. The base call must stay, since this override replaces it.
void TestVoice::noteEnded(uint32_t frame) {
  ++ends;
  static_cast<TestInstrument*>(unit())->voiceEnded(pitch());
  SynthNote::noteEnded(frame);
}

// The same float division as in TestVoice::attack, so the tests can compare for equality; halving
// it for a released voice is exact too.
constexpr float LEVEL = 100.0f / 127.0f;  // a held voice of velocity 100

TEST(InstrumentUnitTest, NotesLandOnTheirOwnFrameAcrossBlocks) {
  struct row {
    uint32_t frames;     // block size
    // Must be the start of a block, a multiple of frames; otherwise the callback below doesn't
    // match it and no note is queued.
    uint64_t queuedAt;   // the block before which both calls are made
    uint64_t on, off;    // their sample times
    size_t sounds;       // first frame held
    size_t releases;     // first frame released
    const char* why;
  };
  const row rows[] = {
      {128, 0, 100, 158, 100, 158, "on at 100 of block 0, off at 30 of block 1"},
      {64, 0, 100, 158, 100, 158, "the same with blocks of 64"},
      {128, 0, 0, 30, 0, 30, "time 0: the next block's first frame"},
      {128, 128, 20, 150, 128, 150, "late: at the first frame of the block it is taken in"},
      {32, 0, 100, 101, 100, 101, "one frame held"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    TestInstrument unit(4, 4);
    ASSERT_EQ(unit.initialize(), NoErr);
    // 512 frames in all, whatever the block size: 4 blocks of 128 or 16 of 32. The callback gets
    // each block's first frame before that block renders.
    const Rendered out = render_blocks(unit, 0, 0, r.frames, 512 / r.frames, [&](uint64_t at) {
      if (at != r.queuedAt) return;
      ASSERT_EQ(unit.midiEventAt(0x90, 60, 100, r.on), NoErr);
      ASSERT_EQ(unit.midiEventAt(0x80, 60, 0, r.off), NoErr);
    });
    const std::vector<float>& level = out.channels[0];
    EXPECT_EQ(first_not(level, 0.0f), r.sounds);
    EXPECT_EQ(first_not(level, LEVEL, r.sounds), r.releases);
    EXPECT_EQ(first_not(level, LEVEL * 0.5f, r.releases), r.releases + TestVoice::RELEASE);
    // The voice adds nothing from frame 166 to 511 in the first row, so a note that ended late or
    // started twice would show here.
    EXPECT_EQ(first_not(level, 0.0f, r.releases + TestVoice::RELEASE), level.size()) << "ended";
  }
}

TEST(InstrumentUnitTest, PastTheMostActiveTheQuietestVoiceFadesOut) {
  struct step {
    uint64_t at;     // frame
    uint8_t status;  // 0x90 on, 0x80 off
    uint8_t key, velocity;
  };
  struct row {
    uint32_t total, maxActive;
    std::vector<step> steps;
    // At frame 5 of the fourth row, 61 at 50/127 is taken and fades at 12.5/127. At 7, 62 at
    // 80/127 is quieter than 60 and is taken too; 61, quieter than 62's 20/127, gives up its voice
    // to 63.
    std::vector<float> stolen;   // in order
    // Can differ from the order of stealing: in the sixth row 61 and then 60 are taken on frame 5,
    // both fades run out at 9, and 60 comes first as the earlier voice.
    std::vector<float> ended;    // in order
    // In voice order, not by time: in the fourth row 63 sits in the second voice, which 61 had.
    std::vector<float> held;     // afterwards
    const char* why;
  };
  const row rows[] = {
      {4, 2, {{1, 0x90, 60, 100}, {3, 0x90, 61, 40}, {5, 0x90, 62, 80}}, {61}, {61}, {60, 62}, "the quieter of two"},
      {4, 2, {{1, 0x90, 60, 40}, {3, 0x90, 61, 100}, {5, 0x90, 62, 80}, {7, 0x90, 63, 90}}, {60, 62}, {60, 62},
       {61, 63}, "each time the quietest of those sounding"},
      {4, 2, {{1, 0x90, 60, 100}, {3, 0x90, 61, 90}, {5, 0x80, 60, 0}, {7, 0x90, 62, 10}}, {60}, {60}, {61, 62},
       "a released voice sounds, at half its level here"},
      {3, 2, {{1, 0x90, 60, 100}, {3, 0x90, 61, 50}, {5, 0x90, 62, 80}, {7, 0x90, 63, 70}}, {61, 62}, {61, 62},
       {60, 63}, "all three taken: the quieter fading voice makes room"},
      {4, 3, {{1, 0x90, 60, 100}, {3, 0x90, 61, 50}, {5, 0x90, 62, 80}}, {}, {}, {60, 61, 62},
       "within the most active"},
      {4, 2, {{1, 0x90, 60, 100}, {3, 0x90, 61, 90}, {5, 0x90, 62, 80}, {5, 0x90, 63, 70}}, {61, 60}, {60, 61},
       {62, 63}, "two notes on one frame: the second takes a sounding voice, not the first, silent until it renders"},
      {2, 1, {{1, 0x90, 60, 100}, {3, 0x90, 61, 90}, {3, 0x90, 62, 80}}, {60, 61}, {60, 61}, {62},
       "all taken: the fading voice that has rendered ends before the one that has not"},
      {4, 2, {{1, 0x90, 60, 100}, {1, 0x90, 61, 90}, {1, 0x90, 62, 80}}, {60}, {60}, {61, 62},
       "every sounding voice new: one of them goes all the same"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    TestInstrument unit(r.total, r.maxActive);
    ASSERT_EQ(unit.initialize(), NoErr);
    // Everything is queued before the one render, so steps due on the same frame keep the order of
    // the row.
    for (const step& s : r.steps) ASSERT_EQ(unit.midiEventAt(s.status, s.key, s.velocity, s.at), NoErr);
    render_blocks(unit, 0, 0, 64, 1);
    EXPECT_EQ(std::vector<float>(unit.stolen.begin(), unit.stolen.begin() + unit.stolenCount), r.stolen);
    EXPECT_EQ(std::vector<float>(unit.ended.begin(), unit.ended.begin() + unit.endedCount), r.ended);
    EXPECT_EQ(unit.pitchesIn(SynthNote::Attacked), r.held);
    EXPECT_TRUE(unit.pitchesIn(SynthNote::FastReleased).empty()) << "faded and ended within the block";
  }
}

TEST(InstrumentUnitTest, TheSustainPedalHoldsReleasedNotesUntilItGoesUp) {
  struct row {
    uint8_t pedalChannel;
    // Not the order of queueing: in the third row the pedal's 5 and 20 are queued after the note's
    // 10 and 30, and the expected result follows the times.
    uint64_t down, up;  // pedal times (frames)
    size_t releases;    // the note goes on at 10, off at 30
    const char* why;
  };
  const row rows[] = {
      {0, 20, 60, 60, "down before the note off: released at pedal up"},
      {0, 40, 60, 30, "down after the note off: released at the off"},
      {0, 5, 20, 30, "up again before the off"},
      {1, 20, 60, 30, "another group's pedal"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    TestInstrument unit(4, 4);
    ASSERT_EQ(unit.initialize(), NoErr);
    ASSERT_EQ(unit.midiEventAt(0x90, 60, 100, 10), NoErr);
    ASSERT_EQ(unit.midiEventAt(0xB0 | r.pedalChannel, 64, 127, r.down), NoErr);
    ASSERT_EQ(unit.midiEventAt(0x80, 60, 0, 30), NoErr);
    ASSERT_EQ(unit.midiEventAt(0xB0 | r.pedalChannel, 64, 0, r.up), NoErr);
    const Rendered out = render_blocks(unit, 0, 0, 16, 8);
    EXPECT_EQ(first_not(out.channels[0], 0.0f), 10u);
    EXPECT_EQ(first_not(out.channels[0], LEVEL, 10), r.releases);
    // At half level, so the voice was released here and not cut off or faded as a stolen one.
    EXPECT_EQ(out.channels[0][r.releases], LEVEL * 0.5f);
  }
}

TEST(InstrumentUnitTest, PitchBendMovesTheGroupsVoicesTwoSemitonesEachWay) {
  struct row {
    uint8_t channel;
    // The 14-bit wheel position, sent low seven bits first: 4096 goes out as 0 and 32, and lies
    // half way between 0 and the centre, 8192.
    uint32_t wheel;
    double semitones;  // on note 69, group 0
    const char* why;
  };
  const row rows[] = {
      {0, 0, -2.0, "all the way down"},
      {0, 16383, 2.0, "all the way up"},
      {0, 8192, 0.0, "centred"},
      {0, 4096, -1.0, "half way down"},
      {1, 0, 0.0, "another group's wheel"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    TestInstrument unit(4, 4);
    ASSERT_EQ(unit.initialize(), NoErr);
    ASSERT_EQ(unit.midiEventAt(0x90, 69, 100, 0), NoErr);
    ASSERT_EQ(unit.midiEventAt(0xE0 | r.channel, r.wheel & 0x7F, r.wheel >> 7, 40), NoErr);
    const Rendered out = render_blocks(unit, 0, 0, 64, 1);
    const std::vector<float>& frequency = out.channels[1];
    EXPECT_EQ(first_not(frequency, 440.0f), r.semitones == 0.0 ? 64u : 40u) << "from the bend's own frame";
    // The tolerance is tight enough to tell how the top is scaled: 16383 is 8191 steps above the
    // centre, and dividing by 8192 would give 1.99976 semitones, about 0.007 Hz too low.
    EXPECT_NEAR(frequency[63], 440.0 * std::pow(2.0, r.semitones / 12.0), 1e-3);
  }
}

TEST(InstrumentUnitTest, ExtendedNotesTakeFractionalPitchesAndStopByInstance) {
  TestInstrument unit(4, 4);
  ASSERT_EQ(unit.initialize(), NoErr);
  uint32_t a = 0, b = 0;
  ASSERT_EQ(unit.startNoteAt(0, 0, NoteParams{2, 69.5f, 127.0f}, 0, &a), NoErr);
  ASSERT_EQ(unit.startNoteAt(0, 0, NoteParams{2, 57.0f, 127.0f}, 0, &b), NoErr);
  EXPECT_GE(a, 128u) << "above every MIDI key";
  EXPECT_NE(a, b);
  // Stops b by its instance and leaves a alone. b sounds at half level on frames 20 to 27, so at
  // 31 channel 1 carries a's frequency alone.
  ASSERT_EQ(unit.stopNoteAt(0, b, 20), NoErr);
  const Rendered out = render_blocks(unit, 0, 0, 32, 1);
  const float quarter_tone = float(440.0 * std::pow(2.0, 0.5 / 12.0));
  EXPECT_NEAR(out.channels[1][0], quarter_tone + 220.0f, 1e-3) << "both voices add";
  // Velocity 127 gives each voice a level of exactly 1; with b at half the sum is 1.5.
  EXPECT_EQ(out.channels[0][0], 2.0f) << "both voices add";
  EXPECT_EQ(out.channels[0][20], 1.5f) << "b released at 20";
  EXPECT_NEAR(out.channels[1][31], quarter_tone, 1e-3) << "b ended";

  struct row {
    Status (*call)(TestInstrument&);
    Status status;
    const char* why;
  };
  const row rows[] = {
      {[](TestInstrument& u) { return u.startNoteAt(0, 32, NoteParams{2, 60, 100}, 0, nullptr); }, ErrInvalidElement,
       "group 32"},
      {[](TestInstrument& u) { return u.startNoteAt(0, 0, NoteParams{2, NAN, 100}, 0, nullptr); },
       ErrInvalidPropertyValue, "pitch NaN"},
      {[](TestInstrument& u) { return u.startNoteAt(0, 0, NoteParams{2, 60, 200}, 0, nullptr); },
       ErrInvalidPropertyValue, "velocity 200"},
      {[](TestInstrument& u) { return u.stopNoteAt(40, 1, 0); }, ErrInvalidElement, "stop in group 40"},
      {[](TestInstrument& u) { return u.midiEventAt(0x90, 128, 1, 0); }, ErrInvalidPropertyValue, "key 128"},
      {[](TestInstrument& u) { return u.midiEventAt(0xF8, 0, 0, 0); }, NoErr, "a clock byte is ignored"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(r.call(unit), r.status);
  }
  // Not initialized: the same calls with valid arguments are refused by both entry points.
  TestInstrument fresh(4, 4);
  EXPECT_EQ(fresh.midiEventAt(0x90, 60, 100, 0), ErrUninitialized);
  EXPECT_EQ(fresh.startNoteAt(0, 0, NoteParams{2, 60, 100}, 0, nullptr), ErrUninitialized);
}

TEST(InstrumentUnitTest, ResetAllSoundOffAndInitializingAgainEndEveryVoice) {
  enum How { Reset, AllSoundOff, Reinitialize };
  struct row {
    How how;
    const char* why;
  };
  const row rows[] = {
      {Reset, "reset: at the next block"},
      {AllSoundOff, "control 120: at its frame"},
      {Reinitialize, "initialized again: the voices end, so they give back what they hold"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    TestInstrument unit(4, 4);
    ASSERT_EQ(unit.initialize(), NoErr);
    ASSERT_EQ(unit.midiEventAt(0x90, 60, 100, 0), NoErr);
    ASSERT_EQ(unit.midiEventAt(0x90, 62, 100, 0), NoErr);
    // Acts between the two blocks, once both notes have sounded for 32 frames. The control change
    // carries time 0, so it is due on the first frame of the second block.
    const Rendered out = render_blocks(unit, 0, 0, 32, 2, [&](uint64_t at) {
      if (at != 32) return;
      Status s = NoErr;
      switch (r.how) {
        case Reset: s = unit.reset(ScopeGlobal, 0); break;
        case AllSoundOff: s = unit.midiEventAt(0xB0, 120, 0, 0); break;
        case Reinitialize:
          unit.uninitialize();
          s = unit.initialize();
          break;
      }
      ASSERT_EQ(s, NoErr);
    });
    EXPECT_EQ(out.channels[0][31], 2 * LEVEL);
    EXPECT_EQ(first_not(out.channels[0], 0.0f, 32), 64u) << "silent from the next block";
    // Silence alone would not show that noteEnded ran for both voices; this count does.
    EXPECT_EQ(unit.ends(), 2u);
  }
}

// The queue takes calls from another thread while the render thread takes
// them out; every note lands, none twice.
TEST(InstrumentUnitTest, NotesQueuedFromAnotherThreadAllLandWhileItRenders) {
  constexpr uint32_t NOTES = 300;
  TestInstrument unit(4, 3);
  ASSERT_EQ(unit.initialize(), NoErr);
  std::thread player([&] {
    for (uint32_t i = 0; i < NOTES; ++i) {
      // A refused call, such as on a full queue, is tried again until it is taken, so no note is
      // lost on this side and the count at the end can be exact.
      const uint8_t key = uint8_t(40 + i % 30);
      while (unit.midiEventAt(0x90, key, uint8_t(1 + i % 127), 0) != NoErr) std::this_thread::yield();
      while (unit.midiEventAt(0x80, key, 0, 0) != NoErr) std::this_thread::yield();
    }
  });
  uint64_t at = 0;
  // Stops once every note has started; the block limit keeps a lost note from looping for ever.
  // attacks() is read on the thread that renders, between renders.
  for (uint32_t block = 0; block < 100000 && unit.attacks() < NOTES; ++block, at += 64) {
    AudioBufferListN<2> io;
    uint32_t flags = 0;
    ASSERT_EQ(unit.renderBus(&flags, block_stamp(at), 0, 64, io.list()), NoErr);
    if (block % 16 == 0) std::this_thread::yield();
  }
  player.join();
  // Takes out what is still queued, such as the last note off. A note delivered twice would push
  // the count past NOTES.
  for (int i = 0; i < 4; ++i) render_blocks(unit, 0, at + 64 * i, 64, 1);
  EXPECT_EQ(unit.attacks(), NOTES);
}

}  // namespace
}  // namespace tlv::au::test
