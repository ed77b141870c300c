// Test support for the engine's natives: a process with the bridge and the
// graphics area registered, its client, and requests refused with #f and
// the exact line they write.
// Thread: the test's main thread.
#pragma once

#include <string>
#include <vector>

#include "../ObjCBridge/BridgeFixture.h"
#include "GraphicEngine/GraphicEngine.h"

namespace tlv_test {

// A request refused with #f and the one line it writes, whole: an error
// line carries ":ERROR: " and a line feed, the log window's own lines
// neither.
struct reject_row {
  std::string request;
  std::string line;
  const char* why;
};

class GraphicsProcessTest : public BridgeProcessTest {
 protected:
  void SetUp() override {
    BridgeProcessTest::SetUp();
    startBridgeProcess(setup);
  }
  void TearDown() override {
    tlv::GraphicEngine::alias.store(true);
    BridgeProcessTest::TearDown();
  }
  void checkRejects(const std::vector<reject_row>& rows) {
    for (const reject_row& r : rows) {
      SCOPED_TRACE(r.why);
      LogCapture::get().clear();
      EXPECT_EQ(c->eval(r.request).value_or("<no reply>"), "#f") << r.request;
      std::vector<std::string> texts;
      for (const LogCapture::line& l : LogCapture::get().lines()) {
        texts.push_back(l.text);
        EXPECT_EQ(l.style, CPPBridge::Style::error) << l.text;
      }
      EXPECT_EQ(texts, std::vector<std::string>{r.line}) << r.request;
    }
  }
  // The reply to a request that must not fail.
  std::string eval(const std::string& request) { return c->eval(request).value_or("<no reply>"); }

  // Natives a test adds before the process starts.
  std::function<void(tlv::SchemeInterface&)> setup;
};

}  // namespace tlv_test
