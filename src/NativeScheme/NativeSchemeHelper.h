// The main-thread service object: the audio natives hand it unit creation,
// connection and preset loading, which it performs on the program's main
// thread. Each request carries its own answer, so two processes creating
// nodes at once each get their own node.
// Thread: the methods run on the main thread (MainThread); perform* on any.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tlv {

// The live video channel as the helper publishes it (LiveVideo/HelperVideo.mm).
struct VideoChannelHold;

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
  // Its video channel, published whole for getVideoFrame on any thread: a
  // reader's copy keeps the channel alive while it reads. Main: stores;
  // any: loads.
  std::atomic<std::shared_ptr<VideoChannelHold>> _video;
};

}  // namespace tlv
