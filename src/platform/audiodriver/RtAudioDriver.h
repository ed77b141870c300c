// The real output device through RtAudio (JACK, then PulseAudio, then ALSA).
// Thread: open/start/stop/close and the device queries on the caller's
// thread; the block function on RtAudio's (or the JACK server's) audio thread.
#pragma once

#include <memory>

#include "platform/audiodriver/AudioDriver.h"

class RtAudio;

namespace tlv::audio {

// One RtAudio instance bound to one API, with at most one stream open. Every
// RtAudio failure is caught and becomes an error Status; lastError() says
// what failed and where.
class RtAudioDriver : public AudioDriver {
 public:
  // Takes an RtAudio already bound to its API; apiName is for messages.
  RtAudioDriver(std::unique_ptr<RtAudio> rt, std::string apiName);
  ~RtAudioDriver() override;
  const char* kind() const override { return "rtaudio"; }
  std::vector<DeviceInfo> devices() override;
  uint32_t defaultOutput() override;
  // Under JACK the rate is the server's whatever is asked, and the period
  // the server's buffer size.
  Status open(uint32_t device, uint32_t rate, uint32_t frames, uint32_t inChannels, uint32_t outChannels,
              BlockFn fn) override;
  Status start() override;
  Status stop() override;
  void close() override;
  bool isRunning() const override { return running.load(); }
  uint32_t grantedRate() const override { return rate; }
  uint32_t grantedPeriod() const override { return period; }
  uint32_t inputChannels() const override { return nIn; }
  uint32_t outputChannels() const override { return nOut; }
  std::string deviceName() const override { return name; }
  bool periodsAreJackCycles() const override { return api == "jack"; }

  const std::string& apiName() const { return api; }
  // The last failure, e.g. "rtaudio (jack) open device 0 (system): ...";
  // empty when the last call succeeded.
  const std::string& lastError() const { return error; }

 private:
  static int onAudio(void* outBuf, void* inBuf, unsigned nFrames, double streamTime, unsigned status,
                     void* self) noexcept;
  void render(float* outBuf, const float* inBuf, unsigned nFrames, unsigned status) noexcept;
  Status fail(Status s, const std::string& what);
  bool streamOpen() const;

  std::unique_ptr<RtAudio> rt;
  std::string api;
  std::string error;
  std::string name;
  std::string label;  // "device 0 (system)", for messages
  uint32_t rate = 0, period = 0;
  uint32_t nIn = 0, nOut = 0;  // fixed while a stream is open
  BlockFn block;
  // Per-channel pointers into RtAudio's non-interleaved buffers, sized at
  // open and re-aimed in each callback.
  std::vector<const float*> inPointers;
  std::vector<float*> outPointers;
  std::atomic<bool> running{false};
  // The callback calls the block function only while `active`; `inBlock`
  // counts callbacks past that check, so stop() can wait for them to leave.
  std::atomic<bool> active{false};
  std::atomic<int> inBlock{0};
};

// A driver for the first API that has a default output device, or null when
// none has (no sound card, no server). jackOnly: only a JACK server counts.
std::unique_ptr<AudioDriver> makeRtAudioDriver(bool jackOnly);

}  // namespace tlv::audio
