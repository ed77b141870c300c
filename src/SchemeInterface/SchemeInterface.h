// An interpreter process: one named interpreter with its task FIFO, its
// task-executer thread, its TCP evaluation server, the registries that find
// processes, and the process natives.
// Thread: construction, start and stop on the caller's (main) thread; the
// interpreter only on the executer thread afterwards; registries and task
// queuing on any thread.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "SchemeInterface/Guard.h"
#include "SchemeInterface/OutputLog.h"
#include "SchemeInterface/SchemeTask.h"
#include "SchemeInterface/Task.h"
#include "scheme/scheme.h"

namespace tlv {

class ClientConnection;
class EvalServer;

// What a failed process lookup raises; every caller reports it and goes on.
class SchemeInterfaceLookupError : public std::runtime_error {
 public:
  SchemeInterfaceLookupError() : std::runtime_error("Error: SchemeInterface does not exist") {}
};

// Settings the application or a test may change from the defaults.
struct ProcessOptions {
  std::string bindAddress = "0.0.0.0";  // the evaluation port listens on every interface
  std::string userLibraryFolder;        // empty: "Library/Application Support/Talvoro" under $HOME
  bool loadLibraries = true;            // the 13 library files of the resources

  // The user's library folder: userLibraryFolder, or the default under $HOME.
  std::string userLibrary() const;
};

class SchemeInterface {
 public:
  // Makes the interpreter, loads init.scm (the program ends with status 1
  // when it is missing), opens the socket, defines the process natives.
  // Thread: main; nothing is bound and no thread runs yet.
  SchemeInterface(const std::string& resourcePath, const std::string& name, int port,
                  const ProcessOptions& options = ProcessOptions());
  // Complete: stops a started process, waits for its threads, releases its
  // interpreter, socket, callable and the arguments of tasks never run.
  ~SchemeInterface();
  SchemeInterface(const SchemeInterface&) = delete;
  SchemeInterface& operator=(const SchemeInterface&) = delete;

  // Binds, listens, registers and starts both threads. Thread: main.
  bool start();
  // Ends both threads and shuts the interpreter down. Bounded: it waits at
  // most STOP_WAIT for an executer inside a long evaluation, which then shuts
  // the interpreter down itself when the evaluation ends. A second call does
  // nothing. Thread: main.
  void stop();
  static constexpr std::chrono::milliseconds STOP_WAIT{2000};

  // ---- registries and lookups (Thread: any) ----
  static SchemeInterface* I(int index);
  static SchemeInterface* I(const std::string& name);
  static SchemeInterface* I(scheme* interpreter);
  static SchemeInterface* I(pthread_t thread);
  // The process whose executer is the calling thread, or null: one
  // thread-local read, no lock and no registry search, so it may be asked on
  // the audio render thread. Thread: any.
  static SchemeInterface* executing();
  // Called on an executer after each of its tasks, however it ended: areas
  // let go what a thread keeps for the length of a task (OpenGL contexts).
  // Set once while the program loads; null when no area needs it.
  static std::atomic<void (*)()> TASK_END;
  static size_t instanceCount();
  // A copy of INSTANCES, in start order.
  static std::vector<SchemeInterface*> instances();
  // Appends an existing process again (placeholder for a remote REPL index).
  static void appendInstance(SchemeInterface* process);
  // Removes the entry at `index` of INSTANCES (the shell's REPL at that
  // index closed); the process itself is untouched. False when out of range.
  static bool removeInstance(size_t index);

  // ---- tasks (Thread: any) ----
  // Queues a task at the back of the FIFO and wakes the executer. A thread
  // that already holds the guard drops it with a notification and releases
  // what it owns, except a RELEASE_CELL, which it queues: the lock is its own.
  // With a share (QueueShare.h), a text task that would pass it is dropped,
  // its text released. False when dropped.
  bool createSchemeTask(void* arg, const std::string& label, SchemeTaskType type,
                        std::shared_ptr<QueueShare> share = nullptr);
  // As above, for a complete task (the server's requests). False when dropped.
  bool queueTask(SchemeTask task);
  // Queues the scheduled task's payload as a CALLBACK task; a thread that
  // holds the guard drops it with a notification and releases the payload.
  // Thread: the drainer of a task queue; bound in "*callback*".
  void schemeCallback(TaskI* task);

  // Runs the action at the executer's first idle turn, or first end of a
  // task, after `delay` (a one-shot timer; the idle wait is bounded by the
  // earliest one), never inside a task. Actions still waiting when the
  // executer ends are dropped. Thread: executer only.
  void runWhenIdle(std::chrono::steady_clock::duration delay, std::function<void()> action);

  // ---- registration (Thread: constructor's, or executer of this process) ----
  void addForeignFunc(const std::string& name, foreign_func f);
  void addGlobal(const std::string& name, cell* value);
  void addGlobalCptr(const std::string& name, void* pointer);
  void addSchemeGlobal(const std::string& name, void* pointer);
  // Evaluates folder + "/" + fileName; false (with a line) when it cannot be opened.
  bool loadFile(const std::string& fileName, const std::string& folder);

  int64_t getMaxDuration() const { return maxDuration.load(); }
  void setMaxDuration(int64_t d) { maxDuration.store(d); }
  // The greeting banner: box, point, empty lines.
  void banner(std::ostream& out) const;
  // The prompt "[talvoro hh:mm:ss]: " for a sample-clock value.
  static std::string prompt(uint64_t clock);

  static bool findMemberFromList(scheme* sc, cell* item, cell* list);
  static cell* deleteMemberFromList(scheme* sc, cell* item, cell* list);

  // ---- value printer (Thread: executer of the interpreter's process) ----
  static void printSchemeCell(scheme* sc, std::string& out, cell* c, bool full, bool quotes);
  static void printSchemeCell(scheme* sc, std::ostream& out, cell* c, bool full, bool quotes);

  // ---- natives (Thread: executer of the interpreter's process) ----
  static cell* print(scheme* sc, cell* args);
  static cell* printFull(scheme* sc, cell* args);
  static cell* printFullNoQuotes(scheme* sc, cell* args);
  static cell* printError(scheme* sc, cell* args);
  static cell* printNotification(scheme* sc, cell* args);
  static cell* sexprToString(scheme* sc, cell* args);
  static cell* dumpStack(scheme* sc, cell* args);
  static cell* randomInt(scheme* sc, cell* args);
  static cell* randomDouble(scheme* sc, cell* args);
  static cell* randomGaussian(scheme* sc, cell* args);
  static cell* modulo(scheme* sc, cell* args);
  static cell* rremainder(scheme* sc, cell* args);
  static cell* setCapsThrough(scheme* sc, cell* args);
  static cell* extendedErrorLogging(scheme* sc, cell* args);
  static cell* operationsLogging(scheme* sc, cell* args);
  static cell* taskQueueLogging(scheme* sc, cell* args);
  static cell* schemeEvalTimer(scheme* sc, cell* args);
  static cell* setDefaultTimeout(scheme* sc, cell* args);
  static cell* getDefaultTimeout(scheme* sc, cell* args);
  static cell* getClosureEnv(scheme* sc, cell* args);
  static cell* callCPPAtTime(scheme* sc, cell* args);
  // "io:read-midi-file" and "io:read-midi-file-data": each calls its hook.
  static cell* readMIDIFile(scheme* sc, cell* args);
  static cell* readMIDIFileData(scheme* sc, cell* args);
  // The standard MIDI file readers behind those two natives, set by the
  // MIDI-file library while the program loads; without it they answer #f
  // with the error line "<native>: standard MIDI files are not available".
  // Thread: written before main; read by any executer.
  static std::atomic<foreign_func> READ_MIDI_FILE;
  static std::atomic<foreign_func> READ_MIDI_FILE_DATA;

  // Process-wide diagnostic flags, false at launch; one byte each, written
  // by the natives on any executer and read by any thread.
  static std::atomic<bool> SCHEME_EVAL_TIMING;
  static std::atomic<bool>& TASK_QUEUE_LOGGING;  // the audio host's drains read it
  static std::atomic<bool>& SCHEME_OPS_LOGGING;  // the evaluator's own switch
  static std::atomic<bool> EXTENDED_ERROR_LOGGING;
  static std::atomic<bool> CAPS_THROUGH;
  // The editor's error marking for CALLBACK and EVAL_SILENT errors; null
  // while no editor exists (headless), when the error line in the log is all.
  // Thread: called on the executer; it must not wait for that thread.
  static std::atomic<void (*)(const char* text)> ERROR_MARKUP;

  // ---- accessors ----
  const std::string& getName() const { return name; }
  int getPort() const { return port; }
  const ProcessOptions& getOptions() const { return options; }
  scheme* getInterpreter() const { return interpreter; }
  bool isRunning() const { return running.load(); }
  bool isReady() const { return ready.load(); }
  // Every task queued so far has been run to its end. Thread: any.
  bool isIdle() const {
    return tasksDone.load(std::memory_order_acquire) == taskArrivals.load(std::memory_order_acquire);
  }
  // Started, and its executer has not left its loop yet. Thread: any.
  bool isExecuterBusy();
  const std::string& getResourcePath() const { return resourcePath; }

  // Thread bodies.
  static void talvoro_task_executer(SchemeInterface* process);
  static void talvoro_server_thread(SchemeInterface* process);

  // Ends the server's wait at once (a reply waits, a client's request was
  // taken or finished, or stop). Thread: any.
  void wakeServer();
  // The interpreter is about to write an error's location text.
  // Thread: executer of this process.
  void markErrorText() { outBuffer.markError(); }

 private:
  friend class ProcessTestAccess;
  friend class EvalServer;  // the server thread's state and loop (EvalServer.cpp)

  void defineNatives();
  void registerProcess();
  // Frees the interpreter, once the audio host has withdrawn this process's
  // task operations (they read their payloads' cells, on the queue or the
  // render thread). Thread: the one that stops the process, or the executer
  // as it leaves.
  void shutdownInterpreter();
  // Tasks never run give back what they own. Thread: main, at destruction.
  void discardTasks();
  // Drops the EVAL_REPLY tasks of a closed client still on the FIFO, their
  // texts freed; answers how many. Thread: server.
  size_t dropQueuedRequests(const ClientConnection* client);
  // Under guard: puts a task at the back of the FIFO and wakes the executer.
  void pushLocked(SchemeTask&& task);

  // Executer.
  void executerStartUp();
  void executerLoop();
  void idleOnce(bool afterTask);
  void runTask(SchemeTask& task);
  void runEvalReply(SchemeTask& task);
  void runCallback(SchemeTask& task);
  void runCallSymbol(SchemeTask& task, bool objc);
  // Calls a procedure under a deadline maxDuration samples from now, then
  // reports its time and hands on an error.
  void callWithin(cell* procedure, cell* arguments, int64_t maxDuration);
  void runEvalSilent(SchemeTask& task);
  void handOnError();
  void reportEvalTime(uint64_t start);
  // Makes the text a reply (its NULs escaped, a NUL at its end) and hands it
  // over to the client without copying it. May throw (std::bad_alloc).
  void reply(const std::shared_ptr<ClientConnection>& client, std::string&& text);
  // The reply of a request whose reply could not be made: the error
  // location text "toplevel::0::" + reason; when not even that can be sent,
  // the connection fails, so the server closes it rather than leave the
  // client waiting.
  void replyFailure(const std::shared_ptr<ClientConnection>& client, const char* reason) noexcept;
  void loadUserLibrary();

  OutputLog outBuffer;                  // the interpreter's output port; executer only
  std::atomic<bool> ready{false};       // executer: set once the library files are loaded
  std::string resourcePath;             // ends with "/"
  std::string name;
  scheme* interpreter = nullptr;        // owned; null once shut down
  std::thread taskThread;
  std::thread serverThread;
  Guard guard{"Scheme Guard"};          // protects tasks
  int port;
  std::atomic<bool> running{true};
  std::atomic<int64_t> maxDuration{0};  // samples; the interpreter's default_timeout
  int serverSocket = -1;                // server thread once started
  std::deque<SchemeTask> tasks;         // under guard
  std::atomic<uint64_t> taskArrivals{0};  // pushes so far; written under guard, read by the idle executer
  std::atomic<uint64_t> tasksDone{0};     // tasks the executer has finished; executer adds, any thread reads
  // When the allocator last gave free pages back, and tasksDone then; executer only.
  std::chrono::steady_clock::time_point lastTrim{};
  uint64_t tasksDoneAtTrim = 0;
  // The timers of runWhenIdle by due time; executer only.
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> idleTimers;
  void runDueTimers();
  static constexpr std::chrono::microseconds SPIN_BEFORE_IDLE{100};
  ProcessOptions options;
  std::unique_ptr<CMI<SchemeInterface>> callbackCallable;  // "*callback*"
  int wakeFd = -1;                      // eventfd that ends the server's poll
  std::atomic<pthread_t> executerThread{0};
  bool started = false;                 // start() succeeded; main thread
  bool stopped = false;                 // stop() ran; main thread
  // Hand-over of the interpreter's shut-down between stop and the executer.
  std::mutex exitMutex;
  std::condition_variable exitCondition;
  bool executerLeft = false;            // under exitMutex
  bool executerShutsDown = false;       // under exitMutex: stop gave up waiting

  static std::mutex REGISTRY_MUTEX;     // guards the three registries
  static std::vector<SchemeInterface*> INSTANCES;
  static std::map<scheme*, SchemeInterface*> SCHEME_MAP;
  static std::map<std::string, SchemeInterface*> SCHEME_NAME_MAP;
};

}  // namespace tlv
