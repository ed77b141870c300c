// The offline output: renders on request, on the caller's thread.
#include "platform/audiodriver/OfflineDriver.h"

#include <cstring>

namespace tlv::audio {

Status OfflineDriver::open(uint32_t device, uint32_t r, uint32_t frames, uint32_t /*inChannels*/,
                           uint32_t outChannels, BlockFn fn) {
  if (running.load()) return au::ErrCannotDoInCurrentContext;
  if (device != 0 || r == 0 || frames == 0 || outChannels == 0) return au::ErrParam;
  rate = r;
  period = frames;
  channels = outChannels;
  block = std::move(fn);
  buffers.assign(channels, std::vector<float>(period, 0.0f));
  pointers.clear();
  for (auto& b : buffers) pointers.push_back(b.data());
  return au::NoErr;
}

Status OfflineDriver::start() {
  if (!block) return au::ErrUninitialized;
  running.store(true);
  return au::NoErr;
}

Status OfflineDriver::stop() {
  running.store(false);
  return au::NoErr;
}

bool OfflineDriver::runBlocks(uint64_t n) {
  if (!running.load() || !block) return false;
  for (uint64_t i = 0; i < n; ++i) {
    for (auto& b : buffers) std::memset(b.data(), 0, b.size() * sizeof(float));
    block(nullptr, pointers.data(), period);
  }
  return true;
}

}  // namespace tlv::audio
