// Test support: a private JACK server on the dummy back end (no sound card,
// timer-driven, no real-time priority), started under its own name, made the
// default server of this test program and stopped again, and the programs
// around it started the same way.
// Thread: the test's.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tlv_test {

inline bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string dirs = path;
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// fork/exec with the test's environment; stdout goes to /dev/null (JACK's
// banners), stderr is kept for diagnostics.
inline pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec: the parent has threads.
    // The child ends with the test program, even one that dies: left behind,
    // it would hold the test's output open.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// SIGTERM, then SIGKILL if it has not exited after `grace`.
inline void stop_child(pid_t pid, std::chrono::milliseconds grace = std::chrono::milliseconds(5000)) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  for (auto deadline = std::chrono::steady_clock::now() + grace; std::chrono::steady_clock::now() < deadline;) {
    if (waitpid(pid, &status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

class JackServer {
 public:
  static bool available() { return on_path("jackd") && on_path("jack_wait"); }

  JackServer() {
    if (const char* old = std::getenv("JACK_DEFAULT_SERVER")) saved_ = old;
  }
  ~JackServer() {
    stop();
    if (saved_)
      setenv("JACK_DEFAULT_SERVER", saved_->c_str(), 1);
    else
      unsetenv("JACK_DEFAULT_SERVER");
  }
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  // Starts jackd and waits (10 s at most) until it accepts clients; the
  // reason when it does not.
  std::optional<std::string> start(uint32_t rate, uint32_t period) {
    name_ = "tlvtest" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    pid_ = spawn({"jackd", "-n", name_, "--no-realtime", "-d", "dummy", "-r", std::to_string(rate), "-p",
                  std::to_string(period)});
    if (pid_ <= 0) return "fork for jackd failed";
    pid_t waiter = spawn({"jack_wait", "-w", "-t", "10"});
    if (waiter <= 0) return "fork for jack_wait failed";
    int status = 0;
    if (waitpid(waiter, &status, 0) != waiter || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return "jack server " + name_ + " (pid " + std::to_string(pid_) + ") did not come up within 10 s";
    return std::nullopt;
  }
  // A server waits 5 s for each client that vanished in the middle of a
  // cycle before it exits; killed before it is done, it never leaves JACK's
  // registry, which has room for eight servers in all.
  void stop() {
    stop_child(pid_, std::chrono::seconds(20));
    pid_ = -1;
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  pid_t pid_ = -1;
  std::optional<std::string> saved_;
};

}  // namespace tlv_test
