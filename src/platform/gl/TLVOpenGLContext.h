// A canvas's OpenGL context: one back end's context (never shared between
// canvases), its surface, and the context lock.
//
// The lock is a mutex of this context, recursive for its holder; the
// context is made current only under it, by the holder. After the last
// unlock the context stays current on the thread, which lets it go
// (releaseCurrentOfThread) when its task or request ends, at an unlock
// while another thread waits for the lock, and at every unlock on a thread
// that has not said it keeps contexts (keepContextsCurrent: the executers,
// which let them go after each task). A thread that takes the lock while
// the context is current on another waits until that one lets it go. So
// the context is never current on two threads, and a thread has at most
// one of our contexts current. The main thread never takes the lock.
//
// Surface changes (an off-screen size, a window) are asked for by any
// thread and made by the next holder, before its work.
// Thread: any but main, as said at each operation.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/gl/GLBackend.h"
#include "platform/gl/TLVOpenGLPixelFormat.h"

namespace tlv::gl {

// Calls of lock on the main thread (refused): tests check it stays 0.
extern std::atomic<int> MAIN_THREAD_LOCKS;

class TLVOpenGLContext : public std::enable_shared_from_this<TLVOpenGLContext> {
 public:
  // A context for the format: EGL when `windows` is false, GLX otherwise
  // (EGL, off screen, where the display has no GLX).
  // Null with the reason. Thread: any; the new context is current on the
  // calling thread only while it is being made.
  static std::shared_ptr<TLVOpenGLContext> create(const TLVOpenGLPixelFormat& format, bool windows,
                                                  std::string& why);
  // As create, for the calling thread alone (the main thread included):
  // lock answers false on any other. Thread: the one it is for.
  static std::shared_ptr<TLVOpenGLContext> createForThisThread(const TLVOpenGLPixelFormat& format, bool windows,
                                                               std::string& why);
  ~TLVOpenGLContext();

  // The lock (see above). lock answers false, taking nothing, on the main
  // thread (on any thread but its own, for a context of one thread) or when
  // the context cannot be made current.
  bool lock();
  // False, unlocking nothing, when the caller does not hold the lock.
  bool unlock();
  bool heldByCurrentThread();

  // Asked for by any thread; made by the next holder.
  void requestOffscreen(int w, int h);
  void requestWindow(unsigned long parent, int x, int y, int w, int h);
  // The size of the surface asked for last (pixels).
  void requestedSize(int& w, int& h);

  // Under the lock: shows the back buffer of a window.
  void flushBuffer();
  // Under the lock: swaps wait for `n` vertical blanks (0: none), kept for
  // the windows the context renders into later.
  void setSwapInterval(int n);
  // Under the lock: the back end's function by name.
  void* procAddress(const char* name) const { return backend_->procAddress(name); }
  BackendKind kind() const { return backend_->kind(); }
  unsigned long window() const { return backend_->window(); }
  std::string dropped() const { return backend_->dropped(); }

  // The calling thread keeps contexts current after unlocking, until it
  // calls releaseCurrentOfThread (the executers, after each task).
  static void keepContextsCurrent(bool keep);
  // Lets go the context current on the calling thread, if any.
  static void releaseCurrentOfThread();
  // The end of a task on the calling thread: a lock it still holds (compiled
  // code that raised between its lock and unlock) is released with a line on
  // standard error, and its context let go. The count of such locks.
  static int endOfTask();

 private:
  explicit TLVOpenGLContext(std::unique_ptr<GLBackend> backend);
  void letGo();          // with mutex_ held, on the thread it is current on
  bool applyPending();   // the holder, with the context current

  std::unique_ptr<GLBackend> backend_;
  std::thread::id owner_;     // the one thread that locks it; none for a canvas's
  int swapInterval_ = -1;     // the holder's: the interval asked for; -1: the back end's own
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread::id holder_;    // mutex_
  int depth_ = 0;             // mutex_: the holder's lock count
  std::thread::id currentOn_; // mutex_: the thread the context is current on
  int waiting_ = 0;           // mutex_: threads waiting for the lock
  // Surface asked for: mutex_.
  bool pending_ = false;
  unsigned long parent_ = 0;
  int x_ = 0, y_ = 0, w_ = 1, h_ = 1;
};

}  // namespace tlv::gl
