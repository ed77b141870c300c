// Which capture source the program uses: TLV_VIDEO_SOURCE="lavfi:GRAPH"
// chooses FFmpeg's test source, anything else the kernel's V4L2 devices.
// Thread: the grabber's (main) thread.
#include <cstdlib>
#include <cstring>

#include "platform/video/V4L2Source.h"
#include "platform/video/VideoSource.h"

namespace tlv::platform::video {

std::unique_ptr<VideoSource> source_from_environment() {
  const char* chosen = std::getenv("TLV_VIDEO_SOURCE");
  constexpr const char prefix[] = "lavfi:";
  if (chosen != nullptr && std::strncmp(chosen, prefix, sizeof prefix - 1) == 0)
    return lavfi_source(chosen + sizeof prefix - 1);
  return v4l2_source(system_v4l2());
}

}  // namespace tlv::platform::video
