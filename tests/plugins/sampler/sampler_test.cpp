// The sampler on its static unit and through its shared object: slot choice
// and pitch, envelope, loop and release, mixing voices, notes due together
// with every voice taken, Hermite resampling against an independent form,
// parameters and loads with their refusals, reloads and sets while another
// thread renders, a render that neither allocates nor locks, and
// tlv-aurender playing a loaded file.
// Thread: the test's own renders as the render thread; some tests add a
// loader thread.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

#include "PluginFixture.h"
#include "RenderThreadCounter.h"
#include "plugins/Sampler/TalvoroSampler.h"

namespace tlv::test {
namespace {

using namespace au;
using plugins::TalvoroSampler;

constexpr uint32_t LOAD = TalvoroSampler::PROP_LOAD_SAMPLE;
// The rows below expect a peak of 0.7 * (velocity / 127)^3. With attack 0, volume 1 and data of
// 1.0, this is the output itself.
constexpr double PEAK = 0.7;  // velocity 127

// The class built into this test, or the same sampler loaded from its shared object. A function
// that returns a value can't use gtest's ASSERT, so a failed load is recorded and null returned
// for the caller to check.
std::shared_ptr<Unit> make_sampler(bool shared) {
  if (!shared) return std::make_shared<TalvoroSampler>();
  std::string error;
  std::shared_ptr<const PluginModule> module = PluginLoader::openModule(TLV_SAMPLER_PLUGIN, &error);
  EXPECT_NE(module, nullptr) << error;
  if (module == nullptr) return nullptr;
  std::shared_ptr<PluginUnit> unit = PluginUnit::open(module, {}, {}, &error);
  EXPECT_NE(unit, nullptr) << error;
  return unit;
}

// Starts at step, not 0, so that a voice reading the first sample can be told from silence. With a
// step of 1 / 4096 the values are exact floats and 3000 of them stay below 1.
std::vector<float> ramp(size_t n, float step = 1.0f) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = step * float(i + 1);
  return v;
}

// An initialized sampler and what a test does to it; renders run from
// sample 0 on in blocks, both channels kept.
struct Rig {
  // ASSERT can't be used in a constructor either: a null unit is left for the test to check before
  // it uses the rig.
  explicit Rig(bool shared) : unit(make_sampler(shared)) {
    if (unit != nullptr) {
      EXPECT_EQ(unit->initialize(), NoErr);
    }
  }
  // Many callers pass temporaries that are gone once the call's statement ends, so the rows hold
  // only if the unit keeps no pointer into them. The sizes are in bytes, four for each float.
  Status load(uint32_t slot, const std::vector<float>& left, const std::vector<float>& right) {
    AudioBufferListN<2> list;
    list.buffers[0] = AudioBuffer{1, uint32_t(left.size() * 4), const_cast<float*>(left.data())};
    list.buffers[1] = AudioBuffer{1, uint32_t(right.size() * 4), const_cast<float*>(right.data())};
    return unit->setProperty(LOAD, ScopeGlobal, slot, &list, sizeof list);
  }
  Status load(uint32_t slot, const std::vector<float>& both) { return load(slot, both, both); }
  // The ids, as the info test lists them: 0 start, 1 loop start, 2 loop end, 3 loop on, 4 attack,
  // 5 release, 6 volume. The slot travels as the element.
  Status param(uint32_t id, uint32_t slot, float value) {
    return unit->setParameterAt(id, ScopeGlobal, slot, value, 0);
  }
  // A note at absolute frame `at`, stopped at `off` when given.
  Status note(float pitch, float velocity, uint64_t at, int64_t off = -1) {
    uint32_t instance = 0;
    const NoteParams p{2, pitch, velocity};
    // A refused start returns before the stop, since there is no instance to stop.
    if (Status s = unit->startNoteAt(0, 0, p, at, &instance); s != NoErr) return s;
    // Without a stop the voice keeps running, even past its data, until it is stolen; several
    // tests fill the voices this way.
    return off >= 0 ? unit->stopNoteAt(0, instance, uint64_t(off)) : NoErr;
  }
  // `frames` more frames, appended to left and right.
  void render(uint32_t frames, uint32_t block = 256) {
    for (uint32_t done = 0; done < frames;) {
      // The last block is cut to fit: 500 frames in blocks of 256 are rendered as 256 and 244.
      const uint32_t n = std::min(block, frames - done);
      Slice s = render_slice(*unit, 0, double(clock), n);
      // Leaves only this function when it fails, so the tests that index the output must check for
      // a failure or the size first.
      ASSERT_EQ(s.status, NoErr);
      left.insert(left.end(), s.channels[0].begin(), s.channels[0].end());
      right.insert(right.end(), s.channels[1].begin(), s.channels[1].end());
      clock += n, done += n;
    }
  }

  std::shared_ptr<Unit> unit;
  // Carries on from one render call to the next. It starts at 0, so left[i] is absolute frame i
  // and note times can be used as indices.
  uint64_t clock = 0;
  std::vector<float> left, right;
};

// Catmull-Rom in its textbook polynomial form, samples outside the data 0:
// the reference for the sampler's Hermite.
double catmull_rom(const std::vector<float>& d, double x) {
  // At a whole x, t is 0 and the result is the sample itself, so reading at rate 1 needs no
  // tolerance for interpolation.
  const int64_t k = int64_t(std::floor(x));
  auto y = [&](int64_t i) { return i >= 0 && i < int64_t(d.size()) ? double(d[size_t(i)]) : 0.0; };
  const double t = x - double(k), y0 = y(k - 1), y1 = y(k), y2 = y(k + 1), y3 = y(k + 2);
  return 0.5 * (2 * y1 + (y2 - y0) * t + (2 * y0 - 5 * y1 + 4 * y2 - y3) * t * t +
                (3 * y1 - y0 - 3 * y2 + y3) * t * t * t);
}

// The Hann rise over 2A + 1 points and the fall over 2R + 1, by cos.
double rise(double i, double a) { return a == 0 ? 1.0 : i >= a ? 1.0 : 0.5 * (1 - std::cos(M_PI * i / a)); }
// At e = 0 this is 1, so the note-off frame still has the full level; half way it is 0.5. A
// release of 0 returns 0 at once and avoids dividing by zero.
double fall(double e, double r) { return e >= r ? 0.0 : 0.5 * (1 + std::cos(M_PI * e / r)); }

// First frame at or after `from` that is not 0.
size_t first_not_zero(const std::vector<float>& v, size_t from) {
  while (from < v.size() && v[from] == 0.0f) ++from;
  // The size of v when the rest is zero, which is how the tests say silent from here on.
  return from;
}

// ---- edge cases, on both sides ------------------------------------------------

TEST(SamplerPlays, EdgeCasesOnBothSides) {
  // play acts on a new rig and check reads what it rendered. Both capture the two data vectors
  // below by reference, which outlive the rows.
  struct Row {
    const char* why;
    std::function<void(Rig&)> play;  // loads, parameters, notes and renders
    std::function<void(const Rig&)> check;
  };
  const std::vector<float> long_ramp = ramp(3000, 1.0f / 4096);
  // With constant data the output is the envelope alone, at any rate.
  const std::vector<float> ones(4000, 1.0f);
  const Row rows[] = {
      {"only slot 60: note 60 reads the data at rate 1, without interpolation",
       [&](Rig& r) {
         // Attack 0 puts the envelope at its peak from frame 0, so the output is the data times
         // PEAK.
         r.load(60, long_ramp), r.param(4, 60, 0), r.note(60, 127, 0), r.render(512);
       },
       [&](const Rig& r) {
         for (size_t i = 0; i < 512; ++i) ASSERT_FLOAT_EQ(r.left[i], float(PEAK * long_ramp[i])) << i;
       }},
      {"note 72 reads at rate 2",
       [&](Rig& r) { r.load(60, long_ramp), r.param(4, 60, 0), r.note(72, 127, 0), r.render(512); },
       [&](const Rig& r) {
         // Twelve semitones up double the rate: frame 511 reads sample 1022, well inside the 3000.
         for (size_t i = 0; i < 512; ++i) ASSERT_NEAR(r.left[i], PEAK * catmull_rom(long_ramp, 2.0 * i), 1e-6) << i;
       }},
      {"note 48 reads at rate 0.5",
       [&](Rig& r) { r.load(60, long_ramp), r.param(4, 60, 0), r.note(48, 127, 0), r.render(512); },
       [&](const Rig& r) {
         // Odd frames fall half way between two samples, so this row exercises the interpolation
         // and not just the step.
         for (size_t i = 0; i < 512; ++i) ASSERT_NEAR(r.left[i], PEAK * catmull_rom(long_ramp, 0.5 * i), 1e-6) << i;
       }},
      {"slots 58 and 62: note 60 plays the lower one",
       [&](Rig& r) {
         // Both slots are two semitones from 60, so the tie decides. Their different levels show
         // which one was read, and constant data makes the rate irrelevant.
         r.load(58, std::vector<float>(1000, 0.25f)), r.load(62, std::vector<float>(1000, 0.5f));
         r.param(4, 58, 0), r.param(4, 62, 0), r.note(60, 127, 0), r.render(256);
       },
       [&](const Rig& r) { EXPECT_FLOAT_EQ(r.left[100], float(PEAK * 0.25)); }},
      {"no loaded slot within 63 semitones: the note stays silent",
       [&](Rig& r) { r.load(126, ones), r.note(0, 127, 0), r.render(256); },
       [&](const Rig& r) { EXPECT_EQ(r.left, std::vector<float>(256, 0.0f)); }},
      {"attack 0 starts at the full peak",
       [&](Rig& r) { r.load(60, ones), r.param(4, 60, 0), r.note(60, 127, 0), r.render(64); },
       [&](const Rig& r) { EXPECT_FLOAT_EQ(r.left[0], float(PEAK)); }},
      {"attack 1 rises to the peak at frame 1 (it is not silent)",
       [&](Rig& r) { r.load(60, ones), r.param(4, 60, 1), r.note(60, 127, 0), r.render(64); },
       [&](const Rig& r) {
         // The rise is counted in frames from 0: with attack 1, frame 0 gives 0 and frame 1
         // already the whole peak.
         EXPECT_EQ(r.left[0], 0.0f);
         EXPECT_FLOAT_EQ(r.left[1], float(PEAK));
         EXPECT_FLOAT_EQ(r.left[63], float(PEAK));
       }},
      {"attack 2 reaches the full peak at frame 2, not three quarters of it",
       [&](Rig& r) { r.load(60, ones), r.param(4, 60, 2), r.note(60, 127, 0), r.render(64); },
       [&](const Rig& r) {
         // Half way up the Hann rise over two frames: 0.5 * (1 - cos(pi / 2)) = 0.5.
         EXPECT_FLOAT_EQ(r.left[1], float(PEAK * 0.5));
         EXPECT_FLOAT_EQ(r.left[2], float(PEAK));
       }},
      {"the default attack of 20 follows the Hann rise frame by frame, across blocks",
       [&](Rig& r) { r.load(60, ones), r.note(60, 127, 5), r.render(64, 16); },
       [&](const Rig& r) {
         // The note starts at frame 5, so its rise runs over frames 5 to 25 and crosses the block
         // edge at 16. Frame 15 is ten frames in, at half the peak.
         for (size_t i = 0; i < 64; ++i)
           ASSERT_NEAR(r.left[i], i < 5 ? 0.0 : PEAK * rise(double(i - 5), 20), 1e-7) << i;
       }},
      {"release 0 stops exactly at the note-off frame",
       [&](Rig& r) { r.load(60, ones), r.param(4, 60, 0), r.param(5, 60, 0), r.note(60, 127, 0, 130), r.render(256); },
       [&](const Rig& r) {
         EXPECT_FLOAT_EQ(r.left[129], float(PEAK));
         EXPECT_EQ(first_not_zero(r.left, 130), r.left.size());
       }},
      {"a release of 50 falls along the Hann curve from the note-off frame, then ends",
       [&](Rig& r) { r.load(60, ones), r.param(4, 60, 0), r.param(5, 60, 50), r.note(60, 127, 0, 100), r.render(256); },
       [&](const Rig& r) {
         // Frame 100 is still at the peak, 125 at half of it and 150 at 0. The ten frames before
         // show that the level held until the note off.
         for (size_t i = 90; i < 256; ++i)
           ASSERT_NEAR(r.left[i], i < 100 ? PEAK : PEAK * fall(double(i - 100), 50), 1e-7) << i;
       }},
      {"released during the attack, the fall starts from the level reached",
       [&](Rig& r) { r.load(60, ones), r.param(4, 60, 100), r.param(5, 60, 10), r.note(60, 127, 0, 50), r.render(128); },
       [&](const Rig& r) {
         // The level of frame 49, the last before the note off, about 0.484 of the peak. The fall
         // repeats it on frame 50 and goes down from there, without a jump to the peak.
         const double level = PEAK * rise(49, 100);
         EXPECT_NEAR(r.left[49], level, 1e-7);
         for (size_t i = 50; i < 70; ++i) ASSERT_NEAR(r.left[i], level * fall(double(i - 50), 10), 1e-7) << i;
       }},
      {"velocity 127 gives a peak of 0.7, 64 about 0.0896",
       [&](Rig& r) {
         r.load(60, ones), r.load(70, std::vector<float>(4000, -1.0f)), r.param(4, 60, 0), r.param(4, 70, 0);
         // One frame holds both voices, with data of opposite sign, so a single sum checks both
         // peaks: 0.0896 - 0.7 = -0.6104.
         r.note(60, 64, 0), r.note(70, 127, 0), r.render(1);
       },
       [&](const Rig& r) { EXPECT_NEAR(r.left[0], 0.7 * std::pow(64.0 / 127, 3) - 0.7, 1e-6); }},
      {"loop 1000..2000: the voice keeps sounding past the data's end by jumping back",
       [&](Rig& r) {
         r.load(60, long_ramp), r.param(4, 60, 0), r.param(1, 60, 1000), r.param(2, 60, 2000), r.param(3, 60, 1);
         r.note(60, 127, 0), r.render(5000);
       },
       [&](const Rig& r) {
         // Frame 2000 plays sample 2000, then the position jumps to 1000 and
         // advances: frame 2001 plays 1001, and so on every 1001 frames.
         for (size_t i = 0; i < 5000; ++i) {
           // The cycle is 1000 frames long: frame 2001 reads sample 1001, frame 3000 reads 2000
           // and frame 3001 reads 1001 again. Sample 1000 is heard once, on the way in.
           const size_t at = i <= 2000 ? i : 1001 + (i - 2001) % 1000;
           ASSERT_FLOAT_EQ(r.left[i], float(PEAK * long_ramp[at])) << i;
         }
       }},
      {"loop on with its end not past its start plays on as if off (no stuck sample)",
       [&](Rig& r) { r.load(60, long_ramp), r.param(4, 60, 0), r.param(3, 60, 1), r.note(60, 127, 0), r.render(4000); },
       [&](const Rig& r) {
         EXPECT_FLOAT_EQ(r.left[100], float(PEAK * long_ramp[100]));
         // Loop start and end are both at their default 0, so the voice runs out of its 3000
         // samples as without a loop.
         EXPECT_EQ(first_not_zero(r.left, 3000), r.left.size());
       }},
      {"loop off: silent past the data but running until released (a longer reload sounds again)",
       [&](Rig& r) {
         r.load(60, long_ramp), r.param(4, 60, 0), r.note(60, 127, 0), r.render(3500);
         // The voice's position goes on while it is silent: frame 3600 reads sample 3600 of the
         // new data, whose value is 3601 / 8192.
         r.load(60, ramp(6000, 1.0f / 8192)), r.render(500);
       },
       [&](const Rig& r) {
         for (size_t i = 3000; i < 3500; ++i) ASSERT_EQ(r.left[i], 0.0f) << i;
         EXPECT_FLOAT_EQ(r.left[3600], float(PEAK * 3601 / 8192));
       }},
      {"voices mix: a note starting mid-block leaves the earlier voice's frames whole",
       [&](Rig& r) {
         r.load(60, ones), r.load(64, std::vector<float>(4000, 0.5f)), r.param(4, 60, 0), r.param(4, 64, 0);
         // The second voice starts inside the 256-frame block. Frames before 100 must keep the
         // first voice's output and the later ones hold the sum, 0.7 * (1 + 0.5).
         r.note(60, 127, 0), r.note(64, 127, 100), r.render(256);
       },
       [&](const Rig& r) {
         EXPECT_FLOAT_EQ(r.left[99], float(PEAK));
         EXPECT_FLOAT_EQ(r.left[100], float(PEAK * 1.5));
         EXPECT_FLOAT_EQ(r.right[255], float(PEAK * 1.5));
       }},
      {"past ten sounding voices the quietest is stolen: it falls to silence over 100 samples",
       [&](Rig& r) {
         // Slot 60 holds zeros, so the nine loud voices add nothing and the fade of the quiet one
         // can be read directly. They are still not the ones taken, so the choice does not go by
         // the data they play.
         r.load(30, ones), r.load(60, std::vector<float>(4000, 0.0f)), r.param(4, 30, 0), r.param(4, 60, 0);
         r.note(30, 64, 0);
         for (int k = 0; k < 9; ++k) r.note(float(60 + k), 127, 0);
         // The eleventh note, at frame 100, is the one that needs a voice.
         r.note(69, 127, 100), r.render(256);
       },
       [&](const Rig& r) {
         const double peak = 0.7 * std::pow(64.0 / 127, 3);
         EXPECT_FLOAT_EQ(r.left[99], float(peak));
         // A straight line, unlike the Hann release: the first faded frame is at 0.99 of the peak
         // and frame 199 is at 0.
         for (size_t k = 0; k < 100; ++k) ASSERT_NEAR(r.left[100 + k], peak * (1 - double(k + 1) / 100), 1e-7) << k;
         EXPECT_EQ(first_not_zero(r.left, 200), r.left.size());
       }},
      {"left and right data go to their own channels, scaled by the slot's volume",
       [&](Rig& r) {
         r.load(60, ones, std::vector<float>(4000, -0.5f)), r.param(4, 60, 0), r.param(6, 60, 0.5f);
         r.note(60, 127, 0), r.render(16);
       },
       [&](const Rig& r) {
         EXPECT_FLOAT_EQ(r.left[8], float(PEAK * 0.5));
         EXPECT_FLOAT_EQ(r.right[8], float(PEAK * -0.25));
       }},
  };
  for (const Side& side : SIDES) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(side.why) + ": " + row.why);
      Rig rig(side.shared);
      ASSERT_NE(rig.unit, nullptr);
      row.play(rig);
      // A failed ASSERT in play leaves just the function it is in. Stopping here keeps check from
      // indexing frames that were not rendered.
      if (HasFatalFailure()) return;
      row.check(rig);
    }
  }
}

TEST(SamplerPlays, HermiteMatchesCatmullRomOnAFiveSampleRamp) {
  const std::vector<float> five = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
  // Rates of about 0.667, 0.771 and 1.414, so the positions fall between samples in different
  // places and run past the five samples within 16 frames.
  for (const float pitch : {53.0f, 55.5f, 66.0f}) {
    SCOPED_TRACE(pitch);
    Rig rig(false);
    ASSERT_EQ(rig.load(60, five), NoErr);
    rig.param(4, 60, 0);
    ASSERT_EQ(rig.note(pitch, 127, 0), NoErr);
    rig.render(16);
    const double rate = std::pow(2.0, (pitch - 60.0) / 12.0);
    for (size_t i = 0; i < 16; ++i) {
      const double x = rate * double(i);
      // Inside the ramp it is the line itself; at its ends the zeros beyond bend it.
      ASSERT_NEAR(rig.left[i], x < 5 ? PEAK * catmull_rom(five, x) : 0.0, 1e-7) << i;
      // Here all four points lie inside the data, and a cubic through points on a line gives the
      // line: at x = 1.5 the value is 0.25. This checks the reference along with the sampler.
      if (x >= 1 && x <= 3) {
        ASSERT_NEAR(rig.left[i], PEAK * 0.1 * (x + 1), 1e-7) << i;
      }
    }
  }
}

TEST(SamplerPlays, NotesBeforeAnyLoadAreRefused) {
  for (const Side& side : SIDES) {
    SCOPED_TRACE(side.why);
    Rig rig(side.shared);
    // The direct call reports the refusal to the caller, while the MIDI note below is taken into
    // the queue and just stays silent.
    EXPECT_EQ(rig.note(60, 127, 0), ErrCannotDoInCurrentContext);
    // A MIDI note-on queues; its voice never starts.
    EXPECT_EQ(rig.unit->midiEventAt(0x90, 60, 127, 0), NoErr);
    rig.render(64);
    EXPECT_EQ(first_not_zero(rig.left, 0), rig.left.size());
    // Loaded, both kinds play.
    ASSERT_EQ(rig.load(60, std::vector<float>(100, 1.0f)), NoErr);
    EXPECT_EQ(rig.note(60, 127, 0), NoErr);
    rig.render(64);
    // Time 0 has passed, so the note starts at frame 64. Thirty frames on it is past the default
    // attack of 20 and still inside its 100 samples.
    EXPECT_GT(rig.left[64 + 30], 0.0f);
  }
}

// ---- notes due together ------------------------------------------------------------

// One-shot use: a voice keeps running, silent, past the end of its click
// until a note off that never comes, so the voices fill up. Two notes due on
// one sample (a kick and a snare), a chord, and a later note must all sound
// whatever came before, at small and large blocks: the output is the sum of
// every click at its own sample (and of the drone, which stays).
TEST(SamplerPlays, NotesDueTogetherAllSound) {
  struct Click {
    float pitch;  // each pitch has a slot of its own
    uint64_t at;
  };
  struct Row {
    const char* why;
    uint32_t block;
    // With a drone, the first of these is the drone at 0 and the clicks start at 100. Twelve
    // voices are more than the ten that can sound, so steals begin before the notes under test.
    uint32_t before;  // unstopped kick clicks 100 samples apart from 0
    bool drone;       // the first note before them is a quiet drone instead
  };
  // The times lie inside a block for both sizes: 1237 is frame 21 of a block of 64 and frame 213
  // of one of 512. The last click before them ends at 1116, so their sum is their own.
  constexpr uint64_t TOGETHER = 1237, CHORD = 1637, LATER = 2437, LENGTH = 3000;
  constexpr uint32_t CLICK = 16;  // samples of each click's data
  // Each value is a different power of two, so the wrong sum in a failure tells which click is
  // missing.
  const std::vector<std::pair<float, float>> slots = {{36, 0.25f}, {38, 0.125f}, {60, 0.5f}, {72, 0.0625f}};
  const Click played[] = {{36, TOGETHER}, {38, TOGETHER}, {60, CHORD}, {72, CHORD}, {36, LATER}};
  // Its peak is 0.7 * (40 / 127)^3, about 0.022, far below a click's 0.7. Choosing by the envelope
  // alone would take the drone; the clicks past their data have to count as quieter.
  constexpr float DRONE_PITCH = 50, DRONE_VELOCITY = 40;  // the quietest voice, yet sounding
  const Row rows[] = {
      {"after 12 unstopped notes, blocks of 64", 64, 12, false},
      {"after 12 unstopped notes, blocks of 512", 512, 12, false},
      {"a fresh sampler, blocks of 64", 64, 0, false},
      {"a fresh sampler, blocks of 512", 512, 0, false},
      {"a quiet drone and 11 clicks past their data: the clicks go first, blocks of 64", 64, 12, true},
      {"the same, blocks of 512", 512, 12, true},
  };
  for (const Side& side : SIDES) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(side.why) + ": " + row.why);
      Rig rig(side.shared);
      ASSERT_NE(rig.unit, nullptr);
      std::vector<double> expected(LENGTH, 0.0);
      for (const auto& [slot, value] : slots) {
        ASSERT_EQ(rig.load(uint32_t(slot), std::vector<float>(CLICK, value)), NoErr);
        // No attack, and each pitch equals its slot: a click is exactly CLICK frames of one level
        // and the expected output needs no envelope.
        rig.param(4, uint32_t(slot), 0);
      }
      // As long as the whole render, so the drone sounds on every frame and a steal would show as
      // a drop in level.
      ASSERT_EQ(rig.load(uint32_t(DRONE_PITCH), std::vector<float>(LENGTH, 1.0f)), NoErr);
      rig.param(4, uint32_t(DRONE_PITCH), 0);
      // Queues a note and adds its 16 frames to the expected output in one step, so the two can't
      // drift apart. No note off is sent.
      auto click = [&](float pitch, uint64_t at) {
        ASSERT_EQ(rig.note(pitch, 127, at), NoErr);
        float value = 0;
        for (const auto& [slot, v] : slots)
          if (slot == pitch) value = v;
        for (uint64_t i = at; i < at + CLICK; ++i) expected[i] += PEAK * value;
      };
      for (uint32_t k = 0; k < row.before; ++k) {
        if (k == 0 && row.drone) {
          ASSERT_EQ(rig.note(DRONE_PITCH, DRONE_VELOCITY, 0), NoErr);
          for (double& e : expected) e += PEAK * std::pow(DRONE_VELOCITY / 127.0, 3);
        } else {
          click(36, 100 * k);
        }
      }
      for (const Click& c : played) click(c.pitch, c.at);
      rig.render(uint32_t(LENGTH), row.block);
      ASSERT_EQ(rig.left.size(), LENGTH);
      size_t wrong = 0;
      while (wrong < LENGTH && std::fabs(rig.left[wrong] - expected[wrong]) < 1e-6) ++wrong;
      // The message is built just on a failure, when wrong is a valid index; when every frame
      // matches it equals LENGTH.
      EXPECT_EQ(wrong, LENGTH) << "first wrong frame: " << rig.left[wrong] << " for " << expected[wrong];
    }
  }
}

// ---- parameters and loads ----------------------------------------------------------------

TEST(SamplerParameters, InfoOfEverySlot) {
  struct Row {
    const char* why;
    uint32_t id;
    const char* name;
    uint32_t unit;
    float max, def;
  };
  const Row rows[] = {
      {"start", 0, "sample start time in samples", UnitSampleFrames, 1.0e11f, 0},
      {"loop start", 1, "sample loop start location", UnitSampleFrames, 1.0e11f, 0},
      {"loop end", 2, "sample loop end location", UnitSampleFrames, 1.0e11f, 0},
      {"loop on", 3, "sample loop on/off", UnitBoolean, 1, 0},
      {"attack", 4, "sample attack duration in samples", UnitSampleFrames, 1.0e12f, 20},
      {"release", 5, "sample release duration in samples", UnitSampleFrames, 1.0e13f, 20},
      {"volume", 6, "volume", UnitLinearGain, 1, 1},
  };
  const uint32_t flags = ParamIsReadable | ParamIsWritable | ParamHasName | ParamDisplaySquareRoot;
  for (const Side& side : SIDES) {
    std::shared_ptr<Unit> unit = make_sampler(side.shared);
    ASSERT_NE(unit, nullptr);
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(side.why) + ": " + row.why);
      ParameterInfo info{};
      uint32_t size = sizeof info;
      ASSERT_EQ(unit->getProperty(PropParameterInfo, ScopeGlobal, row.id, &info, &size), NoErr);
      EXPECT_STREQ(info.name, row.name);
      EXPECT_EQ(info.unit, row.unit);
      EXPECT_EQ(info.minValue, 0.0f);
      EXPECT_EQ(info.maxValue, row.max);
      EXPECT_EQ(info.defaultValue, row.def);
      EXPECT_EQ(info.flags, flags);
      float value = -1;
      // Slot 126 is the highest, and the unit is not initialized: the defaults are there from
      // construction on.
      ASSERT_EQ(unit->getParameter(row.id, ScopeGlobal, 126, &value), NoErr);
      EXPECT_EQ(value, row.def);
    }
  }
}

TEST(SamplerParameters, SetsAndTheirRefusals) {
  struct Row {
    const char* why;
    uint32_t id;
    Scope scope;
    uint32_t slot;
    float value;
    Status status;
    // Counts drop their fraction toward zero, 1234.75 to 1234 and -2.5 to -2. The loop end of 5e9
    // is past what 32 bits hold and must come back whole.
    float stored;  // read back when the set succeeds
  };
  const Row rows[] = {
      {"start is a whole count", 0, ScopeGlobal, 3, 1234.75f, NoErr, 1234},
      {"loop end", 2, ScopeGlobal, 126, 5e9f, NoErr, 5e9f},
      {"loop on takes any integer", 3, ScopeGlobal, 0, -2.5f, NoErr, -2},
      {"attack", 4, ScopeGlobal, 60, 0, NoErr, 0},
      {"volume above 1 is stored as 1", 6, ScopeGlobal, 60, 2.0f, NoErr, 1},
      {"volume below 0 as 0", 6, ScopeGlobal, 60, -1.0f, NoErr, 0},
      {"a negative attack", 4, ScopeGlobal, 60, -1, ErrInvalidPropertyValue, 0},
      {"a negative release", 5, ScopeGlobal, 60, -20, ErrInvalidPropertyValue, 0},
      {"a negative start would wrap to a huge count", 0, ScopeGlobal, 60, -5, ErrInvalidPropertyValue, 0},
      {"NaN", 6, ScopeGlobal, 60, std::nanf(""), ErrInvalidPropertyValue, 0},
      {"the input scope", 0, ScopeInput, 60, 1, ErrInvalidScope, 0},
      {"the output scope", 6, ScopeOutput, 0, 1, ErrInvalidScope, 0},
      {"an unknown id", 7, ScopeGlobal, 60, 1, ErrInvalidParameter, 0},
      {"slot 127", 0, ScopeGlobal, 127, 1, ErrInvalidElement, 0},
  };
  for (const Side& side : SIDES) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(side.why) + ": " + row.why);
      std::shared_ptr<Unit> unit = make_sampler(side.shared);
      ASSERT_NE(unit, nullptr);
      ASSERT_EQ(unit->setParameterAt(row.id, row.scope, row.slot, row.value, 0), row.status);
      float value = -7;
      // A bad value spoils the set alone, so the read still succeeds. A bad scope, id or slot
      // refuses the read with the same status as the set.
      EXPECT_EQ(unit->getParameter(row.id, row.scope, row.slot, &value), row.status == ErrInvalidPropertyValue ? NoErr : row.status);
      if (row.status == NoErr) {
        EXPECT_EQ(value, row.stored);
      }
    }
  }
}

TEST(SamplerParameters, InfoRefusalsPropertiesAndFormats) {
  for (const Side& side : SIDES) {
    SCOPED_TRACE(side.why);
    std::shared_ptr<Unit> unit = make_sampler(side.shared);
    ASSERT_NE(unit, nullptr);
    ParameterInfo info{};
    // Fills the record with a known pattern, so that a call that writes to it despite its refusal
    // is noticed.
    std::memset(&info, 0x5A, sizeof info);
    const ParameterInfo before = info;
    uint32_t size = sizeof info;
    EXPECT_EQ(unit->getProperty(PropParameterInfo, ScopeInput, 0, &info, &size), ErrInvalidScope);
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0) << "a wrong scope leaves the record as it was";
    EXPECT_EQ(unit->getProperty(PropParameterInfo, ScopeGlobal, 7, &info, &size), ErrInvalidParameter);
    // Unlike the wrong scope, an unknown id does write to the record: the flags are set to these
    // two.
    EXPECT_EQ(info.flags, ParamIsReadable | ParamIsWritable);
    EXPECT_EQ(unit->getProperty(PropParameterValueStrings, ScopeGlobal, 0, &info, &size), ErrInvalidProperty);
    uint32_t bytes = 0;
    bool writable = false;
    ASSERT_EQ(unit->getPropertyInfo(LOAD, ScopeGlobal, 0, &bytes, &writable), NoErr);
    EXPECT_EQ(bytes, 4u);
    EXPECT_TRUE(writable);
    EXPECT_EQ(unit->version(), 0x00010000u);
    EXPECT_EQ(unit->getPropertyInfo(LOAD, ScopeInput, 0, &bytes, &writable), ErrInvalidProperty);
    const uint32_t word = 1;
    EXPECT_EQ(unit->setProperty(64140, ScopeGlobal, 0, &word, 4), ErrInvalidProperty) << "an unknown property";
    // One or two output channels; more are refused when the unit initializes.
    const StreamFormat four = canonicalFormat(44100.0, 4), one = canonicalFormat(44100.0, 1);
    ASSERT_EQ(unit->setProperty(PropStreamFormat, ScopeOutput, 0, &four, sizeof four), NoErr);
    // Four channels are accepted as a format and refused here. The unit stays uninitialized, so
    // the format can be changed and the next attempt succeeds.
    EXPECT_EQ(unit->initialize(), ErrFormatNotSupported);
    ASSERT_EQ(unit->setProperty(PropStreamFormat, ScopeOutput, 0, &one, sizeof one), NoErr);
    ASSERT_EQ(unit->initialize(), NoErr);
    EXPECT_EQ(unit->setProperty(PropStreamFormat, ScopeOutput, 0, &four, sizeof four), ErrPropertyNotWritable)
        << "initialized";
    // Opposite signs show which side a single output channel plays: 0.7 means the left data,
    // without the right mixed in.
    const std::vector<float> left(100, 1.0f), right(100, -1.0f);
    AudioBufferListN<2> list;
    list.buffers[0] = AudioBuffer{1, 400, const_cast<float*>(left.data())};
    list.buffers[1] = AudioBuffer{1, 400, const_cast<float*>(right.data())};
    ASSERT_EQ(unit->setProperty(LOAD, ScopeGlobal, 60, &list, sizeof list), NoErr);
    ASSERT_EQ(unit->setParameterAt(4, ScopeGlobal, 60, 0, 0), NoErr);
    const NoteParams note{2, 60, 127};
    ASSERT_EQ(unit->startNoteAt(0, 0, note, 0, nullptr), NoErr);
    const Slice mono = render_slice(*unit, 0, 0, 64);
    EXPECT_EQ(mono.status, NoErr);
    ASSERT_EQ(mono.channels.size(), 1u);
    EXPECT_FLOAT_EQ(mono.channels[0][10], float(PEAK)) << "one channel plays the left data";
  }
}

TEST(SamplerLoads, BadListsAreRefused) {
  const std::vector<float> data(64, 0.5f);
  struct Row {
    const char* why;
    uint32_t slot;
    Scope scope;
    uint32_t buffers;
    uint32_t rightBytes;
    bool nullData;
    // The size handed to setProperty, apart from the buffers' own byte sizes. A 4 loads and a 3
    // does not, so the list is read through the pointer whatever larger size is named.
    uint32_t size;
    Status status;
  };
  const Row rows[] = {
      {"slot 127", 127, ScopeGlobal, 2, 256, false, 40, ErrInvalidElement},
      {"one buffer", 60, ScopeGlobal, 1, 256, false, 40, ErrInvalidPropertyValue},
      {"no buffers", 60, ScopeGlobal, 0, 256, false, 40, ErrInvalidPropertyValue},
      {"the right buffer shorter than the left", 60, ScopeGlobal, 2, 252, false, 40, ErrInvalidPropertyValue},
      {"no data behind the byte sizes", 60, ScopeGlobal, 2, 256, true, 40, ErrInvalidPropertyValue},
      {"a size shorter than the pointer it names", 60, ScopeGlobal, 2, 256, false, 3, ErrInvalidPropertyValue},
      {"the input scope", 60, ScopeInput, 2, 256, false, 40, ErrInvalidProperty},
      {"a size of 4, as the property info says: loads", 60, ScopeGlobal, 2, 256, false, 4, NoErr},
      {"slot 126", 126, ScopeGlobal, 2, 256, false, 40, NoErr},
  };
  for (const Side& side : SIDES) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(side.why) + ": " + row.why);
      // A new rig for each row: after one successful load, notes would be accepted and a refused
      // load could not be told from it.
      Rig rig(side.shared);
      ASSERT_NE(rig.unit, nullptr);
      AudioBufferListN<2> list;
      list.numberBuffers = row.buffers;
      void* p = row.nullData ? nullptr : const_cast<float*>(data.data());
      list.buffers[0] = AudioBuffer{1, 256, p};
      list.buffers[1] = AudioBuffer{1, row.rightBytes, p};
      EXPECT_EQ(rig.unit->setProperty(LOAD, row.scope, row.slot, &list, row.size), row.status);
      // A refused load leaves the unit without a sample: notes stay refused.
      EXPECT_EQ(rig.note(float(std::min(row.slot, 126u)), 127, 0),
                row.status == NoErr ? NoErr : ErrCannotDoInCurrentContext);
    }
    Rig rig(side.shared);
    // There is no call that empties a slot: a null list is refused like a bad one.
    EXPECT_EQ(rig.unit->setProperty(LOAD, ScopeGlobal, 60, nullptr, 0), ErrInvalidPropertyValue) << "a removal";
    std::shared_ptr<Unit> fresh = make_sampler(side.shared);
    AudioBufferListN<2> list;
    list.buffers[0] = list.buffers[1] = AudioBuffer{1, 256, const_cast<float*>(data.data())};
    EXPECT_EQ(fresh->setProperty(LOAD, ScopeGlobal, 60, &list, sizeof list), ErrUninitialized) << "before initialize";
  }
}

TEST(SamplerLoads, InitializingAgainEmptiesTheSlotsButKeepsAcceptingNotes) {
  for (const Side& side : SIDES) {
    SCOPED_TRACE(side.why);
    Rig rig(side.shared);
    ASSERT_EQ(rig.load(60, std::vector<float>(1000, 1.0f)), NoErr);
    rig.unit->uninitialize();
    ASSERT_EQ(rig.unit->initialize(), NoErr);
    // A unit that had no load yet refuses this call. Here the earlier load still counts, although
    // its data is gone and the note renders silence.
    EXPECT_EQ(rig.note(60, 127, 0), NoErr);
    rig.render(128);
    EXPECT_EQ(first_not_zero(rig.left, 0), rig.left.size());
  }
}

// ---- threads and the render thread ------------------------------------------------------

// Another thread reloads the looping slot with data of alternating length
// and sign and sets its volume while this one renders: every frame holds a
// whole sample of one of the loads, never memory freed under the voice
// (the loop lies within both, so the voice reads either).
TEST(SamplerThreads, ReloadsAndSetsWhileRendering) {
  for (const Side& side : SIDES) {
    SCOPED_TRACE(side.why);
    Rig rig(side.shared);
    // Constant data, so at any position inside either load the voice reads one of two values.
    const std::vector<float> small(500, 0.5f), big(40000, -0.25f);
    ASSERT_EQ(rig.load(60, big), NoErr);
    // Attack 0 and a loop from 50 to 450, inside the 500 samples of the shorter load, keep the
    // voice sounding at its peak whichever load is in place.
    for (auto [id, v] : {std::pair{4u, 0.0f}, {1u, 50.0f}, {2u, 450.0f}, {3u, 1.0f}}) rig.param(id, 60, v);
    ASSERT_EQ(rig.note(60, 127, 0), NoErr);
    std::atomic<bool> stop{false};
    std::thread loader([&] {
      for (int k = 0; !stop.load(); ++k) {
        // The load alternates every pass and the volume follows a cycle of three, so all four
        // pairings of data and volume come up.
        EXPECT_EQ(rig.load(60, k % 2 == 0 ? small : big), NoErr);
        EXPECT_EQ(rig.param(6, 60, k % 3 == 0 ? 0.5f : 1.0f), NoErr);
      }
    });
    rig.render(100000, 256);
    stop = true;
    // Joined before the rig can go out of scope, since the loader still calls into its unit.
    loader.join();
    // Two volumes times two data values. They are all powers of two, so multiplying by them adds
    // no rounding in whatever order it is done, and the comparison below can be exact.
    const float allowed[] = {float(PEAK * 0.5 * 0.5), float(PEAK * 0.5), float(PEAK * 0.5 * -0.25),
                             float(PEAK * -0.25)};
    for (size_t i = 0; i < rig.left.size(); ++i) {
      bool ok = false;
      for (float a : allowed) ok = ok || rig.left[i] == a;
      ASSERT_TRUE(ok) << "frame " << i << ": " << rig.left[i];
    }
  }
}

TEST(SamplerThreads, RenderNeitherAllocatesNorLocks) {
  Rig rig(false);
  for (uint32_t slot : {40u, 60u, 80u}) ASSERT_EQ(rig.load(slot, ramp(3000, 1e-4f)), NoErr);
  // Every other reload of this slot has 1500 samples, so the loop's end at 2000 then lies past the
  // data, and that case is rendered too.
  rig.param(3, 60, 1), rig.param(1, 60, 10), rig.param(2, 60, 2000);
  std::atomic<bool> stop{false};
  std::thread loader([&] {
    for (int k = 0; !stop.load(); ++k) {
      rig.load(60, ramp(k % 2 ? 1500 : 3000, 1e-4f));
      rig.param(6, 60, k % 2 ? 0.5f : 1.0f);
    }
  });
  // Made once, before the counting starts, so the output needs no memory during a render.
  std::vector<float> left(128), right(128);
  AudioBufferListN<2> io;
  io.buffers[0] = AudioBuffer{1, 128 * 4, left.data()};
  io.buffers[1] = AudioBuffer{1, 128 * 4, right.data()};
  uint64_t calls = 0;
  bool heard = false;
  for (uint32_t block = 0; block < 60; ++block) {
    const uint64_t at = uint64_t(block) * 128;
    // Fourteen notes a block on at most ten sounding: steals every block,
    // some released, some sustained by the pedal.
    for (uint32_t k = 0; k < 14; ++k) {
      // The last of the fourteen starts at frame 117, inside the block; the stops, 40 frames
      // later, can fall into the next one.
      const uint64_t on = at + 9 * k;
      // Steps of a quarter semitone make most voices interpolate. The even notes are not stopped,
      // so the voices stay full and the next notes have to steal.
      ASSERT_EQ(rig.note(float(30 + (block * 7 + k) % 60) + 0.25f * float(k % 3), float(20 + 7 * k), on,
                         k % 2 ? int64_t(on + 40) : -1),
                NoErr);
    }
    ASSERT_EQ(rig.unit->midiEventAt(0xB0, 64, block % 4 == 0 ? 127 : 0, at + 3), NoErr);
    const TimeStamp ts = time_at(double(at));
    uint32_t flags = 0;
    // Made after the notes are queued and read right after the render, so what queueing does on
    // this thread is not counted.
    RenderThreadMark mark;
    ASSERT_EQ(rig.unit->renderBus(&flags, ts, 0, 128, io.list()), NoErr);
    calls += mark.counts().total();
    // A render that played nothing would pass the count as well; this shows that voices ran.
    for (uint32_t i = 0; i < 128; ++i) heard = heard || left[i] != 0.0f;
  }
  stop = true;
  loader.join();
  EXPECT_EQ(calls, 0u);
  EXPECT_TRUE(heard);
}

// ---- tlv-aurender ------------------------------------------------------------------------

void write_wav(const std::string& path, const std::vector<float>& mono) {
  SF_INFO info{};
  info.channels = 2;
  info.samplerate = 44100;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  std::vector<float> frames;
  // The right channel is the left one negated, so a reader that mixed or swapped the channels
  // would not pass the comparison with sine.
  for (float v : mono) frames.push_back(v), frames.push_back(-v);
  // Counts frames, not floats: half the size of the interleaved vector.
  sf_writef_float(f, frames.data(), sf_count_t(mono.size()));
  sf_close(f);
}

std::vector<float> read_left(const std::string& path, int* channels) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  // Leaves channels as the caller set it, 0 here, so a missing file fails the channel check.
  if (f == nullptr) return {};
  std::vector<float> frames(size_t(info.frames) * info.channels), left;
  sf_readf_float(f, frames.data(), info.frames);
  sf_close(f);
  *channels = info.channels;
  for (size_t i = 0; i < frames.size(); i += info.channels) left.push_back(frames[i]);
  return left;
}

// A newcomer loads a sine of period 40 (starting just below zero) into slot 60 and plays notes 48, 60
// and 72: an octave down and up halve and double its rising zero crossings.
TEST(SamplerTool, AuRenderPlaysALoadedFileAtThreePitches) {
  TempFolder folder;
  std::vector<float> sine(4000);
  // Starting a little below zero keeps the samples off the zero line, so rounding can't add or
  // drop a crossing. At note 60 the first one comes near frame 19 and the others 40 frames apart.
  for (size_t i = 0; i < sine.size(); ++i) sine[i] = float(std::sin(2 * M_PI * double(i) / 40 + M_PI + 0.1));
  write_wav(folder.file("sine.wav"), sine);
  struct Row {
    const char* why;
    const char* pitch;
    // 1600 frames over a period of 80, 40 or 20 frames. At twice the rate the note reads 3200 of
    // the 4000 samples, so it does not run out.
    int crossings;  // rising, over 1600 frames
  };
  const Row rows[] = {{"note 48: half the frequency", "48", 20},
                      {"note 60: as recorded", "60", 40},
                      {"note 72: twice the frequency", "72", 80}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Four slices of 400 frames make the 1600 checked below. The parameter sets attack 0 for slot
    // 60, so the file can be compared from its first frame.
    const ToolRun run = run_tool(TLV_AURENDER, {TLV_SAMPLER_PLUGIN, "--frames", "400", "--slices", "4", "--param",
                                                "4/60=0", "--load", "60=" + folder.file("sine.wav"), "--note",
                                                std::string("0:") + row.pitch + ":127", "--out", folder.file("o.wav")});
    ASSERT_EQ(run.status, 0) << run.err;
    // The bytes of one channel: 4000 samples of four bytes.
    EXPECT_EQ(run.out, "SamplePlayer: Audio Data Loaded!  16000 bytes\n");
    int channels = 0;
    const std::vector<float> left = read_left(folder.file("o.wav"), &channels);
    EXPECT_EQ(channels, 2);
    ASSERT_EQ(left.size(), 1600u);
    int crossings = 0;
    for (size_t i = 1; i < left.size(); ++i) crossings += left[i - 1] < 0 && left[i] >= 0;
    EXPECT_EQ(crossings, row.crossings);
    // The other two notes read the file at another rate, so just this one can be compared sample
    // by sample.
    if (std::string(row.pitch) == "60") {
      for (size_t i = 0; i < left.size(); ++i) ASSERT_FLOAT_EQ(left[i], float(PEAK * sine[i])) << i;
    }
  }
  // Slot 127 is one past the last. The unit's refusal must end the tool with status 1 and name the
  // argument that caused it.
  const ToolRun refused = run_tool(TLV_AURENDER, {TLV_SAMPLER_PLUGIN, "--load", "127=" + folder.file("sine.wav"),
                                                  "--out", folder.file("o.wav")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "tlv-aurender: --load 127=" + folder.file("sine.wav") + ": status -10877 (invalid element)\n");
}

}  // namespace
}  // namespace tlv::test
