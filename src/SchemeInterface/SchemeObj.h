// What a scheduled task carries into Scheme: the interpreter, a value and an
// environment, both kept protected from collection while the task waits (a
// value reachable from nowhere else must survive until its task runs).
// Thread: made on the owning process's executer thread; deleted on any thread.
#pragma once

#include "scheme/scheme.h"

namespace tlv {

class SchemeObj {
 public:
  // Thread: executer of the owning process (adds one protection entry for
  // each of the two).
  SchemeObj(scheme* sc, cell* value, cell* environment);
  // Thread: any. Queues the removal of those entries on the owning process's
  // executer; a process that cannot be found is reported, never thrown.
  ~SchemeObj() noexcept;
  SchemeObj(const SchemeObj&) = delete;
  SchemeObj& operator=(const SchemeObj&) = delete;

  scheme* getScheme() const { return interpreter; }
  cell* getEnvironment() const { return environment; }
  cell* getValue() const { return value; }
  // The interpreter is being released with its process: nothing to give back.
  void forgetEnvironment() {
    environment = nullptr;
    value = nullptr;
  }

 private:
  scheme* interpreter;
  cell* environment;
  cell* value;
};

}  // namespace tlv
