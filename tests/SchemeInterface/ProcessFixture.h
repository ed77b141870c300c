// Test support for interpreter processes: a resources folder of the test's
// own, a process started on a free loopback port, and the log lines the
// process wrote.
// Thread: the test's main thread; the log capture is entered by any thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AUHost/AUHostClock.h"
#include "CPPBridge/CPPBridge.h"
#include "EvalClient.h"
#include "SchemeInterface/SchemeInterface.h"

namespace tlv {
// Reaches into a process for what only tests need.
class ProcessTestAccess {
 public:
  static Guard& guard(SchemeInterface& p) { return p.guard; }
  static size_t queued(SchemeInterface& p) {
    GuardLock lock(p.guard);
    return p.tasks.size();
  }
  static CM* callback(SchemeInterface& p) { return p.callbackCallable.get(); }
};
}  // namespace tlv

namespace tlv_test {

// Every append of the log bridge, in order.
class LogCapture {
 public:
  static LogCapture& get() {
    static LogCapture capture;
    return capture;
  }
  static void sink(CPPBridge::Style style, const char* text, size_t n) {
    LogCapture& c = get();
    std::lock_guard<std::mutex> lock(c.mutex_);
    c.lines_.push_back({style, std::string(text, n)});
  }
  struct line {
    CPPBridge::Style style;
    std::string text;
  };
  std::vector<line> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }
  // Waits until a line contains `part`.
  bool waitFor(const std::string& part, std::chrono::milliseconds wait = std::chrono::milliseconds(5000)) {
    auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
      for (const line& l : lines())
        if (l.text.find(part) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<line> lines_;
};

// A reply as a table row expects it: exactly, or, for an expectation ending
// in '*', only its beginning.
inline bool reply_matches(const std::string& got, const std::string& expected) {
  if (!expected.empty() && expected.back() == '*')
    return got.compare(0, expected.size() - 1, expected, 0, expected.size() - 1) == 0;
  return got == expected;
}

// One evaluation request of a table and the reply it must get.
struct call_row {
  std::string request;
  std::string reply;  // ending in '*': the reply only begins so
  const char* why;
};

// Sends each row's request on the client and checks its reply.
inline void check_calls(EvalClient& client, const std::vector<call_row>& rows) {
  for (const call_row& r : rows) {
    SCOPED_TRACE(r.why);
    const std::string got = client.eval(r.request).value_or("<no reply>");
    EXPECT_TRUE(reply_matches(got, r.reply)) << r.request << " -> " << got;
  }
}

inline std::filesystem::path make_temp_dir(const std::string& tag) {
  std::string pattern = (std::filesystem::temp_directory_path() / ("tlv-" + tag + "-XXXXXX")).string();
  char* made = mkdtemp(pattern.data());
  return made ? std::filesystem::path(made) : std::filesystem::path();
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// A first port to try, spread so that test processes running side by side
// rarely collide; collisions move on to the next port.
inline int first_test_port() {
  std::random_device rd;
  return 40000 + static_cast<int>(rd() % 20000);
}

// Puts the sample clock back as it was: a test that advances it (to end a
// deadline) must not change what later tests of the same program see, such
// as the greeting's prompt.
class ClockRestorer {
 public:
  ClockRestorer() : saved_(tlv::AUHostClock::TIME.load()) {}
  ~ClockRestorer() { tlv::AUHostClock::TIME.store(saved_); }
  ClockRestorer(const ClockRestorer&) = delete;
  ClockRestorer& operator=(const ClockRestorer&) = delete;

 private:
  uint64_t saved_;
};

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CPPBridge::installSchemeHooks();
    CPPBridge::setSink(LogCapture::sink);
    LogCapture::get().clear();
    resources = make_temp_dir("res");
    userLibrary = resources / "user-library";
    write_file(resources / "init.scm", "(define *init-loaded* #t)\n");
  }
  void TearDown() override {
    processes.clear();
    std::error_code ec;
    std::filesystem::remove_all(resources, ec);
  }

  // The system's own resources folder in place of the bare init.scm (its
  // library defines list and the rest).
  void copyResources(const std::filesystem::path& from) {
    std::filesystem::copy(from, resources,
                          std::filesystem::copy_options::overwrite_existing | std::filesystem::copy_options::recursive);
  }

  // Starts a process on the first free loopback port from a random base.
  // `setup` runs on the new object before start (natives a test adds).
  tlv::SchemeInterface* startProcess(const std::string& name = "test process", bool libraries = false,
                                     const std::function<void(tlv::SchemeInterface&)>& setup = nullptr) {
    tlv::ProcessOptions o;
    o.bindAddress = "127.0.0.1";
    o.loadLibraries = libraries;
    o.userLibraryFolder = userLibrary.string();
    int port = first_test_port();
    for (int tries = 0; tries < 50; tries++, port++) {
      auto p = std::make_unique<tlv::SchemeInterface>(resources.string(), name, port, o);
      if (setup) setup(*p);
      if (p->start()) {
        processes.push_back(std::move(p));
        return processes.back().get();
      }
    }
    ADD_FAILURE() << "no free port";
    return nullptr;
  }

  // A connected client past its greeting.
  std::unique_ptr<EvalClient> client(tlv::SchemeInterface* p) {
    auto c = std::make_unique<EvalClient>(p->getPort());
    EXPECT_TRUE(c->connected());
    EXPECT_TRUE(c->reply().has_value()) << "greeting";
    return c;
  }

  ClockRestorer clock;  // first member: restored after the processes are gone
  std::filesystem::path resources, userLibrary;
  std::vector<std::unique_ptr<tlv::SchemeInterface>> processes;
};

}  // namespace tlv_test
