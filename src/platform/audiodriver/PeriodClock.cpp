// The device periods' stamps and the JACK frame reader.
// Thread: see PeriodClock.h.
#include "platform/audiodriver/PeriodClock.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace tlv::audio {

namespace {

// The stamp, under a sequence count that is odd while the render thread
// writes it: a reader that sees the same even count before and after its
// loads has a whole stamp. Every field is an atomic, so no load races.
struct Published {
  std::atomic<uint32_t> sequence{0};
  std::atomic<uint64_t> sample{0}, ns{0};
  std::atomic<uint32_t> rate{0}, frames{0}, serverFrame{0};
  std::atomic<bool> onServerFrames{false};
};
Published published;

constexpr int READ_TRIES = 64;

// The reader and its context: set under readerMutex; the render thread
// counts itself in `readersInside` around each call, so a withdrawal can
// wait for it to leave.
std::mutex readerMutex;
std::atomic<PeriodClock::FrameReader> reader{nullptr};
std::atomic<void*> readerContext{nullptr};
std::atomic<int> readersInside{0};

}  // namespace

void PeriodClock::publish(const PeriodStamp& s) {
  const uint32_t n = published.sequence.load(std::memory_order_relaxed);
  published.sequence.store(n + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  published.sample.store(s.sample, std::memory_order_relaxed);
  published.ns.store(s.ns, std::memory_order_relaxed);
  published.rate.store(s.rate, std::memory_order_relaxed);
  published.frames.store(s.frames, std::memory_order_relaxed);
  published.serverFrame.store(s.serverFrame, std::memory_order_relaxed);
  published.onServerFrames.store(s.onServerFrames, std::memory_order_relaxed);
  published.sequence.store(n + 2, std::memory_order_release);
}

bool PeriodClock::latest(PeriodStamp* out) {
  for (int i = 0; i < READ_TRIES; i++) {
    const uint32_t before = published.sequence.load(std::memory_order_acquire);
    if (before == 0) return false;
    if (before & 1) continue;
    PeriodStamp s;
    s.sample = published.sample.load(std::memory_order_relaxed);
    s.ns = published.ns.load(std::memory_order_relaxed);
    s.rate = published.rate.load(std::memory_order_relaxed);
    s.frames = published.frames.load(std::memory_order_relaxed);
    s.serverFrame = published.serverFrame.load(std::memory_order_relaxed);
    s.onServerFrames = published.onServerFrames.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (published.sequence.load(std::memory_order_relaxed) != before) continue;
    *out = s;
    return true;
  }
  return false;
}

void PeriodClock::setFrameReader(FrameReader r, void* context) {
  std::lock_guard<std::mutex> lock(readerMutex);
  reader.store(nullptr, std::memory_order_seq_cst);
  while (readersInside.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  readerContext.store(context, std::memory_order_seq_cst);
  reader.store(r, std::memory_order_seq_cst);
}

void PeriodClock::withdrawFrameReader(void* context) {
  std::lock_guard<std::mutex> lock(readerMutex);
  if (readerContext.load(std::memory_order_seq_cst) != context) return;
  reader.store(nullptr, std::memory_order_seq_cst);
  while (readersInside.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  readerContext.store(nullptr, std::memory_order_seq_cst);
}

// The count goes up before the reader is loaded: a withdrawal that stored
// null first and then saw no one inside is never followed by a call.
bool PeriodClock::serverFrame(uint32_t* frame) {
  readersInside.fetch_add(1, std::memory_order_seq_cst);
  const FrameReader r = reader.load(std::memory_order_seq_cst);
  const bool given = r != nullptr;
  if (given) *frame = r(readerContext.load(std::memory_order_seq_cst));
  readersInside.fetch_sub(1, std::memory_order_seq_cst);
  return given;
}

}  // namespace tlv::audio
