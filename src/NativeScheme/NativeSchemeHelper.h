// The main-thread service object: the audio natives hand it unit creation,
// connection and preset loading, which it performs on the program's main
// thread. Each request carries its own answer, so two processes creating
// nodes at once each get their own node.
// Thread: the methods run on the main thread (MainThread); perform* on any.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tlv {

// The live video channel as the helper publishes it (LiveVideo/HelperVideo.mm).
struct VideoChannelHold;

// The channel published for readers on any thread: a reader's copy keeps
// the channel alive while it reads, and the last copy let go releases it.
// The mutex is held for the copy alone, never for work on the channel.
// (libstdc++ 12's std::atomic<std::shared_ptr> guards its pointer with a
// bit lock ThreadSanitizer reports as races.)
class VideoChannelSlot {
 public:
  std::shared_ptr<VideoChannelHold> load() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return channel_;
  }
  // The channel replaced goes after the lock: its release may do work.
  void store(std::shared_ptr<VideoChannelHold> channel) {
    std::lock_guard<std::mutex> hold(mutex_);
    channel_.swap(channel);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<VideoChannelHold> channel_;
};

struct MakeAURequest {
  std::string type, subtype, manufacturer;
  std::vector<uint32_t> inChannels, outChannels;
  int32_t node = -1;  // the answer: the new node, or a negative status
};

struct ConnectAURequest {
  int32_t sourceNode, sourceBus, destNode, destBus;
  int32_t status = 0;  // the answer: 0 once connected, else the last attempt's status
};

struct PresetRequest {
  int32_t node;
  std::string path;
};

class NativeSchemeHelper {
 public:
  // Creates the node; on success counts it and leaves it in
  // async_return_value, else the error line "Unable To Create AudioUnit".
  void makeAU(MakeAURequest& request);
  // Connects, retrying once after disconnecting an occupied destination
  // input; leaves the outcome in the request.
  void connectAU(ConnectAURequest& request);
  // Restores the node's unit from a preset file; failures are silent.
  void loadPreset(const PresetRequest& request);

  void performMakeAU(MakeAURequest& request);                   // waits
  // Waiting, the request holds the outcome on return; not waiting, a copy
  // is connected later and the request is left as it was.
  void performConnectAU(ConnectAURequest& request, bool wait);
  void performLoadPreset(PresetRequest request);                // does not wait

  // ---- live video (LiveVideo/HelperVideo.mm) ----
  // Each answers whether it did its work: false after its error line.
  // Thread: main.
  bool startLiveVideo(double rate);
  void stopLiveVideo();
  bool changeVideoDevice(int64_t device);
  bool changeVideoDeviceInput(int64_t input);
  bool changeVideoBounds(double x, double y, double width, double height);
  bool openVideoPreferences();
  bool listDevAndInputs();
  // The current frame (a CIImage) with a reference the caller owns; null
  // without a capture or before the first frame. Thread: any.
  void* getVideoFrame();

  // The grabber (a SeqGrab), owned; null while no capture runs. Main only.
  void* _seqgrab = nullptr;
  // Its video channel, for getVideoFrame on any thread. Main: stores;
  // any: loads.
  VideoChannelSlot _video;
};

}  // namespace tlv
