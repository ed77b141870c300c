// Movie capture of a canvas: the start's checks and set-up, the picture
// task on the main queue, the movie thread that pairs and writes frames,
// the stop and the end of the file.
// Thread: see MovieCapture.h.
#import "Canvas/MovieCapture.h"

#import <Foundation/Foundation.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "AUHost/AUHost.h"
#include "CPPBridge/CPPBridge.h"
#include "platform/movie/MovieWriter.h"

namespace tlv::canvas {

namespace {

constexpr uint32_t PICTURES = 8;  // frame buffers: a third of a second at 21.5 frames a second
constexpr uint32_t PICTURE_RING = 64;

// A picture taken at a frame's end: its frame and buffer (null when it
// was lost: no buffer was free, or the task was discarded).
struct Taken {
  uint64_t frame;
  unsigned char* pixels;
};

// One producer, one consumer; the memory is made at start.
template <typename T>
struct Ring {
  std::vector<T> items;
  std::atomic<uint32_t> write{0}, read{0};
  void make(uint32_t n) {
    items.assign(n, T{});
    write.store(0);
    read.store(0);
  }
  bool push(const T& v) {
    const uint32_t w = write.load(std::memory_order_relaxed);
    if (w - read.load(std::memory_order_acquire) >= items.size()) return false;
    items[w % items.size()] = v;
    write.store(w + 1, std::memory_order_release);
    write.notify_all();
    return true;
  }
  bool front(T* out) const {
    const uint32_t r = read.load(std::memory_order_relaxed);
    if (r == write.load(std::memory_order_acquire)) return false;
    *out = items[r % items.size()];
    return true;
  }
  void pop() { read.fetch_add(1, std::memory_order_release); }
};

MovieFeed& feed() { return AUHost::singleton.movieFeed(); }

void exit_hook();

}  // namespace

// The capture. `mutex` orders starts and stops; `running` is set by start
// and cleared by the movie thread once the file is done. The picture side
// (queue thread) and the movie thread share only the two rings and the
// generation, which a new start changes so that tasks of an old capture
// end their chain.
struct MovieCapture::State {
  std::mutex mutex;
  std::condition_variable done;
  std::atomic<bool> running{false};
  bool written = false;
  std::thread thread;
  std::atomic<uint64_t> generation{0};
  TalvoroCanvas* movieCaptureCanvas = nil;  // retained while running
  std::string path;
  movie::MovieWriter writer;
  movie::MovieSettings settings;
  bool offline = false;
  uint64_t first = 0;
  std::vector<unsigned char> memory;     // PICTURES buffers of the source size
  size_t pictureBytes = 0, bytesPerRow = 0;
  Ring<unsigned char*> freePictures;     // movie thread → queue thread
  Ring<Taken> pictures;                  // queue thread → movie thread
  unsigned char* spare = nullptr;        // queue thread: a buffer the ring could not take
  std::atomic<uint64_t> dropped{0};
  uint64_t droppedReported = 0;
  std::atomic<int> delayMs{0};  // tests only

  void takePicture(uint64_t frame, uint64_t gen);
  void queuePicture(uint64_t frame, uint64_t gen);
  void movieThread();
  const unsigned char* pictureFor(uint64_t frame, bool* lost);
  void reportDrops(bool final);
};

namespace {

// The task that takes frame `frame`'s picture at its end, then queues the
// next frame's. Discarded (a clear, the reaper), it counts its picture as
// lost and still queues the next, so the chain holds.
class PictureTask : public TaskI {
 public:
  PictureTask(MovieCapture::State* s, uint64_t frame, uint64_t gen)
      : TaskI(int64_t((frame + 1) * MovieFeed::FRAME), 0, true, nullptr), s_(s), frame_(frame), gen_(gen) {}
  void execute() override {
    done_ = true;
    s_->takePicture(frame_, gen_);
  }
  void deleteArg() override {
    if (done_) return;
    done_ = true;
    if (s_->generation.load() != gen_) return;
    if (s_->pictures.push(Taken{frame_, nullptr})) feed().wake();
    s_->queuePicture(frame_ + 1, gen_);
  }

 private:
  MovieCapture::State* s_;
  uint64_t frame_, gen_;
  bool done_ = false;
};

}  // namespace

void MovieCapture::State::queuePicture(uint64_t frame, uint64_t gen) {
  if (frame >= feed().endFrame() || generation.load() != gen) return;
  AUHost::singleton.queueTaskAhead(new PictureTask(this, frame, gen));
}

void MovieCapture::State::takePicture(uint64_t frame, uint64_t gen) {
  if (generation.load() != gen || frame >= feed().endFrame()) return;
  unsigned char* buffer = spare;
  spare = nullptr;
  while (buffer == nullptr) {
    const uint32_t seen = freePictures.write.load(std::memory_order_acquire);
    if (freePictures.front(&buffer)) {
      freePictures.pop();
      break;
    }
    // Live, the picture is lost; the offline device waits for the movie
    // thread, so nothing is.
    if (!offline || feed().endFrame() != UINT64_MAX) break;
    freePictures.write.wait(seen, std::memory_order_acquire);
  }
  if (buffer != nullptr) {
    // Held for the copy: the movie thread lets go of the canvas as the
    // capture ends, which may be now.
    TalvoroCanvas* held = nil;
    {
      std::lock_guard<std::mutex> lock(mutex);
      held = [movieCaptureCanvas retain];
    }
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    if (held == nil || ![held copyPicture:buffer
                                        width:settings.sourceWidth
                                       height:settings.sourceHeight
                                  bytesPerRow:bytesPerRow])
      std::memset(buffer, 0, pictureBytes);
    [pool release];
    [held release];
  }
  if (!pictures.push(Taken{frame, buffer})) spare = buffer;  // lost all the same: the movie thread sees the gap
  feed().wake();
  queuePicture(frame + 1, gen);
}

// ---- the movie thread ---------------------------------------------------------------

// The picture taken at frame `frame`'s end, or null when it was lost;
// pictures of earlier frames (their sound lost) go back to the pool. Waits
// for the queue thread, which takes each frame's picture (or marks it lost)
// in clock order; a queue thread that never comes (stopped) counts as lost.
const unsigned char* MovieCapture::State::pictureFor(uint64_t frame, bool* lost) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    Taken t;
    if (!pictures.front(&t)) {
      if (std::chrono::steady_clock::now() > limit) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    if (t.frame < frame) {
      pictures.pop();
      if (t.pixels != nullptr) freePictures.push(t.pixels);
      continue;
    }
    if (t.frame > frame) break;
    if (t.pixels == nullptr) pictures.pop();
    *lost = t.pixels == nullptr;
    return t.pixels;
  }
  *lost = true;
  return nullptr;
}

void MovieCapture::State::reportDrops(bool final) {
  const uint64_t n = dropped.load();
  if (n == droppedReported) return;
  char line[96];
  std::snprintf(line, sizeof line, "Movie capture fell behind: %d frames dropped", int(n - droppedReported));
  CPPBridge::error(line);
  droppedReported = n;
  (void)final;
}

void MovieCapture::State::movieThread() {
  GSRegisterCurrentThread();
  uint64_t expected = first;
  bool writing = true;
  auto lastReport = std::chrono::steady_clock::now();
  auto write = [&](uint64_t frame, MovieFeed::Block* sound, bool soundLost) {
    bool pictureLost = false;
    const unsigned char* pixels = pictureFor(frame, &pictureLost);
    if (pictureLost || soundLost) dropped.fetch_add(1);
    if (writing && !writer.addFrame(pixels, bytesPerRow, sound != nullptr ? sound->samples : nullptr)) {
      writing = false;
      CPPBridge::error(("Error writing movie " + path).c_str());
    }
    if (pixels != nullptr) {
      pictures.pop();
      freePictures.push(const_cast<unsigned char*>(pixels));
    }
    feed().release(sound);
    if (const int ms = delayMs.load(std::memory_order_relaxed); ms > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    if (const auto now = std::chrono::steady_clock::now(); now - lastReport >= std::chrono::seconds(1)) {
      reportDrops(false);
      lastReport = now;
    }
  };
  for (;;) {
    const uint32_t seen = feed().wakeCount();
    MovieFeed::FrameEnd e;
    if (feed().pop(&e)) {
      for (; expected < e.frame; ++expected) write(expected, nullptr, true);  // entries the ring lost
      write(e.frame, e.sound, settings.audio && e.sound == nullptr);
      expected = e.frame + 1;
      continue;
    }
    const uint64_t end = feed().endFrame();
    if (end != UINT64_MAX) {
      if (feed().pop(&e)) {  // pushed before the end was set
        for (; expected < e.frame; ++expected) write(expected, nullptr, true);
        write(e.frame, e.sound, settings.audio && e.sound == nullptr);
        expected = e.frame + 1;
        continue;
      }
      for (; expected < end; ++expected) write(expected, nullptr, true);
      break;
    }
    feed().waitForChange(seen);
  }
  reportDrops(true);
  std::string why;
  const bool ok = writing && writer.finish(&why);
  if (ok) {
    CPPBridge::notification("Finished writing Quicktime Movie");
  } else {
    CPPBridge::error(("Movie capture: " + path + " was not written: " + (why.empty() ? "writing failed" : why)).c_str());
  }
  TalvoroCanvas* c = movieCaptureCanvas;
  {
    std::lock_guard<std::mutex> lock(mutex);
    movieCaptureCanvas = nil;
    written = ok;
    running.store(false);
  }
  done.notify_all();
  [c release];  // a windowed canvas hops to the main thread for it
  GSUnregisterCurrentThread();
}

// ---- start and stop -----------------------------------------------------------------

MovieCapture::MovieCapture() : s_(new State) {}

MovieCapture& MovieCapture::shared() {
  static MovieCapture* capture = new MovieCapture;  // lives for the run: picture tasks point at it
  return *capture;
}

bool MovieCapture::running() const { return s_->running.load(); }
uint64_t MovieCapture::droppedFrames() const { return s_->dropped.load(); }
void MovieCapture::slowDownForTests(int milliseconds) { s_->delayMs.store(milliseconds); }

MovieStart MovieCapture::start(TalvoroCanvas* canvas, const MovieRequest& r, std::string* why) {
  State& s = *s_;
  std::unique_lock<std::mutex> lock(s.mutex);
  if (s.running.load() && feed().endFrame() == UINT64_MAX) return MovieStart::running;
  // A capture that has ended is finishing its file: the next one waits for it.
  s.done.wait(lock, [&] { return !s.running.load(); });
  if (s.thread.joinable()) s.thread.join();
  AUHost& host = AUHost::singleton;
  if (!host.isStarted()) return MovieStart::noHost;
  const int32_t block = AUHost::FRAMES.load();
  if (block <= 0 || int32_t(MovieFeed::FRAME) % block != 0) return MovieStart::blockSize;
  struct stat st;
  if (::lstat(r.path.c_str(), &st) == 0) return MovieStart::exists;
  const NSSize size = [canvas pictureSize];
  s.settings = movie::MovieSettings{};
  s.settings.sourceWidth = int(size.width);
  s.settings.sourceHeight = int(size.height);
  s.settings.width = r.width > 0 ? r.width : s.settings.sourceWidth;
  s.settings.height = r.height > 0 ? r.height : s.settings.sourceHeight;
  s.settings.compressed = r.compressed;
  s.settings.quality = r.quality;
  s.settings.audio = r.audio;
  s.settings.sampleRate = AUHost::SAMPLERATE.load();
  if (s.settings.sourceWidth <= 0 || s.settings.sourceHeight <= 0) {
    *why = "the canvas has no picture";
    return MovieStart::failed;
  }
  if (s.settings.compressed) {  // MPEG-4 pictures have even sizes
    s.settings.width += s.settings.width % 2;
    s.settings.height += s.settings.height % 2;
  }
  if (!s.writer.open(r.path, s.settings, why)) return MovieStart::failed;
  s.bytesPerRow = size_t(s.settings.sourceWidth) * 4;
  s.pictureBytes = s.bytesPerRow * size_t(s.settings.sourceHeight);
  s.memory.assign(s.pictureBytes * PICTURES, 0);
  s.freePictures.make(PICTURES);
  for (uint32_t i = 0; i < PICTURES; ++i) s.freePictures.push(s.memory.data() + s.pictureBytes * i);
  s.pictures.make(PICTURE_RING);
  s.spare = nullptr;
  s.dropped.store(0);
  s.droppedReported = 0;
  s.path = r.path;
  s.offline = host.offline();
  s.movieCaptureCanvas = [canvas retain];
  s.written = false;
  // The first frame starts at a boundary the clock is at least a frame
  // short of, so its first block and its picture task are both ahead.
  s.first = AUHostClock::now() / MovieFeed::FRAME + 2;
  const uint64_t gen = s.generation.fetch_add(1) + 1;
  host.movieCaptureExit.store(&exit_hook);
  feed().start(r.audio, s.first, uint32_t(s.settings.sampleRate), s.offline);
  s.running.store(true);
  s.thread = std::thread(&State::movieThread, &s);
  s.queuePicture(s.first, gen);
  return MovieStart::started;
}

bool MovieCapture::stop(TalvoroCanvas* canvas) {
  State& s = *s_;
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.running.load() || s.movieCaptureCanvas != canvas || feed().endFrame() != UINT64_MAX) return false;
  feed().stop(AUHost::singleton.rendersLive());
  return true;
}

bool MovieCapture::waitUntilWritten() {
  State& s = *s_;
  std::unique_lock<std::mutex> lock(s.mutex);
  s.done.wait(lock, [&] { return !s.running.load(); });
  if (s.thread.joinable()) s.thread.join();
  return s.written;
}

namespace {

// The device has stopped: the feed ends at once and the file is finished.
void exit_hook() {
  MovieCapture& c = MovieCapture::shared();
  if (c.running()) feed().stop(false);
  c.waitUntilWritten();
}

}  // namespace

}  // namespace tlv::canvas
