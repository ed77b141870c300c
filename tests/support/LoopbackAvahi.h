// Test support: a D-Bus system bus and an avahi daemon of the test's own, on
// loopback only (no other interface, no IPv6), so nothing leaves the machine
// and no daemon of the machine's is touched. The daemon's pid file is fixed,
// so one runs per machine: a test holds a lock on a file while its daemon
// runs and skips where another daemon is already up. Both are stopped by
// their process ids.
// Thread: the test's; the bus and the daemon run in processes of their own.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace tlv_test {

class LoopbackAvahi {
 public:
  ~LoopbackAvahi() { stop(); }

  // What a shell command writes to its standard output.
  static std::string run_output(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
    return out;
  }

  // Starts a program with the test's environment, its output into a file.
  static pid_t spawn(const std::vector<std::string>& args, const std::string& output) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0) _exit(126);
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  }

  static void end(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }

  // Why no daemon of the test's own can run here, or "" when one can; then
  // the lock is held until stop(). `programs` are those the test needs.
  std::string unavailable(std::vector<std::string> programs = {}) {
    programs.insert(programs.end(), {"avahi-daemon", "dbus-daemon"});
    for (const std::string& p : programs)
      if (run_output("command -v " + p).empty()) return p + " is missing";
    lock_ = ::open("/tmp/tlv-avahi-test.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    if (lock_ < 0 || flock(lock_, LOCK_EX) != 0) return "the lock file cannot be taken";
    if (!run_output("pgrep -x avahi-daemon").empty()) return "an avahi daemon already runs here";
    return "";
  }

  // Starts the bus and the daemon with their files in `folder` and makes
  // the bus this program's system bus; "" once the daemon is up, else what
  // failed.
  std::string start(const std::filesystem::path& folder) {
    const std::string bus = (folder / "bus").string();
    std::ofstream(folder / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>system</type><listen>unix:path="
        << bus
        << "</listen><auth>EXTERNAL</auth>\n"
           "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
           "<allow receive_type=\"method_call\"/><allow receive_type=\"method_return\"/>"
           "<allow receive_type=\"error\"/><allow receive_type=\"signal\"/></policy></busconfig>\n";
    std::ofstream(folder / "avahi.conf") << "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\n"
                                            "enable-dbus=yes\n[wide-area]\nenable-wide-area=no\n"
                                            "[publish]\npublish-hinfo=no\npublish-workstation=no\n";
    address_ = "unix:path=" + bus;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    bus_ = spawn({"dbus-daemon", "--nofork", "--config-file=" + (folder / "bus.conf").string()},
                 (folder / "bus.log").string());
    if (!eventually([&] { return std::filesystem::exists(bus); })) return "the bus does not listen";
    avahi_ =
        spawn({"avahi-daemon", "-f", (folder / "avahi.conf").string(), "--no-drop-root", "--no-chroot", "--no-rlimits"},
              (folder / "avahi.log").string());
    if (!eventually([&] {
          std::ifstream in(folder / "avahi.log");
          const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
          return log.find("Server startup complete") != std::string::npos;
        }))
      return "the daemon does not start on loopback";
    return "";
  }

  void stop() {
    end(avahi_);
    end(bus_);
    avahi_ = bus_ = -1;
    if (!address_.empty()) unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    address_.clear();
    if (lock_ >= 0) ::close(lock_);
    lock_ = -1;
  }

  // The bus's address, for DBUS_SYSTEM_BUS_ADDRESS.
  const std::string& address() const { return address_; }

  template <class F>
  static bool eventually(F condition, std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
  }

 private:
  std::string address_;
  pid_t bus_ = -1, avahi_ = -1;
  int lock_ = -1;
};

}  // namespace tlv_test
