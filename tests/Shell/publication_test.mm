// Publication of the processes over mDNS, seen by avahi-browse on a bus
// and an avahi daemon of the test's own, on loopback only; talvoro runs
// headless with "discovery" on, and without it.
// Thread: the test's; the bus, the daemon and talvoro run in their own
// processes.
#import <AppKit/AppKit.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../SchemeInterface/ProcessFixture.h"
#include "../support/LoopbackAvahi.h"
#include "DiscoveryLibrary.h"
#include "ObjCBridge/BridgeInit.h"
#include "ShellProgram.h"

namespace tlv_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class PublicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This program's run of the test and its whole run may be at work together.
    const std::string missing = avahi_.unavailable({"avahi-browse"});
    if (!missing.empty()) GTEST_SKIP() << missing;
    tlv_bridge_init();
    pool_ = [[NSAutoreleasePool alloc] init];
    folder_ = make_temp_dir("mdns");
    const std::string failed = avahi_.start(folder_);
    ASSERT_EQ(failed, "");
  }
  void TearDown() override {
    avahi_.stop();
    if (pool_) [pool_ drain];
    std::error_code ec;
    if (!folder_.empty()) fs::remove_all(folder_, ec);
  }
  static std::string run_output(const std::string& command) { return LoopbackAvahi::run_output(command); }
  template <class F>
  static bool eventually(F condition) {
    return LoopbackAvahi::eventually(condition);
  }
  // The preferences in the test's library folder with "discovery" as given.
  std::string library(bool discovery) {
    return discovery_library((folder_ / (discovery ? "on" : "off")).string(), discovery);
  }

  LoopbackAvahi avahi_;
  NSAutoreleasePool* pool_ = nil;
  fs::path folder_;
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
                             {{"DBUS_SYSTEM_BUS_ADDRESS", avahi_.address()}});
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
