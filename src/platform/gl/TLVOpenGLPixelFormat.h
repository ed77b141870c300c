// Pixel formats: a zero-terminated list of the platform's pixel-format
// attribute numbers read into what a back end is asked for (GLX FBConfig
// or EGL config attributes). Plain C++, tested without a display.
// Thread: any; a format never changes once read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tlv::gl {

// The platform's attribute numbers that we read. Those that take a value
// are followed by it in the list.
enum Attribute : int32_t {
  ALL_RENDERERS = 1,
  TRIPLE_BUFFER = 3,
  DOUBLE_BUFFER = 5,
  STEREO = 6,
  AUX_BUFFERS = 7,  // value
  COLOR_SIZE = 8,   // value
  ALPHA_SIZE = 11,  // value
  DEPTH_SIZE = 12,  // value
  STENCIL_SIZE = 13,  // value
  ACCUM_SIZE = 14,    // value
  MINIMUM_POLICY = 51,
  MAXIMUM_POLICY = 52,
  OFF_SCREEN = 53,
  FULL_SCREEN = 54,
  SAMPLE_BUFFERS = 55,  // value
  SAMPLES = 56,         // value
  AUX_DEPTH_STENCIL = 57,
  COLOR_FLOAT = 58,
  MULTISAMPLE = 59,
  SUPERSAMPLE = 60,
  SAMPLE_ALPHA = 61,
  RENDERER_ID = 70,  // value
  SINGLE_RENDERER = 71,
  NO_RECOVERY = 72,
  ACCELERATED = 73,
  CLOSEST_POLICY = 74,
  ROBUST = 75,
  BACKING_STORE = 76,
  MP_SAFE = 78,
  WINDOW = 80,
  MULTI_SCREEN = 81,
  COMPLIANT = 83,
  SCREEN_MASK = 84,  // value
  PIXEL_BUFFER = 90,
  REMOTE_PIXEL_BUFFER = 91,
  ALLOW_OFFLINE_RENDERERS = 96,
  ACCELERATED_COMPUTE = 97,
  OPENGL_PROFILE = 99,          // value
  VIRTUAL_SCREEN_COUNT = 128,   // value
};

// What a list asks of a framebuffer. Sizes in bits; 0 for none.
struct FormatRequest {
  int colour = 0;   // red + green + blue (24 gives 8 each; 32 as 24)
  int alpha = 0;
  int depth = 0;
  int stencil = 0;
  int accum = 0;    // a preference: dropped with a log line where no configuration has it
  int sampleBuffers = 0;
  int samples = 0;
  bool doubleBuffer = false;
  bool stereo = false;
};

// The list's words up to its 0 (at most `count` of them: a list without a
// closing 0 ends there). False, with the reason, for an attribute we do not
// know or one whose value is missing or negative.
bool read_attributes(const int32_t* list, size_t count, FormatRequest& out, std::string& why);

// The two lists "gl:make-opengl" uses, and the Core Image context's, each
// with its closing 0.
const std::vector<int32_t>& default_attributes();
const std::vector<int32_t>& multisampled_attributes();
const std::vector<int32_t>& core_image_attributes();

// A pixel format: the request a list made. The back end finds the matching
// configuration when a context is made (TLVOpenGLContext).
class TLVOpenGLPixelFormat {
 public:
  explicit TLVOpenGLPixelFormat(const FormatRequest& request) : request_(request) {}
  const FormatRequest& request() const { return request_; }

 private:
  FormatRequest request_;
};

}  // namespace tlv::gl
