// The argument list of a task operation's payload, read without raising: a
// malformed payload is reported by the operation, never thrown on the
// render thread; and the payload's deletion, which the render thread leaves
// to its drain.
// Thread: whichever runs the operation (the queue thread, or the audio
// render thread for tasks of the audio-unit queue).
#pragma once

#include <cstdint>

#include "AUHost/AUHost.h"
#include "SchemeInterface/SchemeObj.h"
#include "SchemeInterface/Task.h"
#include "scheme/cell.h"

namespace tlv {

struct Payload {
  static constexpr int MAX = 8;
  SchemeObj* obj = nullptr;
  cell* items[MAX] = {};
  int count = 0;

  bool read(TaskI* task, int wanted) {
    auto* t = dynamic_cast<Task<SchemeObj*>*>(task);
    obj = t != nullptr ? t->arg : nullptr;
    if (obj == nullptr) return false;
    cell* list = obj->getValue();
    while (list != nullptr && is_pair(list) && count < MAX) {
      items[count++] = car(list);
      list = cdr(list);
    }
    return count >= wanted;
  }
  bool integer(int i, int64_t* out) const {
    if (i >= count || !is_number(items[i])) return false;
    *out = ivalue(items[i]);
    return true;
  }
  bool real(int i, double* out) const {
    if (i >= count || !is_number(items[i])) return false;
    *out = rvalue(items[i]);
    return true;
  }
};

// Deletes the payload on every path. On the render thread the drain does
// it off that thread (its destructor queues work on the owning process).
inline void finish_task(TaskI* task) {
  if (!AUHost::onRenderThread()) task->deleteArg();
}

}  // namespace tlv
