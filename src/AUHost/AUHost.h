// The audio host: the output graph with the device's output unit at its
// head, the sample clock it advances once per block, the two task queues and
// the queue thread that releases due tasks, and the clock natives.
// Thread: start/stop/shutdown on the main thread; render on the audio render
// thread; timeSlice and the outbox on the queue thread; queueTask and the
// natives on any thread (executer threads).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AUHost/AUHostClock.h"
#include "AUHost/AudioCapture.h"
#include "AUHost/ForwardedTasks.h"
#include "AUHost/MovieFeed.h"
#include "AUHost/NoteMap.h"
#include "AUHost/RenderOutbox.h"
#include "AUHost/RenderTaskQueue.h"
#include "AUHost/SpeechChannels.h"
#include "CPPBridge/RepeatedLines.h"
#include "SchemeInterface/Task.h"
#include "platform/audiounit/Graph.h"
#include "scheme/scheme.h"

namespace tlv {

namespace au {
class OutputUnit;
}
namespace audio {
struct DeviceInfo;
}
class SchemeInterface;

// A node of the host's graph as the host's own operations see it: its unit
// (kept alive by this record while anything holds it) and its note map.
struct HostNode {
  int32_t id;
  std::shared_ptr<au::Unit> unit;
  std::shared_ptr<NoteMap> notes;  // null for nodes not made by "au:make-node"
};

// The host's nodes, immutable once published. Non-real-time threads hold a
// table through a shared_ptr taken under nodesMutex_; the render thread
// reads the raw pointer, and the graph keeps a replaced table alive until
// the render cycle that may have seen it has ended.
struct NodeTable {
  std::vector<HostNode> nodes;  // in node order
  const HostNode* find(int32_t id) const {
    for (const auto& n : nodes)
      if (n.id == id) return &n;
    return nullptr;
  }
};

class AUHost : public AUHostClock {
 public:
  // The one host, built before main.
  static AUHost singleton;

  // ---- clock and settings (static; see each for its writers) ----
  // Block length in frames: device period, maximum frames per slice, clock
  // step. Written by the shell before start; read anywhere.
  static std::atomic<int32_t> FRAMES;
  static constexpr int32_t CHANNELS = 2;
  // Samples per second, minute, hour: set from SAMPLERATE by start; read by
  // the evaluation server's prompt.
  static std::atomic<int32_t> SECOND, MINUTE, HOUR;
  static std::atomic<double> TEMPO;  // beats per minute; "au:set-global-tempo"
  static std::atomic<double> BEAT;   // "au:set-global-beat"
  // Seconds since 1 January 2001: wall clock of the last block (render
  // thread), wall clock at sample 0 (first block, "au:set-global-time"), and
  // the user's offset added by "au:clock".
  static std::atomic<double> REALTIME, CLOCKBASE, CLOCKOFFSET;
  // Task queue settings, written before start.
  static std::atomic<int32_t> REAPER_TIME;  // samples of lateness before a task is discarded; 0: never
  static std::atomic<uint64_t> LATE_NOTICE;  // clock at the last "Reaping late events"
  static std::atomic<int32_t> AUDIOUNIT_QUEUE;  // non-zero: the render thread drains the audio-unit queue
  static std::atomic<bool> REAP_CALLBACKS;   // the reaper also discards callbacks
  static std::atomic<bool> TASK_QUEUE_LOGGING;  // "sys:task-queue-logging"
  // The output device back end: "auto", "null", "offline", "rtaudio", "jack"
  // ($TLV_AUDIO_DRIVER overrides). Written before start.
  static std::string AUDIO_DRIVER;
  // Nodes ever added (the output node and each creation); never decreased.
  // Written on the main thread only.
  static std::atomic<int32_t> nodecount;
  // The node left by the last successful creation. Written on the main
  // thread; "au:make-node" answers the node of its own request instead.
  static std::atomic<int32_t> async_return_value;

  AUHost();
  ~AUHost();
  AUHost(const AUHost&) = delete;
  AUHost& operator=(const AUHost&) = delete;

  // Builds the graph over the chosen device (the null device when no real
  // one opens), starts it and the queue thread. Again after shutdown: a new
  // graph. Thread: main.
  void start();
  // "STOPPING AUHOST", stops the graph: the clock stands still. Thread: main.
  void stop();
  // Stops the graph and the queue thread and frees the graph; queued tasks
  // stay. Thread: main.
  void shutdown();
  bool isStarted() const { return graph_ != nullptr; }
  // The movie capture's sound and frame ends from the post-render pass.
  MovieFeed& movieFeed() { return movie_; }
  // Whether blocks come from the device on their own (started, not
  // offline), and whether the device is the offline one.
  bool rendersLive() const { return deviceRendersBlocks(); }
  bool offline() const { return offline_; }
  // Called as the host shuts down, after the device has stopped: a running
  // movie capture finishes its file. Set by the capture; null when none.
  std::atomic<void (*)()> movieCaptureExit{nullptr};

  // Renders n blocks now, on the caller's thread; each one waits for the
  // queue thread's drain before the graph renders. Only with the offline
  // device; false otherwise.
  bool runBlocks(uint64_t n);

  // The graph render notification. Thread: audio render. No allocation;
  // no locks except a try-lock of audioUnitQueueMutex.
  static au::Status render(void* refcon, uint32_t* flags, const au::TimeStamp* ts, uint32_t bus, uint32_t frames,
                           au::AudioBufferList* data);

  // ---- task queues ----
  // Inserts into the main queue before every task of equal time: a movie
  // picture taken at a frame's end sees the drawing due before it, not
  // the drawing due at it. Thread: any; takes queueMutex.
  void queueTaskAhead(TaskI* task);
  // Inserts after every task of equal time: kind 1 into the audio-unit
  // queue, anything else into the main queue. False (with the reason) when
  // the audio-unit queue is full or switched off; the caller keeps the task.
  // Thread: any; takes the chosen queue's mutex for the insertion alone.
  bool queueTask(int64_t kind, TaskI* task, std::string* why);
  // One drain of the main queue. Thread: the queue thread.
  void timeSlice();
  // One drain of the audio-unit queue. Thread: audio render.
  void RenderTimeSlice();
  static void queue_thread_callback(AUHost* host);
  // Clears what is queued now, in both queues, and nothing queued later:
  // each queue discards those tasks at its next drain (their arguments
  // released), and a drain never runs one. Thread: any.
  void requestClear();
  // Whether a clear has taken the task (queued before it). Thread: any
  // holding the task.
  bool isCleared(const TaskI* task) const {
    return task->queueStamp != 0 && task->queueStamp < clearBelow_.load(std::memory_order_acquire);
  }
  // Discards the queued tasks of a callable about to be destroyed (their
  // arguments released), those handed to the render thread included,
  // waiting for one the queue thread is running; then waits for the queue
  // thread to release the tasks of it that the render thread has run.
  // Thread: any but the queue thread (a held queue thread holds it up).
  void forgetCallable(const CM* callable);
  size_t mainQueueSize();
  size_t audioUnitQueueSize();
  // Tasks handed to the render thread ahead of their block that have not
  // run or been discarded. Thread: any.
  size_t forwardedTaskCount() const { return forwarded_.size(); }
  // How far ahead of the clock the queue thread hands tasks of callables
  // that land on their sample (CM::landsOnItsSample) to the render thread:
  // the longer of FORWARD_BLOCKS blocks and FORWARD_MS milliseconds, in
  // samples. 100 ms: without real-time scheduling, beside six CPU-bound
  // processes, this machine woke a timer thread more than 50 ms late about
  // once in ten seconds, more than 100 ms once in ninety; the null device
  // catches up on as much. Thread: any.
  static constexpr int64_t FORWARD_BLOCKS = 4, FORWARD_MS = 100;
  static int64_t forwardHorizon();
  // How far ahead of the clock the queue thread runs the tasks of callables
  // that send ahead (CM::sendsAhead): a device period and a block, in
  // samples, so a JACK client that writes a whole period's messages at its
  // start has those due in the period's later blocks too. Thread: any.
  int64_t sendAheadHorizon() const;
  // Test hook: the queue thread stops after its first drain that begins
  // after the call and sees the clock at `fromSample` or later, and waits
  // there until released (or shutdown); the render thread goes on, and
  // forgetCallable waits. Thread: any (a test's).
  void holdQueueThreadForTests(uint64_t fromSample);
  void releaseQueueThreadForTests();
  bool queueThreadHeldForTests() const { return queueHeld_.load(std::memory_order_acquire); }
  // Blocks whose drain the queue thread has finished. Thread: any.
  uint32_t drainedBlocks() const { return drainedSeq_.load(std::memory_order_acquire); }
  // Wakes sent to the queue thread so far (one a block, and those of tasks
  // queued already due and of the hooks): drainedBlocks() equals it once the
  // queue thread has drained after the last. Thread: any.
  uint32_t queueWakes() const { return blockSeq_.load(std::memory_order_acquire); }
  // The queue thread's real-time priority once it has matched the render
  // thread's (placeQueueThread), 0 at normal priority, -1 until then.
  // Thread: any.
  int queueThreadPriority() const { return queuePriority_.load(std::memory_order_acquire); }
  // The queue thread's latest wake-up delays after a block's notify, in
  // nanoseconds, oldest first (at most WAKE_HISTORY). Thread: any, while the
  // queue thread is stopped or for a rough look while it runs.
  static constexpr uint32_t WAKE_HISTORY = 16384;
  std::vector<uint32_t> wakeLatencies() const;

  // ---- graph ----
  au::Graph* getGraph() { return graph_.get(); }
  int32_t outputNode = 0;
  int32_t mixerNode = 0;  // never assigned

  // Makes and prepares one unit; its node, or a negative status. Thread: main.
  int32_t addNode(const std::string& type, const std::string& subtype, const std::string& manufacturer,
                  const std::vector<uint32_t>& inChannels, const std::vector<uint32_t>& outChannels);
  // Sets the destination's input format from the source's output and
  // connects; the graph is not updated. Thread: main.
  au::Status connectNodes(int32_t sourceNode, uint32_t sourceBus, int32_t destNode, uint32_t destBus);
  au::Status disconnectNode(int32_t node, uint32_t bus);
  // Publishes pending changes; the graph's status when it refuses them
  // (no graph yet: nothing to publish).
  au::Status updateGraph();
  // Removes every node but the output node, then updates and starts.
  void clearGraph();
  // The node listing for the log; the graph's own description to standard
  // output.
  void printGraph();
  // Moves the output unit to another device of the output driver: an
  // unknown device changes nothing, and a device that does not open leaves
  // the old one playing.
  void changeOutputDevice(uint32_t device);
  // The output driver's devices; none before start.
  std::vector<audio::DeviceInfo> outputDevices();

  // The unit of a node, held for the caller; null when there is no such
  // node. Thread: any but the render thread.
  std::shared_ptr<au::Unit> nodeUnit(int32_t node);
  // The same for the host's node record (unit and note map).
  bool findNode(int32_t node, HostNode* out);
  // Thread: audio render, inside a render cycle: valid until it ends.
  const HostNode* renderNode(int32_t node);

  // ---- task callables: one operation each (Thread: the queue thread, or
  // the audio render thread for tasks of the audio-unit queue) ----
  void on(TaskI* task);
  void off(TaskI* task);
  void start_note(TaskI* task);
  void stop_note(TaskI* task);
  void aumidi(TaskI* task);
  void ausysex(TaskI* task);
  void setAUParam(TaskI* task);
  // Tells the parameter's listeners of a change "*au:set-param*" made: at
  // once off the render thread; from it, through the outbox (no allocation,
  // no locks).
  void notifyParamChange(const au::Unit* unit, uint32_t id, uint32_t scope, uint32_t element, float value);
  void setBypassAU(TaskI* task);
  void scheduleSound(TaskI* task);
  void speak(TaskI* task);
  void setSpeechData(TaskI* task);

  // Registers the audio host's names into one process, in table order.
  // Thread: executer of that process, first among the areas.
  void schemeInit(SchemeInterface* process);
  // A process ends: its task callables are withdrawn and their queued tasks
  // discarded (their payloads name its interpreter). Thread: any but the
  // queue thread, while the process's interpreter still exists.
  void forgetProcess(SchemeInterface* process);

  // An error line from wherever the caller runs: from the render thread it
  // goes through the outbox (cut to fit), elsewhere straight to the log. A
  // line that repeats is written once, then counted (writeRepeated).
  void reportError(const char* text);
  // A line of the task operations, to the log as an error or to standard
  // output: written once, then counted while it repeats within
  // REPEAT_INTERVAL of clock time; the count follows on a line of its own
  // (writeRepeatCounts) or with the next line of the text.
  // Thread: any but the render thread.
  void writeRepeated(const char* text, bool toStandardOutput);
  // The counts whose interval has passed. Thread: the queue thread, after
  // each drain.
  void writeRepeatCounts();
  // Every count still held, and the texts forgotten, so that the next line
  // of any text is written: at shutdown, and wherever a caller begins anew.
  // Thread: any but the render thread.
  void flushRepeatedLines();
  static constexpr uint64_t REPEAT_INTERVAL = 44100;  // samples: a second at the usual rate

  // ---- graph natives (Thread: executer of the calling process) ----
  static cell* createAU(scheme* sc, cell* args);
  static cell* connectAU(scheme* sc, cell* args);
  static cell* connectAUAsync(scheme* sc, cell* args);
  static cell* disconnectAU(scheme* sc, cell* args);
  static cell* printAUGraph(scheme* sc, cell* args);
  static cell* updateGraph(scheme* sc, cell* args);
  static cell* clearGraph(scheme* sc, cell* args);
  static cell* startAUGraph(scheme* sc, cell* args);
  static cell* stopAUGraph(scheme* sc, cell* args);
  static cell* openAUView(scheme* sc, cell* args);
  static cell* getDeviceInputChannels(scheme* sc, cell* args);
  static cell* getDeviceOutputChannels(scheme* sc, cell* args);
  // ---- unit natives ----
  static cell* getBypassAU(scheme* sc, cell* args);
  static cell* getAUParamInfo(scheme* sc, cell* args);
  static cell* getAUParamIDs(scheme* sc, cell* args);
  static cell* getAUParam(scheme* sc, cell* args);
  static cell* loadPreset(scheme* sc, cell* args);
  static cell* savePreset(scheme* sc, cell* args);
  static cell* getAUNodeStrings(scheme* sc, cell* args);
  static cell* getAUNodeVector(scheme* sc, cell* args);
  static cell* setAUProperty(scheme* sc, cell* args);
  static cell* getAUPropertyInfo(scheme* sc, cell* args);
  static cell* getAUProperty(scheme* sc, cell* args);
  static cell* AUReset(scheme* sc, cell* args);
  static cell* hasCustomUI(scheme* sc, cell* args);
  static cell* getNumberInputBusses(scheme* sc, cell* args);
  static cell* getNumberOutputBusses(scheme* sc, cell* args);
  // A speech channel for the speech tasks (SpeechChannels.cpp).
  static cell* newSpeechChannel(scheme* sc, cell* args);
  // Audio capture to an AIFF or AAC file (AudioCapture.cpp).
  static cell* startAudioDump(scheme* sc, cell* args);
  static cell* stopAudioDump(scheme* sc, cell* args);

  // Channels of the default output device's input or output side.
  static uint32_t deviceChannels(bool input);
  // The unit of a node for a native; null after the error line "No such
  // node %d". Thread: executer.
  static std::shared_ptr<au::Unit> unitForNative(int32_t node);
  // Restores a unit's state from a preset file; false when it cannot.
  // Thread: main (through the main-thread service object).
  static bool restorePreset(int32_t node, const std::string& path);
  const char* driverKind() const;
  std::string deviceName() const;
  uint32_t devicePeriod() const;

  // ---- natives (Thread: executer of the calling process) ----
  static const std::vector<std::pair<const char*, foreign_func>>& NATIVES();
  static cell* getTime(scheme* sc, cell* args);
  static cell* setTime(scheme* sc, cell* args);
  static cell* setBeat(scheme* sc, cell* args);
  static cell* setTempo(scheme* sc, cell* args);
  static cell* getClockTime(scheme* sc, cell* args);
  static cell* setClockOffset(scheme* sc, cell* args);
  static cell* getClockOffset(scheme* sc, cell* args);
  static cell* adjustClockOffset(scheme* sc, cell* args);
  static cell* clearTaskQueue(scheme* sc, cell* args);
  static cell* setBlock(scheme* sc, cell* args);
  static cell* removeBlock(scheme* sc, cell* args);

  // Host callbacks handed to hosted units. Thread: whichever renders the unit.
  static au::Status myGetBeatAndTempo(void* user, double* beat, double* tempo);
  static au::Status myGetMusicalTimeLocation(void* user, uint32_t* offsetToNextBeat, float* numerator,
                                             uint32_t* denominator, double* downBeat);
  static au::Status myHostCallback_GetTransportState(void* user, bool* playing, bool* changed, double* sample,
                                                     bool* cycling, double* cycleStart, double* cycleEnd);

  // Diagnostics on standard output.
  static void printError(int32_t code);
  static void printAudioStreamFormat(const au::StreamFormat& format);
  static char* StringForOSType(uint32_t code, char* buffer);

  // Seconds since 1 January 2001 of the wall clock.
  static double wallClock();
  // Whether the calling thread is the audio render thread, between the
  // pre-render and post-render notifications of a block.
  static bool onRenderThread();

  // The output unit's stream formats, read at the end of start: its output
  // side (the client format of audio capture) and the input side of
  // element 1, the audio coming from the input device (a trace of the audio
  // loader). Written by start; read by executers while no start runs.
  au::StreamFormat outputFormat{}, inputFormat{};

  // Tags whose tasks are discarded instead of run (their arguments released).
  std::set<int32_t> blockedTaskTags;  // nothing adds to it; read by both drains

 private:
  void preRender(uint32_t frames);
  // After the graph has rendered a block into the device's buffers: what
  // joins the block (speech), then what records it (audio capture; the
  // movie feed's place is after it). Thread: audio render.
  void postRender(const au::TimeStamp& ts, uint32_t frames, au::AudioBufferList& io);
  // Whether blocks come from the device on their own (started, not offline).
  bool deviceRendersBlocks() const;
  bool switchDevice(const audio::DeviceInfo& info);
  // Ends a running capture once the device is stopped (stop, shutdown);
  // at shutdown the speech not yet played goes too.
  void finishCapture();
  void endPostRender();
  // The timeline of the output unit: advances TIME past the frames the
  // device skipped and the block, and answers the block's first sample.
  // Thread: audio render.
  static double nextBlock(void* host, uint32_t frames, uint64_t skipped);
  // Publishes a new node table; the old one lives on until the render
  // thread has passed it. Caller holds nodesMutex_.
  void publishNodesLocked(std::shared_ptr<const NodeTable> table);
  // The payload of a slice handed back by its player. Thread: audio render
  // or any thread when a player lets go of a slice it has not played.
  static void slice_callback(void* user, au::ScheduledSlice* slice);
  // Frees a slice record and its payload. Thread: the queue thread.
  static void releaseSlice(void* record);
  void wakeQueueThread();
  void recordWake();  // queue thread, after each wait
  void drainOutbox();
  void postDeviceNotices();
  // Queue thread: once the render thread has rendered, takes the priority
  // just below it, or says in one line why it cannot.
  void placeQueueThread();
  bool startWith(const std::string& kind);
  // Runs a task on the queue thread, reporting what it raises.
  void runTask(TaskI* task);
  // Render thread: runs a task or hands it to the queue thread.
  void runOnRenderThread(TaskI* task);
  // Render thread: the lateness walk of the audio-unit queue.
  void reapAudioUnitQueue();
  // Queue thread: hands the tasks that land on their sample and are due
  // within forwardHorizon() to the render thread, in due order.
  void forwardTasks();
  // Queue thread: runs the tasks that send ahead and are due within
  // sendAheadHorizon(), in due order.
  void sendAhead();
  // Runs the forwarded tasks that are due, at each block.
  // Thread: audio render. No allocation, no locks.
  void runForwardedTasks();
  // With the render thread stopped: the forwarded tasks that have not run
  // go back to the main queue (the cleared ones are discarded).
  void returnForwardedTasks();
  // Waits until the queue thread has drained the outbox once after the
  // call (at once when it does not run). Thread: any but the queue thread.
  void waitForOutboxDrain();
  // Queue thread, after the drain that saw blockSeq_ at `drained`: waits
  // while a test holds it.
  void honourQueueHold(uint32_t drained);

  std::unique_ptr<au::Graph> graph_;
  std::mutex nodesMutex_;                         // guards nodeTable_ and table changes
  std::shared_ptr<const NodeTable> nodeTable_;    // non-real-time readers copy it
  std::atomic<const NodeTable*> renderNodes_{nullptr};  // the render thread's view of nodeTable_
  // The eleven task callables of each process, made by schemeInit and never
  // freed (their tasks may still be queued when a process ends).
  std::mutex callablesMutex_;
  std::vector<std::unique_ptr<CM>> callables_;
  std::map<SchemeInterface*, std::vector<CM*>> processCallables_;
  au::OutputUnit* outputUnit_ = nullptr;  // owned by graph_
  bool offline_ = false;

  // Main queue: due time → task, equal times in insertion order (multimap
  // insertion goes after equal keys). Guarded by queueMutex ("priority_queue_mutex").
  std::multimap<int64_t, TaskI*, SortCriteria<int64_t>> mainTaskQueue;
  std::mutex queueMutex;
  // Audio-unit queue, guarded by audioUnitQueueMutex; drained on the render thread.
  RenderTaskQueue audioUnitTaskQueue;
  std::mutex audioUnitQueueMutex;
  // Render thread: raised before it lets go of the mutex to run a task it
  // took, lowered once that task has gone to the outbox; forgetCallable
  // waits for it to fall.
  std::atomic<bool> runningAudioUnitTask_{false};
  // Clearing by stamps (TaskI::queueStamp): insertStamp_ is the next stamp
  // to give, taken under the chosen queue's mutex with the insertion;
  // requestClear raises clearBelow_ to it, never lowers it. Each drain walks
  // its queue once per raise: mainClearedBelow_ (under queueMutex) and
  // audioUnitClearedBelow_ (render thread, under audioUnitQueueMutex) hold the
  // stamp its last walk honoured.
  std::atomic<uint64_t> insertStamp_{1};
  std::atomic<uint64_t> clearBelow_{0};
  uint64_t mainClearedBelow_ = 0, audioUnitClearedBelow_ = 0;
  // Tasks that land on their sample, handed ahead of their block: the queue
  // thread takes them out of mainTaskQueue and pushes them under queueMutex
  // (so whoever holds it sees each task in one place or the other); the
  // render thread runs them at their block by the drain rule of the
  // audio-unit queue. Their stamps, blocked tags and the reaper are honoured
  // there; forwardedClearedBelow_ is the owner's, as mainClearedBelow_.
  ForwardedTasks forwarded_;
  uint64_t forwardedClearedBelow_ = 0;

  // Queue thread wake: the render thread adds one per block (and once more
  // after handing tasks to the outbox) and notifies without a lock; the
  // queue thread waits for a change, so no wake is lost.
  std::atomic<uint32_t> blockSeq_{0};
  std::atomic<uint32_t> drainedSeq_{0};  // queue thread: the blockSeq_ value its last drain saw
  uint32_t queueStartSeq_ = 0;            // blockSeq_ as the queue thread was started
  std::atomic<uint64_t> notifiedAt_{0};   // render thread: CLOCK_MONOTONIC ns of the last notify
  std::unique_ptr<std::atomic<uint32_t>[]> wakeNs_{new std::atomic<uint32_t>[WAKE_HISTORY]()};
  std::atomic<uint64_t> wakes_{0};        // queue thread: wake-ups recorded
  std::atomic<bool> quitQueueThread_{false};
  std::atomic<bool> queueThreadRunning_{false};  // main thread: set before its start, cleared after its join
  std::thread queueThread;
  // The test hook's sample (NO_HOLD: none), the blockSeq_ of its request,
  // and whether the thread waits in it.
  static constexpr uint64_t NO_HOLD = ~uint64_t(0);
  std::atomic<uint64_t> queueHoldFrom_{NO_HOLD};
  std::atomic<uint32_t> queueHoldSeq_{0};
  std::atomic<bool> queueHeld_{false};
  std::mutex runMutex_;  // held by the queue thread while a task runs
  RenderOutbox outbox_;
  // The task operations' repeated lines; guarded by repeatsMutex_.
  std::mutex repeatsMutex_;
  CPPBridge::RepeatedLines errorRepeats_{REPEAT_INTERVAL}, outputRepeats_{REPEAT_INTERVAL};
  // Render-thread faults the queue thread reports: frame mismatches, full
  // outbox, busy audio-unit queue mutex.
  std::atomic<uint32_t> frameMismatches_{0}, outboxFull_{0};
  uint32_t overloadsSeen_ = 0, deviceChangesSeen_ = 0;  // queue thread
  // Queue thread: the device's skippedFrames at the last notice, and the
  // clock then (notices come at most once a second of it).
  uint64_t skippedReported_ = 0, skipNoticeAt_ = 0;
  bool skipNoticed_ = false;
  std::atomic<int> queuePriority_{-1};  // queue thread stores once per start; any thread loads
  AudioCapture capture_;
  MovieFeed movie_;
  SpeechChannels speech_;
};

}  // namespace tlv
