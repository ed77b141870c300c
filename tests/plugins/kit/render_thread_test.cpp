// The kit's render paths neither allocate nor lock: an instrument of two
// buses through notes, steals, pedal, bend and a reset, pulled in either bus
// order; an effect bypassed and not; the spectral processor. Every render
// runs marked as the render thread (builds with a sanitizer count only
// operator new).
// Thread: the test's own, rendering as the render thread would.
#include <gtest/gtest.h>

#include <cmath>

#include "RenderThreadCounter.h"
#include "KitFixture.h"
#include "platform/audiounit/EffectUnit.h"
#include "platform/audiounit/InstrumentUnit.h"
#include "platform/audiounit/SpectralProcessor.h"

namespace tlv::au::test {
namespace {

const ComponentDescription COUNTED{TypeMusicDevice, fourcc("cnt "), fourcc("tlvt"), 0, 0};

// A sine voice with a linear release: enough to make stealing choose.
class SineVoice : public SynthNote {
 public:
  void attack(const NoteParams& p) override {
    level_ = p.velocity / 127.0f;
    phase_ = 0;
  }
  float amplitude() override { return level_; }
  Status render(uint64_t, uint32_t frames, AudioBufferList* const* outputs, uint32_t busCount) override {
    const double step = 2.0 * M_PI * frequency() / sampleRate();
    for (uint32_t i = 0; i < frames; ++i) {
      if (state() == Released || state() == FastReleased) {
        level_ -= state() == Released ? 0.01f : 0.1f;
        if (level_ <= 0) {
          noteEnded(i);
          return NoErr;
        }
      }
      const float s = level_ * float(std::sin(phase_));
      phase_ += step;
      for (uint32_t b = 0; b < busCount; ++b)
        for (uint32_t c = 0; c < outputs[b]->numberBuffers; ++c) static_cast<float*>(outputs[b]->buffers[c].data)[i] += s;
    }
    return NoErr;
  }

 private:
  float level_ = 0;
  double phase_ = 0;
};

// Two stereo output buses, so the instrument renders both at once.
class CountedInstrument : public InstrumentUnit {
 public:
  CountedInstrument() : InstrumentUnit(COUNTED, {}, {2, 2}) {}
  Status initialize() override {
    if (Status s = InstrumentUnit::initialize(); s != NoErr) return s;
    setNotes(6, 3, voices_.data());
    return NoErr;
  }

 private:
  std::array<SineVoice, 6> voices_;
};

class PassEffect : public EffectUnit {
 public:
  PassEffect() : EffectUnit(ComponentDescription{TypeEffect, fourcc("pass"), fourcc("tlvt"), 0, 0}) {}
};

// What one block of `bus` called that a render must not, rendered into the
// unit's own buffers.
uint64_t counted_render(Unit& unit, uint32_t bus, uint64_t at, uint32_t frames) {
  const TimeStamp ts = block_stamp(at);
  AudioBufferListN<Unit::MAX_ELEMENTS> io;
  io.numberBuffers = unit.outputChannels(bus);
  uint32_t flags = 0;
  tlv::test::RenderThreadMark mark;
  EXPECT_EQ(unit.renderBus(&flags, ts, bus, frames, io.list()), NoErr);
  return mark.counts().total();
}

TEST(KitRenderThreadTest, RendersNeitherAllocateNorLock) {
  constexpr uint32_t FRAMES = 128;
  CountedInstrument instrument;
  ASSERT_EQ(instrument.initialize(), NoErr);
  PassEffect effect;
  ConstantSource source({0.5f, 0.25f});
  ASSERT_EQ(source.initialize(), NoErr);
  const InputSource from{&source, 0, {nullptr, nullptr}};
  effect.setInputSource(0, &from);
  ASSERT_EQ(effect.initialize(), NoErr);
  const uint32_t on = 1, off = 0;
  uint64_t calls = 0;
  for (uint32_t block = 0; block < 40; ++block) {
    const uint64_t at = uint64_t(block) * FRAMES;
    // Five notes a block on three sounding voices: steals every block.
    for (uint8_t k = 0; k < 5; ++k) {
      ASSERT_EQ(instrument.midiEventAt(0x90, uint8_t(48 + (block * 5 + k) % 40), uint8_t(20 + 20 * k), at + 20 * k),
                NoErr);
      ASSERT_EQ(instrument.midiEventAt(0x80, uint8_t(48 + (block * 5 + k) % 40), 0, at + 20 * k + 50), NoErr);
    }
    ASSERT_EQ(instrument.midiEventAt(0xB0, 64, block % 2 == 0 ? 127 : 0, at + 7), NoErr);
    ASSERT_EQ(instrument.midiEventAt(0xE0, uint8_t(block), uint8_t(block * 3), at + 9), NoErr);
    if (block == 30) {
      ASSERT_EQ(instrument.reset(ScopeGlobal, 0), NoErr);
    }
    calls += counted_render(instrument, block % 2, at, FRAMES);
    calls += counted_render(instrument, 1 - block % 2, at, FRAMES);
    ASSERT_EQ(effect.setProperty(PropBypassEffect, ScopeGlobal, 0, block % 3 == 0 ? &on : &off, 4), NoErr);
    calls += counted_render(effect, 0, at, FRAMES);
  }
  EXPECT_EQ(calls, 0u);

  auto spectral = SpectralProcessor::make(1024, 512, 2, FRAMES);
  ASSERT_NE(spectral, nullptr);
  std::vector<float> left(FRAMES, 0.5f), right(FRAMES, -0.5f), magnitudes(2 * 512);
  AudioBufferListN<2> in;
  in.buffers[0] = AudioBuffer{1, FRAMES * 4, left.data()};
  in.buffers[1] = AudioBuffer{1, FRAMES * 4, right.data()};
  AudioBufferListN<2> out;
  out.buffers[0] = AudioBuffer{1, 512 * 4, magnitudes.data()};
  out.buffers[1] = AudioBuffer{1, 512 * 4, magnitudes.data() + 512};
  tlv::test::RenderThreadMark mark;
  for (int block = 0; block < 20; ++block) {
    spectral->processForwards(FRAMES, in.list());
    float lo = 0, hi = 0;
    spectral->getMagnitude(out.list(), &lo, &hi);
  }
  EXPECT_EQ(mark.counts().total(), 0u);
}

}  // namespace
}  // namespace tlv::au::test
