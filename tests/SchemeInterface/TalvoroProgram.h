// The talvoro program as tests run it: headless on the null device, both
// processes on loopback ports, its output in a file; what it uses (memory,
// processor time) read from /proc.
// Thread: the test's.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "EvalClient.h"

namespace tlv_test {

struct running_program {
  pid_t pid = -1;
  std::string output_path;
  std::string output() const {
    std::ifstream in(output_path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Resident memory, in bytes.
  int64_t residentBytes() const {
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    int64_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGE_SIZE);
  }
  // Processor time used so far (user and system), in seconds.
  double cpuSeconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    for (int i = 0; i < 11; i++) fields >> skip;  // state .. cmajflt
    long utime = 0, stime = 0;
    fields >> utime >> stime;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  bool alive() const { return pid > 0 && kill(pid, 0) == 0; }
};

struct launch_options {
  int primary = 0;
  int utility = 0;
  std::vector<std::pair<std::string, std::string>> environment;  // set in the program only
  rlim_t openFiles = 0;  // a lower descriptor limit for the program (0: as inherited)
  std::string library = "/nonexistent";  // the user library folder (-l), whose IR files load at start
};

// Starts talvoro with its processes on loopback; its output goes to a file.
inline running_program launch(const launch_options& o) {
  running_program r;
  r.output_path = "/tmp/talvoro-test-" + std::to_string(getpid()) + "-" + std::to_string(o.primary) + ".out";
  r.pid = fork();
  if (r.pid == 0) {
    FILE* out = std::freopen(r.output_path.c_str(), "w", stdout);
    (void)out;
    dup2(fileno(stdout), 2);
    setenv("TLV_AUDIO_DRIVER", "null", 1);  // the clock runs on the timer device
    for (const auto& [name, value] : o.environment) setenv(name.c_str(), value.c_str(), 1);
    if (o.openFiles > 0) {
      rlimit files{o.openFiles, o.openFiles};
      setrlimit(RLIMIT_NOFILE, &files);
    }
    std::string p = std::to_string(o.primary), u = std::to_string(o.utility);
    execl(TALVORO_BINARY, TALVORO_BINARY, "-r", TLV_RESOURCES_DIR, "-p", p.c_str(), "-u", u.c_str(), "-a",
          "127.0.0.1", "-l", o.library.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return r;
}

inline running_program launch(int primary, int utility) {
  launch_options o;
  o.primary = primary;
  o.utility = utility;
  return launch(o);
}

inline int stop(running_program& r, int sig) {
  kill(r.pid, sig);
  int status = 0;
  waitpid(r.pid, &status, 0);
  return status;
}

// The port a process of the program bound, from its output, once it has.
inline int bound_port(const running_program& r, const std::string& name) {
  const std::string key = "Process " + name + " listens on port ";
  for (int i = 0; i < 1200; i++) {
    std::string out = r.output();
    size_t at = out.find(key);
    if (at != std::string::npos && out.find('\n', at) != std::string::npos)
      return std::atoi(out.c_str() + at + key.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

// Connects to a process of the program once it has bound its port.
inline std::unique_ptr<EvalClient> connect_when_up(const running_program& r, const std::string& name) {
  int port = bound_port(r, name);
  auto c = std::make_unique<EvalClient>();
  if (port > 0 && c->connectTo(port)) return c;
  return nullptr;
}

inline int base_port() {
  std::random_device rd;
  return 30000 + static_cast<int>(rd() % 9000);
}

}  // namespace tlv_test
