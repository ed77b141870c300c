// Notes scheduled from Scheme land on their own samples: 200 notes one every
// 4410 samples, queued all at once and from a callback that schedules its
// successor, at every block size from 64 to 2048: on the offline device
// (stepped block by block, through the queue thread's queue), and on the
// null device through its real-time paths (a render thread of its own that
// runs the forwarded tasks and drains the audio-unit queue before it wakes
// the queue thread, which releases callbacks a block ahead), through either
// queue. The null device's clock keeps in step with the test: each wake
// comes on its deadline once the queue thread has drained and the process
// is idle, so the load on the machine cannot make a note late here (the
// device's late wakes and a stalled queue thread have tests of their own;
// bench/timing measures the device in real time).
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "../SchemeInterface/ProcessFixture.h"
#include "HostCapture.h"
#include "LockstepClock.h"

namespace tlv_test {
namespace {

constexpr int NOTES = 200;
constexpr int SPACING = 4410;
constexpr int LEAD = 20000;       // samples from "now" to the first note
constexpr int SECOND_AT = 2205;   // the callback's notes fall between the others

// Velocity 100 for the notes queued at once, 50 for the callback's; KIND
// is the queue.
const std::string SCORE = R"(
(define inst (au:make-node "aumu" "test" "tlvt"))
(au:connect-node inst 0 *au:output-node* 0)
(au:update-graph)
(define t0 (+ (now) 20000))
(let loop ((i 0))
  (if (< i NOTES)
      (begin (call-cpp-at-time (+ t0 (* i 4410)) 0 *note-on* (list inst 0 60 100) (current-environment))
             (call-cpp-at-time (+ t0 (* i 4410) 100) 0 *note-off* (list inst 0 60) (current-environment))
             (loop (+ i 1)))))
(define (play i t)
  (call-cpp-at-time t 0 *note-on* (list inst 0 62 50) (current-environment))
  (if (< i (- NOTES 1)) (call-cpp-at-time t 2 *callback* (list play (+ i 1) (+ t 4410)) (current-environment))))
(call-cpp-at-time (- (+ t0 2205) 4410) 2 *callback* (list play 0 (+ t0 2205)) (current-environment))
t0
)";

std::string score(int kind, int notes) {
  std::string s = "(define NOTES " + std::to_string(notes) + ")\n" + SCORE;
  if (kind == 0) return s;
  for (size_t at; (at = s.find(" 0 *note-")) != std::string::npos;)
    s.replace(at, 9, " " + std::to_string(kind) + " *note-");
  return s;
}

struct Expected {
  size_t at;
  float amplitude;
};

std::vector<Expected> expected_from(size_t t0, int notes) {
  std::vector<Expected> e;
  for (int i = 0; i < notes; ++i) {
    e.push_back({t0 + size_t(i) * SPACING, 100.0f / 127.0f});
    e.push_back({t0 + size_t(i) * SPACING + SECOND_AT, 50.0f / 127.0f});
  }
  return e;
}

void expect_landed(const OutputTap& tap, size_t t0, int notes) {
  const auto peaks = tap.peaks();
  const auto want = expected_from(t0, notes);
  ASSERT_EQ(peaks.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("note " + std::to_string(i));
    EXPECT_EQ(peaks[i].first, want[i].at);
    EXPECT_NEAR(peaks[i].second, want[i].amplitude, 1e-6);
  }
}

class NoteTimingTest : public ProcessTest, public ::testing::WithParamInterface<int> {
 protected:
  // The system's own resources: its library defines list and the rest.
  void SetUp() override {
    ProcessTest::SetUp();
    copyResources(TLV_RESOURCES_DIR);
  }
  // The process's work is done: nothing queued and nothing evaluating.
  void settle(tlv::SchemeInterface* p) {
    while (!p->isIdle())
      std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  size_t capacity() const { return size_t(LEAD + NOTES * SPACING + 8 * 4096) + 200000; }
  void play(const char* driver, int kind);
};

// Plays the score over `driver` through queue `kind`; the offline device is
// stepped a block at a time once the process has done what is due, the null
// device steps itself as soon as it has (from the score's reply on).
void NoteTimingTest::play(const char* driver, int kind) {
  const bool offline = std::string(driver) == "offline";
  // Once the score is queued. The drain is read first: a callback it
  // released has reached the process by then.
  std::atomic<tlv::SchemeInterface*> process{nullptr};
  LockstepClock lockstep(1000000000000ull, [&process] {
    const tlv::AUHost& h = HostOver::host();
    tlv::SchemeInterface* q = process.load();
    if (q == nullptr) return false;
    const uint32_t wakes = h.queueWakes();
    return h.drainedBlocks() == wakes && q->isIdle();
  });
  if (!offline) tlv::audio::NullDriver::setClockForTests(&lockstep);
  OutputTap tap(capacity());
  auto host = std::make_unique<HostOver>(driver, GetParam(), &tap);
  // However the test leaves, the clock runs free before the host stops.
  struct FreeClock {
    LockstepClock& clock;
    ~FreeClock() {
      clock.release();
      tlv::audio::NullDriver::setClockForTests(nullptr);
    }
  } freeClock{lockstep};
  tlv::SchemeInterface* p = startProcess("timing", true);
  ASSERT_NE(p, nullptr);
  auto c = client(p);
  const auto t0 = c->eval(score(kind, NOTES), std::chrono::seconds(20));
  ASSERT_TRUE(t0.has_value());
  ASSERT_FALSE(t0->empty() || !std::isdigit(static_cast<unsigned char>((*t0)[0]))) << *t0;
  // Held until now, the clock is still before the first note, however long
  // the reply took.
  process.store(p);
  const size_t start = std::stoul(*t0);
  const size_t end = start + size_t(NOTES) * SPACING + SECOND_AT + 4096;
  while (tlv::AUHost::now() < end) {
    if (!offline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    ASSERT_TRUE(HostOver::host().runBlocks(1));
    settle(p);
  }
  lockstep.release();
  host.reset();
  expect_landed(tap, start, NOTES);
}

TEST_P(NoteTimingTest, OfflineEveryNoteOnItsSample) { play("offline", 0); }

TEST_P(NoteTimingTest, NullDeviceEveryNoteOnItsSample) { play("null", 1); }

TEST_P(NoteTimingTest, NullDeviceMainQueueEveryNoteOnItsSample) { play("null", 0); }

INSTANTIATE_TEST_SUITE_P(BlockSizes, NoteTimingTest, ::testing::Values(64, 128, 256, 512, 1024, 2048),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

}  // namespace
}  // namespace tlv_test
