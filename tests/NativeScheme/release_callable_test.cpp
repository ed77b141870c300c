// "*objc-release*" on the offline clock: each listed object released once at
// its time, the cells left holding none, and the payload freed in every case.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "../AUHost/OfflineHost.h"
#include "../SchemeInterface/ProcessFixture.h"
#include "scheme/scheme_hooks.h"

namespace tlv_test {
namespace {

// The release hook can run on the queue thread while the test reads from its own, so the record is
// reached under this lock.
std::mutex released_mutex;
std::vector<uintptr_t> released;
// Keeps the address as a plain number and does not dereference it, so made-up addresses such as
// 4096 will do.
void record_release(void* object) {
  std::lock_guard<std::mutex> lock(released_mutex);
  released.push_back(reinterpret_cast<uintptr_t>(object));
}
void forget_released() {
  std::lock_guard<std::mutex> lock(released_mutex);
  released.clear();
}
// Returns a copy, so callers compare or count without holding the lock while further releases may
// arrive.
std::vector<uintptr_t> released_so_far() {
  std::lock_guard<std::mutex> lock(released_mutex);
  return released;
}

// An object cell over a made-up address; the recording hook never touches it.
cell* test_object(scheme* sc, cell* args) {
  return mk_objc(sc, reinterpret_cast<void*>(static_cast<uintptr_t>(ivalue(car(args)))));
}
// The tests read this count before scheduling and wait for it to come back, which shows the
// payload is no longer protected.
cell* protected_count(scheme* sc, cell*) { return mk_integer(sc, int64_t(sc->protected_cells.size())); }

bool logged(const std::string& part) {
  for (const auto& line : LogCapture::get().lines())
    if (line.text.find(part) != std::string::npos) return true;
  return false;
}

class ReleaseCallableTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    // The hooks are shared by the whole program, so the earlier set is kept for TearDown. The
    // recording hook goes in before the process starts, so no release can reach the earlier one.
    saved = scheme_get_hooks();
    scheme_hooks hooks = saved;
    hooks.objc_release = record_release;
    scheme_set_hooks(hooks);
    forget_released();
    host = std::make_unique<OfflineHost>();
    p = startProcess("release process", false, [](tlv::SchemeInterface& q) {
      q.addForeignFunc("test:object", test_object);
      q.addForeignFunc("test:protected", protected_count);
    });
    ASSERT_NE(p, nullptr);
    c = client(p);
  }
  // The client and the process go before the host, and the hooks come back last: a late release
  // then still lands in the record instead of handing a made-up address to the real hook.
  void TearDown() override {
    c.reset();
    processes.clear();
    host.reset();
    scheme_set_hooks(saved);
    ProcessTest::TearDown();
  }
  // A missing reply becomes a text that matches no expected value, so the comparison fails and
  // shows it.
  std::string eval(const std::string& text) { return c->eval(text).value_or("<no reply>"); }
  // Runs blocks until `done` holds or `blocks` have run.
  template <typename Done>
  bool runUntil(Done done, int blocks) {
    // The condition is tested before each block and once more after the last. If it holds at the
    // start no block runs, and success on the final block still counts.
    for (int i = 0; i < blocks && !done(); ++i) host->run(1);
    return done();
  }

  scheme_hooks saved{};
  std::unique_ptr<OfflineHost> host;
  tlv::SchemeInterface* p = nullptr;
  std::unique_ptr<EvalClient> c;
};

// Kind 1 too: the audio-unit queue hands the release to the queue thread.
TEST_F(ReleaseCallableTest, EachObjectIsReleasedOnceAndItsCellHoldsNone) {
  for (const char* kind : {"0", "1"}) {
    SCOPED_TRACE(std::string("queue kind ") + kind);
    // Both kinds share one fixture, so releases recorded for kind 0 would otherwise count towards
    // kind 1.
    forget_released();
    const std::string baseline = eval("(test:protected)");
    eval("(define a (test:object 4096))");
    eval("(define b (test:object 8192))");
    // The due time lies 2048 past now: the single block below must end short of it, and the 20
    // blocks after that must reach it.
    ASSERT_EQ(eval(std::string("(call-cpp-at-time (+ (now) 2048) ") + kind +
                   " *objc-release* (cons a (cons b (quote ()))) (current-environment))"),
              "#t");
    host->run(1);
    EXPECT_TRUE(released_so_far().empty()) << "not before its time";
    ASSERT_TRUE(runUntil([] { return released_so_far().size() == 2; }, 20));
    EXPECT_EQ(released_so_far(), (std::vector<uintptr_t>{4096, 8192})) << "in list order";
    EXPECT_EQ(eval("a"), "#<OBJC: NULL>");
    EXPECT_EQ(eval("b"), "#<OBJC: NULL>");
    EXPECT_TRUE(runUntil([&] { return eval("(test:protected)") == baseline; }, 20)) << "the payload was freed";
    // Extra blocks after the payload is gone give a second release the chance to show up in the
    // count.
    host->run(4);
    EXPECT_EQ(released_so_far().size(), 2u) << "released once";
  }
}

TEST_F(ReleaseCallableTest, AListThatDoesNotStartWithAnObjectReleasesNothing) {
  const std::string baseline = eval("(test:protected)");
  eval("(define a (test:object 4096))");
  ASSERT_EQ(eval("(call-cpp-at-time (now) 0 *objc-release* (cons 1 (cons a (quote ()))) (current-environment))"), "#t");
  // With no release to wait for, the error line is the sign that the call has run; only then does
  // an empty record mean anything.
  ASSERT_TRUE(runUntil([] { return logged("Arg must be an objc object"); }, 20));
  EXPECT_TRUE(released_so_far().empty());
  EXPECT_EQ(eval("(eq? a a)"), "#t");
  EXPECT_NE(eval("a"), "#<OBJC: NULL>") << "the object stays";
  EXPECT_TRUE(runUntil([&] { return eval("(test:protected)") == baseline; }, 20)) << "the payload was freed";
}

// The objects are released while the list is walked, so the fault at 2 comes after a has gone and
// does not undo it.
TEST_F(ReleaseCallableTest, ANonObjectLaterInTheListStopsTheReleasesAfterTheFirst) {
  const std::string baseline = eval("(test:protected)");
  eval("(define a (test:object 4096))");
  ASSERT_EQ(eval("(call-cpp-at-time (now) 0 *objc-release* (cons a (cons 2 (quote ()))) (current-environment))"), "#t");
  ASSERT_TRUE(runUntil([] { return released_so_far().size() == 1; }, 20));
  EXPECT_EQ(eval("a"), "#<OBJC: NULL>") << "the object before it stays released";
  EXPECT_TRUE(runUntil([&] { return eval("(test:protected)") == baseline; }, 20)) << "the payload was freed";
}

}  // namespace
}  // namespace tlv_test
