// The frame-rate limit by hand: which packet times of a 30 frames/s camera
// pass at each rate, the first frame under rate 1 passing alone, and
// microsecond stamps past a 32-bit count's wrap.
#include <gtest/gtest.h>

#include <vector>

#include "LiveVideo/RateLimit.h"

namespace tlv_test {
namespace {

using tlv::livevideo::RateLimit;

// The packets of 0 .. count - 1 frame durations that pass.
std::vector<int64_t> passing(float rate, int64_t timeScale, int64_t step, int count, int64_t origin = 0) {
  RateLimit limit;
  limit.reset(rate, timeScale);
  std::vector<int64_t> kept;
  for (int i = 0; i < count; i++)
    if (limit.admit(origin + i * step)) kept.push_back(i);
  return kept;
}

TEST(RateLimitTest, PacketsThatPassAtEachRate) {
  struct row {
    float rate;
    int count;
    std::vector<int64_t> kept;
    const char* why;
  } rows[] = {
      {0, 6, {0, 1, 2, 3, 4, 5}, "rate 0 keeps every frame"},
      {30, 6, {0, 1, 2, 3, 4, 5}, "the camera's own rate keeps every frame"},
      // Frame 1 rounds up to time 2, a whole frame of 15/s after 0; from
      // there every other frame.
      {15, 8, {0, 1, 3, 5, 7}, "half the camera's rate: every other frame"},
      {10, 10, {0, 2, 5, 8}, "a third of it: one in three, rounded to the nearest"},
      {-5, 3, {0, 1, 2}, "a negative rate counts as no limit"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(passing(r.rate, 30, 1, r.count), r.kept);
  }
}

TEST(RateLimitTest, UnderOneFramePerSecondTheFirstFrameStandsAlone) {
  // At 0.5/s every packet of the first second rounds to time 0: a "no frame
  // yet" taken from a last time of 0 would let all 30 of them pass.
  const std::vector<int64_t> kept = passing(0.5f, 30, 1, 60);
  EXPECT_EQ(kept, (std::vector<int64_t>{0, 30})) << "frame 30 rounds to 2 s, a whole frame past 0";
  EXPECT_EQ(passing(0.5f, 30, 1, 240).size(), 5u) << "one frame in every 2 s of 8 s, and the first";
}

TEST(RateLimitTest, MicrosecondStampsPastThirtySixMinutes) {
  // 2^32 microseconds is 71.6 minutes of an unsigned count, 35.8 of a
  // signed one: 40 minutes in, the limit still keeps every other frame.
  const int64_t fortyMinutes = 40LL * 60 * 1000000;
  const std::vector<int64_t> kept = passing(15, 1000000, 33333, 8, fortyMinutes);
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.size(), 4u);
}

}  // namespace
}  // namespace tlv_test
