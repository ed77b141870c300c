// The sound players rendered directly and in a graph: slices at their
// times and chained, completion and reset, buffers spread over channels,
// refused records, and the file player's start time.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
using tlv::au::test::render_blocks;
using tlv::au::test::OfflineGraph;

// The player writes the flags of a record it holds, so they are read through an atomic_ref. With
// acquire order, a flag set by a release store also makes visible what was written before that
// store.
uint32_t flags_of(ScheduledSlice& s) { return std::atomic_ref<uint32_t>(s.flags).load(std::memory_order_acquire); }

// What completions saw: one entry per call.
struct Completions {
  struct Call {
    ScheduledSlice* slice;
    uint32_t flags;
  };
  std::vector<Call> calls;
  // Static, so it fits a plain function pointer; `user` brings back the Completions object that
  // Slices::make stored in the record. The flags are copied at the time of the call, so a test can
  // later tell what was already set when the completion ran.
  static void record(void* user, ScheduledSlice* slice) {
    static_cast<Completions*>(user)->calls.push_back({slice, flags_of(*slice)});
  }
  // Matches by address, which works because a record keeps its address for the life of its Slices.
  int of(const ScheduledSlice* s) const {
    int n = 0;
    for (const Call& c : calls) n += c.slice == s;
    return n;
  }
};

// Slices with their own samples: slice k, buffer b, frame i holds
// (k + 1) × 10000 + (b + 1) × 1000 + i, so every sample says where it came from.
class Slices {
 public:
  // Frame 5 of buffer 1 in slice 0 is 10000 + 2000 + 5 = 12005. Values are unique only for frames
  // below 1000: frame 1000 of buffer 0 equals frame 0 of buffer 1. No value is 0, so a zero in the
  // output can only mean silence.
  float value(uint32_t k, uint32_t b, uint32_t i) const { return float((k + 1) * 10000 + (b + 1) * 1000 + i); }

  // The record points into this object: its samples, its buffer list and `completions`. The Slices
  // must therefore outlive the time a player holds any of its records. At most 8 buffers fit the
  // list.
  ScheduledSlice& make(double sampleTime, uint32_t frames, uint32_t buffers = 2) {
    const uint32_t k = uint32_t(records_.size());
    records_.push_back(Record{});
    Record& r = records_.back();
    r.samples.resize(buffers);
    r.list.numberBuffers = buffers;
    for (uint32_t b = 0; b < buffers; ++b) {
      // A slice of no frames still gets one sample, so its data pointer is not null while its byte
      // size is 0. The pointer is taken only after the vector is filled, as push_back may move the
      // samples.
      for (uint32_t i = 0; i < std::max(frames, 1u); ++i) r.samples[b].push_back(value(k, b, i));
      r.list.buffers[b] = AudioBuffer{1, frames * 4, r.samples[b].data()};
    }
    r.slice.timeStamp.sampleTime = sampleTime;
    r.slice.timeStamp.flags = TimeStampSampleTimeValid;
    r.slice.completion = Completions::record;
    r.slice.user = &completions;
    r.slice.framesToRead = frames;
    r.slice.bufferList = &r.list.list();
    return r.slice;
  }
  ScheduledSlice& operator[](size_t k) { return records_[k].slice; }
  size_t size() const { return records_.size(); }

  Completions completions;

 private:
  struct Record {
    ScheduledSlice slice{};
    AudioBufferListN<8> list;
    std::vector<std::vector<float>> samples;
  };
  // A deque, because adding at its end leaves references to earlier records valid. In a vector,
  // growth would move the records while a player and the tests still hold their addresses.
  std::deque<Record> records_;
};

// The player keeps the caller's record by address and reports through its flags, so the record
// must stay alive and in place until it completes.
Status schedule(Unit& player, ScheduledSlice& s) {
  return player.setProperty(PropScheduleAudioSlice, ScopeGlobal, 0, &s, sizeof s);
}

Status set_start(Unit& player, double sampleTime) {
  TimeStamp ts{};
  ts.sampleTime = sampleTime;
  ts.flags = TimeStampSampleTimeValid;
  return player.setProperty(PropScheduleStartTimeStamp, ScopeGlobal, 0, &ts, sizeof ts);
}

// A plan, its entry in `starts` and its record in Slices share one index. Records are made in the
// order of handing over, so beforeBlock must not decrease along a list of plans.
struct slice_plan {
  double at;             // the slice's sampleTime
  uint32_t frames;       // framesToRead
  uint32_t beforeBlock;  // handed over before this block is rendered
};

// Renders `total` frames from `clock` in blocks of `frames` and compares every
// frame with the slices placed at `starts` (absolute samples); a block is
// flagged silent exactly when nothing of a slice falls in it.
void expect_played(Unit& player, Slices& slices, const std::vector<slice_plan>& plans,
                   const std::vector<uint64_t>& starts, uint64_t clock, uint32_t frames, uint32_t total,
                   const std::function<void(uint32_t, uint64_t)>& extra = {}) {
  // The block count rounds up: 4096 frames in blocks of 100 give 41 blocks, 4100 frames. The
  // checks below therefore go by what was rendered and not by `total`.
  const auto out =
      render_blocks(player, clock, frames, (total + frames - 1) / frames, [&](uint32_t block, uint64_t at) {
        // Runs before the block's slices are handed over, so a start time set here is in place
        // when they arrive.
        if (extra) extra(block, at);
        for (size_t k = 0; k < plans.size(); ++k)
          if (plans[k].beforeBlock == block) {
            // A failed ASSERT leaves only this callback; rendering goes on and the comparisons
            // below still run.
            ASSERT_EQ(schedule(player, slices.make(plans[k].at, plans[k].frames)), NoErr);
          }
      });
  const size_t rendered = out.channels[0].size();
  std::vector<std::vector<float>> expected(2, std::vector<float>(rendered, 0.0f));
  // Builds the expected output from silence. The position is the start less the clock, for example
  // 5000100 - 5000000 = 100. The subtraction is unsigned, so a start must not lie before the
  // clock.
  for (size_t k = 0; k < starts.size(); ++k)
    for (uint32_t i = 0; i < plans[k].frames; ++i)
      for (uint32_t c = 0; c < 2; ++c)
        if (starts[k] - clock + i < rendered) expected[c][starts[k] - clock + i] = slices.value(uint32_t(k), c, i);
  for (uint32_t c = 0; c < 2; ++c)
    for (size_t i = 0; i < rendered; ++i)
      ASSERT_EQ(out.channels[c][i], expected[c][i]) << "channel " << c << ", frame " << i << " after the clock start";
  // Looking at one channel is enough, since each planned slice feeds both with nonzero samples.
  // With blocks of 100 and ten frames at 250, only block 2 may lack the silence flag; a slice of
  // no frames leaves its block silent.
  for (size_t b = 0; b < out.flags.size(); ++b) {
    bool silent = true;
    for (uint32_t i = 0; i < frames; ++i) silent = silent && expected[0][b * frames + i] == 0.0f;
    EXPECT_EQ((out.flags[b] & RenderOutputIsSilence) != 0, silent) << "block " << b;
  }
  // The exact flags are compared, so every slice has to end within the rendered frames. A slice of
  // no frames must pass through the same states, BeganToRender included.
  for (size_t k = 0; k < slices.size(); ++k) {
    EXPECT_EQ(flags_of(slices[k]),
              ScheduledSliceFlagScheduled | ScheduledSliceFlagBeganToRender | ScheduledSliceFlagComplete)
        << "slice " << k;
    EXPECT_EQ(slices.completions.of(&slices[k]), 1) << "slice " << k << " completed once";
  }
}

TEST(ScheduledSoundPlayer, PlaysSlicesAtTheirTimesAndChainsTheRest) {
  struct row {
    uint32_t frames;
    uint64_t clock;  // the host clock's sample at the first block
    std::vector<slice_plan> slices;
    // The absolute sample where each slice is really heard, which differs from its planned time
    // when that is -1 or already past.
    std::vector<uint64_t> starts;
    const char* why;
  };
  // In the third row the slices fill 100 to 149, 150 to 179 and 180 to 199, crossing the block
  // edges at 128 and 192. In the fourth, the second slice is due at 5000120 but waits until the
  // first ends at 5000150. Handing over before block 2 or 3 of 64 frames means sample 128 or 192.
  const row rows[] = {
      {64, 0, {{100, 50, 0}}, {100}, "an absolute time in a later block"},
      {64, 0, {{-1, 30, 0}}, {0}, "-1 while idle starts at once"},
      {64,
       0,
       {{100, 50, 0}, {-1, 30, 0}, {-1, 20, 0}},
       {100, 150, 180},
       "-1 slices follow the one before, across block edges"},
      {512,
       5000000,
       {{5000100, 50, 0}, {5000120, 40, 0}},
       {5000100, 5000150},
       "a time passed while the slice before plays: right after it, in order"},
      {64, 0, {{10, 20, 2}}, {128}, "a time already past on arrival: at once, at its block's first frame"},
      {64, 0, {{0, 10, 0}, {-1, 10, 3}}, {0, 192}, "-1 after the player fell idle: at once"},
      {2048, 1000, {{1500, 100, 0}, {3000, 10, 0}}, {1500, 3000}, "the next slice waits for its own time"},
      {100, 0, {{250, 0, 0}, {-1, 10, 0}}, {250, 250}, "a slice of no frames ends where it starts"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    Slices slices;
    // A new player for each row, as what a -1 slice follows depends on what was played before. It
    // is declared after the slices and so goes away first, while the records it may hold still
    // exist.
    ScheduledSoundPlayer player;
    ASSERT_EQ(player.initialize(), NoErr);
    expect_played(player, slices, r.slices, r.starts, r.clock, r.frames, 4096);
  }
}

TEST(ScheduledSoundPlayer, CompletesEachSliceOnceAndResetDropsThem) {
  Slices slices;
  ScheduledSoundPlayer player;
  ASSERT_EQ(player.initialize(), NoErr);
  ScheduledSlice& a = slices.make(128, 200);
  ASSERT_EQ(schedule(player, a), NoErr);
  EXPECT_EQ(schedule(player, a), ErrCannotDoInCurrentContext) << "a record in the unit's hands goes in once";
  struct step {
    uint32_t blocks;  // blocks of 64 rendered before the check
    uint32_t flags;
    int completions;
    const char* why;
  };
  // The steps go on along one timeline: after them 2, 3, 6 and 11 blocks have been rendered. The
  // slice covers samples 128 to 327, and the sixth block covers 320 to 383.
  const step steps[] = {
      {2, ScheduledSliceFlagScheduled, 0, "waiting: sample 128 is the first frame of the third block"},
      {1, ScheduledSliceFlagScheduled | ScheduledSliceFlagBeganToRender, 0, "playing"},
      {3, ScheduledSliceFlagScheduled | ScheduledSliceFlagBeganToRender | ScheduledSliceFlagComplete, 1,
       "its last frame, 327, is in the sixth block"},
      {5, ScheduledSliceFlagScheduled | ScheduledSliceFlagBeganToRender | ScheduledSliceFlagComplete, 1,
       "completed once only"},
  };
  uint64_t clock = 0;
  for (const step& s : steps) {
    SCOPED_TRACE(s.why);
    render_blocks(player, clock, 64, s.blocks);
    // The caller keeps the clock, so it must advance by exactly what was rendered; otherwise the
    // next call would not continue the timeline.
    clock += 64 * s.blocks;
    EXPECT_EQ(flags_of(a), s.flags);
    EXPECT_EQ(slices.completions.of(&a), s.completions);
  }
  ASSERT_EQ(slices.completions.calls.size(), 1u);
  EXPECT_NE(slices.completions.calls[0].flags & ScheduledSliceFlagComplete, 0u) << "the flag is set before the call";
  // The clock is now at 704, well past the record's time of 128, so it plays at once. Its 200
  // frames fit in the 512 rendered next, which gives the second completion.
  ASSERT_EQ(schedule(player, a), NoErr) << "a completed record can be handed over again";
  render_blocks(player, clock, 64, 8);
  clock += 64 * 8;
  EXPECT_EQ(slices.completions.of(&a), 2);

  // Three states for the reset to meet: a slice long enough to be still playing after one block,
  // one chained behind it, and one whose own time is far ahead.
  ScheduledSlice& playing = slices.make(-1, 10000);
  ScheduledSlice& waiting = slices.make(-1, 10);
  ScheduledSlice& later = slices.make(double(clock + 100000), 10);
  for (ScheduledSlice* s : {&playing, &waiting, &later}) ASSERT_EQ(schedule(player, *s), NoErr);
  render_blocks(player, clock, 64, 1);
  clock += 64;
  EXPECT_NE(flags_of(playing) & ScheduledSliceFlagBeganToRender, 0u);
  ASSERT_EQ(player.reset(ScopeGlobal, 0), NoErr);
  // Handed over between the reset and the next block, so dropping the old records must spare this
  // one. Completions are checked only after that block, which leaves open whether an initialized
  // player drops them in reset itself or while rendering.
  ScheduledSlice& after = slices.make(-1, 10);
  ASSERT_EQ(schedule(player, after), NoErr);
  const auto out = render_blocks(player, clock, 64, 1);
  for (ScheduledSlice* s : {&playing, &waiting, &later}) {
    EXPECT_NE(flags_of(*s) & ScheduledSliceFlagComplete, 0u) << "dropped by reset";
    EXPECT_EQ(slices.completions.of(s), 1);
  }
  EXPECT_EQ(flags_of(waiting) & ScheduledSliceFlagBeganToRender, 0u) << "dropped without playing";
  // This is the fifth record made, index 4, so its first sample is 50000 + 1000 = 51000. A sample
  // of the dropped slice, index 1, would show as a value from 21000 up.
  EXPECT_EQ(out.channels[0][0], slices.value(4, 0, 0)) << "a slice handed over after the reset plays at once";
  EXPECT_EQ(slices.completions.of(&after), 1);

  // Never initialized, yet it accepts a slice. No block is rendered here, so the completion has to
  // come from within reset.
  ScheduledSoundPlayer idle;
  ScheduledSlice& held = slices.make(-1, 10);
  ASSERT_EQ(schedule(idle, held), NoErr);
  ASSERT_EQ(idle.reset(ScopeGlobal, 0), NoErr);
  EXPECT_EQ(slices.completions.of(&held), 1) << "an uninitialized player drops at once";
  {
    // The inner scope ends the player's life before the check, while `slices` and the completion's
    // target are still there.
    ScheduledSoundPlayer doomed;
    ASSERT_EQ(schedule(doomed, slices.make(-1, 10)), NoErr);
  }
  EXPECT_EQ(slices.completions.of(&slices[slices.size() - 1]), 1) << "a player going away completes what it holds";
}

TEST(ScheduledSoundPlayer, FewerBuffersThanChannelsRepeatTheLast) {
  ScheduledSoundPlayer::registerComponent();
  struct row {
    uint32_t channels;
    uint32_t buffers;
    // Channel ch plays buffer min(ch, buffers - 1). With 4 channels and 2 buffers, channel 3 plays
    // buffer 1, so its frame 5 is 12005.
    std::vector<uint32_t> feeds;  // the buffer each output channel plays
    const char* why;
  };
  const row rows[] = {
      {2, 1, {0, 0}, "a mono slice on both sides"},
      {4, 2, {0, 1, 1, 1}, "the last buffer feeds the channels beyond"},
      {2, 3, {0, 1}, "buffers beyond the output's channels are not played"},
      {1, 2, {0}, "a mono output plays the first"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    Component c;
    ASSERT_TRUE(ComponentRegistry::shared().find(ScheduledSoundPlayer::DESCRIPTION, &c));
    // Made through the registry because the output's channel count is chosen at creation, in the
    // second list.
    std::shared_ptr<Unit> player = c.create({}, {r.channels});
    ASSERT_TRUE(player);
    EXPECT_STREQ(player->name(), "Talvoro: Scheduled Sound Player");
    ASSERT_EQ(player->initialize(), NoErr);
    Slices slices;
    ASSERT_EQ(schedule(*player, slices.make(0, 64, r.buffers)), NoErr);
    const auto out = render_blocks(*player, 0, 64, 1);
    ASSERT_EQ(out.channels.size(), r.channels);
    for (uint32_t ch = 0; ch < r.channels; ++ch)
      for (uint32_t i = 0; i < 64; ++i)
        ASSERT_EQ(out.channels[ch][i], slices.value(0, r.feeds[ch], i)) << "channel " << ch << ", frame " << i;
  }
  Component c;
  ASSERT_TRUE(ComponentRegistry::shared().find(ScheduledSoundPlayer::DESCRIPTION, &c));
  EXPECT_FALSE(c.create({}, {0})) << "an output of no channels makes no unit";
}

TEST(ScheduledSoundPlayer, RefusesRecordsItCannotPlay) {
  using spoil_fn = void (*)(ScheduledSlice&, AudioBufferList&);
  struct row {
    spoil_fn spoil;
    uint32_t size;
    Scope scope;
    uint32_t element;
    Status status;
    const char* why;
  };
  const uint32_t SIZE = sizeof(ScheduledSlice);
  // Each row departs from an acceptable call in one point only, so the status tells which check
  // refused it. The slices have 64 frames, so 63 * 4 bytes is one sample short.
  const row rows[] = {
      {[](ScheduledSlice&, AudioBufferList&) {}, SIZE - 1, ScopeGlobal, 0, ErrParam, "a record of the wrong size"},
      {[](ScheduledSlice&, AudioBufferList&) {}, SIZE, ScopeOutput, 0, ErrInvalidScope, "only the global scope"},
      {[](ScheduledSlice&, AudioBufferList&) {}, SIZE, ScopeGlobal, 1, ErrInvalidElement,
       "the global scope has one element"},
      {[](ScheduledSlice& s, AudioBufferList&) { s.timeStamp.flags = 0; }, SIZE, ScopeGlobal, 0,
       ErrInvalidPropertyValue, "a time stamp without a valid sample time"},
      {[](ScheduledSlice& s, AudioBufferList&) { s.timeStamp.sampleTime = NAN; }, SIZE, ScopeGlobal, 0,
       ErrInvalidPropertyValue, "a sample time that is no number"},
      {[](ScheduledSlice& s, AudioBufferList&) { s.bufferList = nullptr; }, SIZE, ScopeGlobal, 0,
       ErrInvalidPropertyValue, "no buffer list"},
      {[](ScheduledSlice&, AudioBufferList& l) { l.numberBuffers = 0; }, SIZE, ScopeGlobal, 0, ErrInvalidPropertyValue,
       "a buffer list of no buffers"},
      {[](ScheduledSlice&, AudioBufferList& l) { l.buffers[0].dataByteSize = 63 * 4; }, SIZE, ScopeGlobal, 0,
       ErrInvalidPropertyValue, "a buffer shorter than framesToRead"},
      {[](ScheduledSlice&, AudioBufferList& l) { l.buffers[0].numberChannels = 2; }, SIZE, ScopeGlobal, 0,
       ErrInvalidPropertyValue, "interleaved channels"},
      {[](ScheduledSlice&, AudioBufferList& l) { l.buffers[1].data = nullptr; }, SIZE, ScopeGlobal, 0,
       ErrInvalidPropertyValue, "a buffer without samples"},
  };
  // One player serves all rows and is never initialized: records are checked when handed over, not
  // when rendered.
  ScheduledSoundPlayer player;
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    // New slices for each row, so one row's damage does not reach the next.
    Slices slices;
    ScheduledSlice& s = slices.make(0, 64);
    r.spoil(s, *s.bufferList);
    EXPECT_EQ(player.setProperty(PropScheduleAudioSlice, r.scope, r.element, &s, r.size), r.status);
    EXPECT_EQ(s.flags, 0u) << "a refused record is left as it was";
  }
  EXPECT_EQ(player.setProperty(PropScheduleAudioSlice, ScopeGlobal, 0, nullptr, SIZE), ErrParam);
  uint32_t size = 0;
  bool writable = false;
  ASSERT_EQ(player.getPropertyInfo(PropScheduleAudioSlice, ScopeGlobal, 0, &size, &writable), NoErr);
  EXPECT_EQ(size, SIZE);
  EXPECT_TRUE(writable);

  Slices full;
  // Nothing is rendered, so nothing leaves the queue. That it takes its whole capacity also shows
  // that the records refused above used up no place.
  for (uint32_t i = 0; i < ScheduledSoundPlayer::QUEUE_CAPACITY; ++i)
    ASSERT_EQ(schedule(player, full.make(-1, 1)), NoErr);
  ScheduledSlice& extra = full.make(-1, 1);
  EXPECT_EQ(schedule(player, extra), ErrCannotDoInCurrentContext) << "the queue is full";
  EXPECT_EQ(extra.flags, 0u);
  // `full` is declared after the player and destroyed before it, so the player must let go of the
  // records here. The count equals the capacity, which shows that the refused extra record gets no
  // completion.
  player.uninitialize();
  EXPECT_EQ(full.completions.calls.size(), size_t(ScheduledSoundPlayer::QUEUE_CAPACITY))
      << "uninitialize completes what waits";
}

TEST(AudioFilePlayer, WaitsForItsStartAndCountsSliceTimesFromIt) {
  struct row {
    std::optional<double> start;  // none: the property is never set
    uint32_t setBeforeBlock;
    uint64_t clock;
    std::vector<slice_plan> slices;
    std::vector<uint64_t> starts;
    const char* why;
  };
  // A start of 1000 puts a slice time of 200 at sample 1200. The start at 130 is the third frame
  // of the block from 128 to 191. A start of -1 set before block 3 begins the timeline at 3 * 64 =
  // 192, and one never set begins it at the clock, 5000 + 100 = 5100. With the clock at 640, a
  // start of 10 is past and the slice plays at 640.
  const row rows[] = {
      {1000, 0, 0, {{-1, 50, 0}}, {1000}, "a -1 slice waits for the start"},
      {1000, 0, 0, {{0, 50, 0}, {200, 20, 0}}, {1000, 1200}, "slice times count from the start"},
      {1000, 0, 0, {{-1, 50, 0}, {-1, 30, 0}}, {1000, 1050}, "-1 slices chain from the start"},
      {130, 0, 0, {{-1, 10, 0}}, {130}, "a start inside a block"},
      {-1, 3, 0, {{0, 10, 3}}, {192}, "-1: the timeline begins with the next block"},
      {std::nullopt, 0, 5000, {{100, 10, 0}}, {5100}, "never set: the timeline begins at the first block"},
      {10, 0, 640, {{0, 10, 0}}, {640}, "a start already passed: slices due then play at once"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    Slices slices;
    AudioFilePlayer player;
    ASSERT_EQ(player.initialize(), NoErr);
    expect_played(player, slices, r.slices, r.starts, r.clock, 64, 4096, [&](uint32_t block, uint64_t) {
      // Set in one block only; repeating it would give the player a new start time while slices
      // play. expect_played calls this before handing over the same block's slices, which the row
      // starting at -1 depends on.
      if (r.start && block == r.setBeforeBlock) {
        ASSERT_EQ(set_start(player, *r.start), NoErr);
      }
    });
  }
}

TEST(AudioFilePlayer, StartTimeStampReadsBackAndRefusesWhatIsNoStart) {
  AudioFilePlayer::registerComponent();
  Component c;
  ASSERT_TRUE(ComponentRegistry::shared().find(AudioFilePlayer::DESCRIPTION, &c));
  std::shared_ptr<Unit> player = c.create({}, {});
  ASSERT_TRUE(player);
  EXPECT_STREQ(player->name(), "Talvoro: Audio File Player");
  TimeStamp got{};
  // Passed by address, as the call reports the size of the value through it; the second read
  // checks that.
  uint32_t size = sizeof got;
  ASSERT_EQ(player->getProperty(PropScheduleStartTimeStamp, ScopeGlobal, 0, &got, &size), NoErr);
  EXPECT_EQ(got.sampleTime, -1.0) << "at once until set";
  EXPECT_EQ(got.flags, uint32_t(TimeStampSampleTimeValid));
  ASSERT_EQ(set_start(*player, 44100), NoErr);
  ASSERT_EQ(player->getProperty(PropScheduleStartTimeStamp, ScopeGlobal, 0, &got, &size), NoErr);
  EXPECT_EQ(size, sizeof(TimeStamp));
  EXPECT_EQ(got.sampleTime, 44100.0);
  struct row {
    uint32_t flags;
    double sampleTime;
    uint32_t size;
    Scope scope;
    Status status;
    const char* why;
  };
  // The sizes are plain numbers, so these rows hold only while a TimeStamp takes 64 bytes. As
  // above, each row has one thing wrong.
  const row rows[] = {
      {TimeStampHostTimeValid, 100, 64, ScopeGlobal, ErrInvalidPropertyValue, "no valid sample time"},
      {TimeStampSampleTimeValid, INFINITY, 64, ScopeGlobal, ErrInvalidPropertyValue, "an endless start"},
      {TimeStampSampleTimeValid, 100, 63, ScopeGlobal, ErrParam, "a time stamp of the wrong size"},
      {TimeStampSampleTimeValid, 100, 64, ScopeInput, ErrInvalidScope, "only the global scope"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    TimeStamp ts{};
    ts.sampleTime = r.sampleTime;
    ts.flags = r.flags;
    EXPECT_EQ(player->setProperty(PropScheduleStartTimeStamp, r.scope, 0, &ts, r.size), r.status);
  }
  // Reads back the 44100 set before the rows, so a refused call must not have stored its 100 even
  // in part.
  ASSERT_EQ(player->getProperty(PropScheduleStartTimeStamp, ScopeGlobal, 0, &got, &size), NoErr);
  EXPECT_EQ(got.sampleTime, 44100.0) << "refused settings change nothing";
}

// A player feeding a mixer bus at half volume in a graph over the offline
// output (blocks of 64 from sample 0).
TEST(PlayersInAGraph, ASliceReachesTheOutputThroughAMixer) {
  // Both components are registered before the graph makes nodes from their descriptions.
  ScheduledSoundPlayer::registerComponent();
  MixerUnit::registerComponent();
  OfflineGraph g;
  Graph& graph = g.graph;
  auto* offline = g.offline;
  const NodeId output = g.output;
  const NodeId player = g.make(ScheduledSoundPlayer::DESCRIPTION);
  const NodeId mixer = g.make(MixerUnit::DESCRIPTION);
  ASSERT_EQ(g.status, NoErr);
  ASSERT_EQ(graph.connect(player, 0, mixer, 2), NoErr);
  ASSERT_EQ(graph.connect(mixer, 0, output, 0), NoErr);
  // The volume belongs to input bus 2, the one the player is connected to; on another bus it would
  // leave this slice unscaled.
  ASSERT_EQ(graph.unit(mixer)->setParameterAt(MixerUnit::VOLUME, ScopeInput, 2, 0.5f, 0), NoErr);
  ASSERT_EQ(graph.initialize(), NoErr);
  ASSERT_EQ(graph.start(), NoErr);
  Slices slices;
  ASSERT_EQ(schedule(*graph.unit(player), slices.make(100, 64)), NoErr);
  // The last output is the second block, samples 64 to 127. The slice starts at 100, which is
  // frame 36 there, so its first 28 frames are heard. Channel 1 is compared, and so carries the
  // slice's buffer 1 at half its value.
  ASSERT_TRUE(offline->runBlocks(2));
  for (uint32_t i = 0; i < 64; ++i)
    ASSERT_EQ(offline->lastOutput()[1][i], i < 36 ? 0.0f : 0.5f * slices.value(0, 1, i - 36)) << "frame " << i;
  // The remaining 36 of 64 frames come at the start of the third block: frame i holds the slice's
  // frame i + 28, and silence follows from frame 36.
  ASSERT_TRUE(offline->runBlocks(1));
  for (uint32_t i = 0; i < 64; ++i)
    ASSERT_EQ(offline->lastOutput()[1][i], i < 36 ? 0.5f * slices.value(0, 1, i + 28) : 0.0f) << "frame " << i;
  EXPECT_EQ(slices.completions.of(&slices[0]), 1);
  graph.stop();
}

}  // namespace
