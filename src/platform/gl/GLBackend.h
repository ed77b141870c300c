// One back end of our OpenGL contexts: a context of its own (never shared)
// and the surface it renders into, an off-screen buffer of a size or a
// window. EGL gives surfaceless pbuffers (no display needed), GLX child
// windows of a canvas window and pbuffers on our own X connection.
// Thread: only the thread holding the owning TLVOpenGLContext's lock calls
// a back end, except releaseCurrent (the thread it is current on).
#pragma once

#include <memory>
#include <string>

#include "platform/gl/TLVOpenGLPixelFormat.h"

namespace tlv::gl {

enum class BackendKind { egl, glx };

class GLBackend {
 public:
  virtual ~GLBackend() = default;
  // Current on the calling thread, on the surface it has.
  virtual bool makeCurrent() = 0;
  // Nothing current on the calling thread (whatever context that was).
  virtual void releaseCurrent() = 0;
  // An off-screen surface of w × h pixels in place of the present one; the
  // context is current on it afterwards.
  virtual bool useOffscreen(int w, int h) = 0;
  // A child window of the X window `parent` at (x, y) from its top left,
  // w × h; false for a back end without windows.
  virtual bool useWindow(unsigned long parent, int x, int y, int w, int h) = 0;
  // The back buffer shown (a window), or nothing to do.
  virtual void swap() = 0;
  // Swaps of the current surface wait for `n` vertical blanks, where the
  // back end can say so; nothing otherwise.
  virtual void setSwapInterval(int n) = 0;
  // The child window, or 0.
  virtual unsigned long window() const = 0;
  virtual BackendKind kind() const = 0;
  // A function of the GL by name, as this back end resolves it.
  virtual void* procAddress(const char* name) const = 0;
  // What the configuration gave up of the request (accumulation), or "".
  virtual std::string dropped() const = 0;
};

// A context for the request, current on the calling thread on a 1 × 1
// off-screen surface; null with the reason.
std::unique_ptr<GLBackend> make_egl_backend(const FormatRequest& request, std::string& why);
std::unique_ptr<GLBackend> make_glx_backend(const FormatRequest& request, std::string& why);

// Nothing current on the calling thread for that kind of back end.
void egl_release_current();
void glx_release_current();

}  // namespace tlv::gl
