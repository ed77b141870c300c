// The grabber and its video channel: the device logic over a V4L2 provider
// of the test's own (the lines each device, input and bad number writes,
// the iSight rule), and over FFmpeg's test source the capture thread's
// frames, the bounds they come in and the bounds refused, a frame taken
// staying valid after the next, and the settings round trip.
#import <Foundation/Foundation.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/NativeScheme.h"
#include "NativeScheme/NativeSchemeHelper.h"
#import "LiveVideo/SGVideo.h"
#import "LiveVideo/SeqGrab.h"
#import "platform/coreimage/CIContext.h"
#import "platform/coreimage/CIImage.h"
#include "platform/video/V4L2Source.h"
#import "NotificationRecorder.h"

namespace tlv_test {
namespace {

using namespace tlv::platform::video;

struct logged {
  CPPBridge::Style style;
  std::string text;
  bool operator==(const logged& o) const { return style == o.style && text == o.text; }
};

std::mutex log_mutex;
std::vector<logged> log_lines;

void capture_log(CPPBridge::Style style, const char* text, size_t n) {
  std::lock_guard<std::mutex> lock(log_mutex);
  log_lines.push_back({style, std::string(text, n)});
}

std::vector<logged> take_log() {
  std::lock_guard<std::mutex> lock(log_mutex);
  return std::exchange(log_lines, {});
}

logged note(const std::string& t) { return {CPPBridge::Style::notification, t + "\n"}; }
logged error(const std::string& t) { return {CPPBridge::Style::error, ":ERROR: " + t + "\n"}; }

class FakeV4L2 : public V4L2Provider {
 public:
  explicit FakeV4L2(std::vector<V4L2Node> nodes) : nodes_(std::move(nodes)) {}
  std::vector<V4L2Node> nodes() override { return nodes_; }

 private:
  std::vector<V4L2Node> nodes_;
};

class GrabberTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool = [[NSAutoreleasePool alloc] init];
    CPPBridge::setSink(capture_log);
    take_log();
  }
  void TearDown() override {
    [video release];
    [grabber release];
    CPPBridge::setSink(nullptr);
    [pool drain];
  }
  void start(VideoSource* source) {
    grabber = [[SeqGrab alloc] initWithVideoSource:source];
    ASSERT_NE(grabber, nil);
    video = [[SGVideo alloc] initWithSeqGrab:grabber];
  }
  void startFake(std::vector<V4L2Node> nodes) {
    start(v4l2_source(std::make_shared<FakeV4L2>(std::move(nodes))).release());
  }
  // The next frame after `after` (nil: any), waiting for the capture thread.
  CIImage* nextFrame(CIImage* after) {
    for (int i = 0; i < 5000; i++) {
      CIImage* f = [video currentFrame];
      if (f != nil && f != after) return f;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return nil;
  }

  NSAutoreleasePool* pool = nil;
  SeqGrab* grabber = nil;
  SGVideo* video = nil;
};

const std::vector<V4L2Node> CAMERAS = {
    {"/dev/video-tlv-test-0", "Built-in iSight", {"iSight camera"}, 1600, 1200, {"YUYV 4:2:2"}},
    {"/dev/video-tlv-test-1", "Capture Card", {}, 720, 576, {}},
};

TEST_F(GrabberTest, DevicesInputsAndTheirLinesOverAFakeProvider) {
  startFake(CAMERAS);
  ASSERT_NE(video, nil);
  EXPECT_EQ(take_log(), (std::vector<logged>{note("Video Bounds set to 0.000000,0.000000,640.000000,480.000000\n"),
                                             note("Device number 0 with name Built-in iSight\n"),
                                             note("Device number 1 with name Capture Card\n")}))
      << "an iSight's 1600 x 1200 source gives 640 x 480 output bounds";
  EXPECT_TRUE(NSEqualRects([video srcVideoBounds], NSMakeRect(0, 0, 640, 480)));
  EXPECT_EQ([[video selectedDevice] UTF8String], std::string("iSight camera"));

  [video listDevicesAndInputs];
  EXPECT_EQ(take_log(), (std::vector<logged>{note("Device number 0 with name Built-in iSight\n"),
                                             note("Input: \"iSight camera\"\n"),
                                             note("Device number 1 with name Capture Card\n"),
                                             note("No Active Inputs\n")}));

  struct row {
    bool input;
    int64_t number;
    std::vector<logged> lines;
    const char* why;
  } rows[] = {
      {false, 2, {error("Bad device number\n")}, "a device past the last"},
      {false, -1, {error("Bad device number\n")}, "a negative device"},
      {true, 1, {error("Bad device input number\n")}, "an input past the device's"},
      {false, 1,
       {error("Camera unavailable. Do you have a camera? Make sure another application is not using that resource\n")},
       "a good device whose node cannot open: the camera line"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_LT(r.input ? [video setDeviceInput:r.number] : [video setDevice:r.number], 0);
    EXPECT_EQ(take_log(), r.lines);
    EXPECT_TRUE([grabber isStopped]) << "the grabber stays stopped";
  }
  EXPECT_EQ([video selectedDevice], nil) << "device 1 has no inputs";
}

TEST_F(GrabberTest, AnISightNameOnAnotherSizeOrCameraKeepsTheSourceSize) {
  struct row {
    V4L2Node node;
    NSRect bounds;
    const char* why;
  } rows[] = {
      {{"/dev/video-tlv-test-0", "Webcam", {"USB"}, 1600, 1200, {}}, NSMakeRect(0, 0, 1600, 1200),
       "1600 x 1200 without iSight in the input's name"},
      {{"/dev/video-tlv-test-0", "Built-in iSight", {"iSight"}, 1280, 1024, {}}, NSMakeRect(0, 0, 1280, 1024),
       "an iSight at another size"},
      {{"/dev/video-tlv-test-0", "Unknown", {"a"}, 0, 0, {}}, NSZeroRect, "a size the device cannot tell"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    startFake({r.node});
    EXPECT_TRUE(NSEqualRects([video outputBounds], r.bounds)) << NSStringFromRect([video outputBounds]).UTF8String;
    [video release];
    [grabber release];
    video = nil;
    grabber = nil;
  }
}

TEST_F(GrabberTest, NoDeviceMeansNoChannel) {
  startFake({});
  EXPECT_EQ(video, nil);
}

// The colour of a frame's middle pixel, 0 to 255 each, A first.
std::vector<int> middle_of(CIImage* frame) {
  const NSRect e = [frame extent];
  unsigned char bytes[4] = {0};
  CIContext* context = [CIContext contextWithOptions:nil];
  [context render:frame toBitmap:bytes rowBytes:4 bounds:NSMakeRect(e.size.width / 2, e.size.height / 2, 1, 1)
             format:kCIFormatARGB8 colorSpace:nil];
  return {bytes[0], bytes[1], bytes[2], bytes[3]};
}

TEST_F(GrabberTest, TheCaptureThreadPublishesFramesInTheOutputBounds) {
  start(lavfi_source("color=c=0x3366cc:size=640x480:rate=30,realtime").release());
  ASSERT_NE(video, nil);
  ASSERT_EQ([grabber preview], 0);
  CIImage* first = [[nextFrame(nil) retain] autorelease];
  ASSERT_NE(first, nil);
  EXPECT_TRUE(NSEqualRects([first extent], NSMakeRect(0, 0, 640, 480)));
  const std::vector<int> expected = {255, 0x33, 0x66, 0xcc};
  for (int k = 0; k < 4; k++) EXPECT_NEAR(middle_of(first)[k], expected[k], 4) << "byte " << k;

  struct row {
    NSRect asked;
    BOOL accepted;
    NSRect frames;
    const char* why;
  } rows[] = {
      {NSMakeRect(0, 0, 320, 240), YES, NSMakeRect(0, 0, 320, 240), "smaller bounds"},
      {NSMakeRect(0, 0, 8, 8), YES, NSMakeRect(0, 0, 320, 240), "both sides under 10 keep the size"},
      {NSMakeRect(0, 0, 0, 240), NO, NSMakeRect(0, 0, 320, 240), "a side of 0 is refused, the bounds kept"},
      {NSMakeRect(0, 0, 100, 0.5), NO, NSMakeRect(0, 0, 320, 240), "a side under 1 likewise"},
  };
  CIImage* last = nil;
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    [grabber stop];
    last = [video currentFrame];  // the capture thread's last frame before the stop
    EXPECT_EQ([video setOutputBounds:r.asked], r.accepted);
    ASSERT_EQ([grabber preview], 0);
    CIImage* f = [[nextFrame(last) retain] autorelease];
    ASSERT_NE(f, nil);
    EXPECT_TRUE(NSEqualRects([f extent], r.frames)) << NSStringFromRect([f extent]).UTF8String;
    last = f;
  }
  EXPECT_TRUE(NSEqualRects([first extent], NSMakeRect(0, 0, 640, 480))) << "a frame taken stays as it was";
  for (int k = 0; k < 4; k++) EXPECT_NEAR(middle_of(first)[k], expected[k], 4) << "byte " << k;
  [grabber stop];
}

TEST_F(GrabberTest, SettingsComeBackAsANewChannelAnnounced) {
  start(lavfi_source("testsrc2=size=320x240:rate=30").release());
  ASSERT_NE(video, nil);
  [video setOutputBounds:NSMakeRect(0, 0, 160, 120)];
  [video setDesiredPreviewFrameRate:12.5f];
  NSData* saved = [grabber settings];
  ASSERT_NE(saved, nil);

  TLVNotificationRecorder* observer = [[TLVNotificationRecorder alloc] init];
  [[NSNotificationCenter defaultCenter] addObserver:observer selector:@selector(posted:) name:nil object:grabber];
  EXPECT_EQ([grabber setSettings:saved], 0);
  [[NSNotificationCenter defaultCenter] removeObserver:observer];
  const std::vector<std::string> posted = *observer->names;
  [observer release];
  EXPECT_EQ(posted, (std::vector<std::string>{"SeqGrabChannelRemovedNotification", "SeqGrabChannelAddedNotification"}));
  ASSERT_EQ([[grabber channels] count], 1u);
  SGVideo* restored = [[grabber channels] objectAtIndex:0];
  EXPECT_NE(restored, video);
  EXPECT_TRUE(NSEqualRects([restored outputBounds], NSMakeRect(0, 0, 160, 120)));
  EXPECT_EQ([restored desiredPreviewFrameRate], 12.5f);
  EXPECT_LT([grabber setSettings:[NSData dataWithBytes:"x" length:1]], 0) << "data that is no settings list";
}

TEST_F(GrabberTest, RecordingIsNotAvailable) {
  start(lavfi_source("testsrc2=size=320x240:rate=30").release());
  take_log();
  EXPECT_LT([grabber record], 0);
  EXPECT_LT([grabber setCapturePath:@"/tmp/x.mov" flags:0], 0);
  const logged line = error("Recording from the video grabber is not available on this platform");
  EXPECT_EQ(take_log(), (std::vector<logged>{line, line}));
  EXPECT_TRUE([grabber isStopped]);
}

// Under ThreadSanitizer too (scripts/test.sh): the service object's
// channel read on two threads while the capture thread replaces frames as
// fast as it decodes them, the main thread changes the bounds, and at last
// stops the capture under them.
class LiveVideoFrameThreads : public ::testing::Test {};

TEST_F(LiveVideoFrameThreads, FramesReadWhileTheCaptureThreadReplacesThemAndBoundsChange) {
  tlv::NativeSchemeHelper& helper = tlv::NativeScheme::HELPER;
  setenv("TLV_VIDEO_SOURCE", "lavfi:testsrc2=size=320x240:rate=30", 1);
  const bool started = helper.startLiveVideo(0);
  unsetenv("TLV_VIDEO_SOURCE");
  ASSERT_TRUE(started);
  std::atomic<bool> done{false};
  std::atomic<int> frames{0}, outOfBounds{0}, unreadable{0};
  auto reader = [&] {
    GSRegisterCurrentThread();
    CIImage* held = nil;
    while (!done.load()) {
      NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
      CIImage* f = static_cast<CIImage*>(helper.getVideoFrame());
      if (f != nil) {
        const double w = [f extent].size.width;
        if (w != 320 && w != 160 && w != 80) outOfBounds++;
        frames++;
      }
      // The frame taken before stays readable after others replaced it.
      if (held != nil && f != held) {
        if (middle_of(held)[0] != 255) unreadable++;
        [held release];
        held = nil;
      }
      if (held == nil) held = [f retain];
      [f release];
      [pool drain];
    }
    [held release];
    GSUnregisterCurrentThread();
  };
  std::thread a(reader), b(reader);
  const double widths[] = {160, 80, 320};
  for (int i = 0; i < 12; i++) {
    while (frames.load() < 4 * (i + 1)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(helper.changeVideoBounds(0, 0, widths[i % 3], widths[i % 3] * 3 / 4));
  }
  helper.stopLiveVideo();
  EXPECT_EQ(helper.getVideoFrame(), nullptr) << "no channel once stopped";
  done.store(true);
  a.join();
  b.join();
  EXPECT_EQ(outOfBounds.load(), 0);
  EXPECT_EQ(unreadable.load(), 0);
}

}  // namespace
}  // namespace tlv_test
