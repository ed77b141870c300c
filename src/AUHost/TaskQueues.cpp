// The two task queues, their drains, the late-task reaper, clearing, queue
// logging, the render outbox, the queue thread and its priority.
// Thread: timeSlice, drainOutbox and the queue thread body on the queue
// thread; RenderTimeSlice on the audio render thread; queueTask and
// requestClear on any thread.
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <string>

#include "AUHost/AUHost.h"
#include "CPPBridge/CPPBridge.h"
#include "ObjCBridge/BridgeHooks.h"
#include "platform/audiounit/OutputUnit.h"

namespace tlv {

namespace {

// A task is due once the clock is within one block of it. Signed on both
// sides, as the queues order their keys: a past (even negative) time is due.
bool is_due(int64_t time) {
  return time < int64_t(AUHostClock::now()) + int64_t(AUHost::FRAMES.load(std::memory_order_relaxed));
}

bool is_reapable(const TaskI* task) { return !task->isCallback || AUHost::REAP_CALLBACKS.load(); }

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
  std::lock_guard<std::mutex> running(runMutex_);
  std::vector<TaskI*> gone;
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
  {
    std::lock_guard<std::mutex> lock(audioUnitQueueMutex);
    for (uint32_t i = 0; i < audioUnitTaskQueue.size();) {
      if (audioUnitTaskQueue.peekAt(i).task->callable == callable)
        gone.push_back(audioUnitTaskQueue.removeAt(i).task);
      else
        ++i;
    }
  }
  for (TaskI* task : gone) {
    task->deleteArg();
    delete task;
  }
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
  for (;;) {
    TaskI* task = nullptr;
    {
      std::lock_guard<std::mutex> lock(queueMutex);
      if (mainTaskQueue.empty() || !is_due(mainTaskQueue.begin()->first)) break;
      task = mainTaskQueue.begin()->second;
      mainTaskQueue.erase(mainTaskQueue.begin());
    }
    runTask(task);
  }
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
    audioUnitQueueMutex.unlock();
    runOnRenderThread(task);
    if (!audioUnitQueueMutex.try_lock()) return;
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
      case OutboxEntry::ReleaseSlice: releaseSlice(e.object); break;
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
    if (host->quitQueueThread_.load(std::memory_order_acquire)) break;
    host->blockSeq_.wait(s, std::memory_order_acquire);
    host->recordWake();
    host->placeQueueThread();
  }
}

}  // namespace tlv
