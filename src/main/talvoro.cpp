// talvoro: reads its options, decides first whether it runs windowed (an X
// display opens, unless --headless; --windows insists on one) or headless,
// and runs the application shell: start-up in its order (MIDI router,
// preferences, splash, native compiler, audio host, log window, the two
// processes) after the bridge's port, the main loop until SIGINT, SIGTERM
// or Quit, then shut-down.
// Headless, the log window's lines and the system log go to standard output.
// Thread: main; the signals are blocked in every thread and waited for by one.
#include <getopt.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "ObjCBridge/BridgeInit.h"
#include "Shell/Shell.h"
#include "Shell/ShellRules.h"

namespace {

struct settings {
  tlv::shell::ShellOptions shell;
  bool headless = false;
  bool windows = false;
};

void usage(FILE* to) {
  std::fprintf(to,
               "usage: talvoro [-r DIR] [-p PORT] [-u PORT] [-a ADDRESS] [-l DIR] [--headless | --windows] [FILE...]\n"
               "  -r, --resources DIR     the resources folder (init.scm and the library files)\n"
               "  -p, --primary-port N    port of \"primary process\" (7010)\n"
               "  -u, --utility-port N    port of \"utility process\" (7021)\n"
               "  -a, --address ADDRESS   IPv4 address the ports listen on (every interface)\n"
               "  -l, --user-library DIR  the user's library folder (talvoro.plist, your .scm and .ir files)\n"
               "      --headless          no windows, even with an X display\n"
               "      --windows           windows, or status 2 when no X display opens\n"
               "  -h, --help              print this text\n"
               "Each FILE opens in the editor (with windows only).\n"
               "TLV_AUDIO_DRIVER chooses the output device (auto, null, rtaudio, jack, offline),\n"
               "TLV_AUDIO_FRAMES the block size in frames (16 to 8192; over the \"audio_frames\"\n"
               "preference), TLV_MIDI_BACKEND the MIDI back end (alsa, jack, none),\n"
               "TLV_MEMORY_LIMIT each interpreter's memory limit in MiB, TLV_BRIDGE_PORT the port\n"
               "port messages arrive on (7008, on the -a address) and TLV_BRIDGE_SEND_PORT the one\n"
               "io:send-port-message sends to (the same).\n");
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
  enum { HEADLESS = 1000, WINDOWS };
  static const option longs[] = {{"resources", required_argument, nullptr, 'r'},
                                 {"primary-port", required_argument, nullptr, 'p'},
                                 {"utility-port", required_argument, nullptr, 'u'},
                                 {"address", required_argument, nullptr, 'a'},
                                 {"user-library", required_argument, nullptr, 'l'},
                                 {"headless", no_argument, nullptr, HEADLESS},
                                 {"windows", no_argument, nullptr, WINDOWS},
                                 {"help", no_argument, nullptr, 'h'},
                                 {nullptr, 0, nullptr, 0}};
  int opt;
  while ((opt = getopt_long(argc, argv, "r:p:u:a:l:h", longs, nullptr)) != -1) {
    switch (opt) {
      case 'r': s.shell.resources = optarg; break;
      case 'p': s.shell.primaryPort = std::atoi(optarg); break;
      case 'u': s.shell.utilityPort = std::atoi(optarg); break;
      case 'a': s.shell.process.bindAddress = optarg; break;
      case 'l': s.shell.process.userLibraryFolder = optarg; break;
      case HEADLESS: s.headless = true; break;
      case WINDOWS: s.windows = true; break;
      case 'h': usage(stdout); return 0;
      default: usage(stderr); return 2;
    }
  }
  if (s.shell.resources.empty()) s.shell.resources = default_resources();
  if (s.headless && s.windows) {
    std::fprintf(stderr, "talvoro: --headless and --windows exclude each other\n");
    return 2;
  }
  for (int i = optind; i < argc; i++) s.shell.files.push_back(argv[i]);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  tlv_bridge_init();
  settings s;
  if (int status = parse(argc, argv, s); status >= 0) return status;
  // Decided before anything else: NSApplication without a display raises
  // and ends the program.
  std::string display;
  const bool opens = !s.headless && tlv::shell::display_opens(&display);
  switch (tlv::shell::choose_mode(s.headless, s.windows, opens)) {
    case tlv::shell::Mode::refuse:
      std::fprintf(stderr, "talvoro: --windows: cannot open the X display \"%s\"\n", display.c_str());
      return 2;
    case tlv::shell::Mode::windowed: s.shell.windowed = true; break;
    case tlv::shell::Mode::headless: s.shell.windowed = false; break;
  }
  if (!s.shell.windowed && !s.shell.files.empty()) {
    std::fprintf(stderr, "talvoro: \"%s\": files open in the editor, which a run without windows has not\n",
                 s.shell.files.front().c_str());
    return 2;
  }
  // Every thread inherits the mask, so the signals reach only the shell's
  // waiting thread.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Port messages from the start, before any process: a port that is taken
  // is an error line, and the run goes on without.
  tlv_bridge_open(s.shell.process.bindAddress.c_str());
  return tlv::shell::run(s.shell);
}
