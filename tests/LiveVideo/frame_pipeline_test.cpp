// The frame path on FFmpeg's test sources: a colour through yuv420p and
// swscale comes out as its bytes A,R,G,B within the levels yuv420p costs,
// at the source's size or scaled, and the rate limit counts the frames it
// hands to the decoder over 2 s of a 30 frames/s stream, with packet times
// from the first packet, again from a device that counts again.
#include <gtest/gtest.h>

#include <cstdlib>

#include "LiveVideo/FramePipeline.h"
#include "platform/video/VideoSource.h"

namespace tlv_test {
namespace {

using tlv::livevideo::FramePipeline;
using tlv::livevideo::Picture;
using namespace tlv::platform::video;

// Members are destroyed in reverse order, so the capture goes before the source that opened it.
struct opened {
  std::unique_ptr<VideoSource> source;
  std::unique_ptr<Capture> capture;
};

// Returns a value, so it can't use ASSERT, which needs a void function. A failed open is recorded
// here with its reason, and the caller must still stop on a null capture.
opened open_graph(const std::string& graph) {
  opened o{lavfi_source(graph), nullptr};
  std::string error;
  o.capture = o.source->open({}, error);
  EXPECT_NE(o.capture, nullptr) << error;
  return o;
}

TEST(FramePipelineTest, AColourComesOutAsItsBytesAtTheSizeAsked) {
  struct row {
    int width, height;
    const char* why;
  } rows[] = {{640, 480, "the source's size"}, {320, 240, "scaled down"}, {7, 5, "a size of odd sides"}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    opened o = open_graph("color=c=0x3366cc:size=640x480:rate=30");
    ASSERT_NE(o.capture, nullptr);
    FramePipeline pipeline;
    std::string error;
    ASSERT_TRUE(pipeline.configure(o.capture->parameters(), o.capture->timeBase(), 0, error)) << error;
    AVPacket* p = av_packet_alloc();
    ASSERT_EQ(o.capture->read(p), 0);
    Picture picture;
    ASSERT_EQ(pipeline.process(p, r.width, r.height, picture, error), FramePipeline::Outcome::picture) << error;
    // The packet is freed before the picture is looked at, so the picture's bytes must not depend
    // on it.
    av_packet_free(&p);
    EXPECT_EQ(picture.width, r.width);
    EXPECT_EQ(picture.height, r.height);
    // Rows are packed without padding, even at an odd width: 7 pixels take 28 bytes.
    EXPECT_EQ(picture.bytesPerRow, 4u * r.width);
    const int expected[4] = {255, 0x33, 0x66, 0xcc};
    // Nine points: the corners, the middles of the edges and the centre. At 7 by 5 the last byte
    // read is 4 * 28 + 4 * 6 + 3 = 139, the end of a 140-byte picture, so a wrong stride or a
    // short last row shows.
    for (int y : {0, r.height / 2, r.height - 1})
      for (int x : {0, r.width / 2, r.width - 1})
        for (int k = 0; k < 4; k++)
          EXPECT_NEAR(picture.bytes[y * picture.bytesPerRow + 4 * x + k], expected[k], 4)
              << "pixel " << x << "," << y << " byte " << k;
  }
}

// A frame is kept when its time, rounded to a whole period of the limit, reaches a new period. At
// 15/s frame i falls at i/2 periods: 0 gives 0, 1 rounds up to 1, 2 gives 1 again and is dropped,
// 3 rounds up to 2. So frame 0 and the 30 odd frames are kept, 31 in all. At 0.5/s only frames 0
// and 30 open a new period within the 60.
TEST(FramePipelineTest, FramesDecodedInTwoSecondsOfAThirtyFrameStream) {
  struct row {
    float rate;
    uint32_t decoded;
    const char* why;
  } rows[] = {
      {15, 31, "every other frame, and the frame that rounds up to the second"},
      {0, 60, "rate 0: every frame"},
      {30, 60, "the stream's own rate: every frame"},
      {0.5f, 2, "under 1: the first frame, and the one that rounds to 2 s"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    opened o = open_graph("testsrc2=size=320x240:rate=30");
    ASSERT_NE(o.capture, nullptr);
    FramePipeline pipeline;
    std::string error;
    ASSERT_TRUE(pipeline.configure(o.capture->parameters(), o.capture->timeBase(), r.rate, error)) << error;
    AVPacket* p = av_packet_alloc();
    int pictures = 0;
    for (int i = 0; i < 60; i++) {
      ASSERT_EQ(o.capture->read(p), 0);
      Picture picture;
      // Another outcome is no failure here, as the limit holds packets back; the totals below
      // decide.
      if (pipeline.process(p, 160, 120, picture, error) == FramePipeline::Outcome::picture) pictures++;
    }
    av_packet_free(&p);
    EXPECT_EQ(pipeline.frameCount(), r.decoded);
    EXPECT_EQ(pictures, static_cast<int>(r.decoded)) << "each decoded raw packet is one picture";
  }
}

// The stream supplies real picture data while the rows replace its stamps, so the times and the
// limit are tested apart from the source's own clock. A tick is a thirtieth of a second, hence two
// ticks to a period at 15/s.
TEST(FramePipelineTest, StampsThatStartAgainOrAreMissingStillCount) {
  struct row {
    std::vector<int64_t> stamps;  // AV_NOPTS_VALUE: none
    float rate;
    uint32_t decoded;
    std::vector<int64_t> times;  // lastTime() after each packet
    const char* why;
  } rows[] = {
      {{1000, 1001, 1002, 1003}, 15, 3, {0, 1, 2, 3}, "times count from the first packet"},
      // Each run of times 0, 1, 2 keeps 0 and 1 (1 rounds up to a frame of
      // 15/s, 2 rounds to the same).
      {{50, 51, 52, 3, 4, 5}, 15, 4, {0, 1, 2, 0, 1, 2},
       "a device that counts again starts the origin and the limit again"},
      {{AV_NOPTS_VALUE, AV_NOPTS_VALUE, AV_NOPTS_VALUE}, 0, 3, {0, 1, 2}, "no stamps: one packet duration apart"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    opened o = open_graph("testsrc2=size=64x48:rate=30");
    ASSERT_NE(o.capture, nullptr);
    FramePipeline pipeline;
    std::string error;
    ASSERT_TRUE(pipeline.configure(o.capture->parameters(), o.capture->timeBase(), r.rate, error)) << error;
    AVPacket* p = av_packet_alloc();
    std::vector<int64_t> times;
    for (int64_t stamp : r.stamps) {
      ASSERT_EQ(o.capture->read(p), 0);
      p->pts = p->dts = stamp;
      // With no stamps to go by, the time can only advance by this duration, which gives the last
      // row its 0, 1, 2.
      p->duration = 1;
      Picture picture;
      // The outcome is left unchecked because lastTime() must move on for dropped packets too: in
      // the first row the packet at time 2 is not decoded, yet its time is listed.
      pipeline.process(p, 64, 48, picture, error);
      times.push_back(pipeline.lastTime());
    }
    av_packet_free(&p);
    EXPECT_EQ(times, r.times);
    EXPECT_EQ(pipeline.frameCount(), r.decoded);
  }
}

// The parameters are built by hand, with a valid time base and no rate limit, so the codec id is
// the one thing to refuse. The "none" in the message is FFmpeg's name for that id. A refused
// configure must leave the pipeline unconfigured.
TEST(FramePipelineTest, AStreamNoDecoderTakesIsRefusedWithItsReason) {
  AVCodecParameters* p = avcodec_parameters_alloc();
  p->codec_type = AVMEDIA_TYPE_VIDEO;
  p->codec_id = AV_CODEC_ID_NONE;
  FramePipeline pipeline;
  std::string error;
  EXPECT_FALSE(pipeline.configure(p, {1, 30}, 0, error));
  EXPECT_EQ(error, "no decoder for none");
  EXPECT_FALSE(pipeline.configured());
  avcodec_parameters_free(&p);
}

}  // namespace
}  // namespace tlv_test
