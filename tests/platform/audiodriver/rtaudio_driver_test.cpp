// The RtAudio back end against a private JACK server (dummy back end, started
// and stopped here) and with no server at all.
// Thread: the test thread drives the driver; the block function runs on the
// JACK server's process thread and reports through atomics.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "JackServer.h"

#include "platform/audiodriver/RtAudioDriver.h"

namespace {

using namespace std::chrono_literals;
using tlv::audio::AudioDriver;
using tlv::audio::BlockFn;
using tlv::audio::makeRtAudioDriver;
namespace au = tlv::au;

// The server's rate and period differ from what the tests ask for on purpose.
constexpr uint32_t SERVER_RATE = 48000;
constexpr uint32_t SERVER_PERIOD = 256;

// What the block function saw, written on the process thread.
struct Probe {
  std::atomic<uint32_t> expectedFrames{0};
  std::atomic<uint32_t> expectedInputs{0};
  std::atomic<uint64_t> calls{0};
  std::atomic<uint64_t> wrongFrames{0};   // nFrames != expectedFrames
  std::atomic<uint64_t> missingBuffers{0};  // a null out pointer, or input present/absent wrongly
  std::atomic<uint64_t> dirtyOutput{0};   // output not silent on entry
  std::atomic<uint32_t> lastFrames{0};
  std::atomic<float> inputSum{0.0f};

  BlockFn fn() {
    return [this](const float* const* in, float* const* out, uint32_t n) {
      lastFrames.store(n, std::memory_order_relaxed);
      if (n != expectedFrames.load(std::memory_order_relaxed)) wrongFrames.fetch_add(1);
      const uint32_t inputs = expectedInputs.load(std::memory_order_relaxed);
      if ((in == nullptr) != (inputs == 0)) missingBuffers.fetch_add(1);
      // Touch every input and output sample, so a wrongly aimed pointer
      // shows up as a sanitizer report rather than passing silently.
      float sum = 0.0f;
      for (uint32_t c = 0; in != nullptr && c < inputs; ++c) {
        if (in[c] == nullptr) {
          missingBuffers.fetch_add(1);
          continue;
        }
        for (uint32_t i = 0; i < n; ++i) sum += in[c][i];
      }
      for (uint32_t c = 0; c < 2; ++c) {
        if (out == nullptr || out[c] == nullptr) {
          missingBuffers.fetch_add(1);
          continue;
        }
        for (uint32_t i = 0; i < n; ++i) {
          if (out[c][i] != 0.0f) dirtyOutput.fetch_add(1);
          out[c][i] = 0.01f;
        }
      }
      inputSum.store(sum, std::memory_order_relaxed);
      calls.fetch_add(1, std::memory_order_release);
    };
  }

  // Polls for n more callbacks; the bound is generous, not a timing claim.
  bool waitForCalls(uint64_t n) const {
    const uint64_t target = calls.load() + n;
    for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;) {
      if (calls.load(std::memory_order_acquire) >= target) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
};

class RtAudioJackTest : public ::testing::Test {
 protected:
  void TearDown() override {
    driver.reset();  // closes the client before its server goes
    jack.stop();
  }

  void startServer() {
    const auto failure = jack.start(SERVER_RATE, SERVER_PERIOD);
    ASSERT_FALSE(failure.has_value()) << *failure;
    serverName = jack.name();
  }

  // Starts, sees callbacks of the granted period, stops, and checks that none
  // arrives after stop() returned.
  void runAndStop(Probe& probe) {
    ASSERT_EQ(driver->start(), au::NoErr);
    EXPECT_TRUE(driver->isRunning());
    ASSERT_TRUE(probe.waitForCalls(10)) << "no callbacks within 5 s; " << probe.calls.load() << " so far";
    ASSERT_EQ(driver->stop(), au::NoErr);
    EXPECT_FALSE(driver->isRunning());
    const uint64_t atStop = probe.calls.load();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(probe.calls.load(), atStop) << "the block function ran after stop() returned";
  }

  tlv_test::JackServer jack;
  std::string serverName;
  std::unique_ptr<AudioDriver> driver;
};

#define SKIP_WITHOUT_JACKD()                                                  \
  do {                                                                        \
    if (!tlv_test::JackServer::available())                                   \
      GTEST_SKIP() << "jackd or jack_wait is not on PATH (package jackd2)"; \
  } while (0)

TEST_F(RtAudioJackTest, NoServerGivesNoDriver) {
  setenv("JACK_DEFAULT_SERVER", ("tlv-none-" + std::to_string(getpid())).c_str(), 1);
  EXPECT_EQ(makeRtAudioDriver(true), nullptr);
}

// Each row opens afresh (the next open replaces the stream), then starts and
// stops twice on the same stream.
TEST_F(RtAudioJackTest, OpensAtTheServersRateAndPeriodAndStopsCleanly) {
  SKIP_WITHOUT_JACKD();
  ASSERT_NO_FATAL_FAILURE(startServer());
  driver = makeRtAudioDriver(true);
  ASSERT_NE(driver, nullptr) << "no JACK device found on server " << serverName;
  EXPECT_STREQ(driver->kind(), "rtaudio");

  const uint32_t device = driver->defaultOutput();
  std::string listedName;
  for (const auto& d : driver->devices())
    if (d.id == device) {
      listedName = d.name;
      EXPECT_GE(d.outputChannels, 2u);
      EXPECT_EQ(d.preferredRate, SERVER_RATE);
    }
  ASSERT_FALSE(listedName.empty()) << "default output " << device << " is not among devices()";

  struct Row {
    uint32_t rate, frames, inChannels;
    uint32_t wantInputs;
    const char* why;
  };
  const Row rows[] = {
      {44100, 512, 0, 0, "rate and period differ from the server's: the server's are granted, output only"},
      {48000, 1024, 8, 2, "reopen duplex: inputs clamp to the dummy back end's 2 capture ports"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    Probe probe;
    ASSERT_EQ(driver->open(device, row.rate, row.frames, row.inChannels, 2, probe.fn()), au::NoErr);
    EXPECT_EQ(driver->grantedRate(), SERVER_RATE);
    EXPECT_EQ(driver->grantedPeriod(), SERVER_PERIOD);
    EXPECT_EQ(driver->inputChannels(), row.wantInputs);
    EXPECT_EQ(driver->outputChannels(), 2u);
    EXPECT_EQ(driver->deviceName(), listedName);
    probe.expectedFrames = driver->grantedPeriod();
    probe.expectedInputs = row.wantInputs;
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE("start " + std::to_string(round + 1));
      ASSERT_NO_FATAL_FAILURE(runAndStop(probe));
    }
    EXPECT_EQ(probe.wrongFrames.load(), 0u) << "last nFrames " << probe.lastFrames.load();
    EXPECT_EQ(probe.missingBuffers.load(), 0u);
    EXPECT_EQ(probe.dirtyOutput.load(), 0u);
  }
}

// Bad requests come back as statuses, and the driver still opens afterwards.
TEST_F(RtAudioJackTest, FailuresAreStatusesAndLeaveTheDriverUsable) {
  SKIP_WITHOUT_JACKD();
  ASSERT_NO_FATAL_FAILURE(startServer());
  driver = makeRtAudioDriver(true);
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(driver->start(), au::ErrUninitialized) << "start before any open";

  struct Row {
    uint32_t device, outChannels;
    au::Status want;
    const char* why;
  };
  const Row rows[] = {
      {99, 2, au::ErrParam, "no such device"},
      {driver->defaultOutput(), 64, au::ErrFormatNotSupported, "more output channels than the device has"},
      {driver->defaultOutput(), 0, au::ErrParam, "no output channels"},
  };
  Probe probe;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(driver->open(row.device, 44100, 512, 0, row.outChannels, probe.fn()), row.want);
    EXPECT_EQ(driver->start(), au::ErrUninitialized) << "a failed open left a stream to start";
  }
  ASSERT_EQ(driver->open(driver->defaultOutput(), 44100, 512, 0, 2, probe.fn()), au::NoErr);
  probe.expectedFrames = driver->grantedPeriod();
  ASSERT_NO_FATAL_FAILURE(runAndStop(probe));
}

// Destroying a running driver stops it: no callback reaches the freed driver
// or the block function afterwards.
TEST_F(RtAudioJackTest, DestroyingARunningDriverStopsIt) {
  SKIP_WITHOUT_JACKD();
  ASSERT_NO_FATAL_FAILURE(startServer());
  driver = makeRtAudioDriver(true);
  ASSERT_NE(driver, nullptr);
  Probe probe;
  ASSERT_EQ(driver->open(driver->defaultOutput(), 48000, 256, 0, 2, probe.fn()), au::NoErr);
  probe.expectedFrames = driver->grantedPeriod();
  ASSERT_EQ(driver->start(), au::NoErr);
  ASSERT_TRUE(probe.waitForCalls(5));
  driver.reset();
  const uint64_t atDestroy = probe.calls.load();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(probe.calls.load(), atDestroy);
}

}  // namespace
