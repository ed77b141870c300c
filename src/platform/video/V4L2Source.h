// The V4L2 back end: devices found by a provider (the kernel's /dev/videoN
// nodes asked with VIDIOC_QUERYCAP, VIDIOC_ENUMINPUT, VIDIOC_G_FMT and
// VIDIOC_ENUM_FMT; tests give their own), opened through libavdevice's
// video4linux2 input with the options video_size, framerate and channel.
// Thread: the grabber's (main) thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/video/VideoSource.h"

namespace tlv::platform::video {

// A capture node as the kernel describes it.
struct V4L2Node {
  std::string path;                  // "/dev/video0"
  std::string card;                  // VIDIOC_QUERYCAP's card
  std::vector<std::string> inputs;   // VIDIOC_ENUMINPUT's names, by index
  int width = 0, height = 0;         // VIDIOC_G_FMT's current size; 0 when it cannot be read
  std::vector<std::string> formats;  // VIDIOC_ENUM_FMT's descriptions
};

class V4L2Provider {
 public:
  virtual ~V4L2Provider() = default;
  // The nodes that capture video, in the order of their numbers.
  virtual std::vector<V4L2Node> nodes() = 0;
};

// The kernel's nodes /dev/video0 to /dev/video63.
std::shared_ptr<V4L2Provider> system_v4l2();

std::unique_ptr<VideoSource> v4l2_source(std::shared_ptr<V4L2Provider> provider);

}  // namespace tlv::platform::video
