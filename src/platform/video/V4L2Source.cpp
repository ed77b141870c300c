// The V4L2 back end: the provider's capture nodes as devices, each opened
// through libavdevice's video4linux2 input at its input, size and rate.
// The kernel's provider asks each node /dev/video0 to /dev/video63 with
// ioctl; a node that is missing or does not capture is left out.
// Thread: the grabber's (main) thread.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/video/V4L2Source.h"

namespace tlv::platform::video {

namespace {

int retried_ioctl(int fd, unsigned long request, void* argument) {
  int r;
  do r = ioctl(fd, request, argument);
  while (r < 0 && errno == EINTR);
  return r;
}

// The text of a fixed field the kernel NUL-ends unless it is full.
template <size_t N>
std::string field_text(const __u8 (&field)[N]) {
  return std::string(reinterpret_cast<const char*>(field), strnlen(reinterpret_cast<const char*>(field), N));
}

// One node described, or false when it is no capture node.
bool describe(const std::string& path, V4L2Node& node) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  v4l2_capability caps{};
  const bool captures = retried_ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0 &&
                        ((caps.capabilities & V4L2_CAP_DEVICE_CAPS ? caps.device_caps : caps.capabilities) &
                         V4L2_CAP_VIDEO_CAPTURE) != 0;
  if (captures) {
    node.path = path;
    node.card = field_text(caps.card);
    for (__u32 i = 0;; i++) {
      v4l2_input input{};
      input.index = i;
      if (retried_ioctl(fd, VIDIOC_ENUMINPUT, &input) != 0) break;
      node.inputs.push_back(field_text(input.name));
    }
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (retried_ioctl(fd, VIDIOC_G_FMT, &format) == 0) {
      node.width = static_cast<int>(format.fmt.pix.width);
      node.height = static_cast<int>(format.fmt.pix.height);
    }
    for (__u32 i = 0;; i++) {
      v4l2_fmtdesc description{};
      description.index = i;
      description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      if (retried_ioctl(fd, VIDIOC_ENUM_FMT, &description) != 0) break;
      node.formats.push_back(field_text(description.description));
    }
  }
  ::close(fd);
  return captures;
}

class SystemV4L2 : public V4L2Provider {
 public:
  std::vector<V4L2Node> nodes() override {
    std::vector<V4L2Node> found;
    for (int n = 0; n < 64; n++) {
      V4L2Node node;
      if (describe("/dev/video" + std::to_string(n), node)) found.push_back(std::move(node));
    }
    return found;
  }
};

class V4L2Source : public VideoSource {
 public:
  explicit V4L2Source(std::shared_ptr<V4L2Provider> provider) : provider_(std::move(provider)) {}

  std::vector<Device> devices() override {
    nodes_ = provider_->nodes();
    std::vector<Device> list;
    for (const V4L2Node& n : nodes_) list.push_back({n.card, n.inputs, n.width, n.height, n.formats});
    return list;
  }

  std::unique_ptr<Capture> open(const OpenRequest& r, std::string& error) override {
    if (r.device >= nodes_.size() || (r.input > 0 && r.input >= nodes_[r.device].inputs.size())) {
      error = "no such device or input";
      return nullptr;
    }
    const V4L2Node& node = nodes_[r.device];
    AVDictionary* options = nullptr;
    const int width = r.width > 0 ? r.width : node.width, height = r.height > 0 ? r.height : node.height;
    if (width > 0 && height > 0)
      av_dict_set(&options, "video_size", (std::to_string(width) + "x" + std::to_string(height)).c_str(), 0);
    if (r.rate >= 1.0) {
      char rate[32];
      std::snprintf(rate, sizeof rate, "%g", r.rate);
      av_dict_set(&options, "framerate", rate, 0);
    }
    av_dict_set(&options, "channel", std::to_string(r.input).c_str(), 0);
    std::unique_ptr<Capture> c = Capture::open("video4linux2", node.path, &options, error);
    av_dict_free(&options);
    return c;
  }

 private:
  std::shared_ptr<V4L2Provider> provider_;
  std::vector<V4L2Node> nodes_;  // as devices() last listed them
};

}  // namespace

std::shared_ptr<V4L2Provider> system_v4l2() { return std::make_shared<SystemV4L2>(); }

std::unique_ptr<VideoSource> v4l2_source(std::shared_ptr<V4L2Provider> provider) {
  return std::make_unique<V4L2Source>(std::move(provider));
}

}  // namespace tlv::platform::video
