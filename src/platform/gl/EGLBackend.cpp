// The EGL back end: desktop GL contexts on Mesa's surfaceless platform,
// rendering into pbuffers; no display needed. EGL has no accumulation
// buffers: a request for one is dropped (dropped() says so).
// Thread: see GLBackend.h; the display is initialised once, by the first
// caller.
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <mutex>

#include "platform/gl/GLBackend.h"

namespace tlv::gl {

namespace {

// The first call on any thread initialises the display, and the outcome is kept for the process:
// later calls neither retry a failure nor initialise again. `why` is overwritten on every call,
// with the kept reason or, on success, with an empty string.
EGLDisplay egl_display(std::string& why) {
  static std::once_flag once;
  static EGLDisplay display = EGL_NO_DISPLAY;
  static std::string failure;
  std::call_once(once, [] {
    // An extension entry point, so it is looked up at run time; null leaves `display` at
    // EGL_NO_DISPLAY, which is what callers test.
    auto get = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (get == nullptr) {
      failure = "EGL has no eglGetPlatformDisplayEXT";
      return;
    }
    EGLDisplay d = get(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (d == EGL_NO_DISPLAY || !eglInitialize(d, nullptr, nullptr)) {
      failure = "EGL's surfaceless platform cannot be initialised";
      return;
    }
    display = d;
  });
  why = failure;
  return display;
}

class EGLBackend final : public GLBackend {
 public:
  EGLBackend(EGLDisplay d, EGLConfig c, EGLContext x, bool droppedAccum)
      : display_(d), config_(c), context_(x), droppedAccum_(droppedAccum) {}
  // EGL puts off destroying a surface or context that is still current on a thread until it is let
  // go there.
  ~EGLBackend() override {
    if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display_, surface_);
    eglDestroyContext(display_, context_);
  }

  bool makeCurrent() override { return eglMakeCurrent(display_, surface_, surface_, context_) == EGL_TRUE; }
  void releaseCurrent() override { egl_release_current(); }

  bool useOffscreen(int w, int h) override {
    // A width or height below 1 is raised to 1: 0 × 5 gives a 1 × 5 pbuffer.
    const EGLint attributes[] = {EGL_WIDTH, w < 1 ? 1 : w, EGL_HEIGHT, h < 1 ? 1 : h, EGL_NONE};
    EGLSurface fresh = eglCreatePbufferSurface(display_, config_, attributes);
    if (fresh == EGL_NO_SURFACE) return false;
    // The new pbuffer is made current before the old one is destroyed, so after a failure surface_
    // still names the old one.
    if (eglMakeCurrent(display_, fresh, fresh, context_) != EGL_TRUE) {
      eglDestroySurface(display_, fresh);
      return false;
    }
    if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display_, surface_);
    surface_ = fresh;
    return true;
  }
  // False sends TLVOpenGLContext::applyPending on to useOffscreen with the same size.
  bool useWindow(unsigned long, int, int, int, int) override { return false; }
  void swap() override {}
  // Pbuffers are never swapped.
  void setSwapInterval(int) override {}
  unsigned long window() const override { return 0; }
  BackendKind kind() const override { return BackendKind::egl; }
  void* procAddress(const char* name) const override { return reinterpret_cast<void*>(eglGetProcAddress(name)); }
  std::string dropped() const override { return droppedAccum_ ? "accumulation buffer" : ""; }

 private:
  EGLDisplay display_;
  EGLConfig config_;
  EGLContext context_;
  EGLSurface surface_ = EGL_NO_SURFACE;
  bool droppedAccum_;
};

}  // namespace

std::unique_ptr<GLBackend> make_egl_backend(const FormatRequest& request, std::string& why) {
  EGLDisplay display = egl_display(why);
  if (display == EGL_NO_DISPLAY) return nullptr;
  // Bits per channel: 24 or 32 colour bits ask for 8 each, 16 for 16 / 3 = 5. EGL takes these
  // sizes as minimums, so a deeper configuration may be chosen.
  const EGLint channel = request.colour >= 24 ? 8 : request.colour / 3;
  const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                               EGL_RED_SIZE, channel, EGL_GREEN_SIZE, channel, EGL_BLUE_SIZE, channel,
                               EGL_ALPHA_SIZE, request.alpha, EGL_DEPTH_SIZE, request.depth,
                               EGL_STENCIL_SIZE, request.stencil, EGL_SAMPLE_BUFFERS, request.sampleBuffers,
                               EGL_SAMPLES, request.sampleBuffers > 0 ? request.samples : 0, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint found = 0;
  // eglChooseConfig succeeds even when nothing matches, hence the test of `found`; with room for
  // one result it gives the first in EGL's own sort order.
  if (!eglChooseConfig(display, attributes, &config, 1, &found) || found < 1) {
    why = "no EGL configuration matches the pixel format";
    return nullptr;
  }
  // The bound API is per-thread state that eglCreateContext reads; the default is OpenGL ES.
  if (!eglBindAPI(EGL_OPENGL_API)) {
    why = "EGL has no desktop OpenGL";
    return nullptr;
  }
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
  if (context == EGL_NO_CONTEXT) {
    why = "EGL cannot make a context";
    return nullptr;
  }
  // From here the back end owns the context, so the failure return below destroys it too.
  auto backend = std::make_unique<EGLBackend>(display, config, context, request.accum > 0);
  if (!backend->useOffscreen(1, 1)) {
    why = "EGL cannot make a pbuffer";
    return nullptr;
  }
  return backend;
}

void egl_release_current() {
  std::string why;
  EGLDisplay display = egl_display(why);
  if (display != EGL_NO_DISPLAY) eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

}  // namespace tlv::gl
