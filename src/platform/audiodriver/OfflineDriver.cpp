// The offline output: renders on request, on the caller's thread.
#include "platform/audiodriver/OfflineDriver.h"

#include <cstring>

namespace tlv::audio {

// Holds a block function from open until the driver is closed and, between start and stop, calls
// it once per requested period on the caller's own thread.
Status OfflineDriver::open(uint32_t device, uint32_t r, uint32_t frames, uint32_t /*inChannels*/,
                           uint32_t outChannels, BlockFn fn) {
  // Both checks precede the first assignment, so a refused open leaves the earlier configuration
  // intact.
  if (Status s = checkOpen(running.load(), r, frames, outChannels); s != au::NoErr) return s;
  if (device != 0) return au::ErrParam;
  rate = r;
  period = frames;
  channels = outChannels;
  block = std::move(fn);
  buffers.assign(channels, period);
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
    // The same buffers serve every period, so stale samples must not survive into the next.
    buffers.silence();
    block(nullptr, buffers.pointers.data(), period);
  }
  return true;
}

}  // namespace tlv::audio
