// talvoro, headless: sets up the native compiler over the user's library
// folder, starts the audio host (its clock runs from the start, on the null
// device when no sound card opens), then "primary process" and
// "utility process" with their evaluation servers, serves the main thread's
// work (node creation and connection) until SIGINT or SIGTERM, then stops
// every process once and the host. The log window's lines and the system
// log's go to standard output.
// Thread: main (start-up, the main-thread work, shut-down); one thread waits
// for the signals; the processes' own threads run inside them.
#include <getopt.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "AUHost/AUHost.h"
#include "AUHost/AudioFrames.h"
#include "CPPBridge/CPPBridge.h"
#include "MIDIRouter/MIDIRouter.h"
#include "ObjCBridge/BridgeInit.h"
#include "NativeScheme/NativeScheme.h"
#include "SchemeInterface/SchemeInterface.h"
#include "platform/audiodriver/AudioDriver.h"
#include "platform/mainthread/MainThread.h"
#include "scheme/scheme_hooks.h"

namespace {

constexpr int LAST_PORT = 64999;

struct settings {
  std::string resources;
  int primaryPort = 7010;
  int utilityPort = 7021;
  tlv::ProcessOptions process;
};

void usage(FILE* to) {
  std::fprintf(to,
               "usage: talvoro [-r DIR] [-p PORT] [-u PORT] [-a ADDRESS] [-l DIR]\n"
               "  -r, --resources DIR     the resources folder (init.scm and the library files)\n"
               "  -p, --primary-port N    port of \"primary process\" (7010)\n"
               "  -u, --utility-port N    port of \"utility process\" (7021)\n"
               "  -a, --address ADDRESS   IPv4 address the ports listen on (every interface)\n"
               "  -l, --user-library DIR  the user's library folder\n"
               "  -h, --help              print this text\n"
               "TLV_AUDIO_DRIVER chooses the output device (auto, null, rtaudio, jack, offline),\n"
               "TLV_AUDIO_FRAMES the block size in frames (16 to 8192; 512), TLV_MIDI_BACKEND\n"
               "the MIDI back end (alsa, jack, none), TLV_MEMORY_LIMIT each interpreter's\n"
               "memory limit in MiB.\n");
}

bool has_init(const std::filesystem::path& folder) {
  std::error_code ec;
  return std::filesystem::exists(folder / "init.scm", ec);
}

// The resources folder next to the binary, else the source tree's.
std::string default_resources() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && has_init(exe.parent_path() / "resources")) return (exe.parent_path() / "resources").string();
  return TLV_RESOURCES_DIR;
}

// Reads the command line into s; the exit status to stop with, or -1 to run.
int parse(int argc, char** argv, settings& s) {
  static const option longs[] = {{"resources", required_argument, nullptr, 'r'},
                                 {"primary-port", required_argument, nullptr, 'p'},
                                 {"utility-port", required_argument, nullptr, 'u'},
                                 {"address", required_argument, nullptr, 'a'},
                                 {"user-library", required_argument, nullptr, 'l'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {nullptr, 0, nullptr, 0}};
  int opt;
  while ((opt = getopt_long(argc, argv, "r:p:u:a:l:h", longs, nullptr)) != -1) {
    switch (opt) {
      case 'r': s.resources = optarg; break;
      case 'p': s.primaryPort = std::atoi(optarg); break;
      case 'u': s.utilityPort = std::atoi(optarg); break;
      case 'a': s.process.bindAddress = optarg; break;
      case 'l': s.process.userLibraryFolder = optarg; break;
      case 'h': usage(stdout); return 0;
      default: usage(stderr); return 2;
    }
  }
  if (s.resources.empty()) s.resources = default_resources();
  if (optind == argc) return -1;
  std::fprintf(stderr, "talvoro: takes no arguments besides options, not \"%s\"\n", argv[optind]);
  usage(stderr);
  return 2;
}

// Headless, the system log is standard output too, through the log bridge
// so that its lines never break into another's.
void route_system_log() {
  scheme_hooks hooks = scheme_get_hooks();
  hooks.system_log = CPPBridge::log;
  scheme_set_hooks(hooks);
}

// The device the sample clock runs on, in one line, and the reason first
// when the chosen driver was not a driver's name or the block size no block
// size. The audio-unit queue is on, as for talvoro-render, so a score that
// renders offline plays the same here.
void start_audio_host() {
  std::string problem;
  tlv::audio::selectedDriverName(tlv::AUHost::AUDIO_DRIVER, &problem);
  if (!problem.empty()) CPPBridge::error(problem.c_str());
  problem.clear();
  tlv::AUHost::FRAMES.store(tlv::selectedAudioFrames(tlv::AUHost::FRAMES.load(), &problem));
  if (!problem.empty()) CPPBridge::error(problem.c_str());
  tlv::AUHost::AUDIOUNIT_QUEUE.store(1);
  tlv::AUHost& host = tlv::AUHost::singleton;
  host.start();
  const std::string kind = host.driverKind();
  char line[256];
  std::snprintf(line, sizeof line, "The sample clock runs on %s (%s%s), %u frames a block at %d Hz",
                host.deviceName().c_str(), kind.c_str(), kind == "null" ? ", a timer at the real rate" : "",
                host.devicePeriod(), tlv::AUHost::SAMPLERATE.load());
  CPPBridge::log(line);
}

// The alert "Cannot Bind To Port", answered with its default button.
void cannot_bind(int port) {
  char text[640];
  std::snprintf(text, sizeof text,
                "Cannot Bind To Port\nThis is because you are (a) running another instance of Talvoro. Close the "
                "other instance and restart. (b) another application is using port %d or (c) OSX has not released "
                "port %d after a previous instance of Talvoro crashed in which case you will need to wait and try "
                "again later.\n[Try Next Port]\n",
                port, port);
  CPPBridge::append(CPPBridge::Style::error, text);
}

// Makes a process, trying the next port while one cannot be bound.
std::unique_ptr<tlv::SchemeInterface> new_process(const settings& s, const std::string& name, int port) {
  if (name.empty() || port < 1025 || port > LAST_PORT) return nullptr;
  for (; port <= LAST_PORT; port++) {
    auto process = std::make_unique<tlv::SchemeInterface>(s.resources, name, port, s.process);
    if (process->start()) {
      CPPBridge::notification(("Created Process: " + name).c_str());
      // Headless there is no REPL connection to name the port that bound.
      CPPBridge::log(("Process " + name + " listens on port " + std::to_string(port)).c_str());
      return process;
    }
    cannot_bind(port);
  }
  CPPBridge::error(("No port left to start " + name).c_str());
  return nullptr;
}

// Every distinct process of the registry, in registry order, once.
void stop_all() {
  std::set<tlv::SchemeInterface*> done;
  for (size_t i = 0; i < tlv::SchemeInterface::instanceCount(); i++) {
    tlv::SchemeInterface* p = tlv::SchemeInterface::I(static_cast<int>(i));
    if (done.insert(p).second) p->stop();
  }
  CPPBridge::log("Terminate....");
}

}  // namespace

int main(int argc, char** argv) {
  tlv_bridge_init();
  settings s;
  if (int status = parse(argc, argv, s); status >= 0) return status;
  CPPBridge::installSchemeHooks();
  route_system_log();
  // Every thread inherits the mask, so the signals reach only sigwait below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  tlv::NativeScheme::SINGLETON.initLLVM(s.resources, s.process.userLibrary());

  // The output device ($TLV_AUDIO_DRIVER: auto, null, rtaudio, jack,
  // offline) and the block size ($TLV_AUDIO_FRAMES).
  start_audio_host();
  // The MIDI client on the ALSA sequencer or JACK ($TLV_MIDI_BACKEND).
  tlv::MIDIRouter::ensure();

  std::vector<std::unique_ptr<tlv::SchemeInterface>> processes;
  auto primary = new_process(s, "primary process", s.primaryPort);
  auto utility = primary ? new_process(s, "utility process", s.utilityPort) : nullptr;
  bool ok = primary && utility;
  if (primary) processes.push_back(std::move(primary));
  if (utility) processes.push_back(std::move(utility));

  if (ok) {
    std::thread signals([&stop_signals] {
      int sig = 0;
      sigwait(&stop_signals, &sig);
      tlv::platform::MainThread::quit();
    });
    tlv::platform::MainThread::serve();
    signals.join();
  }
  stop_all();
  tlv::AUHost::singleton.stop();
  bool all_ended = true;
  for (auto& p : processes) all_ended = all_ended && !p->isExecuterBusy();
  std::fflush(stdout);
  // An executer still inside an endless evaluation cannot be waited for.
  if (!all_ended) _exit(ok ? 0 : 1);
  processes.clear();
  tlv::AUHost::singleton.shutdown();
  tlv::MIDIRouter::release();
  return ok ? 0 : 1;
}
