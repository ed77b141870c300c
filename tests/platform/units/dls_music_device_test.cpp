// The General MIDI synth rendered on its own: notes and their timing, extended
// notes, the bank property and bank loading while another thread renders,
// parameters, refused calls, and a render path that allocates nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AllocationCounter.h"
#include "RenderFixture.h"
#include "platform/audiounit/ComponentRegistry.h"
#include "platform/units/DLSMusicDevice.h"

namespace {

using namespace tlv::au;
using tlv::test::AllocationCount;

// Renders the synth on a sample clock that the tests own and judges it by what comes out: where
// sound begins, how loud it is, the period of its tone, and sample-by-sample agreement between two
// units given the same calls. Synth holds the unit, moves the clock on with each block and
// collects the channels; a test queues events for absolute samples on that clock, renders, and
// then looks at the collected samples. An event has to be queued before its block is rendered, and
// 0 serves for "at once" even after the clock has moved on. Two tests also load a bank on one
// thread while another renders.
constexpr double RATE = 44100.0;
constexpr uint32_t SECOND = 44100;
// The largest size_t, returned for silence. It is beyond any real index, so a silent channel fails
// a comparison with an expected onset, and std::min of two channels picks the one that sounds.
constexpr size_t NONE = size_t(-1);

// A unit rendered block by block on the test's own clock; keeps what it renders.
struct Synth {
  // A constructor cannot use ASSERT_, so the result of initialize is kept in status, which a test
  // checks before it goes on.
  explicit Synth(uint32_t channels = 2, uint32_t block = 512) : unit(channels), block(block) {
    status = unit.initialize();
  }
  // Renders `frames` more frames in blocks of `block` (the last may be shorter).
  void run(uint64_t frames) {
    while (frames > 0) {
      // With blocks of 512, run(1000) renders 512 and then 488.
      const uint32_t n = uint32_t(std::min<uint64_t>(frames, block));
      // A new list for each block, because a rendered one has its data pointers set. Code that
      // keeps one list over many blocks has to null them again before each.
      AudioBufferListN<2> io;
      io.numberBuffers = unit.outputChannels(0);
      const Status s = renderBlock(n, io);
      // A later good block does not overwrite a failure, so a single check after a long run is
      // enough.
      if (s != NoErr) status = s;
      // Channel 0 goes to left and the other to right; a mono unit leaves right empty. The samples
      // are copied out before the next block is rendered.
      for (uint32_t c = 0; c < io.numberBuffers; ++c) {
        const float* p = static_cast<const float*>(io.buffers[c].data);
        (c == 0 ? left : right).insert((c == 0 ? left : right).end(), p, p + n);
      }
      frames -= n;
    }
  }
  // One block into `io` (null data pointers: the unit's own buffers). Allocates nothing.
  Status renderBlock(uint32_t n, AudioBufferListN<2>& io) {
    uint32_t flags = 0;
    const Status s = unit.renderBus(&flags, test::block_stamp(clock), 0, n, io.list());
    // Moves on even when the render failed, so the clock stays equal to the number of frames asked
    // for.
    clock += n;
    return s;
  }
  // Passes the length without a terminating NUL, so a test can put a NUL inside or at the end of
  // the path and have it arrive.
  Status setBank(const std::string& path) {
    return unit.setProperty(PropSoundBankPath, ScopeGlobal, 0, path.data(), uint32_t(path.size()));
  }

  DLSMusicDevice unit;
  uint32_t block;
  Status status = NoErr;
  uint64_t clock = 0;  // samples: the next block's first
  // Index i is sample i of the clock as long as all rendering goes through run. Calling
  // renderBlock directly moves the clock and adds nothing here.
  std::vector<float> left, right;
};

// Compares with exactly 0, so even the faintest sample counts as sound and silence has to be true
// zeros.
size_t first_sound(const std::vector<float>& v, size_t from = 0) {
  for (size_t i = from; i < v.size(); ++i)
    if (v[i] != 0.0f) return i;
  return NONE;
}

// The range is cut at the end of v, and an empty range gives 0. A check for silence therefore
// means something only if the test has rendered that far.
float peak(const std::vector<float>& v, size_t from, size_t to) {
  float p = 0.0f;
  for (size_t i = from; i < std::min(to, v.size()); ++i) p = std::max(p, std::fabs(v[i]));
  return p;
}

// The period of a tone in samples over 4096 samples from `from`: the first
// dip of the cumulative mean normalised difference below 0.15, refined by a
// parabola through its neighbours (the YIN estimator). 0 when there is none.
double period(const std::vector<float>& v, size_t from) {
  // The last sample read is from + 4095 + 1001, so v needs at least from + 5097 samples. The
  // longest period found is 1000 samples, about 44 Hz at this rate.
  constexpr size_t WINDOW = 4096, LONGEST = 1000;
  // Two more than LONGEST, so that the neighbour at lag + 1 exists even for the longest lag.
  std::vector<double> d(LONGEST + 2, 1.0);
  double total = 0.0;
  for (size_t lag = 1; lag <= LONGEST + 1; ++lag) {
    double sum = 0.0;
    for (size_t i = from; i < from + WINDOW; ++i) sum += double(v[i] - v[i + lag]) * (v[i] - v[i + lag]);
    total += sum;
    // The squared difference at this lag divided by the mean of the differences so far. Lag 1
    // gives exactly 1, and in silence total stays 0 and the value is set to 1, so silence shows no
    // dip and the function returns 0.
    d[lag] = total > 0.0 ? sum * double(lag) / total : 1.0;
  }
  for (size_t lag = 2; lag < LONGEST; ++lag) {
    // The first dip is taken, not the deepest, because multiples of the period dip as well and
    // would give a tone an octave or more too low. The loop after this walks down to the bottom of
    // the dip.
    if (d[lag] >= 0.15) continue;
    while (lag < LONGEST && d[lag + 1] < d[lag]) ++lag;
    const double a = d[lag - 1], b = d[lag], c = d[lag + 1];
    // Shifts the result towards the lower neighbour. With a = 0.2, b = 0.1 and c = 0.15 the shift
    // is 0.5 * 0.05 / 0.15, about 0.17 of a sample. Without it the A of key 57, at 200.45 samples,
    // could only read as a whole number.
    return double(lag) + 0.5 * (a - c) / (a - 2.0 * b + c);
  }
  return 0.0;
}

// Asks for the size first and then reads into a buffer of just that size; the second call must
// report the same size. EXPECT_ is used because ASSERT_ works only in functions that return
// nothing.
std::string read_bank_path(DLSMusicDevice& unit) {
  uint32_t size = 0;
  bool writable = false;
  EXPECT_EQ(unit.getPropertyInfo(PropSoundBankPath, ScopeGlobal, 0, &size, &writable), NoErr);
  EXPECT_TRUE(writable);
  std::string path(size, '\0');
  EXPECT_EQ(unit.getProperty(PropSoundBankPath, ScopeGlobal, 0, path.data(), &size), NoErr);
  EXPECT_EQ(size, path.size());
  return path;
}

// A scratch directory of the test's own, removed with it.
struct TempDir {
  TempDir() {
    // An array and not a pointer to a literal, since mkdtemp writes the chosen name into it.
    char pattern[] = "/tmp/tlv-dls-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string write(const std::string& name, const std::string& bytes) const {
    const std::string file = path + "/" + name;
    // The temporary stream closes at the end of the statement, so the file is complete when its
    // path is returned.
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
  std::string path;
};

// ---- making units --------------------------------------------------------------------

TEST(DLSMusicDevice, TheComponentMakesUnitsOfOneOrTwoOutputChannels) {
  // Has to come before the lookup, which finds only registered components.
  DLSMusicDevice::registerComponent();
  Component c;
  ASSERT_TRUE(ComponentRegistry::shared().find({TypeMusicDevice, fourcc("dls "), ManufacturerSystem, 0, 0}, &c));
  struct row {
    std::vector<uint32_t> inputs, outputs;
    uint32_t channels;  // 0: nothing made
    const char* why;
  };
  // An empty list asks for the default layout, while {0} asks for a bus without channels and is
  // refused. Layouts the unit cannot have give a null pointer from create, not a unit of another
  // shape.
  const row rows[] = {
      {{}, {}, 2, "stereo by default"},
      {{}, {1}, 1, "mono when asked"},
      {{}, {2}, 2, "stereo when asked"},
      {{}, {3}, 0, "no third channel"},
      {{}, {0}, 0, "no channel-less bus"},
      {{}, {2, 2}, 0, "one output bus only"},
      {{2}, {2}, 0, "an instrument takes no input"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    std::shared_ptr<Unit> u = c.create(r.inputs, r.outputs);
    ASSERT_EQ(u != nullptr, r.channels != 0);
    // The refused layouts end here, as there is no unit to ask.
    if (!u) continue;
    EXPECT_EQ(u->outputCount(), 1u);
    EXPECT_EQ(u->inputCount(), 0u);
    EXPECT_EQ(u->outputChannels(0), r.channels);
    EXPECT_STREQ(u->name(), "Talvoro: DLS Music Device");
  }
}

TEST(DLSMusicDevice, AMonoUnitRendersTheMeanOfTheStereoChannels) {
  Synth stereo(2), mono(1);
  ASSERT_EQ(stereo.status, NoErr);
  ASSERT_EQ(mono.status, NoErr);
  for (Synth* s : {&stereo, &mono}) {
    // Controller 10 is pan, and 0 is its far left.
    ASSERT_EQ(s->unit.midiEventAt(0xB0, 10, 0, 0), NoErr) << "panned hard left, so the channels differ";
    ASSERT_EQ(s->unit.midiEventAt(0x90, 64, 100, 0), NoErr);
    s->run(SECOND / 4);
  }
  ASSERT_GT(peak(stereo.left, 0, SECOND), 0.01f);
  // With equal channels, copying one of them would pass for the mean, so the test first shows that
  // they differ.
  ASSERT_NE(stereo.left, stereo.right);
  for (size_t i = 0; i < mono.left.size(); ++i)
    ASSERT_FLOAT_EQ(mono.left[i], 0.5f * (stereo.left[i] + stereo.right[i])) << "sample " << i;
}

// ---- notes -----------------------------------------------------------------------

TEST(DLSMusicDevice, EveryWayOfStoppingANoteEndsInSilence) {
  enum Start { MidiNoteOn, Extended };
  enum Stop { MidiNoteOff, NoteOnVelocityZero, StopInstance, Reset };
  struct row {
    Start start;
    Stop stop;
    const char* why;
  };
  const row rows[] = {
      {MidiNoteOn, MidiNoteOff, "note on, note off"},
      {MidiNoteOn, NoteOnVelocityZero, "a note on of velocity 0 is a note off"},
      {MidiNoteOn, Reset, "reset turns every note off"},
      {Extended, StopInstance, "an extended note stops by its instance"},
      {Extended, MidiNoteOff, "a note off releases an extended note of its key too"},
  };
  // OFF is 22016, a whole number of 512-sample blocks, so the first run ends exactly there. reset
  // takes no sample time, and this lets it act at the same point as the timed ways of stopping.
  constexpr uint64_t ON = 1000, OFF = 43 * 512;  // samples
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    Synth s;
    ASSERT_EQ(s.status, NoErr);
    // Filled in only by startNoteAt, and used only in the row that stops by instance. Both ways of
    // starting use channel 3, so the MIDI note off can reach the extended note.
    uint32_t instance = 0;
    const Status started = r.start == MidiNoteOn
                               ? s.unit.midiEventAt(0x93, 60, 100, ON)
                               : s.unit.startNoteAt(0xFFFFFFFF, 3, NoteParams{2, 60.0f, 100.0f}, ON, &instance);
    ASSERT_EQ(started, NoErr);
    s.run(OFF);
    switch (r.stop) {
      case MidiNoteOff: ASSERT_EQ(s.unit.midiEventAt(0x83, 60, 64, OFF), NoErr); break;
      case NoteOnVelocityZero: ASSERT_EQ(s.unit.midiEventAt(0x93, 60, 0, OFF), NoErr); break;
      case StopInstance: ASSERT_EQ(s.unit.stopNoteAt(3, instance, OFF), NoErr); break;
      case Reset: ASSERT_EQ(s.unit.reset(ScopeGlobal, 0), NoErr); break;
    }
    s.run(4 * SECOND - OFF);
    // ON is not a multiple of 64, so it is rounded up: 1000 + 64 - 40 = 1024, and the first sound
    // is at 1025.
    EXPECT_EQ(first_sound(s.left), ON + 64 - ON % 64 + 1) << "silent until the note";
    EXPECT_GT(peak(s.left, ON, OFF), 0.02f) << "the note sounds";
    EXPECT_GT(peak(s.left, OFF, OFF + 4096), 0.0f) << "released, not cut";
    // Compares with exactly 0 over the whole fourth second, so a voice left hanging at a very low
    // level fails.
    EXPECT_EQ(peak(s.left, 3 * SECOND, 4 * SECOND), 0.0f) << "silence once the release is over";
  }
}

// FluidSynth starts a note at the first of its 64-sample blocks that begins
// at or after the note's sample (its blocks count from the synth's first
// render, here sample 0), and the attack's first sample is 0: so the first
// sound is at t rounded up to a multiple of 64, plus one.
TEST(DLSMusicDevice, ANoteStartsOnTheFirstSixtyFourSampleStepFromItsSample) {
  struct row {
    uint32_t block;
    uint64_t t;
    const char* why;
  };
  // Block sizes such as 100 and 441 are not multiples of 64. They show that the steps are counted
  // from the start of the clock and not from the start of each rendered block.
  const row rows[] = {
      {64, 0, "at once"},           {64, 640, "on a block boundary"},  {64, 641, "one past a boundary"},
      {100, 299, "one before"},     {100, 350, "inside a block"},      {256, 768, "on a boundary"},
      {441, 1323, "on a boundary"}, {441, 1500, "inside"},              {512, 1535, "just before a boundary"},
      {512, 1536, "on a boundary"}, {1024, 3000, "inside"},             {1024, 4095, "the block's last sample"},
      {2048, 2047, "the first block's last sample"}, {2048, 6144, "on a boundary"}, {2048, 5000, "inside"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.why) + ", block " + std::to_string(r.block) + ", t " + std::to_string(r.t));
    Synth s(2, r.block);
    ASSERT_EQ(s.status, NoErr);
    ASSERT_EQ(s.unit.midiEventAt(0x90, 60, 100, r.t), NoErr);
    s.run(r.t + 4096);
    const size_t onset = std::min(first_sound(s.left), first_sound(s.right));
    // For t = 640 this gives 703 / 64 * 64 + 1 = 641, for t = 641 it gives 705. These are also the
    // two ends of the range checked below: one sample after t at the earliest, 64 at the latest.
    EXPECT_EQ(onset, (r.t + 63) / 64 * 64 + 1);
    EXPECT_GE(onset, r.t + 1);
    EXPECT_LE(onset, r.t + 64);
  }
}

// Two notes of one key: stopping the first leaves the second exactly as it
// sounds alone.
TEST(DLSMusicDevice, ExtendedNotesOfOneKeyStopIndependently) {
  // Both starts and both stops are multiples of 64, so no rounding to FluidSynth's steps comes
  // into the comparison.
  constexpr uint64_t SECOND_START = 11008, FIRST_STOP = 22016, SECOND_STOP = 3 * SECOND;
  Synth both, alone;
  ASSERT_EQ(both.status, NoErr);
  ASSERT_EQ(alone.status, NoErr);
  const NoteParams note{2, 62.2f, 90.4f};  // key 62, velocity 90
  uint32_t first = 0, second = 0, reference = 0;
  ASSERT_EQ(both.unit.startNoteAt(0xFFFFFFFF, 16, note, 0, &first), NoErr) << "group 16 plays on channel 0";
  ASSERT_EQ(both.unit.startNoteAt(0xFFFFFFFF, 0, note, SECOND_START, &second), NoErr);
  // Group 0 finds the note started in group 16, since both play on channel 0; the instance is what
  // tells it from the second note of the same key. The stops are queued ahead, with their own
  // samples.
  ASSERT_EQ(both.unit.stopNoteAt(0, first, FIRST_STOP), NoErr);
  ASSERT_EQ(both.unit.stopNoteAt(0, second, SECOND_STOP), NoErr);
  ASSERT_EQ(alone.unit.startNoteAt(0xFFFFFFFF, 0, note, SECOND_START, &reference), NoErr);
  ASSERT_EQ(alone.unit.stopNoteAt(0, reference, SECOND_STOP), NoErr);
  EXPECT_NE(first, 0u);
  EXPECT_NE(second, first);
  both.run(5 * SECOND);
  alone.run(5 * SECOND);
  ASSERT_GT(peak(alone.left, SECOND_START, SECOND_STOP), 0.02f);
  const size_t firstGone = 2 * SECOND;  // the first note's release is over by then
  // Begins only after the first note has died away, as the two units differ while it sounds. From
  // there on, stopping the wrong note would show as a missing or an extra voice.
  for (size_t i = firstGone; i < 5 * SECOND; ++i) ASSERT_NEAR(both.left[i], alone.left[i], 1e-6f) << "sample " << i;
  EXPECT_EQ(peak(both.left, 4 * SECOND, 5 * SECOND), 0.0f) << "the second stopped too";
}

// ---- refused calls -----------------------------------------------------------------

TEST(DLSMusicDevice, CallsThatCannotBeDoneAnswerWhy) {
  Synth s;
  ASSERT_EQ(s.status, NoErr);
  // Constructed but not initialized, for the rows that must be refused for that reason.
  DLSMusicDevice idle;
  const NoteParams note{2, 60.0f, 100.0f};
  // SYSEX_SLOT_BYTES counts the bytes between F0 and F7, so the longest message that fits is two
  // bytes longer than that, and one more byte is refused. The filling 0x10 is below 0x80 and so a
  // plain data byte, which leaves the length as the only thing at fault.
  std::vector<uint8_t> longest(2 + DLSMusicDevice::SYSEX_SLOT_BYTES, 0x10);
  std::vector<uint8_t> tooLong(3 + DLSMusicDevice::SYSEX_SLOT_BYTES, 0x10);
  longest.front() = tooLong.front() = 0xF0;
  longest.back() = tooLong.back() = 0xF7;
  const uint8_t highBit[] = {0xF0, 0x7E, 0x80, 0xF7};
  const uint8_t noteTuning[] = {0xF0, 0x7F, 0x7F, 0x08, 0x02, 0x00, 0x01, 0x3C, 0x3D, 0x00, 0x00, 0xF7};
  const uint8_t scaleTuning[] = {0xF0, 0x7E, 0x7F, 0x08, 0x08, 0x7F, 0x7F, 0x03, 0x40, 0x40, 0x40, 0x40,
                                 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x50, 0xF7};
  struct row {
    // A function and not a result, so that each call is made in the loop, inside its own trace.
    std::function<Status()> call;
    Status status;
    const char* why;
  };
  const row rows[] = {
      {[&] { return idle.midiEventAt(0x90, 60, 100, 0); }, ErrUninitialized, "no MIDI before initialize"},
      {[&] { return idle.startNoteAt(0, 0, note, 0, nullptr); }, ErrUninitialized, "no notes before initialize"},
      {[&] { return s.unit.midiEventAt(0x90, 128, 100, 0); }, ErrInvalidPropertyValue, "a key above 127"},
      {[&] { return s.unit.midiEventAt(0xB0, 7, 200, 0); }, ErrInvalidPropertyValue, "a value above 127"},
      {[&] { return s.unit.midiEventAt(0xF8, 0, 0, 0); }, NoErr, "a clock byte is ignored"},
      {[&] { return s.unit.midiEventAt(0x40, 0, 0, 0); }, NoErr, "a data byte as status is ignored"},
      {[&] { return s.unit.startNoteAt(0, 0, NoteParams{2, NAN, 100.0f}, 0, nullptr); }, ErrInvalidPropertyValue,
       "a pitch that is no number"},
      {[&] { return s.unit.sysEx(nullptr, 4); }, ErrParam, "no bytes"},
      {[&] { return s.unit.sysEx(highBit, sizeof highBit); }, ErrInvalidPropertyValue, "a status byte inside"},
      {[&] { return s.unit.sysEx(tooLong.data(), uint32_t(tooLong.size())); }, ErrInvalidPropertyValue,
       "longer than a slot"},
      {[&] { return s.unit.sysEx(noteTuning, sizeof noteTuning); }, ErrInvalidPropertyValue,
       "a tuning standard note change: FluidSynth would allocate its tuning on the render thread"},
      {[&] { return s.unit.sysEx(scaleTuning, sizeof scaleTuning); }, ErrInvalidPropertyValue,
       "a tuning standard scale"},
      {[&] { return s.unit.sysEx(longest.data(), uint32_t(longest.size())); }, NoErr,
       "a slot's worth without F0 and F7 fits"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(r.call(), r.status);
  }
  // The table's last row leaves a message waiting in a slot. This block takes it, so the count
  // below starts with all slots free.
  s.run(512);
  ASSERT_EQ(s.status, NoErr);

  uint32_t accepted = 0;
  const uint8_t gmOn[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
  while (s.unit.sysEx(gmOn, sizeof gmOn) == NoErr) ++accepted;
  EXPECT_EQ(accepted, DLSMusicDevice::SYSEX_SLOTS) << "the slots fill";
  // A full store gives an error at once; the caller is not made to wait for the render.
  EXPECT_EQ(s.unit.sysEx(gmOn, sizeof gmOn), ErrCannotDoInCurrentContext);
  s.run(512);
  EXPECT_EQ(s.unit.sysEx(gmOn, sizeof gmOn), NoErr) << "rendering frees them";
  // Also takes the message accepted a line above, so the queue is empty before its capacity is
  // counted.
  s.run(512);
  accepted = 0;
  while (s.unit.midiEventAt(0xB0, 1, 0, 0) == NoErr) ++accepted;
  EXPECT_EQ(accepted, UnitEventQueue::capacity()) << "the queue fills";
  // Notes and resets go through the same queue as MIDI events, so a full queue refuses them too.
  EXPECT_EQ(s.unit.startNoteAt(0, 0, note, 0, nullptr), ErrCannotDoInCurrentContext);
  EXPECT_EQ(s.unit.reset(ScopeGlobal, 0), ErrCannotDoInCurrentContext);
  s.run(512);
  EXPECT_EQ(s.unit.midiEventAt(0xB0, 1, 0, 0), NoErr);
}

// ---- the bank --------------------------------------------------------------------

TEST(DLSMusicDevice, SoundBankPathRefusesWhatIsNoSoundFontAndKeepsItsBank) {
  TempDir dir;
  // The length is given because the literal contains NUL bytes, at which a plain conversion would
  // stop. It is also split before DLS, since the D would otherwise be read as part of the hex
  // escape.
  const std::string dls =
      dir.write("bank.dls", std::string("RIFF\x24\x00\x00\x00" "DLS colh", 16) + std::string(28, '\0'));
  const std::string text = dir.write("notes.txt", "not a bank at all\n");
  // The form type sfbk is right but no usable chunks follow, so only an actual load can find out
  // that it is no bank.
  const std::string broken =
      dir.write("broken.sf2", std::string("RIFF\x04\x01\x00\x00" "sfbkLIST", 16) + std::string(64, 'x'));
  const std::string defaultPath = DLSMusicDevice::DEFAULT_BANK;
  struct row {
    std::string bytes;
    Status before, after;  // before and after initialize
    const char* why;
  };
  // The two results differ only for the broken SoundFont: before initialize just the header is
  // looked at, afterwards the setter loads the file and can refuse it.
  const row rows[] = {
      {"/nonexistent/bank.sf2", ErrFileNotFound, ErrFileNotFound, "a missing file"},
      {dir.path + "/missing.sf2", ErrFileNotFound, ErrFileNotFound, "a missing file in a directory that is"},
      {dls, ErrInvalidFile, ErrInvalidFile, "a DLS bank"},
      {text, ErrInvalidFile, ErrInvalidFile, "a text file"},
      {dir.path, ErrInvalidFile, ErrInvalidFile, "a directory"},
      {broken, NoErr, ErrInvalidFile, "a SoundFont header over nothing: stored, then refused when FluidSynth loads it"},
      {"", ErrInvalidPropertyValue, ErrInvalidPropertyValue, "an empty path"},
      {defaultPath.substr(0, 5) + std::string(1, '\0') + defaultPath.substr(5), ErrInvalidPropertyValue,
       ErrInvalidPropertyValue, "a NUL inside the path"},
      {defaultPath + std::string(1, '\0'), NoErr, NoErr, "the default bank, with a trailing NUL"},
  };
  Synth s;
  // Synth has initialized its unit already; this takes it back so that the first pass of the loop
  // sees it uninitialized.
  s.unit.uninitialize();
  for (bool initialized : {false, true}) {
    if (initialized) {
      ASSERT_EQ(s.unit.initialize(), NoErr);
    }
    for (const row& r : rows) {
      SCOPED_TRACE(std::string(r.why) + (initialized ? ", initialized" : ", uninitialized"));
      EXPECT_EQ(s.setBank(r.bytes), initialized ? r.after : r.before);
      const bool kept = (initialized ? r.after : r.before) != NoErr;
      // A refused path leaves the default in place. An accepted one reads back without its
      // trailing NUL, and find returning npos keeps the whole text when there is none.
      EXPECT_EQ(read_bank_path(s.unit), kept ? defaultPath : r.bytes.substr(0, r.bytes.find('\0')));
      if (!kept) {
        // Put back before the next row, whose refusal is expected to leave the default. It also
        // keeps the broken file from being the stored bank when the second pass calls initialize.
        ASSERT_EQ(s.setBank(defaultPath), NoErr);
      }
    }
  }
  uint32_t size = 0;
  EXPECT_EQ(s.unit.getPropertyInfo(PropSoundBankPath, ScopeOutput, 0, &size, nullptr), ErrInvalidScope);
  EXPECT_EQ(s.unit.getProperty(PropSoundBankPath, ScopeGlobal, 1, nullptr, &size), ErrInvalidElement);
  char small[8];
  size = sizeof small;
  EXPECT_EQ(s.unit.getProperty(PropSoundBankPath, ScopeGlobal, 0, small, &size), ErrParam) << "too small for the path";
  // After all the refusals the unit still plays, which comparing the path alone would not show.
  ASSERT_EQ(s.unit.midiEventAt(0x90, 60, 100, 0), NoErr);
  s.run(SECOND / 2);
  EXPECT_GT(peak(s.left, 0, SECOND / 2), 0.02f) << "the bank it kept plays";
}

// A synth built for a new bank plays the channels' programs and the tuning:
// after the hand-over the unit sounds like a fresh one set up the same way.
TEST(DLSMusicDevice, ANewBankTakesOverProgramsAndTuning) {
  Synth reloaded, fresh;
  ASSERT_EQ(reloaded.status, NoErr);
  ASSERT_EQ(fresh.status, NoErr);
  for (Synth* s : {&reloaded, &fresh}) {
    ASSERT_EQ(s->unit.midiEventAt(0xC2, 40, 0, 0), NoErr) << "violin on channel 2";
    // The bank select has to come before the program change on the same channel, because it takes
    // effect with the next program change.
    ASSERT_EQ(s->unit.midiEventAt(0xB5, 0, 1, 0), NoErr) << "bank 1, which the bank lacks: FluidSynth falls back";
    ASSERT_EQ(s->unit.midiEventAt(0xC5, 19, 0, 0), NoErr) << "organ on channel 5";
    ASSERT_EQ(s->unit.setParameterAt(DLSMusicDevice::ParamTuning, ScopeGlobal, 0, 150.0f, 0), NoErr);
  }
  // Lets the old synth take the programs and the tuning from the queue, so that they have to be
  // carried over to the new one. 4096 is a multiple of 64, which keeps both units on the same
  // phase of FluidSynth's steps.
  reloaded.run(4096);
  ASSERT_EQ(reloaded.setBank(DLSMusicDevice::DEFAULT_BANK), NoErr);
  const uint64_t swap = reloaded.clock;
  for (Synth* s : {&reloaded, &fresh}) {
    const uint64_t at = s->clock;
    // Each unit has its own clock, so the notes are placed 128 samples after the present one: at
    // 4224 in the reloaded unit and at 128 in the fresh one.
    ASSERT_EQ(s->unit.midiEventAt(0x92, 67, 100, at + 128), NoErr);
    ASSERT_EQ(s->unit.midiEventAt(0x95, 48, 100, at + 128), NoErr);
    s->run(SECOND);
  }
  ASSERT_GT(peak(fresh.left, 0, SECOND), 0.02f);
  // Sample swap + i of one lines up with sample i of the other, because the fresh unit had
  // rendered nothing before its notes.
  for (size_t i = 0; i < SECOND; ++i) ASSERT_FLOAT_EQ(reloaded.left[swap + i], fresh.left[i]) << "sample " << i;
}

// Banks load on this thread while another renders notes: the render thread
// never waits for a load and never touches a freed synth (AddressSanitizer
// checks the second).
TEST(DLSMusicDevice, BanksLoadWhileAnotherThreadRenders) {
  Synth s(2, 256);
  ASSERT_EQ(s.status, NoErr);
  std::atomic<bool> loading{true};
  std::atomic<int> blocks{0};
  // A plain variable is enough: the renderer writes it and this thread reads it only after join,
  // which orders the two.
  Status renderStatus = NoErr;
  std::thread renderer([&] {
    AudioBufferListN<2> io;
    // Goes on for as long as banks are loading and for 400 blocks at least, so there is rendering
    // before, during and after the loads even if they are quick.
    for (int b = 0; loading.load() || b < 400; ++b) {
      // A note starts every 16 blocks and is released 8 blocks later. Block 16 starts key 56 on
      // channel 1, and block 24 computes the same channel, 24 / 16, and the same key, 40 + (24 -
      // 8). Modulo 9 keeps to channels 0 to 8 and so off the drum channel.
      if (b % 16 == 0) s.unit.midiEventAt(0x90 | (b / 16 % 9), uint8_t(40 + b % 40), 100, s.clock + 7);
      if (b % 16 == 8) s.unit.midiEventAt(0x80 | (b / 16 % 9), uint8_t(40 + (b - 8) % 40), 0, 0);
      // Nulled for each block so that the unit supplies its own buffers again.
      io.buffers[0].data = io.buffers[1].data = nullptr;
      if (Status st = s.renderBlock(256, io); st != NoErr) renderStatus = st;
      blocks.fetch_add(1);
    }
  });
  int loads = 0;
  for (; loads < 12; ++loads) ASSERT_EQ(s.setBank(DLSMusicDevice::DEFAULT_BANK), NoErr);
  loading = false;
  renderer.join();
  EXPECT_EQ(renderStatus, NoErr);
  EXPECT_GE(blocks.load(), 400);
  ASSERT_EQ(s.unit.midiEventAt(0x90, 60, 100, 0), NoErr);
  s.run(SECOND / 2);
  // The renderer called renderBlock directly, so left holds just the half second rendered by run
  // after the join.
  EXPECT_GT(peak(s.left, s.left.size() - SECOND / 2, s.left.size()), 0.02f) << "the last bank plays";
}

// ---- parameters ------------------------------------------------------------------

TEST(DLSMusicDevice, ParametersListAndDescribeTuningAndVolume) {
  DLSMusicDevice unit;
  // Room for four ids although two are expected; the size that comes back must shrink to those
  // two.
  uint32_t ids[4] = {}, size = sizeof ids;
  ASSERT_EQ(unit.getProperty(PropParameterList, ScopeGlobal, 0, ids, &size), NoErr);
  ASSERT_EQ(size, 2 * sizeof(uint32_t));
  EXPECT_EQ(ids[0], 0u);
  EXPECT_EQ(ids[1], 1u);
  struct row {
    uint32_t id;
    const char* name;
    uint32_t unit;
    float min, max, defaultValue;
    const char* why;
  };
  const row rows[] = {
      {DLSMusicDevice::ParamTuning, "Tuning", 9, -1200.0f, 1200.0f, 0.0f, "cents"},
      {DLSMusicDevice::ParamVolume, "Volume", 13, -120.0f, 40.0f, 0.0f, "decibels"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    ParameterInfo info{};
    size = sizeof info;
    // For this property the element number is the id of the parameter.
    ASSERT_EQ(unit.getProperty(PropParameterInfo, ScopeGlobal, r.id, &info, &size), NoErr);
    EXPECT_STREQ(info.name, r.name);
    EXPECT_EQ(info.unit, r.unit);
    EXPECT_EQ(info.minValue, r.min);
    EXPECT_EQ(info.maxValue, r.max);
    EXPECT_EQ(info.defaultValue, r.defaultValue);
    // Starts away from the default of 0, so a call that succeeds without writing is noticed.
    float v = 1.0f;
    ASSERT_EQ(unit.getParameter(r.id, ScopeGlobal, 0, &v), NoErr);
    EXPECT_EQ(v, r.defaultValue);
    // A value beyond the range is refused, not clamped. The next call uses the maximum itself,
    // which is allowed, so its error can only come from the scope.
    EXPECT_EQ(unit.setParameterAt(r.id, ScopeGlobal, 0, r.max + 1.0f, 0), ErrInvalidPropertyValue);
    EXPECT_EQ(unit.setParameterAt(r.id, ScopeOutput, 0, r.max, 0), ErrInvalidParameter) << "global only";
  }
  EXPECT_EQ(unit.getProperty(PropParameterInfo, ScopeGlobal, 2, ids, &size), ErrInvalidParameter);
}

// Volume is applied to the sample (the unit scales FluidSynth's output);
// tuning moves every voice of every channel, a sounding one included, from
// FluidSynth's next 64-sample step (so nothing before its sample changes).
TEST(DLSMusicDevice, ParametersApplyAtTheirSample) {
  // 3001 is a multiple neither of 64 nor of the 512-sample block, so a volume that was applied at
  // the start of a step or block would give wrong samples around it.
  constexpr uint64_t AT = 3001;
  Synth plain, changed;
  ASSERT_EQ(plain.status, NoErr);
  ASSERT_EQ(changed.status, NoErr);
  for (Synth* s : {&plain, &changed}) {
    ASSERT_EQ(s->unit.midiEventAt(0xC0, 19, 0, 0), NoErr) << "an organ holds its tone";
    ASSERT_EQ(s->unit.midiEventAt(0x90, 57, 100, 0), NoErr);
  }
  ASSERT_EQ(changed.unit.setParameterAt(DLSMusicDevice::ParamVolume, ScopeGlobal, 0, -6.0f, AT), NoErr);
  // Placed at the end of the span compared for volume. It takes effect from the next step, sample
  // 44160, so the first second differs by the gain alone.
  ASSERT_EQ(changed.unit.setParameterAt(DLSMusicDevice::ParamTuning, ScopeGlobal, 0, 1200.0f, SECOND), NoErr);
  plain.run(2 * SECOND);
  changed.run(2 * SECOND);
  // -6 dB is a factor of about 0.501.
  const float gain = std::pow(10.0f, -6.0f / 20.0f);
  for (size_t i = 0; i < SECOND; ++i)
    ASSERT_FLOAT_EQ(changed.left[i], i < AT ? plain.left[i] : gain * plain.left[i]) << "sample " << i;
  float volume = 0.0f;
  ASSERT_EQ(changed.unit.getParameter(DLSMusicDevice::ParamVolume, ScopeGlobal, 0, &volume), NoErr);
  EXPECT_EQ(volume, -6.0f) << "the value applied";
  const double a3 = RATE / 220.0;  // key 57
  // Measured 4096 samples after the change, away from the transition. Key 57 is 220 Hz, a period
  // of about 200.45 samples.
  EXPECT_NEAR(period(plain.left, SECOND + 4096), a3, a3 / 100);
  // An octave up halves the period to about 100.2. The tolerance is halved with it, so it stays at
  // 1 percent.
  EXPECT_NEAR(period(changed.left, SECOND + 4096), a3 / 2, a3 / 200) << "an octave up";
}

// FluidSynth clears a channel's tuning offsets when it resets its
// controllers; the unit sets them again.
TEST(DLSMusicDevice, TuningHoldsThroughWhatResetsAChannel) {
  const uint8_t gmOn[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
  struct row {
    float cents;
    // Takes the unit as an argument because each row is given a synth of its own.
    std::function<Status(DLSMusicDevice&)> then;
    const char* why;
  };
  const row rows[] = {
      {1200.0f, nullptr, "a note after the change"},
      {-1200.0f, [](DLSMusicDevice& u) { return u.midiEventAt(0xB0, 121, 0, 0); }, "reset all controllers"},
      {700.0f, [&](DLSMusicDevice& u) { return u.sysEx(gmOn, sizeof gmOn); }, "GM system on"},
      {-350.0f, [](DLSMusicDevice& u) { return u.midiEventAt(0xC0, 73, 0, 0); }, "a program change"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    Synth s;
    ASSERT_EQ(s.status, NoErr);
    ASSERT_EQ(s.unit.midiEventAt(0xC0, 19, 0, 0), NoErr);
    ASSERT_EQ(s.unit.setParameterAt(DLSMusicDevice::ParamTuning, ScopeGlobal, 0, r.cents, 0), NoErr);
    // The tuning has to be in force before the reset arrives, or the row would only show that a
    // later change wins.
    s.run(512);
    if (r.then) {
      ASSERT_EQ(r.then(s.unit), NoErr);
    }
    // Lets the reset act before the note starts, so the note's pitch shows what is left of the
    // tuning.
    s.run(512);
    ASSERT_EQ(s.unit.midiEventAt(0x90, 57, 100, 0), NoErr);
    s.run(SECOND / 2);
    // The period shrinks as the pitch rises: -1200 cents gives about 400.9 samples, 700 gives
    // 133.8 and -350 gives 245.4. A lost tuning would read 200.45, far outside the 1 percent
    // allowed.
    const double expected = RATE / (220.0 * std::pow(2.0, r.cents / 1200.0));
    EXPECT_NEAR(period(s.left, SECOND / 4), expected, expected / 100);
  }
}

// ---- the render thread allocates nothing ------------------------------------------

TEST(DLSMusicDevice, RenderingAScoreAllocatesNothing) {
  if (!tlv::test::COUNTING_ALLOCATOR) GTEST_SKIP() << "the sanitizer's allocator counts nothing";
  {
    // Tests the counter itself first, since a counter that saw nothing would also report the zeros
    // expected at the end.
    AllocationCount probe;
    int* volatile p = new int(1);  // volatile: the compiler may not elide the pair
    delete p;
    void* volatile q = std::malloc(16);
    std::free(q);
    EXPECT_EQ(probe.allocations(), 2u) << "the counter sees operator new and malloc";
  }
  Synth s(2, 512);
  ASSERT_EQ(s.status, NoErr);
  DLSMusicDevice& u = s.unit;
  const uint8_t gmOn[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
  const uint8_t gsReset[] = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
  const uint8_t xgReset[] = {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};
  struct row {
    uint64_t at;  // samples
    std::function<Status()> call;
    const char* why;
  };
  // Filled when the two note starts are called and captured by reference, so the stops further
  // down in the score read the ids given out then.
  uint32_t a = 0, b = 0;
  // Must stay sorted by sample, because the loop below stops at the first entry that is not due
  // yet. Each timed call repeats its sample as an argument. sysEx and reset take none and act in
  // the block that follows the call.
  const row score[] = {
      {0, [&] { return u.midiEventAt(0xC1, 40, 0, 0); }, "program change"},
      {0, [&] { return u.midiEventAt(0xB2, 0, 8, 0); }, "bank select"},
      {0, [&] { return u.midiEventAt(0xC2, 4, 0, 0); }, "program in a variation bank"},
      {0, [&] { return u.midiEventAt(0xC3, 127, 0, 0); }, "a program the bank may lack"},
      {300, [&] { return u.midiEventAt(0x90, 60, 100, 300); }, "piano"},
      {301, [&] { return u.midiEventAt(0x91, 64, 90, 301); }, "violin"},
      {700, [&] { return u.midiEventAt(0x99, 36, 120, 700); }, "a drum"},
      {900, [&] { return u.midiEventAt(0x92, 67, 80, 900); }, "a variation"},
      {1000, [&] { return u.startNoteAt(0xFFFFFFFF, 1, NoteParams{2, 71.0f, 70.0f}, 1000, &a); }, "extended"},
      {1001, [&] { return u.startNoteAt(0xFFFFFFFF, 1, NoteParams{2, 71.0f, 70.0f}, 1001, &b); }, "same key"},
      {2000, [&] { return u.midiEventAt(0xB0, 64, 127, 2000); }, "sustain pedal down"},
      {2100, [&] { return u.midiEventAt(0xB1, 7, 80, 2100); }, "channel volume"},
      {2200, [&] { return u.midiEventAt(0xB1, 10, 20, 2200); }, "pan"},
      {2300, [&] { return u.midiEventAt(0xB1, 1, 100, 2300); }, "modulation"},
      {2400, [&] { return u.midiEventAt(0xE1, 0, 100, 2400); }, "pitch bend"},
      {2500, [&] { return u.midiEventAt(0xD1, 90, 0, 2500); }, "channel pressure"},
      {2600, [&] { return u.midiEventAt(0xA1, 64, 50, 2600); }, "key pressure"},
      {3000, [&] { return u.setParameterAt(DLSMusicDevice::ParamVolume, ScopeGlobal, 0, -3.0f, 3000); }, "volume"},
      {3100, [&] { return u.setParameterAt(DLSMusicDevice::ParamTuning, ScopeGlobal, 0, -50.0f, 3100); }, "tuning"},
      {4000, [&] { return u.midiEventAt(0x80, 60, 0, 4000); }, "note off under the pedal"},
      {4100, [&] { return u.midiEventAt(0xB0, 64, 0, 4100); }, "pedal up"},
      {5000, [&] { return u.stopNoteAt(1, a, 5000); }, "extended stop"},
      {6000, [&] { return u.midiEventAt(0x91, 64, 0, 6000); }, "velocity 0"},
      {7000, [&] { return u.sysEx(gmOn, sizeof gmOn); }, "GM system on"},
      {7100, [&] { return u.sysEx(gsReset, sizeof gsReset); }, "GS reset"},
      {7200, [&] { return u.sysEx(xgReset, sizeof xgReset); }, "XG reset"},
      {7300, [&] { return u.midiEventAt(0xB0, 101, 0, 7300); }, "RPN 0, pitch bend range"},
      {7300, [&] { return u.midiEventAt(0xB0, 100, 0, 7300); }, "RPN 0, its low byte"},
      {7300, [&] { return u.midiEventAt(0xB0, 6, 12, 7300); }, "data entry"},
      {7400, [&] { return u.midiEventAt(0x90, 62, 100, 7400); }, "a note after the resets"},
      {8000, [&] { return u.midiEventAt(0xB1, 121, 0, 8000); }, "reset all controllers"},
      {9000, [&] { return u.reset(ScopeGlobal, 0); }, "all notes off"},
      {9500, [&] { return u.stopNoteAt(1, b, 9500); }, "stopping a stopped note"},
  };
  // Each call is made in the block before its sample and rendered with
  // counting on; twenty more notes then sound over a bank hand-over.
  size_t next = 0;
  uint64_t allocations = 0, frees = 0;
  // Shows that there was something to render; a silent unit could allocate nothing and still be
  // useless.
  float loudest = 0.0f;
  std::vector<Status> statuses;
  statuses.reserve(std::size(score));
  AudioBufferListN<2> io;
  auto renderCounted = [&] {
    io.buffers[0].data = io.buffers[1].data = nullptr;
    // Covers the rendering alone. The calls that queue events and the growth of statuses lie
    // outside it.
    AllocationCount count;
    const Status st = s.renderBlock(512, io);
    const float* left = static_cast<const float*>(io.buffers[0].data);
    for (uint32_t i = 0; i < 512; ++i) loudest = std::max(loudest, std::fabs(left[i]));
    allocations += count.allocations(), frees += count.frees();
    return st;
  };
  while (s.clock < 2 * SECOND) {
    // Makes the calls whose sample falls in the coming block: with the clock at 0, those at 0, 300
    // and 301. Two seconds go well past the last entry at 9500, so statuses ends up with one
    // result for each row, in the same order.
    for (; next < std::size(score) && score[next].at < s.clock + 512; ++next) statuses.push_back(score[next].call());
    ASSERT_EQ(renderCounted(), NoErr);
  }
  for (size_t i = 0; i < std::size(score); ++i) EXPECT_EQ(statuses[i], NoErr) << score[i].why;
  // Twenty notes spread over the 16 channels, so voices are sounding when the synth is replaced.
  for (int n = 0; n < 20; ++n) ASSERT_EQ(u.midiEventAt(0x90 | (n % 16), uint8_t(40 + n), 100, 0), NoErr);
  std::atomic<bool> loaded{false};
  std::thread loader([&] {
    EXPECT_EQ(s.setBank(DLSMusicDevice::DEFAULT_BANK), NoErr);
    loaded = true;
  });
  // Counts a block only once the load has returned, so it renders for as long as that takes and
  // then eight blocks more, which puts the hand-over inside the counted rendering.
  for (int after = 0; after < 8; after += loaded ? 1 : 0) ASSERT_EQ(renderCounted(), NoErr);
  loader.join();
  EXPECT_GT(loudest, 0.02f);
  EXPECT_EQ(allocations, 0u);
  // Frees count as well: a replaced synth must not be destroyed by the render that moves on from
  // it.
  EXPECT_EQ(frees, 0u);
}

}  // namespace
