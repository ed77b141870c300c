// The context lock and surfaces (TLVOpenGLContext.h).
// Thread: any but main.
#include "platform/gl/TLVOpenGLContext.h"

#include <GL/gl.h>

#include <cstdio>
#include <vector>

#include "platform/mainthread/MainThread.h"

namespace tlv::gl {

std::atomic<int> MAIN_THREAD_LOCKS{0};

namespace {

// The context current on this thread (our contexts only), and its kind for
// letting go of one that has been destroyed meanwhile.
struct ThreadCurrent {
  std::weak_ptr<TLVOpenGLContext> context;
  BackendKind kind = BackendKind::egl;
  bool any = false;
  bool keep = false;  // keepContextsCurrent
};
thread_local ThreadCurrent CURRENT;
// Contexts this thread holds while it locks another (a canvas drawn inside
// another's lock): made current again, innermost first, when the inner
// lock ends.
thread_local std::vector<std::shared_ptr<TLVOpenGLContext>> SUSPENDED;
// The contexts whose lock this thread holds, for endOfTask.
thread_local std::vector<std::weak_ptr<TLVOpenGLContext>> HELD;

void release_kind(BackendKind kind) {
  if (kind == BackendKind::egl)
    egl_release_current();
  else
    glx_release_current();
}

}  // namespace

TLVOpenGLContext::TLVOpenGLContext(std::unique_ptr<GLBackend> backend) : backend_(std::move(backend)) {}

TLVOpenGLContext::~TLVOpenGLContext() = default;

std::shared_ptr<TLVOpenGLContext> TLVOpenGLContext::create(const TLVOpenGLPixelFormat& format, bool windows,
                                                           std::string& why) {
  // The new context is current here while it is made: whatever of ours was
  // current on this thread is let go first.
  releaseCurrentOfThread();
  std::unique_ptr<GLBackend> backend =
      windows ? make_glx_backend(format.request(), why) : make_egl_backend(format.request(), why);
  // A display without GLX (Xvfb without +extension GLX): off screen on EGL,
  // drawn and read back all the same.
  if (!backend && windows) {
    std::fprintf(stderr, "OpenGL: no GLX context (%s): the canvas renders off screen\n", why.c_str());
    backend = make_egl_backend(format.request(), why);
  }
  if (!backend) return nullptr;
  backend->releaseCurrent();
  return std::shared_ptr<TLVOpenGLContext>(new TLVOpenGLContext(std::move(backend)));
}

std::shared_ptr<TLVOpenGLContext> TLVOpenGLContext::createForThisThread(const TLVOpenGLPixelFormat& format,
                                                                        bool windows, std::string& why) {
  std::shared_ptr<TLVOpenGLContext> made = create(format, windows, why);
  if (made) made->owner_ = std::this_thread::get_id();
  return made;
}

bool TLVOpenGLContext::lock() {
  if (owner_ != std::thread::id()) {
    if (owner_ != std::this_thread::get_id()) {
      std::fprintf(stderr, "OpenGL: a context lock was asked for off the context's own thread (refused)\n");
      return false;
    }
  } else if (platform::MainThread::isMainThread()) {
    MAIN_THREAD_LOCKS.fetch_add(1);
    std::fprintf(stderr, "OpenGL: a context lock was asked for on the main thread (refused)\n");
    return false;
  }
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock<std::mutex> l(mutex_);
  if (holder_ == me) {
    depth_++;
    return true;
  }
  // Another context of ours current here is let go first: a thread has one.
  if (CURRENT.any && CURRENT.context.lock().get() != this) {
    l.unlock();
    std::shared_ptr<TLVOpenGLContext> other = CURRENT.context.lock();
    if (other && other->heldByCurrentThread())
      SUSPENDED.push_back(other);
    else
      releaseCurrentOfThread();
    l.lock();
  }
  waiting_++;
  changed_.wait(l, [&] { return holder_ == std::thread::id() && (currentOn_ == std::thread::id() || currentOn_ == me); });
  waiting_--;
  if (currentOn_ != me) {
    if (!backend_->makeCurrent()) {
      changed_.notify_all();
      return false;
    }
    currentOn_ = me;
    CURRENT.context = weak_from_this();
    CURRENT.kind = backend_->kind();
    CURRENT.any = true;
  }
  holder_ = me;
  depth_ = 1;
  HELD.push_back(weak_from_this());
  if (pending_ && !applyPending()) std::fprintf(stderr, "OpenGL: the canvas's new surface could not be made\n");
  return true;
}

bool TLVOpenGLContext::unlock() {
  std::lock_guard<std::mutex> l(mutex_);
  if (holder_ != std::this_thread::get_id()) return false;
  if (--depth_ > 0) return true;
  holder_ = std::thread::id();
  for (auto it = HELD.begin(); it != HELD.end(); ++it)
    if (it->lock().get() == this) {
      HELD.erase(it);
      break;
    }
  if (waiting_ > 0 || !CURRENT.keep || !SUSPENDED.empty()) letGo();
  changed_.notify_all();
  if (!SUSPENDED.empty()) {
    std::shared_ptr<TLVOpenGLContext> outer = std::move(SUSPENDED.back());
    SUSPENDED.pop_back();
    outer->backend_->makeCurrent();
    CURRENT.context = outer;
    CURRENT.kind = outer->backend_->kind();
    CURRENT.any = true;
  }
  return true;
}

bool TLVOpenGLContext::heldByCurrentThread() {
  std::lock_guard<std::mutex> l(mutex_);
  return holder_ == std::this_thread::get_id();
}

void TLVOpenGLContext::letGo() {
  backend_->releaseCurrent();
  currentOn_ = std::thread::id();
  CURRENT = ThreadCurrent{{}, BackendKind::egl, false, CURRENT.keep};
}

// The viewport covers the new surface, as GL sets it when a context is
// first made current: the 1 × 1 surface a context starts on is ours.
bool TLVOpenGLContext::applyPending() {
  pending_ = false;
  const bool made = (parent_ != 0 && backend_->useWindow(parent_, x_, y_, w_, h_)) || backend_->useOffscreen(w_, h_);
  if (made) glViewport(0, 0, w_, h_);
  if (made && swapInterval_ >= 0) backend_->setSwapInterval(swapInterval_);
  return made;
}

void TLVOpenGLContext::requestOffscreen(int w, int h) {
  std::lock_guard<std::mutex> l(mutex_);
  pending_ = true, parent_ = 0, w_ = w, h_ = h;
}

void TLVOpenGLContext::requestWindow(unsigned long parent, int x, int y, int w, int h) {
  std::lock_guard<std::mutex> l(mutex_);
  pending_ = true, parent_ = parent, x_ = x, y_ = y, w_ = w, h_ = h;
}

void TLVOpenGLContext::requestedSize(int& w, int& h) {
  std::lock_guard<std::mutex> l(mutex_);
  w = w_, h = h_;
}

void TLVOpenGLContext::flushBuffer() { backend_->swap(); }

void TLVOpenGLContext::setSwapInterval(int n) {
  swapInterval_ = n < 0 ? 0 : n;
  backend_->setSwapInterval(swapInterval_);
}

void TLVOpenGLContext::keepContextsCurrent(bool keep) { CURRENT.keep = keep; }

void TLVOpenGLContext::releaseCurrentOfThread() {
  if (!CURRENT.any) return;
  if (std::shared_ptr<TLVOpenGLContext> c = CURRENT.context.lock()) {
    std::lock_guard<std::mutex> l(c->mutex_);
    // A holder keeps it: this thread is inside its own lock.
    if (c->holder_ == std::this_thread::get_id()) return;
    if (c->currentOn_ == std::this_thread::get_id()) c->letGo();
    c->changed_.notify_all();
  } else {
    release_kind(CURRENT.kind);
  }
  CURRENT = ThreadCurrent{{}, BackendKind::egl, false, CURRENT.keep};
}

}  // namespace tlv::gl

namespace tlv::gl {

int TLVOpenGLContext::endOfTask() {
  int forced = 0;
  while (!HELD.empty()) {
    std::shared_ptr<TLVOpenGLContext> c = HELD.back().lock();
    if (!c) {
      HELD.pop_back();
      continue;
    }
    forced++;
    while (c->heldByCurrentThread()) c->unlock();
  }
  if (forced > 0) std::fprintf(stderr, "OpenGL: %d canvas lock(s) still held at the end of a task, released\n", forced);
  SUSPENDED.clear();
  releaseCurrentOfThread();
  return forced;
}

}  // namespace tlv::gl
