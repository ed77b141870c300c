// The scheduled-task model: a task due at a sample time (tlv::TaskI,
// tlv::Task), the callable it hands itself to (tlv::CM, tlv::CMI), and the
// order of the time-ordered queues (tlv::SortCriteria).
// Thread: tasks are made on an executer thread and run (then deleted) by the
// thread that drains their queue.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <set>

namespace tlv {

class TaskI;

// Something a task calls when it comes due. Instances are published as
// C-pointer globals and live as long as the object they are bound to.
class CM {
 public:
  virtual void execute(TaskI* task) = 0;
  virtual ~CM() = default;
  virtual void print() {}

  // Whether its member may run on the audio render thread (the audio-unit
  // queue's drain). One that takes locks, such as a Scheme callback, is
  // handed to the queue thread instead.
  bool runsOnRenderThread = true;
  // Whether its member only hands units events stamped with the task's due
  // sample (notes, MIDI, parameter changes), so running it ahead of its
  // block changes nothing it does: the host then hands its tasks to the
  // render thread ahead of time, and they land on their samples however
  // late the queue thread wakes. Only with runsOnRenderThread.
  bool landsOnItsSample = false;
  // Whether its member hands a device a message stamped with the task's due
  // sample, which the device holds until that sample (MIDI out): the queue
  // thread runs its tasks a device period and a block ahead, so one due
  // late in a device period longer than a block reaches that period.
  bool sendsAhead = false;

  // The callables Scheme code may schedule: only published ones are accepted,
  // so no cell can turn an arbitrary address into a call.
  // Thread: any; one mutex guards the set.
  static void publish(CM* callable) {
    std::lock_guard<std::mutex> lock(publishedMutex());
    published().insert(callable);
  }
  static void unpublish(CM* callable) {
    std::lock_guard<std::mutex> lock(publishedMutex());
    published().erase(callable);
  }
  static bool isPublished(const void* callable) {
    std::lock_guard<std::mutex> lock(publishedMutex());
    return published().count(static_cast<CM*>(const_cast<void*>(callable))) != 0;
  }

 private:
  static std::set<CM*>& published() {
    static std::set<CM*> set;
    return set;
  }
  static std::mutex& publishedMutex() {
    static std::mutex m;
    return m;
  }
};

// Binds one object to one of its member functions taking the task.
template <typename T>
class CMI : public CM {
 public:
  using Member = void (T::*)(TaskI*);
  CMI(T* object, Member member) : member(member), object(object) {}

  void execute(TaskI* task) override {
    if (object == nullptr) {
      std::fprintf(stderr, "ZOLT::Object has been removed before task could execute!\n");
      return;
    }
    (object->*member)(task);
  }
  void print() override { std::printf("OBJ: %p  MEMBER: %d\n", static_cast<void*>(object), member ? 1 : 0); }

  Member member;
  T* object;  // not owned
};

// A task due at a sample time. The destructors release neither the callable
// nor the argument: whoever runs the task deletes it, and only deleteArg()
// deletes the argument.
class TaskI {
 public:
  TaskI(int64_t time, int64_t maxDuration, bool isCallback, CM* callable)
      : time(time), maxDuration(maxDuration), isCallback(isCallback), callable(callable) {}
  virtual ~TaskI() = default;
  virtual void execute() { callable->execute(this); }
  virtual void deleteArg() = 0;
  virtual int32_t getTag() { return tag; }

  int64_t time;         // due sample time
  int64_t maxDuration;  // samples a Scheme callback may run, counted from the start of its call
  uint8_t made = 1;     // set when made; nothing reads it
  bool isCallback;      // spared by the late-task reaper unless it reaps callbacks
  uint8_t spare = 0;    // nothing reads it
  int32_t tag = 0;      // 0: no tag
  CM* callable;         // not owned
  // Given by the host's queues at insertion (1, 2, 3, ... across both
  // queues), under the queue's mutex; 0 until queued. A clear discards the
  // tasks stamped below the stamp it took. Read by the thread that holds the
  // task.
  uint64_t queueStamp = 0;
};

template <typename T>
class Task : public TaskI {
 public:
  Task(int64_t time, int64_t maxDuration, bool isCallback, CM* callable, T arg)
      : TaskI(time, maxDuration, isCallback, callable), arg(arg) {}
  void deleteArg() override {
    if (arg != nullptr) delete arg;
    arg = nullptr;
  }
  T arg;
};

// Order of the task queues (multimaps keyed by due time): strict less-than,
// so tasks due at the same sample keep their insertion order.
template <typename K>
struct SortCriteria {
  bool operator()(const K& a, const K& b) const { return a < b; }
};

}  // namespace tlv
