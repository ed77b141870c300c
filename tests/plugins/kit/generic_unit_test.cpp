// The kit's generic and effect units: parameter infos and indexed values,
// formats and channel configurations, multi-bus renders once per time stamp
// in either pull order, bypass and in-place processing.
// Thread: the test's own (it renders as the render thread would).
#include <gtest/gtest.h>

#include <cstring>

#include "KitFixture.h"
#include "platform/audiounit/EffectUnit.h"
#include "platform/audiounit/GenericUnit.h"

namespace tlv::au::test {
namespace {

// Small units with predictable output are driven through the calls a host makes: properties and
// parameters, then initialize, then renders. GainEffect scales what an input source delivers and
// records how the kit called it, TwoBusUnit writes samples computed from their position, and
// ConfiguredUnit answers with the channel configurations of a row. Each test builds its own units,
// but the parameter, stream format and bypass tables run against one unit whose state carries from
// row to row, so the order of those rows matters. The other rendering and layout tables build a
// fresh unit per row.
const ComponentDescription TEST_EFFECT{TypeEffect, fourcc("gain"), fourcc("tlvt"), 0, 0};
const ComponentDescription TEST_GENERATOR{TypeGenerator, fourcc("twob"), fourcc("tlvt"), 0, 0};

// A row's position is its parameter id: Gain is 0, Mix is 1. Gain leaves out the trailing flags,
// which are then zero. The count passed to useIndexedParameters has to match the number of rows.
const IndexedParameter GAIN_PARAMETERS[] = {
    {"Gain", UnitLinearGain, 0.0f, 1.0f, 0.5f},
    {"Mix", UnitGeneric, 0.0f, 1.0f, 1.0f, ParamDisplaySquareRoot},
};

// Multiplies its input by parameter 0; notes what the kit handed it.
class GainEffect : public EffectUnit {
 public:
  explicit GainEffect(bool inPlace = true) : EffectUnit(TEST_EFFECT, 2, inPlace) {
    useIndexedParameters(2, GAIN_PARAMETERS);
  }
  // Counts the calls, so the bypass test can tell a reset from a plain change of the property.
  Status reset(Scope, uint32_t) override {
    ++resets;
    return NoErr;
  }
  int resets = 0;
  int processed = 0;
  // Both flags describe the latest processed block and mean nothing until processed is above 0.
  bool sawSilentInput = false;
  bool sawOneList = false;

 protected:
  // in and out may be the same list. That works because each output sample depends on the input
  // sample at the same place alone, which is read before it is overwritten. The gain is read once,
  // so it holds for the whole block.
  Status processBufferLists(uint32_t*, const AudioBufferList& in, AudioBufferList& out, uint32_t frames) override {
    ++processed;
    sawSilentInput = inputIsSilent();
    sawOneList = &in == &out;
    const float gain = globalParameter(0);
    for (uint32_t c = 0; c < out.numberBuffers; ++c)
      for (uint32_t i = 0; i < frames; ++i)
        static_cast<float*>(out.buffers[c].data)[i] = static_cast<const float*>(in.buffers[c].data)[i] * gain;
    return NoErr;
  }
};

// Two output buses (mono, stereo): frame i of channel c of bus b holds
// blockStart + i + 1000 b + 100 c.
class TwoBusUnit : public GenericUnit {
 public:
  TwoBusUnit() : GenericUnit(TEST_GENERATOR, {}, {1, 2}) {}
  int renders = 0;

  // The renderer and the test share this formula. Sample 85 of bus 1, channel 1 gives 85 + 1000 +
  // 100 = 1185, a whole number small enough for a float to hold exactly, so the test can compare
  // with equality.
  static float expected(uint64_t sample, uint32_t bus, uint32_t channel) {
    return float(sample) + 1000.0f * float(bus) + 100.0f * float(channel);
  }

 protected:
  // One call fills all buses, including those the current pull did not ask for, so the kit has to
  // hand over a list for every bus below busCount.
  Status renderOutputs(uint32_t*, const TimeStamp& ts, uint32_t frames, AudioBufferList* const* outputs,
                       uint32_t busCount) override {
    ++renders;
    for (uint32_t b = 0; b < busCount; ++b)
      for (uint32_t c = 0; c < outputs[b]->numberBuffers; ++c)
        for (uint32_t i = 0; i < frames; ++i)
          static_cast<float*>(outputs[b]->buffers[c].data)[i] = expected(uint64_t(ts.sampleTime) + i, b, c);
    return NoErr;
  }
};

// A unit that takes the channel configurations it is given.
class ConfiguredUnit : public GenericUnit {
 public:
  ConfiguredUnit(std::vector<uint32_t> in, std::vector<uint32_t> out, std::vector<ChannelInfo> configurations)
      : GenericUnit(TEST_GENERATOR, std::move(in), std::move(out)), configurations_(std::move(configurations)) {}

 protected:
  // The caller gets a pointer into the member vector, valid while the unit lives and the vector is
  // unchanged. A base constructor could not reach this override, so the configurations first count
  // at a later call such as initialize().
  uint32_t supportedNumChannels(const ChannelInfo** out) const override {
    *out = configurations_.data();
    return uint32_t(configurations_.size());
  }
  Status renderOutputs(uint32_t*, const TimeStamp&, uint32_t, AudioBufferList* const*, uint32_t) override {
    return NoErr;
  }

 private:
  std::vector<ChannelInfo> configurations_;
};

constexpr uint32_t READ_WRITE = ParamIsReadable | ParamIsWritable;

TEST(GenericUnitTest, ParameterInfoFollowsTheTableAndRefusesOthersReadableAndWritable) {
  GainEffect unit;
  struct row {
    Scope scope;
    uint32_t id;
    Status status;
    const char* name;
    uint32_t flags;
    float minValue, maxValue, defaultValue;
    const char* why;
  };
  const row rows[] = {
      {ScopeGlobal, 0, NoErr, "Gain", READ_WRITE | ParamHasName, 0, 1, 0.5f, "first row"},
      {ScopeGlobal, 1, NoErr, "Mix", READ_WRITE | ParamHasName | ParamDisplaySquareRoot, 0, 1, 1, "its own flags too"},
      // Refusals set the flags and leave the rest of the caller's record.
      {ScopeGlobal, 2, ErrInvalidParameter, "kept", READ_WRITE, 7, 7, 7, "past the count"},
      {ScopeGlobal, 4000, ErrInvalidParameter, "kept", READ_WRITE, 7, 7, 7, "far past"},
      {ScopeInput, 0, ErrInvalidParameter, "kept", READ_WRITE, 7, 7, 7, "indexed ids live in the global scope"},
      {ScopeOutput, 1, ErrInvalidParameter, "kept", READ_WRITE, 7, 7, 7, "nor in the output scope"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    // The record starts with values the table does not contain, so a field that was left alone can
    // be told from one that was written. ParamHasClump must be gone afterwards even on a refusal:
    // the flags are replaced, not added to.
    ParameterInfo info{};
    std::strcpy(info.name, "kept");
    info.minValue = info.maxValue = info.defaultValue = 7;
    info.flags = ParamHasClump;
    uint32_t size = sizeof info;
    EXPECT_EQ(unit.getProperty(PropParameterInfo, r.scope, r.id, &info, &size), r.status);
    EXPECT_EQ(info.flags, r.flags);
    EXPECT_STREQ(info.name, r.name);
    EXPECT_EQ(info.minValue, r.minValue);
    EXPECT_EQ(info.maxValue, r.maxValue);
    EXPECT_EQ(info.defaultValue, r.defaultValue);
    // A refused query must leave the size untouched, hence the 0 it starts from.
    uint32_t infoSize = 0;
    EXPECT_EQ(unit.getPropertyInfo(PropParameterInfo, r.scope, r.id, &infoSize, nullptr), r.status);
    EXPECT_EQ(infoSize, r.status == NoErr ? sizeof info : 0u);
  }
  uint32_t size = 0;
  EXPECT_EQ(unit.getPropertyInfo(PropParameterValueStrings, ScopeGlobal, 0, &size, nullptr), ErrInvalidProperty);
  EXPECT_EQ(unit.getProperty(PropParameterValueStrings, ScopeGlobal, 0, &size, &size), ErrInvalidProperty);
  EXPECT_EQ(unit.getPropertyInfo(PropTailTime, ScopeGlobal, 0, &size, nullptr), ErrInvalidProperty) << "no tail";
  EXPECT_EQ(unit.version(), 0x00010000u);
}

TEST(GenericUnitTest, IndexedParametersStartAtTheirDefaultsAndStoreWhateverIsSet) {
  GainEffect unit;
  struct row {
    uint32_t id;
    uint32_t element;
    float value;
    Status status;
    float after;  // what parameter `id` reads afterwards (when it exists)
    const char* why;
  };
  // The rows build on each other: the third is refused at element 1 and still expects the 1.5 that
  // the first stored. The last names an id that does not exist, so its value is never read back.
  const row rows[] = {
      {0, 0, 1.5f, NoErr, 1.5f, "the range only informs editors"},
      {1, 0, -3.0f, NoErr, -3.0f, "below the minimum too"},
      {0, 1, 0.25f, ErrInvalidElement, 1.5f, "element 0 only"},
      {2, 0, 0.25f, ErrInvalidParameter, 0.0f, "past the count"},
  };
  float v = 0;
  ASSERT_EQ(unit.getParameter(0, ScopeGlobal, 0, &v), NoErr);
  EXPECT_EQ(v, 0.5f) << "the table's default";
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(unit.setParameterAt(r.id, ScopeGlobal, r.element, r.value, 0), r.status);
    if (r.id < 2) {
      ASSERT_EQ(unit.getParameter(r.id, ScopeGlobal, 0, &v), NoErr);
      EXPECT_EQ(v, r.after);
    }
  }
  uint32_t ids[4] = {};
  // The size goes in as the room available, 16 bytes, and comes back as the bytes used, 8 for two
  // ids.
  uint32_t size = sizeof ids;
  ASSERT_EQ(unit.getProperty(PropParameterList, ScopeGlobal, 0, ids, &size), NoErr);
  ASSERT_EQ(size, 2 * sizeof(uint32_t));
  EXPECT_EQ(ids[0], 0u);
  EXPECT_EQ(ids[1], 1u);
}

TEST(GenericUnitTest, StreamFormatIsWritableOnlyWhileUninitialized) {
  GainEffect unit;
  const StreamFormat mono = canonicalFormat(48000.0, 1);
  const StreamFormat stereo = canonicalFormat(48000.0, 2);
  struct row {
    bool initialized;
    Scope scope;
    const StreamFormat* format;
    Status status;
    bool writable;
    const char* why;
  };
  const row rows[] = {
      {false, ScopeOutput, &stereo, NoErr, true, "uninitialized: taken"},
      {false, ScopeInput, &mono, NoErr, true, "the input's too"},
      {true, ScopeOutput, &stereo, ErrPropertyNotWritable, false, "initialized: refused, even the same format"},
      {true, ScopeInput, &stereo, ErrPropertyNotWritable, false, "on either side"},
      {false, ScopeInput, &stereo, NoErr, true, "uninitialized again: taken"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    // The unit is initialized once, at the third row, stays so for the fourth and is uninitialized
    // again at the fifth. The first two rows also call uninitialize() on a unit that was never
    // initialized.
    if (r.initialized && !unit.isInitialized()) {
      ASSERT_EQ(unit.initialize(), NoErr);
    }
    if (!r.initialized) unit.uninitialize();
    EXPECT_EQ(unit.setProperty(PropStreamFormat, r.scope, 0, r.format, sizeof *r.format), r.status);
    // Starts as the opposite of the expected answer, so a call that leaves it unwritten fails.
    bool writable = !r.writable;
    uint32_t size = 0;
    ASSERT_EQ(unit.getPropertyInfo(PropStreamFormat, r.scope, 0, &size, &writable), NoErr);
    EXPECT_EQ(writable, r.writable);
  }
  StreamFormat f{};
  uint32_t size = sizeof f;
  ASSERT_EQ(unit.getProperty(PropStreamFormat, ScopeInput, 0, &f, &size), NoErr);
  EXPECT_EQ(f.channelsPerFrame, 2u);
  EXPECT_EQ(f.sampleRate, 48000.0);
}

TEST(GenericUnitTest, InitializeRefusesLayoutsNoConfigurationFits) {
  struct row {
    std::vector<uint32_t> in, out;
    ChannelInfo configuration;
    Status status;
    const char* why;
  };
  // A configuration is a pair of input and output channels in which negative numbers are
  // wildcards. One input and two outputs fail against -1, -1, as 1 is not 2, but pass against -1,
  // -2, which does not tie the two counts together.
  const row rows[] = {
      {{2}, {2}, {-1, -1}, NoErr, "equal counts"},
      {{1}, {2}, {-1, -1}, ErrFormatNotSupported, "-1 with -1 asks for equal counts"},
      {{1}, {2}, {-1, -2}, NoErr, "any with any"},
      {{}, {3}, {0, -1}, NoErr, "no input, any output"},
      {{1}, {3}, {0, -1}, ErrFormatNotSupported, "an input where none is taken"},
      {{1}, {2}, {1, 2}, NoErr, "exact"},
      {{2}, {2}, {1, 2}, ErrFormatNotSupported, "exact, other input"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    ConfiguredUnit unit(r.in, r.out, {r.configuration});
    EXPECT_EQ(unit.initialize(), r.status);
    // The property is read after a refused initialize too: a host can still ask what the unit
    // would accept.
    ChannelInfo answered{};
    uint32_t size = sizeof answered;
    ASSERT_EQ(unit.getProperty(PropSupportedNumChannels, ScopeGlobal, 0, &answered, &size), NoErr);
    EXPECT_EQ(size, sizeof answered);
    EXPECT_EQ(answered.inChannels, r.configuration.inChannels);
    EXPECT_EQ(answered.outChannels, r.configuration.outChannels);
  }
}

TEST(GenericUnitTest, EveryBusRendersOncePerTimeStampWhicheverIsPulledFirst) {
  struct row {
    std::vector<uint32_t> pulls;  // buses in pull order, each block
    const char* why;
  };
  const row rows[] = {
      {{0, 1}, "bus 0 first"},
      {{1, 0}, "bus 1 first"},
      {{1, 1, 0, 0}, "each pulled twice"},
      {{1}, "bus 1 alone"},
  };
  constexpr uint32_t FRAMES = 64, BLOCKS = 3;
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    TwoBusUnit unit;
    ASSERT_EQ(unit.initialize(), NoErr);
    for (uint32_t block = 0; block < BLOCKS; ++block) {
      // The same stamp serves all pulls of a block, and that is what lets the kit recognize a bus
      // it has already rendered. With the order 1, 1, 0, 0 four pulls must cost one render, and
      // the next block's stamp, 64 samples on, must cause a new one.
      const TimeStamp ts = block_stamp(uint64_t(block) * FRAMES);
      for (uint32_t bus : r.pulls) {
        AudioBufferListN<2> io;
        io.numberBuffers = unit.outputChannels(bus);
        uint32_t flags = 0;
        ASSERT_EQ(unit.renderBus(&flags, ts, bus, FRAMES, io.list()), NoErr);
        // Steps of 21 visit frames 0, 21, 42 and 63, so both ends of the block are checked. In the
        // last block, frame 63 of bus 1, channel 1 holds 128 + 63 + 1100 = 1291.
        for (uint32_t c = 0; c < io.numberBuffers; ++c)
          for (uint32_t i = 0; i < FRAMES; i += 21)
            ASSERT_EQ(static_cast<float*>(io.buffers[c].data)[i],
                      TwoBusUnit::expected(uint64_t(block) * FRAMES + i, bus, c))
                << "bus " << bus << " channel " << c << " frame " << i;
      }
      EXPECT_EQ(unit.renders, int(block) + 1);
    }
  }
}

TEST(EffectUnitTest, BypassPropertyTakesFourBytesAndResetsWhenSwitchedOff) {
  GainEffect unit;
  ASSERT_EQ(unit.initialize(), NoErr);
  struct row {
    uint32_t value;
    uint32_t size;
    Status status;
    uint32_t reads;  // the bypass property afterwards
    int resets;      // resets so far
    const char* why;
  };
  // Resets happen on the change from on to off alone. The expected 0 in the first rows also means
  // that initialize() itself does not call reset. The value 7 reads back as 1, so the property
  // reports a state and not the bytes it was given.
  const row rows[] = {
      {1, 2, ErrInvalidPropertyValue, 0, 0, "shorter than 4 bytes"},
      {1, 0, ErrInvalidPropertyValue, 0, 0, "no bytes"},
      {7, 4, NoErr, 1, 0, "any non-zero value turns it on"},
      {1, 4, NoErr, 1, 0, "on again: nothing happens"},
      {0, 4, NoErr, 0, 1, "off on an initialized unit: reset first"},
      {0, 8, NoErr, 0, 1, "off again: no reset"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    // Eight bytes wide so that the row passing size 8 stays within the variable.
    const uint64_t bytes = r.value;  // the first four bytes hold the value on this machine
    EXPECT_EQ(unit.setProperty(PropBypassEffect, ScopeGlobal, 0, &bytes, r.size), r.status);
    uint32_t reads = 99, size = sizeof reads;
    ASSERT_EQ(unit.getProperty(PropBypassEffect, ScopeGlobal, 0, &reads, &size), NoErr);
    EXPECT_EQ(reads, r.reads);
    EXPECT_EQ(unit.resets, r.resets);
  }
  uint32_t size = 0;
  bool writable = false;
  ASSERT_EQ(unit.getPropertyInfo(PropBypassEffect, ScopeGlobal, 0, &size, &writable), NoErr);
  EXPECT_EQ(size, 4u);
  EXPECT_TRUE(writable);
  EXPECT_EQ(unit.getPropertyInfo(PropBypassEffect, ScopeInput, 0, &size, &writable), ErrInvalidProperty)
      << "the global scope only";
  TwoBusUnit generic;
  uint32_t on = 1;
  EXPECT_EQ(generic.setProperty(PropBypassEffect, ScopeGlobal, 0, &on, 4), ErrInvalidProperty)
      << "only effects have a bypass";
}

TEST(EffectUnitTest, ProcessesInPlaceAndPassesTheInputThroughWhenBypassed) {
  struct row {
    bool connected;
    bool bypassed;
    bool inPlace;
    float left, right;  // every output frame
    bool silentInput;
    int processed;
    const char* why;
  };
  const row rows[] = {
      {true, false, true, 0.25f, -0.125f, false, 1, "gain 0.5 in place"},
      {true, false, false, 0.25f, -0.125f, false, 1, "gain 0.5 into the output"},
      {true, true, true, 0.5f, -0.25f, false, 0, "bypassed: the input unchanged"},
      {false, false, true, 0.0f, 0.0f, true, 1, "no source: silent input"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    GainEffect unit(r.inPlace);
    ConstantSource source({0.5f, -0.25f});
    ASSERT_EQ(source.initialize(), NoErr);
    // The source is attached before initialize(), and the row without one leaves the input empty.
    // Gain stays at its default of 0.5, so 0.5 and -0.25 come out as 0.25 and -0.125.
    const InputSource from{&source, 0, {nullptr, nullptr}};
    if (r.connected) unit.setInputSource(0, &from);
    ASSERT_EQ(unit.initialize(), NoErr);
    const uint32_t on = r.bypassed ? 1 : 0;
    ASSERT_EQ(unit.setProperty(PropBypassEffect, ScopeGlobal, 0, &on, 4), NoErr);
    const Rendered out = render_blocks(unit, 0, 0, 100, 2);
    // first_not returns the channel's size when no sample differs, here 2 blocks * 100 frames =
    // 200.
    EXPECT_EQ(first_not(out.channels[0], r.left), 200u);
    EXPECT_EQ(first_not(out.channels[1], r.right), 200u);
    EXPECT_EQ(unit.processed, 2 * r.processed);
    // When bypassed, processBufferLists never ran, so its two flags still hold their initial
    // values and say nothing about the kit.
    if (r.processed == 0) continue;
    EXPECT_EQ(unit.sawSilentInput, r.silentInput);
    EXPECT_EQ(unit.sawOneList, r.inPlace);
  }
}

}  // namespace
}  // namespace tlv::au::test
