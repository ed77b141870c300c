// The process natives and print natives, through evaluation requests.
#include "ProcessFixture.h"

namespace tlv_test {
namespace {

// Sends Scheme expressions to a running process through a client and checks what comes back: the
// reply text in the first test, the captured log lines in the second. Each test starts one process
// and keeps one client for its whole table, so the rows run in order against the same interpreter
// and a later row can see what an earlier one changed.
class NativesTest : public ProcessTest {};

struct native_row {
  const char* request;
  const char* reply;  // ending in '*': the reply only begins so
  const char* why;
};

TEST_F(NativesTest, RepliesOfProcessNatives) {
  // Row order matters for the time-out rows: 88200 is set, read back, then read again after two
  // refusals. The tlv-rem rows pin the rounding of the quotient: 7/2 = 3.5 goes to the even 4,
  // leaving 7 - 8 = -1, while 5/2 = 2.5 goes to 2, leaving 1. Without rounding its operands, (fmod
  // 7.00004 2) would print 1.000040.
  const native_row rows[] = {
      {"(fmod 7.5 2)", "1.500000", "remainder of reals"},
      {"(fmod 7.00004 2)", "1.000000", "operands rounded to 4 places first"},
      {"(fmod -7.5 2)", "-1.500000", "sign of the dividend"},
      {"(tlv-rem 7 2)", "-1.000000", "IEEE remainder: ties to even"},
      {"(tlv-rem 5 2)", "1.000000", "IEEE remainder"},
      {"(= (random-int 7 100) (random-int 7 100) (random-int 7 100))", "#t", "a seed gives the same integer"},
      {"(let ((r (random-int 10))) (and (>= r 0) (<= r 10)))", "#t", "0 to n"},
      {"(let ((r (random-real))) (and (>= r 0) (<= r 1)))", "#t", "0 to 1"},
      {"(real? (random-gaussian 5.0 0.5))", "#t", "mean and deviation"},
      {"(sys:scheme-eval-timer 1)", "1", "only #t switches on; the value comes back"},
      {"(sys:task-queue-logging #f)", "#t", "this switch answers #t"},
      {"(sys:verbose-error-logging #f)", "#f", "the value comes back"},
      {"(io:set-caps-through #f)", "#f", "the value comes back"},
      {"(sys:set-default-timeout 88200)", "#t", "set the time-out"},
      {"(sys:get-default-timeout)", "88200", "read it back"},
      {"(sys:set-default-timeout 0)", "#f", "0 would stop every evaluation: refused"},
      {"(sys:set-default-timeout -5)", "#f", "negative would lift the limit: refused"},
      {"(sys:get-default-timeout)", "88200", "unchanged by a refusal"},
      {"(begin (define (f x) x) (environment? (get-closure-env f)))", "#t", "a closure's environment"},
      {"(get-closure-env 5)", "toplevel::*", "not a closure: an error, not a crash"},
      {"(fmod 1)", "toplevel::*", "missing argument: the accessor's error"},
      {"(fmod \"a\" 2)", "toplevel::*", "wrong type"},
      {"(sexpr->string '(1 \"a\" 2.5))", "\"(1 \"a\" 2.50000000000000000000000)\"", "full form with quotes"},
      {"(sexpr->string)", "\"\"", "no arguments: empty text"},
  };
  tlv::SchemeInterface* p = startProcess();
  ASSERT_NE(p, nullptr);
  auto c = client(p);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    // A missing reply becomes "none", which no row expects, so it fails that row and the others
    // still run.
    std::string got = c->eval(r.request).value_or("none");
    std::string expected = r.reply;
    EXPECT_TRUE(reply_matches(got, expected)) << r.request << " -> " << got;
  }
  // 88200 is the last value accepted in the table; a row added later that sets another time-out
  // must change this number too.
  EXPECT_EQ(p->getMaxDuration(), 88200) << "the process's maxDuration follows the interpreter's time-out";
  EXPECT_TRUE(LogCapture::get().waitFor("sys:set-default-timeout: the time-out must be a positive number of samples"));
}

TEST_F(NativesTest, PrintNativesWriteTheirArgumentsWithoutParentheses) {
  struct row {
    const char* request;
    CPPBridge::Style style;
    const char* line;
    const char* why;
  };
  const row rows[] = {
      {"(print \"ab\" 1.5)", CPPBridge::Style::normal, "\"ab\" 1.500000\n", "quotes, six digits"},
      {"(print)", CPPBridge::Style::normal, "\n", "no arguments: an empty line"},
      {"(print-full-nq \"ab\")", CPPBridge::Style::normal, "ab\n", "no quotes"},
      {"(pprint-error 'oops)", CPPBridge::Style::error, ":ERROR: oops\n", "error line"},
      {"(print-notification 'note)", CPPBridge::Style::notification, "note\n", "notification line"},
  };
  tlv::SchemeInterface* p = startProcess();
  ASSERT_NE(p, nullptr);
  auto c = client(p);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    // Cleared for each row, so a line printed by an earlier row cannot satisfy this one.
    LogCapture::get().clear();
    ASSERT_EQ(c->eval(r.request).value_or("none"), "#t");
    bool found = false;
    // Other lines may be logged in between, so any position counts, but style and text must both
    // match exactly, newline included.
    for (const auto& l : LogCapture::get().lines()) found = found || (l.style == r.style && l.text == r.line);
    EXPECT_TRUE(found) << r.line;
  }
}

}  // namespace
}  // namespace tlv_test
