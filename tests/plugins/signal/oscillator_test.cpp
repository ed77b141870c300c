// The oscillator on its static class and through its shared object: the
// first slice's glide, steady frequency, amplitude glides, the waveforms'
// ranges and their values against their formulas in double, amplitude and
// frequency modulation (a negative or very large total frequency keeps the
// phase in one turn), and renders that neither allocate nor lock.
// Thread: the test's own renders as the render thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "RenderThreadCounter.h"
#include "SignalFixture.h"
#include "TalvoroOscillator.h"

namespace tlv::test {
namespace {

using namespace au;
using plugins::TalvoroOscillator;

constexpr uint32_t N = 256;
constexpr double RATE = 44100.0;

struct OscillatorRig {
  OscillatorRig(bool shared, std::optional<float> am = {}, std::optional<float> fm = {}, bool failingAm = false)
      : rig(SignalRig::of<TalvoroOscillator>(shared, {2, 2}, {2})) {
    if (rig.unit == nullptr) return;
    if (failingAm) rig.feedFailing(0, 2);
    if (am) rig.feed(0, {*am, *am});
    if (fm) rig.feed(1, {*fm, *fm});
  }
  bool ready() { return rig.unit != nullptr && rig.unit->initialize() == NoErr; }
  void param(uint32_t id, float value) { EXPECT_EQ(rig.unit->setParameterAt(id, ScopeGlobal, 0, value, 0), NoErr); }
  // The next slice's left channel (the right must match it).
  std::vector<float> next(uint32_t frames = N) {
    const Slice s = render_slice(*rig.unit, 0, at, frames);
    at += frames;
    EXPECT_EQ(s.status, NoErr);
    EXPECT_EQ(s.channels.size(), 2u);
    if (s.channels.size() != 2) return {};
    EXPECT_EQ(s.channels[0], s.channels[1]) << "every channel carries the waveform";
    return s.channels[0];
  }
  SignalRig rig;
  double at = 0;
};

// The frequency a ramp (waveform 3, amplitude `amp`) moved at between frames
// i and i + 1: a / pi rises by 2 f / rate per frame.
double ramp_hertz(const std::vector<float>& out, uint32_t i, double amp) {
  double d = (double(out[i + 1]) - out[i]) / amp;
  if (d < -1.0) d += 2.0;  // the angle wrapped
  return d * RATE / 2.0;
}

TEST(Oscillator, FirstSliceGlidesUpFromItsStartThenHolds440) {
  for (const Side& side : SIDES) {
    SCOPED_TRACE(side.why);
    OscillatorRig osc(side.shared);
    ASSERT_TRUE(osc.ready());
    osc.param(TalvoroOscillator::PARAM_WAVEFORM, 3);
    const std::vector<float> first = osc.next(), second = osc.next();
    ASSERT_EQ(first.size(), N);
    EXPECT_EQ(first[0], 0.0f) << "a fresh unit starts at phase 0";
    for (uint32_t i = 0; i + 1 < N; ++i) {
      const double f = TalvoroOscillator::FIRST_FREQUENCY + (440.0 - TalvoroOscillator::FIRST_FREQUENCY) * (i + 1) / N;
      ASSERT_NEAR(ramp_hertz(first, i, 0.7), f, 0.05) << "frame " << i;
    }
    for (uint32_t i = 0; i + 1 < N; ++i) ASSERT_NEAR(ramp_hertz(second, i, 0.7), 440.0, 0.05) << "frame " << i;
  }
}

TEST(Oscillator, SineAt440AfterTheFirstSliceAndAmplitudeGlidesToZero) {
  for (const Side& side : SIDES) {
    SCOPED_TRACE(side.why);
    OscillatorRig osc(side.shared);
    ASSERT_TRUE(osc.ready());
    osc.next();
    // Steady: a sine of 440 Hz at 0.7, 100.227 frames a cycle.
    std::vector<float> steady;
    for (int k = 0; k < 4; ++k) {
      const std::vector<float> s = osc.next();
      steady.insert(steady.end(), s.begin(), s.end());
    }
    const auto [lo, hi] = std::minmax_element(steady.begin(), steady.end());
    EXPECT_NEAR(*hi, 0.7, 1e-3);
    EXPECT_NEAR(*lo, -0.7, 1e-3);
    for (uint32_t i = 0; i + 1 < steady.size(); ++i) {
      // sin(a + w) = sin a cos w + cos a sin w, with cos a from the sign of the slope.
      const double w = 2.0 * M_PI * 440.0 / RATE;
      const double s = steady[i] / 0.7, c = std::sqrt(std::max(0.0, 1.0 - s * s));
      const double next = steady[i + 1] / 0.7;
      const double up = s * std::cos(w) + c * std::sin(w), down = s * std::cos(w) - c * std::sin(w);
      ASSERT_LT(std::min(std::abs(next - up), std::abs(next - down)), 2e-3) << "frame " << i;
    }
    // Amplitude 0.7 -> 0 reaches 0 at the slice's last frame, linearly (square wave: |s| is the amplitude).
    osc.param(TalvoroOscillator::PARAM_WAVEFORM, 2);
    osc.param(TalvoroOscillator::PARAM_AMPLITUDE, 0);
    const std::vector<float> fall = osc.next();
    for (uint32_t i = 0; i < N; ++i) {
      if (fall[i] == 0.0f) continue;  // sin exactly 0
      ASSERT_NEAR(std::abs(fall[i]), 0.7 * (1.0 - double(i + 1) / N), 1e-5) << "frame " << i;
    }
    EXPECT_EQ(fall[N - 1], 0.0f);
    EXPECT_EQ(osc.next(), std::vector<float>(N, 0.0f));
  }
}

struct RangeRow {
  const char* why;
  float waveform, pulseWidth;
  std::optional<float> am, fm;
  bool failingAm;
  std::vector<float> values;  // when not empty, the only values allowed (after the first slice)
  float low, high;            // every sample in [low, high]
};

TEST(Oscillator, WaveformsAndModulationStayInTheirRange) {
  const float A = 0.7f;
  const RangeRow rows[] = {
      {"sine", 0, 0, {}, {}, false, {}, -A, A},
      {"triangle: asin of sin", 1, 0, {}, {}, false, {}, -A * 1.5707964f, A * 1.5707964f},
      {"square", 2, 0, {}, {}, false, {-A, 0.0f, A}, -A, A},
      {"2.9 selects the square", 2.9f, 0, {}, {}, false, {-A, 0.0f, A}, -A, A},
      {"ramp 0 towards 2", 3, 0, {}, {}, false, {}, 0.0f, 2 * A},
      {"pulse width 0: 1 where the sine is not negative", 4, 0, {}, {}, false, {0.0f, A}, 0.0f, A},
      {"waveform 7 is silence", 7, 0, {}, {}, false, {0.0f}, 0.0f, 0.0f},
      {"AM 0.5 halves the sine", 0, 0, 0.5f, {}, false, {}, -A / 2, A / 2},
      {"a failed AM pull is no AM", 0, 0, {}, {}, true, {}, -A, A},
      {"FM -880: the ramp runs backwards within one turn", 3, 0, {}, -880.0f, false, {}, 0.0f, 2 * A},
      {"FM far above the rate: still one turn", 3, 0, {}, 150000.0f, false, {}, 0.0f, 2 * A},
  };
  for (const Side& side : SIDES)
    for (const RangeRow& row : rows) {
      SCOPED_TRACE(std::string(side.why) + ": " + row.why);
      OscillatorRig osc(side.shared, row.am, row.fm, row.failingAm);
      ASSERT_TRUE(osc.ready());
      osc.param(TalvoroOscillator::PARAM_WAVEFORM, row.waveform);
      osc.param(TalvoroOscillator::PARAM_PULSE_WIDTH, row.pulseWidth);
      osc.next();
      std::vector<float> all;
      // 40 slices of 1024: nearly a second, long enough for a phase run
      // off to infinity to lose the angle's precision.
      for (int k = 0; k < 40; ++k) {
        const std::vector<float> s = osc.next(1024);
        all.insert(all.end(), s.begin(), s.end());
      }
      const auto [lo, hi] = std::minmax_element(all.begin(), all.end());
      EXPECT_GE(*lo, row.low - 1e-6f);
      EXPECT_LE(*hi, row.high + 1e-6f);
      // Reaching both ends: the waveform really moves over the whole range.
      EXPECT_NEAR(*lo, row.low, 0.01);
      EXPECT_NEAR(*hi, row.high, 0.01);
      for (float x : all) {
        if (row.values.empty()) break;
        ASSERT_NE(std::find(row.values.begin(), row.values.end(), x), row.values.end()) << x;
      }
    }
}

// Each waveform over whole turns against its formula in double at the
// float angles the unit uses. A first slice of one frame ends every glide
// on that frame, its last, so from there the phase steps by 2 pi 440/44100
// a frame, kept within one turn, and each frame's angle is that phase
// rounded to float. 2205 frames hold 22 turns, so the run passes each of
// those 2205 angles four times, within 7e-4 rad of the triangle's peaks,
// where asinf(sinf(a)) is off by far more than the tolerance.
TEST(Oscillator, WaveformsMatchTheirDoubleFormulasOverWholeTurns) {
  constexpr uint32_t SLICES = 9, FRAMES = SLICES * 1024;
  constexpr double TURN = 2.0 * M_PI, STEP = TURN * 440.0 / RATE;
  std::vector<float> angles(FRAMES);
  double phase = STEP;  // after the first slice's one frame, at angle 0
  for (float& a : angles) {
    a = float(phase);
    phase += STEP;
    if (phase >= TURN) phase -= TURN;
  }
  double coarse = 0;  // how far asinf(sinf(a)) strays from asin(sin(a)) here
  for (float a : angles) coarse = std::max(coarse, std::abs(double(asinf(sinf(a))) - std::asin(std::sin(double(a)))));
  EXPECT_GT(coarse, 1e-5) << "the run must come near the triangle's peaks";
  // A width on a rising edge that the float sine misjudges: sin(a) lies
  // just below the width, sinf(a) rounds onto it.
  float edge = 0;
  for (float a : angles) {
    const double s = std::sin(double(a));
    if (a > 0.1f && a < 1.4f && double(float(s)) > s && sinf(a) >= float(s)) {
      edge = float(s);
      break;
    }
  }
  ASSERT_NE(edge, 0.0f) << "no frame sits on a rising edge the float sine misjudges";

  using Wave = double (*)(double a, double width);
  struct Row {
    const char* why;
    float waveform, width;
    Wave wave;
  };
  const Wave sine = [](double a, double) { return std::sin(a); };
  const Wave pulse = [](double a, double w) { return std::sin(a) >= w ? 1.0 : 0.0; };
  const Row rows[] = {
      {"sine", 0, 0, sine},
      {"triangle: asin(sin a), near its peaks too", 1, 0, [](double a, double) { return std::asin(std::sin(a)); }},
      {"square: the sign of the sine", 2, 0,
       [](double a, double) { return std::sin(a) > 0 ? 1.0 : std::sin(a) < 0 ? -1.0 : 0.0; }},
      {"ramp: a / pi", 3, 0, [](double a, double) { return a / M_PI; }},
      {"pulse of width 0: edges at 0 and pi", 4, 0, pulse},
      {"pulse of width 0.5", 4, 0.5f, pulse},
      {"pulse of width 0.97: narrow, near the sine's peak", 4, 0.97f, pulse},
      {"pulse whose edge falls on a frame", 4, edge, pulse},
  };
  const double A = 0.7f;  // the default amplitude, reached in the first slice
  for (const Side& side : SIDES)
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(side.why) + ": " + row.why);
      OscillatorRig osc(side.shared);
      ASSERT_TRUE(osc.ready());
      osc.param(TalvoroOscillator::PARAM_WAVEFORM, row.waveform);
      osc.param(TalvoroOscillator::PARAM_PULSE_WIDTH, row.width);
      ASSERT_EQ(osc.next(1), std::vector<float>{float(A * row.wave(0.0, row.width))});
      std::vector<float> all;
      for (uint32_t k = 0; k < SLICES; ++k) {
        const std::vector<float> s = osc.next(1024);
        all.insert(all.end(), s.begin(), s.end());
      }
      ASSERT_EQ(all.size(), FRAMES);
      for (uint32_t i = 0; i < FRAMES; ++i) {
        const double want = A * row.wave(double(angles[i]), double(row.width));
        if (std::abs(all[i] - want) > 1e-6 * A) {
          ADD_FAILURE() << "frame " << i << " at angle " << angles[i] << ": " << all[i] << " where " << want;
          break;
        }
      }
    }
}

TEST(Oscillator, PulseWidthZeroIsHighForTheNonNegativeHalf) {
  for (const Side& side : SIDES) {
    SCOPED_TRACE(side.why);
    OscillatorRig pulse(side.shared), ramp(side.shared);
    ASSERT_TRUE(pulse.ready());
    ASSERT_TRUE(ramp.ready());
    pulse.param(TalvoroOscillator::PARAM_WAVEFORM, 4);
    ramp.param(TalvoroOscillator::PARAM_WAVEFORM, 3);
    for (int k = 0; k < 3; ++k) {
      const std::vector<float> p = pulse.next(), r = ramp.next();
      for (uint32_t i = 0; i < N; ++i) {
        const double a = r[i] / 0.7 * M_PI;  // the same angle, read from the ramp
        if (std::abs(a - M_PI) < 1e-4 || a < 1e-4 || a > 2 * M_PI - 1e-4) continue;  // at a zero of the sine
        ASSERT_EQ(p[i], a < M_PI ? 0.7f : 0.0f) << "slice " << k << " frame " << i << " angle " << a;
      }
    }
  }
}

TEST(Oscillator, PhaseOffsetShiftsTheAngleByItsTurnsAfterItsGlide) {
  struct Row {
    const char* why;
    float offset;  // turns
    double shift;  // of the ramp a / pi, which rises by 2 per turn
  };
  const Row rows[] = {
      {"a quarter turn", 0.25f, 0.5},
      {"half a turn", 0.5f, 1.0},
      {"a whole turn is none", 1.0f, 0.0},
  };
  for (const Side& side : SIDES)
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(side.why) + ": " + row.why);
      OscillatorRig shifted(side.shared), plain(side.shared);
      ASSERT_TRUE(shifted.ready());
      ASSERT_TRUE(plain.ready());
      for (OscillatorRig* osc : {&shifted, &plain}) {
        osc->param(TalvoroOscillator::PARAM_WAVEFORM, 3);
        osc->param(TalvoroOscillator::PARAM_AMPLITUDE, 1);
      }
      shifted.param(TalvoroOscillator::PARAM_PHASE_OFFSET, row.offset);
      shifted.next();
      plain.next();
      const std::vector<float> a = shifted.next(), b = plain.next();
      for (uint32_t i = 0; i < N; ++i) {
        double expect = b[i] + row.shift;
        if (expect >= 2.0) expect -= 2.0;
        double d = std::abs(a[i] - expect);
        d = std::min(d, 2.0 - d);  // 0 and 2 are the same angle
        ASSERT_LT(d, 1e-4) << "frame " << i;
      }
    }
}

TEST(Oscillator, FmCancellingTheFrequencyStopsThePhase) {
  for (const Side& side : SIDES) {
    SCOPED_TRACE(side.why);
    OscillatorRig osc(side.shared, {}, -440.0f);
    ASSERT_TRUE(osc.ready());
    osc.next();
    osc.next();  // the frequency state settles on 440
    const std::vector<float> dc = osc.next(1024);
    for (uint32_t i = 0; i < dc.size(); ++i) ASSERT_EQ(dc[i], dc[0]) << "frame " << i;
    EXPECT_GE(dc[0], -0.7f);
    EXPECT_LE(dc[0], 0.7f);
  }
}

TEST(Oscillator, ParameterInfo) {
  struct Row {
    const char* why;
    ParameterDescription parameter;  // each starts at the default it describes
  };
  const Row rows[] = {
      {"amplitude", {0, "Amplitude", UnitLinearGain, 0, 10000, 0.7f, 0}},
      {"frequency", {1, "Frequency", UnitHertz, 0, 20000, 440, 0}},
      {"waveform", {2, "WaveForm", UnitIndexed, 0, 4, 0, 0}},
      {"pulse width", {3, "PulseWidth", UnitLinearGain, 0, 1, 0, 0}},
      {"phase offset", {4, "PhaseOffset", UnitGeneric, 0, 1, 0, 0}},
  };
  for (const Side& side : SIDES) {
    std::shared_ptr<Unit> unit = open_unit<TalvoroOscillator>(side.shared);
    ASSERT_NE(unit, nullptr);
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(side.why) + ": " + row.why);
      expect_parameter(*unit, row.parameter, row.parameter.infoDefault);
      EXPECT_EQ(unit->getParameterValueStrings(ScopeGlobal, row.parameter.id), ErrInvalidProperty);
      ParameterInfo wrong{};
      EXPECT_EQ(unit->getParameterInfo(ScopeInput, row.parameter.id, wrong), ErrInvalidParameter);
    }
    ParameterInfo info{};
    EXPECT_EQ(unit->getParameterInfo(ScopeGlobal, 5, info), ErrInvalidParameter);
    EXPECT_EQ(unit->version(), 0x00010000u);
    EXPECT_FALSE(unit->supportsTail());
  }
}

TEST(Oscillator, RendersNeitherAllocateNorLock) {
  for (const Side& side : SIDES) {
    SCOPED_TRACE(side.why);
    OscillatorRig osc(side.shared, 0.5f, 3.0f);
    ASSERT_TRUE(osc.ready());
    std::vector<float> left(N), right(N);
    AudioBufferListN<2> io;
    io.buffers[0] = AudioBuffer{1, N * 4, left.data()};
    io.buffers[1] = AudioBuffer{1, N * 4, right.data()};
    uint64_t calls = 0;
    for (uint32_t slice = 0; slice < 4; ++slice) {
      uint32_t flags = 0;
      const TimeStamp ts = time_at(slice * N);
      RenderThreadMark mark;
      ASSERT_EQ(osc.rig.unit->renderBus(&flags, ts, 0, N, io.list()), NoErr);
      calls += mark.counts().total();
    }
    EXPECT_EQ(calls, 0u);
  }
}

}  // namespace
}  // namespace tlv::test
