// The main thread's work queue.
// Thread: see MainThread.h.
#include "platform/mainthread/MainThread.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

namespace tlv::platform {

namespace {

struct Work {
  std::function<void()> run;
  bool done = false;  // guarded by State::mutex
};

struct State {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::shared_ptr<Work>> queue;
  bool serving = false;
  bool quit = false;
  std::thread::id main;
  void (*wake)() = nullptr;  // set while another loop serves
  // Work run on callers while nobody serves: one piece at a time, as the
  // main thread would.
  std::recursive_mutex inline_;
};

// Never destroyed: exit() on another thread runs the exit handlers while the
// main thread waits on `changed`, and destroying a condition variable that
// has a waiter blocks for good (the program would never end).
State& state() {
  static State* s = new State;
  return *s;
}

// A failure in one piece of work must not end the main loop.
void run_guarded(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Main thread: work raised: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Main thread: work raised an exception with no reason\n");
  }
}

}  // namespace

bool MainThread::isMainThread() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.serving && s.main == std::this_thread::get_id();
}

void MainThread::performAndWait(const std::function<void()>& work) {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  if (!s.serving || s.main == std::this_thread::get_id()) {
    lock.unlock();
    std::lock_guard<std::recursive_mutex> one(s.inline_);
    run_guarded(work);
    return;
  }
  auto w = std::make_shared<Work>();
  w->run = work;
  s.queue.push_back(w);
  s.changed.notify_all();
  if (void (*wake)() = s.wake) {
    lock.unlock();
    wake();
    lock.lock();
  }
  s.changed.wait(lock, [&] { return w->done; });
}

void MainThread::performLater(std::function<void()> work) {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  if (!s.serving) {
    lock.unlock();
    std::lock_guard<std::recursive_mutex> one(s.inline_);
    run_guarded(work);
    return;
  }
  auto w = std::make_shared<Work>();
  w->run = std::move(work);
  s.queue.push_back(std::move(w));
  s.changed.notify_all();
  if (void (*wake)() = s.wake) {
    lock.unlock();
    wake();
  }
}

void MainThread::serve() {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  s.serving = true;
  s.main = std::this_thread::get_id();
  for (;;) {
    s.changed.wait(lock, [&] { return s.quit || !s.queue.empty(); });
    if (s.queue.empty()) break;
    std::shared_ptr<Work> w = s.queue.front();
    s.queue.pop_front();
    lock.unlock();
    {
      std::lock_guard<std::recursive_mutex> one(s.inline_);
      run_guarded(w->run);
    }
    lock.lock();
    w->done = true;
    s.changed.notify_all();
  }
  // A quit asked before serve() began ends this serve at once; none is left
  // over for the next.
  s.quit = false;
  s.serving = false;
  s.main = std::thread::id();
}

void MainThread::serveExternally(void (*wake)()) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.serving = true;
  s.main = std::this_thread::get_id();
  s.wake = wake;
}

void MainThread::endExternal() {
  runQueued();
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.serving = false;
  s.wake = nullptr;
  s.main = std::thread::id();
}

void MainThread::runQueued() {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  while (!s.queue.empty()) {
    std::shared_ptr<Work> w = s.queue.front();
    s.queue.pop_front();
    lock.unlock();
    {
      std::lock_guard<std::recursive_mutex> one(s.inline_);
      run_guarded(w->run);
    }
    lock.lock();
    w->done = true;
    s.changed.notify_all();
  }
}

void MainThread::quit() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.quit = true;
  s.changed.notify_all();
}

}  // namespace tlv::platform
