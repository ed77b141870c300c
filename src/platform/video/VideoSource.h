// Capture sources for live video: one interface over two back ends, V4L2
// devices (/dev/videoN through libavdevice's video4linux2 input) and FFmpeg's
// lavfi test source, chosen by TLV_VIDEO_SOURCE. A source lists its devices
// and opens one at an input, size and rate; the opened capture reads stamped
// packets for the grabber to decode.
// Thread: devices and open on the grabber's (main) thread; an opened
// capture is read by one capture thread, interrupted from any.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace tlv::platform::video {

// A device as the grabber lists it.
struct Device {
  std::string name;                  // V4L2: the card's name; the test source: "lavfi test source"
  std::vector<std::string> inputs;   // empty: the device has no active inputs
  int width = 0, height = 0;         // the source's current size in pixels; 0 when unknown
  std::vector<std::string> formats;  // what the device offers, one line each, for the settings log
};

// What to open: a device and input of the list, the size to capture at
// (0: the device's own) and the frames per second wanted (under 1: the
// device's own).
struct OpenRequest {
  size_t device = 0;
  size_t input = 0;
  int width = 0, height = 0;
  double rate = 0.0;
};

// An opened device: its one video stream read packet by packet.
class Capture {
 public:
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // Opens `url` with libavdevice's input `format` and its options; null
  // with the reason in `error`.
  static std::unique_ptr<Capture> open(const char* format, const std::string& url, AVDictionary** options,
                                       std::string& error);

  // The next packet of the video stream into `packet` (unreferenced
  // first). 0, AVERROR_EXIT once interrupted, another negative code when
  // the device fails or ends. Blocks until a packet comes.
  // Thread: the capture thread.
  int read(AVPacket* packet);
  // Makes a blocking read return AVERROR_EXIT soon, and every read after.
  // Thread: any.
  void interrupt() { interrupted_.store(true, std::memory_order_release); }

  const AVCodecParameters* parameters() const { return stream_->codecpar; }
  // Packet times are in these units.
  AVRational timeBase() const { return stream_->time_base; }
  // Frames per second the stream announces (its average, else its base
  // rate); 0/1 when it announces neither.
  AVRational frameRate() const {
    return stream_->avg_frame_rate.num != 0 ? stream_->avg_frame_rate : stream_->r_frame_rate;
  }

 private:
  Capture() = default;
  static int interrupted(void* self);

  AVFormatContext* context_ = nullptr;  // owned
  AVStream* stream_ = nullptr;          // of context_
  std::atomic<bool> interrupted_{false};
};

class VideoSource {
 public:
  virtual ~VideoSource() = default;
  // The devices as they are now; the same list until one comes or goes.
  virtual std::vector<Device> devices() = 0;
  // The device, input, size and rate of the request opened; null with the
  // reason in `error` (a number past the lists included).
  virtual std::unique_ptr<Capture> open(const OpenRequest& request, std::string& error) = 0;
};

// The test source: one device, "lavfi test source" with the input "lavfi",
// reading FFmpeg's filter graph `graph` (say
// "testsrc2=size=640x480:rate=30,realtime"); its size and rate are read by
// opening the graph once.
std::unique_ptr<VideoSource> lavfi_source(const std::string& graph);

// The source the environment chooses: the test source when
// TLV_VIDEO_SOURCE is "lavfi:GRAPH" (V4L2 is then not looked at), V4L2's
// devices otherwise.
std::unique_ptr<VideoSource> source_from_environment();

}  // namespace tlv::platform::video
