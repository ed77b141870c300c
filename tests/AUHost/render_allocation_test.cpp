// The render thread allocates nothing while a score plays: notes and
// parameter changes through both queues (those of the main queue handed to
// the render thread ahead of their block), on the General MIDI synth through
// the mixer, counted block by block on the offline device (whose render
// thread is the test's own).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "../SchemeInterface/ProcessFixture.h"
#include "AllocationCounter.h"
#include "HostCapture.h"

namespace tlv_test {
namespace {

const std::string SCORE = R"(
(define synth (au:make-node "aumu" "dls " "appl"))
(define mixer (au:make-node "aumx" "smxr" "appl"))
(au:connect-node synth 0 mixer 0)
(au:connect-node mixer 0 *au:output-node* 0)
(au:update-graph)
(define t0 (+ (now) 8192))
(let loop ((i 0))
  (if (< i 64)
      (let ((t (+ t0 (* i 1000))) (kind (modulo i 2)))
        (call-cpp-at-time t kind *note-on* (list synth 0 (+ 48 (modulo i 24)) 100) (current-environment))
        (call-cpp-at-time (+ t 3000) kind *note-off* (list synth 0 (+ 48 (modulo i 24))) (current-environment))
        (call-cpp-at-time (+ t 500) kind *note-start* (list synth 1 (+ 60 (modulo i 12)) 90 i) (current-environment))
        (call-cpp-at-time (+ t 2500) kind *note-stop* (list synth 1 (+ 60 (modulo i 12)) i) (current-environment))
        (call-cpp-at-time (+ t 250) kind *au:set-param* (list mixer 0 1 0 (/ (modulo i 10) 10.0)) (current-environment))
        (call-cpp-at-time (+ t 750) kind *au:set-param* (list synth 1 0 0 (- (modulo i 6) 6.0)) (current-environment))
        (call-cpp-at-time (+ t 900) kind *au:midi* (list synth 11 0 7 (+ 60 i)) (current-environment))
        (loop (+ i 1)))))
t0
)";

class RenderAllocationTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    copyResources(TLV_RESOURCES_DIR);
  }
};

TEST_F(RenderAllocationTest, AScoreOfNotesAndParameterChangesAllocatesNothing) {
  if (!tlv::test::COUNTING_ALLOCATOR) GTEST_SKIP() << "a sanitizer owns the allocator";
  OutputTap tap(44100 * 4);
  auto host = std::make_unique<HostOver>("offline", 256, &tap);
  tlv::SchemeInterface* p = startProcess("allocation", true);
  ASSERT_NE(p, nullptr);
  auto c = client(p);
  const auto t0 = c->eval(SCORE, std::chrono::seconds(20));
  ASSERT_TRUE(t0.has_value() && !t0->empty() && std::isdigit(static_cast<unsigned char>((*t0)[0]))) << *t0;
  ASSERT_TRUE(HostOver::host().runBlocks(4));  // the graph's first blocks after its changes
  uint64_t allocations = 0, frees = 0;
  size_t forwarded = 0;
  const uint64_t end = std::stoull(*t0) + 64 * 1000 + 8192;
  while (tlv::AUHost::now() < end) {
    forwarded = std::max(forwarded, HostOver::host().forwardedTaskCount());
    tlv::test::AllocationCount count;
    ASSERT_TRUE(HostOver::host().runBlocks(1));
    allocations += count.allocations();
    frees += count.frees();
  }
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(frees, 0u);
  EXPECT_GT(forwarded, 0u) << "the main queue's tasks ran from the render thread's schedule";
  size_t sounding = 0;
  for (float s : tap.samples()) sounding += s != 0.0f;
  EXPECT_GT(sounding, 44100u) << "the score was heard";
  const auto lines = LogCapture::get().lines();
  for (const auto& l : lines) EXPECT_EQ(l.style == CPPBridge::Style::error, false) << l.text;
}

}  // namespace
}  // namespace tlv_test
