// "call-cpp-at-time" and Scheme callbacks on the offline clock: what is
// refused before anything is made, order, how early by the clock a callback
// runs, the reaper, and a self-rescheduling callback that runs for thousands
// of blocks without leaking.
#include <chrono>
#include <thread>

#include "../AUHost/OfflineHost.h"
#include "ProcessFixture.h"
#include "scheme/heap.h"

namespace tlv_test {
namespace {

// Natives only these tests need: the interpreter's protection entries, and a
// C pointer made from an integer, which must never become a call.
cell* protected_count(scheme* sc, cell*) { return mk_integer(sc, int64_t(sc->protected_cells.size())); }
cell* pointer_from_integer(scheme* sc, cell* args) {
  return mk_cptr(sc, reinterpret_cast<void*>(static_cast<uintptr_t>(ivalue(car(args)))));
}

class ScheduledCallbackTest : public ProcessTest {
 protected:
  tlv::SchemeInterface* start(const HostSettings& settings = HostSettings()) {
    host = std::make_unique<OfflineHost>(settings);
    tlv::SchemeInterface* p = startProcess("callback process", false, [](tlv::SchemeInterface& q) {
      q.addForeignFunc("test:protected", protected_count);
      q.addForeignFunc("test:pointer", pointer_from_integer);
    });
    if (p == nullptr) return nullptr;
    c = client(p);
    eval("(load \"" TLV_RESOURCES_DIR "/talvoro.scm\")");
    EXPECT_EQ(eval("(macro? callback)"), "#t") << "the library's callback form";
    return p;
  }
  void TearDown() override {
    c.reset();
    processes.clear();
    host.reset();
    ProcessTest::TearDown();
  }
  std::string eval(const std::string& text) { return c->eval(text).value_or("<no reply>"); }
  // Steps the clock until `test` answers #t or `blocks` have run.
  bool runUntil(const std::string& test, int blocks) {
    for (int i = 0; i < blocks; ++i) {
      if (eval(test) == "#t") return true;
      host->run(1);
    }
    return eval(test) == "#t";
  }
  // Waits, without moving the clock, until the process answers `want`.
  bool waitFor(const std::string& request, const std::string& want) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (eval(request) != want)
      if (std::chrono::steady_clock::now() > until) return false;
    return true;
  }

  std::unique_ptr<OfflineHost> host;
  std::unique_ptr<EvalClient> c;
};

TEST_F(ScheduledCallbackTest, BadArgumentsAreRefusedBeforeAnythingIsMade) {
  struct row {
    const char* request;
    const char* reply;  // ending in '*': the reply only begins so
    const char* log;    // an error line that must appear, or ""
    const char* why;
  };
  const row rows[] = {
      {"(call-cpp-at-time (now) 0 \"x\" (list car 1) (current-environment))", "#f", "Bad task needs valid CM ptr",
       "a string is no callable"},
      {"(call-cpp-at-time (now) 0 (test:pointer 4660) (list car 1) (current-environment))", "#f",
       "Bad task needs valid CM ptr", "a pointer made from an integer is no published callable"},
      {"(call-cpp-at-time 1.5 0 *callback* (list car 1) (current-environment))", "toplevel::*", "",
       "the time is not an integer"},
      {"(call-cpp-at-time (cons 10 2.5) 0 *callback* (list car 1) (current-environment))", "toplevel::*", "",
       "the deadline is not an integer"},
      {"(call-cpp-at-time (now) 0 *callback* (list car 1))", "toplevel::*", "", "no environment"},
      {"(call-cpp-at-time (now) 1 *callback* (list car 1) (current-environment))", "#f",
       "the audio-unit queue is switched off", "kind 1 while the audio-unit queue is off: refused, released"},
  };
  ASSERT_NE(start(HostSettings{0, 0, false}), nullptr);
  const std::string before = eval("(test:protected)");
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    LogCapture::get().clear();
    std::string got = eval(r.request);
    std::string expected = r.reply;
    EXPECT_TRUE(reply_matches(got, expected)) << got;
    if (*r.log != '\0') {
      EXPECT_TRUE(LogCapture::get().waitFor(r.log));
    }
    EXPECT_EQ(host->host().mainQueueSize() + host->host().audioUnitQueueSize(), 0u);
    // A payload made and refused has queued its releases: they run first.
    EXPECT_EQ(eval("(test:protected)"), before);
  }
}

TEST_F(ScheduledCallbackTest, CallbacksRunInDueOrderEqualTimesInCallOrder) {
  ASSERT_NE(start(), nullptr);
  eval("(define order '())");
  eval("(define (note x) (set! order (cons x order)))");
  eval("(begin (callback 2000 note 'c) (callback 600 note 'a) (callback 2000 note 'd) (callback 600 note 'b) #t)");
  ASSERT_TRUE(runUntil("(= (length order) 4)", 20));
  EXPECT_EQ(eval("(reverse order)"), "(a b c d)");
}

// The clock while a callback runs, minus its due time: a callback runs once
// the clock (which reads the end of the block being rendered) is within one
// block of its time, never a whole block or more before it. Each block's
// callbacks run before the next block, since the request that checks them
// follows them in the process's queue.
TEST_F(ScheduledCallbackTest, CallbacksRunWithinOneBlockOfTheirTimeByTheClock) {
  ASSERT_NE(start(), nullptr);
  struct row {
    int due;
    int clockMinusDue;  // (now) in the call minus due; blocks of 512
    const char* why;
  };
  const row rows[] = {
      {600, 512 - 600, "inside the first window: the first block"},
      {1023, 512 - 1023, "the first window's last sample: a block less one sample early"},
      {1024, 0, "the second window's first sample: on its own block"},
      {1535, 1024 - 1535, "the second window's last sample"},
      {1536, 0, "the third window"},
  };
  eval("(define seen '())");
  eval("(define (note t) (set! seen (cons (- (now) t) seen)))");
  for (const row& r : rows) eval("(callback " + std::to_string(r.due) + " note " + std::to_string(r.due) + ")");
  ASSERT_TRUE(runUntil("(= (length seen) " + std::to_string(std::size(rows)) + ")", 10));
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].why);
    EXPECT_EQ(eval("(list-ref (reverse seen) " + std::to_string(i) + ")"), std::to_string(rows[i].clockMinusDue));
  }
}

TEST_F(ScheduledCallbackTest, ReaperDiscardsLateKindZeroButSparesCallbacks) {
  ASSERT_NE(start(HostSettings{1000, 1, false}), nullptr);
  tlv::AUHost::TIME.store(100000);
  eval("(define ran '())");
  eval("(define (note x) (set! ran (cons x ran)))");
  eval("(call-cpp-at-time 50000 0 *callback* (list note 'plain) (current-environment))");
  eval("(call-cpp-at-time 50000 2 *callback* (list note 'spared) (current-environment))");
  eval("(callback 50000 note 'library)");
  ASSERT_TRUE(runUntil("(= (length ran) 2)", 20));
  host->run(3);
  EXPECT_EQ(eval("(reverse ran)"), "(spared library)");
}

TEST_F(ScheduledCallbackTest, SelfReschedulingCallbackRunsForThousandsOfBlocksWithoutLeaking) {
  ASSERT_NE(start(), nullptr);
  // Each call allocates, so the collector flips many times on the way.
  eval("(define count 0)");
  // Two blocks apart, so a call's successor is never due in the block that
  // released the call (the executer may schedule it while that drain still
  // runs): every second block releases exactly one call.
  eval("(define (tick t) (set! count (+ count 1)) (make-vector 200 (list t t)) (callback (+ t 1024) tick (+ t 1024)))");
  eval("(callback 0 tick 0)");
  ASSERT_TRUE(host->run(1));
  ASSERT_TRUE(waitFor("count", "1"));
  const std::string baseline = eval("(test:protected)");
  constexpr int CALLS = 3000;
  for (int i = 0; i < CALLS; ++i) {
    ASSERT_TRUE(host->run(2));
    ASSERT_TRUE(waitFor("count", std::to_string(i + 2))) << "call " << i;
  }
  EXPECT_EQ(eval("(test:protected)"), baseline) << "one pending call's value and environment, as at the start";
  EXPECT_EQ(host->host().mainQueueSize(), 1u);
}

}  // namespace
}  // namespace tlv_test
