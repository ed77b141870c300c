// The sample clock on the null device, whose wakes a test clock places: it
// stays on the device's deadline sequence through a late wake the device
// catches up on and through one it cannot (the samples skipped are reported,
// at most once a second of the clock); a catch-up renders up to 100 ms of
// periods at every block size; and the queue thread takes the priority just
// below the render thread's, or says in one line why not.
// Thread: the test's; the host's render and queue threads run beside it.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CPPBridge/CPPBridge.h"
#include "HostCapture.h"
#include "StepClock.h"
#include "platform/audiounit/OutputUnit.h"

namespace tlv_test {
namespace {

constexpr uint64_t START = 1000000000000ull;  // nanoseconds
constexpr uint32_t RATE = 44100, FRAMES = 512;

uint64_t deadline(uint64_t n, uint32_t frames = FRAMES) {
  return START + uint64_t((unsigned __int128)n * frames * 1000000000u / RATE);
}

uint64_t periods_due(uint64_t now, uint32_t frames = FRAMES) {
  uint64_t n = 0;
  while (deadline(n + 1, frames) <= now) ++n;
  return n;
}

// Notifications as they come, each with the clock when it came.
class Notices {
 public:
  Notices() {
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = this;
    CPPBridge::setSink(&Notices::sink);
  }
  ~Notices() {
    CPPBridge::setSink(nullptr);
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = nullptr;
  }
  struct Line {
    std::string text;
    uint64_t clock;
  };
  // The lines holding `part`, once there are `count` of them (or after ten
  // seconds, however many there are).
  std::vector<Line> waitFor(const std::string& part, size_t count) {
    for (int i = 0; i < 10000; ++i) {
      std::vector<Line> found = with(part);
      if (found.size() >= count) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return with(part);
  }
  std::vector<Line> with(const std::string& part) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Line> out;
    for (const Line& l : lines_)
      if (l.text.find(part) != std::string::npos) out.push_back(l);
    return out;
  }

 private:
  static void sink(CPPBridge::Style style, const char* text, size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (current_ == nullptr || style != CPPBridge::Style::notification) return;
    std::string line(text, n);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    current_->lines_.push_back({line, tlv::AUHost::now()});
  }
  static inline std::mutex mutex_;
  static inline Notices* current_ = nullptr;
  std::vector<Line> lines_;
};

uint64_t blocks_rendered() {
  auto* out = dynamic_cast<tlv::au::OutputUnit*>(HostOver::host().getGraph()->unit(HostOver::host().outputNode).get());
  return out != nullptr ? out->blocksRendered() : 0;
}

// Wake 20 comes 2.5 periods late: the device renders the three periods
// owed at once, and the clock is where the deadlines say.
TEST(NullDeviceClock, ACompleteCatchUpLosesNoSample) {
  const uint64_t period = uint64_t(FRAMES) * 1000000000u / RATE;
  StepClock clock(START, {{20, period * 5 / 2}}, {40});
  tlv::audio::NullDriver::setClockForTests(&clock);
  Notices notices;
  {
    HostOver host("null", FRAMES);
    clock.waitHeld(1);
    const uint64_t due = periods_due(clock.now());
    EXPECT_EQ(tlv::AUHost::now(), due * FRAMES);
    EXPECT_EQ(blocks_rendered(), due) << "every period rendered";
    clock.release();
  }
  tlv::audio::NullDriver::setClockForTests(nullptr);
  EXPECT_TRUE(notices.with("skipped").empty());
}

// Wakes 20 and 30 come fourteen periods late: each time eight periods are
// rendered and seven skipped, and the clock moves past them, so it stays on
// the deadlines. The first skip is reported at once with its size; the
// second, 10 blocks later, once a second of the clock has passed.
TEST(NullDeviceClock, SkippedSamplesMoveTheClockAndAreReportedOnceASecond) {
  const uint64_t period = uint64_t(FRAMES) * 1000000000u / RATE;
  StepClock clock(START, {{20, period * 14 + 1000}, {30, period * 14 + 1000}}, {25, 150});
  tlv::audio::NullDriver::setClockForTests(&clock);
  Notices notices;
  const std::string line = "The sample clock skipped 3584 samples that the null device woke too late to render";
  {
    HostOver host("null", FRAMES);
    clock.waitHeld(1);
    uint64_t due = periods_due(clock.now());
    EXPECT_EQ(tlv::AUHost::now(), due * FRAMES);
    EXPECT_EQ(blocks_rendered(), due - 7);
    std::vector<Notices::Line> skips = notices.waitFor("skipped", 1);
    ASSERT_EQ(skips.size(), 1u);
    EXPECT_EQ(skips[0].text, line);

    clock.goOn();
    clock.waitHeld(2);
    due = periods_due(clock.now());
    EXPECT_EQ(tlv::AUHost::now(), due * FRAMES);
    EXPECT_EQ(blocks_rendered(), due - 14);
    skips = notices.waitFor("skipped", 2);
    ASSERT_EQ(skips.size(), 2u);
    EXPECT_EQ(skips[1].text, line);
    // The first notice saw the clock at 20 blocks at least (the skip came
    // before the 21st block), the second a second after it.
    EXPECT_GE(skips[1].clock, 20 * FRAMES + RATE) << "a second of the clock after the first";
    clock.release();
  }
  tlv::audio::NullDriver::setClockForTests(nullptr);
}

// Wake 20 comes late by a number of periods: the device renders what it owes
// up to the longer of four periods and 100 ms of them (68 at 64 frames, 34
// at 128, 8 at 512) and skips the rest.
TEST(NullDeviceClock, ACatchUpRendersUpToAHundredMillisecondsOfPeriods) {
  struct row {
    uint32_t frames;
    uint64_t latePeriods;  // owed at the wake: one more
    uint64_t skipped;      // periods
    const char* why;
  };
  const row rows[] = {
      {64, 30, 0, "31 periods owed (45 ms): all rendered"},
      {64, 67, 0, "68 owed (99 ms): the limit, all rendered"},
      {64, 80, 13, "81 owed: 68 rendered, 13 skipped"},
      {128, 33, 0, "34 owed (99 ms): all rendered"},
      {128, 40, 7, "41 owed: 34 rendered"},
      {512, 3, 0, "4 owed: all rendered"},
      {512, 7, 0, "8 owed (93 ms): all rendered"},
      {512, 10, 3, "11 owed: eight periods rendered"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    const uint64_t period = uint64_t(r.frames) * 1000000000u / RATE;
    StepClock clock(START, {{20, period * r.latePeriods + 1000}}, {40});
    tlv::audio::NullDriver::setClockForTests(&clock);
    Notices notices;
    {
      HostOver host("null", int32_t(r.frames));
      clock.waitHeld(1);
      const uint64_t due = periods_due(clock.now(), r.frames);
      EXPECT_EQ(tlv::AUHost::now(), due * r.frames) << "on the deadlines";
      EXPECT_EQ(blocks_rendered(), due - r.skipped);
      if (r.skipped != 0) {
        const std::vector<Notices::Line> skips = notices.waitFor("skipped", 1);
        ASSERT_EQ(skips.size(), 1u);
        EXPECT_EQ(skips[0].text, "The sample clock skipped " + std::to_string(r.skipped * r.frames) +
                                     " samples that the null device woke too late to render");
      }
      clock.release();
    }
    tlv::audio::NullDriver::setClockForTests(nullptr);
    if (r.skipped == 0) EXPECT_TRUE(notices.with("skipped").empty());
  }
}

// Where the render thread has real-time priority the queue thread takes
// the one below it; otherwise it stays at normal priority and says so.
TEST(NullDeviceClock, TheQueueThreadRunsJustBelowTheRenderThread) {
  Notices notices;
  HostOver host("null", FRAMES);
  for (int i = 0; i < 10000 && HostOver::host().queueThreadPriority() < 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto* out = dynamic_cast<tlv::au::OutputUnit*>(HostOver::host().getGraph()->unit(HostOver::host().outputNode).get());
  ASSERT_NE(out, nullptr);
  const int render = out->driver().renderPriority.load();
  const int queue = HostOver::host().queueThreadPriority();
  ASSERT_GE(render, 0) << "the render thread has rendered";
  const std::vector<Notices::Line> said = notices.with("normal priority");
  if (render > 0 && queue > 0) {
    EXPECT_EQ(queue, std::max(render - 1, sched_get_priority_min(SCHED_FIFO)));
    EXPECT_TRUE(said.empty());
  } else {
    EXPECT_EQ(queue, 0);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].text.find(render > 0 ? "The queue thread runs at normal priority"
                                           : "The audio render thread and the queue thread run at normal priority"),
              std::string::npos)
        << said[0].text;
  }
}

}  // namespace
}  // namespace tlv_test
