// Test support for the bridge object: its port opened once for the test
// program on a free loopback port (which "io:send-port-message" then
// addresses), a process named "primary process" with the bridge's
// globals, and waiting for what a queued evaluation changes.
// Thread: the test's main thread.
#pragma once

#import <Foundation/Foundation.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "BridgeFixture.h"
#include "NativeScheme/NativeScheme.h"
#import "ObjCBridge/OBJCBridge.h"

namespace tlv_test {

// The bridge's port for this program; -1 when none could be opened.
inline int bridge_port() {
  static const int port = [] {
    std::random_device rd;
    for (int tries = 0; tries < 50; tries++) {
      const int p = 20000 + static_cast<int>(rd() % 20000);
      setenv("TLV_BRIDGE_PORT", std::to_string(p).c_str(), 1);
      unsetenv("TLV_BRIDGE_SEND_PORT");
      if (tlv_bridge_open("127.0.0.1")) return p;
    }
    return -1;
  }();
  return port;
}

inline OBJCBridge* the_bridge() { return static_cast<OBJCBridge*>(tlv::NativeScheme::BRIDGE.load()); }

// Evaluates `request` until it answers `expected` (a task queued elsewhere
// may still be on its way); the last answer.
inline std::string eval_until(EvalClient& c, const std::string& request, const std::string& expected,
                              std::chrono::milliseconds wait = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + wait;
  std::string got;
  do {
    got = c.eval(request).value_or("<no reply>");
    if (got == expected) return got;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < end);
  return got;
}

// How many log lines hold `part`.
inline size_t log_count(const std::string& part) {
  size_t n = 0;
  for (const LogCapture::line& l : LogCapture::get().lines())
    if (l.text.find(part) != std::string::npos) n++;
  return n;
}

inline bool log_count_reaches(const std::string& part, size_t count,
                              std::chrono::milliseconds wait = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (log_count(part) < count && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return log_count(part) >= count;
}

class BridgeObjectTest : public BridgeProcessTest {
 protected:
  void SetUp() override {
    BridgeProcessTest::SetUp();
    pool_ = [[NSAutoreleasePool alloc] init];
    ASSERT_GT(bridge_port(), 0) << "no port for the bridge";
    p = startProcess("primary process", false, setup_);
    ASSERT_NE(p, nullptr);
    c = client(p);
  }
  void TearDown() override {
    BridgeProcessTest::TearDown();
    [pool_ drain];
  }
  std::string eval(const std::string& request) { return c->eval(request).value_or("<no reply>"); }

  std::function<void(tlv::SchemeInterface&)> setup_;  // a test's own natives, set before SetUp runs
  NSAutoreleasePool* pool_ = nil;
};

}  // namespace tlv_test
