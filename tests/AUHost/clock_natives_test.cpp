// The clock natives on the offline clock, as a table of calls and results.
#include "../SchemeInterface/ProcessFixture.h"
#include "NativeScheme/NativeScheme.h"
#include "OfflineHost.h"

namespace tlv_test {
namespace {

class ClockNativesTest : public ProcessTest {};

// The rows share one host and one process and run in order, so each builds on those above it. The
// offset goes 0, 2.5, then 2.5 - 1 = 1.5, and (au:clock) reads 100.0 + 1.5 + 44100 / 44100 =
// 102.5. Moving a row changes the replies below it.
TEST_F(ClockNativesTest, CallsAndResults) {
  struct row {
    const char* request;
    const char* reply;  // ending in '*': the reply only begins so
    const char* why;
  };
  // Blocks have run to TIME = 1024 at 44100 Hz before the first row.
  const row rows[] = {
      {"(now)", "1024", "two blocks of 512"},
      {"(au:clock:get-offset)", "0.000000", "no offset yet"},
      {"(au:clock:set-offset 2.5)", "2.500000", "answers its argument"},
      {"(au:clock:adjust-offset -1)", "1.500000", "adds, answers the new offset"},
      {"(au:set-global-time 44100 100.0)", "#t", "clock and base together"},
      {"(now)", "44100", "the clock was set"},
      {"(au:clock)", "102.500000", "base + offset + one second"},
      {"(au:clock \"2001-01-01 00:00:10 +0000\")", "10.000000", "a full date with its zone, no offset"},
      {"(au:clock:clock \"2001-01-02 01:00:00 +0100\")", "86400.000000", "the zone counts"},
      {"(au:clock \"no date at all\")", "#f", "unreadable: an error line and #f"},
      {"(au:set-global-tempo 120)", "#t", "tempo"},
      {"(au:set-global-beat 3.5)", "#t", "beat"},
      {"(sys:set-block 1 2)", "#t", "a notice only"},
      {"(sys:clear-scheduler)", "#t", "a clear request"},
      {"(au:set-global-time \"x\")", "toplevel::*", "not a number: the accessor's error"},
  };
  OfflineHost host;
  ASSERT_TRUE(host.run(2));
  tlv::SchemeInterface* p = startProcess();
  ASSERT_NE(p, nullptr);
  auto c = client(p);
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    std::string got = c->eval(r.request).value_or("<no reply>");
    std::string expected = r.reply;
    EXPECT_TRUE(reply_matches(got, expected)) << got;
  }
  // The tempo and beat rows answer a bare #t, so these loads are what shows that the values
  // reached the host.
  EXPECT_EQ(tlv::AUHost::TEMPO.load(), 120.0);
  EXPECT_EQ(tlv::AUHost::BEAT.load(), 3.5);
  EXPECT_TRUE(LogCapture::get().waitFor("sys:set-block and sys:remove-block are no longer supported."));
  EXPECT_TRUE(LogCapture::get().waitFor("au:clock: cannot read the date \"no date at all\""));
}

TEST_F(ClockNativesTest, LastBlockClockPairsTheSampleTimeWithTheOffsetWallClock) {
  OfflineHost host;
  ASSERT_TRUE(host.run(2));
  tlv::NativeScheme::CLOCK_OFFSET.store(2.5);
  tlv::SchemeInterface* p = startProcess();
  ASSERT_NE(p, nullptr);
  auto c = client(p);
  char expected[64];
  // No block runs after run(2), so the REALTIME read here is still the one the native pairs with
  // sample 1024. The %f gives six decimals, as the reply has.
  std::snprintf(expected, sizeof expected, "(1024 . %f)", tlv::AUHost::REALTIME.load() + 2.5);
  EXPECT_EQ(c->eval("(clock:au:clock)").value_or(""), expected) << "the user offset, not the audio host's";
  // CLOCK_OFFSET is static and outlives this test's host and process, so it is put back for tests
  // that expect to start without an offset.
  tlv::NativeScheme::CLOCK_OFFSET.store(0.0);
}

TEST_F(ClockNativesTest, RealtimeOfTheOfflineClockFollowsTheSamples) {
  OfflineHost host;
  ASSERT_TRUE(host.run(1));
  const double base = tlv::AUHost::CLOCKBASE.load();
  EXPECT_GT(base, 1.0) << "set at the first block";
  ASSERT_TRUE(host.run(86));
  // The base is taken at the first block, so all 1 + 86 = 87 blocks count: 87 * 512 = 44544
  // samples, about 1.01 seconds.
  EXPECT_DOUBLE_EQ(tlv::AUHost::REALTIME.load(), base + 87.0 * 512.0 / 44100.0);
}

}  // namespace
}  // namespace tlv_test
