// Test support for canvases without a display: a process with the engine,
// the audio host on the offline device (the test runs its blocks, so a
// scheduled drawing lands at a known clock), and every repaint a canvas
// asks for, recorded.
// Thread: the test's main thread renders the blocks; repaints are recorded
// from whichever thread asks.
#pragma once

#import <Foundation/Foundation.h>

#include <mutex>
#include <string>
#include <vector>

#include "../AUHost/OfflineHost.h"
#include "GraphicsFixture.h"
#import "Canvas/GraphicView.h"

namespace tlv_test {

struct repaint {
  void* canvas;
  double x, y, w, h;
};

class CanvasTest : public GraphicsProcessTest {
 protected:
  void SetUp() override {
    tlv_bridge_init();  // before the host's queue thread reads the bridge's hooks
    host_ = std::make_unique<OfflineHost>();
    {
      std::lock_guard<std::mutex> lock(mutex());
      recorded().clear();
    }
    tlv::canvas::REPAINT_HOOK.store(&CanvasTest::record);
    GraphicsProcessTest::SetUp();
  }
  void TearDown() override {
    GraphicsProcessTest::TearDown();
    tlv::canvas::REPAINT_HOOK.store(nullptr);
    host_.reset();
  }
  // Renders blocks of 512 frames; each block's due tasks are drawn before
  // it returns.
  void blocks(int n = 1) { ASSERT_TRUE(host_->run(n)); }
  // Schedules `callable` now with the value (Scheme text of a list).
  void task(const std::string& callable, const std::string& value, int kind = 0) {
    ASSERT_EQ(eval("(call-cpp-at-time (now) " + std::to_string(kind) + " " + callable + " " + value +
                   " (current-environment))"),
              "#t");
  }
  // The repaints asked for since the last call.
  std::vector<repaint> repaints() {
    std::lock_guard<std::mutex> lock(mutex());
    std::vector<repaint> out;
    out.swap(recorded());
    return out;
  }
  // A pixel of a canvas (x, y from the top row) as four numbers: "r g b a".
  std::string pixel(const std::string& canvas, int x, int y) {
    return eval("(gfx:get-image-pixels (gfx:get-image-from-canvas " + canvas + ") #(" + std::to_string(x) + " " +
                std::to_string(y) + "))");
  }

  std::unique_ptr<OfflineHost> host_;

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<repaint>& recorded() {
    static std::vector<repaint> r;
    return r;
  }
  static void record(void* canvas, NSRect r) {
    std::lock_guard<std::mutex> lock(mutex());
    recorded().push_back({canvas, r.origin.x, r.origin.y, r.size.width, r.size.height});
  }
};

}  // namespace tlv_test
