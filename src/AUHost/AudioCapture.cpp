// Audio capture: the file made with O_EXCL, the ring, the writer thread, the
// render thread's hand-off and the end mark, and the two natives.
// Thread: see AudioCapture.h.
#include "AUHost/AudioCapture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "AUHost/AUHost.h"
#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/PathArguments.h"
#include "scheme/native_args.h"

namespace tlv {

namespace {

using audiofile::CaptureKind;

bool is_ascii(const std::string& s) {
  // Read as unsigned, since a plain char may be signed and a byte such as 0xC3 would then be
  // negative and pass.
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// The file's own format, as the capture's trace shows it.
au::StreamFormat file_format(CaptureKind kind, uint32_t channels) {
  // Zeroed first, so the aac form leaves its packet and frame sizes at 0.
  au::StreamFormat f{};
  f.sampleRate = audiofile::CaptureFile::FILE_RATE;
  f.channelsPerFrame = channels;
  if (kind != CaptureKind::Aiff) {
    f.formatID = au::fourcc("aac ");
    return f;
  }
  f.formatID = au::fourcc("lpcm");
  f.formatFlags = 0x0E;  // signed integer, big-endian, packed
  // Stereo gives 4 bytes, two 16-bit samples, and a packet is one frame.
  f.bytesPerPacket = f.bytesPerFrame = 2 * channels;
  f.framesPerPacket = 1;
  f.bitsPerChannel = 16;
  return f;
}

}  // namespace

// Ends a capture still running, since destroying a joinable std::thread terminates the program.
// With no capture running, stop returns at once.
AudioCapture::~AudioCapture() { stop(false); }

// ---- start ---------------------------------------------------------------------

bool AudioCapture::begin() {
  // Only one caller can move Idle to Starting. From then on each failure must go through abandon,
  // or every later start would be refused.
  uint32_t idle = Idle;
  return state_.compare_exchange_strong(idle, Starting, std::memory_order_acq_rel);
}

void AudioCapture::abandon() { state_.store(Idle, std::memory_order_release); }

bool AudioCapture::open(const std::string& path, uint32_t fileChannels, const au::StreamFormat& client,
                        uint32_t maxFrames, bool waitForRoom) {
  std::printf("\nAUDIO CAPTURE CLIENT FORMAT");
  AUHost::printAudioStreamFormat(client);
  const CaptureKind kind = audiofile::capture_kind_for(path);
  if (kind != CaptureKind::Aiff) fileChannels = 2;
  // Puts the state back to Idle itself, so a caller whose open fails must not abandon again.
  auto refuse = [&](const char* line) {
    CPPBridge::error(line);
    abandon();
    return false;
  };
  if (!is_ascii(path)) return refuse("Error Creating New File");
  // The test and the creation are one call: no other file can appear
  // between them, and an existing file is never opened.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return refuse("This file already exists");
    if (errno == ENOENT || errno == ENOTDIR) return refuse("Error Creating New File");
    std::printf("AUDIOFILE: %s\n", std::strerror(errno));
    return refuse("Error Creating Audio File");
  }
  audiofile::CaptureSettings settings;
  settings.kind = kind;
  settings.fileChannels = fileChannels;
  settings.inChannels = std::max(client.channelsPerFrame, 1u);
  settings.inRate = uint32_t(client.sampleRate);
  settings.maxFrames = maxFrames;
  audiofile::CaptureFile::Failure failure;
  std::string why;
  if (!file_.open(fd, settings, &failure, &why)) {
    ::unlink(path.c_str());  // made by this call, so ours to remove
    const bool conversion = failure == audiofile::CaptureFile::Failure::Conversion;
    std::printf("%s: %s\n", conversion ? "CLIENT FORMAT" : "AUDIOFILE", why.c_str());
    return refuse(conversion ? "Error Setting Audio File Client Format" : "Error Creating Audio File");
  }
  std::printf("-----------\nAudioStreamBasicDescription:");
  AUHost::printAudioStreamFormat(file_format(kind, fileChannels));
  std::fflush(stdout);
  ring_.allocate(settings.inChannels, maxFrames, settings.inRate, RING_SECONDS);
  path_ = path;
  waitForRoom_ = waitForRoom;
  // 512 frames at 48000 Hz give 10,666,666 ns. The product is formed in 64 bits because 512
  // billion overflows 32. Twice that block is over 21 ms, so the poll is held at 20 ms.
  blockNs_ = uint32_t(uint64_t(maxFrames) * 1000000000ull / std::max(settings.inRate, 1u));
  // Twice a block, within 2 to 20 ms: far inside the ring's two seconds.
  poll_ = std::clamp(std::chrono::nanoseconds(2ull * blockNs_), std::chrono::nanoseconds(2000000),
                     std::chrono::nanoseconds(20000000));
  dropped_.store(0, std::memory_order_relaxed);
  dropsReported_ = 0;
  stopRequested_.store(false, std::memory_order_relaxed);
  end_.store(false, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(doneMutex_);
    finished_ = written_ = false;
    writeError_.clear();
  }
  // Started only after the ring, the path, the poll time and the flags are set, because writerLoop
  // reads them without a lock.
  writer_ = std::thread(&AudioCapture::writerLoop, this);
  // The last stop left the claim Taken, which kept the render thread out while the ring was
  // allocated again. It is freed only now, and Capturing is stored last so that no stop can run
  // before writer_ holds its thread.
  claim_.store(Free, std::memory_order_release);
  active_.store(true, std::memory_order_release);
  state_.store(Capturing, std::memory_order_release);
  return true;
}

// ---- the render thread -----------------------------------------------------------

// The claim makes the render thread and a stop that hands on the end
// themselves never push at once: each takes it before touching the ring.
void AudioCapture::renderBlock(const au::AudioBufferList& io, uint32_t frames) {
  // Counted before any early return, capture or not: stop reads this count to tell whether the
  // device still delivers blocks.
  blocksSeen_.fetch_add(1, std::memory_order_relaxed);
  if (frames == 0 || !active_.load(std::memory_order_acquire)) return;
  uint32_t free = Free;
  // A failed exchange means a stop holds the claim. The render thread leaves at once instead of
  // waiting, and the block isn't counted as dropped.
  if (!claim_.compare_exchange_strong(free, Render, std::memory_order_acq_rel)) return;
  // The block that finds the request isn't pushed. The end is marked with release order after the
  // last push, and the writer isn't notified here: it finds the mark at its next poll.
  if (stopRequested_.load(std::memory_order_acquire)) {
    active_.store(false, std::memory_order_relaxed);
    end_.store(true, std::memory_order_release);
  } else {
    if (waitForRoom_) ring_.waitForRoom();
    if (!ring_.push(io, frames)) dropped_.fetch_add(1, std::memory_order_relaxed);
  }
  claim_.store(Free, std::memory_order_release);
}

// ---- the writer thread ---------------------------------------------------------------

void AudioCapture::writerLoop() {
  std::vector<const float*> channels(ring_.channels());
  bool failed = false;
  std::string error;
  auto lastReport = std::chrono::steady_clock::now();
  for (;;) {
    if (const uint32_t frames = ring_.front(&channels); frames > 0) {
      // After a failed write the loop still pops blocks without writing them, so the ring keeps
      // draining for a render thread that waits for room. Only the first error is kept.
      if (!failed && !file_.write(channels.data(), frames)) {
        failed = true;
        error = file_.error();
        CPPBridge::error(("Error writing the audio capture file " + path_ + ": " + error).c_str());
      }
      ring_.pop();
      if (const auto now = std::chrono::steady_clock::now(); now - lastReport >= std::chrono::seconds(1)) {
        reportDrops(false);
        lastReport = now;
      }
      continue;
    }
    if (end_.load(std::memory_order_acquire)) {
      // A block may have been pushed between the front call above and the end mark, so the ring is
      // looked at again. Nothing is pushed after the mark, so empty here means done.
      if (ring_.empty()) break;
      continue;
    }
    std::unique_lock<std::mutex> lock(writerMutex_);
    // The wait is timed because renderBlock never notifies; only handOnEnd does.
    writerWake_.wait_for(lock, poll_, [&] { return end_.load(std::memory_order_acquire) || !ring_.empty(); });
  }
  const bool finished = file_.finish();
  // An earlier write error is the cause, so a failing finish doesn't replace it.
  if (!finished && !failed) error = file_.error();
  reportDrops(true);
  std::lock_guard<std::mutex> lock(doneMutex_);
  finished_ = true;
  written_ = finished && !failed;
  writeError_ = error;
  done_.notify_all();
}

void AudioCapture::reportDrops(bool final) {
  const uint64_t n = dropped_.load(std::memory_order_relaxed);
  // Reports only the new drops: with 5 counted and 3 already reported, the line says 2.
  if (n == dropsReported_) return;
  char line[192];
  std::snprintf(line, sizeof line,
                "Audio capture: %" PRIu64 " blocks were dropped%s: the writer fell behind the output", n - dropsReported_,
                final ? " at the end" : "");
  CPPBridge::error(line);
  dropsReported_ = n;
}

// ---- stop ------------------------------------------------------------------------

void AudioCapture::takeClaim() {
  for (;;) {
    // Reset on each round, since a failed exchange overwrites it with the value found. Finding
    // Taken counts as success, so stop may call this twice.
    uint32_t c = Free;
    if (claim_.compare_exchange_weak(c, Taken, std::memory_order_acq_rel) || c == Taken) return;
    std::this_thread::yield();  // the render thread is inside one block's hand-off
  }
}

void AudioCapture::handOnEnd() {
  takeClaim();
  if (end_.load(std::memory_order_acquire)) return;
  active_.store(false, std::memory_order_relaxed);
  end_.store(true, std::memory_order_release);
  // Taking the mutex after the mark is stored keeps the notify from falling between the writer's
  // test and its sleep, where it would be lost.
  std::lock_guard<std::mutex> lock(writerMutex_);
  writerWake_.notify_one();
}

// A live device's render thread hands on the end at its next block. Should
// no block come within a few blocks' time (the device stopped or stalled),
// the stop hands it on itself, so a stop always ends.
bool AudioCapture::stop(bool live) {
  uint32_t capturing = Capturing;
  // Stopping when idle, starting or already stopping returns false without waiting.
  if (!state_.compare_exchange_strong(capturing, Stopping, std::memory_order_acq_rel)) return false;
  stopRequested_.store(true, std::memory_order_release);
  if (!live) handOnEnd();
  {
    std::unique_lock<std::mutex> lock(doneMutex_);
    // Four blocks, but at least 100 ms: 512 frames at 48000 Hz give about 43 ms, so 100 is used;
    // 4096 frames give about 341 ms.
    const auto slice = std::max(std::chrono::nanoseconds(100000000), std::chrono::nanoseconds(4ull * blockNs_));
    uint64_t seen = blocksSeen_.load(std::memory_order_relaxed);
    while (!finished_) {
      if (done_.wait_for(lock, slice) == std::cv_status::timeout && !end_.load(std::memory_order_acquire)) {
        const uint64_t now = blocksSeen_.load(std::memory_order_relaxed);
        if (now == seen) {
          // Released because handOnEnd may spin on the claim, and the writer needs this mutex to
          // report that it has finished.
          lock.unlock();
          handOnEnd();
          lock.lock();
        }
        seen = now;
      }
    }
  }
  writer_.join();
  // When the render thread marked the end it left the claim Free. It is taken here so that no
  // block can touch the ring when the next open allocates it.
  takeClaim();
  bool written;
  std::string error;
  {
    std::lock_guard<std::mutex> lock(doneMutex_);
    written = written_;
    error = writeError_;
  }
  if (!written && !error.empty())
    CPPBridge::error(("The audio capture file " + path_ + " is not whole: " + error).c_str());
  state_.store(Idle, std::memory_order_release);
  // Dropped blocks don't make this false; only a failed write or finish does.
  return written;
}

// ---- natives ---------------------------------------------------------------------

cell* AUHost::startAudioDump(scheme* sc, cell* args) {
  AudioCapture& capture = singleton.capture_;
  if (!capture.begin()) {
    CPPBridge::error("Stop Current Dump Before Starting New Dump!");
    return sc->F;
  }
  if (!has_argument(args, 0) || !is_string(argument(args, 0))) {
    capture.abandon();
    CPPBridge::error("Argument 1 must be a file name");
    return sc->F;
  }
  int64_t channels = 2;
  if (has_argument(args, 1)) {
    cell* c = argument(args, 1);
    // A non-number becomes 0, so the range test below refuses it too.
    channels = is_number(c) ? ivalue(c) : 0;
    if (channels < 1 || channels > 64) {
      capture.abandon();
      CPPBridge::error("au:start-audio-capture: the channel count must be an integer from 1 to 64");
      return sc->F;
    }
  }
  const std::optional<std::string> path = path_argument(args, 0, "au:start-audio-capture");
  if (!path) {
    capture.abandon();
    return sc->F;
  }
  if (singleton.graph_ == nullptr) {
    capture.abandon();
    CPPBridge::error("au:start-audio-capture: the audio host has not started");
    return sc->F;
  }
  // An offline host makes the render thread wait for room in the ring before it pushes.
  const bool opened = capture.open(*path, uint32_t(channels), singleton.outputFormat, uint32_t(FRAMES.load()),
                                   singleton.offline_);
  return opened ? sc->T : sc->F;
}

cell* AUHost::stopAudioDump(scheme* sc, cell*) {
  return singleton.capture_.stop(singleton.deviceRendersBlocks()) ? sc->T : sc->F;
}

// True only when a running device can be expected to bring the next block; otherwise stop marks
// the end itself at once.
bool AUHost::deviceRendersBlocks() const { return graph_ != nullptr && !offline_ && graph_->isRunning(); }

}  // namespace tlv
