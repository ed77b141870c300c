// Where a JACK cycle's samples fall (FrameMap) and one port's waiting
// messages written each at its frame (TimedOutput): derived by hand from a
// device period and a cycle laid out in each row.
// Thread: the test's, standing for the JACK process thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "platform/midi/TimedOutput.h"

namespace tlv_test {
namespace {

using tlv::audio::PeriodStamp;
using tlv::midi::AT_ONCE;
using tlv::midi::FrameMap;
using tlv::midi::TimedOutput;

constexpr int64_t NEVER = INT64_MIN;

PeriodStamp on_frames(uint64_t sample, uint32_t frame) {
  PeriodStamp s;
  s.sample = sample;
  s.rate = 44100;
  s.frames = 64;
  s.serverFrame = frame;
  s.onServerFrames = true;
  return s;
}

TEST(FrameMapTest, SamplesFallWhereTheDevicesPeriodSays) {
  // A 48 kHz device whose period began at sample 1000, 1 s on the monotonic
  // clock; a 480-frame cycle (10 ms) that began 5 ms later, at sample 1240.
  PeriodStamp timed;
  timed.sample = 1000;
  timed.ns = 1000000000;
  timed.rate = 48000;
  timed.frames = 256;
  const PeriodStamp sameCycle = on_frames(10000, 5000), lastCycle = on_frames(10000, 4936),
                    wrapped = on_frames(10000, 0xFFFFFFF0u);
  struct row {
    const PeriodStamp* stamp;
    uint32_t cycleStart;
    int64_t due;
    int64_t offset;
    const char* why;
  };
  const row rows[] = {
      {&sameCycle, 5000, 10000, 0, "the device's period is this cycle: its first sample at frame 0"},
      {&sameCycle, 5000, 10063, 63, "the cycle's last frame"},
      {&sameCycle, 5000, 10064, 64, "the next cycle's first"},
      {&lastCycle, 5000, 10064, 0, "a period stamped in the cycle before (the device ran first or not yet)"},
      {&lastCycle, 5000, 10000, -64, "a sample already past"},
      {&wrapped, 0x10, 10032, 0, "the server's frames wrap at 32 bits"},
      {&timed, 0, 1240, 0, "another device: through the clocks' times, the sample at the cycle's start"},
      {&timed, 0, 1480, 240, "5 ms into the cycle"},
      {&timed, 0, 1000, -240, "the period's own first sample, 5 ms before the cycle"},
      {&timed, 0, AT_ONCE, NEVER, "no time: at once"},
      {&sameCycle, 5000, AT_ONCE, NEVER, "no time on server frames either"},
      {nullptr, 5000, 10000, NEVER, "no period yet: everything at once"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    const FrameMap map = r.stamp == &timed ? FrameMap::of(r.stamp, r.cycleStart, 480, 1005000000, 10000000)
                                           : FrameMap::of(r.stamp, r.cycleStart, 64, 0, 0);
    EXPECT_EQ(map.offset(r.due), r.offset);
  }
}

// One port over cycles of 64 frames, sample s at frame s (cycle k holds the
// samples 64k to 64k + 63): what each cycle writes, as "offset:byte".
class TimedOutputTest : public ::testing::Test {
 protected:
  void take(int64_t due, uint8_t byte) {
    uint8_t* to = out.take(due, 1);
    ASSERT_NE(to, nullptr);
    *to = byte;
  }
  std::vector<std::string> cycle(uint32_t k, size_t room = 1000) {
    const PeriodStamp stamp = on_frames(0, 0);
    const FrameMap map = FrameMap::of(&stamp, k * 64, 64, 0, 0);
    std::vector<std::string> written;
    out.emit(map, 64, [&](uint32_t at, const uint8_t* bytes, uint32_t length) {
      if (written.size() == room) return false;
      written.push_back(std::to_string(at) + ":" + std::to_string(bytes[0]) + (length == 1 ? "" : "+"));
      return true;
    });
    return written;
  }
  TimedOutput out;
};

TEST_F(TimedOutputTest, EachMessageGoesAtItsFrame) {
  struct message {
    int64_t due;
    uint8_t byte;
  };
  struct row {
    std::vector<message> taken;
    size_t room;  // events the first cycle's buffer holds
    std::vector<std::string> first, second;  // cycles 1 and 2 (samples 64 to 191)
    const char* why;
  };
  const row rows[] = {
      {{{64, 1}, {100, 2}, {127, 3}}, 1000, {"0:1", "36:2", "63:3"}, {}, "in order, each at its offset"},
      {{{110, 1}, {70, 2}}, 1000, {"6:2", "46:1"}, {}, "taken out of order, written in due order"},
      {{{80, 1}, {80, 2}, {80, 3}}, 1000, {"16:1", "16:2", "16:3"}, {}, "equal samples keep the order they came in"},
      {{{100, 1}, {10, 2}, {AT_ONCE, 3}}, 1000, {"0:3", "0:2", "36:1"}, {},
       "at once before all, then a late one at 0, both before the cycle's own"},
      {{{70, 1}, {140, 2}, {191, 3}}, 1000, {"6:1"}, {"12:2", "63:3"}, "a later cycle's wait for it"},
      {{{70, 1}, {80, 2}, {90, 3}}, 2, {"6:1", "16:2"}, {"0:3"}, "a full buffer: the rest is late in the next cycle"},
      {{{64, 1}, {64 + TimedOutput::FAR_AHEAD + 1, 2}}, 1000, {"0:1", "0:2"}, {},
       "mapped too far ahead (the clock jumped): at once, never before the one before it"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    for (const message& m : r.taken) take(m.due, m.byte);
    EXPECT_EQ(cycle(1, r.room), r.first);
    EXPECT_EQ(cycle(2), r.second);
    EXPECT_EQ(out.waiting(), 0u);
  }
}

// Messages longer than one byte keep their bytes whole through the packing
// that follows each cycle, also when they came out of order.
TEST_F(TimedOutputTest, BytesStayWithTheirMessages) {
  const std::vector<std::vector<uint8_t>> messages = {{0xF0, 1, 2, 3, 0xF7}, {0x90, 60, 100}, {0xC0, 5}};
  const int64_t dues[] = {150, 70, 140};
  for (size_t i = 0; i < messages.size(); i++) {
    uint8_t* to = out.take(dues[i], uint32_t(messages[i].size()));
    ASSERT_NE(to, nullptr);
    std::copy(messages[i].begin(), messages[i].end(), to);
  }
  std::vector<std::vector<uint8_t>> written;
  for (uint32_t k = 1; k <= 2; k++) {
    const PeriodStamp stamp = on_frames(0, 0);
    out.emit(FrameMap::of(&stamp, k * 64, 64, 0, 0), 64, [&](uint32_t, const uint8_t* bytes, uint32_t length) {
      written.emplace_back(bytes, bytes + length);
      return true;
    });
  }
  EXPECT_EQ(written, (std::vector<std::vector<uint8_t>>{messages[1], messages[2], messages[0]}));
}

TEST_F(TimedOutputTest, AFullPortTakesNoMore) {
  for (size_t i = 0; i < TimedOutput::EVENTS; i++) ASSERT_NE(out.take(1000, 1), nullptr);
  EXPECT_EQ(out.take(1000, 1), nullptr) << "every slot taken";
  TimedOutput bytes;
  ASSERT_NE(bytes.take(1000, TimedOutput::BYTES - 1), nullptr);
  EXPECT_EQ(bytes.take(1000, 2), nullptr) << "the bytes' room taken";
  EXPECT_NE(bytes.take(1000, 1), nullptr) << "the last byte";
}

// The JACK process thread's part allocates nothing.
TEST_F(TimedOutputTest, TakingAndWritingAllocateNothing) {
  if (!tlv::test::COUNTING_ALLOCATOR) GTEST_SKIP() << "the sanitizer's allocator counts nothing";
  const PeriodStamp stamp = on_frames(0, 0);
  size_t written = 0;
  tlv::test::AllocationCount count;
  for (int64_t i = 0; i < 500; i++) take(i % 2 ? 64 + i : 400 - i, uint8_t(i));
  for (uint32_t k = 1; k < 10; k++)
    written += out.emit(FrameMap::of(&stamp, k * 64, 64, 0, 0), 64, [](uint32_t, const uint8_t*, uint32_t) { return true; });
  EXPECT_EQ(count.allocations(), 0u);
  EXPECT_EQ(written, 500u);
}

}  // namespace
}  // namespace tlv_test
