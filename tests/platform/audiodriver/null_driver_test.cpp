// The null device's timer on a clock that moves only when it sleeps: one
// wake made late by a table of delays. Every period of the deadline
// sequence (start + k periods) is rendered or, past the catch-up limit (the
// longer of four periods and 100 ms of them), skipped and counted (and
// tapped as silence), and each sleep asks for the next deadline of the
// sequence itself, so a complete catch-up loses nothing.
// Thread: the test's; the driver's timer thread renders into counters.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "StepClock.h"
#include "platform/audiodriver/NullDriver.h"

namespace {

using tlv::audio::NullDriver;
using tlv_test::StepClock;

constexpr uint64_t START = 1000000000000ull;  // nanoseconds: any start will do

// Period n's deadline, by one division of the exact product.
uint64_t deadline(uint64_t n, uint32_t rate, uint32_t period) {
  return START + uint64_t((unsigned __int128)n * period * 1000000000u / rate);
}

TEST(NullDriver, LateWakesCatchUpOrSkipButKeepTheDeadlines) {
  struct Row {
    const char* why;
    uint32_t rate, period;
    double late;        // periods late, at wake LATE_WAKE
    uint32_t dropouts;  // counted overloads
    uint64_t skipped;   // periods the clock skipped
  };
  constexpr uint32_t LATE_WAKE = 5, WAKES = 20;
  const Row rows[] = {
      {"every wake on time (one a microsecond late)", 44100, 512, 0, 0, 0},
      {"half a period late: no dropout, the period is rendered", 44100, 512, 0.5, 0, 0},
      {"2.5 periods late: three periods rendered at once, none lost", 44100, 512, 2.5, 1, 0},
      {"3 periods late: four owed, the most caught up at once", 1000, 100, 3, 1, 0},
      {"10 periods late where 100 ms is one period: four rendered, the other seven skipped", 1000, 100, 10, 1, 7},
      {"10 periods late at 512 frames: eight rendered (100 ms), the other three skipped", 44100, 512, 10, 1, 3},
      {"10 periods late at 64 frames: all eleven rendered", 44100, 64, 10, 1, 0},
      {"80 periods late at 64 frames: 68 rendered (100 ms), the other 13 skipped", 44100, 64, 80, 1, 13},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // A microsecond more, so the wake is past the deadline it reaches.
    const double periodNs = double(row.period) * 1e9 / row.rate;
    StepClock clock(START, {{LATE_WAKE, uint64_t(row.late * periodNs) + 1000}}, {WAKES});
    NullDriver::setClockForTests(&clock);
    const std::string tap = ::testing::TempDir() + "null-driver-tap.wav";
    setenv("TLV_NULL_TAP", tap.c_str(), 1);
    NullDriver driver;
    std::atomic<uint64_t> blocks{0};
    ASSERT_EQ(driver.open(0, row.rate, row.period, 0, 2, [&](const float* const*, float* const*, uint32_t n) {
      EXPECT_EQ(n, row.period);
      blocks.fetch_add(1);
    }), tlv::au::NoErr);
    unsetenv("TLV_NULL_TAP");
    ASSERT_EQ(driver.start(), tlv::au::NoErr);
    clock.waitHeld(1);

    const uint64_t skipped = driver.skippedFrames.load();
    EXPECT_EQ(skipped, row.skipped * row.period);
    EXPECT_EQ(driver.overloads.load(), row.dropouts);
    // Rendered and skipped, every period due by now is accounted for.
    uint64_t due = 0;
    while (deadline(due + 1, row.rate, row.period) <= clock.now()) ++due;
    EXPECT_EQ(blocks.load() + skipped / row.period, due);
    // The sleeps ask for the sequence's deadlines, the late wake's
    // periods taken at once: none restarts the sequence from a late wake.
    const std::vector<uint64_t>& asked = clock.asked();
    ASSERT_EQ(asked.size(), WAKES + 1);
    const uint64_t owed = uint64_t(row.late) + 1;
    for (uint32_t w = 0; w <= WAKES; ++w) {
      const uint64_t n = w <= LATE_WAKE ? w + 1 : w + owed;
      EXPECT_EQ(asked[w], deadline(n, row.rate, row.period)) << "wake " << w;
    }
    clock.release();
    driver.stop();
    driver.close();
    NullDriver::setClockForTests(nullptr);
    // The tap holds a frame for each sample of the clock, silence where it
    // skipped; the released timer rendered some more before it stopped.
    std::error_code ec;
    const uint64_t tapFrames = (std::filesystem::file_size(tap, ec) - 44) / 4;
    EXPECT_EQ(tapFrames, (blocks.load() + driver.skippedFrames.load() / row.period) * row.period);
    std::filesystem::remove(tap, ec);
  }
}

}  // namespace
