// talvoro-render: plays a Scheme file on the offline device and writes what
// the graph rendered to a WAV file, as fast as the machine renders. The
// file runs in "primary process" with the library loaded, exactly as sent
// to talvoro; between blocks the renderer waits for the process to finish
// what is due, so a render is the same on any machine.
// Thread: main (set-up, the blocks, the file); the process and the queue
// thread run beside it; the tap on the render thread, which is main here.
#include <getopt.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "AUHost/AUHost.h"
#include "CPPBridge/CPPBridge.h"
#include "ObjCBridge/BridgeInit.h"
#include "NativeScheme/NativeScheme.h"
#include "SchemeInterface/SchemeInterface.h"
#include "platform/audiodriver/WavTap.h"

namespace {

constexpr int FIRST_PORT = 47110, LAST_PORT = 47999;

void usage() {
  std::fprintf(stderr,
               "usage: talvoro-render [-r DIR] [-b FRAMES] SCRIPT.scm OUT.wav SECONDS\n"
               "  -r, --resources DIR   the resources folder (init.scm and the library files)\n"
               "  -b, --block FRAMES    block size (512)\n");
}

tlv::audio::WavTap TAP;

// Records the output unit's input, after each block. Thread: render.
tlv::au::Status tap(void*, uint32_t* flags, const tlv::au::TimeStamp*, uint32_t, uint32_t frames,
                    tlv::au::AudioBufferList* data) {
  if ((*flags & tlv::au::RenderPost) == 0 || data == nullptr || data->numberBuffers < 2) return tlv::au::NoErr;
  const float* channels[2] = {static_cast<const float*>(data->buffers[0].data),
                              static_cast<const float*>(data->buffers[1].data)};
  TAP.write(channels, frames);
  return tlv::au::NoErr;
}

bool read_file(const std::string& path, std::string* text) {
  std::ifstream in(path);
  if (!in) return false;
  std::stringstream s;
  s << in.rdbuf();
  *text = s.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  tlv_bridge_init();
  std::string resources = TLV_RESOURCES_DIR;
  int frames = 512;
  static const option longs[] = {{"resources", required_argument, nullptr, 'r'},
                                 {"block", required_argument, nullptr, 'b'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {nullptr, 0, nullptr, 0}};
  for (int opt; (opt = getopt_long(argc, argv, "r:b:h", longs, nullptr)) != -1;) {
    switch (opt) {
      case 'r': resources = optarg; break;
      case 'b': frames = std::atoi(optarg); break;
      default: usage(); return 2;
    }
  }
  if (argc - optind != 3 || frames < 16 || frames > 8192) {
    usage();
    return 2;
  }
  const std::string script = argv[optind], out = argv[optind + 1];
  const double seconds = std::atof(argv[optind + 2]);
  std::string text;
  if (!read_file(script, &text)) {
    std::fprintf(stderr, "talvoro-render: cannot read %s\n", script.c_str());
    return 1;
  }
  if (!(seconds > 0 && seconds < 3600)) {
    std::fprintf(stderr, "talvoro-render: SECONDS must be between 0 and 3600\n");
    return 2;
  }

  CPPBridge::installSchemeHooks();
  tlv::NativeScheme::SINGLETON.initLLVM(resources, tlv::ProcessOptions().userLibrary());
  setenv("TLV_AUDIO_DRIVER", "offline", 1);
  tlv::AUHost::FRAMES.store(frames);
  tlv::AUHost::AUDIOUNIT_QUEUE.store(1);
  tlv::AUHost& host = tlv::AUHost::singleton;
  host.start();
  if (!TAP.open(out, uint32_t(tlv::AUHost::SAMPLERATE.load()), 2, uint32_t(frames))) {
    std::fprintf(stderr, "talvoro-render: cannot write %s\n", out.c_str());
    host.shutdown();
    return 1;
  }
  host.getGraph()->addRenderNotify(&tap, nullptr);

  tlv::ProcessOptions options;
  options.bindAddress = "127.0.0.1";
  std::unique_ptr<tlv::SchemeInterface> process;
  for (int port = FIRST_PORT; port <= LAST_PORT && !process; ++port) {
    auto p = std::make_unique<tlv::SchemeInterface>(resources, "primary process", port, options);
    if (p->start()) process = std::move(p);
  }
  if (!process) {
    std::fprintf(stderr, "talvoro-render: no loopback port for the process\n");
    host.shutdown();
    return 1;
  }
  while (!process->isReady()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  process->createSchemeTask(new std::string(text), "talvoro-render", tlv::EVAL_SILENT);

  const uint64_t end = tlv::AUHost::now() + uint64_t(seconds * tlv::AUHost::SAMPLERATE.load());
  while (tlv::AUHost::now() < end) {
    while (!process->isIdle()) std::this_thread::sleep_for(std::chrono::microseconds(20));
    if (!host.runBlocks(1)) break;
  }
  process->stop();
  process.reset();
  host.shutdown();
  const uint64_t written = TAP.frames();
  TAP.close();
  std::printf("talvoro-render: wrote %llu frames to %s\n", static_cast<unsigned long long>(written), out.c_str());
  return 0;
}
