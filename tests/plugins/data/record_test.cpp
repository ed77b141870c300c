// The record buffer: the memory's size, what a fetch appends, restarts,
// the refusal at "Record" 1.0 and fetches at 0.5, the stop when the memory
// is full, pass-through and the silence flag, refused objects, and fetches
// while the render records; static unit and shared object alike.
#include <atomic>
#include <cstring>
#include <thread>

#include "DataFixture.h"
#include "TalvoroRecord.h"

namespace tlv::test {
namespace {

using namespace au;
using plugins::TalvoroRecord;

constexpr uint32_t PROP_AUDIO = 64142;
// One channel's half of the 21,168,000-byte memory, at 4 bytes a sample: 2,646,000 frames. The
// figure holds for a unit running at 44100 Hz only.
constexpr uint32_t HALF_44100 = 21168000 / 2;

// Byte layout of the third item a fetch appends, on a 64-bit platform: 4 bytes of count, 4 of
// padding so that the pointers inside the buffers are aligned, then two buffers of 16 bytes, 40 in
// all.
struct ListRecord {
  uint32_t numberBuffers, pad;
  AudioBuffer buffers[2];
};

// What one fetch appended to a fresh array.
struct Fetch {
  Status status = NoErr;
  uint32_t count = 0;
  int32_t kinds[4] = {};
  // Starts at 99 so that a count that was not written can't pass for the 0 the tests expect.
  uint32_t emptyCounts[2] = {99, 99};
  uint32_t listBytes = 0;
  ListRecord list{};
  std::vector<float> left, right;
};

// Asks for the audio property with an array of its own and takes the appended items apart. The
// samples are copied into vectors because the array is released on return; the pointers inside
// `list` are kept as plain values, to be compared and not followed.
Fetch fetch(Unit& unit) {
  Fetch f;
  Object array = new_array();
  uint32_t size = 4;
  f.status = unit.getProperty(PROP_AUDIO, ScopeGlobal, 0, array.get(), &size);
  f.count = count_of(array.get());
  // A refused fetch ends here with its status and count set and the samples empty; the reads by
  // index below need all four items.
  if (f.count != 4) return f;
  for (uint32_t i = 0; i < 4; ++i) f.kinds[i] = tlv_shim_array_item_kind(array.get(), i);
  for (uint32_t i = 0; i < 2; ++i) tlv_shim_collection_count(tlv_shim_array_item(array.get(), i), &f.emptyCounts[i]);
  const void* bytes = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(tlv_shim_any_data_bytes(tlv_shim_array_item(array.get(), 2), &bytes, &length), TLV_SHIM_OK);
  f.listBytes = length;
  // Copied only at the exact size; otherwise `list` stays zeroed and `listBytes` tells the test
  // what came.
  if (length == sizeof(ListRecord)) std::memcpy(&f.list, bytes, length);
  EXPECT_EQ(tlv_shim_any_data_bytes(tlv_shim_array_item(array.get(), 3), &bytes, &length), TLV_SHIM_OK);
  const auto* floats = static_cast<const float*>(bytes);
  // Two channels of 4-byte floats, one whole channel after the other: 12,288 bytes give n = 1536,
  // so the right channel starts at float 1536.
  const uint32_t n = length / 8;
  f.left.assign(floats, floats + n);
  f.right.assign(floats + n, floats + 2 * n);
  return f;
}

Status set_record(Unit& unit, float value) { return unit.setParameterAt(0, ScopeGlobal, 0, value, 0); }

float record_value(Unit& unit) {
  // Preset to a value the tests don't set, so a call that succeeds without writing shows up.
  float value = -1;
  EXPECT_EQ(unit.getParameter(0, ScopeGlobal, 0, &value), NoErr);
  return value;
}

// Renders slices of 512 from frame `from`; checks the input passes through.
void render_slices(Unit& unit, Outputs& out, double from, uint32_t count) {
  // The ASSERT macros need a function returning void, and they leave only this helper: the calling
  // test carries on after a failure here.
  for (uint32_t k = 0; k < count; ++k) {
    const double at = from + double(k) * out.frames;
    ASSERT_EQ(out.render(unit, at), NoErr);
    for (uint32_t c = 0; c < 2; ++c) {
      // The first and last frame are enough to catch a shifted or stale slice, since the ramp
      // gives each frame its own value: the slice at 512 must run from 512 to 1023 on the left and
      // from -512 to -1023 on the right.
      ASSERT_EQ(out.channels[c][0], ramp(c, at));
      ASSERT_EQ(out.channels[c][out.frames - 1], ramp(c, at + out.frames - 1));
    }
  }
}

// The recording holds the ramp from frame `from`, `frames` long.
void expect_ramp(const Fetch& f, double from, uint32_t frames) {
  // Lengths come first because the loop indexes by `frames`. With `frames` 0 these two lines are
  // the whole check: nothing may have been recorded.
  ASSERT_EQ(f.left.size(), frames);
  ASSERT_EQ(f.right.size(), frames);
  for (uint32_t i = 0; i < frames; ++i) {
    ASSERT_EQ(f.left[i], ramp(0, from + i)) << "left sample " << i;
    ASSERT_EQ(f.right[i], ramp(1, from + i)) << "right sample " << i;
  }
}

TEST(Record, RecordsAndFetches) {
  struct Step {
    float record;     // "Record" set before the slices
    double from;      // the first slice's frame
    uint32_t slices;  // of 512
  };
  // One case: the steps run in order on a single unit, then one fetch is compared with the ramp
  // starting at host frame `recordedFrom`.
  struct Row {
    const char* why;
    std::vector<Step> steps;
    float recordAfter;
    double recordedFrom;
    uint32_t recordedFrames;
  };
  // In the restart case 1536 frames are recorded from 0 and stopped; the second start at host
  // frame 10000 writes from the beginning again, so the fetch holds 10000 to 10511 and nothing of
  // the first take. The slice at 10512 comes after the stop and is left out.
  const Row rows[] = {
      {"nothing recorded yet", {{0, 0, 2}}, 0, 0, 0},
      {"three slices of 512: 12,288 bytes, left then right", {{1, 0, 3}, {0, 1536, 1}}, 0, 0, 1536},
      {"a second start restarts at the beginning", {{1, 0, 3}, {0, 1536, 1}, {1, 10000, 1}, {0, 10512, 1}}, 0, 10000,
       512},
      {"at 0.5 the unit records and a fetch succeeds", {{0.5f, 0, 2}}, 0.5f, 0, 1024},
      {"a stop keeps the recording; later slices add nothing", {{1, 0, 1}, {0, 512, 4}}, 0, 0, 512},
  };
  for (const Side& side : SIDES) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(side.why) + ": " + row.why);
      Rig<TalvoroRecord> rig(side.shared, {}, true);
      ASSERT_NE(rig.unit, nullptr);
      ASSERT_EQ(rig.unit->initialize(), NoErr);
      Outputs out(*rig.unit, 512);
      for (const Step& step : row.steps) {
        // Set between slices, so the value holds from the step's first frame on: with 0 set before
        // the slice at 1536, that slice is passed through but not recorded.
        ASSERT_EQ(set_record(*rig.unit, step.record), NoErr);
        render_slices(*rig.unit, out, step.from, step.slices);
      }
      EXPECT_EQ(record_value(*rig.unit), row.recordAfter);
      const Fetch f = fetch(*rig.unit);
      ASSERT_EQ(f.status, NoErr);
      ASSERT_EQ(f.count, 4u);
      EXPECT_EQ(f.kinds[0], TLV_SHIM_DICTIONARY);
      EXPECT_EQ(f.kinds[1], TLV_SHIM_ARRAY);
      EXPECT_EQ(f.kinds[2], TLV_SHIM_DATA);
      EXPECT_EQ(f.kinds[3], TLV_SHIM_DATA);
      EXPECT_EQ(f.emptyCounts[0], 0u);
      EXPECT_EQ(f.emptyCounts[1], 0u);
      ASSERT_EQ(f.listBytes, 40u);
      EXPECT_EQ(f.list.numberBuffers, 2u);
      // The sizes describe the memory and not the recording: each buffer reports its full half
      // even in the case where nothing was recorded.
      for (const AudioBuffer& b : f.list.buffers) {
        EXPECT_EQ(b.numberChannels, 1u);
        EXPECT_EQ(b.dataByteSize, HALF_44100);
      }
      // Both halves lie in one block, the right channel starting exactly where the left one's half
      // ends.
      EXPECT_EQ(static_cast<const char*>(f.list.buffers[1].data) - static_cast<const char*>(f.list.buffers[0].data),
                std::ptrdiff_t(HALF_44100));
      expect_ramp(f, row.recordedFrom, row.recordedFrames);
    }
  }
}

// 60 seconds at 44100 Hz: 10,584,000 bytes a channel. The slice that no
// longer fits stops the recording and is not kept.
TEST(Record, StopsWhenTheMemoryIsFull) {
  for (const Side& side : SIDES) {
    SCOPED_TRACE(side.why);
    Rig<TalvoroRecord> rig(side.shared, {}, true);
    ASSERT_NE(rig.unit, nullptr);
    ASSERT_EQ(rig.unit->initialize(), NoErr);
    ASSERT_EQ(set_record(*rig.unit, 1), NoErr);
    Outputs out(*rig.unit, 512);
    // The -1 makes the comparison strict: 10,583,999 / 2048 = 5167 slices, which fill 10,582,016
    // bytes. One more would reach 10,584,064, 64 bytes past the half.
    const uint32_t fitting = (HALF_44100 - 1) / 2048;  // slices with position + 2048 < half
    for (uint32_t k = 0; k < fitting; ++k) ASSERT_EQ(out.render(*rig.unit, double(k) * 512), NoErr);
    EXPECT_EQ(record_value(*rig.unit), 1.0f);
    // The slice too many still renders without an error; the unit itself puts "Record" back to 0,
    // which is also what lets the fetch below go ahead, as it would be refused at 1.0.
    ASSERT_EQ(out.render(*rig.unit, double(fitting) * 512), NoErr);
    EXPECT_EQ(record_value(*rig.unit), 0.0f);
    const Fetch f = fetch(*rig.unit);
    ASSERT_EQ(f.status, NoErr);
    ASSERT_EQ(f.left.size(), size_t(fitting) * 512);
    // Frame 2,645,503 is the last one kept, still below 2^24, so the ramp compares exactly.
    EXPECT_EQ(f.left.back(), ramp(0, double(fitting) * 512 - 1));
    EXPECT_EQ(f.right.back(), ramp(1, double(fitting) * 512 - 1));
  }
}

// A second initialization sizes the memory anew (the first is freed: a
// sanitizer run shows a leak) and starts with nothing recorded.
TEST(Record, InitializesAgain) {
  for (const Side& side : SIDES) {
    SCOPED_TRACE(side.why);
    Rig<TalvoroRecord> rig(side.shared, {}, true);
    ASSERT_NE(rig.unit, nullptr);
    ASSERT_EQ(rig.unit->initialize(), NoErr);
    ASSERT_EQ(set_record(*rig.unit, 1), NoErr);
    Outputs out(*rig.unit, 512);
    render_slices(*rig.unit, out, 0, 2);
    rig.unit->uninitialize();
    ASSERT_EQ(rig.unit->initialize(), NoErr);
    // "Record" was left at 1, where a fetch is refused, so it goes to 0 before looking at the
    // memory.
    ASSERT_EQ(set_record(*rig.unit, 0), NoErr);
    const Fetch f = fetch(*rig.unit);
    ASSERT_EQ(f.status, NoErr);
    EXPECT_EQ(f.list.buffers[0].dataByteSize, HALF_44100);
    // The 1024 frames recorded before must be gone, though the new memory has the same size.
    EXPECT_TRUE(f.left.empty());
    ASSERT_EQ(set_record(*rig.unit, 1), NoErr);
    // Starts at 4096, clear of the earlier frames 0 to 1023, so leftovers of the first recording
    // can't pass for the new one.
    render_slices(*rig.unit, out, 4096, 1);
    ASSERT_EQ(set_record(*rig.unit, 0), NoErr);
    expect_ramp(fetch(*rig.unit), 4096, 512);
  }
}

TEST(Record, RefusalsAndDescriptions) {
  Object data = new_data(64);
  struct Row {
    const char* why;
    float record;
    void* object;  // null: a fresh array
    Status get, info;
  };
  // Asking for the property's info hands over no object, so the wrong kind of object fails the
  // fetch alone, while "Record" at 1.0 refuses both calls.
  const Row rows[] = {
      {"at exactly 1.0 a fetch is refused", 1.0f, nullptr, ErrCannotDoInCurrentContext, ErrCannotDoInCurrentContext},
      {"at 0.5 a fetch goes ahead", 0.5f, nullptr, NoErr, NoErr},
      {"a data is no array", 0.0f, data.get(), ErrInvalidPropertyValue, NoErr},
  };
  for (const Side& side : SIDES) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(side.why) + ": " + row.why);
      Rig<TalvoroRecord> rig(side.shared, {}, true);
      ASSERT_NE(rig.unit, nullptr);
      ASSERT_EQ(rig.unit->initialize(), NoErr);
      // No slice is rendered in this test: setting the value is enough to decide whether a fetch
      // is refused.
      ASSERT_EQ(set_record(*rig.unit, row.record), NoErr);
      Object array = new_array();
      uint32_t size = 4;
      EXPECT_EQ(rig.unit->getProperty(PROP_AUDIO, ScopeGlobal, 0, row.object ? row.object : array.get(), &size),
                row.get);
      uint32_t infoSize = 0;
      bool writable = false;
      EXPECT_EQ(rig.unit->getPropertyInfo(PROP_AUDIO, ScopeOutput, 0, &infoSize, &writable), row.info);
      if (row.info == NoErr) {
        EXPECT_EQ(infoSize, 4u);
        EXPECT_TRUE(writable);
      }
      // The unit's other properties answer while it records.
      StreamFormat format{};
      uint32_t formatSize = sizeof format;
      EXPECT_EQ(rig.unit->getProperty(PropStreamFormat, ScopeOutput, 0, &format, &formatSize), NoErr);
      EXPECT_EQ(format.sampleRate, 44100.0);
    }
    // Opened without a rig and left uninitialized: the descriptions and the version must be there
    // before any setup.
    std::shared_ptr<Unit> unit = open_unit<TalvoroRecord>(side.shared);
    ASSERT_NE(unit, nullptr);
    ParameterInfo info{};
    ASSERT_EQ(unit->getParameterInfo(ScopeGlobal, 0, info), NoErr);
    EXPECT_STREQ(info.name, "Record");
    EXPECT_EQ(info.unit, uint32_t(UnitBoolean));
    EXPECT_EQ(info.maxValue, 1.0f);
    EXPECT_EQ(info.defaultValue, 0.0f);
    ParameterInfo other{};
    EXPECT_EQ(unit->getParameterInfo(ScopeGlobal, 1, other), ErrInvalidParameter);
    EXPECT_EQ(unit->getParameterInfo(ScopeOutput, 0, other), ErrInvalidParameter);
    EXPECT_EQ(unit->version(), 0x00010000u);
    uint32_t tail = 0;
    EXPECT_EQ(unit->getPropertyInfo(PropTailTime, ScopeGlobal, 0, &tail, nullptr), ErrInvalidProperty);
  }
}

TEST(Record, SilenceFlagFollowsTheInput) {
  for (const Side& side : SIDES) {
    for (const bool input : {false, true}) {
      SCOPED_TRACE(std::string(side.why) + (input ? ": with input" : ": without input"));
      // An empty list gives the rig 0 channels, so it connects no source and the unit renders with
      // no input at all, which differs from an input of zeros.
      Rig<TalvoroRecord> rig(side.shared, input ? std::vector<float>{0.5f, 0.25f} : std::vector<float>{});
      ASSERT_NE(rig.unit, nullptr);
      ASSERT_EQ(rig.unit->initialize(), NoErr);
      Outputs out(*rig.unit, 64);
      ASSERT_EQ(out.render(*rig.unit, 0), NoErr);
      EXPECT_EQ((out.lastFlags & RenderOutputIsSilence) != 0, !input);
      EXPECT_EQ(out.channels[0][63], input ? 0.5f : 0.0f);
      EXPECT_EQ(out.channels[1][63], input ? 0.25f : 0.0f);
    }
  }
}

// Fetches on another thread while the render records at 0.5: the render
// makes no forbidden call, and every fetch holds finished samples only.
TEST(Record, FetchesWhileRecording) {
  for (const Side& side : SIDES) {
    SCOPED_TRACE(side.why);
    Rig<TalvoroRecord> rig(side.shared, {}, true);
    ASSERT_NE(rig.unit, nullptr);
    ASSERT_EQ(rig.unit->initialize(), NoErr);
    // Any value but exactly 1.0 would do here: 0.5 records and still lets the other thread fetch.
    ASSERT_EQ(set_record(*rig.unit, 0.5f), NoErr);
    std::atomic<bool> stop{false};
    std::atomic<int> fetches{0};
    std::atomic<bool> intact{true};
    std::thread fetcher([&] {
      while (!stop.load() && fetches.load() < 100) {
        const Fetch f = fetch(*rig.unit);
        // How much is recorded at the moment of a fetch is left to chance, so the length isn't
        // checked; whatever came must be the ramp from frame 0 without a gap or an unwritten
        // sample.
        for (size_t i = 0; i < f.left.size(); ++i)
          if (f.left[i] != ramp(0, double(i)) || f.right[i] != ramp(1, double(i))) intact = false;
        fetches.fetch_add(1);
      }
    });
    Outputs out(*rig.unit, 256);
    uint64_t forbidden = 0;
    // 300 slices of 256 are 76,800 frames, far from the 2,646,000 that fit, so the recording
    // doesn't stop by itself. Only calls made during the render are added to `forbidden`, not
    // those of the fetching thread.
    for (int k = 0; k < 300; ++k) ASSERT_EQ(out.render(*rig.unit, double(k) * 256, &forbidden), NoErr);
    while (fetches.load() < 3) std::this_thread::yield();
    // The join comes before the result is read and before the rig is destroyed, since the thread
    // uses the unit until it ends.
    stop = true;
    fetcher.join();
    EXPECT_EQ(forbidden, 0u);
    EXPECT_TRUE(intact.load());
  }
}

}  // namespace
}  // namespace tlv::test
