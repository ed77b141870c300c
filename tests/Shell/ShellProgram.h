// The talvoro program as the shell's tests run it: its own options (resources,
// user library, --headless or --windows), its output in a file, stopped by a
// signal; and waiting for what its output or a process answers.
// Thread: the test's.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../SchemeInterface/EvalClient.h"

namespace tlv_test {

struct shell_program {
  pid_t pid = -1;
  std::string output_path;
  int primary = 0;
  std::string output() const {
    std::ifstream in(output_path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Waits until the output holds `part`.
  bool waitFor(const std::string& part, std::chrono::milliseconds wait = std::chrono::seconds(60)) const {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
      if (output().find(part) != std::string::npos) return true;
      if (kill(pid, 0) != 0) return output().find(part) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Signals the program and answers its wait status.
  int stop(int sig = SIGTERM) {
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }
  int wait() {
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }
  ~shell_program() {
    if (pid > 0) stop(SIGKILL);
    std::remove(output_path.c_str());
  }
};

inline bool port_is_free(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool free = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return free;
}

// A primary port from a random base whose utility port (11 above) and the
// few after each are free now: a windowed run meets a port in use with an
// alert that waits for a person.
inline int random_base_port() {
  std::random_device rd;
  for (;;) {
    const int port = 20000 + static_cast<int>(rd() % 9000) * 2;
    bool free = true;
    for (int p : {port, port + 1, port + 5, port + 11}) free = free && port_is_free(p);
    if (free) return port;
  }
}

// Starts talvoro with both processes on loopback ports from `primary` (the
// utility process 11 above it) and the extra arguments.
inline std::unique_ptr<shell_program> launch_shell(int primary, const std::vector<std::string>& extra,
                                                   const std::vector<std::pair<std::string, std::string>>& env = {},
                                                   bool keepDisplay = false) {
  auto r = std::make_unique<shell_program>();
  r->primary = primary;
  r->output_path = "/tmp/tlv-shell-" + std::to_string(getpid()) + "-" + std::to_string(primary) + ".out";
  r->pid = fork();
  if (r->pid == 0) {
    if (!std::freopen(r->output_path.c_str(), "w", stdout)) _exit(126);
    dup2(fileno(stdout), 2);
    setenv("TLV_AUDIO_DRIVER", "null", 1);
    if (!keepDisplay) unsetenv("DISPLAY");
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<std::string> args = {TALVORO_BINARY, "-p", std::to_string(primary), "-u", std::to_string(primary + 11),
                                     "-a", "127.0.0.1"};
    bool resources = false;
    for (const std::string& e : extra) resources = resources || e == "-r";
    if (!resources) args.insert(args.end(), {"-r", TLV_RESOURCES_DIR});
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(TALVORO_BINARY, argv.data());
    _exit(127);
  }
  return r;
}

// A client of the process on `port` once start-up is done (the shell's own
// connections to the processes are made then), past its greeting.
inline std::unique_ptr<EvalClient> connect_to(const shell_program& p, int port) {
  if (!p.waitFor("listens on port " + std::to_string(port)) || !p.waitFor("Start-up: done")) return nullptr;
  auto c = std::make_unique<EvalClient>();
  if (!c->connectTo(port) || !c->reply(std::chrono::seconds(60))) return nullptr;
  return c;
}

// Evaluates `request` until it answers `expected` (what another process
// sent may still be on its way); the last answer.
inline std::string eval_until(EvalClient& c, const std::string& request, const std::string& expected,
                              std::chrono::milliseconds wait = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + wait;
  std::string got;
  do {
    got = c.eval(request).value_or("<no reply>");
    if (got == expected) return got;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < end);
  return got;
}

inline size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

}  // namespace tlv_test
