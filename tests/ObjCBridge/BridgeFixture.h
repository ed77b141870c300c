// Test support for the bridge's natives: the bridge started before the log
// hooks, one process with the natives registered, and its client.
// Thread: the test's main thread.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../SchemeInterface/ProcessFixture.h"
#include "ObjCBridge/BridgeInit.h"

namespace tlv_test {

// What the test program writes to standard output or standard error while
// it lives (the process's executer writes there too).
class OutputCapture {
 public:
  explicit OutputCapture(FILE* stream)
      : stream_(stream),
        fd_(fileno(stream)),
        path_(std::filesystem::temp_directory_path() /
              ("tlv-msg-out-" + std::to_string(getpid()) + "-" + std::to_string(fd_))) {
    std::fflush(stream_);
    saved_ = dup(fd_);
    FILE* f = std::fopen(path_.c_str(), "w");
    dup2(fileno(f), fd_);
    std::fclose(f);
  }
  ~OutputCapture() {
    restore();
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  std::string text() {
    restore();
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stream_);
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
  }
  FILE* stream_;
  int fd_;
  std::filesystem::path path_;
  int saved_ = -1;
};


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
  // Allocates until the dead cells holding objects are reused and `count`
  // reaches `target` (or enough rounds have run). Each round may take long
  // under the sanitizers; a missing reply would shift every later one.
  void collectUntil(const std::atomic<int>& count, int target) {
    for (int round = 0; round < 50 && count.load() < target; round++)
      ASSERT_TRUE(c->eval("(let loop ((i 0)) (if (< i 100000) (begin (cons i i) (loop (+ i 1)))))",
                          std::chrono::seconds(60))
                      .has_value());
  }

  tlv::SchemeInterface* p = nullptr;
  std::unique_ptr<EvalClient> c;
};

}  // namespace tlv_test
