// The task executer: error texts and the output in front of them, replies
// that cannot be made, the kinds of task, FIFO order, the payload's
// protection round trip, library loading.
#include <new>
#include <stdexcept>
#include <thread>

#include "AUHost/AUHostClock.h"
#include "ProcessFixture.h"
#include "SchemeInterface/SchemeObj.h"
#include "scheme/eval.h"
#include "scheme/scheme_hooks.h"

namespace tlv_test {
namespace {

using namespace std::chrono_literals;

class ExecuterTest : public ProcessTest {};

// One client sends the `before` requests in order, each of which must get a reply, and then
// `failing`. The reply to `failing` is checked at its start against `begins` and anywhere in it
// against `contains`.
struct error_text_row {
  std::vector<std::string> before;  // successful requests first
  std::string failing;
  std::string begins;  // what the error reply begins with
  std::string contains;
  const char* why;
};

TEST_F(ExecuterTest, ErrorTextCarriesEarlierOutputAndEndsWithItsLocation) {
  // The end of an error text for `(car 1)`. Rows that look for it whole prove that shortening a
  // long reply did not cut into it.
  const std::string location = "::function(car): argument 1 must be: pair";
  const error_text_row rows[] = {
      {{"(display \"one\")", "(display \"two\")"}, "(car 1)", "onetwotoplevel::", location,
       "output of earlier successes comes first"},
      {{"(display (make-string 400 #\\x))"}, "(car 1)", "xxx", location,
       "earlier output too long for the buffer is cut from the front, never the location"},
      {{"(display (make-string 400 #\\x))"}, "(car (make-vector 300 1))", "toplevel::1::function(car)", "",
       "an error text longer than the buffer keeps its beginning"},
      {{}, "(display \"mid\") (car 1)", "midtoplevel::", location, "output of the failing request itself"},
  };
  tlv::SchemeInterface* p = startProcess();
  ASSERT_NE(p, nullptr);
  // The rows share this client and process, so output left behind by one row would show up in the
  // next.
  auto c = client(p);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    for (const std::string& b : row.before) ASSERT_TRUE(c->eval(b).has_value());
    std::string reply = c->eval(row.failing).value_or("none");
    // The rows with 400 displayed characters cannot fit in 255, so for them this bound holds only
    // if the reply was cut.
    EXPECT_LE(reply.size(), 255u) << reply;
    EXPECT_EQ(reply.substr(0, row.begins.size()), row.begins) << reply;
    EXPECT_NE(reply.find(row.contains), std::string::npos) << reply;
    // A second error must begin at once with the 10 characters of "toplevel::". Output left from
    // the first failure would stand in front of it, and would also spoil the next row.
    EXPECT_EQ(c->eval("(car 2)").value_or("none").substr(0, 10), "toplevel::") << "the buffer is clear after an error";
  }
}

TEST_F(ExecuterTest, UnclosedParenthesisAnswersWhatTheBufferHolds) {
  tlv::SchemeInterface* p = startProcess();
  ASSERT_NE(p, nullptr);
  auto c = client(p);
  ASSERT_TRUE(c->eval("(display \"kept\")"));
  // Only the four characters of "kept" are compared. They come from the previous request, whose
  // output stays in the buffer after it succeeds.
  EXPECT_EQ(c->eval("(+ 1").value_or("none").substr(0, 4), "kept");
}

TEST_F(ExecuterTest, TasksFromSeveralThreadsRunInQueueOrder) {
  tlv::SchemeInterface* p = startProcess();
  ASSERT_NE(p, nullptr);
  auto c = client(p);
  ASSERT_TRUE(c->eval("(define order '())"));
  // Each producer queues after the previous one has queued.
  for (const char* name : {"a", "b", "c"}) {
    // Joining inside the loop makes the thread finish queueing before the next one starts, which
    // fixes the order a, b, c. It also keeps the captured references valid for as long as the
    // thread runs.
    std::thread([&] {
      p->createSchemeTask(new std::string(std::string("(set! order (cons '") + name + " order))"), "TEST TASK",
                          tlv::EVAL_SILENT);
    }).join();
  }
  // `cons` puts the newest name in front, so running a, b, c in turn builds (a), (b a), (c b a).
  // This request is queued last and therefore sees the finished list.
  EXPECT_EQ(c->eval("order").value_or("none"), "(c b a)");
}

// Object descriptions that fail while a reply is printed, as printing a huge
// value can; the object cells of these tests hold no object to release.
size_t describe_out_of_memory(void*, char*, size_t) { throw std::bad_alloc(); }
size_t describe_failing(void*, char*, size_t) { throw std::runtime_error("no description today"); }
void release_nothing(void*) {}
cell* make_object(scheme* sc, cell*) { return mk_objc(sc, reinterpret_cast<void*>(1)); }

// The interpreter's hooks as they were, again when the test ends.
class HooksRestorer {
 public:
  // Takes a copy of the hooks, so it must be constructed before a test changes them. The
  // destructor puts the copy back even when an ASSERT leaves the test early.
  HooksRestorer() : saved_(scheme_get_hooks()) {}
  ~HooksRestorer() { scheme_set_hooks(saved_); }

 private:
  scheme_hooks saved_;
};

TEST_F(ExecuterTest, ReplyThatCannotBeMadeIsAnErrorReplyAndTheProcessGoesOn) {
  struct row {
    size_t (*describe)(void*, char*, size_t);
    const char* reply;
    const char* why;
  };
  const row rows[] = {
      {describe_out_of_memory, "toplevel::0::std::bad_alloc", "out of memory while the value is printed"},
      {describe_failing, "toplevel::0::no description today", "any exception while the value is printed"},
  };
  // The native is registered in the setup function given to the process, so it exists before the
  // first client request can name it.
  tlv::SchemeInterface* p = startProcess("test process", false, [](tlv::SchemeInterface& q) {
    q.addForeignFunc("test:object", make_object);
  });
  ASSERT_NE(p, nullptr);
  auto c = client(p);
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    {
      HooksRestorer restore;
      // Starts from the current hooks and replaces two of them, so the interpreter's other hooks
      // keep working during the row.
      scheme_hooks failing = scheme_get_hooks();
      failing.objc_describe = r.describe;
      failing.objc_release = release_nothing;
      scheme_set_hooks(failing);
      // The call itself succeeds; the exception comes from describing its result for the reply.
      // Waiting for the reply here keeps the failing hooks in place until the printing is over.
      EXPECT_EQ(c->eval("(test:object)").value_or("no reply"), r.reply);
    }
    // Skips the 13 characters of "toplevel::0::", since the log line carries the bare exception
    // text, as in "Reply of test process failed: std::bad_alloc".
    EXPECT_TRUE(LogCapture::get().waitFor(std::string("Reply of test process failed: ") + (r.reply + 13)));
    // Sent after the block has restored the hooks, so a wrong answer here points to damage left by
    // the failed reply.
    EXPECT_EQ(c->eval("(+ 1 2)").value_or("none"), "3") << "the next request";
  }
}

// CALLBACK and EVAL_SILENT errors go to the editor's marking, not to a socket.
std::mutex markup_mutex;
// Guarded by `markup_mutex`, because the recorder fills it during a task while the test reads it
// on its own thread.
std::vector<std::string> markups;
void record_markup(const char* text) {
  std::lock_guard<std::mutex> lock(markup_mutex);
  markups.push_back(text);
}

TEST_F(ExecuterTest, SilentErrorsGoToTheEditorMarking) {
  tlv::SchemeInterface::ERROR_MARKUP = record_markup;
  tlv::SchemeInterface* p = startProcess();
  ASSERT_NE(p, nullptr);
  auto c = client(p);
  p->createSchemeTask(new std::string("(car 1)\x17"), "KEY TASK", tlv::EVAL_SILENT);
  // This request is queued behind the silent task, so its reply shows that the task has run and
  // the marking can be read without polling.
  ASSERT_TRUE(c->eval("1"));
  // The hook is static and would otherwise stay set for processes started by later tests.
  tlv::SchemeInterface::ERROR_MARKUP = nullptr;
  std::lock_guard<std::mutex> lock(markup_mutex);
  ASSERT_EQ(markups.size(), 1u);
  // Compares the 38 characters up to "argument 1"; the rest of the error text is left open.
  EXPECT_EQ(markups[0].substr(0, 38), "toplevel::1::function(car): argument 1");
}

// The drainer's part, played by a thread the native starts: a payload over
// the global environment, scheduled on "*callback*", run and deleted. The
// second form's drainer holds the process's guard while it runs the task.
cell* schedule(scheme* sc, cell* args, bool underGuard) {
  auto* process = tlv::SchemeInterface::I(sc);
  // Constructing the payload protects cells until it is deleted, so the protection counts are
  // already raised when the native returns.
  auto* payload = new tlv::SchemeObj(sc, pair_car(args), sc->global_env);
  // The lambda captures locals by reference, which is valid because the thread is joined before
  // this function returns.
  std::thread([&] {
    tlv::Task<tlv::SchemeObj*> task(0, 44100, true, tlv::ProcessTestAccess::callback(*process), payload);
    if (!underGuard) return task.execute();
    // Taken on the same thread that then runs the task, so the callback finds its own thread
    // already holding the guard. The lock lasts until the lambda ends, covering the whole of
    // `execute`.
    tlv::GuardLock held(tlv::ProcessTestAccess::guard(*process));
    task.execute();
  }).join();
  return sc->T;
}
cell* schedule_callback(scheme* sc, cell* args) { return schedule(sc, args, false); }
cell* schedule_callback_under_guard(scheme* sc, cell* args) { return schedule(sc, args, true); }
// Counts how many times the global environment is protected, not just whether it is: two payloads
// over it raise the result by two.
cell* protected_count(scheme* sc, cell*) {
  return mk_integer(sc, static_cast<int64_t>(sc->protected_cells.count(sc->global_env)));
}
// Counts the protections of whatever cell, so together with `protected_count` it also shows
// whether the payload's value was given back.
cell* protections(scheme* sc, cell*) { return mk_integer(sc, static_cast<int64_t>(sc->protected_cells.size())); }

// Shared by two tests. The one for CALL_SYMBOL puts a quoted global name in `value` and does not
// use `schedule`.
struct callback_row {
  const char* value;     // the payload's value: (procedure . arguments)
  const char* hit;       // what `hit` holds afterwards
  const char* log_part;  // a log line that must appear, or ""
  const char* why;
  // The default lets a row leave this out; only the row that needs the guard held names the other
  // native.
  const char* schedule = "test:schedule";
};

TEST_F(ExecuterTest, CallbacksRunAndGiveTheirEnvironmentBack) {
  const callback_row rows[] = {
      {"(cons (lambda (x) (set! hit x)) (cons 5 '()))", "5", "", "a closure is called with its arguments"},
      {"'(1 2)", "0", "Bad closure (1 2) Ignoring callback request", "a value that cannot be called is reported"},
      {"(cons (lambda (x) (set! hit x)) (cons 5 '()))", "0",
       "Thread trying to relock during scheme callback. Potential deadlock. Dropping Task!",
       "a drainer holding the guard drops the callback and still gives both protections back",
       "test:schedule-under-guard"},
  };
  tlv::SchemeInterface* p = startProcess("test process", false, [](tlv::SchemeInterface& q) {
    q.addForeignFunc("test:schedule", schedule_callback);
    q.addForeignFunc("test:schedule-under-guard", schedule_callback_under_guard);
    q.addForeignFunc("test:protected-count", protected_count);
    q.addForeignFunc("test:protections", protections);
  });
  ASSERT_NE(p, nullptr);
  auto c = client(p);
  // Both counts are read in one request, so no other task can run between them and mix two states.
  const std::string counts = "(cons (test:protected-count) (test:protections))";
  // Must be read before the first payload is made. Comparing with it, rather than with zero,
  // allows for protections the interpreter already has.
  const std::string baseline = c->eval(counts).value_or("none");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // Without this, a line logged by an earlier row could satisfy the wait of a later one.
    LogCapture::get().clear();
    // Resetting `hit` makes a dropped or refused callback visible as 0 instead of the value of an
    // earlier row.
    ASSERT_TRUE(c->eval("(define hit 0)"));
    ASSERT_EQ(c->eval(std::string("(") + row.schedule + " " + row.value + ")").value_or("none"), "#t");
    std::string count;
    // The releases may still be queued when the native answers, so the counts are asked for up to
    // 100 times. A protection that is never given back ends the loop with a mismatch, not a hang.
    for (int i = 0; i < 100 && count != baseline; i++) count = c->eval(counts).value_or("none");
    EXPECT_EQ(count, baseline) << "one RELEASE_CELL for each of the two protections";
    EXPECT_EQ(c->eval("hit").value_or("none"), row.hit);
    if (*row.log_part) {
      EXPECT_TRUE(LogCapture::get().waitFor(row.log_part));
    }
  }
}

// Queues a CALL_SYMBOL task naming a global, as a producer on the executer would.
cell* queue_call_symbol(scheme* sc, cell* args) {
  auto* payload = new tlv::SchemeObj(sc, pair_car(args), sc->global_env);
  // The payload is handed over with the task and is not deleted here. The task waits in the queue
  // while this native is still running on the executer, so #t is returned before the symbol is
  // called.
  tlv::SchemeInterface::I(sc)->createSchemeTask(payload, "", tlv::CALL_SYMBOL);
  return sc->T;
}

TEST_F(ExecuterTest, CallSymbolCallsTheNamedGlobalOrReportsIt) {
  const callback_row rows[] = {
      {"\"set-hit\"", "7", "", "a global closure is called with no arguments"},
      {"\"no-such-global\"", "0", "Bad closure NIL Ignoring callback request", "unbound counts as the empty list"},
      {"\"a-macro\"", "0", "Bad closure #<MACRO> Ignoring callback request", "a macro is refused"},
  };
  tlv::SchemeInterface* p = startProcess("test process", false, [](tlv::SchemeInterface& q) {
    q.addForeignFunc("test:call-symbol", queue_call_symbol);
    q.addForeignFunc("test:protected-count", protected_count);
  });
  ASSERT_NE(p, nullptr);
  auto c = client(p);
  ASSERT_TRUE(c->eval("(define (set-hit) (set! hit 7))"));
  ASSERT_TRUE(c->eval("(macro a-macro (lambda (form) 1))"));
  const std::string baseline = c->eval("(test:protected-count)").value_or("none");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    ASSERT_TRUE(c->eval("(define hit 0)"));
    ASSERT_EQ(c->eval(std::string("(test:call-symbol ") + row.value + ")").value_or("none"), "#t");
    std::string count;
    // The payload protects the environment from before #t is returned until it is deleted. Reading
    // the baseline again therefore means the task is over, and `hit` can be checked.
    for (int i = 0; i < 100 && count != baseline; i++) count = c->eval("(test:protected-count)").value_or("none");
    EXPECT_EQ(count, baseline) << "the payload is deleted either way";
    EXPECT_EQ(c->eval("hit").value_or("none"), row.hit);
    if (*row.log_part) {
      EXPECT_TRUE(LogCapture::get().waitFor(row.log_part));
    }
  }
}

TEST_F(ExecuterTest, TwoPayloadsOverOneEnvironmentProtectItUntilBothAreGone) {
  // Made and deleted on the executer, through a native: two, then one, then none.
  tlv::SchemeInterface* p = startProcess("test process", false, [](tlv::SchemeInterface& q) {
    q.addForeignFunc("test:protected-count", protected_count);
    q.addForeignFunc("test:make-two", [](scheme* sc, cell*) -> cell* {
      // Static, so the payloads outlive a single call: the first call makes two and returns 2, the
      // next two calls delete one each and return 1 and 0.
      static std::vector<tlv::SchemeObj*> held;
      if (held.empty()) {
        held.push_back(new tlv::SchemeObj(sc, sc->NIL, sc->global_env));
        held.push_back(new tlv::SchemeObj(sc, sc->NIL, sc->global_env));
      } else {
        delete held.back();
        held.pop_back();
      }
      return mk_integer(sc, static_cast<int64_t>(held.size()));
    });
  });
  ASSERT_NE(p, nullptr);
  auto c = client(p);
  const int base = std::stoi(c->eval("(test:protected-count)").value_or("-1"));
  ASSERT_EQ(c->eval("(test:make-two)").value_or(""), "2");
  EXPECT_EQ(c->eval("(test:protected-count)").value_or(""), std::to_string(base + 2));
  ASSERT_EQ(c->eval("(test:make-two)").value_or(""), "1");
  // Protections must be counted, not flagged: if deleting one payload cleared the environment's
  // protection outright, this would read `base` while the other payload still needs it.
  EXPECT_EQ(c->eval("(test:protected-count)").value_or(""), std::to_string(base + 1)) << "still protected once";
  ASSERT_EQ(c->eval("(test:make-two)").value_or(""), "0");
  EXPECT_EQ(c->eval("(test:protected-count)").value_or(""), std::to_string(base));
}

TEST_F(ExecuterTest, LibraryFilesUserFolderAndStartupFile) {
  // The files are written before the processes start because they are loaded at startup. Each
  // defines its own name, so a reply tells which file was loaded.
  write_file(resources / "talvoro.scm", "(define from-library 1)\n");
  write_file(resources / "startup.scm", "(define from-startup 1)\n");
  write_file(userLibrary / "top.scm", "(define from-user-top 1)\n");
  write_file(userLibrary / "deep" / "er" / "nested.scm", "(define from-user-nested 1)\n");
  write_file(userLibrary / "notes.txt", "(define from-text-file 1)\n");
  struct row {
    const char* process;
    const char* expression;
    // Rows for files that must not be loaded expect an error reply, because the name they would
    // define is unbound.
    const char* expected;
    const char* why;
  };
  const row rows[] = {
      {"primary process", "(cons from-library (cons from-user-top (cons from-user-nested '())))", "(1 1 1)",
       "library and user files, sub-folders included"},
      {"primary process", "from-startup", "1", "the primary process loads startup.scm"},
      {"primary process", "from-text-file", "toplevel::*", "only .scm files of the user folder"},
      {"utility process", "from-startup", "toplevel::*", "no other process loads startup.scm"},
  };
  tlv::SchemeInterface* primary = startProcess("primary process", true);
  tlv::SchemeInterface* utility = startProcess("utility process", true);
  ASSERT_TRUE(primary && utility);
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    auto c = client(std::string(r.process) == "primary process" ? primary : utility);
    std::string got = c->eval(r.expression).value_or("none");
    std::string expected = r.expected;
    EXPECT_TRUE(reply_matches(got, expected)) << got;
  }
  // The logged path is relative to the user folder and keeps the sub-folders.
  EXPECT_TRUE(LogCapture::get().waitFor("Loading... deep/er/nested.scm"));
}

TEST_F(ExecuterTest, DeadlineOnTheSampleClockEndsALongRequest) {
  tlv::SchemeInterface* p = startProcess();
  ASSERT_NE(p, nullptr);
  auto c = client(p);
  ASSERT_EQ(c->eval("(sys:set-default-timeout 44100)").value_or(""), "#t");
  // Sends the endless loop without waiting for a reply, so the test can move the clock while it
  // runs.
  ASSERT_TRUE(c->request("(let loop () (loop))"));
  // Silence shows the loop has not ended by itself, and the pause gives the request time to start.
  // The clock must not jump before then, or the deadline would be counted from the later time.
  EXPECT_TRUE(c->silentFor(50ms));
  // Moves the clock by 88200 samples, twice the timeout of 44100, so a request that started before
  // the jump is well past its deadline without a real wait.
  tlv::AUHostClock::TIME.fetch_add(2 * 44100);
  auto reply = c->reply(10s);
  ASSERT_TRUE(reply.has_value());
  // The text is matched letter for letter, "rumtime" included, so the test and the program must
  // change together.
  EXPECT_NE(reply->find("Exceeded maximum rumtime"), std::string::npos) << *reply;
  // The process answers again after the aborted request, and the timeout set earlier is still the
  // default.
  EXPECT_EQ(c->eval("(sys:get-default-timeout)").value_or(""), "44100");
}

}  // namespace
}  // namespace tlv_test
