// The live video natives of the native library's table: start the capture,
// choose device, input and bounds, log devices and formats, and take the
// newest frame as a Core Image image. Each change hops to the service
// object on the main thread and waits ("gfx:print-video-devices" does not
// wait) and answers #f after the error line of a change that failed.
// Thread: executer of the calling process.
#include "NativeScheme/NativeRegistry.h"
#include "NativeScheme/NativeScheme.h"
#include "NativeScheme/NativeSchemeHelper.h"
#include "platform/mainthread/MainThread.h"
#include "scheme/native_args.h"

namespace tlv {

namespace {

using platform::MainThread;

cell* answer(scheme* sc, bool done) { return done ? sc->T : sc->F; }

// Thread: main (hop, waits).
template <typename Work>
cell* on_main(scheme* sc, Work work) {
  bool done = false;
  MainThread::performAndWait([&] { done = work(NativeScheme::HELPER); });
  return answer(sc, done);
}

cell* get_live_frame(scheme* sc, cell*) { return mk_objc(sc, NativeScheme::HELPER.getVideoFrame()); }

cell* start_live_video(scheme* sc, cell* args) {
  const double rate = has_argument(args, 0) ? real_argument(args, 0) : 30.0;
  return on_main(sc, [rate](NativeSchemeHelper& h) { return h.startLiveVideo(rate); });
}

cell* open_video_preferences(scheme* sc, cell*) {
  return on_main(sc, [](NativeSchemeHelper& h) { return h.openVideoPreferences(); });
}

cell* set_video_device(scheme* sc, cell* args) {
  const int64_t n = integer_argument(args, 0);
  return on_main(sc, [n](NativeSchemeHelper& h) { return h.changeVideoDevice(n); });
}

cell* set_video_device_input(scheme* sc, cell* args) {
  const int64_t n = integer_argument(args, 0);
  return on_main(sc, [n](NativeSchemeHelper& h) { return h.changeVideoDeviceInput(n); });
}

// Thread: main (hop, does not wait).
cell* print_video_devices(scheme* sc, cell*) {
  MainThread::performLater([] { NativeScheme::HELPER.listDevAndInputs(); });
  return sc->T;
}

cell* set_video_bounds(scheme* sc, cell* args) {
  const double width = real_argument(args, 0), height = real_argument(args, 1);
  return on_main(sc, [=](NativeSchemeHelper& h) { return h.changeVideoBounds(0, 0, width, height); });
}

}  // namespace

extern "C" const NativeRows tlv_native_rows_live_video{
    {134, "gfx:get-live-frame", get_live_frame},
    {135, "gfx:start-live-video", start_live_video},
    {136, "gfx:open-video-preferences", open_video_preferences},
    {137, "gfx:set-video-device", set_video_device},
    {138, "gfx:set-video-device-input", set_video_device_input},
    {139, "gfx:print-video-devices", print_video_devices},
    {140, "gfx:set-video-bounds", set_video_bounds},
};

}  // namespace tlv
