// The two task queues on the offline device: which block releases which
// task, order, the reaper, clearing, render-thread tasks, the tasks handed
// to the render thread ahead of their block, and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "CPPBridge/CPPBridge.h"
#include "OfflineHost.h"

namespace {

using tlv::AUHost;
using tlv_test::HostSettings;
using tlv_test::OfflineHost;

// A task argument that counts how many exist, so a lost release shows.
struct Payload {
  static std::atomic<int> alive;
  explicit Payload(int id) : id(id) { alive++; }
  ~Payload() { alive--; }
  int id;
};
std::atomic<int> Payload::alive{0};

struct TaskRun {
  int id;
  uint64_t clock;      // TIME while it ran
  bool renderThread;   // ran inside the render notification
  std::thread::id thread;
};

// A callable that records each run and releases the argument, as every
// callable's member must.
class Recorder {
 public:
  explicit Recorder(bool renderSafe = true, bool landsOnItsSample = false) : callable(this, &Recorder::run) {
    callable.runsOnRenderThread = renderSafe;
    callable.landsOnItsSample = landsOnItsSample;
  }
  void run(tlv::TaskI* t) {
    auto* task = static_cast<tlv::Task<Payload*>*>(t);
    {
      std::lock_guard<std::mutex> lock(mutex);
      runs.push_back({task->arg->id, AUHost::now(), AUHost::onRenderThread(), std::this_thread::get_id()});
    }
    const int id = task->arg->id;
    task->deleteArg();
    if (id < 0) throw std::runtime_error("task failed on purpose");
    if (onRun) onRun(id);
  }
  std::vector<TaskRun> taken() {
    std::lock_guard<std::mutex> lock(mutex);
    return runs;
  }
  std::vector<int> ids() {
    std::vector<int> out;
    for (const TaskRun& r : taken()) out.push_back(r.id);
    return out;
  }
  bool queue(int64_t time, int id, int64_t kind = 0, bool isCallback = false, int32_t tag = 0) {
    auto* task = new tlv::Task<Payload*>(time, 0, isCallback, &callable, new Payload(id));
    task->tag = tag;
    std::string why;
    if (AUHost::singleton.queueTask(kind, task, &why)) return true;
    lastRefusal = why;
    task->deleteArg();
    delete task;
    return false;
  }

  tlv::CMI<Recorder> callable;
  std::function<void(int)> onRun;
  std::string lastRefusal;

 private:
  std::mutex mutex;
  std::vector<TaskRun> runs;
};

class TaskQueueTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(Payload::alive.load(), 0) << "a task argument was never released"; }
};

TEST_F(TaskQueueTest, EachBlockReleasesWhatIsDueBeforeTheClockPlusOneBlock) {
  struct row {
    int64_t due;
    uint64_t clockWhenRun;  // TIME after the advance of the releasing block
    const char* why;
  };
  const row rows[] = {
      {0, 512, "due at the start: the first block"},
      {1023, 512, "one sample inside the first block's window"},
      {1024, 1024, "the first sample of the next window"},
      {1535, 1024, "last sample of the second window"},
      {1536, 1536, "the third block"},
      {-5, 512, "a negative (past) time is simply due, and blocks nothing behind it"},
      {int64_t(1) << 40, 0, "far future: never released in these blocks"},
  };
  OfflineHost host;
  Recorder rec;
  for (size_t i = 0; i < std::size(rows); ++i) ASSERT_TRUE(rec.queue(rows[i].due, int(i)));
  ASSERT_TRUE(host.run(3));
  std::vector<TaskRun> runs = rec.taken();
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].why);
    const TaskRun* found = nullptr;
    for (const TaskRun& r : runs)
      if (r.id == int(i)) found = &r;
    if (rows[i].clockWhenRun == 0) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->clock, rows[i].clockWhenRun);
      EXPECT_FALSE(found->renderThread);
    }
  }
  EXPECT_EQ(AUHost::now(), 3u * 512u);
}

// Offline, tasks already queued when the host starts wait for the first
// block like the others, whenever the queue thread begins.
TEST_F(TaskQueueTest, TasksQueuedBeforeTheStartWaitForTheFirstBlock) {
  Recorder rec;
  OfflineHost host(HostSettings(), [&rec] {
    rec.queue(0, 1);
    rec.queue(-5, 2);
  });
  // Time for the queue thread to begin: a drain of its own at clock 0 would
  // come now.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(host.run(1));
  const std::vector<TaskRun> runs = rec.taken();
  ASSERT_EQ(runs.size(), 2u);
  for (const TaskRun& r : runs) EXPECT_EQ(r.clock, 512u) << "task " << r.id;
}

TEST_F(TaskQueueTest, EqualTimesRunInInsertionOrderAndATaskMayQueueOneDueAtOnce) {
  OfflineHost host;
  Recorder rec;
  rec.onRun = [&](int id) {
    if (id == 2) rec.queue(100, 9);  // already due: runs in the same drain
  };
  for (int id : {1, 2, 3, 4}) ASSERT_TRUE(rec.queue(700, id));
  ASSERT_TRUE(rec.queue(600, 0));
  ASSERT_TRUE(host.run(1));
  EXPECT_EQ(rec.ids(), (std::vector<int>{0, 1, 2, 9, 3, 4}));
  for (const TaskRun& r : rec.taken()) EXPECT_EQ(r.clock, 512u);
}

TEST_F(TaskQueueTest, ReaperDiscardsLateTasksAndSparesCallbacksUnlessTold) {
  struct row {
    int64_t lateness;  // samples before the clock of the first block
    bool isCallback;
    bool reapCallbacks;
    bool runs;
    const char* why;
  };
  const row rows[] = {
      {500, false, false, true, "within the reaper time: runs late"},
      {5000, false, false, false, "beyond it: discarded unrun, argument released"},
      {5000, true, false, true, "a callback is spared"},
      {5000, true, true, false, "unless callbacks are reaped too"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    {
      OfflineHost host(HostSettings{1000, 1, r.reapCallbacks});
      Recorder rec;
      AUHost::TIME.store(100000);
      ASSERT_TRUE(rec.queue(int64_t(100512) - r.lateness, 1, r.isCallback ? 2 : 0, r.isCallback));
      ASSERT_TRUE(host.run(1));
      EXPECT_EQ(rec.ids().size(), r.runs ? 1u : 0u);
    }
    EXPECT_EQ(Payload::alive.load(), 0);
  }
}

TEST_F(TaskQueueTest, ClearEmptiesBothQueuesAtTheirNextDrainsReleasingEveryArgument) {
  OfflineHost host;
  Recorder rec;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(rec.queue(100000 + i, i, 0));
    ASSERT_TRUE(rec.queue(100000 + i, 100 + i, 1));
  }
  EXPECT_EQ(host.host().mainQueueSize(), 10u);
  EXPECT_EQ(host.host().audioUnitQueueSize(), 10u);
  host.host().requestClear();
  ASSERT_TRUE(host.run(1));
  EXPECT_EQ(host.host().mainQueueSize(), 0u);
  EXPECT_EQ(host.host().audioUnitQueueSize(), 0u);
  EXPECT_EQ(Payload::alive.load(), 0);
  // The request was honoured once: later tasks stay.
  ASSERT_TRUE(rec.queue(100000, 1, 0));
  ASSERT_TRUE(host.run(1));
  EXPECT_EQ(host.host().mainQueueSize(), 1u);
  EXPECT_TRUE(rec.ids().empty());
}

TEST_F(TaskQueueTest, ClearTakesWhatWasQueuedBeforeItAndNothingQueuedAfter) {
  struct row {
    int64_t kind;
    int64_t laterDue;  // due time of the tasks queued after the clear
    std::vector<int> ran;
    size_t leftQueued;
    const char* why;
  };
  const row rows[] = {
      {0, 100, {4, 5}, 0, "main queue: the later tasks, due with the cleared ones, run in the same block"},
      {1, 100, {4, 5}, 0, "audio-unit queue: the same on the render thread"},
      {0, 100000, {}, 2, "main queue: later tasks not yet due wait"},
      {1, 100000, {}, 2, "audio-unit queue: later tasks not yet due wait"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    {
      OfflineHost host;
      Recorder rec;
      for (int id : {1, 2, 3}) ASSERT_TRUE(rec.queue(100, id, r.kind));
      host.host().requestClear();
      host.host().requestClear();  // a second clear with nothing new queued changes nothing
      for (int id : {4, 5}) ASSERT_TRUE(rec.queue(r.laterDue, id, r.kind));
      ASSERT_TRUE(host.run(2));
      EXPECT_EQ(rec.ids(), r.ran);
      EXPECT_EQ(host.host().mainQueueSize() + host.host().audioUnitQueueSize(), r.leftQueued);
      EXPECT_EQ(Payload::alive.load(), int(r.leftQueued)) << "every cleared argument released";
    }
    EXPECT_EQ(Payload::alive.load(), 0);
  }
}

TEST_F(TaskQueueTest, AudioUnitQueueRunsOnTheRenderThreadOrHandsOffWhatMayNotRunThere) {
  OfflineHost host;
  Recorder safe(true), locking(false);
  ASSERT_TRUE(safe.queue(0, 1, 1));
  ASSERT_TRUE(locking.queue(0, 2, 1));
  ASSERT_TRUE(safe.queue(600, 3, 1));
  ASSERT_TRUE(host.run(1));
  std::vector<TaskRun> a = safe.taken(), b = locking.taken();
  ASSERT_EQ(a.size(), 2u);
  EXPECT_TRUE(a[0].renderThread);
  EXPECT_EQ(a[0].thread, std::this_thread::get_id()) << "offline, the render thread is the caller's";
  ASSERT_EQ(b.size(), 1u) << "handed to the queue thread within the same block";
  EXPECT_FALSE(b[0].renderThread);
  EXPECT_NE(b[0].thread, std::this_thread::get_id());
  EXPECT_EQ(b[0].clock, 512u);
}

TEST_F(TaskQueueTest, AudioUnitQueueSwitchedOffRefusesTheTask) {
  OfflineHost host(HostSettings{0, 0, false});
  Recorder rec;
  EXPECT_FALSE(rec.queue(0, 1, 1));
  EXPECT_NE(rec.lastRefusal.find("switched off"), std::string::npos) << rec.lastRefusal;
  EXPECT_TRUE(rec.queue(0, 2, int64_t(1) << 32)) << "only the low 32 bits of the kind count";
  ASSERT_TRUE(host.run(1));
  EXPECT_EQ(rec.ids(), (std::vector<int>{2}));
}

TEST_F(TaskQueueTest, AFailingTaskIsReportedAndTheNextDueTaskStillRuns) {
  std::vector<std::string> errors;
  static std::mutex m;
  static std::vector<std::string>* sink = nullptr;
  sink = &errors;
  CPPBridge::setSink([](CPPBridge::Style style, const char* text, size_t n) {
    std::lock_guard<std::mutex> lock(m);
    if (style == CPPBridge::Style::error && sink != nullptr) sink->emplace_back(text, n);
  });
  {
    OfflineHost host;
    Recorder rec, onRender(true);
    ASSERT_TRUE(rec.queue(10, -1));
    ASSERT_TRUE(rec.queue(10, 2));
    ASSERT_TRUE(onRender.queue(10, -3, 1));
    ASSERT_TRUE(onRender.queue(10, 4, 1));
    ASSERT_TRUE(host.run(2));
    EXPECT_EQ(rec.ids(), (std::vector<int>{-1, 2}));
    EXPECT_EQ(onRender.ids(), (std::vector<int>{-3, 4}));
  }
  CPPBridge::setSink(nullptr);
  std::lock_guard<std::mutex> lock(m);
  sink = nullptr;
  int failed = 0;
  for (const auto& e : errors) failed += e.find("task failed on purpose") != std::string::npos;
  EXPECT_EQ(failed, 2) << "one from each queue, the render thread's through the queue thread";
}

// A callable that lands on its sample has its tasks handed to the render
// thread ahead of their block, which runs each at the block the main queue
// would have released it in.
TEST_F(TaskQueueTest, TasksThatLandOnTheirSampleRunOnTheRenderThreadAtTheMainQueuesBlock) {
  struct row {
    int64_t due;
    uint64_t clockWhenRun;  // 0: not run in these blocks
    const char* why;
  };
  const row rows[] = {
      {0, 512, "due at the start: the first block"},
      {1023, 512, "one sample inside the first block's window"},
      {1024, 1024, "the next window"},
      {-5, 512, "a past time is simply due"},
      {3000, 2560, "forwarded blocks ahead (the horizon), run at its own block"},
      {int64_t(1) << 40, 0, "far future: never forwarded in these blocks"},
  };
  OfflineHost host;
  Recorder rec(true, true);
  for (size_t i = 0; i < std::size(rows); ++i) ASSERT_TRUE(rec.queue(rows[i].due, int(i)));
  for (int id : {10, 11, 12}) ASSERT_TRUE(rec.queue(1100, id));  // equal times keep their order
  ASSERT_TRUE(host.run(2));
  EXPECT_EQ(host.host().forwardedTaskCount(), 1u) << "the task due at 3000 waits in the render thread's schedule";
  ASSERT_TRUE(host.run(4));
  const std::vector<TaskRun> runs = rec.taken();
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].why);
    const auto found = std::find_if(runs.begin(), runs.end(), [&](const TaskRun& r) { return r.id == int(i); });
    if (rows[i].clockWhenRun == 0) {
      EXPECT_EQ(found, runs.end());
      continue;
    }
    ASSERT_NE(found, runs.end());
    EXPECT_EQ(found->clock, rows[i].clockWhenRun);
    EXPECT_TRUE(found->renderThread);
    EXPECT_EQ(found->thread, std::this_thread::get_id()) << "offline, the render thread is the caller's";
  }
  std::vector<int> equal;
  for (const TaskRun& r : runs)
    if (r.id >= 10) equal.push_back(r.id);
  EXPECT_EQ(equal, (std::vector<int>{10, 11, 12}));
  EXPECT_EQ(host.host().mainQueueSize(), 1u);
  EXPECT_EQ(host.host().forwardedTaskCount(), 0u);
}

// What would discard a queued task discards a forwarded one that has not
// run, its argument released.
TEST_F(TaskQueueTest, ForwardedTasksHonourClearsBlockedTagsAndTheReaper) {
  struct row {
    int64_t due;      // from the clock
    int32_t tag;      // blocked when not 0
    bool clearLater;  // a clear once it has been forwarded
    int32_t reaperTime;
    bool runs;
    const char* why;
  };
  const row rows[] = {
      {1500, 0, false, 0, true, "nothing in its way"},
      {1500, 0, true, 0, false, "cleared after it was forwarded, before it ran"},
      {1500, 7, false, 0, false, "a blocked tag, checked when it comes due"},
      {-5000, 0, false, 1000, false, "later than the reaper time: reaped on the render thread"},
      {-300, 0, false, 1000, true, "within the reaper time: runs late"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    {
      OfflineHost host(HostSettings{r.reaperTime, 1, false});
      Recorder rec(true, true);
      if (r.tag != 0) host.host().blockedTaskTags.insert(r.tag);
      AUHost::TIME.store(100000);
      ASSERT_TRUE(rec.queue(100000 + r.due, 1, 0, false, r.tag));
      ASSERT_TRUE(host.run(1));
      if (r.clearLater) {
        ASSERT_EQ(host.host().forwardedTaskCount(), 1u);
        host.host().requestClear();
      }
      ASSERT_TRUE(host.run(4));
      EXPECT_EQ(rec.ids().size(), r.runs ? 1u : 0u);
      EXPECT_EQ(host.host().forwardedTaskCount(), 0u);
      EXPECT_EQ(Payload::alive.load(), 0);
      host.host().blockedTaskTags.clear();
    }
  }
}

// The ring holds 4096 tasks: the rest stay in the main queue and are
// released by the queue thread; each task runs once, at its block.
TEST_F(TaskQueueTest, TasksBeyondAFullRingAreReleasedByTheQueueThread) {
  OfflineHost host;
  Recorder rec(true, true);
  constexpr int COUNT = 6000;
  for (int i = 0; i < COUNT; ++i) ASSERT_TRUE(rec.queue(600 + i % 400, i));  // all due in the first block
  ASSERT_TRUE(host.run(2));
  const std::vector<TaskRun> runs = rec.taken();
  ASSERT_EQ(runs.size(), size_t(COUNT));
  std::vector<int> seen(COUNT, 0);
  size_t onRender = 0;
  for (const TaskRun& r : runs) {
    ++seen[size_t(r.id)];
    onRender += r.renderThread;
    EXPECT_EQ(r.clock, 512u) << "task " << r.id;
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), COUNT) << "each once";
  EXPECT_GE(onRender, 4096u);
  EXPECT_LT(onRender, size_t(COUNT)) << "some released by the queue thread";
}

// A callable withdrawn takes its forwarded tasks with it; a shutdown gives
// the forwarded tasks that have not run back to the main queue.
TEST_F(TaskQueueTest, ForwardedTasksGoWithTheirCallableAndBackToTheMainQueueAtShutdown) {
  OfflineHost host;
  Recorder rec(true, true), other(true, true);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(rec.queue(2000 + i, i));
  ASSERT_TRUE(other.queue(2100, 50));
  ASSERT_TRUE(host.run(1));
  ASSERT_EQ(host.host().forwardedTaskCount(), 11u);
  host.host().forgetCallable(&rec.callable);
  EXPECT_EQ(host.host().forwardedTaskCount(), 1u);
  EXPECT_EQ(Payload::alive.load(), 1) << "the withdrawn tasks' arguments released";
  ASSERT_TRUE(host.run(4));
  EXPECT_TRUE(rec.ids().empty());
  EXPECT_EQ(other.ids(), std::vector<int>{50});

  ASSERT_TRUE(other.queue(4000, 51));
  ASSERT_TRUE(other.queue(4000, 52));
  ASSERT_TRUE(host.run(1));
  ASSERT_EQ(host.host().forwardedTaskCount(), 2u);
  host.host().shutdown();
  EXPECT_EQ(host.host().forwardedTaskCount(), 0u);
  EXPECT_EQ(host.host().mainQueueSize(), 2u) << "queued tasks stay";
  host.host().forgetCallable(&other.callable);
  EXPECT_EQ(host.host().mainQueueSize(), 0u);
}

}  // namespace
