// Pixel-format attribute lists read into requests (TLVOpenGLPixelFormat.h).
// Thread: any.
#include "platform/gl/TLVOpenGLPixelFormat.h"

namespace tlv::gl {

namespace {

// An attribute missing here would have its value read as the next attribute: the 8 after
// ALPHA_SIZE would pass for COLOR_SIZE.
bool takes_value(int32_t a) {
  switch (a) {
    case AUX_BUFFERS: case COLOR_SIZE: case ALPHA_SIZE: case DEPTH_SIZE: case STENCIL_SIZE: case ACCUM_SIZE:
    case SAMPLE_BUFFERS: case SAMPLES: case RENDERER_ID: case SCREEN_MASK: case OPENGL_PROFILE:
    case VIRTUAL_SCREEN_COUNT:
      return true;
    default:
      return false;
  }
}

// Flags that change nothing here: renderer policies and selection, screens,
// recovery, compliance, thread safety.
bool is_flag(int32_t a) {
  switch (a) {
    case ALL_RENDERERS: case TRIPLE_BUFFER: case DOUBLE_BUFFER: case STEREO: case MINIMUM_POLICY:
    case MAXIMUM_POLICY: case OFF_SCREEN: case FULL_SCREEN: case AUX_DEPTH_STENCIL: case COLOR_FLOAT:
    case MULTISAMPLE: case SUPERSAMPLE: case SAMPLE_ALPHA: case SINGLE_RENDERER: case NO_RECOVERY:
    case ACCELERATED: case CLOSEST_POLICY: case ROBUST: case BACKING_STORE: case MP_SAFE: case WINDOW:
    case MULTI_SCREEN: case COMPLIANT: case PIXEL_BUFFER: case REMOTE_PIXEL_BUFFER:
    case ALLOW_OFFLINE_RENDERERS: case ACCELERATED_COMPUTE:
      return true;
    default:
      return false;
  }
}

// Attributes that read_attributes accepts but that have no case here, such as RENDERER_ID, leave
// the request as it was.
void apply(int32_t a, int32_t v, FormatRequest& out) {
  switch (a) {
    case COLOR_SIZE: out.colour = v > 24 ? 24 : v; break;
    case ALPHA_SIZE: out.alpha = v; break;
    // Capped like the colour size: the 32 in core_image_attributes becomes 24.
    case DEPTH_SIZE: out.depth = v > 24 ? 24 : v; break;
    case STENCIL_SIZE: out.stencil = v; break;
    case ACCUM_SIZE: out.accum = v; break;
    case SAMPLE_BUFFERS: out.sampleBuffers = v; break;
    case SAMPLES: out.samples = v; break;
    // DOUBLE_BUFFER and STEREO count by being present; the 0 passed as their v is ignored.
    case DOUBLE_BUFFER: out.doubleBuffer = true; break;
    case STEREO: out.stereo = true; break;
    default: break;
  }
}

}  // namespace

bool read_attributes(const int32_t* list, size_t count, FormatRequest& out, std::string& why) {
  // Filled apart from `out`, which is written on success alone, so a refused list leaves the
  // caller's request untouched. A repeated size keeps its last value.
  FormatRequest r;
  // The count is tested before the word is read, so a list without a closing 0 is not overrun.
  for (size_t i = 0; i < count && list[i] != 0; i++) {
    const int32_t a = list[i];
    if (takes_value(a)) {
      // A value of 0 is valid and does not end the list, since the loop's test never sees it.
      if (i + 1 >= count || list[i + 1] < 0) {
        why = "attribute " + std::to_string(a) + " has no value";
        return false;
      }
      // Steps onto the value, and the loop then steps past it: COLOR_SIZE at 0 takes the 24 at 1,
      // and reading goes on at 2.
      apply(a, list[++i], r);
    } else if (is_flag(a)) {
      apply(a, 0, r);
    } else {
      why = "unknown attribute " + std::to_string(a);
      return false;
    }
  }
  out = r;
  return true;
}

const std::vector<int32_t>& default_attributes() {
  static const std::vector<int32_t> list = {WINDOW,      COMPLIANT, NO_RECOVERY,  COLOR_SIZE, 24, DEPTH_SIZE,
                                            24,          ACCUM_SIZE, 24,          ALPHA_SIZE, 8,  STENCIL_SIZE,
                                            8,           DOUBLE_BUFFER, ACCELERATED, 0};
  return list;
}

const std::vector<int32_t>& multisampled_attributes() {
  // Reads as the default list does, plus sampleBuffers 1 and samples 4; the MULTISAMPLE flag
  // itself sets nothing.
  static const std::vector<int32_t> list = {
      WINDOW,     COMPLIANT, NO_RECOVERY, MULTISAMPLE, SAMPLE_BUFFERS, 1,          SAMPLES,
      4,          COLOR_SIZE, 24,         DEPTH_SIZE,  24,             ACCUM_SIZE, 24,
      ALPHA_SIZE, 8,          STENCIL_SIZE, 8,         DOUBLE_BUFFER,  ACCELERATED, 0};
  return list;
}

const std::vector<int32_t>& core_image_attributes() {
  // Without DOUBLE_BUFFER or ALPHA_SIZE the request stays single-buffered with alpha 0.
  static const std::vector<int32_t> list = {DEPTH_SIZE, 32, COLOR_SIZE, 32, NO_RECOVERY, ACCELERATED, 0};
  return list;
}

}  // namespace tlv::gl
