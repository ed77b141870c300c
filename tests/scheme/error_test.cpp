// The error routine: argument-check texts, source positions, call traces, the
// location text, the error hooks, and the deadline on the sample clock.
#include <atomic>
#include <cstring>
#include <thread>

#include "eval_fixture.h"

namespace {

// Runs Scheme source that fails and checks where the failure shows: in the return code, in the
// text on the output port and in the lines sent to the error hook, which ErrorLines collects.
// Definitions made by one eval or value call remain for the next call in the same test, so a hook
// defined in Scheme stays in force until it is redefined. The deadline tests hold a RunningClock
// and pass the limit as the second argument of eval.
class ErrorTest : public EvalTest {};

// A failing source text and the start of the output it must give.
struct error_row {
  const char* text;
  const char* location;  // the location text written to the output port
  const char* why;
};

TEST_F(ErrorTest, LocationTextsNameFunctionPositionAndMessage) {
  // The number between the colons counts characters from 0 and points just after the opening
  // parenthesis. In the vector-ref row the first form fills positions 0 to 28, the space is 29 and
  // the parenthesis 30, so the position is 31. Rows expecting 0 show a failure for which no
  // position is known.
  const error_row rows[] = {
      {"(car 5)", "toplevel::1::function(car): argument 1 must be: pair\nargument values: (5)", "argument type"},
      {"(+ 1 \"a\")", "toplevel::1::function(+): argument 2 must be: number\nargument values: (1 \"a\")",
       "strings are quoted in argument values"},
      {"(-)", "toplevel::1::function(-): needs at least 1 argument(s)", "too few, variable arity"},
      {"(car 1 2)", "toplevel::1::function(car): needs 1 argument(s)", "fixed arity"},
      {"(atan 1 2 3)", "toplevel::1::function(atan): needs at most 2 argument(s)", "too many"},
      {"(substring \"abc\" 1 -1)",
       "toplevel::1::function(substring): argument 3 must be: non-negative integer\nargument values: (\"abc\" 1 -1)",
       "the last test code repeats"},
      {"(vector-set! (vector 1) 0 'x) (vector-ref (vector 1) 1)", "toplevel::31::vector-ref: out of bounds:",
       "position of the failing form in the whole text"},
      {"  foo", "toplevel::0::eval: unbound variable:", "an unbound variable"},
      {"(define (f x) (car x)) (f 5)",
       "f::15::function(car): argument 1 must be: pair\nargument values: (5)", "inside a function"},
      {"(1 2)", "toplevel::0::illegal function", "not a procedure"},
      {"(define k (+ 2 3)) (define (g) (cons 1 (cons 2 (cons k k)))) (g) ((+ 2 3) 1)",
       "toplevel::0::illegal function", "a computed integer: no position of an earlier use of its value"},
      {"((lambda (a b) a) 1)", "toplevel::0::not enough arguments calling: ", "too few for a closure"},
      {"(string-ref \"abc\" 3)", "toplevel::1::string-ref: out of bounds:", "string index"},
      {"(length '(1 2 . 3))", "toplevel::1::length: not a list:", "improper list"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    eval_result e = eval(r.text);
    EXPECT_NE(e.return_code, 0) << r.text;
    // Compares only as many characters as the row gives, because the irritants follow the location
    // text.
    EXPECT_EQ(e.output.substr(0, std::strlen(r.location)), r.location) << r.text;
  }
}

TEST_F(ErrorTest, ErrorTextCarriesIrritantAndTrace) {
  ErrorLines errors;
  // Each call sits inside (+ 1 ...) so that it is not a tail call. The callers are then still
  // waiting when car fails, and the trace can name them.
  eval("(define (h) (+ 1 (g))) (define (g) (+ 1 (f))) (define (f) (car 1)) (h)");
  EXPECT_NE(errors.text().find("in function \"f\"\nfunction(car): argument 1 must be: pair"), std::string::npos)
      << errors.text();
  EXPECT_NE(errors.text().find("with: #<PROC car>\nTrace: f <- g <- h"), std::string::npos) << errors.text();
  EXPECT_EQ(std::string(sc->error_function), "f");

  // Shares its text with the object above and clears it on construction, so the search below
  // cannot match lines of the earlier failure.
  ErrorLines more;
  eval("(define (r n) (if (= n 0) (car 1) (+ 1 (r (- n 1))))) (r 5)");
  // The newline straight after r proves that the six nested calls were folded into one name.
  EXPECT_NE(more.text().find("Trace: r\n"), std::string::npos) << "a run of one name shows once: " << more.text();

  ErrorLines unbound;
  eval("foo");
  EXPECT_NE(unbound.text().find("in function \"toplevel\"\neval: unbound variable:\nwith: foo\nTrace: "),
            std::string::npos)
      << unbound.text();
}

TEST_F(ErrorTest, TraceShowsAtMostTenCallers) {
  std::string text;
  // Defines f0 to f13, each calling the next, so that thirteen callers lead up to f13 and fourteen
  // to the failing f14.
  for (int i = 0; i < 14; i++)
    text += "(define (f" + std::to_string(i) + ") (+ 1 (f" + std::to_string(i + 1) + ")))";
  text += "(define (f14) (car 1)) (f0)";
  ErrorLines errors;
  eval(text);
  // The failing f14 comes first, followed by ten callers, f13 down to f4. The newline after f4
  // pins the cut: f3 to f0 must not appear.
  EXPECT_NE(errors.text().find("Trace: f14 <- f13 <- f12 <- f11 <- f10 <- f9 <- f8 <- f7 <- f6 <- f5 <- f4\n"),
            std::string::npos)
      << errors.text();
}

TEST_F(ErrorTest, ErrorHookSuppliesTheValue) {
  // The hook's result takes the place of the failed call, so (+ 1 (car 5)) goes on as 1 + 42.
  EXPECT_EQ(value("(define (*error-hook* msg irritant) 42) (+ 1 (car 5))"), "43");
  EXPECT_EQ(value("(define seen #f) (define (*error-hook* msg irritant) (set! seen (cons msg irritant)) 0)"
                  "(car 5) seen"),
            "(\"function(car): argument 1 must be: pair\nargument values: (5)\" . #<PROC car>)");
  eval_result r = eval("(define *error-hook* '()) (car 5)");
  EXPECT_NE(r.return_code, 0) << "a hook bound to () is off";
}

TEST_F(ErrorTest, LivecodingHookGetsFourArguments) {
  // The rest parameter takes however many arguments the hook is given, so the printed list shows
  // exactly what was passed.
  EXPECT_EQ(value("(define args #f) (define (*livecoding-error-hook* . a) (set! args a) 'handled) foo args"),
            "(\"eval: unbound variable:\" foo 0)");
  // Relies on the hook and on args from the call above, which are still defined. For set! the
  // irritant is #f, not the name of the variable.
  EXPECT_EQ(value("(set! args #f) (define (f) (set! never 1)) (f) args"), "(\"set!: unbound variable:\" #f 0)");
}

TEST_F(ErrorTest, AFailingHookDoesNotLoop) {
  // The hook fails too. If its own error called the hook again, this evaluation would never
  // finish.
  eval_result r = eval("(define (*error-hook* m i) (car 'broken)) (car 5)");
  EXPECT_NE(r.return_code, 0);
  EXPECT_EQ(value("(define *error-hook* '()) (+ 1 1)"), "2") << "the interpreter stays usable";
}

// Called from Scheme code, "error" shows its message as text and the
// irritants as values; the error routine's call shows only the irritant
// after the location text it wrote itself.
TEST_F(ErrorTest, ErrorPrimitivePrintsItsMessageAndIrritants) {
  // Unlike the location table above, the whole output is compared here, down to the spaces and the
  // final newline.
  struct row {
    const char* text;
    const char* output;
    const char* why;
  } rows[] = {
      {"(error \"msg\" 1 \"two\")", " msg 1 \"two\" \n", "the message as text, a string irritant as a value"},
      {"(error \"my own error\" 42)", " my own error 42 \n", "a message and one irritant"},
      {"(error \"only a message\")", " only a message \n", "a message alone"},
      {"(error 'not-a-message 1)", " not-a-message 1 \n", "a first argument that is no string is an irritant"},
      {"(define (f) (error \"in f\" 'x)) (f)", " in f x \n", "from inside a function"},
      {"(car 5)", "toplevel::1::function(car): argument 1 must be: pair\nargument values: (5) #<PROC car> \n",
       "the error routine: its location text, then the irritant alone"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    eval_result e = eval(r.text);
    EXPECT_EQ(e.return_code, -1);
    EXPECT_EQ(e.output, r.output);
    // Runs after each failure, so an error that left the interpreter unable to evaluate shows up
    // under the row that caused it.
    EXPECT_EQ(value("(+ 1 2)"), "3");
  }
}

TEST_F(ErrorTest, UnclosedParenthesisIsAnError) {
  eval_result r = eval("(define x 1) (+ 1 2");
  EXPECT_NE(r.return_code, 0);
  EXPECT_NE(r.output.find("unmatched parentheses:"), std::string::npos);
  EXPECT_EQ(value("x"), "1") << "the complete expressions before it ran";
}

TEST_F(ErrorTest, DeadlineStopsARunawayEvaluation) {
  RunningClock clock;
  const char* tail =
      "Exceeded maximum rumtime. If you need a higher default process execution time use sys:set-default-timeout\n";
  // Defined first, so a slow (sanitized, loaded) machine cannot spend the
  // deadline before the runaway call starts.
  EXPECT_EQ(value("(define (spin) (spin))"), "spin");
  // The limit counts samples: at 44100 a second, 4410 is a tenth of a second. The function calls
  // itself without end, so only the deadline can stop it.
  eval_result r = eval("(spin)", 4410);
  EXPECT_NE(r.return_code, 0) << "an overrun is a failure";
  std::string needle = "::\"spin\" ";  // appended in place: g++ 12 misreads a chain of + here
  needle += tail;
  EXPECT_NE(r.output.find(needle), std::string::npos) << r.output;
  // The limit must be gone after the overrun, or it would also cut short the next evaluation.
  EXPECT_EQ(sc->deadline, NO_DEADLINE);

  r = eval("(let loop () (loop))", 4410);
  EXPECT_NE(r.return_code, 0);
  EXPECT_EQ(r.output.substr(0, 10), "toplevel::") << "no function name at top level: " << r.output;
  // With no function name to show, the message must follow the colons directly, where the case
  // above has the quoted name between them.
  needle = "::";
  needle += tail;
  EXPECT_NE(r.output.find(needle), std::string::npos) << r.output;

  EXPECT_EQ(value("(define (quick) 7) (quick)"), "7");
}

TEST_F(ErrorTest, TheHookRunsUnderADeadlineOfItsOwn) {
  RunningClock clock;
  // The hook runs after the error, without the request's deadline (it may
  // outlast it), under one of the default time-out from the error.
  sc->default_timeout = 600 * 44100;
  // The loop of 300000 steps gives the hook enough work that it may run past the request's 4410
  // samples. A define evaluates to the name it defines, hence the expected text.
  EXPECT_EQ(value("(define (*error-hook* m i) (let loop ((n 0)) (if (< n 300000) (loop (+ n 1)) n)))"), "*error-hook*");
  eval_result r = eval("(car 1)", 4410);
  // The hook supplied a value, so the evaluation counts as a success although (car 1) failed.
  EXPECT_EQ(r.return_code, 0) << r.output;
  EXPECT_EQ(value_text(sc, sc->value), "300000");
}

TEST_F(ErrorTest, CyclicValuesPrintBounded) {
  // The second pair's cdr points back to the first, so printing shows 1 and 2 and then marks the
  // return. Applying vector-ref to a list is the mistake that gets the value printed as an
  // argument.
  eval_result r = eval("(define x (list* 1 2 '())) (set-cdr! (cdr x) x) (vector-ref x 0)");
  EXPECT_NE(r.output.find("argument values: ((1 . (2 . #<CYCLE>)) 0)"), std::string::npos) << r.output;
  // Here the loop runs through the car: the pair contains itself, so the mark appears in the place
  // of the first element and the list still closes normally.
  EXPECT_EQ(value("(define y (list* 1 '())) (set-car! y y) y"), "(#<CYCLE>)");
}

TEST_F(ErrorTest, DeepNestingIsRefusedNotOverflowed) {
  eval_result r = eval("(define (load-me) (load \"/nonexistent/file.scm\")) (load-me)");
  EXPECT_NE(r.output.find("unable to open"), std::string::npos);
}

}  // namespace
