// Test support: the one audio host started on the offline device, so a test
// steps the clock block by block; stopped again, queues emptied, clock at 0.
// Thread: the test's main thread, which also renders the blocks.
#pragma once

#include <cstdlib>
#include <functional>

#include "AUHost/AUHost.h"

namespace tlv_test {

struct HostSettings {
  int32_t reaperTime = 0;
  int32_t audioUnitQueue = 1;
  bool reapCallbacks = false;
};

class OfflineHost {
 public:
  // beforeStart runs with the settings made, just before the host starts.
  explicit OfflineHost(const HostSettings& s = HostSettings(), const std::function<void()>& beforeStart = nullptr) {
    setenv("TLV_AUDIO_DRIVER", "offline", 1);
    tlv::AUHost::FRAMES.store(512);
    tlv::AUHost::REAPER_TIME.store(s.reaperTime);
    tlv::AUHost::AUDIOUNIT_QUEUE.store(s.audioUnitQueue);
    tlv::AUHost::REAP_CALLBACKS.store(s.reapCallbacks);
    tlv::AUHost::LATE_NOTICE.store(0);
    tlv::AUHost::CLOCKBASE.store(0.0);
    tlv::AUHost::CLOCKOFFSET.store(0.0);
    tlv::AUHost::TIME.store(0);
    if (beforeStart) beforeStart();
    host().start();
  }
  ~OfflineHost() {
    host().requestClear();
    tlv::AUHost::AUDIOUNIT_QUEUE.store(1);
    host().runBlocks(1);
    host().shutdown();
    tlv::AUHost::TIME.store(0);
  }
  static tlv::AUHost& host() { return tlv::AUHost::singleton; }
  bool run(uint64_t blocks) { return host().runBlocks(blocks); }
};

}  // namespace tlv_test
