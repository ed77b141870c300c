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

void put_u32(std::FILE* f, uint32_t v) {
  uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  std::fwrite(b, 1, 4, f);
}
void put_u16(std::FILE* f, uint16_t v) {
  uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
  std::fwrite(b, 1, 2, f);
}

// A 16-bit PCM WAV header; the sizes are written again when the tap closes.
void write_wav_header(std::FILE* f, uint32_t rate, uint16_t channels, uint32_t frames) {
  const uint32_t data = frames * channels * 2;
  std::fseek(f, 0, SEEK_SET);
  std::fwrite("RIFF", 1, 4, f);
  put_u32(f, 36 + data);
  std::fwrite("WAVEfmt ", 1, 8, f);
  put_u32(f, 16);
  put_u16(f, 1);
  put_u16(f, channels);
  put_u32(f, rate);
  put_u32(f, rate * channels * 2);
  put_u16(f, uint16_t(channels * 2));
  put_u16(f, 16);
  std::fwrite("data", 1, 4, f);
  put_u32(f, data);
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
  tapScratch.assign(size_t(period) * channels, 0);
  if (const char* path = std::getenv("TLV_NULL_TAP"); path != nullptr && *path != '\0' && tapFile == nullptr) {
    tapFile = std::fopen(path, "wb");
    if (tapFile != nullptr) write_wav_header(tapFile, rate, uint16_t(channels), 0);
  }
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
  if (tapFile != nullptr) {
    write_wav_header(tapFile, rate, uint16_t(channels), uint32_t(tapFrames));
    std::fclose(tapFile);
    tapFile = nullptr;
  }
  block = nullptr;
}

void NullDriver::renderPeriod() {
  buffers.silence();
  block(nullptr, buffers.pointers.data(), period);
  if (tapFile != nullptr) tap(buffers.pointers.data());
}

void NullDriver::tap(float* const* out) {
  for (uint32_t i = 0; i < period; ++i)
    for (uint32_t c = 0; c < channels; ++c) {
      float v = std::fmax(-1.0f, std::fmin(1.0f, out[c][i]));
      tapScratch[size_t(i) * channels + c] = int16_t(std::lrint(v * 32767.0f));
    }
  std::fwrite(tapScratch.data(), sizeof(int16_t), tapScratch.size(), tapFile);
  tapFrames += period;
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
