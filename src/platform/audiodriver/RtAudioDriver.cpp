// The RtAudio back end: picks the first API with a usable default output,
// opens non-interleaved float streams and forwards each device period.
// Thread: the factory, device queries and open/start/stop/close on the
// caller's thread; onAudio on RtAudio's audio thread (under JACK, the
// server's process thread); onRtError on whichever thread RtAudio reports from.
#include "platform/audiodriver/RtAudioDriver.h"

#include <RtAudio.h>
#include <alsa/error.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>

namespace tlv::audio {

namespace {

// The caller-thread call in progress collects RtAudio's reported errors here;
// null on every other thread, so reports from the audio thread cost nothing.
thread_local std::string* errorSink = nullptr;

// Once a stream is open RtAudio reports errors through this instead of
// throwing, which keeps exceptions out of its C callback paths. Warnings
// (a redundant start or stop, a late period) are not failures.
void onRtError(RtAudioError::Type type, const std::string& text) noexcept {
  if (errorSink == nullptr || type == RtAudioError::WARNING || type == RtAudioError::DEBUG_WARNING) return;
  try {
    *errorSink = text;
  } catch (...) {
  }
}

// ALSA's own lines while RtAudio probes a machine without a sound card
// ("cannot find card '0'" and the configuration errors behind it) would read
// as faults; the probe's outcome is reported by us instead, once.
void quiet(const char*, int, const char*, int, const char*, ...) {}

// ALSA's error lines are dropped while one of these lives on any thread.
class QuietAlsa {
 public:
  QuietAlsa() {
    if (depth.fetch_add(1) == 0) snd_lib_error_set_handler(quiet);
  }
  ~QuietAlsa() {
    if (depth.fetch_sub(1) == 1) snd_lib_error_set_handler(nullptr);
  }
  QuietAlsa(const QuietAlsa&) = delete;
  QuietAlsa& operator=(const QuietAlsa&) = delete;

 private:
  static inline std::atomic<int> depth{0};
};

// Runs RtAudio calls on the caller's thread. False, with RtAudio's message in
// `err`, when they threw or reported an error.
template <class F>
bool guarded(std::string& err, F&& f) {
  QuietAlsa quietAlsa;
  std::string reported;
  errorSink = &reported;
  try {
    f();
  } catch (const RtAudioError& e) {
    reported = e.what();
  } catch (const std::exception& e) {
    reported = e.what();
  }
  errorSink = nullptr;
  err = reported;
  return reported.empty();
}

// The requested rate when the device lists it (or lists none), else the
// device's own: a JACK device lists only the server's rate, and JACK refuses
// any other.
unsigned chooseRate(const RtAudio::DeviceInfo& info, unsigned requested) {
  const auto& rates = info.sampleRates;
  if (rates.empty() || std::find(rates.begin(), rates.end(), requested) != rates.end()) return requested;
  if (info.preferredSampleRate != 0) return info.preferredSampleRate;
  return rates.back();
}

unsigned preferredRate(const RtAudio::DeviceInfo& info) {
  if (info.preferredSampleRate != 0) return info.preferredSampleRate;
  return info.sampleRates.empty() ? 0 : info.sampleRates.back();
}

std::string deviceLabel(uint32_t device, const std::string& name) {
  return "device " + std::to_string(device) + (name.empty() ? "" : " (" + name + ")");
}

}  // namespace

RtAudioDriver::RtAudioDriver(std::unique_ptr<RtAudio> r, std::string apiName) : rt(std::move(r)), api(std::move(apiName)) {
  rt->showWarnings(false);
}

RtAudioDriver::~RtAudioDriver() {
  stop();
  close();
}

Status RtAudioDriver::fail(Status s, const std::string& what) {
  error = "rtaudio (" + api + ") " + what;
  std::fprintf(stderr, "%s\n", error.c_str());
  return s;
}

bool RtAudioDriver::streamOpen() const { return rt->isStreamOpen(); }

std::vector<DeviceInfo> RtAudioDriver::devices() {
  std::vector<DeviceInfo> list;
  std::string err;
  unsigned count = 0;
  if (!guarded(err, [&] { count = rt->getDeviceCount(); })) {
    fail(au::ErrDeviceNotAvailable, "listing devices: " + err);
    return list;
  }
  // One device that fails to probe does not hide the others.
  for (unsigned i = 0; i < count; ++i) {
    RtAudio::DeviceInfo info;
    if (!guarded(err, [&] { info = rt->getDeviceInfo(i); }) || !info.probed) continue;
    list.push_back(DeviceInfo{i, info.name, info.inputChannels, info.outputChannels, preferredRate(info)});
  }
  return list;
}

uint32_t RtAudioDriver::defaultOutput() {
  unsigned device = 0;
  std::string err;
  if (!guarded(err, [&] { device = rt->getDefaultOutputDevice(); })) {
    fail(au::ErrDeviceNotAvailable, "finding the default output: " + err);
    return 0;
  }
  return device;
}

Status RtAudioDriver::open(uint32_t device, uint32_t requestedRate, uint32_t frames, uint32_t inChannels,
                           uint32_t outChannels, BlockFn fn) {
  if (running.load()) return fail(au::ErrCannotDoInCurrentContext, "open: the stream is running; stop it first");
  if (requestedRate == 0 || frames == 0 || outChannels == 0 || !fn)
    return fail(au::ErrParam, "open: rate " + std::to_string(requestedRate) + ", period " + std::to_string(frames) +
                                  ", output channels " + std::to_string(outChannels) +
                                  " and the block function must all be non-zero");
  close();
  error.clear();

  std::string err;
  unsigned count = 0;
  RtAudio::DeviceInfo info;
  if (!guarded(err, [&] {
        count = rt->getDeviceCount();
        if (device < count) info = rt->getDeviceInfo(device);
      }))
    return fail(au::ErrDeviceNotAvailable, "open " + deviceLabel(device, "") + ": " + err);
  if (device >= count)
    return fail(au::ErrParam, "open: no " + deviceLabel(device, "") + " (" + std::to_string(count) + " devices)");
  const std::string where = "open " + deviceLabel(device, info.name);
  if (!info.probed) return fail(au::ErrDeviceNotAvailable, where + ": the device could not be probed");
  if (outChannels > info.outputChannels)
    return fail(au::ErrFormatNotSupported, where + ": " + std::to_string(outChannels) + " output channels asked, " +
                                               std::to_string(info.outputChannels) + " available");

  const uint32_t ins = (inChannels > 0 && info.inputChannels > 0) ? std::min(inChannels, info.inputChannels) : 0;
  const unsigned useRate = chooseRate(info, requestedRate);
  RtAudio::StreamParameters outParams;
  outParams.deviceId = device;
  outParams.nChannels = outChannels;
  RtAudio::StreamParameters inParams;
  inParams.deviceId = device;
  inParams.nChannels = ins;
  RtAudio::StreamOptions options;
  options.flags = RTAUDIO_NONINTERLEAVED | RTAUDIO_SCHEDULE_REALTIME;
  options.streamName = "Talvoro";  // the JACK client's name
  options.priority = sched_get_priority_min(SCHED_RR) + 10;  // as the null driver's timer; JACK uses its own

  // The callback reads these; RtAudio calls it only after startStream.
  block = std::move(fn);
  nIn = ins;
  nOut = outChannels;
  inPointers.assign(nIn, nullptr);
  outPointers.assign(nOut, nullptr);

  unsigned granted = frames;
  if (!guarded(err, [&] {
        rt->openStream(&outParams, ins > 0 ? &inParams : nullptr, RTAUDIO_FLOAT32, useRate, &granted,
                       &RtAudioDriver::onAudio, this, &options, &onRtError);
      }) ||
      !streamOpen()) {
    block = nullptr;
    return fail(au::ErrDeviceNotAvailable, where + " at " + std::to_string(useRate) + " Hz, " +
                                               std::to_string(frames) + " frames: " +
                                               (err.empty() ? "the stream did not open" : err));
  }
  unsigned streamRate = useRate;
  guarded(err, [&] { streamRate = rt->getStreamSampleRate(); });
  rate = streamRate;
  period = granted;
  name = info.name;
  label = deviceLabel(device, name);
  return au::NoErr;
}

Status RtAudioDriver::start() {
  if (!streamOpen() || !block) return fail(au::ErrUninitialized, "start: no stream is open");
  if (running.load()) return au::NoErr;
  active.store(true);
  std::string err;
  if (!guarded(err, [&] { rt->startStream(); }) || !rt->isStreamRunning()) {
    active.store(false);
    return fail(au::ErrDeviceNotAvailable, "start " + label + ": " + (err.empty() ? "the stream did not start" : err));
  }
  running.store(true);
  error.clear();
  return au::NoErr;
}

// The callback stops calling the block function as soon as `active` falls;
// the stream is then stopped, and stop waits for a callback still inside the
// block function, so none runs once this returns even if RtAudio failed.
Status RtAudioDriver::stop() {
  if (!running.load()) return au::NoErr;
  active.store(false);
  std::string err;
  bool ok = true;
  if (streamOpen() && rt->isStreamRunning()) ok = guarded(err, [&] { rt->abortStream(); });
  while (inBlock.load() != 0) std::this_thread::yield();
  running.store(false);
  return ok ? au::NoErr : fail(au::ErrDeviceNotAvailable, "stop " + label + ": " + err);
}

void RtAudioDriver::close() {
  stop();
  std::string err;
  if (streamOpen() && !guarded(err, [&] { rt->closeStream(); }))
    fail(au::ErrDeviceNotAvailable, "close " + label + ": " + err);
  block = nullptr;
}

int RtAudioDriver::onAudio(void* outBuf, void* inBuf, unsigned nFrames, double /*streamTime*/, unsigned status,
                           void* self) noexcept {
  static_cast<RtAudioDriver*>(self)->render(static_cast<float*>(outBuf), static_cast<const float*>(inBuf), nFrames,
                                            status);
  return 0;
}

// RtAudio's non-interleaved buffers hold channel c at c·nFrames. The output
// starts silent, as with every driver, and stays silent while stopping.
void RtAudioDriver::render(float* outBuf, const float* inBuf, unsigned nFrames, unsigned status) noexcept {
  if ((status & (RTAUDIO_INPUT_OVERFLOW | RTAUDIO_OUTPUT_UNDERFLOW)) != 0)
    overloads.fetch_add(1, std::memory_order_relaxed);
  // What RtAudio (or the JACK server) gave its thread, asked once.
  if (renderPriority.load(std::memory_order_relaxed) < 0)
    renderPriority.store(realtime_priority_of_this_thread(), std::memory_order_relaxed);
  if (outBuf == nullptr) return;
  std::memset(outBuf, 0, size_t(nOut) * nFrames * sizeof(float));
  inBlock.fetch_add(1);
  if (active.load()) {
    for (uint32_t c = 0; c < nOut; ++c) outPointers[c] = outBuf + size_t(c) * nFrames;
    const float* const* in = nullptr;
    if (inBuf != nullptr && nIn > 0) {
      for (uint32_t c = 0; c < nIn; ++c) inPointers[c] = inBuf + size_t(c) * nFrames;
      in = inPointers.data();
    }
    block(in, outPointers.data(), nFrames);
  }
  inBlock.fetch_sub(1);
}

std::unique_ptr<AudioDriver> makeRtAudioDriver(bool jackOnly) {
  QuietAlsa quietAlsa;
  std::vector<RtAudio::Api> compiled;
  RtAudio::getCompiledApi(compiled);
  for (RtAudio::Api api : {RtAudio::UNIX_JACK, RtAudio::LINUX_PULSE, RtAudio::LINUX_ALSA}) {
    if (jackOnly && api != RtAudio::UNIX_JACK) break;
    // RtAudio falls back to another API when asked for one it lacks.
    if (std::find(compiled.begin(), compiled.end(), api) == compiled.end()) continue;
    try {
      auto rt = std::make_unique<RtAudio>(api);
      rt->showWarnings(false);
      if (rt->getCurrentApi() != api) continue;
      const unsigned count = rt->getDeviceCount();
      if (count == 0) continue;
      const unsigned device = rt->getDefaultOutputDevice();
      if (device >= count) continue;
      const RtAudio::DeviceInfo info = rt->getDeviceInfo(device);
      if (!info.probed || info.outputChannels == 0) continue;
      return std::make_unique<RtAudioDriver>(std::move(rt), RtAudio::getApiName(api));
    } catch (const RtAudioError&) {
      continue;  // this API has no usable device here; try the next
    } catch (const std::exception&) {
      continue;
    }
  }
  return nullptr;
}

}  // namespace tlv::audio
