// "call-cpp-at-time": a value and an environment wrapped in a payload, put
// on one of the audio host's time-ordered queues for a published task
// callable.
// Thread: executer of the calling process.
#include <memory>
#include <string>

#include "AUHost/AUHost.h"
#include "CPPBridge/CPPBridge.h"
#include "SchemeInterface/SchemeInterface.h"
#include "SchemeInterface/SchemeObj.h"
#include "scheme/native_args.h"

namespace tlv {

namespace {

int64_t exact_integer(cell* c, const char* what) {
  if (!is_num_integer(c)) raise_incorrect_scheme_obj(what);
  return ivalue(c);
}

}  // namespace

// Every argument is checked before anything is made, so a failure leaves no
// protection entry and no task behind. The deadline is a duration: an integer
// time takes the interpreter's default_timeout, a pair's cdr is stored as it
// is, and the executer counts it from the start of the call.
cell* SchemeInterface::callCPPAtTime(scheme* sc, cell* args) {
  cell* when = argument(args, 0);
  constexpr const char* badTime = "call-cpp-at-time: the time must be an integer or a pair of integers";
  const int64_t time = exact_integer(is_pair(when) ? car(when) : when, badTime);
  const int64_t maxDuration =
      is_pair(when) ? exact_integer(cdr(when), badTime) : static_cast<int64_t>(sc->default_timeout);
  const int64_t kind = integer_argument(args, 1);
  cell* callable = argument(args, 2);
  if (!is_cptr(callable) || !CM::isPublished(cptr_value(callable))) {
    CPPBridge::error("Bad task needs valid CM ptr");
    return sc->F;
  }
  cell* value = argument(args, 3);
  cell* environment = argument(args, 4);

  auto* task = new Task<SchemeObj*>(time, maxDuration, int32_t(kind) == 2, static_cast<CM*>(cptr_value(callable)),
                                    new SchemeObj(sc, value, environment));
  std::string why;
  if (!AUHost::singleton.queueTask(kind, task, &why)) {
    CPPBridge::error(("call-cpp-at-time: " + why).c_str());
    task->deleteArg();
    delete task;
    return sc->F;
  }
  return sc->T;
}

}  // namespace tlv
