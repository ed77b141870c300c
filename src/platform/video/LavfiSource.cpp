// The test source: FFmpeg's lavfi input over a filter graph stands for a
// camera with one input, so the grabber's whole path runs without one.
// Thread: the grabber's (main) thread.
#include <cstdio>

#include "platform/video/VideoSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace tlv::platform::video {

namespace {

class LavfiSource : public VideoSource {
 public:
  explicit LavfiSource(std::string graph) : graph_(std::move(graph)) { probe(); }

  std::vector<Device> devices() override { return {device_}; }

  std::unique_ptr<Capture> open(const OpenRequest& request, std::string& error) override {
    if (request.device != 0 || request.input != 0) {
      error = "no such device or input";
      return nullptr;
    }
    return Capture::open("lavfi", graph_, nullptr, error);
  }

 private:
  // The graph's size and rate, read by opening it once (no frame is read).
  void probe() {
    device_.name = "lavfi test source";
    device_.inputs = {"lavfi"};
    std::string error;
    std::unique_ptr<Capture> c = Capture::open("lavfi", graph_, nullptr, error);
    if (c == nullptr) {
      device_.formats = {"unusable graph " + graph_ + ": " + error};
      return;
    }
    const AVCodecParameters* p = c->parameters();
    device_.width = p->width;
    device_.height = p->height;
    // A source filter's graph announces no rate; its time base is one frame.
    const AVRational rate = c->frameRate().num != 0 ? c->frameRate() : av_inv_q(c->timeBase());
    char line[160];
    std::snprintf(line, sizeof line, "%dx%d %s at %g frames/s", p->width, p->height,
                  avcodec_get_name(p->codec_id), rate.den != 0 ? av_q2d(rate) : 0.0);
    device_.formats = {line};
  }

  const std::string graph_;
  Device device_;
};

}  // namespace

std::unique_ptr<VideoSource> lavfi_source(const std::string& graph) {
  return std::make_unique<LavfiSource>(graph);
}

}  // namespace tlv::platform::video
