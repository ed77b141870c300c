// Discovery on a bus and an avahi daemon of the test's own, on loopback
// only: a headless talvoro with "discovery" on finds a service avahi-publish
// announces, resolved to its host and port, and lets it go once when the
// announcement ends.
// Thread: the test's; the bus, the daemon, avahi-publish and talvoro run in
// their own processes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "../SchemeInterface/ProcessFixture.h"
#include "../Shell/DiscoveryLibrary.h"
#include "../Shell/ShellProgram.h"
#include "../support/LoopbackAvahi.h"

namespace tlv_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = avahi_.unavailable({"avahi-publish"});
    if (!missing.empty()) GTEST_SKIP() << missing;
    folder_ = make_temp_dir("discovery");
    const std::string failed = avahi_.start(folder_);
    ASSERT_EQ(failed, "");
  }
  void TearDown() override {
    LoopbackAvahi::end(publish_);
    avahi_.stop();
    std::error_code ec;
    if (!folder_.empty()) fs::remove_all(folder_, ec);
  }

  LoopbackAvahi avahi_;
  fs::path folder_;
  pid_t publish_ = -1;
};

TEST_F(DiscoveryTest, AServiceIsFoundResolvedAndLetGoOnce) {
  const std::string name = "primary process:4242:vm";
  const std::string in_procs = "(objc:call (objc:call (objc:call (objc:call *objc:bridge* \"dictionary\") "
                               "\"objectForKey:\" \"distributed_procs\") \"allKeys\") \"containsObject:\" \"" +
                               name + "\")";
  publish_ = LoopbackAvahi::spawn({"avahi-publish", "-s", name, "_talvoroipc._tcp", "7010"},
                                  (folder_ / "publish.log").string());
  const int base = random_base_port();
  const int bridge = base + 5;  // free, as random_base_port checked
  auto d = launch_shell(base, {"-l", discovery_library((folder_ / "library").string(), true), "--headless"},
                        {{"DBUS_SYSTEM_BUS_ADDRESS", avahi_.address()}, {"TLV_BRIDGE_PORT", std::to_string(bridge)}});
  auto c = connect_to(*d, base);
  ASSERT_NE(c, nullptr) << d->output();
  // The search starts a while after the bridge opens: what it will find is
  // not there before.
  const std::string before = c->eval(in_procs).value_or("<no reply>");
  if (d->output().find("Starting Search for Bonjour Services") == std::string::npos) {
    EXPECT_EQ(before, "0") << "found before the search began";
  }

  char host[256] = {};
  gethostname(host, sizeof host - 1);
  const std::string found = "Found process:\"" + name + "\" hostname:" + std::string(host) + ".local port:7010";
  ASSERT_TRUE(d->waitFor(found, 90s)) << d->output();
  EXPECT_EQ(eval_until(*c, in_procs, "1"), "1") << "kept under its name";
  EXPECT_EQ(count_of(d->output(), found), 1u) << "resolved once, seen on however many interfaces";

  LoopbackAvahi::end(publish_);
  publish_ = -1;
  // The line names the service object; talvoro's own services stay.
  const std::string removed = "being removed";
  ASSERT_TRUE(d->waitFor(removed, 30s)) << d->output();
  EXPECT_EQ(eval_until(*c, in_procs, "0"), "0") << "let go";
  EXPECT_EQ(c->eval("(+ 1 2)").value_or(""), "3");
  EXPECT_EQ(count_of(d->output(), removed), 1u) << "its removal reported once\n" << d->output();
  EXPECT_EQ(d->stop(), 0);
}

}  // namespace
}  // namespace tlv_test
