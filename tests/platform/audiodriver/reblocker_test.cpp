// The re-blocker: whatever period the device asks for, the graph renders
// whole blocks, the device plays the rendered stream without a gap, and the
// input reaches the graph in order behind a fixed latency.
#include <gtest/gtest.h>

#include <vector>

#include "platform/audiodriver/Reblocker.h"

namespace {

TEST(Reblocker, DevicePeriodsBecomeWholeBlocksWithAFixedLatency) {
  constexpr uint32_t FRAMES = 512;
  struct row {
    std::vector<uint32_t> periods;  // repeated in turn
    uint32_t inputLatency;          // frames of silence before the device's first input frame
    const char* why;
  };
  const row rows[] = {
      {{512}, 0, "the block length passes straight through"},
      {{256}, FRAMES - 1, "a JACK server at 256"},
      {{1024}, FRAMES - 1, "a JACK server at 1024"},
      {{300, 17, 1500}, FRAMES - 1, "uneven periods, one larger than two blocks"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    uint64_t rendered = 0;  // frames the graph rendered
    bool inputInOrder = true;
    // The graph writes its running frame number + 1 and checks that its
    // input carries the device's frame numbers (+ 1) behind the latency.
    tlv::audio::Reblocker rb(FRAMES, 1, 1, [&](const float* const* in, float* const* out) {
      for (uint32_t i = 0; i < FRAMES; ++i) {
        const uint64_t g = rendered + i;
        out[0][i] = float(g + 1);
        inputInOrder = inputInOrder && in[0][i] == (g < r.inputLatency ? 0.0f : float(g - r.inputLatency + 1));
      }
      rendered += FRAMES;
    });
    uint64_t device = 0;  // frames the device consumed
    bool delayed = true;  // output matches the rendered stream
    for (int k = 0; k < 40; ++k) {
      const uint32_t n = r.periods[size_t(k) % r.periods.size()];
      std::vector<float> in(n), out(n, -1.0f);
      for (uint32_t i = 0; i < n; ++i) in[i] = float(device + i + 1);
      const float* ins[] = {in.data()};
      float* outs[] = {out.data()};
      rb.process(ins, outs, n);
      for (uint32_t i = 0; i < n; ++i) delayed = delayed && out[i] == float(device + i + 1);
      device += n;
    }
    EXPECT_TRUE(delayed) << "the device plays every rendered frame once, in order";
    EXPECT_TRUE(inputInOrder);
    EXPECT_EQ(rendered % FRAMES, 0u);
    EXPECT_GE(rendered, device) << "whole blocks only, ahead of the device by less than one";
    EXPECT_LT(rendered, device + FRAMES);
  }
}

}  // namespace
