// The custom plug-ins at work: functions compiled from IR run in the custom
// effect, sets from another thread land between slices whole, renders
// allocate and lock nothing with notes, steals and sets, and tlv-aurender
// drives both units with its stand-in functions.
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "CustomFixture.h"
#include "RenderThreadCounter.h"
#include "WavFile.h"
#include "platform/jit/JITEngine.h"

namespace tlv::test {
namespace {

using namespace au;

// ---- compiled functions ---------------------------------------------------------

// The state takes 16 bytes of the unit's arena through the arena's own
// alloc, as compiled code does; the sample and buffer forms scale by "One".
constexpr const char* COMPILED_IR = R"(
define ptr @custom_state16(ptr %zone) {
  %alloc = load ptr, ptr %zone
  %p = call ptr %alloc(ptr %zone, i64 16)
  ret ptr %p
}
define double @custom_scale_sample(ptr %zone, ptr %state, double %x, double %time, double %channel, ptr %block) {
  %one = load double, ptr %block
  %y = fmul double %x, %one
  ret double %y
}
define void @custom_scale_buffer(ptr %zone, ptr %state, ptr %channels, i64 %frames, double %time, double %count, ptr %block) {
entry:
  %one = load double, ptr %block
  %g = fptrunc double %one to float
  %n = fptoui double %count to i64
  br label %channel
channel:
  %c = phi i64 [0, %entry], [%c1, %next]
  %cdone = icmp uge i64 %c, %n
  br i1 %cdone, label %exit, label %start
start:
  %slot = getelementptr ptr, ptr %channels, i64 %c
  %area = load ptr, ptr %slot
  br label %frame
frame:
  %i = phi i64 [0, %start], [%i1, %body]
  %fdone = icmp uge i64 %i, %frames
  br i1 %fdone, label %next, label %body
body:
  %at = getelementptr float, ptr %area, i64 %i
  %v = load float, ptr %at
  %w = fmul float %v, %g
  store float %w, ptr %at
  %i1 = add i64 %i, 1
  br label %frame
next:
  %c1 = add i64 %c, 1
  br label %channel
exit:
  ret void
}
)";

// Compiles the module once, then runs each form on each side in a fresh rig. The jit is declared
// outside the loops, so it outlives each rig whose unit calls into its code.
TEST(CustomCompiled, ACompiledFunctionRunsInTheCustomEffect) {
  platform::JITEngine jit;
  const platform::JITEngine::Outcome compiled = jit.compile(COMPILED_IR, true);
  ASSERT_TRUE(compiled.ok()) << compiled.message;
  std::string error;
  void* state = jit.address("custom_state16", error);
  ASSERT_NE(state, nullptr) << error;
  struct Row {
    const char* why;
    uint32_t id;
    const char* name;
  };
  // One row per way of handing over samples: the first function returns one scaled sample per
  // call, the second scales all channels of a slice in place.
  const Row rows[] = {{"sample form", PROP_SAMPLE, "custom_scale_sample"},
                      {"buffer form", PROP_BUFFER, "custom_scale_buffer"}};
  for (const Side& side : SIDES) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(side.why) + ": " + row.why);
      void* fn = jit.address(row.name, error);
      ASSERT_NE(fn, nullptr) << error;
      EffectRig rig(side.shared, {0.5f, -0.25f});
      // The code address itself goes in as the data pointer, not the address of a variable that
      // holds it. Passing &state here would register a stack slot as the function.
      ASSERT_EQ(rig.unit->setProperty(PROP_STATE, ScopeGlobal, 0, state, 4), NoErr);
      ASSERT_EQ(rig.unit->setProperty(row.id, ScopeGlobal, 0, fn, 4), NoErr);
      // Parameter 0 is the "One" that both functions load from the start of their block, so it is
      // the gain: 0.5 * 0.5 = 0.25 on the left and -0.25 * 0.5 = -0.125 on the right.
      ASSERT_EQ(rig.unit->setParameterAt(0, ScopeGlobal, 0, 0.5f, 0), NoErr);
      ASSERT_EQ(rig.unit->initialize(), NoErr);
      const auto out = render_run(*rig.unit, 128, 2);
      // Two slices of 128 give 256 frames. The factors are powers of two, so the products are
      // exact in float and plain equality holds without a tolerance.
      EXPECT_EQ(out.at(0), std::vector<float>(256, 0.25f));
      EXPECT_EQ(out.at(1), std::vector<float>(256, -0.125f));
    }
  }
}

// ---- sets from another thread ---------------------------------------------------------

// While the render thread renders, another thread swaps the sample function
// and the user bytes (4 bytes, then 4096: a pointer of one set with the
// count of another would read past the short one). Every slice is one
// function over one set's bytes, whole. Run under ThreadSanitizer too.
TEST(CustomThreads, SetsDuringRendersReachWholeSlices) {
  // Each buffer is filled with a single byte value, so which set a slice used shows in its output
  // whichever byte the function reads.
  static unsigned char small[4] = {10, 10, 10, 10};
  static unsigned char large[4096];
  std::memset(large, 20, sizeof large);
  for (const Side& side : SIDES) {
    SCOPED_TRACE(side.why);
    EffectRig rig(side.shared, {0.5f, -0.25f});
    ASSERT_EQ(set_function(*rig.unit, PROP_STATE, dsp_state_probe), NoErr);
    ASSERT_EQ(set_function(*rig.unit, PROP_SAMPLE, dsp_sample_user), NoErr);
    ASSERT_EQ(rig.unit->setProperty(PROP_USER, ScopeGlobal, 0, small, sizeof small), NoErr);
    ASSERT_EQ(rig.unit->initialize(), NoErr);
    constexpr uint32_t SLICES = 300, FRAMES = 64;
    std::atomic<bool> done{false};
    // firsts and torn are plain variables: only the render thread touches them until join, which
    // orders its writes before the reads below. Reading them earlier would be a data race.
    std::vector<float> firsts;
    uint32_t torn = 0;
    std::thread render([&] {
      for (uint32_t k = 0; k < SLICES; ++k) {
        // Start times run on without gaps: slice 3 starts at frame 192.
        const Slice s = render_slice(*rig.unit, 0, double(k) * FRAMES, FRAMES);
        // The first left sample stands for the whole slice, and both channels are compared with
        // it. That works although the inputs differ (0.5 and -0.25), because the probe functions'
        // output must not depend on the input.
        const float v = s.channels[0][0];
        firsts.push_back(v);
        for (const auto& channel : s.channels)
          for (float x : channel) torn += x != v ? 1 : 0;
      }
      done.store(true);
    });
    uint32_t sets = 0;
    // The loop ends when the renders are done. The cap bounds the work if they are slow, and the
    // join then waits for the remaining slices.
    while (!done.load() && sets < 100000) {
      // Bytes and function change in two separate calls, so a slice may fall between them. At sets
      // = 1 the large bytes can still meet the positive function left by sets = 0, which is why
      // all four pairings are accepted below.
      const bool odd = (sets & 1) != 0;
      // EXPECT, not ASSERT, while the thread runs: ASSERT returns from the test, and destroying a
      // std::thread that is still joinable terminates the process.
      EXPECT_EQ(rig.unit->setProperty(PROP_USER, ScopeGlobal, 0, odd ? large : small, odd ? 4096 : 4), NoErr);
      EXPECT_EQ(odd ? set_function(*rig.unit, PROP_SAMPLE, dsp_sample_user_neg)
                    : set_function(*rig.unit, PROP_SAMPLE, dsp_sample_user),
                NoErr);
      ++sets;
      std::this_thread::yield();
    }
    render.join();
    EXPECT_EQ(torn, 0u) << "samples of a slice that differ from its first";
    // Two byte fills times two signs give four legal values. This check catches a slice that is
    // uniform but wrong, which the torn count would miss.
    for (float v : firsts)
      EXPECT_TRUE(v == 0.1f || v == 0.2f || v == -0.1f || v == -0.2f) << v;
  }
}

// The instrument likewise: functions set and notes started and stopped on
// another thread while voices render; each voice keeps the functions of its
// attack, so every sample is one voice sum of whole values. Run under
// ThreadSanitizer too.
TEST(CustomThreads, InstrumentSetsAndNotesDuringRenders) {
  for (const Side& side : SIDES) {
    SCOPED_TRACE(side.why);
    // The probe is global and shared by all tests, so it is cleared for each side before its value
    // is set.
    dsp_probe_clear();
    dsp_probe.value = 0.5;
    std::shared_ptr<Unit> unit = open_unit<TalvoroCustomMU>(side.shared, {}, {1});
    ASSERT_EQ(set_function(*unit, PROP_STATE, dsp_state_zone16), NoErr);
    ASSERT_EQ(set_function(*unit, PROP_SAMPLE, dsp_sample_const), NoErr);
    ASSERT_EQ(unit->setParameterAt(TalvoroCustomMU::PARAM_GAIN, ScopeGlobal, 0, 1.0f, 0), NoErr);
    ASSERT_EQ(unit->initialize(), NoErr);
    constexpr uint32_t SLICES = 200, FRAMES = 64;
    std::atomic<bool> done{false};
    uint32_t bad = 0;
    std::thread render([&] {
      for (uint32_t k = 0; k < SLICES; ++k) {
        const Slice s = render_slice(*unit, 0, double(k) * FRAMES, FRAMES);
        bad += s.status != NoErr ? 1 : 0;
        // The bound is 3.2, sixteen voices of at most 0.2 each. An infinity or NaN that reached
        // the output fails isfinite and counts as bad too.
        for (float x : s.channels[0]) bad += std::isfinite(x) && x >= 0.0f && x <= 16 * 0.2f ? 0 : 1;
      }
      done.store(true);
    });
    uint32_t sets = 0;
    std::vector<uint32_t> sounding;
    while (!done.load() && sets < 20000) {
      EXPECT_EQ((sets & 1) != 0 ? set_function(*unit, PROP_SAMPLE, dsp_sample_const)
                                : set_function(*unit, PROP_SAMPLE, dsp_sample_inf),
                NoErr);
      // Bit 0 picks the sample function and bit 1 the state function, so four passes go through
      // all four pairs: sets 0 and 1 use the probe state, 2 and 3 the zone16 state.
      EXPECT_EQ(set_function(*unit, PROP_STATE, (sets & 2) != 0 ? dsp_state_zone16 : dsp_state_probe), NoErr);
      // A note starts on every eighth pass, at pitches 40, 48, 56, 64, 72 and round again. Only
      // ids of starts that succeeded are kept for a later stop.
      if (sets % 8 == 0) {
        uint32_t instance = 0;
        if (unit->startNoteAt(0, 0, NoteParams{2, float(40 + sets % 40), 127}, 0, &instance) == NoErr)
          sounding.push_back(instance);
        // The fifth held note releases the oldest, so at most four stay held between passes while
        // voices keep starting and ending.
        if (sounding.size() > 4) {
          unit->stopNoteAt(0, sounding.front(), 0);
          sounding.erase(sounding.begin());
        }
      }
      ++sets;
      std::this_thread::yield();
    }
    render.join();
    EXPECT_EQ(bad, 0u) << "slices that failed or samples past what whole voices can sum to";
  }
}

// ---- the render thread ---------------------------------------------------------

struct Counted {
  RenderThreadCounts counts;
  void add(const RenderThreadCounts& c) {
    counts.mallocs += c.mallocs, counts.news += c.news, counts.mutexLocks += c.mutexLocks;
  }
};

// Renders `slices` slices of 256, calling between(k) before slice k off the
// mark, and counts only the renders.
Counted count_renders(Unit& unit, uint32_t slices, const std::function<void(uint32_t)>& between) {
  Counted counted;
  for (uint32_t k = 0; k < slices; ++k) {
    between(k);
    // The buffers are allocated before the mark and freed after the counts are read, so the
    // vectors' own heap use stays out of the result.
    std::vector<float> left(256), right(256);
    AudioBufferListN<2> io;
    // The byte size is 256 frames * 4 bytes per float = 1024 and must follow the slice length.
    io.buffers[0] = AudioBuffer{1, 1024, left.data()};
    io.buffers[1] = AudioBuffer{1, 1024, right.data()};
    uint32_t flags = 0;
    // The mark comes last before the render and is read straight after it. Code moved between the
    // two would be charged to the render.
    RenderThreadMark mark;
    unit.renderBus(&flags, time_at(256.0 * k), 0, 256, io.list());
    counted.add(mark.counts());
  }
  return counted;
}

uint32_t note_on_at(Unit& unit, double at) {
  // The pitch persists across calls and rows and cycles through 40 to 90, so the 20 notes of one
  // run all have different pitches.
  static float pitch = 40;
  pitch = pitch < 90 ? pitch + 1 : 40;
  uint32_t instance = 0;
  EXPECT_EQ(unit.startNoteAt(0, 0, NoteParams{2, pitch, 100}, uint64_t(at), &instance), NoErr);
  return instance;
}

TEST(CustomThreads, RendersAllocateAndLockNothing) {
  static unsigned char bytes[64];
  struct Row {
    const char* why;
    bool instrument;
    uint32_t id;
    const void* fn;
  };
  const Row rows[] = {
      {"effect, sample form", false, PROP_SAMPLE, reinterpret_cast<const void*>(dsp_sample_user)},
      {"effect, buffer form", false, PROP_BUFFER, reinterpret_cast<const void*>(dsp_buffer_half)},
      {"instrument, sample form", true, PROP_SAMPLE, reinterpret_cast<const void*>(dsp_sample_const)},
      {"instrument, buffer form", true, PROP_BUFFER, reinterpret_cast<const void*>(dsp_voice_const)},
  };
  for (const Side& side : SIDES) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(side.why) + ": " + row.why);
      dsp_probe_clear();
      dsp_probe.value = 0.01;
      dsp_probe.voiceEnd = 3;
      EffectRig rig(side.shared, {0.5f, -0.25f});
      // An effect row shares the rig's unit, while an instrument row opens its own. Either way the
      // rest of the body goes through the same pointer.
      std::shared_ptr<Unit> unit = row.instrument ? open_unit<TalvoroCustomMU>(side.shared) : rig.unit;
      ASSERT_NE(unit, nullptr);
      ASSERT_EQ(set_function(*unit, PROP_STATE, dsp_state_zone16), NoErr);
      ASSERT_EQ(unit->setProperty(row.id, ScopeGlobal, 0, row.fn, 4), NoErr);
      // Effect rows make this set as well and must get NoErr, so the id has to be valid in both
      // units.
      ASSERT_EQ(unit->setParameterAt(TalvoroCustomMU::PARAM_RELEASE, ScopeGlobal, 0, 0.002f, 0), NoErr);
      ASSERT_EQ(unit->initialize(), NoErr);
      std::vector<uint32_t> ids;
      // The length 16 + k changes before each slice and runs from 16 to 39, which stays inside the
      // 64 bytes.
      const Counted counted = count_renders(*unit, 24, [&](uint32_t k) {
        // Sets between slices: user bytes, the function again, parameters.
        EXPECT_EQ(unit->setProperty(PROP_USER, ScopeGlobal, 0, bytes, 16 + k), NoErr);
        EXPECT_EQ(unit->setProperty(row.id, ScopeGlobal, 0, row.fn, 4), NoErr);
        EXPECT_EQ(unit->setParameterAt(3, ScopeGlobal, 0, 0.01f * k, 0), NoErr);
        if (!row.instrument) return;
        // 20 notes on their own frames (past 16 they steal), offs later.
        for (uint32_t n = 0; n < 2 && k < 10; ++n) ids.push_back(note_on_at(*unit, 256.0 * k + 17 * n));
        // From slice 12 on, one note per slice is stopped: k = 12 stops ids[0] at frame 3172. The
        // k >= 12 test must come first, because k - 12 is unsigned and would wrap below that.
        if (k >= 12 && k - 12 < ids.size()) {
          EXPECT_EQ(unit->stopNoteAt(0, ids[k - 12], uint64_t(256 * k + 100)), NoErr);
        }
      });
      EXPECT_EQ(counted.counts.total(), 0u) << "mallocs " << counted.counts.mallocs << ", news "
                                            << counted.counts.news << ", locks " << counted.counts.mutexLocks;
      if (row.instrument) {
        // Without this a silent instrument would pass with zero counts. More than 16 state calls
        // also shows that notes beyond the sixteenth got their state.
        EXPECT_GT(dsp_probe.stateCalls, 16u) << "the notes sounded";
      }
    }
  }
}

// ---- tlv-aurender ---------------------------------------------------------

TEST(CustomTools, AuRenderDrivesBothUnitsWithStandIns) {
  // 0.025 * 44100 is 1102.5 frames of attack, so the step is about 0.000254 per frame.
  const double step = 0.4 / (0.025 * 44100) * 0.7;  // the instrument's first frame at velocity 127
  struct Row {
    const char* why;
    std::string plugin;
    std::vector<std::string> flags;
    std::function<float(int64_t frame)> expected;  // both channels
    // A tolerance of 0 turns EXPECT_NEAR into an exact comparison. Only the ramp row needs slack
    // for rounding.
    float tolerance;
    // The default is the full output, 2 slices of 64. The ramp row stops at 100, where its note
    // goes off, since its formula describes the attack only: frame 10 is one step, frame 99 is 90
    // steps.
    int64_t checked = 128;  // frames compared
  };
  const Row rows[] = {
      {"effect: a constant sample function with a state",
       plugin_path<TalvoroCustom>(),
       {"--in", "const:0.5", "--state-fn", "zone16", "--sample-fn", "const:0.25"},
       [](int64_t) { return 0.25f; }, 0},
      {"effect: a sample function without a state passes the input",
       plugin_path<TalvoroCustom>(),
       {"--in", "const:0.5", "--sample-fn", "const:0.25"},
       [](int64_t) { return 0.5f; }, 0},
      {"effect: big is limited to 0", plugin_path<TalvoroCustom>(),
       {"--in", "const:0.5", "--state-fn", "zone16", "--sample-fn", "big"}, [](int64_t) { return 0.0f; }, 0},
      {"effect: a constant buffer function, limited", plugin_path<TalvoroCustom>(),
       {"--in", "const:0.5", "--state-fn", "zone16", "--buffer-fn", "const:-3"}, [](int64_t) { return -0.99f; }, 0},
      {"instrument: a note in the sample form", plugin_path<TalvoroCustomMU>(),
       {"--note", "10:60:127:100", "--state-fn", "zone16", "--sample-fn", "const:1"},
       [step](int64_t i) { return i < 10 ? 0.0f : float(step * double(i - 9)); }, 1e-5f, 100},
      {"instrument: a note in the buffer form ends at its off", plugin_path<TalvoroCustomMU>(),
       {"--note", "10:60:127:100", "--state-fn", "zone16", "--buffer-fn", "const:0.5"},
       [](int64_t i) { return i >= 10 && i < 100 ? 0.5f : 0.0f; }, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Each row gets its own folder, so a run that wrote nothing cannot pass on the previous row's
    // file.
    TempFolder folder;
    std::vector<std::string> args = {row.plugin, "--frames", "64", "--slices", "2", "--out", folder.file("o.wav")};
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    const ToolRun run = run_tool(TLV_AURENDER, args);
    ASSERT_EQ(run.status, 0) << run.err;
    const Wav wav = read_wav(folder.file("o.wav"));
    ASSERT_EQ(wav.channels, 2);
    // Checked with ASSERT because the loop below indexes up to 128 frames and two channels of this
    // file.
    ASSERT_EQ(wav.length(), 128);
    for (int64_t i = 0; i < row.checked; ++i)
      for (int c = 0; c < 2; ++c) EXPECT_NEAR(wav.at(i, c), row.expected(i), row.tolerance) << i << "/" << c;
  }
}

}  // namespace
}  // namespace tlv::test
