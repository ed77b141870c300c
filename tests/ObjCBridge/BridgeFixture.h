// Test support for the bridge's natives: the bridge started before the log
// hooks, one process with the natives registered, and its client.
// Thread: the test's main thread.
#pragma once

#include "../SchemeInterface/ProcessFixture.h"
#include "ObjCBridge/BridgeInit.h"

namespace tlv_test {

class BridgeProcessTest : public ProcessTest {
 protected:
  // `setup` adds a test's own natives before the process starts.
  void startBridgeProcess(const std::function<void(tlv::SchemeInterface&)>& setup = nullptr) {
    p = startProcess("bridge process", false, setup);
    ASSERT_NE(p, nullptr);
    c = client(p);
  }
  void SetUp() override {
    tlv_bridge_init();
    ProcessTest::SetUp();  // installs the log hooks after the bridge: the object hooks stay
  }
  void TearDown() override {
    c.reset();
    ProcessTest::TearDown();
  }
  void check(const std::vector<call_row>& rows) { check_calls(*c, rows); }

  tlv::SchemeInterface* p = nullptr;
  std::unique_ptr<EvalClient> c;
};

}  // namespace tlv_test
