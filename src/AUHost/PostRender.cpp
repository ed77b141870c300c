// The post-render pass: once the graph has rendered a block into the
// device's buffers, speech joins the block; then audio capture takes it
// (and, after capture, the movie feed); then the device plays it.
// Thread: postRender on the audio render thread; finishCapture on the main
// thread.
#include "AUHost/AUHost.h"

namespace tlv {

void AUHost::postRender(const au::TimeStamp& ts, uint32_t frames, au::AudioBufferList& io) {
  speech_.mix(io, frames, uint64_t(int64_t(ts.sampleTime)));
  capture_.renderBlock(io, frames);
  movie_.renderBlock(io, frames, uint64_t(int64_t(ts.sampleTime)));
}

void AUHost::finishCapture() { capture_.stop(false); }

void AUHost::endPostRender() {
  finishCapture();
  if (void (*finish)() = movieCaptureExit.load()) finish();
  speech_.reset();
}

}  // namespace tlv
