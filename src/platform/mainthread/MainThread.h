// The program's main thread as a work queue: other threads hand it work to
// perform and wait for, or to perform later. The thread that calls serve()
// is the main thread (talvoro's main loop; later the window system's).
// With no thread serving, work runs on the caller, one piece at a time, so
// programs and tests without a main loop still work.
// Thread: perform* on any thread; serve on the main thread.
#pragma once

#include <functional>

namespace tlv::platform {

class MainThread {
 public:
  // Runs `work` on the main thread and returns once it has run. Called on
  // the main thread itself, it runs at once (no deadlock).
  static void performAndWait(const std::function<void()>& work);
  // Queues `work` for the main thread and returns at once.
  static void performLater(std::function<void()> work);

  // Makes the caller the main thread and runs queued work until quit().
  static void serve();
  // Ends serve() once the work queued before it has run. Thread: any,
  // signal-watching threads included (never from a signal handler).
  static void quit();
  static bool isMainThread();

  // Another loop (the window system's) serves instead of serve(): from now
  // on the caller is the main thread, and each time work is queued `wake` is
  // called (outside the queue's lock, on the queuing thread) to have that
  // loop call runQueued() on the main thread soon. endExternal() ends it.
  // Thread: main.
  static void serveExternally(void (*wake)());
  static void endExternal();
  // Runs the work queued so far. Thread: main, from the external loop.
  static void runQueued();
};

}  // namespace tlv::platform
