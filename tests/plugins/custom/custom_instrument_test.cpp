// The custom instrument: the envelope of the sample and buffer forms (rise
// to the peak, release and fast release to an end, Attack and Release of 0),
// what a voice's functions are given, an arena per voice reset at note end,
// stealing, and its property calls; on the static unit and through the
// shared object alike.
#include <cmath>
#include <cstring>
#include <functional>

#include "CustomFixture.h"

namespace tlv::test {
namespace {

using namespace au;

constexpr double RATE = 44100.0;

std::shared_ptr<Unit> instrument(bool shared, const std::vector<uint32_t>& outputs = {}) {
  return open_unit<TalvoroCustomMU>(shared, {}, outputs);
}

uint32_t note_on(Unit& unit, float pitch, float velocity, uint64_t at) {
  uint32_t instance = 0;
  EXPECT_EQ(unit.startNoteAt(0, 0, NoteParams{2, pitch, velocity}, at, &instance), NoErr);
  return instance;
}

// The last frame whose sample is not 0, or -1.
long last_sounding(const std::vector<float>& channel) {
  for (long i = long(channel.size()) - 1; i >= 0; --i)
    if (channel[size_t(i)] != 0.0f) return i;
  return -1;
}

// Sample form, a function answering 1.0: the level rises over Attack to
// (velocity/127)^3 x 0.4 x Gain and, after a note off at frame 2048, falls
// to 0 over Release, where the voice ends. Ramps of 0 seconds take a frame.
TEST(CustomInstrument, SampleFormEnvelope) {
  struct Row {
    const char* why;
    float attack, release, velocity, gain;
    double attackFrames, releaseFrames;  // as the envelope must take them
  };
  const Row rows[] = {
      {"the defaults, velocity 127: the held level approaches 0.28", 0.025f, 0.1f, 127, 0.7f, 0.025 * RATE,
       0.1 * RATE},
      {"velocity 64 at gain 1", 0.01f, 0.05f, 64, 1.0f, 0.01 * RATE, 0.05 * RATE},
      {"Attack and Release of 0 take one frame each", 0.0f, 0.0f, 127, 0.7f, 1, 1},
  };
  for (const Side& side : SIDES) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(side.why) + ": " + row.why);
      dsp_probe_clear();
      dsp_probe.value = 1.0;
      std::shared_ptr<Unit> unit = instrument(side.shared);
      ASSERT_NE(unit, nullptr);
      ASSERT_EQ(set_function(*unit, PROP_STATE, dsp_state_zone16), NoErr);
      ASSERT_EQ(set_function(*unit, PROP_SAMPLE, dsp_sample_const), NoErr);
      ASSERT_EQ(unit->setParameterAt(TalvoroCustomMU::PARAM_ATTACK, ScopeGlobal, 0, row.attack, 0), NoErr);
      ASSERT_EQ(unit->setParameterAt(TalvoroCustomMU::PARAM_RELEASE, ScopeGlobal, 0, row.release, 0), NoErr);
      ASSERT_EQ(unit->setParameterAt(TalvoroCustomMU::PARAM_GAIN, ScopeGlobal, 0, row.gain, 0), NoErr);
      ASSERT_EQ(unit->initialize(), NoErr);
      const uint32_t id = note_on(*unit, 60, row.velocity, 0);
      ASSERT_EQ(unit->stopNoteAt(0, id, 2048), NoErr);
      const auto out = render_run(*unit, 512, 16);
      ASSERT_EQ(out.size(), 2u);
      EXPECT_EQ(out[0], out[1]);
      const std::vector<float>& level = out[0];
      const double peak = std::pow(row.velocity / 127.0, 3) * 0.4 * row.gain;
      EXPECT_NEAR(level[0], peak / row.attackFrames, 1e-6) << "the first step";
      const size_t held = size_t(row.attackFrames) + 2;
      EXPECT_NEAR(level[held], peak, peak / row.attackFrames + 1e-6) << "at the peak after the attack";
      EXPECT_NEAR(level[2047], peak, peak / row.attackFrames + 1e-6) << "held";
      EXPECT_LE(level[2047], peak + peak / row.attackFrames + 1e-6) << "never far past the peak";
      const long end = last_sounding(level);
      EXPECT_GE(end, 2048 + long(row.releaseFrames) - 2) << "falls over the release";
      // From at most one step past the peak.
      EXPECT_LE(end, 2048 + long(row.releaseFrames * (1 + 1 / row.attackFrames)) + 1) << "ends when it reaches 0";
    }
  }
}

// What a voice's sample function gets: the note's frequency, the absolute
// frame (the note lands on its own frame 100), the channel as the inner
// loop, the state its state function made; the ten parameters "One".."Ten".
TEST(CustomInstrument, SampleFunctionArguments) {
  for (const Side& side : SIDES) {
    SCOPED_TRACE(side.why);
    dsp_probe_clear();
    std::shared_ptr<Unit> unit = instrument(side.shared);
    ASSERT_EQ(set_function(*unit, PROP_STATE, dsp_state_probe), NoErr);
    ASSERT_EQ(set_function(*unit, PROP_SAMPLE, dsp_sample_record), NoErr);
    for (uint32_t p = 0; p < 10; ++p)
      ASSERT_EQ(unit->setParameterAt(TalvoroCustomMU::PARAM_FIRST_BLOCK + p, ScopeGlobal, 0, 0.05f * p, 0), NoErr);
    ASSERT_EQ(unit->initialize(), NoErr);
    note_on(*unit, 69, 100, 1024 + 100);
    render_run(*unit, 256, 2, 1024);
    ASSERT_EQ(dsp_probe.calls, 2u * (512 - 100));
    EXPECT_EQ(dsp_probe.stateCalls, 1u) << "once, at the attack";
    bool ordered = true;
    for (uint32_t i = 0; i < dsp_probe.calls && ordered; ++i) {
      ordered = dsp_probe.x[i] == 440.0 && dsp_probe.time[i] == 1124.0 + i / 2 &&
                dsp_probe.channel[i] == double(i % 2) && dsp_probe.state[i] == &dsp_probe;
      EXPECT_TRUE(ordered) << "call " << i << ": x " << dsp_probe.x[i] << ", time " << dsp_probe.time[i];
    }
    double params[10];
    std::memcpy(params, dsp_probe.block, sizeof params);
    for (uint32_t p = 0; p < 10; ++p) EXPECT_EQ(params[p], double(0.05f * p)) << "parameter " << p;
  }
}

// Buffer form: the amplitude argument follows the sample form's envelope
// (up to the peak, then down to 0, never below); the voice ends at the
// frame its function answers in a released phase, or sounds on when it
// answers -1.
TEST(CustomInstrument, BufferFormEnvelopeAndEnd) {
  struct Row {
    const char* why;
    int64_t end;      // what the function answers once released
    long lastFrame;   // the last sounding frame of the run
  };
  const Row rows[] = {
      {"-1 keeps the released voice sounding", -1, 16 * 512 - 1},
      {"10 ends it at frame 10 of the slice after the note off", 10, 4096 + 9},
      {"0 ends it at once", 0, 4095},
  };
  for (const Side& side : SIDES) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(side.why) + ": " + row.why);
      dsp_probe_clear();
      dsp_probe.value = 0.5;
      dsp_probe.voiceEnd = row.end;
      std::shared_ptr<Unit> unit = instrument(side.shared);
      ASSERT_EQ(set_function(*unit, PROP_STATE, dsp_state_zone16), NoErr);
      ASSERT_EQ(set_function(*unit, PROP_BUFFER, dsp_voice_const), NoErr);
      ASSERT_EQ(unit->setParameterAt(TalvoroCustomMU::PARAM_RELEASE, ScopeGlobal, 0, 0.05f, 0), NoErr);
      ASSERT_EQ(unit->initialize(), NoErr);
      const uint32_t id = note_on(*unit, 60, 127, 0);
      ASSERT_EQ(unit->stopNoteAt(0, id, 4096), NoErr);
      const auto out = render_run(*unit, 512, 16);
      EXPECT_EQ(last_sounding(out[0]), row.lastFrame);
      EXPECT_EQ(out[0][0], 0.5f) << "the function's samples, limited, are added";
      const uint32_t calls = dsp_probe.calls;
      ASSERT_EQ(calls, row.end < 0 ? 16u : 9u);
      for (uint32_t k = 0; k < calls; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(dsp_probe.phase[k], k < 8 ? DSP_PHASE_HELD : DSP_PHASE_RELEASED);
        EXPECT_EQ(dsp_probe.frames[k], 512u);
        EXPECT_EQ(dsp_probe.time[k], 512.0 * k);
        EXPECT_EQ(dsp_probe.channel[k], 2.0);
        EXPECT_GE(dsp_probe.amplitude[k], 0.0);
        EXPECT_LE(dsp_probe.amplitude[k], 0.4 + 0.4 / (0.025 * RATE) + 1e-9) << "never past the peak";
      }
      EXPECT_NEAR(dsp_probe.amplitude[0], 512 * 0.4 / (double(0.025f) * RATE), 1e-9);
      EXPECT_NEAR(dsp_probe.amplitude[7], 0.4, 0.4 / (0.025 * RATE) + 1e-9);
      if (row.end < 0) {
        EXPECT_LT(dsp_probe.amplitude[9], dsp_probe.amplitude[8]) << "released: falling";
        EXPECT_EQ(dsp_probe.amplitude[15], 0.0) << "past the release: 0";
      }
    }
  }
}

// Without a state function a voice adds nothing, in either form; a function
// set while a note sounds reaches only later notes.
TEST(CustomInstrument, SilentWithoutStateAndFunctionsCopiedAtAttack) {
  for (const Side& side : SIDES) {
    SCOPED_TRACE(side.why);
    struct Row {
      const char* why;
      uint32_t id;
      const void* fn;
    };
    const Row rows[] = {{"sample form", PROP_SAMPLE, reinterpret_cast<const void*>(dsp_sample_const)},
                        {"buffer form", PROP_BUFFER, reinterpret_cast<const void*>(dsp_voice_const)}};
    for (const Row& row : rows) {
      SCOPED_TRACE(row.why);
      dsp_probe_clear();
      dsp_probe.value = 0.5;
      std::shared_ptr<Unit> unit = instrument(side.shared);
      ASSERT_EQ(unit->setProperty(row.id, ScopeGlobal, 0, row.fn, 4), NoErr);
      ASSERT_EQ(unit->initialize(), NoErr);
      const uint32_t id = note_on(*unit, 60, 127, 0);
      auto out = render_run(*unit, 256, 2);
      EXPECT_EQ(out[0], std::vector<float>(512, 0.0f));
      // A state function now: the sounding note stays silent, the next sounds.
      ASSERT_EQ(set_function(*unit, PROP_STATE, dsp_state_zone16), NoErr);
      EXPECT_EQ(render_run(*unit, 256, 1, 512)[0], std::vector<float>(256, 0.0f));
      ASSERT_EQ(unit->stopNoteAt(0, id, 0), NoErr);
      note_on(*unit, 64, 127, 0);
      out = render_run(*unit, 2048, 1, 768);
      EXPECT_NE(out[0][2047], 0.0f);
      EXPECT_EQ(dsp_probe.stateCalls, 1u);
    }
  }
}

// Each voice allocates in an arena of its own, reset when its note ends:
// two notes at once get different states, each at the start of its arena,
// and a later note in a voice gets the same first block again.
TEST(CustomInstrument, ArenaPerVoiceResetAtNoteEnd) {
  for (const Side& side : SIDES) {
    SCOPED_TRACE(side.why);
    dsp_probe_clear();
    std::shared_ptr<Unit> unit = instrument(side.shared);
    ASSERT_EQ(set_function(*unit, PROP_STATE, dsp_state_zone16), NoErr);
    ASSERT_EQ(set_function(*unit, PROP_SAMPLE, dsp_sample_record), NoErr);
    ASSERT_EQ(unit->setParameterAt(TalvoroCustomMU::PARAM_RELEASE, ScopeGlobal, 0, 0.0f, 0), NoErr);
    ASSERT_EQ(unit->initialize(), NoErr);
    const uint32_t a = note_on(*unit, 60, 127, 0), b = note_on(*unit, 64, 127, 0);
    render_run(*unit, 16, 1);
    ASSERT_EQ(dsp_probe.calls, 64u);
    void* first = dsp_probe.state[0];
    void* second = dsp_probe.state[32];  // voices render one after another
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(std::abs(static_cast<char*>(second) - static_cast<char*>(first)),
              long(TalvoroCustomMU::VOICE_ZONE_BYTES));
    ASSERT_EQ(unit->stopNoteAt(0, a, 0), NoErr);
    ASSERT_EQ(unit->stopNoteAt(0, b, 0), NoErr);
    render_run(*unit, 16, 2, 16);
    dsp_probe_clear();
    note_on(*unit, 67, 127, 0);
    render_run(*unit, 16, 1, 48);
    ASSERT_GT(dsp_probe.calls, 0u);
    EXPECT_TRUE(dsp_probe.state[0] == first || dsp_probe.state[0] == second) << "an arena reset, not grown";
    EXPECT_EQ(dsp_probe.stateCalls, 1u);
  }
}

// Past 16 sounding voices the quietest fades out in 5 ms and ends: after
// 17 notes, 16 voices hold the level.
TEST(CustomInstrument, StealingFadesTheQuietestOut) {
  for (const Side& side : SIDES) {
    SCOPED_TRACE(side.why);
    dsp_probe_clear();
    dsp_probe.value = 0.1;
    std::shared_ptr<Unit> unit = instrument(side.shared, {1});
    ASSERT_EQ(set_function(*unit, PROP_STATE, dsp_state_zone16), NoErr);
    ASSERT_EQ(set_function(*unit, PROP_SAMPLE, dsp_sample_const), NoErr);
    ASSERT_EQ(unit->setParameterAt(TalvoroCustomMU::PARAM_GAIN, ScopeGlobal, 0, 1.0f, 0), NoErr);
    ASSERT_EQ(unit->setParameterAt(TalvoroCustomMU::PARAM_ATTACK, ScopeGlobal, 0, 0.0f, 0), NoErr);
    ASSERT_EQ(unit->initialize(), NoErr);
    for (int n = 0; n < 16; ++n) note_on(*unit, float(40 + n), 127, 0);
    const auto before = render_run(*unit, 256, 1);
    EXPECT_NEAR(before[0][255], 16 * 0.04, 1e-5);
    note_on(*unit, 70, 127, 256);
    const auto after = render_run(*unit, 256, 2, 256);
    EXPECT_NEAR(after[0][0], 16 * 0.04 + 0.04 * (1 - 1 / (0.005 * RATE)), 1e-5) << "one voice fading, one new";
    EXPECT_NEAR(after[0][511], 16 * 0.04, 1e-5) << "the faded voice has ended";
  }
}

// Two notes due on one sample, a chord and a later note each take a voice
// past the 16 sounding, at small and large blocks: every one of them sounds
// (at velocity 64, so it is told apart from the earlier notes at 127), and
// each takes the place of the quietest voice that has rendered.
TEST(CustomInstrument, NotesDueTogetherAllSound) {
  struct Row {
    const char* why;
    uint32_t block;
    uint32_t before;  // unstopped notes at velocity 127, 10 samples apart from 0
    uint32_t old;     // of those, still sounding at the end of each step
  };
  const Row rows[] = {
      {"after 18 unstopped notes, blocks of 64", 64, 18, 14},
      {"after 18 unstopped notes, blocks of 512", 512, 18, 14},
      {"a fresh instrument, blocks of 64", 64, 0, 0},
      {"a fresh instrument, blocks of 512", 512, 0, 0},
  };
  struct Step {
    std::vector<float> pitches;  // due together
    uint64_t at;
    uint32_t freshNew;  // new voices sounding afterwards on a fresh instrument
  };
  // Each step is heard 300 samples on, once a stolen voice has faded (5 ms).
  const Step steps[] = {{{36, 38}, 1237, 2}, {{60, 72}, 1637, 4}, {{48}, 2437, 5}};
  const double loud = 0.1 * 0.4, soft = 0.1 * 0.4 * std::pow(64.0 / 127.0, 3);
  for (const Side& side : SIDES) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(side.why) + ": " + row.why);
      dsp_probe_clear();
      dsp_probe.value = 0.1;
      std::shared_ptr<Unit> unit = instrument(side.shared, {1});
      ASSERT_NE(unit, nullptr);
      ASSERT_EQ(set_function(*unit, PROP_STATE, dsp_state_zone16), NoErr);
      ASSERT_EQ(set_function(*unit, PROP_SAMPLE, dsp_sample_const), NoErr);
      ASSERT_EQ(unit->setParameterAt(TalvoroCustomMU::PARAM_GAIN, ScopeGlobal, 0, 1.0f, 0), NoErr);
      ASSERT_EQ(unit->setParameterAt(TalvoroCustomMU::PARAM_ATTACK, ScopeGlobal, 0, 0.0f, 0), NoErr);
      ASSERT_EQ(unit->initialize(), NoErr);
      for (uint32_t k = 0; k < row.before; ++k) note_on(*unit, float(40 + k), 127, 10 * k);
      for (const Step& step : steps)
        for (float pitch : step.pitches) note_on(*unit, pitch, 64, step.at);
      const auto out = render_run(*unit, row.block, 3000 / row.block + 1);
      for (const Step& step : steps) {
        SCOPED_TRACE(step.at);
        // Past the 16 sounding, the quietest (the new, softer notes) make
        // room, so two stay; below it every note adds.
        const uint32_t fresh = row.before == 0 ? step.freshNew : 2;
        EXPECT_NEAR(out[0][step.at + 300], row.old * loud + fresh * soft, 1e-5);
      }
    }
  }
}

TEST(CustomInstrument, PropertyAndParameterCalls) {
  struct Row {
    const char* why;
    std::function<Status(Unit&)> call;
    Status status;
  };
  static unsigned char bytes[8];
  const Row rows[] = {
      {"a buffer function after a sample function",
       [](Unit& u) {
         EXPECT_EQ(set_function(u, PROP_SAMPLE, dsp_sample_const), NoErr);
         return set_function(u, PROP_BUFFER, dsp_voice_const);
       },
       ErrCannotDoInCurrentContext},
      {"a sample function after a buffer function",
       [](Unit& u) {
         EXPECT_EQ(set_function(u, PROP_BUFFER, dsp_voice_const), NoErr);
         return set_function(u, PROP_SAMPLE, dsp_sample_const);
       },
       ErrCannotDoInCurrentContext},
      {"a second buffer function replaces the first",
       [](Unit& u) {
         EXPECT_EQ(set_function(u, PROP_BUFFER, dsp_voice_const), NoErr);
         return set_function(u, PROP_BUFFER, dsp_voice_const);
       },
       NoErr},
      {"user bytes are accepted and ignored", [](Unit& u) { return u.setProperty(PROP_USER, ScopeGlobal, 0, bytes, 8); },
       NoErr},
      {"a custom property cannot be read",
       [](Unit& u) { return read_custom_property(u, PROP_SAMPLE); },
       ErrInvalidProperty},
      {"a function in the output scope goes to the kit",
       [](Unit& u) { return u.setProperty(PROP_SAMPLE, ScopeOutput, 0, reinterpret_cast<const void*>(dsp_sample_const), 4); },
       ErrInvalidProperty},
      {"a null function", [](Unit& u) { return u.setProperty(PROP_STATE, ScopeGlobal, 0, nullptr, 4); },
       ErrInvalidPropertyValue},
      {"a size of 0", [](Unit& u) { return u.setProperty(PROP_BUFFER, ScopeGlobal, 0, bytes, 0); },
       ErrInvalidPropertyValue},
      {"parameter info past the thirteen",
       [](Unit& u) { return read_parameter_info(u, ScopeGlobal, 13); },
       ErrInvalidParameter},
      {"parameter info in the output scope",
       [](Unit& u) { return read_parameter_info(u, ScopeOutput, 0); },
       ErrInvalidParameter},
      {"a parameter past the last", [](Unit& u) { return u.setParameterAt(13, ScopeGlobal, 0, 0.5f, 0); },
       ErrInvalidParameter},
      {"a parameter of element 1", [](Unit& u) { return u.setParameterAt(0, ScopeGlobal, 1, 0.5f, 0); },
       ErrInvalidElement},
      {"a parameter read in the input scope",
       [](Unit& u) { return read_parameter(u, ScopeInput); },
       ErrInvalidParameter},
      {"parameter value strings",
       [](Unit& u) { return value_strings_info(u, 1); },
       ErrInvalidProperty},
      {"a stream format on the initialized unit",
       [](Unit& u) { return set_format_once_initialized(u); },
       ErrPropertyNotWritable},
      {"a note before initialize",
       [](Unit& u) {
         uint32_t instance = 0;
         return u.startNoteAt(0, 0, NoteParams{2, 60, 100}, 0, &instance);
       },
       ErrUninitialized},
  };
  for (const Side& side : SIDES) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(side.why) + ": " + row.why);
      std::shared_ptr<Unit> unit = instrument(side.shared);
      ASSERT_NE(unit, nullptr);
      EXPECT_EQ(row.call(*unit), row.status);
    }
  }
}

TEST(CustomInstrument, DescribesItsPropertiesAndParameters) {
  struct Param {
    const char* name;
    uint32_t unit;
    float max, defaultValue;
  };
  const Param params[13] = {{"Gain", UnitLinearGain, 1, 0.7f},   {"Attack", UnitSeconds, 5, 0.025f},
                            {"Release", UnitSeconds, 5, 0.1f},   {"One", UnitLinearGain, 1, 0},
                            {"Two", UnitLinearGain, 1, 0},       {"Three", UnitLinearGain, 1, 0},
                            {"Four", UnitLinearGain, 1, 0},      {"Five", UnitLinearGain, 1, 0},
                            {"Six", UnitLinearGain, 1, 0},       {"Seven", UnitLinearGain, 1, 0},
                            {"Eight", UnitLinearGain, 1, 0},     {"Nine", UnitLinearGain, 1, 0},
                            {"Ten", UnitLinearGain, 1, 0}};
  for (const Side& side : SIDES) {
    SCOPED_TRACE(side.why);
    std::shared_ptr<Unit> unit = instrument(side.shared);
    EXPECT_EQ(unit->version(), 0x00010000u);
    EXPECT_EQ(unit->inputCount(), 0u);
    EXPECT_EQ(unit->outputCount(), 1u);
    for (uint32_t id : {PROP_STATE, PROP_USER, PROP_SAMPLE, PROP_BUFFER}) {
      for (Scope scope : {ScopeGlobal, ScopeInput, ScopeOutput}) {
        uint32_t size = 0;
        bool writable = false;
        EXPECT_EQ(unit->getPropertyInfo(id, scope, 0, &size, &writable), NoErr) << id << " in " << scope;
        EXPECT_EQ(size, 4u);
        EXPECT_TRUE(writable);
      }
    }
    ChannelInfo configurations[2]{};
    uint32_t size = sizeof configurations;
    ASSERT_EQ(unit->getProperty(PropSupportedNumChannels, ScopeGlobal, 0, configurations, &size), NoErr);
    ASSERT_EQ(size, sizeof(ChannelInfo));
    EXPECT_EQ(configurations[0].inChannels, 0);
    EXPECT_EQ(configurations[0].outChannels, -1);
    for (uint32_t id = 0; id < 13; ++id) {
      SCOPED_TRACE(params[id].name);
      ParameterInfo info{};
      size = sizeof info;
      ASSERT_EQ(unit->getProperty(PropParameterInfo, ScopeGlobal, id, &info, &size), NoErr);
      EXPECT_STREQ(info.name, params[id].name);
      EXPECT_EQ(info.unit, params[id].unit);
      EXPECT_EQ(info.minValue, 0.0f);
      EXPECT_EQ(info.maxValue, params[id].max);
      EXPECT_EQ(info.defaultValue, params[id].defaultValue);
      float value = -1;
      EXPECT_EQ(unit->getParameter(id, ScopeGlobal, 0, &value), NoErr);
      EXPECT_EQ(value, params[id].defaultValue);
    }
  }
}

}  // namespace
}  // namespace tlv::test
