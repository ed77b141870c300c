// An output device that renders only when asked: runBlocks(n) renders n
// periods on the caller's thread, as fast as the graph allows, so tests and
// faster-than-real-time rendering step the clock deterministically.
// Thread: every call on the one thread that drives it.
#pragma once

#include "platform/audiodriver/AudioDriver.h"

namespace tlv::audio {

class OfflineDriver : public AudioDriver {
 public:
  const char* kind() const override { return "offline"; }
  std::vector<DeviceInfo> devices() override { return {DeviceInfo{0, "Offline Output", 0, 2, 44100}}; }
  uint32_t defaultOutput() override { return 0; }
  Status open(uint32_t device, uint32_t rate, uint32_t frames, uint32_t inChannels, uint32_t outChannels,
              BlockFn fn) override;
  Status start() override;
  Status stop() override;
  void close() override { block = nullptr; }
  bool isRunning() const override { return running.load(); }
  uint32_t grantedRate() const override { return rate; }
  uint32_t grantedPeriod() const override { return period; }
  uint32_t inputChannels() const override { return 0; }
  uint32_t outputChannels() const override { return channels; }
  std::string deviceName() const override { return "Offline Output"; }
  // False while stopped: a stopped device renders nothing.
  bool runBlocks(uint64_t n) override;
  // The last period rendered, channel by channel.
  const std::vector<std::vector<float>>& lastOutput() const { return buffers.channels; }

 private:
  uint32_t rate = 44100, period = 512, channels = 2;
  BlockFn block;
  ChannelBuffers buffers;
  std::atomic<bool> running{false};
};

}  // namespace tlv::audio
