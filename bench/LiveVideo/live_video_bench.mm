// The live video frame path beside bare FFmpeg, in one run, on the same
// packets of FFmpeg's testsrc2 (read once, without realtime):
// - ours: the rate limit, libavcodec's decoder, swscale into the output
//   bounds as A,R,G,B in new memory, a CIImage over it and the swap into the
//   channel's current frame, per packet;
// - bare: the same decoder and swscale calls into one reused buffer;
// for 640 x 480 scaled to 320 x 240 and for 1280 x 720 unscaled. Medians of
// repeated rounds; the ratio is what to compare. Then the capture thread's
// processor share while a grabber previews 640 x 480 at 30 frames/s
// (realtime) at rate 15.
// Thread: main, and the grabber's capture thread.
#import <Foundation/Foundation.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "LiveVideo/FramePipeline.h"
#import "LiveVideo/SGVideo.h"
#import "LiveVideo/SeqGrab.h"
#import "platform/coreimage/CIImage.h"
#include "platform/video/VideoSource.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

using clock_type = std::chrono::steady_clock;
using namespace tlv::platform::video;
constexpr int PACKETS = 60, ROUNDS = 9;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

struct recorded {
  std::unique_ptr<VideoSource> source;
  std::unique_ptr<Capture> capture;
  std::vector<AVPacket*> packets;
};

recorded record(int width, int height) {
  recorded r;
  char graph[96];
  std::snprintf(graph, sizeof graph, "testsrc2=size=%dx%d:rate=30", width, height);
  r.source = lavfi_source(graph);
  std::string error;
  r.capture = r.source->open({}, error);
  if (r.capture == nullptr) {
    std::fprintf(stderr, "live_video_bench: %s\n", error.c_str());
    std::exit(1);
  }
  AVPacket* p = av_packet_alloc();
  for (int i = 0; i < PACKETS && r.capture->read(p) == 0; i++) r.packets.push_back(av_packet_clone(p));
  av_packet_free(&p);
  return r;
}

// Seconds per packet of our path into the channel's current frame.
double ours(const recorded& r, SGVideo* channel, int width, int height) {
  tlv::livevideo::FramePipeline pipeline;
  std::string error;
  pipeline.configure(r.capture->parameters(), r.capture->timeBase(), 0, error);
  const auto start = clock_type::now();
  for (AVPacket* p : r.packets) {
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    tlv::livevideo::Picture picture;
    if (pipeline.process(p, width, height, picture, error) == tlv::livevideo::FramePipeline::Outcome::picture) {
      const unsigned char* bytes = picture.bytes.get();
      [channel setCurrentFrame:[CIImage imageWithNode:tlv::coreimage::source_from_memory(
                                                          std::shared_ptr<const void>(picture.bytes, bytes), bytes,
                                                          picture.width, picture.height, picture.bytesPerRow, true)]];
    }
    [pool drain];
  }
  return seconds_since(start) / static_cast<double>(r.packets.size());
}

// Seconds per packet of the bare decoder and scaler calls.
double bare(const recorded& r, int width, int height) {
  const AVCodec* codec = avcodec_find_decoder(r.capture->parameters()->codec_id);
  AVCodecContext* decoder = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(decoder, r.capture->parameters());
  avcodec_open2(decoder, codec, nullptr);
  AVFrame* frame = av_frame_alloc();
  SwsContext* scaler = nullptr;
  std::vector<uint8_t> out(4 * static_cast<size_t>(width) * height);
  uint8_t* planes[4] = {out.data(), nullptr, nullptr, nullptr};
  const int strides[4] = {4 * width, 0, 0, 0};
  const auto start = clock_type::now();
  for (AVPacket* p : r.packets) {
    avcodec_send_packet(decoder, p);
    while (avcodec_receive_frame(decoder, frame) >= 0) {
      scaler = sws_getCachedContext(scaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                    width, height, AV_PIX_FMT_ARGB, SWS_BILINEAR, nullptr, nullptr, nullptr);
      sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
      av_frame_unref(frame);
    }
  }
  const double perPacket = seconds_since(start) / static_cast<double>(r.packets.size());
  sws_freeContext(scaler);
  av_frame_free(&frame);
  avcodec_free_context(&decoder);
  return perPacket;
}

void compare(SGVideo* channel, int sourceWidth, int sourceHeight, int width, int height) {
  recorded r = record(sourceWidth, sourceHeight);
  std::vector<double> a, b;
  for (int round = 0; round < ROUNDS; round++) {
    a.push_back(ours(r, channel, width, height));
    b.push_back(bare(r, width, height));
  }
  const double o = median(a), p = median(b);
  std::printf("%dx%d -> %dx%d: ours %.3f ms a frame, bare libavcodec + swscale %.3f ms: %.2fx\n", sourceWidth,
              sourceHeight, width, height, o * 1e3, p * 1e3, o / p);
  for (AVPacket* packet : r.packets) av_packet_free(&packet);
}

double processor_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void capture_share() {
  SeqGrab* grabber = [[SeqGrab alloc] initWithVideoSource:lavfi_source("testsrc2=size=640x480:rate=30,realtime").release()];
  SGVideo* video = [[SGVideo alloc] initWithSeqGrab:grabber];
  [video setDesiredPreviewFrameRate:15];
  [grabber preview];
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // past the start
  const double before = processor_seconds();
  const uint32_t framesBefore = [video frameCount];
  const auto start = clock_type::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double share = (processor_seconds() - before) / seconds_since(start);
  const uint32_t decoded = [video frameCount] - framesBefore;
  [grabber stop];
  std::printf("capture thread, 640x480 at 30 frames/s, rate 15: %.1f%% of one processor, %u frames decoded in 3 s\n",
              100 * share, decoded);
  [video release];
  [grabber release];
}

}  // namespace

int main() {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  SeqGrab* grabber = [[SeqGrab alloc] initWithVideoSource:lavfi_source("color").release()];
  SGVideo* channel = [[SGVideo alloc] initWithSeqGrab:grabber];
  compare(channel, 640, 480, 320, 240);
  compare(channel, 1280, 720, 1280, 720);
  [channel release];
  [grabber release];
  capture_share();
  [pool drain];
  return 0;
}
