// Speech into the graph on the offline device: "hello world" as long as
// espeak-ng makes it at each rate, silent at volume 0, from its due sample
// on; the settings' 16.16 values; and the refusals of the speech tasks and
// of a 65th channel, each with its line.
// Thread: the test's main thread renders; the queue thread runs the tasks;
// the speech thread synthesises.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include "../SchemeInterface/ProcessFixture.h"
#include "AUHost/SpeechChannels.h"
#include "HostCapture.h"

namespace tlv_test {
namespace {

TEST(SpeechFixedPointTest, ValuesBecome16Point16SaturatingBothWays) {
  const struct {
    double value;
    int32_t fixed;
    const char* why;
  } rows[] = {
      {1.5, 98304, "1.5 is 98304"},
      {-1.5, -98304, "negative values keep their sign"},
      {0.0, 0, "zero"},
      {1.0 / 131072, 0, "below one step truncates to 0"},
      {32767.5, 2147450880, "below the top"},
      {32768.0, INT32_MAX, "2^31 saturates at the largest value"},
      {1e300, INT32_MAX, "far above"},
      {-32768.0, INT32_MIN, "-2^31 is the smallest value"},
      {-1e300, INT32_MIN, "far below saturates too, never undefined"},
      {std::numeric_limits<double>::quiet_NaN(), 0, "NaN is 0"},
      {std::numeric_limits<double>::infinity(), INT32_MAX, "infinity"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(tlv::speech_fixed_16_16(r.value), r.fixed);
  }
}

class SpeechTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    copyResources(TLV_RESOURCES_DIR);
  }
  void settle(tlv::SchemeInterface* p) {
    while (!p->isIdle()) std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  bool errorLogged(const std::string& part) {
    for (const auto& l : LogCapture::get().lines())
      if (l.style == CPPBridge::Style::error && l.text.find(part) != std::string::npos) return true;
    return false;
  }
};

// espeak-ng 1.51 makes "hello world" in 16192 samples at 22050 Hz at 175
// words per minute (0.734 s) and 7819 at 350; the host plays it at 44100 Hz.
TEST_F(SpeechTest, HelloWorldSoundsAsLongAsItsRateMakesIt) {
  const struct {
    const char* settings;  // set before speaking
    double seconds;        // from the first sounding sample to the last, about
    const char* why;
  } rows[] = {
      {"", 0.734, "the default rate, 175 words per minute"},
      {"(call-cpp-at-time (now) 0 *au:set-speech-info* (list v \"rate\" 350) (current-environment))", 0.355,
       "350 words per minute: about half"},
      {"(call-cpp-at-time (now) 0 *au:set-speech-info* (list v \"rate\" 1000) (current-environment))", 0.26,
       "clamped at 450"},
      {"(call-cpp-at-time (now) 0 *au:set-speech-info* (list v \"volm\" 0) (current-environment))", 0,
       "volume 0: silent"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    OutputTap tap(44100 * 4);
    auto host = std::make_unique<HostOver>("offline", 512, &tap);
    tlv::SchemeInterface* p = startProcess("speech", true);
    ASSERT_NE(p, nullptr);
    auto c = client(p);
    c->eval("(define v (au:new-speech-channel))");
    c->eval(r.settings);
    const std::string due = c->eval("(+ (now) 1024)").value_or("0");
    c->eval("(call-cpp-at-time " + due + " 0 *au:speak-string* (list v \"hello world\") (current-environment))");
    ASSERT_TRUE(HostOver::host().runBlocks(2));  // the second block's drain releases the task
    settle(p);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // espeak-ng makes it meanwhile
    ASSERT_TRUE(HostOver::host().runBlocks(44100 * 3 / 512));
    int64_t first = -1, last = -1;
    for (size_t i = 0; i < tap.samples().size(); ++i) {
      if (std::fabs(tap.samples()[i]) < 1e-3f) continue;
      if (first < 0) first = int64_t(i);
      last = int64_t(i);
    }
    if (r.seconds == 0) {
      EXPECT_EQ(first, -1) << "nothing sounds";
    } else {
      ASSERT_GE(first, std::stoll(due)) << "nothing before its due sample";
      EXPECT_NEAR(double(last - first) / 44100.0, r.seconds, 0.06);
    }
    c.reset();
    processes.clear();
  }
}

TEST_F(SpeechTest, RefusalsAreLinesNeverAGuessedPointer) {
  OutputTap tap(44100);
  auto host = std::make_unique<HostOver>("offline", 512, &tap);
  tlv::SchemeInterface* p = startProcess("speech", true);
  ASSERT_NE(p, nullptr);
  auto c = client(p);
  c->eval("(define v (au:new-speech-channel))");
  c->eval("(define other (au:new-speech-channel))");
  const struct {
    const char* request;
    const char* line;
    const char* why;
  } rows[] = {
      {"(list *note-on* \"hello\")", "*au:speak-string*: that is no speech channel",
       "a task callable's pointer is no channel"},
      {"(list v 42)", "*au:speak-string*: the payload must be (channel-pointer text)", "no text"},
      {"(list v)", "*au:speak-string*: the payload must be (channel-pointer text)", "too short"},
  };
  const struct {
    const char* request;
    const char* line;
    const char* why;
  } settings[] = {
      {"(list v \"spin\" 1.0)", "*au:set-speech-info*: the selector must be 'rate', 'volm', 'pbas' or 'pmod'",
       "an unknown selector"},
      {"(list v \"rat\" 1.0)", "*au:set-speech-info*: the selector must be", "three characters are no selector"},
      {"(list (sys:create-mzone) \"rate\" 200)", "*au:set-speech-info*: that is no speech channel",
       "a memory zone is no channel"},
      {"(list v \"rate\")", "*au:set-speech-info*: the payload must be (channel-pointer selector-text value)",
       "no value"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    HostOver::host().flushRepeatedLines();  // each row's line is written, also when it repeats the last
    LogCapture::get().clear();
    c->eval(std::string("(call-cpp-at-time (now) 0 *au:speak-string* ") + r.request + " (current-environment))");
    ASSERT_TRUE(HostOver::host().runBlocks(1));
    settle(p);
    EXPECT_TRUE(LogCapture::get().waitFor(r.line)) << r.request;
  }
  for (const auto& r : settings) {
    SCOPED_TRACE(r.why);
    HostOver::host().flushRepeatedLines();  // each row's line is written, also when it repeats the last
    LogCapture::get().clear();
    c->eval(std::string("(call-cpp-at-time (now) 0 *au:set-speech-info* ") + r.request + " (current-environment))");
    ASSERT_TRUE(HostOver::host().runBlocks(1));
    settle(p);
    EXPECT_TRUE(LogCapture::get().waitFor(r.line)) << r.request;
  }
  // 64 channels in all, the two above and any earlier tests' among them:
  // they live until exit.
  int made = 2;
  while (made < 70 && c->eval("(cptr? (au:new-speech-channel))").value_or("") == "#t") ++made;
  EXPECT_LE(made, 64);
  EXPECT_EQ(c->eval("(au:new-speech-channel)").value_or(""), "#f");
  EXPECT_TRUE(errorLogged("au:new-speech-channel: there are 64 speech channels already"));
  for (float s : tap.samples()) ASSERT_EQ(s, 0.0f) << "nothing was spoken";
}

}  // namespace
}  // namespace tlv_test
