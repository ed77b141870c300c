// The null output: a timer thread paced by absolute CLOCK_MONOTONIC deadlines.
// Thread: open/start/stop on the caller's thread; renderPeriod on the timer.
#include "platform/audiodriver/NullDriver.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tlv::audio {

namespace {

constexpr uint64_t NS_PER_SECOND = 1000000000ull;


void sleep_until_ns(uint64_t t) {
  timespec ts{time_t(t / NS_PER_SECOND), long(t % NS_PER_SECOND)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

// Real-time priority where the machine permits it; normal priority otherwise.
void try_realtime_priority() {
  sched_param p{};
  p.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10;
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &p);
}

}  // namespace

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

// Period k is due at t0 + k·period/rate, computed from k (no accumulated
// rounding). A wake more than one period late counts a dropout, renders at
// most MAX_CATCH_UP of the missed periods, and restarts the deadlines from
// now: the clock then lags the wall clock but never jumps.
void NullDriver::timerLoop() {
  try_realtime_priority();
  uint64_t t0 = monotonic_ns();
  uint64_t k = 0;
  auto due = [&](uint64_t n) { return t0 + n * period * NS_PER_SECOND / rate; };
  while (!quit.load(std::memory_order_acquire)) {
    sleep_until_ns(due(k + 1));
    if (quit.load(std::memory_order_acquire)) break;
    uint64_t now = monotonic_ns();
    uint64_t owed = 1;
    if (now > due(k + 2)) {
      overloads.fetch_add(1, std::memory_order_relaxed);
      owed = (now - due(k + 1)) * rate / (uint64_t(period) * NS_PER_SECOND) + 1;
      if (owed > MAX_CATCH_UP) owed = MAX_CATCH_UP;
    }
    for (uint64_t i = 0; i < owed && !quit.load(std::memory_order_acquire); ++i) renderPeriod();
    if (now > due(k + 2)) {
      t0 = monotonic_ns();
      k = 0;
    } else {
      ++k;
    }
  }
}

}  // namespace tlv::audio
