// The audio host object: construction, start and stop, the render
// notification that advances the clock, offline stepping, the host callbacks
// and the diagnostics.
// Thread: see AUHost.h.
#include "AUHost/AUHost.h"

#include <time.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <random>

#include "CPPBridge/CPPBridge.h"
#include "platform/audiodriver/AudioDriver.h"
#include "platform/audiounit/OutputUnit.h"
#include "platform/pluginhost/PluginLoader.h"
#include "platform/units/BuiltinUnits.h"

namespace tlv {

// The clock's other statics (TIME, SAMPLERATE) are AUHostClock's.
std::atomic<int32_t> AUHost::FRAMES{512};
// These three hold a length in samples and start out for 44100 Hz; startWith replaces them with
// the rate the device grants.
std::atomic<int32_t> AUHost::SECOND{44100};
std::atomic<int32_t> AUHost::MINUTE{44100 * 60};
std::atomic<int32_t> AUHost::HOUR{44100 * 3600};
std::atomic<double> AUHost::TEMPO{60.0};
std::atomic<double> AUHost::BEAT{0.0};
std::atomic<double> AUHost::REALTIME{0.0};
std::atomic<double> AUHost::CLOCKBASE{0.0};
std::atomic<double> AUHost::CLOCKOFFSET{0.0};
std::atomic<int32_t> AUHost::REAPER_TIME{0};
std::atomic<uint64_t> AUHost::LATE_NOTICE{0};
std::atomic<int32_t> AUHost::AUDIOUNIT_QUEUE{0};
std::atomic<bool> AUHost::REAP_CALLBACKS{false};
std::atomic<bool> AUHost::TASK_QUEUE_LOGGING{false};
std::string AUHost::AUDIO_DRIVER = "auto";
std::atomic<int32_t> AUHost::nodecount{0};
std::atomic<int32_t> AUHost::async_return_value{0};

// Defined after the statics above, so at exit it is destroyed before them and its destructor's
// shutdown() can still use them.
AUHost AUHost::singleton;

namespace {

// True from the pre-render to the post-render notification, on the rendering thread alone. Each
// thread has its own copy, so it needs no atomic.
thread_local bool RENDERING = false;

void print_format(const char* title, const au::StreamFormat& f) {
  std::printf("%s", title);
  AUHost::printAudioStreamFormat(f);
}

// A failed read is printed, not returned: the caller then gets the format zeroed at the start,
// unless the unit wrote to it.
au::StreamFormat read_format(au::Unit& unit, au::Scope scope, uint32_t element) {
  au::StreamFormat f{};
  uint32_t size = sizeof f;
  AUHost::printError(unit.getProperty(au::PropStreamFormat, scope, element, &f, &size));
  return f;
}

// A refused property is printed under its step's name and the setup goes on.
void set_u32(au::Unit& unit, const char* step, uint32_t id, au::Scope scope, uint32_t element, uint32_t value) {
  std::printf("%s\n", step);
  AUHost::printError(unit.setProperty(id, scope, element, &value, sizeof value));
}

}  // namespace

AUHost::AUHost() = default;

// The queue thread must be joined before its std::thread member is destroyed, or the program would
// terminate.
AUHost::~AUHost() { shutdown(); }

double AUHost::wallClock() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9 - AUHost::UNIX_TO_2001;
}

bool AUHost::onRenderThread() { return RENDERING; }

// These three answer with a placeholder while there is no output unit: before the first start and
// after shutdown().
const char* AUHost::driverKind() const { return outputUnit_ != nullptr ? outputUnit_->driver().kind() : "none"; }

std::string AUHost::deviceName() const { return outputUnit_ != nullptr ? outputUnit_->driver().deviceName() : ""; }

uint32_t AUHost::devicePeriod() const { return outputUnit_ != nullptr ? outputUnit_->driver().grantedPeriod() : 0; }

// ---- start and stop ----------------------------------------------------------

void AUHost::start() {
  // After a stop() the same graph is started again: no unit is remade and the queue thread is left
  // as it was.
  if (graph_ != nullptr) {
    printError(graph_->start());
    return;
  }
  std::random_device seed;
  std::srand(seed());
  const std::string kind = audio::selectedDriverName(AUDIO_DRIVER);
  // A real device that does not open leaves the clock to the timer.
  if (!startWith(kind)) startWith("null");
}

// False asks the caller to try another driver, and comes only from a real device whose graph did
// not initialize. Later errors, even a failed graph start, are printed and still give true.
bool AUHost::startWith(const std::string& kind) {
  offline_ = kind == "offline";
  au::OutputUnit::registerComponent(kind);
  au::registerBuiltinUnits();
  // The plug-ins of the plug-in folders, once a run: each registered unit
  // keeps its shared object loaded.
  static std::once_flag plugins;
  // startWith can run twice in one start(), for the chosen driver and then for "null", hence the
  // once_flag.
  std::call_once(plugins, [] {
    au::PluginLoader(au::ComponentRegistry::shared(), [](const std::string& line) { CPPBridge::log(line.c_str()); })
        .loadDefaultFolders();
  });
  graph_ = std::make_unique<au::Graph>();
  au::Status status = au::NoErr;
  outputNode = graph_->addNode(au::OutputUnit::DESCRIPTION, &status);
  printError(status);
  nodecount.fetch_add(1);
  // A raw pointer to a unit the graph holds: wherever graph_ is reset, this must be set to null as
  // well. The cast gives null if the node has no unit or one of another type.
  outputUnit_ = dynamic_cast<au::OutputUnit*>(graph_->unit(outputNode).get());
  if (outputUnit_ == nullptr) {
    std::printf("Unable to make the output unit\n");
    return true;
  }
  au::OutputUnit& out = *outputUnit_;
  // Must be set before the graph starts, since nextBlock is what moves the clock on for each
  // cycle.
  out.setTimeline(&AUHost::nextBlock, this);
  {
    std::lock_guard<std::mutex> lock(nodesMutex_);
    // A fresh table with the output unit alone; on the fallback to "null" it takes the place of
    // the one made for the failed device.
    auto table = std::make_shared<NodeTable>();
    table->nodes.push_back(HostNode{outputNode, graph_->unit(outputNode), nullptr});
    publishNodesLocked(std::move(table));
  }
  const uint32_t frames = uint32_t(FRAMES.load());
  // Element 1 is the capture side and element 0 the playback side, as in the format reads further
  // down.
  set_u32(out, "ENABLE INPUT IO", au::PropEnableIO, au::ScopeInput, 1, 1);
  set_u32(out, "SET FRAMES PER SLICE", au::PropMaximumFramesPerSlice, au::ScopeGlobal, 0, frames);
  set_u32(out, "ENABLE OUTPUT IO", au::PropEnableIO, au::ScopeOutput, 0, 1);
  std::printf("AUGraph add Render Notify\n");
  printError(graph_->addRenderNotify(&AUHost::render, this));

  std::printf("Init AUGraph\n");
  status = graph_->initialize();
  // A real device's failure drops the graph and its pointer, so that start() can build anew on
  // "null". The null and offline drivers have nothing to fall back to and carry on.
  if (status != au::NoErr && kind != "null" && kind != "offline") {
    printError(status);
    graph_.reset();
    outputUnit_ = nullptr;
    return false;
  }
  printError(status);
  const au::StreamFormat output = read_format(out, au::ScopeOutput, 0);
  print_format("\n\nDEVICE OUTPUT AUDIO STREAM FORMAT", output);
  // Read after initialize and stored before the graph starts, so the first block already counts in
  // the device's rate. At 48000 Hz a minute is 2,880,000 samples and an hour 172,800,000, well
  // within int32.
  const int32_t rate = int32_t(output.sampleRate);
  SAMPLERATE.store(rate);
  SECOND.store(rate);
  MINUTE.store(60 * rate);
  HOUR.store(3600 * rate);
  std::printf("\nCHANNEL COUNT = %d\nSAMPLERATE = %d\n", CHANNELS, rate);
  std::printf("DEVICE = %s (%s), PERIOD = %u\n", deviceName().c_str(), driverKind(), devicePeriod());
  graph_->describe(std::cout);
  std::cout.flush();

  skippedReported_ = 0, skipNoticed_ = false;  // a new device counts from 0
  // The thread outlives stop(), so it is made only if none is running. The block number is taken
  // before the thread exists, so blocks counted while it starts up lie after that number.
  if (!queueThread.joinable()) {
    quitQueueThread_.store(false);
    queuePriority_.store(-1);
    queueStartSeq_ = blockSeq_.load(std::memory_order_acquire);
    queueThread = std::thread(&AUHost::queue_thread_callback, this);
  }
  std::printf("Start AUGraph\n");
  status = graph_->start();
  // Only a negative status gets the one retry.
  if (status < 0) {
    printError(status);
    std::printf("Try starting AUGraph again!\n");
    status = graph_->start();
  }
  printError(status);
  std::printf("POST GRAPH INIT\n");
  inputFormat = read_format(out, au::ScopeInput, 1);
  print_format("Default Output Unit Input Format: ", inputFormat);
  outputFormat = read_format(out, au::ScopeOutput, 0);
  print_format("Default Output Unit Output Format: ", outputFormat);
  if (std::string(driverKind()) == "null") CPPBridge::notification("No audio device: running on the null (timer) output");
  CPPBridge::log("AUDIO SERVER STARTED");
  return true;
}

// Graph, units and queue thread stay, ready for another start(). The capture is finished only
// after the graph was told to stop.
void AUHost::stop() {
  std::printf("STOPPING AUHOST\n");
  if (graph_ != nullptr) printError(graph_->stop());
  finishCapture();
}

// Rendering stops first, then the queue thread, and only then are the node table and the graph
// released, as both threads may be using them. The null and joinable checks allow a second call,
// or one without a start.
void AUHost::shutdown() {
  if (graph_ != nullptr) graph_->stop();
  endPostRender();
  if (queueThread.joinable()) {
    // The flag goes up before the wake; the other way round the thread could wake, see no reason
    // to quit and sleep on.
    quitQueueThread_.store(true);
    wakeQueueThread();
    queueThread.join();
  }
  drainOutbox();
  {
    std::lock_guard<std::mutex> lock(nodesMutex_);
    renderNodes_.store(nullptr);
    nodeTable_.reset();
  }
  graph_.reset();
  outputUnit_ = nullptr;
  drainOutbox();  // slices the players let go of as they were freed
  flushRepeatedLines();
}

// Only the offline driver is stepped by its caller; with any other, or before a start, nothing is
// rendered and the answer is false.
bool AUHost::runBlocks(uint64_t n) {
  if (!offline_ || outputUnit_ == nullptr) return false;
  return outputUnit_->driver().runBlocks(n);
}

// ---- render notification -----------------------------------------------------

au::Status AUHost::render(void* refcon, uint32_t* flags, const au::TimeStamp* ts, uint32_t, uint32_t frames,
                          au::AudioBufferList* data) {
  auto* host = static_cast<AUHost*>(refcon);
  if ((*flags & au::RenderPre) != 0) {
    RENDERING = true;
    host->preRender(frames);
  }
  // The mark is cleared even when there is no time stamp or data to pass on, or the thread would
  // go on counting as rendering.
  if ((*flags & au::RenderPost) != 0) {
    if (ts != nullptr && data != nullptr) host->postRender(*ts, frames, *data);
    RENDERING = false;
  }
  return au::NoErr;
}

// Called at the start of each render cycle, before the pre-render
// notification: the block's first sample is the clock before the advance
// (past the frames the device skipped), so TIME holds the block's end while
// it renders and a block's time stamp and the clock cannot disagree,
// whoever sets the clock.
double AUHost::nextBlock(void*, uint32_t, uint64_t skipped) {
  // With TIME 1000, FRAMES 512 and 256 skipped, TIME becomes 1768 and the block starts at 1256.
  // One fetch_add reads and advances, so a clock set from another thread cannot fall in between.
  const uint64_t step = uint64_t(int64_t(FRAMES.load(std::memory_order_relaxed)));
  return double(TIME.fetch_add(skipped + step, std::memory_order_acq_rel) + skipped);
}

// The clock has advanced by FRAMES at the cycle's start (nextBlock),
// whatever the call reports (the re-blocker makes them equal). The audio-unit queue drains before the queue thread's
// wake, so a task it hands off is served by the same wake. Offline, the
// block waits for that drain, so everything due has reached its unit first.
void AUHost::preRender(uint32_t frames) {
  // A base below 1.0 means not yet set, so the first block rendered fixes it.
  if (CLOCKBASE.load(std::memory_order_relaxed) < 1.0) CLOCKBASE.store(wallClock(), std::memory_order_relaxed);
  const int64_t step = FRAMES.load(std::memory_order_relaxed);
  const uint64_t t = TIME.load(std::memory_order_acquire);
  const double rate = double(SAMPLERATE.load(std::memory_order_relaxed));
  // Offline, time follows the samples, however fast the blocks run: at 44100 Hz, a TIME of 44100
  // is one second past the base.
  REALTIME.store(offline_ ? CLOCKBASE.load(std::memory_order_relaxed) + double(t) / rate : wallClock(),
                 std::memory_order_relaxed);
  // A block of another size is only counted here; the clock keeps to FRAMES.
  if (int64_t(frames) != step) frameMismatches_.fetch_add(1, std::memory_order_relaxed);
  if (AUDIOUNIT_QUEUE.load(std::memory_order_relaxed) != 0) RenderTimeSlice();
  // Stored before the counter's releasing increment, so the thread that wakes on the new number
  // also sees this time.
  notifiedAt_.store(audio::monotonic_ns(), std::memory_order_relaxed);
  const uint32_t s = blockSeq_.fetch_add(1, std::memory_order_acq_rel) + 1;
  blockSeq_.notify_one();
  if (offline_) {
    // The signed difference survives the counter's wrap: with s at 2 and d still at 4294967295 it
    // is -3, so the wait goes on, where a plain d < s would end it. Waiting on the value just read
    // means a drain in between is not missed.
    for (uint32_t d = drainedSeq_.load(std::memory_order_acquire); int32_t(d - s) < 0;
         d = drainedSeq_.load(std::memory_order_acquire))
      drainedSeq_.wait(d, std::memory_order_acquire);
  }
}

// The last WAKE_HISTORY latencies in nanoseconds, oldest first, or fewer if there were fewer
// wakes. The acquire pairs with recordWake's release, so the slots counted are already written.
std::vector<uint32_t> AUHost::wakeLatencies() const {
  const uint64_t n = wakes_.load(std::memory_order_acquire);
  std::vector<uint32_t> out;
  for (uint64_t i = n > WAKE_HISTORY ? n - WAKE_HISTORY : 0; i < n; ++i)
    out.push_back(wakeNs_[i % WAKE_HISTORY].load(std::memory_order_relaxed));
  return out;
}

void AUHost::recordWake() {
  // Only a block's notify counts: other wakes (a task queued already due,
  // shutdown) find it taken.
  const uint64_t sent = notifiedAt_.exchange(0, std::memory_order_relaxed);
  if (sent == 0) return;
  const uint64_t d = audio::monotonic_ns() - sent;
  const uint64_t i = wakes_.load(std::memory_order_relaxed);
  // Clamped to 32 bits, about 4.29 seconds, so that a very long delay does not wrap to a short
  // one.
  wakeNs_[i % WAKE_HISTORY].store(uint32_t(d > UINT32_MAX ? UINT32_MAX : d), std::memory_order_relaxed);
  // Raised after the slot is filled, so a reader does not count an empty one. A load and a store,
  // not an atomic increment: only one thread may record.
  wakes_.store(i + 1, std::memory_order_release);
}

// Moves the same counter as a block does but leaves notifiedAt_ alone, so this wake adds no
// latency of its own.
void AUHost::wakeQueueThread() {
  blockSeq_.fetch_add(1, std::memory_order_acq_rel);
  blockSeq_.notify_one();
}

// ---- host callbacks ----------------------------------------------------------

au::Status AUHost::myGetBeatAndTempo(void*, double* beat, double* tempo) {
  // The plug-in may pass null for a value it does not want; the other two callbacks allow the
  // same.
  if (beat != nullptr) *beat = BEAT.load();
  if (tempo != nullptr) *tempo = TEMPO.load();
  return au::NoErr;
}

au::Status AUHost::myGetMusicalTimeLocation(void*, uint32_t* offsetToNextBeat, float* numerator,
                                            uint32_t* denominator, double* downBeat) {
  if (offsetToNextBeat != nullptr) *offsetToNextBeat = uint32_t(AUHostClock::now() % 44100);
  if (numerator != nullptr) *numerator = 4.0f;
  if (denominator != nullptr) *denominator = 4;
  if (downBeat != nullptr) *downBeat = 1.0;
  return au::NoErr;
}

au::Status AUHost::myHostCallback_GetTransportState(void*, bool* playing, bool* changed, double* sample,
                                                    bool* cycling, double* cycleStart, double* cycleEnd) {
  // The clock is read once, so that position and cycle bounds agree: an empty cycle at the current
  // sample, in a transport that always plays.
  const double t = double(AUHostClock::now());
  if (playing != nullptr) *playing = true;
  if (changed != nullptr) *changed = false;
  if (sample != nullptr) *sample = t;
  if (cycling != nullptr) *cycling = false;
  if (cycleStart != nullptr) *cycleStart = t;
  if (cycleEnd != nullptr) *cycleEnd = t;
  return au::NoErr;
}

// ---- diagnostics -------------------------------------------------------------

void AUHost::printError(int32_t code) {
  // Zero is success and prints nothing, so callers can pass in every status unchecked.
  if (code == 0) return;
  static const std::pair<uint32_t, const char*> names[] = {
      {au::fourcc("!siz"), "kAudioHardwareBadPropertySizeError"},
      {au::fourcc("!dat"), "kAudioDeviceUnsupportedFormatError"},
      {au::fourcc("!dev"), "kAudioHardwareBadDeviceError"},
      {au::fourcc("!hog"), "kAudioDevicePermissionsError"},
      {au::fourcc("stop"), "kAudioHardwareNotRunningError"},
      {au::fourcc("!str"), "kAudioHardwareBadStreamError"},
      {au::fourcc("nope"), "kAudioHardwareIllegalOperationError"},
      {au::fourcc("what"), "kAudioHardwareUnspecifiedError"},
      {au::fourcc("who?"), "kAudioHardwareUnknownPropertyError"},
      {uint32_t(-536870184), "device not ready"},
  };
  // Compared as unsigned, since the table holds its codes that way: -536870184 is stored as
  // 3758097112. A code not listed is printed as a signed number.
  for (const auto& [c, name] : names) {
    if (uint32_t(code) == c) {
      std::printf("error code : %s\n", name);
      return;
    }
  }
  std::printf("error code : unknown : %d\n", code);
}

void AUHost::printAudioStreamFormat(const au::StreamFormat& d) {
  // Room for the longest text: four bytes escaped to four characters each, and the terminator.
  char id[17];
  std::printf("-------------------------------\n");
  std::printf("SAMPLERATE: %f\n", d.sampleRate);
  std::printf("ID: %s\n", StringForOSType(d.formatID, id));
  std::printf("FORMAT FLAGS: %u\n", d.formatFlags);
  std::printf("BYTES PER PACKET: %u\n", d.bytesPerPacket);
  std::printf("FRAMES PER PACKET: %u\n", d.framesPerPacket);
  std::printf("BYTES PER FRAME: %u\n", d.bytesPerFrame);
  std::printf("CHANNELS PER FRAME: %u\n", d.channelsPerFrame);
  std::printf("BITS PER CHANNEL: %u\n\n\n", d.bitsPerChannel);
}

// Writes the code's bytes from the highest down and returns buffer, which must hold 17 characters.
// 0x6C70636D gives lpcm; a zero byte becomes \x00.
char* AUHost::StringForOSType(uint32_t code, char* buffer) {
  char* p = buffer;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned char c = static_cast<unsigned char>(code >> shift);
    // The backslash is escaped too, so one in the text always begins an escape.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      *p++ = char(c);
    } else {
      // The size of 5 counts the terminator, which the next character or the final one overwrites.
      std::snprintf(p, 5, "\\x%02X", c);
      p += 4;
    }
  }
  *p = '\0';
  return buffer;
}

}  // namespace tlv
