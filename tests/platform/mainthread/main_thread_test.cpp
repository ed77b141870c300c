// The main thread's work queue: work handed to a serving thread from several
// threads, work queued for later, work from the main thread itself, work
// with nobody serving, failing work, quit before and during serve, another
// loop serving in its place, and exit while serving.
// Thread: the test's thread and the threads each test starts (one serves).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../../support/ServingThread.h"
#include "platform/mainthread/MainThread.h"

namespace {

using tlv::platform::MainThread;
using tlv_test::Gate;
using tlv_test::ServingThread;

// What a piece of work saw when it ran.
struct PieceRun {
  std::string name;
  std::thread::id thread;
  bool onMainThread;  // MainThread::isMainThread() inside the piece
};

class Record {
 public:
  void add(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    runs_.push_back({name, std::this_thread::get_id(), MainThread::isMainThread()});
  }
  std::vector<PieceRun> runs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return runs_;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const PieceRun& r : runs()) out.push_back(r.name);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<PieceRun> runs_;
};

TEST(MainThreadTest, PerformAndWaitFromSeveralThreadsRunsEachPieceOnTheServingThreadBeforeReturning) {
  constexpr int CALLERS = 8, PIECES = 200;
  ServingThread server;
  std::atomic<int> early{0}, wrongThread{0}, total{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < CALLERS; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < PIECES; ++i) {
        bool ran = false;  // written by the piece, read by its caller after the return
        MainThread::performAndWait([&] {
          if (std::this_thread::get_id() != server.id() || !MainThread::isMainThread()) wrongThread++;
          std::this_thread::yield();  // a caller that returned early would see ran still false
          ran = true;
          total++;
        });
        if (!ran) early++;
      }
    });
  }
  for (std::thread& c : callers) c.join();
  EXPECT_EQ(total.load(), CALLERS * PIECES);
  EXPECT_EQ(wrongThread.load(), 0) << "every piece on the serving thread";
  EXPECT_EQ(early.load(), 0) << "every caller returned only after its piece ran";
  EXPECT_FALSE(MainThread::isMainThread()) << "the test's thread is not the main thread";
}

TEST(MainThreadTest, PerformLaterReturnsAtOnceAndRunsLaterInOrder) {
  ServingThread server;
  Record record;
  Gate gate;
  MainThread::performLater([&] { gate.wait(); });
  gate.waitEntered();
  for (const char* name : {"a", "b", "c", "d", "e"}) MainThread::performLater([&record, name] { record.add(name); });
  EXPECT_TRUE(record.runs().empty()) << "returned while the main thread is held: nothing has run yet";
  gate.open();
  MainThread::performAndWait([&] { record.add("last"); });  // queued behind the others
  EXPECT_EQ(record.names(), (std::vector<std::string>{"a", "b", "c", "d", "e", "last"}));
  for (const PieceRun& r : record.runs()) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.thread, server.id());
    EXPECT_TRUE(r.onMainThread);
  }
}

TEST(MainThreadTest, WorkHandedOverByTheMainThreadItself) {
  struct row {
    bool waits;                      // performAndWait, else performLater, from inside a piece
    std::vector<std::string> order;  // what the record holds once both have run
    const char* why;
  };
  const row rows[] = {
      {true, {"outer begins", "inner", "outer ends"}, "performAndWait runs at once: waiting would deadlock"},
      {false, {"outer begins", "outer ends", "inner"}, "performLater queues behind the running piece"},
  };
  ServingThread server;
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    Record record;
    MainThread::performAndWait([&] {
      record.add("outer begins");
      auto inner = [&] { record.add("inner"); };
      if (r.waits)
        MainThread::performAndWait(inner);
      else
        MainThread::performLater(inner);
      record.add("outer ends");
    });
    MainThread::performAndWait([] {});  // behind what the piece queued
    EXPECT_EQ(record.names(), r.order);
    for (const PieceRun& run : record.runs()) EXPECT_EQ(run.thread, server.id()) << run.name;
  }
}

TEST(MainThreadTest, WithNobodyServingBothRunOnTheCallerBeforeReturning) {
  struct row {
    bool waits;
    const char* why;
  };
  const row rows[] = {
      {true, "performAndWait"},
      {false, "performLater: there is no main thread to queue for"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    std::vector<std::thread::id> seen;
    std::vector<bool> mainSeen;
    auto piece = [&] {
      seen.push_back(std::this_thread::get_id());
      mainSeen.push_back(MainThread::isMainThread());
    };
    // From the test's thread and from another one.
    auto call = [&] {
      if (r.waits)
        MainThread::performAndWait(piece);
      else
        MainThread::performLater(piece);
    };
    call();
    std::thread::id other;
    std::thread t([&] {
      other = std::this_thread::get_id();
      call();
    });
    t.join();
    EXPECT_EQ(seen, (std::vector<std::thread::id>{std::this_thread::get_id(), other}));
    EXPECT_EQ(mainSeen, (std::vector<bool>{false, false}));
  }
}

TEST(MainThreadTest, AFailingPieceIsReportedAndTheNextStillRuns) {
  struct row {
    bool serving;
    bool waits;
    bool standard;  // a std::exception, else a thrown int
    const char* stderrText;
    const char* why;
  };
  const row rows[] = {
      {true, true, true, "Main thread: work raised: piece failed on purpose\n", "served, waited for"},
      {true, false, true, "Main thread: work raised: piece failed on purpose\n", "served, queued"},
      {true, true, false, "Main thread: work raised an exception with no reason\n", "served, no reason"},
      {false, true, true, "Main thread: work raised: piece failed on purpose\n", "run on the caller"},
      {false, false, false, "Main thread: work raised an exception with no reason\n",
       "run on the caller, queued, no reason"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    std::unique_ptr<ServingThread> server;
    if (r.serving) server = std::make_unique<ServingThread>();
    Record record;
    testing::internal::CaptureStderr();
    auto failing = [&] {
      record.add("failing");
      if (r.standard) throw std::runtime_error("piece failed on purpose");
      throw 42;
    };
    if (r.waits)
      MainThread::performAndWait(failing);
    else
      MainThread::performLater(failing);
    MainThread::performAndWait([&] { record.add("next"); });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, r.stderrText);
    EXPECT_EQ(record.names(), (std::vector<std::string>{"failing", "next"}));
    if (server) {
      for (const PieceRun& run : record.runs()) EXPECT_EQ(run.thread, server->id()) << "serve went on";
    }
  }
}

TEST(MainThreadTest, QuitEndsServeAfterTheQueuedWorkAndServeCanBeEnteredAgain) {
  Record record;
  // Asked before serve: the next serve ends at once, and only that one.
  MainThread::quit();
  MainThread::serve();  // returns: nothing was queued
  EXPECT_FALSE(MainThread::isMainThread());
  {
    ServingThread again;  // a quit left over would end this serve before its probe ran
    MainThread::performAndWait([&] { record.add("served again"); });
    EXPECT_EQ(record.runs().back().thread, again.id());
  }

  // Asked while work is queued: the work runs, then serve ends.
  ServingThread server;
  Gate gate;
  MainThread::performLater([&] { gate.wait(); });
  gate.waitEntered();
  MainThread::performLater([&] { record.add("queued 1"); });
  MainThread::performLater([&] { record.add("queued 2"); });
  MainThread::quit();
  gate.open();
  server.join();  // serve has returned
  EXPECT_EQ(record.names(), (std::vector<std::string>{"served again", "queued 1", "queued 2"}));
  EXPECT_EQ(record.runs()[1].thread, server.id());
  EXPECT_EQ(record.runs()[2].thread, server.id());

  // Nobody serves now: work runs on the caller again.
  MainThread::performAndWait([&] { record.add("after"); });
  EXPECT_EQ(record.runs().back().thread, std::this_thread::get_id());
}

// Another loop serves (the window system's): each piece queued wakes it,
// it runs them on its own thread, which is then the main thread; after
// endExternal() nobody serves and work runs on the caller again.
std::atomic<int> WAKES{0};
void count_wake() { WAKES++; }

TEST(MainThreadTest, AnExternalLoopIsWokenForEachPieceAndRunsThemAsTheMainThread) {
  WAKES = 0;
  MainThread::serveExternally(count_wake);
  EXPECT_TRUE(MainThread::isMainThread());
  Record record;
  std::atomic<bool> returned{false};
  std::thread caller([&] {
    MainThread::performLater([&] { record.add("later"); });
    MainThread::performAndWait([&] { record.add("waited"); });
    returned = true;
  });
  // The external loop's turns, until the waiting caller has its answer.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!returned && std::chrono::steady_clock::now() < until) {
    if (WAKES > 0) MainThread::runQueued();
    std::this_thread::yield();
  }
  caller.join();
  EXPECT_TRUE(returned);
  EXPECT_GE(WAKES.load(), 1);
  EXPECT_EQ(record.names(), (std::vector<std::string>{"later", "waited"}));
  for (const PieceRun& run : record.runs()) {
    EXPECT_EQ(run.thread, std::this_thread::get_id()) << run.name;
    EXPECT_TRUE(run.onMainThread) << run.name;
  }
  MainThread::endExternal();
  std::thread::id ranOn;
  std::thread other([&] { MainThread::performAndWait([&] { ranOn = std::this_thread::get_id(); }); });
  const std::thread::id otherId = other.get_id();
  other.join();
  EXPECT_EQ(ranOn, otherId) << "nobody serves: the caller runs it";
}

// exit() on another thread runs the exit handlers while the main thread
// waits for work: the program ends with that status instead of hanging in
// them. The alarm turns a hang into a failure.
TEST(MainThreadTest, ExitOnAnotherThreadWhileServingEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(30);
        std::thread leaving([] {
          MainThread::performAndWait([] {});  // serve is waiting now
          std::exit(3);
        });
        leaving.detach();
        MainThread::serve();
      },
      testing::ExitedWithCode(3), "");
}

}  // namespace
