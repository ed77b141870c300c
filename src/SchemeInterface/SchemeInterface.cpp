// The process object: construction, start, stop and destruction, the three
// registries and their lookups, task queuing and the registration functions.
// Thread: construction, start, stop on the main thread; lookups and task
// queuing on any thread, the registries under REGISTRY_MUTEX.
#include "SchemeInterface/SchemeInterface.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "AUHost/AUHost.h"
#include "CPPBridge/CPPBridge.h"
#include "SchemeInterface/AreaRegistry.h"
#include "SchemeInterface/ClientConnection.h"
#include "SchemeInterface/QueueShare.h"
#include "SchemeInterface/SchemeObj.h"
#include "SchemeInterface/SchemeProcessInternal.h"
#include "scheme/eval.h"
#include "scheme/heap.h"
#include "scheme/scheme_hooks.h"

namespace tlv {

// Brings up one interpreter with its listening socket and feeds it work through a FIFO. The
// constructor loads init.scm and opens the socket; start binds it, registers the process and
// launches the executer and server threads; stop wakes and waits for both, and destruction
// unregisters the process and releases queued tasks. Tasks enter tasks under guard through
// pushLocked, each owning a raw argument and perhaps a place in a QueueShare, and both must be
// given back when a task is dropped. REGISTRY_MUTEX covers the registries, exitMutex the handover
// of who frees the interpreter.
std::mutex SchemeInterface::REGISTRY_MUTEX;
std::vector<SchemeInterface*> SchemeInterface::INSTANCES;
std::map<scheme*, SchemeInterface*> SchemeInterface::SCHEME_MAP;
std::map<std::string, SchemeInterface*> SchemeInterface::SCHEME_NAME_MAP;

std::atomic<bool> SchemeInterface::SCHEME_EVAL_TIMING{false};
// This flag and the next are references to flags that live elsewhere, so a store through either
// name is seen through both.
std::atomic<bool>& SchemeInterface::TASK_QUEUE_LOGGING = AUHost::TASK_QUEUE_LOGGING;
std::atomic<bool>& SchemeInterface::SCHEME_OPS_LOGGING = ::SCHEME_OPS_LOGGING;
std::atomic<bool> SchemeInterface::EXTENDED_ERROR_LOGGING{false};
std::atomic<bool> SchemeInterface::CAPS_THROUGH{false};
std::atomic<void (*)(const char*)> SchemeInterface::ERROR_MARKUP{nullptr};

// Null on a thread until that thread sets it, so error_mark_hook marks nothing there and only
// passes the text on.
thread_local SchemeInterface* process_internal::EXECUTING = nullptr;

namespace {

// The error line of the interpreter's error routine comes just before its
// location text: on an executer thread it marks where the error's own text
// begins in the output port. Wraps whatever error hook is installed.
std::mutex hook_mutex;
// Atomic because error_mark_hook reads it without hook_mutex, on whichever thread reports the
// error.
std::atomic<void (*)(const char*)> previous_error_hook{nullptr};

void error_mark_hook(const char* text) {
  if (SchemeInterface* p = process_internal::EXECUTING) p->markErrorText();
  if (auto previous = previous_error_hook.load()) previous(text);
}

// What a task that never runs owns goes: a text is freed; a payload is
// deleted, and queues the release of its protection unless told to forget it;
// a platform object reference is released as its object cell would have.
void release_task_argument(SchemeTask& t) {
  // The argument is an untyped pointer, so the task's type alone decides how it is released; a new
  // task type that owns something needs its own case here.
  switch (t.type) {
    case EVAL_REPLY:
    case EVAL_SILENT: delete static_cast<std::string*>(t.arg); break;
    case CALLBACK:
    case CALL_SYMBOL: delete static_cast<SchemeObj*>(t.arg); break;
    case CALL_SYMBOL_OBJC:
      if (t.arg != nullptr) scheme_get_hooks().objc_release(t.arg);
      break;
    case RELEASE_CELL: break;
  }
  // With the pointer nulled, a second call does nothing: deleting null has no effect, and the
  // object case tests for it.
  t.arg = nullptr;
}

}  // namespace

// Dropping the pointer after the release makes the count-out happen once per task; a second one
// would subtract the same bytes again and could wrap the share's unsigned counters.
void process_internal::leave_share(SchemeTask& t) {
  if (t.share) t.share->release(t.shareBytes);
  t.share.reset();
}

void process_internal::ensureErrorMarkHook() {
  std::lock_guard<std::mutex> lock(hook_mutex);
  const scheme_hooks& current = scheme_get_hooks();
  // Each constructed process comes through here. Without this test the second one would record the
  // wrapper as its own predecessor, and error_mark_hook would call itself without end.
  if (current.error == error_mark_hook) return;
  previous_error_hook.store(current.error);
  scheme_hooks h = current;
  h.error = error_mark_hook;
  scheme_set_hooks(h);
}

// ---- construction and destruction -------------------------------------------

SchemeInterface::SchemeInterface(const std::string& path, const std::string& processName, int p,
                                 const ProcessOptions& opts)
    : resourcePath(path), name(processName), port(p), options(opts) {
  // "lib" becomes "lib/" and an empty path becomes "/", so a file name can be appended directly.
  if (resourcePath.empty() || resourcePath.back() != '/') resourcePath += '/';
  process_internal::ensureErrorMarkHook();
  interpreter = scheme_init_new();
  if (interpreter == nullptr) {
    std::printf("Error creating the interpreter of %s\n", name.c_str());
    // The constructor does not throw; the failure shows when start() finds the null interpreter
    // and answers false.
    running = false;
    return;
  }
  // Names of 256 characters or more are cut to fit the record's field.
  std::snprintf(interpreter->process_name, sizeof interpreter->process_name, "%s", name.c_str());
  // createSchemeTask stamps tasks from maxDuration, so it begins at the interpreter's own default;
  // setDefaultTimeout later changes the two together.
  maxDuration = static_cast<int64_t>(interpreter->default_timeout);
  scheme_set_output_port_file(interpreter, outBuffer.file());
  // Non-blocking, so the write in wakeServer returns at once even when the counter is full.
  wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);

  std::string init = resourcePath + "init.scm";
  FILE* f = std::fopen(init.c_str(), "r");
  // A missing init.scm ends the whole program, not just this process object, whereas loadFile only
  // answers false for a missing file.
  if (f == nullptr) {
    std::printf("ERROR: Could not locate file: init.scm\nExiting system!!\n");
    std::fflush(stdout);
    std::exit(1);
  }
  std::printf("START LOADING INIT.SCM\n");
  scheme_load_file(interpreter, f);
  std::fclose(f);
  std::printf("FINISHED LOADING INIT.SCM\n");
  // However much init.scm printed, at most its last 255 bytes stay, as unmarked output that the
  // first error reply may still show.
  outBuffer.trim();

  serverSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (serverSocket < 0) {
    CPPBridge::append(CPPBridge::Style::error, "error opening server socket");
    std::printf("Error opening talvoro socket\n");
    // Leaves before defineNatives, so callbackCallable stays empty, which the destructor tests
    // for, and start() refuses the negative descriptor.
    return;
  }
  int one = 1;
  if (setsockopt(serverSocket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
    CPPBridge::append(CPPBridge::Style::error, "error turning off TCP Nagle ALGO");
  // Comes after init.scm has been loaded, so the file's top-level forms run without the globals
  // defined here.
  defineNatives();
}

SchemeInterface::~SchemeInterface() {
  if (started) {
    // Returns at once if the process was stopped before; the join below then matters only when
    // that stop gave up waiting.
    stop();
    // Waits for an executer that stop left inside a long evaluation.
    if (taskThread.joinable()) taskThread.join();
  }
  // The areas' servers and queued work, then scheduled callbacks and host
  // operations of this process, go before the callables they name (the host
  // operations went already, before the interpreter: shutdownInterpreter).
  for (AreaForget forget : area_forgets()) forget(this);
  AUHost::singleton.forgetProcess(this);
  if (callbackCallable) {
    CM::unpublish(callbackCallable.get());
    AUHost::singleton.forgetCallable(callbackCallable.get());
  }
  {
    // Later processes move down one index: with A, B and C listed, removing B makes I(1) answer C
    // and I(2) throw. The maps are searched by pointer, so a name since taken over by another
    // process keeps its entry.
    std::lock_guard<std::mutex> lock(REGISTRY_MUTEX);
    for (auto& entry : INSTANCES)
      if (entry == this) entry = nullptr;
    std::erase(INSTANCES, nullptr);
    std::erase_if(SCHEME_MAP, [this](const auto& e) { return e.second == this; });
    std::erase_if(SCHEME_NAME_MAP, [this](const auto& e) { return e.second == this; });
  }
  discardTasks();
  if (serverSocket >= 0) ::close(serverSocket);
  if (wakeFd >= 0) ::close(wakeFd);
  std::lock_guard<std::mutex> lock(exitMutex);
  // Frees the interpreter of a process that never started; after a stop that saw the executer
  // leave it is already null and the call does nothing. If the executer was told to free it, the
  // join above has waited for that.
  if (!executerShutsDown) shutdownInterpreter();
}

// Payloads have no interpreter to return their environment to any more.
void SchemeInterface::discardTasks() {
  GuardLock lock(guard);
  for (SchemeTask& t : tasks) {
    // Must come before the delete. A payload that still has its environment queues a RELEASE_CELL
    // when deleted, and because this thread holds guard, queueTask would push it into tasks while
    // this loop walks it.
    if (t.type == CALLBACK || t.type == CALL_SYMBOL)
      if (auto* payload = static_cast<SchemeObj*>(t.arg)) payload->forgetEnvironment();
    process_internal::leave_share(t);
    release_task_argument(t);
  }
  tasks.clear();
}

// Can be called repeatedly, since the pointer is nulled after the free. Host operations of this
// process are forgotten first, while the interpreter still exists.
void SchemeInterface::shutdownInterpreter() {
  if (interpreter == nullptr) return;
  AUHost::singleton.forgetProcess(this);
  scheme_free(interpreter);
  interpreter = nullptr;
}

// ---- start and stop -----------------------------------------------------------

bool SchemeInterface::start() {
  if (serverSocket < 0 || interpreter == nullptr) {
    std::printf("Error binding talvoro address to socket\n");
    running = false;
    return false;
  }
  int one = 1;
  // Lets a restarted program bind the port while connections of the previous run are still in
  // TIME_WAIT.
  setsockopt(serverSocket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // inet_pton takes only a dotted IPv4 address, so a host name such as "localhost" makes start
  // fail here.
  if (inet_pton(AF_INET, options.bindAddress.c_str(), &addr.sin_addr) != 1 ||
      ::bind(serverSocket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::printf("Error binding talvoro address to socket\n");
    running = false;
    return false;
  }
  if (::listen(serverSocket, 5) != 0) {
    running = false;
    std::printf("Problem listening to talvoro socket\n");
    return false;
  }
  std::printf("STARTED TALVORO SERVER\n");
  std::fflush(stdout);
  // Registered before the threads start, because natives such as setDefaultTimeout look their
  // process up by interpreter, and that lookup throws for an unregistered one.
  registerProcess();
  started = true;
  taskThread = std::thread(talvoro_task_executer, this);
  serverThread = std::thread(talvoro_server_thread, this);
  return true;
}

void SchemeInterface::registerProcess() {
  std::lock_guard<std::mutex> lock(REGISTRY_MUTEX);
  // A second process with the same name takes the name over; the earlier one can still be found by
  // index or by interpreter.
  SCHEME_NAME_MAP[name] = this;
  INSTANCES.push_back(this);
  SCHEME_MAP[interpreter] = this;
}

void SchemeInterface::stop() {
  // Does nothing before a successful start or on a second call. started stays true afterwards, so
  // the destructor still reaches its join.
  if (stopped || !started) return;
  stopped = true;
  std::printf("Stop Scheme Interface\n");
  std::fflush(stdout);
  running = false;
  {
    // running is already false, and notifying under guard means an executer that tests it and goes
    // to wait while holding guard cannot miss the wake-up.
    GuardLock lock(guard);
    guard.notify();
  }
  wakeServer();
  if (serverThread.joinable()) serverThread.join();
  std::unique_lock<std::mutex> lock(exitMutex);
  if (exitCondition.wait_for(lock, STOP_WAIT, [this] { return executerLeft; })) {
    // Released before the join: an executer that needed exitMutex on its way out could otherwise
    // never finish.
    lock.unlock();
    taskThread.join();
    shutdownInterpreter();
    return;
  }
  // Still inside an evaluation: the executer shuts the interpreter down when
  // it leaves its loop.
  executerShutsDown = true;
  std::printf("Executer of %s is still evaluating; its interpreter is shut down when it ends\n", name.c_str());
}

bool SchemeInterface::isExecuterBusy() {
  std::lock_guard<std::mutex> lock(exitMutex);
  // Stays true after a stop that timed out, until the executer really leaves.
  return started && !executerLeft;
}

void SchemeInterface::wakeServer() {
  if (wakeFd < 0) return;
  // An eventfd takes writes of exactly eight bytes, hence the type. The result can be ignored: if
  // the counter is full the write fails, but the descriptor is already readable.
  uint64_t one = 1;
  ssize_t n = ::write(wakeFd, &one, sizeof one);
  (void)n;
}

// ---- registries -------------------------------------------------------------

SchemeInterface* SchemeInterface::I(int index) {
  // The mutex covers the lookup, not the life of the process: the pointer is used after the lock
  // is gone, so callers must not let the process be destroyed meanwhile. The other lookups work
  // the same way.
  std::lock_guard<std::mutex> lock(REGISTRY_MUTEX);
  if (index < 0 || static_cast<size_t>(index) >= INSTANCES.size()) throw SchemeInterfaceLookupError();
  return INSTANCES[static_cast<size_t>(index)];
}

SchemeInterface* SchemeInterface::I(const std::string& processName) {
  std::lock_guard<std::mutex> lock(REGISTRY_MUTEX);
  auto it = SCHEME_NAME_MAP.find(processName);
  if (it == SCHEME_NAME_MAP.end()) throw SchemeInterfaceLookupError();
  return it->second;
}

SchemeInterface* SchemeInterface::I(scheme* sc) {
  std::lock_guard<std::mutex> lock(REGISTRY_MUTEX);
  auto it = SCHEME_MAP.find(sc);
  if (it == SCHEME_MAP.end()) throw SchemeInterfaceLookupError();
  return it->second;
}

SchemeInterface* SchemeInterface::I(pthread_t thread) {
  std::lock_guard<std::mutex> lock(REGISTRY_MUTEX);
  for (SchemeInterface* p : INSTANCES) {
    pthread_t t = p->executerThread.load();
    // Zero stands for a process whose executer has not recorded its thread, and is skipped rather
    // than compared.
    if (t != 0 && pthread_equal(t, thread)) return p;
  }
  throw SchemeInterfaceLookupError();
}

SchemeInterface* SchemeInterface::executing() { return process_internal::EXECUTING; }
std::atomic<void (*)()> SchemeInterface::TASK_END{nullptr};

size_t SchemeInterface::instanceCount() {
  std::lock_guard<std::mutex> lock(REGISTRY_MUTEX);
  return INSTANCES.size();
}

std::vector<SchemeInterface*> SchemeInterface::instances() {
  std::lock_guard<std::mutex> lock(REGISTRY_MUTEX);
  // A copy, so the caller can walk it without holding REGISTRY_MUTEX; the processes in it are not
  // kept alive.
  return INSTANCES;
}

void SchemeInterface::appendInstance(SchemeInterface* process) {
  std::lock_guard<std::mutex> lock(REGISTRY_MUTEX);
  // Fills only the index list; lookups by name or interpreter still fail for a process added this
  // way.
  INSTANCES.push_back(process);
}

bool SchemeInterface::removeInstance(size_t index) {
  std::lock_guard<std::mutex> lock(REGISTRY_MUTEX);
  if (index >= INSTANCES.size()) return false;
  // Neither destroys the process nor touches the two maps, so it can still be found by name and by
  // interpreter.
  INSTANCES.erase(INSTANCES.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

// ---- tasks ------------------------------------------------------------------

void SchemeInterface::pushLocked(SchemeTask&& task) {
  // The caller holds guard: queueTask and schemeCallback through a GuardLock, or the RELEASE_CELL
  // case through the lock its thread already has.
  tasks.push_back(std::move(task));
  taskArrivals.fetch_add(1, std::memory_order_release);
  guard.notify();
}

// Takes over the task's argument whatever it answers: on false the argument has already been
// released, so the caller must not touch it again.
bool SchemeInterface::queueTask(SchemeTask task) {
  if (task.share) {
    const bool text = task.type == EVAL_REPLY || task.type == EVAL_SILENT;
    // The text "(+ 1 2)" counts 7 bytes; a callback counts 0 bytes but still one task. The size is
    // stored because the release must subtract exactly what admit added, even once the text is
    // gone.
    task.shareBytes = text && task.arg != nullptr ? static_cast<const std::string*>(task.arg)->size() : 0;
    if (!task.share->admit(task.shareBytes)) {
      // A refused task was never counted, so unlike the drop further down this one does not leave
      // the share.
      release_task_argument(task);
      return false;
    }
  }
  if (guard.heldByCurrentThread()) {
    // A release dropped here would keep its cell protected for good; this
    // thread holds the lock already, so it can queue it as it is. This is
    // how a payload deleted under the guard gives its protection back.
    if (task.type == RELEASE_CELL) {
      pushLocked(std::move(task));
      return true;
    }
    CPPBridge::notification("Thread trying to relock creating scheme task. Potential deadlock. Dropping Task!");
    process_internal::leave_share(task);
    release_task_argument(task);
    return false;
  }
  GuardLock lock(guard);
  pushLocked(std::move(task));
  return true;
}

size_t SchemeInterface::dropQueuedRequests(const ClientConnection* client) {
  GuardLock lock(guard);
  size_t kept = 0, dropped = 0;
  for (size_t i = 0; i < tasks.size(); i++) {
    SchemeTask& t = tasks[i];
    // Only evaluation requests match, and their argument is a plain string, so releasing one
    // cannot push a cell release into tasks during this loop.
    if (t.type == EVAL_REPLY && t.client.get() == client) {
      process_internal::leave_share(t);
      release_task_argument(t);
      dropped++;
    } else if (kept++ != i) {
      // Moves survivors forward in place, keeping their order: with A, B, C, D and B dropped, C
      // goes to slot 1 and D to slot 2, and the resize to 3 cuts the rest. The index test avoids
      // moving a task onto itself.
      tasks[kept - 1] = std::move(t);
    }
  }
  tasks.resize(kept);
  return dropped;
}

bool SchemeInterface::createSchemeTask(void* arg, const std::string& label, SchemeTaskType type,
                                       std::shared_ptr<QueueShare> share) {
  SchemeTask t;
  t.time = static_cast<int64_t>(AUHostClock::now());
  // The limit is fixed at queuing, so a later change of the time-out does not reach tasks already
  // waiting.
  t.maxDuration = maxDuration.load();
  t.arg = arg;
  t.label = label;
  t.type = type;
  t.share = std::move(share);
  return queueTask(std::move(t));
}

void SchemeInterface::schemeCallback(TaskI* task) {
  // Gives null for a null task and for one whose argument has another type; such a task is left
  // alone, since its argument cannot be released without knowing the type.
  auto* scheduled = dynamic_cast<Task<SchemeObj*>*>(task);
  if (guard.heldByCurrentThread()) {
    CPPBridge::notification("Thread trying to relock during scheme callback. Potential deadlock. Dropping Task!");
    // The drainer deletes the task, never its argument: the payload goes
    // here. Its releases reach the FIFO although this thread holds the
    // guard (see queueTask).
    if (scheduled != nullptr) {
      delete scheduled->arg;
      scheduled->arg = nullptr;
    }
    return;
  }
  if (scheduled == nullptr) {
    CPPBridge::error("Scheme callback task carries no SchemeObj. Dropping Task!");
    return;
  }
  SchemeTask t;
  t.time = scheduled->time;
  // Uses the limit the scheduled task carries, not the current maxDuration as createSchemeTask
  // does.
  t.maxDuration = scheduled->maxDuration;
  t.arg = scheduled->arg;
  t.label = "tmp_label";
  t.type = CALLBACK;
  scheduled->arg = nullptr;  // the process task owns the payload now
  GuardLock lock(guard);
  pushLocked(std::move(t));
}

// ---- registration -----------------------------------------------------------

void SchemeInterface::addGlobal(const std::string& globalName, cell* value) {
  // Making the symbol may start a collection, and a value fresh from mk_foreign_func or mk_cptr is
  // not reachable from the interpreter yet.
  gc_protected keep(interpreter, value);
  scheme_define(interpreter, interpreter->global_env, mk_symbol(interpreter, globalName.c_str()), value);
}

void SchemeInterface::addForeignFunc(const std::string& globalName, foreign_func f) {
  addGlobal(globalName, mk_foreign_func(interpreter, f));
}

void SchemeInterface::addGlobalCptr(const std::string& globalName, void* pointer) {
  addGlobal(globalName, mk_cptr(interpreter, pointer));
}

void SchemeInterface::addSchemeGlobal(const std::string& globalName, void* pointer) {
  addGlobalCptr(globalName, pointer);
}

bool SchemeInterface::loadFile(const std::string& fileName, const std::string& folder) {
  std::string path = folder + "/" + fileName;
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) {
    std::printf("ERROR: Unable to locate file: %s/%s\n", folder.c_str(), fileName.c_str());
    std::fflush(stdout);
    return false;
  }
  scheme_load_file(interpreter, f);
  std::fclose(f);
  return true;
}

// ---- greeting ---------------------------------------------------------------

namespace {

std::string centred(const std::string& text, size_t width) {
  std::string t = text.substr(0, width);
  // An odd space goes to the right: 13 characters in a width of 38 get 12 spaces before and 13
  // after. Longer text has been cut to the width above.
  size_t left = (width - t.size()) / 2;
  return std::string(left, ' ') + t + std::string(width - left - t.size(), ' ');
}

}  // namespace

void SchemeInterface::banner(std::ostream& out) const {
  // 42 is the 38 characters of each line plus "##" on both sides, so every entry must be exactly
  // 38 wide.
  const std::string border(42, '#');
  const std::string lines[8] = {centred("T A L V O R O", 38),
                                std::string(38, ' '),
                                centred("live programming for music", 38),
                                std::string(38, '-'),
                                std::string(38, ' '),
                                centred("Scheme interpreter process", 38),
                                centred(name, 38),
                                std::string(38, ' ')};
  out << "\n" << border << "\n";
  for (const std::string& l : lines) out << "##" << l << "##\n";
  out << border << "\n";
  out << std::string(5, ' ') << std::string(32, '#') << "\n";
  out << std::string(10, ' ') << std::string(22, '#') << "\n";
  out << std::string(15, ' ') << std::string(12, '#') << "\n";
  out << std::string(20, ' ') << std::string(2, '#') << "\n";
  out << "\n";
}

std::string SchemeInterface::prompt(uint64_t clock) {
  const uint64_t second = static_cast<uint64_t>(AUHostClock::SAMPLERATE.load());
  // At 44100 samples a second, clock 164184300 is 3723 seconds and gives "[talvoro 01:02:03]: ".
  // The rate must be at least 1, as it becomes a divisor; hours run on past 24.
  const uint64_t minute = 60 * second, hour = 3600 * second;
  char buf[96];
  std::snprintf(buf, sizeof buf, "[talvoro %.2llu:%.2llu:%.2llu]: ", static_cast<unsigned long long>(clock / hour),
                static_cast<unsigned long long>((clock % hour) / minute),
                static_cast<unsigned long long>((clock % hour % minute) / second));
  return buf;
}

// ---- list helpers -----------------------------------------------------------

bool SchemeInterface::findMemberFromList(scheme* sc, cell* item, cell* list) {
  // Stops at the first non-pair, so an empty list answers false and an improper tail is not
  // compared.
  for (cell* x = list; is_pair(x); x = cdr(x))
    if (eqv(item, car(x))) return true;
  return false;
}

cell* SchemeInterface::deleteMemberFromList(scheme* sc, cell* item, cell* list) {
  cell* prefix = sc->NIL;
  gc_protected keep(sc, list);
  for (cell* x = list; is_pair(x); x = cdr(x)) {
    if (eqv(item, car(x))) {
      gc_protected keep_prefix(sc, prefix);
      // Returns at the first match, so later elements equal to the item stay in the result.
      return append(sc, cdr(x), prefix);
    }
    // cons may start a collection while only this local refers to the cells gathered so far, so
    // each round protects the current prefix afresh.
    gc_protected keep_prefix(sc, prefix);
    prefix = cons(sc, car(x), prefix);
  }
  return prefix;
}

}  // namespace tlv
