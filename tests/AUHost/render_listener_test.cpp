// Parameter listeners cost the render thread nothing: "*au:set-param*"
// tasks through both queues and a view's own changes from another thread
// change a rendering mixer's volume while a listener follows it; the render
// thread (the test's own, on the offline device) makes no allocation and
// no more locks than without the listener, and every change reaches it.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <string>
#include <thread>

#include "../SchemeInterface/ProcessFixture.h"
#include "HostCapture.h"
#include "RenderThreadCounter.h"
#include "platform/audiounit/ParameterListeners.h"

namespace tlv_test {
namespace {

// 32 volume changes of the mixer's input 0, the kinds taking turns, from
// `t`; answers t.
const std::string PHASE = R"(
(define (phase t)
  (let loop ((i 0))
    (if (< i 32)
        (begin
          (call-cpp-at-time (+ t (* i 700)) (modulo i 2) *au:set-param* (list mixer 0 1 0 (/ i 32.0))
                            (current-environment))
          (loop (+ i 1)))
        t)))
)";

class Follower final : public tlv::au::ParameterListener {
 public:
  void parameterChanged(const tlv::au::Unit*, const tlv::au::ParameterAddress& a, float v) override {
    if (a.element == 0) told.fetch_add(1), last.store(v);
  }
  void unitChanged(const tlv::au::Unit*) override {}
  std::atomic<int> told{0};
  std::atomic<float> last{-1.0f};
};

class RenderListenerTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    copyResources(TLV_RESOURCES_DIR);
  }
  // Renders until the clock passes the phase that began at `t0`.
  tlv::test::RenderThreadCounts render_phase(uint64_t t0) {
    tlv::test::RenderThreadCounts total;
    while (tlv::AUHost::now() < t0 + 32 * 700 + 2048) {
      tlv::test::RenderThreadMark mark;
      EXPECT_TRUE(HostOver::host().runBlocks(1));
      const tlv::test::RenderThreadCounts c = mark.counts();
      total.mallocs += c.mallocs, total.news += c.news, total.mutexLocks += c.mutexLocks;
    }
    return total;
  }
};

TEST_F(RenderListenerTest, ListenedChangesCostTheRenderThreadNothing) {
  auto host = std::make_unique<HostOver>("offline", 256);
  tlv::SchemeInterface* p = startProcess("listeners", true);
  ASSERT_NE(p, nullptr);
  auto c = client(p);
  ASSERT_EQ(c->eval("(begin (define mixer (au:make-node \"aumx\" \"smxr\" \"appl\")) "
                    "(au:connect-node mixer 0 *au:output-node* 0) (au:update-graph) mixer)",
                    std::chrono::seconds(20)),
            "2");
  ASSERT_TRUE(c->eval(PHASE, std::chrono::seconds(20)).has_value());
  ASSERT_TRUE(HostOver::host().runBlocks(4));
  std::shared_ptr<tlv::au::Unit> mixer = HostOver::host().nodeUnit(2);
  ASSERT_NE(mixer, nullptr);

  auto phase = [&] {
    const auto t = c->eval("(phase (+ (now) 4096))", std::chrono::seconds(20));
    EXPECT_TRUE(t.has_value() && !t->empty() && std::isdigit(static_cast<unsigned char>((*t)[0])));
    return t ? std::stoull(*t) : 0;
  };
  const tlv::test::RenderThreadCounts alone = render_phase(phase());

  Follower follower, view;
  tlv::au::ParameterListeners& listeners = tlv::au::ParameterListeners::shared();
  listeners.add(mixer.get(), {0, tlv::au::ScopeInput, 0}, &follower);
  listeners.add(mixer.get(), {0, tlv::au::ScopeInput, 1}, &view);
  std::atomic<bool> sliding{true};
  std::thread slider([&] {  // a view's slider on input 1, as the main thread sets it
    for (int i = 0; sliding.load(); i = (i + 1) % 100) {
      mixer->setParameterAt(0, tlv::au::ScopeInput, 1, i / 100.0f, 0);
      listeners.notify(mixer.get(), {0, tlv::au::ScopeInput, 1}, i / 100.0f, &view);
      std::this_thread::yield();
    }
  });
  const tlv::test::RenderThreadCounts followed = render_phase(phase());
  sliding.store(false);
  slider.join();
  for (int i = 0; i < 2000 && follower.told.load() < 32; i++) {
    ASSERT_TRUE(HostOver::host().runBlocks(1));  // the queue thread tells the render thread's changes
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  listeners.removeAll(&follower);
  listeners.removeAll(&view);

  if (tlv::test::RENDER_COUNTS_MALLOC) {
    EXPECT_EQ(alone.mallocs, 0u);
    EXPECT_EQ(followed.mallocs, 0u);
  }
  EXPECT_EQ(followed.news, 0u);
  if (tlv::test::RENDER_COUNTS_LOCKS) {
    EXPECT_EQ(followed.mutexLocks, alone.mutexLocks) << "only the audio-unit queue's own try-locks, as without";
  }
  EXPECT_EQ(follower.told.load(), 32) << "each change of both queues reached the listener";
  EXPECT_EQ(follower.last.load(), 31 / 32.0f);
  EXPECT_EQ(view.told.load(), 0) << "a view is not told its own changes";
  float v = 0;
  ASSERT_EQ(mixer->getParameter(0, tlv::au::ScopeInput, 0, &v), tlv::au::NoErr);
  EXPECT_EQ(v, 31 / 32.0f);
}

}  // namespace
}  // namespace tlv_test
