// The native registry: every row of the table, the clock constants and the
// release callable, registered into one process.
// Thread: schemeInit on the executer of the process being set up; release
// on the queue thread.
#include "NativeScheme/NativeScheme.h"

#include <deque>
#include <memory>
#include <mutex>

#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/NativeRegistry.h"
#include "SchemeInterface/SchemeInterface.h"
#include "SchemeInterface/SchemeObj.h"
#include "scheme/scheme_hooks.h"

namespace tlv {

NativeScheme NativeScheme::SINGLETON;

namespace {

// Rows after this number are registered after the clock constants.
constexpr int LAST_ROW_BEFORE_CONSTANTS = 355;

// One release callable per process, kept for the whole run: a task that
// still holds one after its process stopped finds it valid.
std::mutex release_callables_mutex;
std::deque<std::unique_ptr<CMI<NativeScheme>>> release_callables;

CM* new_release_callable(NativeScheme* object) {
  auto callable = std::make_unique<CMI<NativeScheme>>(object, &NativeScheme::release);
  callable->runsOnRenderThread = false;  // it frees the payload and releases objects
  CM::publish(callable.get());
  std::lock_guard<std::mutex> lock(release_callables_mutex);
  release_callables.push_back(std::move(callable));
  return release_callables.back().get();
}

}  // namespace

void NativeScheme::schemeInit(SchemeInterface* process) {
  const std::vector<NativeRow> rows = native_rows();
  auto row = rows.begin();
  for (; row != rows.end() && row->number <= LAST_ROW_BEFORE_CONSTANTS; ++row)
    process->addForeignFunc(row->name, row->native);
  scheme* sc = process->getInterpreter();
  process->addGlobal("*clock:1970->2001*", mk_real(sc, SECONDS_1970_TO_2001));
  process->addGlobal("*clock:1904->2001*", mk_real(sc, SECONDS_1904_TO_2001));
  for (; row != rows.end(); ++row) process->addForeignFunc(row->name, row->native);
  for (const auto& [name, native] : native_extras()) process->addForeignFunc(name, native);
  process->addGlobalCptr("*objc-release*", new_release_callable(this));
}

// The payload goes whatever happens; an element after the first that is no
// object cell stops the releases with the accessor's error, for the drain
// to report.
void NativeScheme::release(TaskI* task) {
  struct payload_release {
    TaskI* task;
    ~payload_release() { task->deleteArg(); }
  } payload{task};
  auto* scheduled = dynamic_cast<Task<SchemeObj*>*>(task);
  cell* list = scheduled && scheduled->arg ? scheduled->arg->getValue() : nullptr;
  if (list == nullptr || !is_pair(list) || !is_objc(car(list))) {
    CPPBridge::error("Arg must be an objc object");
    return;
  }
  for (; is_pair(list); list = cdr(list)) {
    cell* c = car(list);
    void* object = objc_value(c);
    c->_object._cptr = nullptr;  // the collector finds nothing left to release
    if (object != nullptr) scheme_get_hooks().objc_release(object);
  }
}

}  // namespace tlv
