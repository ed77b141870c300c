// What the audio render thread hands to the queue thread: tasks to run off
// the render thread, tasks to delete, played sound slices to release, texts
// to log or to write to standard output, and parameter changes to tell their
// listeners. One fixed ring, one producer (the render thread) and one
// consumer (the queue thread).
// Thread: push on the audio render thread (no allocation, no locks); pop on
// the queue thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

namespace tlv {

class TaskI;

struct OutboxEntry {
  enum Kind : uint32_t {
    RunTask,
    DeleteTask,
    DeleteTaskAndArg,
    LogError,
    LogNotification,
    LogOutput,
    ReleaseSlice,
    ParamChanged
  } kind;
  TaskI* task;
  void* object;  // ReleaseSlice: the slice's record; ParamChanged: the unit (only compared)
  uint32_t id, scope, element;  // ParamChanged: the address
  float value;                  // ParamChanged: the value set
  char text[112];  // Log*: NUL-terminated, cut to fit
};

class RenderOutbox {
 public:
  static constexpr uint32_t CAPACITY = 8192;  // a power of two

  RenderOutbox() : entries_(new OutboxEntry[CAPACITY]) {}

  // False when full. Thread: audio render.
  bool push(OutboxEntry::Kind kind, TaskI* task, const char* text = nullptr, void* object = nullptr) {
    const uint32_t w = write_.load(std::memory_order_relaxed);
    if (w - read_.load(std::memory_order_acquire) >= CAPACITY) return false;
    OutboxEntry& e = entries_[w & (CAPACITY - 1)];
    e.kind = kind;
    e.task = task;
    e.object = object;
    e.text[0] = '\0';
    if (text != nullptr) {
      std::strncpy(e.text, text, sizeof e.text - 1);
      e.text[sizeof e.text - 1] = '\0';
    }
    write_.store(w + 1, std::memory_order_release);
    return true;
  }
  // False when full. Thread: audio render.
  bool pushParamChange(const void* unit, uint32_t id, uint32_t scope, uint32_t element, float value) {
    const uint32_t w = write_.load(std::memory_order_relaxed);
    if (w - read_.load(std::memory_order_acquire) >= CAPACITY) return false;
    OutboxEntry& e = entries_[w & (CAPACITY - 1)];
    e.kind = OutboxEntry::ParamChanged;
    e.task = nullptr;
    e.object = const_cast<void*>(unit);
    e.id = id, e.scope = scope, e.element = element, e.value = value;
    e.text[0] = '\0';
    write_.store(w + 1, std::memory_order_release);
    return true;
  }
  uint32_t space() const { return CAPACITY - (write_.load(std::memory_order_relaxed) - read_.load(std::memory_order_acquire)); }

  // False when empty. Thread: queue thread.
  bool pop(OutboxEntry& out) {
    const uint32_t r = read_.load(std::memory_order_relaxed);
    if (r == write_.load(std::memory_order_acquire)) return false;
    out = entries_[r & (CAPACITY - 1)];
    read_.store(r + 1, std::memory_order_release);
    return true;
  }

 private:
  std::unique_ptr<OutboxEntry[]> entries_;
  std::atomic<uint32_t> write_{0};
  std::atomic<uint32_t> read_{0};
};

}  // namespace tlv
