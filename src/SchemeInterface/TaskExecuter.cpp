// The task executer: the one thread that evaluates in a process's
// interpreter. It loads the library files, then runs the FIFO's tasks one at
// a time and idles on the guard's condition when there are none.
// Thread: executer of the owning process (everything in this file).
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "AUHost/AUHost.h"
#include "AUHost/AUHostClock.h"
#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/NativeScheme.h"
#include "ObjCBridge/BridgeHooks.h"
#include "SchemeInterface/AreaRegistry.h"
#include "SchemeInterface/ClientConnection.h"
#include "SchemeInterface/SchemeInterface.h"
#include "SchemeInterface/SchemeObj.h"
#include "SchemeInterface/SchemeProcessInternal.h"
#include "scheme/eval.h"
#include "scheme/heap.h"
#include "scheme/scheme_hooks.h"

namespace tlv {

namespace {

constexpr char END_OF_REQUEST = 0x17;
// A burst of tasks (the releases of 100 000 payloads, a flood of requests or
// OSC calls) leaves its FIFO entries and texts freed between blocks still in
// use in the allocator's arenas, where their pages stay resident: after this
// many tasks, and no sooner than this after the last time, the idle executer
// has the free pages given back.
constexpr uint64_t TRIM_AFTER_TASKS = 1000;
constexpr std::chrono::seconds TRIM_INTERVAL{2};
// The longest an idle executer sleeps with nothing due: a task's arrival and
// stop notify the guard's condition, so nothing depends on this bound.
constexpr std::chrono::seconds IDLE_SLEEP_LIMIT{1};

bool is_callable(cell* c, bool macro_allowed) {
  return is_closure(c) || is_continuation(c) || is_proc(c) || is_foreign(c) || (macro_allowed && is_macro(c));
}

// The bytes of an EVAL_REPLY task's text, as the server counted them.
size_t request_bytes(const SchemeTask& task) {
  return task.arg != nullptr ? static_cast<const std::string*>(task.arg)->size() : 0;
}

// A reply on the wire: a NUL inside the text becomes \x00 (a copy only then),
// a NUL ends it (appended in place).
void make_reply_bytes(std::string& text) {
  if (std::memchr(text.data(), '\0', text.size()) != nullptr) text = reply_text_without_nul(text);
  text += '\0';
}

// "<what> of <process> failed: <reason>"; a line that cannot be made (it
// allocates) is left out rather than end the thread.
void report_failure(const char* what, const std::string& process, const char* reason) noexcept {
  try {
    std::string line = std::string(what) + " of " + process + " failed";
    if (reason != nullptr) line += std::string(": ") + reason;
    CPPBridge::error(line.c_str());
  } catch (...) {
  }
}

// The global value bound to a name; unbound names count as the empty list.
cell* global_value(scheme* sc, const char* globalName) {
  cell* sym = oblist_find_by_name(sc, globalName);
  if (sym == sc->NIL || sym == nullptr) return sc->NIL;
  cell* slot = find_slot_in_env(sc, sc->global_env, sym, 1);
  return slot == sc->NIL ? sc->NIL : cdr(slot);
}

}  // namespace

std::string ProcessOptions::userLibrary() const {
  if (!userLibraryFolder.empty()) return userLibraryFolder;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/Library/Application Support/Talvoro";
}

void SchemeInterface::talvoro_task_executer(SchemeInterface* process) {
  BRIDGE_HOOKS.attachThread();
  process_internal::EXECUTING = process;
  process->executerThread.store(pthread_self());
  process_internal::ensureErrorMarkHook();
  process->executerStartUp();
  process->executerLoop();
  std::printf("Exiting task thread\n");
  std::fflush(stdout);
  process_internal::EXECUTING = nullptr;
  std::lock_guard<std::mutex> lock(process->exitMutex);
  process->executerLeft = true;
  if (process->executerShutsDown) process->shutdownInterpreter();
  process->exitCondition.notify_all();
}

// ---- start-up ---------------------------------------------------------------

void SchemeInterface::executerStartUp() {
  AutoreleasePool pool;
  // The audio host registers first of the areas, then the areas the program
  // links, the native library last, all before any library file is read.
  AUHost::singleton.schemeInit(this);
  for (AreaInit init : area_registries()) init(this);
  NativeScheme::SINGLETON.schemeInit(this);
  scheme_system_log("Loading standard scheme files");
  std::string folder = resourcePath.substr(0, resourcePath.size() - 1);
  if (options.loadLibraries) {
    for (const char* file : process_internal::LIBRARY_FILES) {
      if (!running) break;
      loadFile(file, folder);
      CPPBridge::append(CPPBridge::Style::notification, (std::string("Loading... ") + file + "\n").c_str());
    }
  }
  outBuffer.trim();
  ready = true;
  scheme_system_log("Loading library scheme files");
  loadUserLibrary();
  if (name == "primary process" && running) {
    std::printf("Check for startup file\n");
    std::error_code ec;
    if (std::filesystem::exists(resourcePath + "startup.scm", ec)) {
      std::printf("Loading startup file\n");
      loadFile("startup.scm", folder);
    }
  }
  outBuffer.trim();
  CPPBridge::append(CPPBridge::Style::notification, "Loaded All Libraries ...\n");
  scheme_logf(scheme_system_log, "MULI: %#lx %i", static_cast<unsigned long>(pthread_self()), 1);
}

void SchemeInterface::loadUserLibrary() {
  namespace fs = std::filesystem;
  std::string folder = options.userLibrary();
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end && running; it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->path().extension() != ".scm") continue;
    std::string relative = fs::relative(it->path(), folder, ec).string();
    scheme_logf(scheme_system_log, "Load File %s,%s", relative.c_str(), folder.c_str());
    CPPBridge::append(CPPBridge::Style::notification, ("Loading... " + relative + "\n").c_str());
    loadFile(relative, folder);
  }
}

// ---- main loop --------------------------------------------------------------

// A request of the server counts on its connection until it is taken and
// until it has its reply (see ClientConnection); whatever a task throws,
// the loop goes on, and a request still gets a reply.
void SchemeInterface::executerLoop() {
  bool afterTask = false;
  while (running) {
    bool have = false;
    SchemeTask task;
    {
      GuardLock lock(guard);
      if (!tasks.empty()) {
        task = std::move(tasks.front());
        tasks.pop_front();
        process_internal::leave_share(task);
        have = true;
      }
    }
    if (!have) {
      idleOnce(afterTask);
      afterTask = false;
      continue;
    }
    afterTask = true;
    const std::shared_ptr<ClientConnection> client = task.type == EVAL_REPLY ? task.client : nullptr;
    if (client && client->requestTaken(request_bytes(task))) wakeServer();
    try {
      AutoreleasePool pool;  // drained after each task, also when it throws
      runTask(task);
    } catch (const std::exception& e) {
      report_failure("Task", name, e.what());
      replyFailure(client, e.what());
    } catch (...) {
      report_failure("Task", name, nullptr);
      replyFailure(client, "unknown exception");
    }
    if (auto end = TASK_END.load(std::memory_order_relaxed)) end();
    if (client && client->requestFinished()) wakeServer();
    tasksDone.fetch_add(1, std::memory_order_release);
    if (!idleTimers.empty()) runDueTimers();  // a busy FIFO does not hold timers back
  }
}

// No platform run loop is bound to executer threads yet: what its slice
// serves are the idle timers, so an idle executer sleeps on the guard's
// condition until its next timer is due, the allocator's pages are due to go
// back, or a task's arrival or stop wakes it, and not in slices.
void SchemeInterface::idleOnce(bool afterTask) {
  if (guard.heldByCurrentThread()) {
    std::printf("Task Executer thread trying to relock. This shouldn't happen!!!\n");
    CPPBridge::notification("Task Executer thread trying to relock. This shouldn't happen!!!");
    return;
  }
  // A reply's client often sends its next request within tens of
  // microseconds: right after a task, look for it briefly before sleeping,
  // which saves the wake-up on every request of a busy client.
  const uint64_t seen = taskArrivals.load(std::memory_order_acquire);
  const auto spinEnd = std::chrono::steady_clock::now() + SPIN_BEFORE_IDLE;
  while (afterTask && taskArrivals.load(std::memory_order_acquire) == seen && running &&
         std::chrono::steady_clock::now() < spinEnd)
    __builtin_ia32_pause();
  runDueTimers();
  const uint64_t done = tasksDone.load(std::memory_order_relaxed);
  if (done - tasksDoneAtTrim >= TRIM_AFTER_TASKS && std::chrono::steady_clock::now() - lastTrim >= TRIM_INTERVAL) {
    malloc_trim(0);
    tasksDoneAtTrim = done;
    lastTrim = std::chrono::steady_clock::now();
  }
  const auto now = std::chrono::steady_clock::now();
  auto wake = now + IDLE_SLEEP_LIMIT;
  if (!idleTimers.empty()) wake = std::min(wake, idleTimers.begin()->first);
  if (done - tasksDoneAtTrim >= TRIM_AFTER_TASKS) wake = std::min(wake, lastTrim + TRIM_INTERVAL);  // a burst's pages
  {
    GuardLock lock(guard);
    if (tasks.empty() && running && wake > now) guard.waitFor(wake - now);
  }
  runDueTimers();
}

void SchemeInterface::runWhenIdle(std::chrono::steady_clock::duration delay, std::function<void()> action) {
  idleTimers.emplace(std::chrono::steady_clock::now() + delay, std::move(action));
}

// Each timer is taken off before it runs, so one that adds a timer or throws
// leaves the others as they were.
void SchemeInterface::runDueTimers() {
  while (!idleTimers.empty() && idleTimers.begin()->first <= std::chrono::steady_clock::now()) {
    std::function<void()> action = std::move(idleTimers.begin()->second);
    idleTimers.erase(idleTimers.begin());
    try {
      action();
    } catch (const std::exception& e) {
      report_failure("Timer", name, e.what());
    } catch (...) {
      report_failure("Timer", name, nullptr);
    }
  }
}

void SchemeInterface::runTask(SchemeTask& task) {
  switch (task.type) {
    case EVAL_REPLY: runEvalReply(task); return;
    case CALLBACK: runCallback(task); return;
    case RELEASE_CELL: gc_unprotect(interpreter, static_cast<cell*>(task.arg)); return;
    case CALL_SYMBOL: runCallSymbol(task, false); return;
    case CALL_SYMBOL_OBJC: runCallSymbol(task, true); return;
    case EVAL_SILENT: runEvalSilent(task); return;
  }
  std::fprintf(stderr, "ERROR: BAD SchemeTask type!!\n");
}

void SchemeInterface::reportEvalTime(uint64_t start) {
  if (!SCHEME_EVAL_TIMING) return;
  char buf[64];
  std::snprintf(buf, sizeof buf, "EXEC TIME: %d", static_cast<int32_t>(AUHostClock::now() - start));
  CPPBridge::notification(buf);
}

void SchemeInterface::reply(const std::shared_ptr<ClientConnection>& client, std::string&& text) {
  if (!client) return;
  make_reply_bytes(text);
  client->queueReply(std::move(text));
  if (client->needsServer()) wakeServer();
}

void SchemeInterface::replyFailure(const std::shared_ptr<ClientConnection>& client, const char* reason) noexcept {
  if (!client) return;
  try {
    reply(client, std::string("toplevel::0::") + reason);
  } catch (...) {
    client->fail();
    wakeServer();
  }
}

// The error text goes to the editor's marking, never to a socket.
void SchemeInterface::handOnError() {
  std::string text = outBuffer.takeErrorText();
  if (auto markup = ERROR_MARKUP.load()) markup(text.c_str());
}

// ---- the kinds --------------------------------------------------------------

void SchemeInterface::runEvalReply(SchemeTask& task) {
  std::unique_ptr<std::string> text(static_cast<std::string*>(task.arg));
  if (!text) return;
  const bool silent = text->compare(0, 4, "(ipc") == 0;
  if (!text->empty() && text->back() == END_OF_REQUEST) text->pop_back();
  const uint64_t start = AUHostClock::now();
  scheme_load_string(interpreter, text->c_str(), start, start + interpreter->default_timeout);
  reportEvalTime(start);
  // Printing a value or handing it over may throw (std::bad_alloc for a
  // huge one, or from an object's description): the client still gets a reply.
  try {
    if (interpreter->return_code != 0) {
      reply(task.client, outBuffer.takeErrorText());
      return;
    }
    outBuffer.trim();
    if (silent || !task.client) return;
    std::string value;
    printSchemeCell(interpreter, value, interpreter->value, false, true);
    reply(task.client, std::move(value));
  } catch (const std::exception& e) {
    report_failure("Reply", name, e.what());
    replyFailure(task.client, e.what());
  } catch (...) {
    report_failure("Reply", name, nullptr);
    replyFailure(task.client, "unknown exception");
  }
}

void SchemeInterface::runEvalSilent(SchemeTask& task) {
  std::unique_ptr<std::string> text(static_cast<std::string*>(task.arg));
  if (!text) return;
  if (!text->empty() && text->back() == END_OF_REQUEST) text->pop_back();
  const uint64_t start = AUHostClock::now();
  scheme_load_string(interpreter, text->c_str(), start, start + interpreter->default_timeout);
  reportEvalTime(start);
  if (interpreter->return_code != 0)
    handOnError();
  else
    outBuffer.trim();
}

// The task's maxDuration is a duration: the deadline counts from the call.
void SchemeInterface::callWithin(cell* procedure, cell* arguments, int64_t maxDuration) {
  const uint64_t start = AUHostClock::now();
  scheme_call(interpreter, procedure, arguments, start, start + static_cast<uint64_t>(maxDuration));
  reportEvalTime(start);
  if (interpreter->return_code != 0)
    handOnError();
  else
    outBuffer.trim();
}

void SchemeInterface::runCallback(SchemeTask& task) {
  std::unique_ptr<SchemeObj> payload(static_cast<SchemeObj*>(task.arg));
  if (!payload) return;
  cell* value = payload->getValue();
  cell* procedure = is_pair(value) ? car(value) : interpreter->NIL;
  if (is_pair(value) && is_callable(procedure, true)) {
    callWithin(procedure, cdr(value), task.maxDuration);
    return;
  }
  std::string text;
  printSchemeCell(interpreter, text, value, false, true);
  std::fprintf(stderr, "Bad Closure ... %s Ignoring callback request \n", text.c_str());
  CPPBridge::append(CPPBridge::Style::error, ("Bad closure " + text + " Ignoring callback request\n").c_str());
}

void SchemeInterface::runCallSymbol(SchemeTask& task, bool objc) {
  std::unique_ptr<SchemeObj> payload(objc ? nullptr : static_cast<SchemeObj*>(task.arg));
  cell* arguments = interpreter->NIL;
  std::string procName;
  if (objc) {
    procName = task.label;
    arguments = cons(interpreter, mk_objc(interpreter, task.arg), interpreter->NIL);
  } else if (payload) {
    cell* v = payload->getValue();
    if (is_string(v)) procName = string_value(v);
    if (is_symbol(v)) procName = symname(v);
  }
  gc_protected keep(interpreter, arguments);
  cell* procedure = global_value(interpreter, procName.c_str());
  if (is_callable(procedure, false)) {
    callWithin(procedure, arguments, task.maxDuration);
    return;
  }
  const char* what = objc ? "runloop-callback" : "callback";
  std::string text;
  printSchemeCell(interpreter, text, procedure, false, true);
  std::fprintf(stderr, "Bad Closure From Symbol ... %s Ignoring %s request \n", text.c_str(), what);
  CPPBridge::append(CPPBridge::Style::error,
                    ("Bad closure " + text + " Ignoring " + what + " request\n").c_str());
}

}  // namespace tlv
