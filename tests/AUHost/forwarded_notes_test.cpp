// Notes handed to the render thread ahead of their block, on the null
// device whose wakes a test clock places: scheduled from Scheme 200 ms
// ahead, they land on their samples while the queue thread is held across
// their due times for 50 ms of the clock and more, in steady blocks and in a
// catch-up burst; a clear during the hold removes them; the forwarded notes
// of a process that ends go with it.
// Thread: the test's; the host's render and queue threads and the
// processes' threads run beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../SchemeInterface/ProcessFixture.h"
#include "HostCapture.h"
#include "StepClock.h"
#include "scheme/scheme.h"

namespace tlv_test {
namespace {

using tlv::AUHost;

const std::filesystem::path RESOURCES = std::filesystem::path(__FILE__).parent_path() / "../../resources";

constexpr uint64_t START = 1000000000000ull;  // nanoseconds
constexpr uint32_t RATE = 44100;
constexpr uint32_t FIRST_HOLD = 8;      // the wake at which the score is queued
constexpr uint64_t LEAD = RATE / 5;     // 200 ms, in samples
// The notes, from their first: across block boundaries at 64 and 512
// frames, 15 ms in all (well inside the horizon).
constexpr uint64_t OFFSETS[] = {0, 1, 63, 64, 65, 127, 200, 333, 511, 512, 513, 660};

cell* protections(scheme* sc, cell*) { return mk_integer(sc, static_cast<int64_t>(sc->protected_cells.size())); }

class ForwardedNotesTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    copyResources(RESOURCES);
  }
  void TearDown() override {
    stop();
    ProcessTest::TearDown();
  }

  // The null device at `frames`, its timer held at FIRST_HOLD and the
  // later wakes of `holds`, late as `delays` say; one process with a test
  // instrument to the output.
  void start(uint32_t frames, std::map<uint32_t, uint64_t> delays, std::vector<uint32_t> holds) {
    holds.insert(holds.begin(), FIRST_HOLD);
    clock_ = std::make_unique<StepClock>(START, std::move(delays), std::move(holds));
    tlv::audio::NullDriver::setClockForTests(clock_.get());
    tap_ = std::make_unique<OutputTap>(size_t(1) << 17);
    host_ = std::make_unique<HostOver>("null", int32_t(frames), tap_.get());
    clock_->waitHeld(1);
    p_ = startProcess("forwarding", true, [](tlv::SchemeInterface& q) {
      q.addForeignFunc("test:protections", protections);
    });
    ASSERT_NE(p_, nullptr);
    c_ = client(p_);
    ASSERT_EQ(eval(c_, "(begin (define inst (au:make-node \"aumu\" \"test\" \"tlvt\")) "
                       "(au:connect-node inst 0 *au:output-node* 0) (au:update-graph))"),
              "#t");
  }
  // The host, its processes and the clock gone, the queue thread let go.
  void stop() {
    AUHost::singleton.releaseQueueThreadForTests();
    if (clock_) clock_->release();
    c_.reset();
    processes.clear();
    host_.reset();
    tlv::audio::NullDriver::setClockForTests(nullptr);
    clock_.reset();
    tap_.reset();
  }
  static std::string eval(const std::unique_ptr<EvalClient>& c, const std::string& text) {
    return c->eval(text, std::chrono::seconds(20)).value_or("<no reply>");
  }
  // Queues OFFSETS' notes from `first` with velocities 100, 101, ... on the
  // main queue through `c`.
  void queueNotes(const std::unique_ptr<EvalClient>& c, uint64_t first) {
    std::string score = "(begin";
    for (size_t i = 0; i < std::size(OFFSETS); ++i)
      score += " (call-cpp-at-time " + std::to_string(first + OFFSETS[i]) + " 0 *note-on* (list 2 0 60 " +
               std::to_string(100 + i) + ") (current-environment))";
    ASSERT_EQ(eval(c, score + " #t)"), "#t");
  }
  // Holds the queue thread after a drain at the clock where the device is
  // held now.
  void holdQueueThread() {
    AUHost::singleton.holdQueueThreadForTests(0);
    while (!AUHost::singleton.queueThreadHeldForTests()) std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  std::vector<std::pair<size_t, float>> peaksBetween(uint64_t from, uint64_t to) const {
    std::vector<std::pair<size_t, float>> out;
    for (uint64_t s = from; s < to; ++s)
      if (tap_->samples()[s] > 1e-4f) out.push_back({size_t(s), tap_->samples()[s]});
    return out;
  }
  std::string protectionsBackTo(const std::string& baseline) {
    std::string now;
    for (int i = 0; i < 2000 && now != baseline; ++i) {
      now = eval(c_, "(test:protections)");
      if (now != baseline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return now;
  }

  std::unique_ptr<StepClock> clock_;
  std::unique_ptr<OutputTap> tap_;  // outlives the host's graph
  std::unique_ptr<HostOver> host_;
  tlv::SchemeInterface* p_ = nullptr;
  std::unique_ptr<EvalClient> c_;
};

// Before the queue thread stops, its last drain has handed every note to
// the render thread; the device then renders through them, one block a wake
// or many in one late wake, and the queue thread is still held when the
// test looks.
TEST_F(ForwardedNotesTest, NotesLandOnTheirSamplesWhileTheQueueThreadIsHeld) {
  struct row {
    uint32_t frames;
    uint64_t latePeriods;  // the wake after the hold
    const char* why;
  };
  const row rows[] = {
      {64, 0, "64 frames, a block a wake"},
      {64, 30, "64 frames, 31 blocks in one late wake"},
      {64, 60, "64 frames, 61 blocks (89 ms) in one late wake"},
      {512, 0, "512 frames, a block a wake"},
      {512, 3, "512 frames, 4 blocks in one late wake"},
      {512, 7, "512 frames, 8 blocks (93 ms) in one late wake"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    const uint64_t first = uint64_t(FIRST_HOLD) * r.frames + LEAD;
    const uint32_t hold = uint32_t((first - r.frames) / r.frames);
    const uint64_t period = uint64_t(r.frames) * 1000000000u / RATE;
    // The queue thread held from the hold to the last look: 50 ms and more.
    const uint32_t look = hold + 1 + uint32_t(RATE / 20 / r.frames) + 4;
    start(r.frames, {{hold, period * r.latePeriods + 1000}}, {hold, look});
    queueNotes(c_, first);
    clock_->goOn();
    clock_->waitHeld(2);
    ASSERT_LE(AUHost::now() + r.frames, first) << "the first note is not due yet";
    holdQueueThread();
    EXPECT_EQ(AUHost::singleton.forwardedTaskCount(), std::size(OFFSETS)) << "all handed to the render thread";
    const uint64_t heldAt = AUHost::now();
    clock_->goOn();
    clock_->waitHeld(3);
    ASSERT_TRUE(AUHost::singleton.queueThreadHeldForTests());
    ASSERT_GE(AUHost::now(), heldAt + RATE / 20) << "held for 50 ms of the clock";
    ASSERT_GE(AUHost::now(), first + OFFSETS[std::size(OFFSETS) - 1] + r.frames);
    const auto peaks = peaksBetween(first - 2 * r.frames, AUHost::now());
    ASSERT_EQ(peaks.size(), std::size(OFFSETS));
    for (size_t i = 0; i < std::size(OFFSETS); ++i) {
      SCOPED_TRACE("note " + std::to_string(i));
      EXPECT_EQ(peaks[i].first, first + OFFSETS[i]);
      EXPECT_NEAR(peaks[i].second, float(100 + i) / 127.0f, 1e-6);
    }
    EXPECT_EQ(AUHost::singleton.forwardedTaskCount(), 0u);
    stop();
  }
}

// "sys:clear-scheduler" while the queue thread is held takes the notes
// already handed to the render thread: none sounds, and their payloads are
// released once the queue thread goes on.
TEST_F(ForwardedNotesTest, AClearDuringTheHoldRemovesTheForwardedNotes) {
  constexpr uint32_t FRAMES = 64;
  const uint64_t first = uint64_t(FIRST_HOLD) * FRAMES + LEAD;
  const uint32_t hold = uint32_t((first - FRAMES) / FRAMES);
  const uint32_t look = hold + 1 + RATE / 20 / FRAMES + 4;
  start(FRAMES, {}, {hold, look});
  const std::string baseline = eval(c_, "(test:protections)");
  queueNotes(c_, first);
  clock_->goOn();
  clock_->waitHeld(2);
  holdQueueThread();
  ASSERT_EQ(AUHost::singleton.forwardedTaskCount(), std::size(OFFSETS));
  ASSERT_EQ(eval(c_, "(sys:clear-scheduler)"), "#t");
  clock_->goOn();
  clock_->waitHeld(3);
  ASSERT_TRUE(AUHost::singleton.queueThreadHeldForTests());
  EXPECT_TRUE(peaksBetween(first - 2 * FRAMES, AUHost::now()).empty());
  EXPECT_EQ(AUHost::singleton.forwardedTaskCount(), 0u);
  AUHost::singleton.releaseQueueThreadForTests();
  EXPECT_EQ(protectionsBackTo(baseline), baseline) << "every cleared payload released";
}

// A process that ends takes its forwarded notes along: with the device held
// (the withdrawal sweeps them itself) or rendering (it waits out the render
// thread's drain); the same for its notes of the audio-unit queue. None of
// its notes reaches the unit after it has gone; the other process's notes
// still land. Under AddressSanitizer a task left to run on the ended
// interpreter's cells is a use after free.
TEST_F(ForwardedNotesTest, TheForwardedNotesOfAProcessThatEndsGoWithIt) {
  struct row {
    bool deviceHeld;  // while the process ends
    int kind;         // its notes' queue
    const char* why;
  };
  const row rows[] = {
      {true, 0, "the device held"},
      {false, 0, "the device rendering"},
      {false, 1, "the device rendering, notes of the audio-unit queue"},
  };
  constexpr uint32_t FRAMES = 64, NOTES = 400;
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    start(FRAMES, {}, {});
    // From inside the horizon, a note a block: when the process ends on a
    // rendering device some have run, some wait forwarded and the rest in
    // the main queue.
    const uint64_t first = AUHost::now() + 600;
    const uint64_t stayingEarly = first + 1000, stayingLate = first + NOTES * FRAMES + 500;
    tlv::SchemeInterface* q = startProcess("ending", true);
    ASSERT_NE(q, nullptr);
    auto other = client(q);
    ASSERT_EQ(eval(other, "(let loop ((i 0)) (if (< i " + std::to_string(NOTES) + ") (begin (call-cpp-at-time (+ " +
                              std::to_string(first) + " (* i 64)) " + std::to_string(r.kind) +
                              " *note-on* (list 2 0 60 100) (current-environment)) (loop (+ i 1))) i))"),
              std::to_string(NOTES));
    for (uint64_t t : {stayingEarly, stayingLate})
      ASSERT_EQ(eval(c_, "(call-cpp-at-time " + std::to_string(t) + " 0 *note-on* (list 2 0 60 50) (current-environment))"),
                "#t");
    holdQueueThread();
    EXPECT_GE(AUHost::singleton.forwardedTaskCount(), r.kind == 0 ? 2u : 1u) << "the main queue's notes handed on";
    AUHost::singleton.releaseQueueThreadForTests();
    if (!r.deviceHeld) clock_->release();
    other.reset();
    processes.erase(std::remove_if(processes.begin(), processes.end(), [&](const auto& x) { return x.get() == q; }),
                    processes.end());
    const uint64_t gone = AUHost::now();
    if (r.deviceHeld) {
      EXPECT_EQ(AUHost::singleton.forwardedTaskCount(), 1u) << "only the staying process's note";
      clock_->release();
    }
    // The clock holds a block's end while it renders: a block later, the
    // tap has what it looks at.
    while (AUHost::now() < stayingLate + 5 * FRAMES) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    size_t staying = 0;
    for (const auto& [at, amplitude] : peaksBetween(first, stayingLate + 4 * FRAMES)) {
      if (std::abs(amplitude - 50.0f / 127.0f) < 1e-6f) {
        ++staying;
        continue;
      }
      EXPECT_LT(at, gone + 2 * FRAMES) << "a note of the ended process after it ended";
    }
    EXPECT_EQ(staying, 2u) << "the staying process's notes";
    if (r.deviceHeld) {
      const auto early = peaksBetween(stayingEarly, stayingEarly + 1);
      EXPECT_EQ(early.size(), 1u) << "on its sample";
    }
    EXPECT_EQ(AUHost::singleton.forwardedTaskCount(), 0u);
    stop();
  }
}

}  // namespace
}  // namespace tlv_test
