// The null output: a timer thread paced by absolute CLOCK_MONOTONIC deadlines.
// Thread: open/start/stop on the caller's thread; renderPeriod on the timer.
#include "platform/audiodriver/NullDriver.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tlv::audio {

namespace {

constexpr uint64_t NS_PER_SECOND = 1000000000ull;

class MonotonicClock : public NullClock {
 public:
  uint64_t now() override { return monotonic_ns(); }
  void sleepUntil(uint64_t t) override {
    timespec ts{time_t(t / NS_PER_SECOND), long(t % NS_PER_SECOND)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
  }
};

MonotonicClock MONOTONIC;
std::atomic<NullClock*> TEST_CLOCK{nullptr};

// Real-time priority where the machine permits it; normal priority
// otherwise. Answers the priority the thread has.
int try_realtime_priority() {
  sched_param p{};
  p.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10;
  if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) != 0) return 0;
  return p.sched_priority;
}

// The deadlines of one run: period n is due n periods after `start`, in
// nanoseconds, computed from n alone (no accumulated rounding, and no
// overflow however long the run).
struct Deadlines {
  uint64_t start;
  uint64_t rate, period;  // Hz, frames

  uint64_t due(uint64_t n) const {
    const uint64_t samples = n * period;
    return start + samples / rate * NS_PER_SECOND + samples % rate * NS_PER_SECOND / rate;
  }
  // How many periods are due at `now`.
  uint64_t passed(uint64_t now) const {
    if (now <= start) return 0;
    const uint64_t ns = now - start;
    uint64_t n = (ns / NS_PER_SECOND * rate + ns % NS_PER_SECOND * rate / NS_PER_SECOND) / period;
    while (due(n + 1) <= now) ++n;
    while (n > 0 && due(n) > now) --n;
    return n;
  }
};

}  // namespace

void NullDriver::setClockForTests(NullClock* clock) { TEST_CLOCK.store(clock); }

NullDriver::NullDriver() = default;

NullDriver::~NullDriver() {
  stop();
  close();
}

std::vector<DeviceInfo> NullDriver::devices() { return {DeviceInfo{0, "Null Output", 0, 2, 44100}}; }

Status NullDriver::open(uint32_t device, uint32_t r, uint32_t frames, uint32_t /*inChannels*/, uint32_t outChannels,
                        BlockFn fn) {
  if (Status s = checkOpen(running.load(), r, frames, outChannels); s != au::NoErr) return s;
  if (device != 0) return au::ErrParam;
  rate = r;
  period = frames;
  channels = outChannels;
  block = std::move(fn);
  buffers.assign(channels, period);
  if (const char* path = std::getenv("TLV_NULL_TAP"); path != nullptr && *path != '\0' && !tapFile.isOpen())
    tapFile.open(path, rate, uint16_t(channels), period);
  return au::NoErr;
}

Status NullDriver::start() {
  if (!block) return au::ErrUninitialized;
  if (running.exchange(true)) return au::NoErr;
  quit.store(false);
  timer = std::thread([this] { timerLoop(); });
  return au::NoErr;
}

Status NullDriver::stop() {
  if (!running.load()) return au::NoErr;
  quit.store(true);
  if (timer.joinable()) timer.join();
  running.store(false);
  return au::NoErr;
}

void NullDriver::close() {
  tapFile.close();
  block = nullptr;
}

void NullDriver::renderPeriod() {
  buffers.silence();
  block(nullptr, buffers.pointers.data(), period);
  tapFile.write(buffers.pointers.data(), period);
}

void NullDriver::tapSilence(uint64_t periods) {
  if (!tapFile.isOpen()) return;
  buffers.silence();
  for (uint64_t i = 0; i < periods; ++i) tapFile.write(buffers.pointers.data(), period);
}

// Every wake renders the periods owed since the last one, so each period
// of the deadline sequence is accounted for, rendered or skipped, and the
// clock never falls behind it. A wake more than one period late counts a
// dropout; past catchUpLimit() periods owed the oldest are skipped (the
// clock jumps past them: skippedFrames) and the last catchUpLimit() rendered.
void NullDriver::timerLoop() {
  renderPriority.store(try_realtime_priority(), std::memory_order_relaxed);
  NullClock* test = TEST_CLOCK.load();
  NullClock& clock = test != nullptr ? *test : MONOTONIC;
  const Deadlines deadlines{clock.now(), rate, period};
  const uint64_t catchUp = catchUpLimit(rate, period);
  uint64_t k = 0;  // periods accounted for
  while (!quit.load(std::memory_order_acquire)) {
    clock.sleepUntil(deadlines.due(k + 1));
    if (quit.load(std::memory_order_acquire)) break;
    const uint64_t owed = std::max(deadlines.passed(clock.now()), k + 1) - k;
    if (owed > 1) overloads.fetch_add(1, std::memory_order_relaxed);
    const uint64_t rendered = std::min(owed, catchUp);
    if (owed > rendered) {
      skippedFrames.fetch_add((owed - rendered) * period, std::memory_order_relaxed);
      tapSilence(owed - rendered);
    }
    for (uint64_t i = 0; i < rendered && !quit.load(std::memory_order_acquire); ++i) renderPeriod();
    k += owed;
  }
}

}  // namespace tlv::audio
