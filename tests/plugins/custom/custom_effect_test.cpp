// The custom effect: which function runs and what it is given (input,
// time, channel, the parameter block and user bytes), the limiter, the one
// kind of DSP function, bypass, missing input channels, the scratch sized
// at initialize, and bad property calls; on the static unit and through
// the shared object alike.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "CustomFixture.h"

namespace tlv::test {
namespace {

using namespace au;

// One property set of a row and the status it must answer.
struct Set {
  uint32_t id;
  // A function's address, or plain data for the user bytes.
  const void* fn;
  // Left at NoErr unless the row expects this set to be refused.
  Status status = NoErr;
};
// Erases the pointer's type, so state, sample and buffer functions, whose signatures differ, fit
// in one list. An object pointer works as well, which the user bytes row relies on.
template <class F>
Set fn(uint32_t id, F* f, Status status = NoErr) {
  return Set{id, reinterpret_cast<const void*>(f), status};
}

// What dsp_buffer_half makes of a sample, in the same float arithmetic.
constexpr float halved(float x) { return x * 0.5f + 0.1f; }

// set_function is fixed to the global scope; this one varies the scope while address and size stay
// valid, so a refusal can only come from the scope.
Status set_function_in(Unit& unit, uint32_t id, Scope scope) {
  return unit.setProperty(id, scope, 0, reinterpret_cast<const void*>(dsp_sample_identity), 4);
}

// Runs every row on a new rig for each side: the sets in order, then bypass, then initialize, then
// two slices. The source is constant and the functions used keep no history, so each output
// channel must be one value repeated, and a single wrong sample or a seam between the slices fails
// the comparison.
TEST(CustomEffect, WhatRunsAndWhatComesOut) {
  struct Row {
    const char* why;
    // Made in this order, which matters: the first kind of DSP function accepted decides which
    // kind is refused later.
    std::vector<Set> sets;
    bool input;       // the constant source 0.5 / -0.25 on the input
    bool bypass;
    double value;     // what dsp_sample_const answers
    float left, right;
  };
  // With input the buffer rows expect about 0.35 and -0.025, without it 0.1 on both channels.
  // These lie well inside the 0.99 limit, so they show the function's own arithmetic.
  const Row rows[] = {
      {"no function: the input passes through", {}, true, false, 0, 0.5f, -0.25f},
      {"no function, no input: silence", {}, false, false, 0, 0.0f, 0.0f},
      {"a sample function without a state function passes the input through",
       {fn(PROP_SAMPLE, dsp_sample_offset)}, true, false, 0, 0.5f, -0.25f},
      {"a state function alone passes the input through", {fn(PROP_STATE, dsp_state_probe)}, true, false, 0, 0.5f,
       -0.25f},
      {"state and sample function on the input", {fn(PROP_STATE, dsp_state_probe), fn(PROP_SAMPLE, dsp_sample_offset)},
       true, false, 0, 0.625f, 0.125f},
      {"without input the sample function gets 0.0",
       {fn(PROP_STATE, dsp_state_probe), fn(PROP_SAMPLE, dsp_sample_offset)}, false, false, 0, 0.125f, 0.375f},
      {"2.0 is held at 0.99", {fn(PROP_STATE, dsp_state_probe), fn(PROP_SAMPLE, dsp_sample_const)}, true, false, 2.0,
       0.99f, 0.99f},
      {"-5.0 is held at -0.99", {fn(PROP_STATE, dsp_state_probe), fn(PROP_SAMPLE, dsp_sample_const)}, true, false,
       -5.0, -0.99f, -0.99f},
      {"NaN gives 0", {fn(PROP_STATE, dsp_state_probe), fn(PROP_SAMPLE, dsp_sample_nan)}, true, false, 0, 0.0f, 0.0f},
      {"infinity gives 0", {fn(PROP_STATE, dsp_state_probe), fn(PROP_SAMPLE, dsp_sample_inf)}, true, false, 0, 0.0f,
       0.0f},
      {"1e39 is infinite as a float: 0", {fn(PROP_STATE, dsp_state_probe), fn(PROP_SAMPLE, dsp_sample_big)}, true,
       false, 0, 0.0f, 0.0f},
      {"the buffer function works on the input in place",
       {fn(PROP_STATE, dsp_state_probe), fn(PROP_BUFFER, dsp_buffer_half)}, true, false, 0, halved(0.5f), halved(-0.25f)},
      {"without input the buffer function gets silence",
       {fn(PROP_STATE, dsp_state_probe), fn(PROP_BUFFER, dsp_buffer_half)}, false, false, 0, halved(0.0f), halved(0.0f)},
      {"a buffer function after a sample function is refused; the sample function keeps running",
       {fn(PROP_STATE, dsp_state_probe), fn(PROP_SAMPLE, dsp_sample_offset),
        fn(PROP_BUFFER, dsp_buffer_half, ErrCannotDoInCurrentContext)},
       true, false, 0, 0.625f, 0.125f},
      {"a sample function after a buffer function is refused",
       {fn(PROP_STATE, dsp_state_probe), fn(PROP_BUFFER, dsp_buffer_half),
        fn(PROP_SAMPLE, dsp_sample_offset, ErrCannotDoInCurrentContext)},
       true, false, 0, halved(0.5f), halved(-0.25f)},
      {"a second sample function replaces the first",
       {fn(PROP_STATE, dsp_state_probe), fn(PROP_SAMPLE, dsp_sample_offset), fn(PROP_SAMPLE, dsp_sample_identity)},
       true, false, 0, 0.5f, -0.25f},
      {"user bytes change nothing by themselves",
       {fn(PROP_STATE, dsp_state_probe), fn(PROP_USER, &dsp_probe), fn(PROP_SAMPLE, dsp_sample_identity)}, true,
       false, 0, 0.5f, -0.25f},
      {"bypassed: the input passes through", {fn(PROP_STATE, dsp_state_probe), fn(PROP_SAMPLE, dsp_sample_const)},
       true, true, 0.75, 0.5f, -0.25f},
      {"bypassed without input: silence", {fn(PROP_STATE, dsp_state_probe), fn(PROP_BUFFER, dsp_buffer_half)}, false,
       true, 0, 0.0f, 0.0f},
  };
  for (const Side& side : SIDES) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(side.why) + ": " + row.why);
      // Has to come before value is written, since it zeroes it, and it restarts stateCalls, which
      // is counted per row below.
      dsp_probe_clear();
      dsp_probe.value = row.value;
      // An empty list leaves the input unconnected, which is not the same as connecting a source
      // of zeros.
      EffectRig rig(side.shared, row.input ? std::vector<float>{0.5f, -0.25f} : std::vector<float>{});
      ASSERT_NE(rig.unit, nullptr);
      // The size is 4 for every set. For a function it only has to be non-zero; in the user bytes
      // row it makes the first four bytes of dsp_probe the user data.
      for (const Set& s : row.sets) EXPECT_EQ(rig.unit->setProperty(s.id, ScopeGlobal, 0, s.fn, 4), s.status);
      // Four bytes wide because the unit refuses a shorter bypass value.
      const uint32_t on = row.bypass ? 1 : 0;
      ASSERT_EQ(rig.unit->setProperty(PropBypassEffect, ScopeGlobal, 0, &on, sizeof on), NoErr);
      ASSERT_EQ(rig.unit->initialize(), NoErr);
      const auto out = render_run(*rig.unit, 64, 2);
      ASSERT_EQ(out.size(), 2u);
      EXPECT_EQ(out[0], std::vector<float>(128, row.left));
      EXPECT_EQ(out[1], std::vector<float>(128, row.right));
      // Rows that set a state function list it first, so looking at the first set is enough. Two
      // slices then mean 2 calls, even where no sample or buffer function is set.
      const bool stateSet = !row.sets.empty() && row.sets[0].id == PROP_STATE;
      EXPECT_EQ(dsp_probe.stateCalls, stateSet ? 2u : 0u) << "once per slice, bypassed too";
    }
  }
}

// Two slices of 512 at sample times 0 and 512: time runs 0..1023 with the
// channel as the inner loop; the buffer function gets each slice's first
// sample, its frames and the channel count.
TEST(CustomEffect, TimeAndChannelArguments) {
  for (const Side& side : SIDES) {
    SCOPED_TRACE(side.why);
    dsp_probe_clear();
    EffectRig rig(side.shared, {0.5f, -0.25f});
    ASSERT_EQ(set_function(*rig.unit, PROP_STATE, dsp_state_probe), NoErr);
    ASSERT_EQ(set_function(*rig.unit, PROP_SAMPLE, dsp_sample_record), NoErr);
    ASSERT_EQ(rig.unit->initialize(), NoErr);
    render_run(*rig.unit, 512, 2);
    // 2 slices x 512 frames x 2 channels = 2048 calls, within the 4096 the probe holds, so none
    // were dropped.
    ASSERT_EQ(dsp_probe.calls, 2048u);
    bool ordered = true;
    // Stops at the first mismatch, so a failure reports one call and not up to 2048 of them.
    for (uint32_t i = 0; i < 2048 && ordered; ++i) {
      // Call 5, for example, is frame 5 / 2 = 2 on channel 5 % 2 = 1, so it must carry time 2,
      // channel 1 and x -0.25.
      ordered = dsp_probe.time[i] == double(i / 2) && dsp_probe.channel[i] == double(i % 2) &&
                dsp_probe.x[i] == (i % 2 == 0 ? 0.5 : -0.25) && dsp_probe.state[i] == &dsp_probe;
      EXPECT_TRUE(ordered) << "call " << i << ": time " << dsp_probe.time[i] << ", channel " << dsp_probe.channel[i]
                           << ", x " << dsp_probe.x[i];
    }

    // The probe is shared, so without this the 2048 calls of the first rig would stay in front of
    // the buffer calls.
    dsp_probe_clear();
    EffectRig buffered(side.shared, {0.5f, -0.25f});
    ASSERT_EQ(set_function(*buffered.unit, PROP_STATE, dsp_state_probe), NoErr);
    ASSERT_EQ(set_function(*buffered.unit, PROP_BUFFER, dsp_buffer_half), NoErr);
    ASSERT_EQ(buffered.unit->initialize(), NoErr);
    // Starting at 1000 tells the slice's sample time from a count of frames rendered so far: the
    // two calls must get 1000 and 1512, not 0 and 512.
    render_run(*buffered.unit, 512, 2, 1000);
    // One call per slice, where the sample function had one per frame and channel.
    ASSERT_EQ(dsp_probe.calls, 2u);
    for (uint32_t k = 0; k < 2; ++k) {
      EXPECT_EQ(dsp_probe.time[k], 1000.0 + 512.0 * k);
      EXPECT_EQ(dsp_probe.frames[k], 512u);
      // In a buffer call this slot holds the channel count, not a channel index.
      EXPECT_EQ(dsp_probe.channel[k], 2.0);
    }
  }
}

// The block: the ten parameters widened to doubles, then the user bytes
// copied from host memory at each slice (a change shows in the next one),
// 16-byte aligned; a later set of another size takes over whole.
TEST(CustomEffect, ParameterBlockAndUserBytes) {
  for (const Side& side : SIDES) {
    SCOPED_TRACE(side.why);
    dsp_probe_clear();
    // Set after the clear, which would put it back to 0 and leave the user bytes out of the copy:
    // ten doubles take 80 bytes, 16 more make 96.
    dsp_probe.blockBytes = 96;  // the parameters and 16 user bytes
    EffectRig rig(side.shared, {0.5f, -0.25f});
    // The values run from 0 to 0.9, inside the parameters' range of 0 to 1, and differ from each
    // other, so swapped parameters would show.
    for (uint32_t i = 0; i < 10; ++i) ASSERT_EQ(rig.unit->setParameterAt(i, ScopeGlobal, 0, 0.1f * i, 0), NoErr);
    unsigned char host[16];
    // 100 to 115: distinct and never 0, so shifted or zeroed bytes cannot pass.
    for (int i = 0; i < 16; ++i) host[i] = uint8_t(100 + i);
    // The unit reads this array again at each slice, so it must stay alive while slices are
    // rendered with it.
    ASSERT_EQ(rig.unit->setProperty(PROP_USER, ScopeGlobal, 0, host, sizeof host), NoErr);
    ASSERT_EQ(set_function(*rig.unit, PROP_STATE, dsp_state_probe), NoErr);
    ASSERT_EQ(set_function(*rig.unit, PROP_SAMPLE, dsp_sample_record), NoErr);
    ASSERT_EQ(rig.unit->initialize(), NoErr);
    render_run(*rig.unit, 32, 1);
    double params[10];
    std::memcpy(params, dsp_probe.block, sizeof params);
    // Compared with the widened float, not with a double product: 0.1f widened is about
    // 0.1000000015, which is not equal to the double 0.1.
    for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(params[i], double(0.1f * i)) << "parameter " << i;
    // The user bytes start right behind the ten doubles, at 10 x 8 = 80.
    EXPECT_EQ(std::memcmp(dsp_probe.block + 80, host, 16), 0);
    // Checks the address the function was given; the copy in the probe says nothing about
    // alignment.
    EXPECT_EQ(dsp_probe.blockAddress % 16, 0u);

    // Changes the first and the last byte with no new property set, so both can reach the block
    // only if the whole array is copied again for the next slice.
    host[0] = 7, host[15] = 9;
    render_run(*rig.unit, 32, 1, 32);
    EXPECT_EQ(dsp_probe.block[80], 7);
    EXPECT_EQ(dsp_probe.block[95], 9);

    unsigned char shorter[4] = {1, 2, 3, 4};
    ASSERT_EQ(rig.unit->setProperty(PROP_USER, ScopeGlobal, 0, shorter, sizeof shorter), NoErr);
    render_run(*rig.unit, 32, 1, 64);
    // Compares just the 4 bytes of the new size, which replace 100 to 103 as changed above.
    EXPECT_EQ(std::memcmp(dsp_probe.block + 80, shorter, 4), 0);
  }
}

// An input bus of fewer channels than the output: the missing ones are
// silence, for both forms.
TEST(CustomEffect, MissingInputChannelsAreSilence) {
  struct Row {
    const char* why;
    uint32_t id;
    const void* fn;
    float left, right;
  };
  // The buffer row also shows that the function ran on the missing channel: the right output must
  // be 0.1, its answer to a sample of 0, where an untouched channel would stay at 0.
  const Row rows[] = {
      {"sample function", PROP_SAMPLE, reinterpret_cast<const void*>(dsp_sample_identity), 0.5f, 0.0f},
      {"buffer function", PROP_BUFFER, reinterpret_cast<const void*>(dsp_buffer_half), halved(0.5f), halved(0.0f)},
  };
  for (const Side& side : SIDES) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(side.why) + ": " + row.why);
      // One value makes a mono source; the unit is opened with 1 input channel and 2 output
      // channels.
      EffectRig rig(side.shared, {0.5f}, {1}, {2});
      // Makes sure the unit kept the narrow input, since with two input channels the rows would
      // not exercise a missing one.
      ASSERT_EQ(rig.unit->inputChannels(0), 1u);
      ASSERT_EQ(set_function(*rig.unit, PROP_STATE, dsp_state_probe), NoErr);
      ASSERT_EQ(rig.unit->setProperty(row.id, ScopeGlobal, 0, row.fn, 4), NoErr);
      ASSERT_EQ(rig.unit->initialize(), NoErr);
      const auto out = render_run(*rig.unit, 48, 2);
      EXPECT_EQ(out.at(0), std::vector<float>(96, row.left));
      EXPECT_EQ(out.at(1), std::vector<float>(96, row.right));
    }
  }
}

// The buffer function's areas are sized at initialize for every output
// channel at the maximum frames: 4 channels of 32768 frames (past the 88,200
// samples a fixed scratch would hold) are processed whole.
TEST(CustomEffect, ScratchHoldsEveryChannelAtTheMaximumFrames) {
  for (const Side& side : SIDES) {
    SCOPED_TRACE(side.why);
    dsp_probe_clear();
    // A different value on each channel, so areas that overlap or are swapped change the result.
    EffectRig rig(side.shared, {0.5f, -0.25f, 0.25f, 0.0f}, {4}, {4});
    // 4 x 32768 = 131072 samples in all.
    const uint32_t frames = 32768;
    // Must precede the unit's initialize, where the areas take their size from this maximum.
    ASSERT_EQ(rig.unit->setProperty(PropMaximumFramesPerSlice, ScopeGlobal, 0, &frames, sizeof frames), NoErr);
    // EffectRig has already initialized the source at its own maximum. It is taken down, raised to
    // the same 32768 and initialized again, because it has to deliver the whole slice the unit
    // pulls.
    rig.constant.uninitialize();
    ASSERT_EQ(rig.constant.setProperty(PropMaximumFramesPerSlice, ScopeGlobal, 0, &frames, sizeof frames), NoErr);
    ASSERT_EQ(rig.constant.initialize(), NoErr);
    ASSERT_EQ(set_function(*rig.unit, PROP_STATE, dsp_state_probe), NoErr);
    ASSERT_EQ(set_function(*rig.unit, PROP_BUFFER, dsp_buffer_half), NoErr);
    ASSERT_EQ(rig.unit->initialize(), NoErr);
    const auto out = render_run(*rig.unit, frames, 1);
    ASSERT_EQ(out.size(), 4u);
    // About 0.35, -0.025, 0.225 and 0.1.
    const float want[4] = {halved(0.5f), halved(-0.25f), halved(0.25f), halved(0.0f)};
    // Comparing all 32768 frames covers the end of each area, where a scratch that is too small
    // would first go wrong.
    for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(out[c], std::vector<float>(frames, want[c])) << "channel " << c;
  }
}

// Every row makes its call on a new unit that is not yet initialized and has no source, so no row
// depends on what an earlier one set.
TEST(CustomEffect, PropertyAndParameterCalls) {
  struct Row {
    const char* why;
    std::function<Status(Unit&)> call;
    Status status;
  };
  // Static storage lets the lambdas name it without a capture and keeps the address valid for as
  // long as any unit may hold it.
  static unsigned char bytes[8];
  const uint32_t one = 1;
  // A refused set departs from an accepted one in a single point, so the status has one cause: the
  // null function comes with a size of 4, the size of 0 with a real pointer. Index 10 is the first
  // past the parameters 0 to 9.
  const Row rows[] = {
      {"a custom property cannot be read",
       [](Unit& u) { return read_custom_property(u, PROP_STATE); },
       ErrInvalidProperty},
      {"nor the buffer function",
       [](Unit& u) { return read_custom_property(u, PROP_BUFFER); },
       ErrInvalidProperty},
      {"a function set in the input scope",
       [](Unit& u) { return set_function_in(u, PROP_SAMPLE, ScopeInput); }, ErrInvalidProperty},
      {"user bytes in the output scope", [](Unit& u) { return u.setProperty(PROP_USER, ScopeOutput, 0, bytes, 8); },
       ErrInvalidProperty},
      {"a null function", [](Unit& u) { return u.setProperty(PROP_SAMPLE, ScopeGlobal, 0, nullptr, 4); },
       ErrInvalidPropertyValue},
      {"a size of 0", [](Unit& u) { return u.setProperty(PROP_STATE, ScopeGlobal, 0, bytes, 0); },
       ErrInvalidPropertyValue},
      {"an unknown custom property", [](Unit& u) { return u.setProperty(64195, ScopeGlobal, 0, bytes, 4); },
       ErrInvalidProperty},
      {"bypass shorter than 4 bytes", [&one](Unit& u) { return u.setProperty(PropBypassEffect, ScopeGlobal, 0, &one, 2); },
       ErrInvalidPropertyValue},
      {"parameter info past the ten",
       [](Unit& u) { return read_parameter_info(u, ScopeGlobal, 10); },
       ErrInvalidParameter},
      {"parameter info in the input scope",
       [](Unit& u) { return read_parameter_info(u, ScopeInput, 0); },
       ErrInvalidParameter},
      {"a parameter past the last", [](Unit& u) { return u.setParameterAt(10, ScopeGlobal, 0, 0.5f, 0); },
       ErrInvalidParameter},
      {"a parameter of element 1", [](Unit& u) { return u.setParameterAt(0, ScopeGlobal, 1, 0.5f, 0); },
       ErrInvalidElement},
      {"a parameter read in the input scope",
       [](Unit& u) { return read_parameter(u, ScopeInput); },
       ErrInvalidParameter},
      {"parameter value strings",
       [](Unit& u) { return value_strings_info(u, 0); },
       ErrInvalidProperty},
      {"a stream format on the initialized unit",
       [](Unit& u) { return set_format_once_initialized(u); },
       ErrPropertyNotWritable},
  };
  for (const Side& side : SIDES) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(side.why) + ": " + row.why);
      // Without values the rig connects nothing to the input.
      EffectRig rig(side.shared);
      ASSERT_NE(rig.unit, nullptr);
      EXPECT_EQ(row.call(*rig.unit), row.status);
    }
  }
}

TEST(CustomEffect, DescribesItsPropertiesAndParameters) {
  for (const Side& side : SIDES) {
    SCOPED_TRACE(side.why);
    EffectRig rig(side.shared);
    EXPECT_EQ(rig.unit->version(), 0x00010000u);
    for (uint32_t id : {PROP_STATE, PROP_USER, PROP_SAMPLE, PROP_BUFFER}) {
      // The description is the same in all three scopes, although the unit accepts a set only in
      // the global one and refuses a read.
      for (Scope scope : {ScopeGlobal, ScopeInput, ScopeOutput}) {
        // Both start at values the checks reject, so the call must really write them.
        uint32_t size = 0;
        bool writable = false;
        EXPECT_EQ(rig.unit->getPropertyInfo(id, scope, 0, &size, &writable), NoErr) << id << " in " << scope;
        EXPECT_EQ(size, 4u);
        EXPECT_TRUE(writable);
      }
    }
    // The position in this list is the parameter's id.
    const char* names[] = {"One", "Two", "Three", "Four", "Five", "Six", "Seven", "Eight", "Nine", "Ten"};
    for (uint32_t id = 0; id < 10; ++id) {
      ParameterInfo info{};
      uint32_t size = sizeof info;
      ASSERT_EQ(rig.unit->getProperty(PropParameterInfo, ScopeGlobal, id, &info, &size), NoErr);
      EXPECT_STREQ(info.name, names[id]);
      EXPECT_EQ(info.unit, uint32_t(UnitLinearGain));
      EXPECT_EQ(info.minValue, 0.0f);
      EXPECT_EQ(info.maxValue, 1.0f);
      EXPECT_EQ(info.defaultValue, 0.0f);
      // Masked to the three flags of interest, so further flags do not fail the check.
      EXPECT_EQ(info.flags & (ParamIsReadable | ParamIsWritable | ParamHasName),
                ParamIsReadable | ParamIsWritable | ParamHasName);
      // Outside the range 0 to 1, so a value left unwritten cannot pass for the default of 0.
      float value = -1;
      EXPECT_EQ(rig.unit->getParameter(id, ScopeGlobal, 0, &value), NoErr);
      EXPECT_EQ(value, 0.0f);
    }
    // Even a refused request fills in the flags: the struct starts zeroed, yet readable and
    // writable must be set afterwards, without the name flag that the ten real parameters carry.
    ParameterInfo refused{};
    uint32_t size = sizeof refused;
    EXPECT_EQ(rig.unit->getProperty(PropParameterInfo, ScopeGlobal, 10, &refused, &size), ErrInvalidParameter);
    EXPECT_EQ(refused.flags, ParamIsReadable | ParamIsWritable);
    // Neither on nor off, so the 0 below has to come from the unit: a new effect is not bypassed.
    uint32_t bypass = 7;
    size = sizeof bypass;
    ASSERT_EQ(rig.unit->getProperty(PropBypassEffect, ScopeGlobal, 0, &bypass, &size), NoErr);
    EXPECT_EQ(bypass, 0u);
  }
}

}  // namespace
}  // namespace tlv::test
