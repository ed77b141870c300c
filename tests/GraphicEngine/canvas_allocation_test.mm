// The render thread allocates nothing while drawing tasks pass the
// audio-unit queue: a canvas's paths, lines, texts and clears scheduled
// on kind 1, counted block by block on the offline device (whose render
// thread is the test's own). The drawings themselves happen on the queue
// thread, where allocating is allowed.
#import <Foundation/Foundation.h>

#include <chrono>
#include <thread>

#include "AllocationCounter.h"
#include "CanvasFixture.h"

namespace tlv_test {
namespace {

const std::string SCORE = R"(
(define (list . xs) xs)
(define c (gfx:make-canvas 200 200))
(define p (gfx:make-path))
(gfx:add-rect p 20 20 60 40)
(define style (gfx:make-text-style "Helvetica" 12))
(define t0 (+ (now) 4096))
(define (score i)
  (if (< i 48)
      (let ((t (+ t0 (* i 300))))
        (call-cpp-at-time t 1 *gfx:draw-path* (list c p '(0 0 1 1) '(1 0 0 1) 2) (current-environment))
        (call-cpp-at-time (+ t 100) 1 *draw-line* (list c 10 10 (+ 10 i) 50 '(0 0 0 1)) (current-environment))
        (call-cpp-at-time (+ t 150) 1 *gfx:draw-text* (list c "Hi" style '(10 120)) (current-environment))
        (if (= (modulo i 8) 3)
            (call-cpp-at-time (+ t 200) 1 *gfx:clear-canvas* (list c '()) (current-environment)))
        (score (+ i 1)))
      t0))
(score 0)
)";

class CanvasAllocationTest : public CanvasTest {};

TEST_F(CanvasAllocationTest, DrawingTasksOnTheAudioUnitQueueAllocateNothingOnTheRenderThread) {
  if (!tlv::test::COUNTING_ALLOCATOR) GTEST_SKIP() << "a sanitizer owns the allocator";
  const std::string t0 = eval(SCORE);
  ASSERT_FALSE(t0.empty());
  ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(t0[0]))) << t0;
  const uint64_t end = std::stoull(t0) + 48 * 300 + 4096;
  uint64_t allocations = 0, frees = 0;
  int blocksRun = 0;
  while (tlv::AUHost::now() < end) {
    tlv::test::AllocationCount count;
    ASSERT_TRUE(host_->run(1));
    allocations += count.allocations();
    frees += count.frees();
    ++blocksRun;
  }
  EXPECT_GT(blocksRun, 20);
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(frees, 0u);
  // The drawings did happen, on the queue thread: the last path's red.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string got;
  do {
    got = pixel("c", 50, 160);
    if (got == "#(1.000000 0.000000 0.000000 1.000000)") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < until);
  EXPECT_EQ(got, "#(1.000000 0.000000 0.000000 1.000000)");
  EXPECT_GT(repaints().size(), 100u) << "each drawing asked for its repaint";
}

}  // namespace
}  // namespace tlv_test
