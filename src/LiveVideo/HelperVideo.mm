// The main-thread service object's live video methods: one grabber and its
// video channel for the whole program, started, changed and read by the
// live video natives. Each method answers whether it did its work, so a
// native answers #f after its error line.
// Thread: main, except getVideoFrame (any).
#import <Foundation/Foundation.h>

#include <cstdlib>
#include <mutex>

#include "CPPBridge/CPPBridge.h"
#import "LiveVideo/SGVideo.h"
#import "LiveVideo/SeqGrab.h"
#include "NativeScheme/NativeScheme.h"
#include "NativeScheme/NativeSchemeHelper.h"
#import "platform/coreimage/CIImage.h"

namespace tlv {

// Owns one reference to the channel; the last copy to go releases it, on
// whichever thread let it go last (the grabber has stopped by then).
struct VideoChannelHold {
  explicit VideoChannelHold(SGVideo* v) : video(v) {}
  ~VideoChannelHold() { [video release]; }
  SGVideo* const video;
};

namespace {

struct pool_scope {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  ~pool_scope() { [pool drain]; }
};

// The channel, or null after the line that names the native.
std::shared_ptr<VideoChannelHold> channel_for(NativeSchemeHelper& h, const char* native) {
  std::shared_ptr<VideoChannelHold> hold = h._video.load();
  if (hold == nullptr)
    CPPBridge::error((std::string("You must call start-live-video before calling ") + native + "\n").c_str());
  return hold;
}

// The capture thread must end before the program's statics go: programs
// without the shell (which stops it at shut-down) stop it at exit.
void stop_at_exit() { NativeScheme::HELPER.stopLiveVideo(); }

// Registers stop_at_exit once. Exit handlers and the destructors of
// function-local statics run in the reverse order of their registration:
// the statics a frame's image uses are made first, so they outlive the
// handler that stops the thread making frames.
void stop_at_exit_once() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    static const unsigned char pixel[4] = {255, 0, 0, 0};
    [[[CIImage alloc] init] release];
    [CIImage imageWithNode:coreimage::source_from_memory(nullptr, pixel, 1, 1, 4, true)];
    std::atexit(stop_at_exit);
  });
}

}  // namespace

bool NativeSchemeHelper::startLiveVideo(double rate) {
  pool_scope pool;
  if (_seqgrab != nullptr) {
    CPPBridge::notification("Video feed already running");
    return true;
  }
  stop_at_exit_once();
  SeqGrab* grabber = [[SeqGrab alloc] init];
  SGVideo* video = grabber != nil ? [[SGVideo alloc] initWithSeqGrab:grabber] : nil;
  if (video == nil) {
    [grabber release];
    CPPBridge::error(
        "Camera unavailable. Do you have a camera? Make sure another application is not using that resource\n");
    return false;
  }
  [video setDesiredPreviewFrameRate:static_cast<float>(rate)];
  [video setUsage:SGChanUsageRecord | SGChanUsagePreview | SGChanUsagePlayDuringRecord];
  if ([grabber preview] != 0) {  // the channel wrote why
    [video release];
    [grabber release];
    return false;
  }
  _seqgrab = grabber;
  _video.store(std::make_shared<VideoChannelHold>(video));
  CPPBridge::notification("Video feed started.");
  return true;
}

void NativeSchemeHelper::stopLiveVideo() {
  pool_scope pool;
  SeqGrab* grabber = static_cast<SeqGrab*>(_seqgrab);
  [grabber stop];
  _video.store(nullptr);
  [grabber release];
  _seqgrab = nullptr;
}

bool NativeSchemeHelper::changeVideoDevice(int64_t device) {
  pool_scope pool;
  std::shared_ptr<VideoChannelHold> hold = channel_for(*this, "set-video-device");
  return hold != nullptr && [hold->video setDevice:device] == 0;
}

bool NativeSchemeHelper::changeVideoDeviceInput(int64_t input) {
  pool_scope pool;
  std::shared_ptr<VideoChannelHold> hold = channel_for(*this, "set-video-device-input");
  return hold != nullptr && [hold->video setDeviceInput:input] == 0;
}

bool NativeSchemeHelper::changeVideoBounds(double x, double y, double width, double height) {
  pool_scope pool;
  std::shared_ptr<VideoChannelHold> hold = channel_for(*this, "set-video-bounds");
  if (hold == nullptr) return false;
  // Refused before the grabber stops, so a refusal leaves the feed running.
  if (!(width >= 1) || !(height >= 1)) {
    CPPBridge::error("Video bounds must be at least 1x1");
    return false;
  }
  SeqGrab* grabber = static_cast<SeqGrab*>(_seqgrab);
  [grabber stop];
  [hold->video setOutputBounds:NSMakeRect(x, y, width, height)];
  return [grabber preview] == 0;
}

bool NativeSchemeHelper::openVideoPreferences() {
  pool_scope pool;
  std::shared_ptr<VideoChannelHold> hold = _video.load();
  if (hold == nullptr) return false;
  SeqGrab* grabber = static_cast<SeqGrab*>(_seqgrab);
  [grabber stop];
  const bool shown = [hold->video showSettingsDialog] == 0;
  return [grabber preview] == 0 && shown;
}

bool NativeSchemeHelper::listDevAndInputs() {
  pool_scope pool;
  std::shared_ptr<VideoChannelHold> hold = channel_for(*this, "print-video-devices");
  if (hold == nullptr) return false;
  [hold->video listDevicesAndInputs];
  return true;
}

void* NativeSchemeHelper::getVideoFrame() {
  std::shared_ptr<VideoChannelHold> hold = _video.load();
  return hold != nullptr ? [hold->video copyCurrentFrame] : nullptr;
}

}  // namespace tlv
