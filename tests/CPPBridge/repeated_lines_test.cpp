// Repeated log lines: which lines are written, which counted, and when the
// counts come out; the table's bound.
#include <gtest/gtest.h>

#include <string>

#include "CPPBridge/RepeatedLines.h"

namespace {

using CPPBridge::RepeatedLines;

TEST(RepeatedLines, ALineIsWrittenOnceAnIntervalAndCarriesTheCountOfTheRest) {
  struct row {
    const char* text;
    uint64_t now;
    bool written;
    uint64_t repeats;  // with a written line
    const char* why;
  };
  // The rows run in order against one object, so each depends on those before it. With an interval
  // of 100, the line written at 1000 holds back repeats up to 1099, and 1100 is written again.
  const row rows[] = {
      {"a", 1000, true, 0, "a first line is written"},
      {"a", 1010, false, 0, "again within the interval: counted"},
      {"a", 1099, false, 0, "the interval's last moment: counted"},
      {"b", 1050, true, 0, "another text is followed on its own"},
      {"a", 1100, true, 2, "the interval has passed: written, with the two counted"},
      {"a", 1150, false, 0, "counted from that line on"},
      {"a", 40, true, 1, "the clock went back: the burst is over"},
      {"b", 1149, false, 0, "b's own interval still runs"},
  };
  RepeatedLines lines(100);
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    // No row expects 99, so a written line that left the count unset would fail.
    uint64_t repeats = 99;
    EXPECT_EQ(lines.admit(r.text, r.now, &repeats), r.written);
    if (r.written) {
      EXPECT_EQ(repeats, r.repeats);
    }
  }
  std::string text;
  uint64_t repeats = 0;
  // b was written at 1050 and counted once at 1149, so its count falls due at 1050 + 100 = 1150,
  // not at 1140.
  EXPECT_FALSE(lines.takeDue(1140, &text, &repeats)) << "b's count waits out b's interval";
  ASSERT_TRUE(lines.takeDue(1150, &text, &repeats));
  EXPECT_EQ(text, "b");
  EXPECT_EQ(repeats, 1u);
  EXPECT_FALSE(lines.takeDue(1150, &text, &repeats)) << "taken once; a had nothing counted since its line";
  // Taking the count at 1150 holds b back until 1250, so 1200 is only counted.
  EXPECT_FALSE(lines.admit("b", 1200, &repeats)) << "the count line starts a new interval";
  EXPECT_EQ(RepeatedLines::countText(7), " (7 more since the last report)");
}

TEST(RepeatedLines, AFullTableWritesANewTextWithoutDroppingACount) {
  RepeatedLines lines(100);
  uint64_t repeats = 0;
  // Each text is written at 0 and repeated at 1, so every place in the table holds a count of one.
  for (size_t i = 0; i < RepeatedLines::CAPACITY; ++i) {
    const std::string text = "line " + std::to_string(i);
    ASSERT_TRUE(lines.admit(text, 0, &repeats));
    ASSERT_FALSE(lines.admit(text, 1, &repeats));
  }
  EXPECT_TRUE(lines.admit("one more", 2, &repeats)) << "every followed text holds a count: written";
  EXPECT_TRUE(lines.admit("one more", 3, &repeats)) << "and not followed, so written again";
  size_t counts = 0;
  // One count per text adds up to CAPACITY exactly; a dropped entry would make the sum smaller.
  lines.takeAll([&](const std::string&, uint64_t n) { counts += n; });
  EXPECT_EQ(counts, RepeatedLines::CAPACITY) << "no count was lost";
  // Time 4 is still within the interval begun at 0, so this line is written only because takeAll
  // removed the entry.
  EXPECT_TRUE(lines.admit("line 0", 4, &repeats)) << "the table emptied: written again";
  EXPECT_EQ(repeats, 0u);
  EXPECT_FALSE(lines.admit("line 0", 5, &repeats));
  EXPECT_TRUE(lines.admit("another", 6, &repeats)) << "room again";
  EXPECT_FALSE(lines.admit("another", 7, &repeats));
}

}  // namespace
