// The video channel's frame path, plain C++ over FFmpeg: a packet's time
// from the first packet of the capture (64-bit: V4L2's microsecond stamps
// would wrap a 32-bit count in 36 minutes), the rate limit before decoding,
// the decoder (rawvideo, YUYV, MJPEG: whatever libavcodec has for the
// stream), and swscale into the output size as bytes A,R,G,B.
// Thread: configure, process and close on the capture thread (or the
// grabber's while no capture thread runs); frameCount on any.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "LiveVideo/RateLimit.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

struct SwsContext;

namespace tlv::livevideo {

// A decoded picture: opaque bytes A,R,G,B, rows from the top. The bytes are
// written once, before the picture is handed on, and never again.
struct Picture {
  std::shared_ptr<uint8_t[]> bytes;
  int width = 0, height = 0;
  size_t bytesPerRow = 0;
};

class FramePipeline {
 public:
  FramePipeline();
  ~FramePipeline();
  FramePipeline(const FramePipeline&) = delete;
  FramePipeline& operator=(const FramePipeline&) = delete;

  // A new capture of the stream: its decoder opened, the rate limit at
  // `rate` frames per second (0: every frame), the frame count and the time
  // origin reset. False with the reason when no decoder takes the stream.
  bool configure(const AVCodecParameters* stream, AVRational timeBase, float rate, std::string& error);
  // The decoder and scaler freed; configure again before the next packet.
  void close();
  bool configured() const { return decoder_ != nullptr; }

  enum class Outcome {
    dropped,  // the rate limit took it out before decoding
    pending,  // decoded, no picture out yet (a decoder that holds frames back)
    picture,  // `out` holds the new picture
    failed,   // the decoder or the scaler refused; `error` says why
  };
  // One packet of the configured stream, scaled into width x height.
  Outcome process(const AVPacket* packet, int width, int height, Picture& out, std::string& error);

  // Frames handed to the decoder since configure. Thread: any (one load).
  uint32_t frameCount() const { return frameCount_.load(std::memory_order_relaxed); }
  // The time of the last packet processed, in 1/timeScale() seconds from
  // the first.
  int64_t lastTime() const { return lastTime_; }
  int64_t timeScale() const { return timeBase_.den; }

 private:
  int64_t packetTime(const AVPacket* packet);
  bool scale(const AVFrame* frame, int width, int height, Picture& out, std::string& error);

  AVCodecContext* decoder_ = nullptr;  // owned
  AVFrame* frame_ = nullptr;           // owned, reused for every decode
  SwsContext* scaler_ = nullptr;       // owned, kept while sizes and formats stay
  RateLimit limit_;
  float rate_ = 0.0f;           // frames per second wanted; 0: every frame
  AVRational timeBase_{1, 1};
  int64_t first_ = 0;           // the first packet's stamp, in time-base units
  bool started_ = false;        // a packet came since configure
  int64_t lastTime_ = 0;        // units of 1/timeBase_.den from the first packet
  std::atomic<uint32_t> frameCount_{0};  // capture thread: stores; others: loads
};

}  // namespace tlv::livevideo
