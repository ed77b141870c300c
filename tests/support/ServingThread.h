// Test support: a thread serving the main thread's work queue, and a gate
// that holds that thread inside one piece of work until the test opens it.
// Thread: the test's thread makes and ends them; the gate is waited on by
// the serving thread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/mainthread/MainThread.h"

namespace tlv_test {

// A thread inside MainThread::serve(). Ready once a probe has run on it:
// before serve begins, work runs on its caller instead.
class ServingThread {
 public:
  ServingThread() : thread_([] { tlv::platform::MainThread::serve(); }), id_(thread_.get_id()) {
    for (std::thread::id ran; ran != id_;)
      tlv::platform::MainThread::performAndWait([&] { ran = std::this_thread::get_id(); });
  }
  ~ServingThread() { stop(); }
  ServingThread(const ServingThread&) = delete;
  ServingThread& operator=(const ServingThread&) = delete;
  // Quits and joins: serve has returned.
  void stop() {
    if (!thread_.joinable()) return;
    tlv::platform::MainThread::quit();
    thread_.join();
  }
  // Joins after a quit the test asked itself: a second quit would be left
  // over for the next serve.
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  std::thread::id id() const { return id_; }

 private:
  std::thread thread_;
  std::thread::id id_;
};

class Gate {
 public:
  // Thread: the one to hold.
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  void waitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return entered_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false, open_ = false;
};

}  // namespace tlv_test
