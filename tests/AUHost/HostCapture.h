// Test support: the one audio host started over a chosen device and block
// size, and a tap that records the graph's output by clock sample, so a
// test sees on which sample each sound landed.
// Thread: the test's main thread starts and stops; the tap runs on the
// audio render thread (it writes into memory allocated before start).
#pragma once

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "AUHost/AUHost.h"
#include "TestInstrument.h"

namespace tlv_test {

// The output's first channel for clock samples 0 .. capacity-1.
class OutputTap {
 public:
  explicit OutputTap(size_t capacity) : samples_(capacity, 0.0f) {}
  static tlv::au::Status notify(void* refcon, uint32_t* flags, const tlv::au::TimeStamp* ts, uint32_t,
                                uint32_t frames, tlv::au::AudioBufferList* data) {
    auto* tap = static_cast<OutputTap*>(refcon);
    if ((*flags & tlv::au::RenderPost) == 0 || data == nullptr || data->numberBuffers == 0) return tlv::au::NoErr;
    const auto* from = static_cast<const float*>(data->buffers[0].data);
    const size_t start = size_t(ts->sampleTime);
    for (uint32_t i = 0; i < frames && start + i < tap->samples_.size(); ++i) tap->samples_[start + i] = from[i];
    return tlv::au::NoErr;
  }
  // Samples whose value is above `threshold`, with their values.
  std::vector<std::pair<size_t, float>> peaks(float threshold = 1e-4f) const {
    std::vector<std::pair<size_t, float>> out;
    for (size_t i = 0; i < samples_.size(); ++i)
      if (samples_[i] > threshold) out.push_back({i, samples_[i]});
    return out;
  }
  const std::vector<float>& samples() const { return samples_; }

 private:
  std::vector<float> samples_;
};

// Starts the host over `driver` with blocks of `frames`; the tap (which
// must outlive the host's graph) records from the first block.
class HostOver {
 public:
  HostOver(const char* driver, int32_t frames, OutputTap* tap = nullptr) {
    setenv("TLV_AUDIO_DRIVER", driver, 1);
    tlv::AUHost::FRAMES.store(frames);
    tlv::AUHost::REAPER_TIME.store(0);
    tlv::AUHost::AUDIOUNIT_QUEUE.store(1);
    tlv::AUHost::LATE_NOTICE.store(0);
    tlv::AUHost::CLOCKBASE.store(0.0);
    tlv::AUHost::TIME.store(0);
    TestInstrument::registerComponent();
    host().start();
    if (tap != nullptr) host().getGraph()->addRenderNotify(&OutputTap::notify, tap);
  }
  // The clear request is taken by the next drain of each queue: a block
  // offline, a few blocks' time on a real-time device.
  ~HostOver() {
    host().requestClear();
    if (!host().runBlocks(1)) {
      const uint64_t until = tlv::AUHost::now() + 3 * uint64_t(tlv::AUHost::FRAMES.load());
      while (tlv::AUHost::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    host().shutdown();
    tlv::AUHost::TIME.store(0);
    tlv::AUHost::FRAMES.store(512);
  }
  static tlv::AUHost& host() { return tlv::AUHost::singleton; }
};

}  // namespace tlv_test
