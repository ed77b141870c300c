// The two task queues, their drains, the late-task reaper, clearing, queue
// logging, the tasks forwarded to the render thread, the tasks sent ahead,
// the render outbox, the queue thread and its priority.
// Thread: timeSlice, drainOutbox and the queue thread body on the queue
// thread; RenderTimeSlice and runForwardedTasks on the audio render thread;
// queueTask, requestClear and forgetCallable on any thread.
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>

#include "AUHost/AUHost.h"
#include "CPPBridge/CPPBridge.h"
#include "ObjCBridge/BridgeHooks.h"
#include "platform/audiounit/OutputUnit.h"
#include "platform/audiounit/ParameterListeners.h"

namespace tlv {

namespace {

// A task is due once the clock is within one block of it. Signed on both
// sides, as the queues order their keys: a past (even negative) time is due.
bool is_due(int64_t time) {
  return time < int64_t(AUHostClock::now()) + int64_t(AUHost::FRAMES.load(std::memory_order_relaxed));
}

bool is_reapable(const TaskI* task) { return !task->isCallback || AUHost::REAP_CALLBACKS.load(); }

// Outbox entries one task may take on the render thread: its deletion and
// up to three lines.
constexpr uint32_t OUTBOX_ROOM_PER_TASK = 4;

bool is_forwardable(const TaskI* task) {
  return task->callable != nullptr && task->callable->landsOnItsSample && task->callable->runsOnRenderThread;
}

// Deletes a task and releases its argument. Thread: any but the render thread.
void discard(TaskI* task) {
  task->deleteArg();
  delete task;
}

// "Reaping late events" at most once per 25001 samples of clock time.
bool late_notice_due() {
  const uint64_t t = AUHostClock::now();
  if (t - AUHost::LATE_NOTICE.load() <= 25000) return false;
  AUHost::LATE_NOTICE.store(t);
  return true;
}

}  // namespace

// ---- insertion and clearing ----------------------------------------------------

bool AUHost::queueTask(int64_t kind, TaskI* task, std::string* why) {
  if (int32_t(kind) == 1) {
    if (AUDIOUNIT_QUEUE.load() == 0) {
      if (why != nullptr) *why = "the audio-unit queue is switched off (audiounit_queue): the task would never run";
      return false;
    }
    std::lock_guard<std::mutex> lock(audioUnitQueueMutex);
    if (!audioUnitTaskQueue.insert(task->time, task)) {
      if (why != nullptr) *why = "the audio-unit queue is full";
      return false;
    }
    task->queueStamp = insertStamp_.fetch_add(1, std::memory_order_acq_rel);
    return true;
  }
  const bool dueNow = is_due(task->time);
  {
    std::lock_guard<std::mutex> lock(queueMutex);
    task->queueStamp = insertStamp_.fetch_add(1, std::memory_order_acq_rel);
    mainTaskQueue.insert({task->time, task});
  }
  // A task already due (a callback that schedules its successor inside the
  // current block) is released now rather than a block late. The offline
  // device keeps its drains to one per block, so its results repeat.
  if (dueNow && !offline_) wakeQueueThread();
  return true;
}

void AUHost::queueTaskAhead(TaskI* task) {
  std::lock_guard<std::mutex> lock(queueMutex);
  task->queueStamp = insertStamp_.fetch_add(1, std::memory_order_acq_rel);
  mainTaskQueue.emplace_hint(mainTaskQueue.lower_bound(task->time), task->time, task);
}

void AUHost::requestClear() {
  const uint64_t stamp = insertStamp_.load(std::memory_order_acquire);
  uint64_t below = clearBelow_.load(std::memory_order_relaxed);
  while (below < stamp && !clearBelow_.compare_exchange_weak(below, stamp, std::memory_order_acq_rel)) {
  }
}

size_t AUHost::mainQueueSize() {
  std::lock_guard<std::mutex> lock(queueMutex);
  return mainTaskQueue.size();
}

size_t AUHost::audioUnitQueueSize() {
  std::lock_guard<std::mutex> lock(audioUnitQueueMutex);
  return audioUnitTaskQueue.size();
}

// ---- the main queue (queue thread) -------------------------------------------

void AUHost::forgetCallable(const CM* callable) {
  std::vector<TaskI*> gone;
  {
    std::lock_guard<std::mutex> running(runMutex_);
    {
      std::lock_guard<std::mutex> lock(queueMutex);
      for (auto it = mainTaskQueue.begin(); it != mainTaskQueue.end();) {
        if (it->second->callable != callable) {
          ++it;
          continue;
        }
        gone.push_back(it->second);
        it = mainTaskQueue.erase(it);
      }
    }
    std::lock_guard<std::mutex> lock(audioUnitQueueMutex);
    for (uint32_t i = 0; i < audioUnitTaskQueue.size();) {
      if (audioUnitTaskQueue.peekAt(i).task->callable == callable)
        gone.push_back(audioUnitTaskQueue.removeAt(i).task);
      else
        ++i;
    }
  }
  // A task the render thread took from the audio-unit queue before the walk
  // may be of this callable: it has run, and gone to the outbox, once the
  // flag is down.
  while (runningAudioUnitTask_.load(std::memory_order_acquire)) std::this_thread::yield();
  // The queue thread forwards under queueMutex, so with none of them left
  // in the main queue each forwarded one is in the ring or the schedule, or
  // has run; the sweep waits out a drain under way, so none runs after it.
  gone.reserve(gone.size() + ForwardedTasks::CAPACITY);  // nothing allocated while it owns them
  forwarded_.ownForSweep();
  forwarded_.removeIf([&](TaskI* task) {
    if (task->callable != callable) return false;
    gone.push_back(task);
    return true;
  });
  forwarded_.release();
  for (TaskI* task : gone) discard(task);
  // Those the render thread ran or discarded before the sweep are in the
  // outbox, and are released with their payloads by its next drain.
  waitForOutboxDrain();
}

void AUHost::waitForOutboxDrain() {
  if (!queueThreadRunning_.load(std::memory_order_acquire)) return;
  // A drain that begins after this wake sees every entry pushed before it.
  const uint32_t s = blockSeq_.fetch_add(1, std::memory_order_acq_rel) + 1;
  blockSeq_.notify_one();
  while (int32_t(drainedSeq_.load(std::memory_order_acquire) - s) < 0 &&
         !quitQueueThread_.load(std::memory_order_acquire))
    std::this_thread::sleep_for(std::chrono::microseconds(100));
}

void AUHost::runTask(TaskI* task) {
  std::lock_guard<std::mutex> running(runMutex_);
  try {
    // A task cleared after its drain's walk (or after the render thread
    // handed it on) is discarded all the same.
    if (!isCleared(task) && (task->tag == 0 || blockedTaskTags.count(task->tag) == 0)) {
      task->execute();
    } else {
      task->deleteArg();
    }
  } catch (const std::exception& e) {
    CPPBridge::error(e.what());
    task->deleteArg();  // a failed operation releases its payload too
  } catch (...) {
    CPPBridge::error("A scheduled task raised an exception that has no reason");
    task->deleteArg();
  }
  delete task;
}

void AUHost::timeSlice() {
  TaskI* first = nullptr;
  size_t size = 0;
  {
    std::lock_guard<std::mutex> lock(queueMutex);
    if (const uint64_t below = clearBelow_.load(std::memory_order_acquire); below > mainClearedBelow_) {
      std::erase_if(mainTaskQueue, [&](const auto& entry) {
        if (!isCleared(entry.second)) return false;
        entry.second->deleteArg();
        delete entry.second;
        return true;
      });
      mainClearedBelow_ = below;
    }
    first = mainTaskQueue.empty() ? nullptr : mainTaskQueue.begin()->second;
    size = mainTaskQueue.size();
  }
  if (TASK_QUEUE_LOGGING.load(std::memory_order_relaxed)) {
    char line[96];
    if (first == nullptr)
      std::snprintf(line, sizeof line, "Queue Size: 0");
    else
      std::snprintf(line, sizeof line, "Queue Size: %i - Next task due in %" PRIu64 " samples", int(size),
                    uint64_t(first->time) - AUHostClock::now());
    CPPBridge::notification(line);
  }
  if (REAPER_TIME.load() != 0) {
    const int64_t limit = int64_t(AUHostClock::now()) - int64_t(REAPER_TIME.load());
    bool reaped = false;
    {
      std::lock_guard<std::mutex> lock(queueMutex);
      for (auto it = mainTaskQueue.begin(); it != mainTaskQueue.end() && it->first < limit;) {
        if (!is_reapable(it->second)) {
          ++it;
          continue;
        }
        it->second->deleteArg();
        delete it->second;
        it = mainTaskQueue.erase(it);
        reaped = true;
      }
    }
    if (reaped && late_notice_due()) CPPBridge::notification("Reaping late events");
  }
  forwardTasks();
  bool ran = false;
  for (;; ran = true) {
    TaskI* task = nullptr;
    {
      std::lock_guard<std::mutex> lock(queueMutex);
      if (mainTaskQueue.empty() || !is_due(mainTaskQueue.begin()->first)) break;
      task = mainTaskQueue.begin()->second;
      mainTaskQueue.erase(mainTaskQueue.begin());
    }
    runTask(task);
  }
  if (ran) forwardTasks();  // what the callbacks queued
  sendAhead();
}

// ---- tasks forwarded to the render thread --------------------------------------

int64_t AUHost::forwardHorizon() {
  const int64_t blocks = FORWARD_BLOCKS * int64_t(FRAMES.load(std::memory_order_relaxed));
  const int64_t ms = int64_t(SAMPLERATE.load(std::memory_order_relaxed)) * FORWARD_MS / 1000;
  return std::max(blocks, ms);
}

// A task stays in the main queue when the ring is full, and with it those
// after it, so forwarded tasks keep their order; it is then released by
// the run loop as any other task.
void AUHost::forwardTasks() {
  const int64_t until = int64_t(AUHostClock::now()) + forwardHorizon();
  std::lock_guard<std::mutex> lock(queueMutex);
  for (auto it = mainTaskQueue.begin(); it != mainTaskQueue.end() && it->first < until;) {
    if (!is_forwardable(it->second)) {
      ++it;
      continue;
    }
    if (!forwarded_.push(it->second)) break;
    it = mainTaskQueue.erase(it);
  }
}

// The forwarded tasks run by the audio-unit queue's rule (due once the
// clock is within a block), so one block whose drain is left out (a sweep
// under way, a full outbox) makes none late. Each run or discard leaves its
// task to the outbox, and one is taken only while the outbox has room for
// that and a log line.
void AUHost::runForwardedTasks() {
  if (!forwarded_.ownForRender()) return;
  forwarded_.takeRing();
  if (const uint64_t below = clearBelow_.load(std::memory_order_acquire); below > forwardedClearedBelow_) {
    bool handedAll = true;
    forwarded_.removeIf([&](TaskI* task) {
      if (!isCleared(task)) return false;
      if (outbox_.push(OutboxEntry::DeleteTaskAndArg, task)) return true;
      handedAll = false;
      return false;
    });
    if (handedAll) forwardedClearedBelow_ = below;
  }
  const int64_t reapBefore = REAPER_TIME.load(std::memory_order_relaxed) == 0
                                 ? INT64_MIN
                                 : int64_t(AUHostClock::now()) - int64_t(REAPER_TIME.load(std::memory_order_relaxed));
  const int64_t dueBefore = int64_t(AUHostClock::now()) + int64_t(FRAMES.load(std::memory_order_relaxed));
  bool reaped = false;
  while (outbox_.space() >= OUTBOX_ROOM_PER_TASK) {
    TaskI* task = forwarded_.popDueBefore(dueBefore);
    if (task == nullptr) break;
    const bool cleared = isCleared(task);
    if (cleared || (task->time < reapBefore && is_reapable(task))) {
      reaped = reaped || !cleared;
      outbox_.push(OutboxEntry::DeleteTaskAndArg, task);
      continue;
    }
    runOnRenderThread(task);
  }
  forwarded_.release();
  if (reaped && late_notice_due()) outbox_.push(OutboxEntry::LogNotification, nullptr, "Reaping late events");
}

void AUHost::returnForwardedTasks() {
  std::vector<TaskI*> back;
  back.reserve(ForwardedTasks::CAPACITY);
  forwarded_.ownForSweep();
  forwarded_.removeIf([&](TaskI* task) {
    back.push_back(task);
    return true;
  });
  forwarded_.release();
  std::lock_guard<std::mutex> lock(queueMutex);
  for (TaskI* task : back) {
    if (isCleared(task)) {
      discard(task);
      continue;
    }
    // Among tasks of its time, before those queued after it.
    auto at = mainTaskQueue.lower_bound(task->time);
    while (at != mainTaskQueue.end() && at->first == task->time && at->second->queueStamp < task->queueStamp) ++at;
    mainTaskQueue.insert(at, {task->time, task});
  }
}

// ---- tasks sent ahead (queue thread) ---------------------------------------------

int64_t AUHost::sendAheadHorizon() const {
  return int64_t(devicePeriod()) + int64_t(FRAMES.load(std::memory_order_relaxed));
}

// They leave the queue together and run as every released task does
// (runTask: a clear or a blocked tag after this still keeps one from
// running); the device puts each on its sample, whatever order they reach it in.
void AUHost::sendAhead() {
  const int64_t until = int64_t(AUHostClock::now()) + sendAheadHorizon();
  std::vector<TaskI*> ahead;
  {
    std::lock_guard<std::mutex> lock(queueMutex);
    for (auto it = mainTaskQueue.begin(); it != mainTaskQueue.end() && it->first < until;) {
      const CM* callable = it->second->callable;
      if (callable == nullptr || !callable->sendsAhead) {
        ++it;
        continue;
      }
      ahead.push_back(it->second);
      it = mainTaskQueue.erase(it);
    }
  }
  for (TaskI* task : ahead) runTask(task);
}

// ---- the audio-unit queue (render thread) ------------------------------------

// Tasks whose callable may not run on the render thread (a Scheme callback
// takes its process's guard) go to the queue thread instead; so does every
// task deletion, which frees memory.
void AUHost::runOnRenderThread(TaskI* task) {
  if (task->callable == nullptr || !task->callable->runsOnRenderThread) {
    if (!outbox_.push(OutboxEntry::RunTask, task)) outboxFull_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  try {
    if (task->tag == 0 || blockedTaskTags.count(task->tag) == 0) task->execute();
  } catch (const std::exception& e) {
    outbox_.push(OutboxEntry::LogError, nullptr, e.what());
  } catch (...) {
    outbox_.push(OutboxEntry::LogError, nullptr, "A scheduled task raised an exception that has no reason");
  }
  // The operations leave their payloads to this deletion: a payload's
  // destructor queues work on its process, which the render thread may not.
  if (!outbox_.push(OutboxEntry::DeleteTaskAndArg, task)) outboxFull_.fetch_add(1, std::memory_order_relaxed);
}

// Caller holds audioUnitQueueMutex. A task that cannot be handed over for
// deletion stays queued for the next block.
void AUHost::reapAudioUnitQueue() {
  const int64_t limit = int64_t(AUHostClock::now()) - int64_t(REAPER_TIME.load(std::memory_order_relaxed));
  bool reaped = false;
  for (uint32_t i = 0; i < audioUnitTaskQueue.size() && audioUnitTaskQueue.peekAt(i).time < limit;) {
    TaskI* task = audioUnitTaskQueue.peekAt(i).task;
    if (!is_reapable(task)) {
      ++i;
      continue;
    }
    if (!outbox_.push(OutboxEntry::DeleteTaskAndArg, task)) break;
    audioUnitTaskQueue.removeAt(i);
    reaped = true;
  }
  if (reaped && late_notice_due()) outbox_.push(OutboxEntry::LogNotification, nullptr, "Reaping late events");
}

void AUHost::RenderTimeSlice() {
  if (!audioUnitQueueMutex.try_lock()) return;  // a producer inserts: this drain waits for the next block
  if (const uint64_t below = clearBelow_.load(std::memory_order_acquire); below > audioUnitClearedBelow_) {
    // A task the outbox has no room for stays, for the next block's walk.
    bool handedAll = true;
    audioUnitTaskQueue.removeIf([&](const RenderTaskQueue::Entry& e) {
      if (!isCleared(e.task)) return false;
      if (outbox_.push(OutboxEntry::DeleteTaskAndArg, e.task)) return true;
      handedAll = false;
      return false;
    });
    if (handedAll) audioUnitClearedBelow_ = below;
  }
  if (TASK_QUEUE_LOGGING.load(std::memory_order_relaxed)) {
    char line[96];
    if (audioUnitTaskQueue.empty())
      std::snprintf(line, sizeof line, "Queue Size: 0");
    else
      std::snprintf(line, sizeof line, "Queue Size: %d - Next task due in %" PRIu64 " samples",
                    int(audioUnitTaskQueue.size()), uint64_t(audioUnitTaskQueue.front().time) - AUHostClock::now());
    outbox_.push(OutboxEntry::LogNotification, nullptr, line);
  }
  if (REAPER_TIME.load(std::memory_order_relaxed) != 0) reapAudioUnitQueue();
  while (!audioUnitTaskQueue.empty() && is_due(audioUnitTaskQueue.front().time)) {
    if (isCleared(audioUnitTaskQueue.front().task)) break;  // its walk comes with the next block
    TaskI* task = audioUnitTaskQueue.pop().task;
    runningAudioUnitTask_.store(true, std::memory_order_relaxed);  // published by the unlock
    audioUnitQueueMutex.unlock();
    runOnRenderThread(task);
    runningAudioUnitTask_.store(false, std::memory_order_release);
    if (!audioUnitQueueMutex.try_lock()) return;
  }
  // Those that send ahead go to the queue thread as soon as they are due
  // within sendAheadHorizon(); a cleared one waits for its walk. They take
  // at most half the outbox, so the tasks of the next blocks find room
  // (the rest go with a later block, or when due).
  const int64_t ahead = int64_t(AUHostClock::now()) + sendAheadHorizon();
  for (uint32_t i = 0; i < audioUnitTaskQueue.size() && audioUnitTaskQueue.peekAt(i).time < ahead;) {
    TaskI* task = audioUnitTaskQueue.peekAt(i).task;
    if (task->callable == nullptr || !task->callable->sendsAhead || isCleared(task)) {
      ++i;
      continue;
    }
    if (outbox_.space() <= RenderOutbox::CAPACITY / 2 || !outbox_.push(OutboxEntry::RunTask, task)) break;
    audioUnitTaskQueue.removeAt(i);
  }
  audioUnitQueueMutex.unlock();
}

// ---- the queue thread ----------------------------------------------------------

void AUHost::drainOutbox() {
  OutboxEntry e;
  while (outbox_.pop(e)) {
    switch (e.kind) {
      case OutboxEntry::RunTask: runTask(e.task); break;
      case OutboxEntry::DeleteTask: delete e.task; break;
      case OutboxEntry::DeleteTaskAndArg:
        e.task->deleteArg();
        delete e.task;
        break;
      case OutboxEntry::LogError: writeRepeated(e.text, false); break;
      case OutboxEntry::LogNotification: CPPBridge::notification(e.text); break;
      case OutboxEntry::LogOutput: writeRepeated(e.text, true); break;
      case OutboxEntry::ReleaseSlice: releaseSlice(e.object); break;
      case OutboxEntry::ParamChanged:
        au::ParameterListeners::shared().notify(static_cast<const au::Unit*>(e.object),
                                                {e.id, au::Scope(e.scope), e.element}, e.value);
        break;
    }
  }
}

// Dropouts, device changes and render-thread faults, reported off the
// render thread.
void AUHost::postDeviceNotices() {
  if (outputUnit_ != nullptr) {
    audio::AudioDriver& d = outputUnit_->driver();
    if (uint32_t n = d.overloads.load(std::memory_order_relaxed); n != overloadsSeen_) {
      overloadsSeen_ = n;
      std::printf("NOTE: Audio Dropout\n");
      CPPBridge::notification("Audio Dropout. If this occurs regularly try increasing Talvoro's buffer size.");
    }
    if (uint32_t n = d.deviceChanges.load(std::memory_order_relaxed); n != deviceChangesSeen_) {
      deviceChangesSeen_ = n;
      std::printf("NOTE: Device has changed\n");
      CPPBridge::notification("Audio device has changed.");
    }
  }
  if (outputUnit_ != nullptr) {
    const uint64_t skipped = outputUnit_->driver().skippedFrames.load(std::memory_order_relaxed);
    const uint64_t t = AUHostClock::now();
    if (skipped != skippedReported_ && (!skipNoticed_ || t - skipNoticeAt_ >= uint64_t(SAMPLERATE.load()))) {
      char line[160];
      std::snprintf(line, sizeof line,
                    "The sample clock skipped %" PRIu64 " samples that the %s device woke too late to render",
                    skipped - skippedReported_, driverKind());
      CPPBridge::notification(line);
      skippedReported_ = skipped, skipNoticeAt_ = t, skipNoticed_ = true;
    }
  }
  if (frameMismatches_.exchange(0, std::memory_order_relaxed) != 0) {
    std::fprintf(stderr, "FRAME MISMATCH IN AUHOST!\n");
    CPPBridge::error("FRAME MISMATCH IN AUHOST!");
  }
  if (uint32_t n = outboxFull_.exchange(0, std::memory_order_relaxed); n != 0) {
    char line[128];
    std::snprintf(line, sizeof line, "Audio-unit queue: %u tasks lost, the render thread's outbox was full", n);
    CPPBridge::error(line);
  }
}

// Where the system permits it the queue thread runs at real-time priority
// just below the render thread (at the lowest when that is already the
// lowest), so a busy machine delays the release of due tasks no more than the
// blocks themselves. The offline device has no render thread to match.
void AUHost::placeQueueThread() {
  if (queuePriority_.load(std::memory_order_relaxed) >= 0 || outputUnit_ == nullptr) return;
  const int render = outputUnit_->driver().renderPriority.load(std::memory_order_relaxed);
  if (render < 0) return;
  if (render > 0) {
    sched_param p{};
    p.sched_priority = std::max(render - 1, sched_get_priority_min(SCHED_FIFO));
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0) {
      queuePriority_.store(p.sched_priority, std::memory_order_release);
      return;
    }
  }
  CPPBridge::notification(render > 0 ? "The queue thread runs at normal priority: this system permits it no real-time "
                                       "scheduling (RLIMIT_RTPRIO), so a busy machine can make notes late"
                                     : "The audio render thread and the queue thread run at normal priority: this "
                                       "system permits them no real-time scheduling (RLIMIT_RTPRIO), so a busy "
                                       "machine can make notes late");
  queuePriority_.store(0, std::memory_order_release);
}

void AUHost::holdQueueThreadForTests(uint64_t fromSample) {
  const uint32_t s = blockSeq_.fetch_add(1, std::memory_order_acq_rel) + 1;
  queueHoldSeq_.store(s, std::memory_order_relaxed);
  queueHoldFrom_.store(fromSample, std::memory_order_release);
  blockSeq_.notify_one();
}

void AUHost::releaseQueueThreadForTests() {
  queueHoldFrom_.store(NO_HOLD, std::memory_order_release);
  queueHoldFrom_.notify_all();
}

// Only a drain that began after the request counts: one under way when it
// came saw an earlier clock.
void AUHost::honourQueueHold(uint32_t drained) {
  uint64_t from = queueHoldFrom_.load(std::memory_order_acquire);
  if (from == NO_HOLD || int32_t(drained - queueHoldSeq_.load(std::memory_order_relaxed)) < 0 ||
      AUHostClock::now() < from)
    return;
  queueHeld_.store(true, std::memory_order_release);
  while (from != NO_HOLD && !quitQueueThread_.load(std::memory_order_acquire)) {
    queueHoldFrom_.wait(from, std::memory_order_acquire);
    from = queueHoldFrom_.load(std::memory_order_acquire);
  }
  queueHeld_.store(false, std::memory_order_release);
}

// One drain per block: the wait returns as soon as blockSeq_ differs from
// the value read before the drain, so a wake during a drain is never lost.
// Offline, every drain answers a block, so that a run releases each task at
// the same clock every time: the first waits for the first block rather than
// coming whenever the thread begins, at clock 0, before or after the tasks
// queued so far.
void AUHost::queue_thread_callback(AUHost* host) {
  BRIDGE_HOOKS.attachThread();
  if (host->offline_) host->blockSeq_.wait(host->queueStartSeq_, std::memory_order_acquire);
  while (!host->quitQueueThread_.load(std::memory_order_acquire)) {
    const uint32_t s = host->blockSeq_.load(std::memory_order_acquire);
    {
      AutoreleasePool pool;  // objects the drained tasks autorelease
      host->drainOutbox();
      host->postDeviceNotices();
      host->timeSlice();
      host->writeRepeatCounts();
    }
    host->drainedSeq_.store(s, std::memory_order_release);
    host->drainedSeq_.notify_all();
    host->honourQueueHold(s);
    if (host->quitQueueThread_.load(std::memory_order_acquire)) break;
    host->blockSeq_.wait(s, std::memory_order_acquire);
    host->recordWake();
    host->placeQueueThread();
  }
}

}  // namespace tlv
