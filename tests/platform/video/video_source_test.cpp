// The capture sources: the lavfi test source as one device reading stamped
// raw pictures, the V4L2 back end's devices and refusals over a provider of
// the test's own (no V4L2 device exists here), and the choice the
// environment makes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/video/V4L2Source.h"
#include "platform/video/VideoSource.h"

namespace tlv_test {
namespace {

using namespace tlv::platform::video;

// The size and rate here come back in the tests as the device's 320 by 240, its format text and
// the capture's time base, so they change together.
const std::string GRAPH = "testsrc2=size=320x240:rate=30";

// Hands the back end a fixed list in place of the machine's devices, so the results do not depend
// on where the test runs.
class FakeV4L2 : public V4L2Provider {
 public:
  explicit FakeV4L2(std::vector<V4L2Node> nodes) : nodes_(std::move(nodes)) {}
  std::vector<V4L2Node> nodes() override { return nodes_; }

 private:
  std::vector<V4L2Node> nodes_;
};

TEST(LavfiSourceTest, OneDeviceWithOneInputReadsStampedRawPictures) {
  std::unique_ptr<VideoSource> source = lavfi_source(GRAPH);
  const std::vector<Device> devices = source->devices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].name, "lavfi test source");
  EXPECT_EQ(devices[0].inputs, std::vector<std::string>{"lavfi"});
  EXPECT_EQ(devices[0].width, 320);
  EXPECT_EQ(devices[0].height, 240);
  ASSERT_EQ(devices[0].formats.size(), 1u);
  EXPECT_EQ(devices[0].formats[0], "320x240 rawvideo at 30 frames/s");

  std::string error;
  // A request left at its defaults is enough to open the only device and input.
  std::unique_ptr<Capture> c = source->open({}, error);
  ASSERT_NE(c, nullptr) << error;
  EXPECT_EQ(c->parameters()->codec_id, AV_CODEC_ID_RAWVIDEO);
  // The time base is one thirtieth of a second, the length of one picture, so successive pictures
  // are stamped 0, 1, 2, 3 below.
  EXPECT_EQ(av_q2d(c->timeBase()) * 30, 1.0);
  AVPacket* p = av_packet_alloc();
  std::vector<int64_t> stamps;
  for (int i = 0; i < 4; i++) {
    ASSERT_EQ(c->read(p), 0);
    stamps.push_back(p->pts);
  }
  EXPECT_EQ(stamps, (std::vector<int64_t>{0, 1, 2, 3}));
  // The interrupt comes between reads, so the capture has to remember it: the next read must fail
  // although the source could still deliver pictures.
  c->interrupt();
  EXPECT_EQ(c->read(p), AVERROR_EXIT) << "an interrupted capture reads no more";
  av_packet_free(&p);
}

TEST(LavfiSourceTest, RefusesOtherDevicesAndInputs) {
  std::unique_ptr<VideoSource> source = lavfi_source(GRAPH);
  // The source has one device with one input, so index 1 is the first out of range for either.
  // Each row gets one index wrong and leaves the other good.
  struct row {
    size_t device, input;
    const char* why;
  } rows[] = {{1, 0, "the second device"}, {0, 1, "the second input"}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    std::string error;
    OpenRequest request;
    request.device = r.device;
    request.input = r.input;
    EXPECT_EQ(source->open(request, error), nullptr);
    EXPECT_EQ(error, "no such device or input");
  }
}

TEST(V4L2SourceTest, DevicesAreTheProvidersNodesAndOpeningGoesToTheirPaths) {
  // The paths name no existing device. A choice that passes the index checks therefore still
  // fails, but with an error that names the path, which shows which node was opened.
  std::vector<V4L2Node> nodes = {
      {"/dev/video-tlv-test-0", "Fake Camera", {"Camera 1", "Composite"}, 1280, 720, {"YUYV 4:2:2", "Motion-JPEG"}},
      {"/dev/video-tlv-test-1", "No Inputs", {}, 0, 0, {}},
  };
  std::unique_ptr<VideoSource> source = v4l2_source(std::make_shared<FakeV4L2>(nodes));
  const std::vector<Device> devices = source->devices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].name, "Fake Camera");
  EXPECT_EQ(devices[0].inputs, (std::vector<std::string>{"Camera 1", "Composite"}));
  EXPECT_EQ(devices[0].width, 1280);
  EXPECT_EQ(devices[0].formats[1], "Motion-JPEG");
  EXPECT_TRUE(devices[1].inputs.empty());

  struct row {
    size_t device, input;
    std::string error;
    // The two kinds of error tell how far a request got: the first two rows stop at the index
    // checks, the last two reach the opening of the path. Input 0 is accepted for the node that
    // lists no inputs, while input 2 is refused for the one that lists two.
    const char* why;
  } rows[] = {
      {2, 0, "no such device or input", "a device past the list"},
      {0, 2, "no such device or input", "an input past the device's"},
      {0, 1, "/dev/video-tlv-test-0: No such file or directory", "a good choice reaches libavdevice's input"},
      {1, 0, "/dev/video-tlv-test-1: No such file or directory", "a device without inputs opens its first"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    std::string error;
    OpenRequest request;
    request.device = r.device;
    request.input = r.input;
    request.rate = 15;
    EXPECT_EQ(source->open(request, error), nullptr);
    EXPECT_EQ(error, r.error);
  }
}

TEST(VideoSourceChoiceTest, TheEnvironmentChoosesTheTestSource) {
  // The value is the word lavfi, a colon and the graph. The variable belongs to the whole process,
  // so it is set just for the next call.
  setenv("TLV_VIDEO_SOURCE", ("lavfi:" + GRAPH).c_str(), 1);
  const std::vector<Device> chosen = source_from_environment()->devices();
  // Removed before the first ASSERT, which could leave the test early and let the setting reach
  // later tests.
  unsetenv("TLV_VIDEO_SOURCE");
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].name, "lavfi test source");
  // Calling again shows that the variable is read on each call and not remembered. On a machine
  // without V4L2 devices the list may be empty, and the loop then checks nothing.
  for (const Device& d : source_from_environment()->devices())
    EXPECT_NE(d.name, "lavfi test source") << "without the variable the devices are V4L2's";
}

}  // namespace
}  // namespace tlv_test
