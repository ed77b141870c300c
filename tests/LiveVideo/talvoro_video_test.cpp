// Live video over TCP to a headless talvoro: without a source the start
// fails with the camera line and changes name the missing start; on
// FFmpeg's test source the feed starts once, frames come as Core Image
// images of the output bounds, bounds and devices are refused with #f and
// their lines, and a bad device stops the feed until the next bounds; a
// program stopped while the feed runs ends cleanly.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../SchemeInterface/TalvoroSession.h"

namespace tlv_test {
namespace {

const char* const CAMERA_LINE =
    ":ERROR: Camera unavailable. Do you have a camera? Make sure another application is not using that resource\n";

class TalvoroVideoTest : public TalvoroSession {
 protected:
  void launchWith(const std::string& source) {
    launch_options o;
    o.environment = {{"TLV_VIDEO_SOURCE", source}};
    start(o);
  }
  // The newest frame's extent once it is `wanted` (frames in flight
  // before a change may still come first), or the last one seen after 5 s.
  std::string frameExtent(const std::string& wanted) {
    std::string seen = "<no frame>";
    for (int i = 0; i < 500 && seen != wanted; i++) {
      seen = eval("(let ((f (gfx:get-live-frame))) (if (objc:null? f) \"<no frame>\" (objc:call f \"extent\")))");
      if (seen != wanted) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return seen;
  }

  // Whether the program's output gains `text` after `before`, within 5 s.
  bool outputGains(const std::string& text, size_t before) {
    for (int i = 0; i < 500; i++) {
      if (program.output().find(text, before) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST_F(TalvoroVideoTest, WithoutASourceNothingStarts) {
  launchWith("");
  check({
      {"(gfx:get-live-frame)", "#<OBJC: NULL>", "", "no frame before a start"},
      {"(gfx:start-live-video)", "#f", CAMERA_LINE, "no camera, no test source"},
      {"(gfx:get-live-frame)", "#<OBJC: NULL>", "", "still no frame"},
      {"(gfx:set-video-device 0)", "#f",
       ":ERROR: You must call start-live-video before calling set-video-device\n", "a device change needs a start"},
      {"(gfx:set-video-device-input 0)", "#f",
       ":ERROR: You must call start-live-video before calling set-video-device-input\n", "an input change too"},
      {"(gfx:set-video-bounds 320 240)", "#f",
       ":ERROR: You must call start-live-video before calling set-video-bounds\n", "bounds too"},
      {"(gfx:open-video-preferences)", "#f", "", "no settings to show"},
  });
}

TEST_F(TalvoroVideoTest, TheTestSourceFeedsFramesOfTheOutputBounds) {
  launchWith("lavfi:color=c=0x3366cc:size=640x480:rate=30,realtime");
  check({
      {"(gfx:start-live-video 15)", "#t", ":NOTE: Video feed started.\n", "the test source starts"},
      {"(gfx:start-live-video 15)", "#t", ":NOTE: Video feed already running\n", "a second start"},
  });
  const std::string full = "(0.000000 0.000000 640.000000 480.000000)";
  EXPECT_EQ(frameExtent(full), full);
  EXPECT_EQ(eval("(objc:iskind? \"CIImage\" (gfx:get-live-frame))"), "#t");
  check({{"(gfx:set-video-bounds 320 240)", "#t", ":NOTE: Video Bounds set to 0.000000,0.000000,320.000000,240.000000\n",
          "smaller bounds"}});
  const std::string smaller = "(0.000000 0.000000 320.000000 240.000000)";
  EXPECT_EQ(frameExtent(smaller), smaller);
  // The listing does not wait for the main thread: its lines follow.
  const size_t before = program.output().size();
  EXPECT_EQ(eval("(gfx:print-video-devices)"), "#t");
  EXPECT_TRUE(outputGains(":NOTE: Device number 0 with name lavfi test source\n\n:NOTE: Input: \"lavfi\"\n", before));
  check({
      {"(gfx:set-video-bounds 8 8)", "#t", ":NOTE: Video Bounds set to 0.000000,0.000000,320.000000,240.000000\n",
       "both sides under 10 keep the size"},
      {"(gfx:set-video-bounds 0 240)", "#f", ":ERROR: Video bounds must be at least 1x1\n", "a side of 0"},
      {"(gfx:open-video-preferences)", "#t", ":NOTE:   640x480 rawvideo at 30 frames/s\n", "the formats"},
      {"(gfx:set-video-device 1)", "#f", ":ERROR: Bad device number\n", "a device past the last"},
  });
  // Stopped by the bad device: no frame replaces the one held until the
  // next bounds start the feed again.
  const std::string held = eval("(objc:get-address (gfx:get-live-frame))");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(eval("(objc:get-address (gfx:get-live-frame))"), held) << "no new frame while stopped";
  check({{"(gfx:set-video-bounds 200 100)", "#t", "", "new bounds start the feed"}});
  const std::string restarted = "(0.000000 0.000000 200.000000 100.000000)";
  EXPECT_EQ(frameExtent(restarted), restarted);
}

TEST_F(TalvoroVideoTest, AProgramStoppedWhileTheFeedRunsEndsCleanly) {
  // The capture thread must end before the statics its frames use: a
  // stop right after a restart of the feed once crashed at exit.
  launchWith("lavfi:testsrc2=size=320x240:rate=30,realtime");
  check({{"(gfx:start-live-video 10)", "#t", "", "the feed starts"},
         {"(gfx:open-video-preferences)", "#t", "", "and starts again after its formats"}});
  const int status = stop(program, SIGTERM);
  EXPECT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tlv_test
