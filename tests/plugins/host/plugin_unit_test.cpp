// The forwarding unit: render, properties, parameters, notes and presets
// reach the plug-in and come back as the static unit gives them; the host's
// input reaches it as an input callback, an unconnected one answering "no
// source"; bad addresses and short sizes give a status and write nothing.
#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "PluginFixture.h"
#include "RenderThreadCounter.h"
#include "TestProbeUnit.h"
#include "platform/audiounit/ComponentEntryPoint.h"
#include "platform/audiounit/EffectUnit.h"

namespace tlv::test {
namespace {

using namespace au;

// Checks that a unit living in a shared object behaves through its forwarding wrapper like the
// same unit linked statically. A helper returns either kind as a plain Unit, so many tests run one
// body on both and compare with fixed values or with each other. Tests that need input use a rig
// with a constant source; they initialize the source, then the unit, and then render slices.
// Further tests count allocations and locks during renders, change a parameter from another
// thread, and reach an effect unit through an in-process entry without dlopen.
struct Side {
  const char* why;
  bool shared;
};
const Side SIDES[] = {{"static unit", false}, {"shared object", true}};

// Returns null after recording a failure, since ASSERT macros cannot be used in a function that
// returns a value. Callers therefore check the pointer before they use it.
std::shared_ptr<Unit> make_probe(bool shared) {
  if (!shared) return std::make_shared<TestProbeUnit>();
  std::string error;
  std::shared_ptr<const PluginModule> module = PluginLoader::openModule(probe_path(), &error);
  EXPECT_NE(module, nullptr) << error;
  if (module == nullptr) return nullptr;
  std::shared_ptr<PluginUnit> unit = PluginUnit::open(module, {}, {}, &error);
  EXPECT_NE(unit, nullptr) << error;
  return unit;
}

// The probe with a constant stereo source on its input.
struct Rig {
  // The unit keeps a pointer to this Rig's own source, so a Rig must stay where it was built.
  // Neither the source nor the unit is initialized here; the tests do that.
  explicit Rig(bool shared) : unit(make_probe(shared)) {
    source.unit = &constant;
    if (unit != nullptr) unit->setInputSource(0, &source);
  }
  ~Rig() {
    // The unit is shared and could outlive the Rig, while source and constant cannot, so the
    // pointer is taken back first.
    if (unit != nullptr) unit->setInputSource(0, nullptr);
  }
  ConstantSource constant{{0.5f, -0.25f}};
  InputSource source;
  // Declared last, so it is built after the source it will be pointed at and released before it.
  std::shared_ptr<Unit> unit;
};

TEST(PluginUnit, RendersBothBusesAsTheStaticUnit) {
  for (const Side& side : SIDES) {
    SCOPED_TRACE(side.why);
    Rig rig(side.shared);
    ASSERT_NE(rig.unit, nullptr);
    ASSERT_EQ(rig.constant.initialize(), NoErr);
    ASSERT_EQ(rig.unit->initialize(), NoErr);
    // With gain 2 the main bus gives 0.5 * 2 = 1.0 and -0.25 * 2 = -0.5. These values are exact in
    // binary floating point, so plain equality works.
    ASSERT_EQ(rig.unit->setParameterAt(TestProbeUnit::PARAM_GAIN, ScopeGlobal, 0, 2.0f, 0), NoErr);
    ASSERT_EQ(rig.unit->setParameterAt(TestProbeUnit::PARAM_OFFSET, ScopeGlobal, 0, 0.125f, 0), NoErr);
    float gain = 0;
    // Reads the value back through the same path, which shows that the set arrived before any
    // render ran.
    ASSERT_EQ(rig.unit->getParameter(TestProbeUnit::PARAM_GAIN, ScopeGlobal, 0, &gain), NoErr);
    EXPECT_EQ(gain, 2.0f);
    const Slice main = render_slice(*rig.unit, 0, 0, 64);
    ASSERT_EQ(main.status, NoErr);
    ASSERT_EQ(main.channels.size(), 2u);
    EXPECT_EQ(main.channels[0], std::vector<float>(64, 1.0f));
    EXPECT_EQ(main.channels[1], std::vector<float>(64, -0.5f));
    // Bus 1 is pulled for the same time as bus 0. It carries the offset of 0.125 on one channel
    // and none of the gain or input.
    const Slice side_bus = render_slice(*rig.unit, 1, 0, 64);
    ASSERT_EQ(side_bus.status, NoErr);
    EXPECT_EQ(side_bus.channels, std::vector<std::vector<float>>(1, std::vector<float>(64, 0.125f)));
  }
}

TEST(PluginUnit, UnconnectedInputAnswersNoSourceWithSilence) {
  std::shared_ptr<Unit> unit = make_probe(true);
  ASSERT_NE(unit, nullptr);
  ASSERT_EQ(unit->initialize(), NoErr);
  const Slice slice = render_slice(*unit, 0, 0, 32);
  EXPECT_EQ(slice.status, ErrNoConnection);
  // The error status does not excuse the buffers: a host that plays them anyway must hear silence.
  EXPECT_EQ(slice.channels, std::vector<std::vector<float>>(2, std::vector<float>(32, 0.0f)));
  // The other bus needs no input.
  EXPECT_EQ(render_slice(*unit, 1, 0, 32).status, NoErr);
}

TEST(PluginUnit, RenderAllocatesAndLocksNothing) {
  Rig rig(true);
  ASSERT_NE(rig.unit, nullptr);
  ASSERT_EQ(rig.constant.initialize(), NoErr);
  ASSERT_EQ(rig.unit->initialize(), NoErr);
  ASSERT_EQ(rig.unit->setParameterAt(TestProbeUnit::PARAM_GAIN, ScopeGlobal, 0, 0.5f, 0), NoErr);
  // The buffers are allocated before the mark starts, so the test's own vectors stay out of the
  // counts.
  std::vector<float> left(256), right(256), mono(256);
  AudioBufferListN<2> main;
  // One channel per buffer and 256 frames of 4-byte floats make 1024 bytes.
  main.buffers[0] = AudioBuffer{1, 1024, left.data()};
  main.buffers[1] = AudioBuffer{1, 1024, right.data()};
  AudioBufferListN<1> side;
  side.buffers[0] = AudioBuffer{1, 1024, mono.data()};
  RenderThreadCounts counts;
  {
    // Counting covers this thread within this block, so the block holds the renders and nothing
    // else that might allocate.
    RenderThreadMark mark;
    for (int k = 0; k < 8; ++k) {
      uint32_t flags = 0;
      // Calls renderBus directly, since render_slice returns its samples in vectors and would
      // allocate under the mark.
      rig.unit->renderBus(&flags, time_at(256.0 * k), 0, 256, main.list());
      rig.unit->renderBus(&flags, time_at(256.0 * k), 1, 256, side.list());
    }
    // Taken while the mark is still alive; the plain copy is what the expectations outside the
    // block read.
    counts = mark.counts();
  }
  // Input 0.5 times gain 0.5. Without this check a render that failed early would pass for one
  // that allocates nothing.
  EXPECT_EQ(left[255], 0.25f);
  EXPECT_EQ(counts.total(), 0u) << "mallocs " << counts.mallocs << ", news " << counts.news << ", locks "
                                << counts.mutexLocks;
}

// Sets from another thread while the render thread pulls: every slice
// takes one value of the gain whole (run under ThreadSanitizer too).
TEST(PluginUnit, ParameterSetsDuringRendersReachWholeSlices) {
  Rig rig(true);
  ASSERT_NE(rig.unit, nullptr);
  ASSERT_EQ(rig.constant.initialize(), NoErr);
  ASSERT_EQ(rig.unit->initialize(), NoErr);
  constexpr int SLICES = 300;
  std::vector<float> firsts, lasts;
  std::atomic<bool> rendering{true};
  // The setter keeps flipping the gain between 2 and 1 with no pacing, so sets fall at arbitrary
  // points of the renders.
  std::thread setter([&] {
    for (int i = 0; rendering.load(); ++i)
      rig.unit->setParameterAt(TestProbeUnit::PARAM_GAIN, ScopeGlobal, 0, i % 2 == 0 ? 2.0f : 1.0f, 0);
  });
  for (int k = 0; k < SLICES; ++k) {
    const Slice s = render_slice(*rig.unit, 0, 64.0 * k, 64);
    ASSERT_EQ(s.status, NoErr);
    // If the gain changed inside a slice, its first and last sample would differ, since the input
    // is constant.
    firsts.push_back(s.channels[0].front());
    lasts.push_back(s.channels[0].back());
  }
  // Must come before join: the setter's loop ends on this flag alone.
  rendering.store(false);
  setter.join();
  for (int k = 0; k < SLICES; ++k) {
    SCOPED_TRACE(k);
    // 0.5 is the input at gain 1, which is also what comes out before the first set lands; 1.0 is
    // the input at gain 2.
    EXPECT_TRUE(firsts[k] == 0.5f || firsts[k] == 1.0f) << firsts[k];
    EXPECT_EQ(firsts[k], lasts[k]);
  }
}

// Gives the zero counts of the render test their meaning: a counter that sees nothing would make
// that test pass too.
TEST(PluginUnit, CounterSeesWhatARenderMustNotDo) {
  // The counter itself: an allocation and a lock on the marked thread count,
  // here and inside a shared object opened with dlopen.
  void* handle = dlopen(test_plugin("libTalvoroNoEntry.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto allocate_and_lock = reinterpret_cast<TalvoroEntryFn>(dlsym(handle, "TalvoroNoEntryOpen"));
  ASSERT_NE(allocate_and_lock, nullptr);
  RenderThreadCounts here, there;
  {
    RenderThreadMark mark;
    // The volatile pointer keeps the compiler from dropping the new and delete as a pair without
    // effect.
    static int* volatile kept;
    kept = new int(3);
    delete kept;
    std::mutex m;
    m.lock();
    m.unlock();
    here = mark.counts();
  }
  {
    RenderThreadMark mark;
    // The function ignores both arguments, so nulls will do. It locks once and calls malloc once,
    // which gives the exact counts expected below.
    allocate_and_lock(nullptr, nullptr);
    there = mark.counts();
  }
  // Closed after the last call into the object; the counts are plain numbers and stay valid.
  dlclose(handle);
  EXPECT_EQ(here.news, 1u);
  // Whether malloc and mutex calls can be counted depends on the build, so these checks are
  // conditional, while the count of news is checked regardless.
  if (RENDER_COUNTS_MALLOC) {
    EXPECT_GE(here.mallocs, 1u);
    EXPECT_EQ(there.mallocs, 1u);
  }
  if (RENDER_COUNTS_LOCKS) {
    EXPECT_EQ(here.mutexLocks, 1u);
    EXPECT_EQ(there.mutexLocks, 1u);
  }
}

TEST(PluginUnit, NotesLandOnTheirFrames) {
  for (const Side& side : SIDES) {
    SCOPED_TRACE(side.why);
    std::shared_ptr<Unit> unit = make_probe(side.shared);
    ASSERT_NE(unit, nullptr);
    ASSERT_EQ(unit->initialize(), NoErr);
    uint32_t instance = 0;
    // Offsets count from the start of the next render and may lie beyond it. With slices of 64
    // frames, 100 falls in the second slice at index 36 and the stop at 130 falls in the third at
    // index 2.
    ASSERT_EQ(unit->startNoteAt(0, 0, NoteParams{2, 60.0f, 127.0f}, 100, &instance), NoErr);
    EXPECT_NE(instance, 0u);
    ASSERT_EQ(unit->stopNoteAt(0, instance, 130), NoErr);
    // An instance id that was never handed out is refused at the call itself, not later in a
    // render.
    EXPECT_EQ(unit->stopNoteAt(0, 77, 140), ErrInvalidParameter);
    std::vector<float> got;
    for (int k = 0; k < 4; ++k) {
      const Slice s = render_slice(*unit, 1, 64.0 * k, 64);
      ASSERT_EQ(s.status, NoErr);
      got.insert(got.end(), s.channels[0].begin(), s.channels[0].end());
    }
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      // The start frame sounds and the stop frame does not, so the note lasts 130 - 100 = 30
      // frames.
      EXPECT_EQ(got[i], i >= 100 && i < 130 ? 1.0f : 0.0f);
    }
  }
}

TEST(PluginUnit, PropertiesComeBackAsTheStaticUnitGivesThem) {
  struct Row {
    const char* why;
    uint32_t id;
    Scope scope;
    uint32_t element;
    uint32_t size;
    bool writable;
  };
  // Sizes are in bytes: the parameter list takes 8, for the probe's two parameters with 4-byte
  // ids.
  const Row rows[] = {
      {"element count", PropElementCount, ScopeOutput, 0, 4, false},
      {"stream format of output 1", PropStreamFormat, ScopeOutput, 1, sizeof(StreamFormat), true},
      {"parameter list", PropParameterList, ScopeGlobal, 0, 8, false},
      {"a custom property (load sample)", TestProbeUnit::PROP_LOAD_SAMPLE, ScopeGlobal, 0, 4, true},
      {"a custom property (sample function)", TestProbeUnit::PROP_SAMPLE_FUNCTION, ScopeGlobal, 0, 4, true},
  };
  for (const Side& side : SIDES) {
    std::shared_ptr<Unit> unit = make_probe(side.shared);
    ASSERT_NE(unit, nullptr);
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(side.why) + ": " + row.why);
      uint32_t size = 0;
      // Starts as the opposite of the expected answer, so a call that succeeds without writing the
      // flag fails the check.
      bool writable = !row.writable;
      ASSERT_EQ(unit->getPropertyInfo(row.id, row.scope, row.element, &size, &writable), NoErr);
      EXPECT_EQ(size, row.size);
      EXPECT_EQ(writable, row.writable);
    }
    SCOPED_TRACE(side.why);
    // The size goes in as the room available and is passed by address, so it is set again before
    // the next get.
    uint32_t count = 0, size = 4;
    ASSERT_EQ(unit->getProperty(PropElementCount, ScopeOutput, 0, &count, &size), NoErr);
    EXPECT_EQ(count, 2u);
    ParameterInfo info{};
    size = sizeof info;
    // For this property the element argument carries the parameter id.
    ASSERT_EQ(unit->getProperty(PropParameterInfo, ScopeGlobal, TestProbeUnit::PARAM_OFFSET, &info, &size), NoErr);
    EXPECT_STREQ(info.name, "Offset");
    EXPECT_EQ(info.minValue, -1.0f);
    EXPECT_EQ(info.maxValue, 1.0f);
  }
}

// What the unit's own virtuals answer, asked of the forwarding unit.
TEST(PluginUnit, DescriptionsAndCapabilitiesAsTheStaticUnit) {
  std::shared_ptr<Unit> plain = make_probe(false), shared = make_probe(true);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->version(), 0x00010000u);
  EXPECT_EQ(shared->supportsTail(), plain->supportsTail());
  EXPECT_EQ(shared->streamFormatWritable(ScopeOutput, 1), plain->streamFormatWritable(ScopeOutput, 1));
  EXPECT_EQ(shared->getParameterValueStrings(ScopeGlobal, 0), plain->getParameterValueStrings(ScopeGlobal, 0));
  struct Row {
    const char* why;
    Scope scope;
    uint32_t id;
  };
  const Row rows[] = {
      {"a defined parameter", ScopeGlobal, TestProbeUnit::PARAM_OFFSET},
      {"an unknown id", ScopeGlobal, 42},
      {"another scope", ScopeOutput, TestProbeUnit::PARAM_GAIN},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ParameterInfo want, got;
    // Both records get the same filler and are compared whole, padding included. Fields that one
    // unit leaves alone must be left alone by the other, also when the id or scope is refused.
    std::memset(&want, 0x3c, sizeof want);
    std::memset(&got, 0x3c, sizeof got);
    EXPECT_EQ(shared->getParameterInfo(row.scope, row.id, got), plain->getParameterInfo(row.scope, row.id, want));
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
  }
}

TEST(PluginUnit, StreamFormatAndSliceSizeReachTheHostSide) {
  std::shared_ptr<Unit> unit = make_probe(true);
  ASSERT_NE(unit, nullptr);
  const StreamFormat mono = canonicalFormat(48000.0, 1);
  // Set before initialize, while the channel count can still change. The checks below read the
  // forwarding unit's own view, which has to follow what the plug-in accepted.
  ASSERT_EQ(unit->setProperty(PropStreamFormat, ScopeOutput, 0, &mono, sizeof mono), NoErr);
  EXPECT_EQ(unit->outputChannels(0), 1u);
  EXPECT_EQ(unit->sampleRate(), 48000.0);
  const uint32_t frames = 128;
  ASSERT_EQ(unit->setProperty(PropMaximumFramesPerSlice, ScopeGlobal, 0, &frames, sizeof frames), NoErr);
  EXPECT_EQ(unit->maxFramesPerSlice(), 128u);
  ASSERT_EQ(unit->initialize(), NoErr);
  // Initialized: another channel count is refused on both sides.
  const StreamFormat stereo = canonicalFormat(48000.0, 2);
  EXPECT_EQ(unit->setProperty(PropStreamFormat, ScopeOutput, 0, &stereo, sizeof stereo), ErrCannotDoInCurrentContext);
  // A refused format must leave the host side as it was, or the two sides would disagree on the
  // buffer count.
  EXPECT_EQ(unit->outputChannels(0), 1u);
  // One frame over the limit of 128 is refused and exactly 128 is accepted. Bus 1 is used because
  // it needs no input.
  EXPECT_EQ(render_slice(*unit, 1, 0, 129).status, ErrTooManyFramesToProcess);
  EXPECT_EQ(render_slice(*unit, 1, 0, 128).status, NoErr);
}

// Bad addresses and short sizes: the status, and nothing written past the
// room the caller gave (guard bytes stay as they were).
TEST(PluginUnit, BadInputGivesAStatusAndNoStrayWrite) {
  struct Row {
    const char* why;
    uint32_t id;
    // A plain integer, so that a row can hold 9, which the unit must refuse as a scope.
    uint32_t scope;
    uint32_t element;
    uint32_t room;  // bytes offered to a get
    Status expected;
  };
  const Row rows[] = {
      {"an unknown property", 60000, ScopeGlobal, 0, 96, ErrInvalidProperty},
      {"an unknown scope", PropStreamFormat, 9, 0, 96, ErrInvalidScope},
      {"an element the unit lacks", PropStreamFormat, ScopeOutput, 2, 96, ErrInvalidElement},
      {"a format into 2 bytes", PropStreamFormat, ScopeOutput, 0, 2, ErrParam},
      {"a parameter info for an unknown id", PropParameterInfo, ScopeGlobal, 42, 96, ErrInvalidParameter},
      {"a frame count into 3 bytes", PropMaximumFramesPerSlice, ScopeGlobal, 0, 3, ErrParam},
  };
  for (const Side& side : SIDES) {
    std::shared_ptr<Unit> unit = make_probe(side.shared);
    ASSERT_NE(unit, nullptr);
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(side.why) + ": " + row.why);
      // The 16 bytes past the offered room are the guard; with a room of 2 the buffer has 18 bytes
      // and bytes 2 to 17 must stay 0xa5.
      std::vector<uint8_t> buffer(row.room + 16, 0xa5);
      uint32_t size = row.room;
      EXPECT_EQ(unit->getProperty(row.id, Scope(row.scope), row.element, buffer.data(), &size), row.expected);
      EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + row.room, buffer.end()), std::vector<uint8_t>(16, 0xa5));
      uint32_t infoSize = 0;
      bool writable = false;
      // An info query takes no buffer, so a short room means nothing to it. Rows with the full 96
      // bytes fail because of their address, and the info query must give the same status.
      if (row.room == 96) {
        EXPECT_EQ(unit->getPropertyInfo(row.id, Scope(row.scope), row.element, &infoSize, &writable), row.expected);
      }
    }
    SCOPED_TRACE(side.why);
    const StreamFormat f = canonicalFormat(44100.0, 2);
    // The format itself is good, but 8 bytes cannot hold it. The next call has the right size and
    // no data.
    EXPECT_EQ(unit->setProperty(PropStreamFormat, ScopeOutput, 0, &f, 8), ErrParam);
    EXPECT_EQ(unit->setProperty(PropStreamFormat, ScopeOutput, 0, nullptr, sizeof f), ErrParam);
    float v = 0;
    EXPECT_EQ(unit->getParameter(42, ScopeGlobal, 0, &v), ErrInvalidParameter);
    EXPECT_EQ(unit->setParameterAt(42, ScopeGlobal, 0, 1.0f, 0), ErrInvalidParameter);
    // A value above the parameter's range is refused rather than clamped to the maximum.
    EXPECT_EQ(unit->setParameterAt(TestProbeUnit::PARAM_GAIN, ScopeGlobal, 0, 9.0f, 0), ErrInvalidPropertyValue);
    EXPECT_EQ(unit->getParameter(TestProbeUnit::PARAM_GAIN, ScopeGlobal, 3, &v), ErrInvalidElement);
    // The probe takes no MIDI, so a well-formed note-on is refused as well.
    EXPECT_EQ(unit->midiEventAt(0x90, 60, 100, 0), ErrInvalidProperty);
    // The load property with one buffer, and into a slot the unit lacks.
    float samples[4] = {1, 2, 3, 4};
    AudioBufferListN<2> two;
    // Both channels share one array of four floats, 16 bytes per buffer.
    two.buffers[0] = two.buffers[1] = AudioBuffer{1, sizeof samples, samples};
    // Same storage as the pair, with the count lowered to 1. The size passed is still the full
    // one, so the refusal must come from the number of buffers.
    AudioBufferListN<2> one = two;
    one.numberBuffers = 1;
    EXPECT_EQ(unit->setProperty(TestProbeUnit::PROP_LOAD_SAMPLE, ScopeGlobal, 0, &one, sizeof one),
              ErrInvalidPropertyValue);
    EXPECT_EQ(unit->setProperty(TestProbeUnit::PROP_LOAD_SAMPLE, ScopeGlobal, 9, &two, sizeof two), ErrInvalidElement);
    // The accepted call shows that the two refusals above came from the count and the slot, not
    // from the list itself.
    EXPECT_EQ(unit->setProperty(TestProbeUnit::PROP_LOAD_SAMPLE, ScopeGlobal, 0, &two, sizeof two), NoErr);
  }
}

TEST(PluginUnit, PresetsRoundTripThroughTheEntry) {
  std::shared_ptr<Unit> unit = make_probe(true);
  ASSERT_NE(unit, nullptr);
  ASSERT_EQ(unit->setParameterAt(TestProbeUnit::PARAM_GAIN, ScopeGlobal, 0, 3.0f, 0), NoErr);
  plist::Value preset;
  ASSERT_EQ(unit->getClassInfo(&preset), NoErr);
  // Moves the gain away from the saved 3.0, so that reading 3.0 after the restore proves it came
  // from the preset.
  ASSERT_EQ(unit->setParameterAt(TestProbeUnit::PARAM_GAIN, ScopeGlobal, 0, 0.5f, 0), NoErr);
  ASSERT_EQ(unit->setClassInfo(preset), NoErr);
  float gain = 0;
  ASSERT_EQ(unit->getParameter(TestProbeUnit::PARAM_GAIN, ScopeGlobal, 0, &gain), NoErr);
  EXPECT_EQ(gain, 3.0f);
  // The static unit reads the same preset: the layouts agree.
  TestProbeUnit plain;
  ASSERT_EQ(plain.setClassInfo(preset), NoErr);
  ASSERT_EQ(plain.getParameter(TestProbeUnit::PARAM_GAIN, ScopeGlobal, 0, &gain), NoErr);
  EXPECT_EQ(gain, 3.0f);
  // Another unit's preset is refused.
  plist::Dict other = *preset.dict();
  other["subtype"] = plist::Value(int64_t(fourcc("xxxx")));
  EXPECT_EQ(unit->setClassInfo(plist::Value(std::move(other))), ErrInvalidPropertyValue);
}

// A gain effect on the kit's effect unit, reached through its entry the way
// a shared object's would be.
class KitGain : public EffectUnit {
 public:
  static constexpr ComponentDescription DESCRIPTION{TALVORO_TYPE_EFFECT, fourcc("tgai"), TALVORO_MANUFACTURER, 0, 0};
  static constexpr const char* CLASS_NAME = "TalvoroKitGain";
  static constexpr const char* NAME = "Talvoro: Kit Gain";
  // Parameter id 0 is the index into GAIN. This constructor takes the description, unlike the
  // probe's default one, and the entry template has to build the unit that way.
  explicit KitGain(const ComponentDescription& d) : EffectUnit(d) { useIndexedParameters(1, GAIN); }

 protected:
  Status processBufferLists(uint32_t*, const AudioBufferList& in, AudioBufferList& out, uint32_t frames) override {
    // Read once per call, so a set that arrives meanwhile cannot split the slice.
    const float gain = globalParameter(0);
    // The output's channel count bounds the loop, so the input must have at least as many buffers.
    for (uint32_t c = 0; c < out.numberBuffers; ++c)
      for (uint32_t i = 0; i < frames; ++i)
        static_cast<float*>(out.buffers[c].data)[i] = gain * static_cast<const float*>(in.buffers[c].data)[i];
    return NoErr;
  }

 private:
  // Range 0 to 4 with a default of 1; the 3.0 set in the test below lies inside it.
  static constexpr IndexedParameter GAIN[1] = {{"Gain", UnitLinearGain, 0.0f, 4.0f, 1.0f}};
};

// Fills in by hand what opening a shared object would provide: path, stem, entry and description.
// There is no library handle, because the code is part of this program.
std::shared_ptr<const PluginModule> kit_gain_module() {
  auto module = std::make_shared<PluginModule>();
  module->path = "(in process)";
  module->stem = "TalvoroKitGain";
  module->entry = &ComponentEntryPoint<KitGain>::dispatch;
  TalvoroCall c{};
  c.size = sizeof c;
  c.selector = TALVORO_SELECT_DESCRIBE;
  // The entry writes straight into the module's own description, which must be complete before a
  // unit is opened from it.
  c.args.describe = &module->description;
  EXPECT_EQ(module->entry(&c, nullptr), NoErr);
  return module;
}

TEST(PluginUnit, KitEffectThroughItsEntry) {
  std::string error;
  // From here on the unit is used like one from a shared object, since the forwarding side sees
  // just the module.
  std::shared_ptr<PluginUnit> unit = PluginUnit::open(kit_gain_module(), {}, {}, &error);
  ASSERT_NE(unit, nullptr) << error;
  EXPECT_EQ(unit->version(), 0x00010000u);
  ParameterInfo info{};
  ASSERT_EQ(unit->getParameterInfo(ScopeGlobal, 0, info), NoErr);
  EXPECT_STREQ(info.name, "Gain");
  ConstantSource constant({0.5f, -0.25f});
  ASSERT_EQ(constant.initialize(), NoErr);
  InputSource source;
  source.unit = &constant;
  ASSERT_EQ(unit->initialize(), NoErr);
  // Unconnected: the kit's effect takes the failed pull for silence.
  Slice s = render_slice(*unit, 0, 0, 16);
  // Unlike the probe, which reports the missing source, this effect renders zeros; the samples are
  // what counts here.
  EXPECT_EQ(s.channels, std::vector<std::vector<float>>(2, std::vector<float>(16, 0.0f)));
  // The source is attached after initialize and takes effect at the next slice: 0.5 * 3 = 1.5 and
  // -0.25 * 3 = -0.75.
  unit->setInputSource(0, &source);
  ASSERT_EQ(unit->setParameterAt(0, ScopeGlobal, 0, 3.0f, 0), NoErr);
  s = render_slice(*unit, 0, 16, 16);
  ASSERT_EQ(s.status, NoErr);
  EXPECT_EQ(s.channels[0], std::vector<float>(16, 1.5f));
  EXPECT_EQ(s.channels[1], std::vector<float>(16, -0.75f));
  // Bypass goes to the plug-in, which passes its input through.
  const uint32_t on = 1;
  // The gain stays at 3 while bypass is on, so getting 0.5 and -0.25 back shows that the gain was
  // not applied.
  ASSERT_EQ(unit->setProperty(PropBypassEffect, ScopeGlobal, 0, &on, sizeof on), NoErr);
  // Two bytes are too few for the flag. The refusal must leave bypass on, as the next slice shows.
  EXPECT_EQ(unit->setProperty(PropBypassEffect, ScopeGlobal, 0, &on, 2), ErrInvalidPropertyValue);
  s = render_slice(*unit, 0, 32, 16);
  EXPECT_EQ(s.channels[0], std::vector<float>(16, 0.5f));
  EXPECT_EQ(s.channels[1], std::vector<float>(16, -0.25f));
  // source and constant are declared after unit and so are destroyed before it; the unit must not
  // be left pointing at them.
  unit->setInputSource(0, nullptr);
}

}  // namespace
}  // namespace tlv::test
