// Publication of the processes over mDNS, seen by avahi-browse: the test
// starts a D-Bus system bus of its own and an avahi daemon on loopback only
// (no other interface, no IPv6), so nothing leaves the machine and no
// daemon of the machine's is touched; talvoro runs headless with
// "discovery" on, and without it.
// Thread: the test's; the bus, the daemon and talvoro run in their own
// processes.
#import <AppKit/AppKit.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../SchemeInterface/ProcessFixture.h"
#include "ObjCBridge/BridgeInit.h"
#include "ShellProgram.h"
#import "Shell/TalvoroResources.h"

namespace tlv_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string run_output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

pid_t spawn(const std::vector<std::string>& args, const std::string& output) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (!std::freopen(output.c_str(), "w", stdout)) _exit(126);
    dup2(fileno(stdout), 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

void end(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

class PublicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (run_output("for p in avahi-daemon avahi-browse dbus-daemon; do command -v $p; done | wc -l") != "3\n")
      GTEST_SKIP() << "avahi-daemon, avahi-browse or dbus-daemon is missing";
    // One daemon at a time (its pid file is fixed): this program's run of
    // the test and its whole run may be at work together.
    lock_ = ::open("/tmp/tlv-avahi-test.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    ASSERT_GE(lock_, 0);
    ASSERT_EQ(flock(lock_, LOCK_EX), 0);
    if (run_output("pgrep -x avahi-daemon") != "") GTEST_SKIP() << "an avahi daemon already runs here";
    tlv_bridge_init();
    pool_ = [[NSAutoreleasePool alloc] init];
    folder_ = make_temp_dir("mdns");
    const std::string bus = (folder_ / "bus").string();
    std::ofstream(folder_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>system</type><listen>unix:path="
        << bus
        << "</listen><auth>EXTERNAL</auth>\n"
           "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
           "<allow receive_type=\"method_call\"/><allow receive_type=\"method_return\"/>"
           "<allow receive_type=\"error\"/><allow receive_type=\"signal\"/></policy></busconfig>\n";
    std::ofstream(folder_ / "avahi.conf") << "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\n"
                                             "enable-dbus=yes\n[wide-area]\nenable-wide-area=no\n"
                                             "[publish]\npublish-hinfo=no\npublish-workstation=no\n";
    address_ = "unix:path=" + bus;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    bus_ = spawn({"dbus-daemon", "--nofork", "--config-file=" + (folder_ / "bus.conf").string()},
                 (folder_ / "bus.log").string());
    ASSERT_TRUE(eventually([&] { return fs::exists(bus); })) << "the bus listens";
    avahi_ = spawn({"avahi-daemon", "-f", (folder_ / "avahi.conf").string(), "--no-drop-root", "--no-chroot",
                    "--no-rlimits"},
                   (folder_ / "avahi.log").string());
    ASSERT_TRUE(eventually([&] {
      std::ifstream in(folder_ / "avahi.log");
      const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      return log.find("Server startup complete") != std::string::npos;
    })) << "the daemon is up on loopback";
  }
  void TearDown() override {
    end(avahi_);
    end(bus_);
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (pool_) [pool_ drain];
    std::error_code ec;
    if (!folder_.empty()) fs::remove_all(folder_, ec);
    if (lock_ >= 0) ::close(lock_);
  }
  template <class F>
  static bool eventually(F condition, std::chrono::milliseconds wait = 10s) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
      if (condition()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return condition();
  }
  // The preferences in the test's library folder with "discovery" as given.
  std::string library(bool discovery) {
    const std::string dir = (folder_ / (discovery ? "on" : "off")).string();
    tlv::shell::ShellOptions o;
    o.resources = TLV_RESOURCES_DIR;
    o.process.userLibraryFolder = dir;
    TalvoroResources* d = [[[TalvoroResources alloc] initWithShellOptions:o] autorelease];
    [d fillDefaultsAndMigrate];
    [d->_preferences setObject:[NSNumber numberWithBool:discovery] forKey:@"discovery"];
    [d saveToFile:[d pathToFile]];
    return dir;
  }

  NSAutoreleasePool* pool_ = nil;
  fs::path folder_;
  std::string address_;
  pid_t bus_ = -1, avahi_ = -1;
  int lock_ = -1;
};

TEST_F(PublicationTest, EachProcessIsSeenWithItsPortOnlyWithDiscoveryOn) {
  struct row {
    bool discovery;
    const char* why;
  };
  const row rows[] = {{true, "discovery on: both processes, each at its port"},
                      {false, "discovery off: nothing is published"}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    const int port = random_base_port();
    auto prog = launch_shell(port, {"-l", library(r.discovery), "--headless"},
                             {{"DBUS_SYSTEM_BUS_ADDRESS", address_}});
    ASSERT_TRUE(prog->waitFor("Start-up: done")) << prog->output();
    std::string seen;
    // avahi-browse -p writes a space as \032 and a colon as \058.
    const std::string primary = "primary\\032process\\058" + std::to_string(prog->pid) + "\\058";
    const std::string utility = "utility\\032process\\058" + std::to_string(prog->pid) + "\\058";
    auto both = [&] {
      seen = run_output("avahi-browse -t -r -p _talvoroipc._tcp 2>&1");
      return seen.find(primary) != std::string::npos && seen.find(utility) != std::string::npos;
    };
    if (r.discovery) {
      ASSERT_TRUE(eventually(both)) << seen << prog->output();
      for (const auto& [name, p] : {std::pair{primary, port}, std::pair{utility, port + 11}}) {
        // A resolved line: =;lo;IPv4;NAME:PID:HOST;TYPE;DOMAIN;HOST;ADDRESS;PORT;TXT
        bool resolved = false;
        std::stringstream lines(seen);
        for (std::string l; std::getline(lines, l);)
          resolved = resolved || (l.rfind("=;lo;IPv4;", 0) == 0 && l.find(name) != std::string::npos &&
                                  l.find(";127.0.0.1;" + std::to_string(p) + ";") != std::string::npos);
        EXPECT_TRUE(resolved) << name << " at " << p << "\n" << seen;
      }
    } else {
      std::this_thread::sleep_for(1s);
      EXPECT_FALSE(both()) << seen;
    }
    EXPECT_EQ(prog->output().find("service discovery is not available"), std::string::npos) << prog->output();
    EXPECT_EQ(prog->stop(), 0);
  }
}

}  // namespace
}  // namespace tlv_test
