// The GLX back end: contexts on our own X connection (Xlib made
// thread-safe first), rendering into a child window of a canvas window or
// into a pbuffer. Nothing here offers multisampling with an accumulation
// buffer: a request for accumulation that no configuration meets is
// dropped (dropped() says so).
// Thread: see GLBackend.h; the connection is opened once, by the first
// caller, and used by any thread (Xlib's own lock).
#include <GL/glx.h>
#include <GL/glxext.h>
#include <X11/Xlib.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/gl/GLBackend.h"

namespace tlv::gl {

namespace {

// Opened once and kept for the process; a failed open is kept as well, so every later call returns
// null without trying again.
Display* glx_display() {
  static std::once_flag once;
  static Display* display = nullptr;
  std::call_once(once, [] {
    // Has to come before the connection is opened: Xlib sets up its locking for displays opened
    // after it.
    XInitThreads();
    display = XOpenDisplay(nullptr);
  });
  return display;
}

// The attribute list for glXChooseFBConfig, as name and value pairs. Colour, alpha, depth and
// stencil sizes are minimums, while double buffering has to match exactly. 16 colour bits ask for
// 16 / 3 = 5 per channel, 24 or more for 8.
std::vector<int> fb_attributes(const FormatRequest& r, bool accum) {
  const int channel = r.colour >= 24 ? 8 : r.colour / 3;
  // Both drawable bits are asked for because one configuration serves the starting pbuffer and any
  // later child window.
  std::vector<int> a = {GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT | GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
                        GLX_X_RENDERABLE, True, GLX_RED_SIZE, channel, GLX_GREEN_SIZE, channel, GLX_BLUE_SIZE,
                        channel, GLX_ALPHA_SIZE, r.alpha, GLX_DEPTH_SIZE, r.depth, GLX_STENCIL_SIZE, r.stencil,
                        GLX_DOUBLEBUFFER, r.doubleBuffer ? True : False};
  if (accum) {
    const int each = r.accum >= 24 ? 8 : r.accum / 3;
    a.insert(a.end(), {GLX_ACCUM_RED_SIZE, each, GLX_ACCUM_GREEN_SIZE, each, GLX_ACCUM_BLUE_SIZE, each});
  }
  if (r.sampleBuffers > 0) a.insert(a.end(), {GLX_SAMPLE_BUFFERS, r.sampleBuffers, GLX_SAMPLES, r.samples});
  // The list ends at None; without it GLX would read past the vector.
  a.push_back(None);
  return a;
}

class GLXBackend final : public GLBackend {
 public:
  GLXBackend(Display* d, GLXFBConfig c, GLXContext x, bool droppedAccum)
      : display_(d), config_(c), context_(x), droppedAccum_(droppedAccum) {}
  // The flush sends the destroy requests now, as no later call on the connection need follow to
  // push them out.
  ~GLXBackend() override {
    dropSurface();
    glXDestroyContext(display_, context_);
    XFlush(display_);
  }

  bool makeCurrent() override { return glXMakeContextCurrent(display_, drawable(), drawable(), context_) == True; }
  void releaseCurrent() override { glx_release_current(); }

  bool useOffscreen(int w, int h) override {
    const int attributes[] = {GLX_PBUFFER_WIDTH, w < 1 ? 1 : w, GLX_PBUFFER_HEIGHT, h < 1 ? 1 : h, None};
    GLXPbuffer fresh = glXCreatePbuffer(display_, config_, attributes);
    // The old surface is dropped only once the context is current on the new one; on failure the
    // new pbuffer goes and the members stay as they were.
    if (fresh == 0 || glXMakeContextCurrent(display_, fresh, fresh, context_) != True) {
      if (fresh != 0) glXDestroyPbuffer(display_, fresh);
      return false;
    }
    dropSurface();
    pbuffer_ = fresh;
    return true;
  }

  bool useWindow(unsigned long parent, int x, int y, int w, int h) override {
    XVisualInfo* visual = glXGetVisualFromFBConfig(display_, config_);
    if (visual == nullptr) return false;
    XSetWindowAttributes set{};
    // The configuration's visual may differ from the parent's. X then refuses a window that
    // inherits the parent's colormap or border pixmap, so both the colormap and a border pixel are
    // given.
    set.colormap = XCreateColormap(display_, RootWindow(display_, visual->screen), visual->visual, AllocNone);
    set.border_pixel = 0;
    set.event_mask = 0;
    const Window child =
        XCreateWindow(display_, static_cast<Window>(parent), x, y, w < 1 ? 1 : w, h < 1 ? 1 : h, 0, visual->depth,
                      InputOutput, visual->visual, CWColormap | CWBorderPixel | CWEventMask, &set);
    XFree(visual);
    XMapWindow(display_, child);
    // Waits until the server has handled the creation and mapping, before GLX is asked to render
    // into the window.
    XSync(display_, False);
    if (glXMakeContextCurrent(display_, child, child, context_) != True) {
      XDestroyWindow(display_, child);
      XFreeColormap(display_, set.colormap);
      return false;
    }
    // Destroys the previous pbuffer or window with its colormap and zeroes the members, so the new
    // handles must be stored after it.
    dropSurface();
    window_ = child;
    colormap_ = set.colormap;
    return true;
  }

  void swap() override {
    if (window_ != 0) glXSwapBuffers(display_, window_);
  }
  // GLX_EXT_swap_control sets a window's interval; a pbuffer has none.
  void setSwapInterval(int n) override {
    if (window_ == 0) return;
    // Looked up at the first call made with a window, then shared by all GLX back ends, which use
    // the same connection. Null when the extension is not listed, and the interval is then left
    // alone.
    static const auto set = [this]() -> PFNGLXSWAPINTERVALEXTPROC {
      const char* extensions = glXQueryExtensionsString(display_, DefaultScreen(display_));
      if (extensions == nullptr || std::strstr(extensions, "GLX_EXT_swap_control") == nullptr) return nullptr;
      return reinterpret_cast<PFNGLXSWAPINTERVALEXTPROC>(
          glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXSwapIntervalEXT")));
    }();
    if (set != nullptr) set(display_, window_, n);
  }
  unsigned long window() const override { return window_; }
  BackendKind kind() const override { return BackendKind::glx; }
  void* procAddress(const char* name) const override {
    return reinterpret_cast<void*>(glXGetProcAddress(reinterpret_cast<const GLubyte*>(name)));
  }
  std::string dropped() const override { return droppedAccum_ ? "accumulation buffer" : ""; }

 private:
  // At most one of the two is set, since each change of surface goes through dropSurface.
  GLXDrawable drawable() const { return window_ != 0 ? window_ : pbuffer_; }
  // The surface the context no longer renders into (it is current on the
  // new one, or on none).
  void dropSurface() {
    // The window goes before the colormap it uses. Zeroing the handles makes a second call do
    // nothing.
    if (pbuffer_ != 0) glXDestroyPbuffer(display_, pbuffer_);
    if (window_ != 0) XDestroyWindow(display_, window_);
    if (colormap_ != 0) XFreeColormap(display_, colormap_);
    pbuffer_ = 0, window_ = 0, colormap_ = 0;
  }

  Display* display_;
  GLXFBConfig config_;
  GLXContext context_;
  GLXPbuffer pbuffer_ = 0;
  Window window_ = 0;
  Colormap colormap_ = 0;
  bool droppedAccum_;
};

}  // namespace

std::unique_ptr<GLBackend> make_glx_backend(const FormatRequest& request, std::string& why) {
  Display* display = glx_display();
  if (display == nullptr) {
    why = "no X display for GLX";
    return nullptr;
  }
  bool dropped = false;
  int found = 0;
  // The temporary vector lives until the end of the full expression, so its data() is valid
  // throughout the call.
  GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display),
                                           fb_attributes(request, request.accum > 0).data(), &found);
  // Second try without accumulation, only when some was asked for: a request with accum 32 that
  // finds nothing is repeated with the accumulation sizes left out, and `dropped` records it.
  if ((configs == nullptr || found < 1) && request.accum > 0) {
    if (configs != nullptr) XFree(configs);
    dropped = true;
    configs = glXChooseFBConfig(display, DefaultScreen(display), fb_attributes(request, false).data(), &found);
  }
  if (configs == nullptr || found < 1) {
    if (configs != nullptr) XFree(configs);
    why = "no GLX configuration matches the pixel format";
    return nullptr;
  }
  // The first entry ranks best in GLX's sort order. XFree releases just the array; the copied
  // handle stays valid.
  GLXFBConfig config = configs[0];
  XFree(configs);
  GLXContext context = glXCreateNewContext(display, config, GLX_RGBA_TYPE, nullptr, True);
  if (context == nullptr) {
    why = "GLX cannot make a context";
    return nullptr;
  }
  // The back end owns the context from here, so a failed pbuffer destroys it on return.
  auto backend = std::make_unique<GLXBackend>(display, config, context, dropped);
  if (!backend->useOffscreen(1, 1)) {
    why = "GLX cannot make a pbuffer";
    return nullptr;
  }
  return backend;
}

// Needs no back end object, so a thread can let go of a context whose owner has already been
// destroyed.
void glx_release_current() {
  if (Display* display = glx_display()) glXMakeContextCurrent(display, None, None, nullptr);
}

}  // namespace tlv::gl
