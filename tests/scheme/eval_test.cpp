// Evaluation: numbers and their printed forms, special forms, procedures,
// promises, macros, continuations, deep recursion and the entry points.
#include <sched.h>

#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <atomic>

#include "scheme/scheme_hooks.h"

#include "eval_fixture.h"

namespace {

// Evaluates texts in one interpreter per test: what a text defines stays for later evaluations in
// the same test and is gone in the next.
class Eval : public EvalTest {};

// Each text is placed inside (write ...), so it has to be a single expression. The printed form
// tells the kinds apart: a real shows 20 significant digits, so (expt 2 3) prints
// 8.0000000000000000000 and an integer result would print 8. For signs, -7 divided by 2 truncates
// to -3 and leaves -1, which is the remainder; modulo takes the divisor's sign and gives 1.
TEST_F(Eval, ArithmeticAndItsKinds) {
  check_written(this, {
      {"(+)", "0", "empty sum"},
      {"(*)", "1", "empty product"},
      {"(- 5)", "-5", "negation"},
      {"(/ 2)", "1/2", "reciprocal is a rational"},
      {"(/ 4 2)", "2", "exact quotient is an integer"},
      {"(/ 6 4)", "3/2", "reduced when made a cell"},
      {"(+ 1/2 1/3)", "5/6", "rational sum"},
      {"(+ 1/2 0.5)", "1.0000000000000000000", "a real operand makes a real"},
      {"(* 2 1/4)", "1/2", "integer times rational"},
      {"(- 1/2 1/2)", "0", "a zero rational is the integer 0"},
      {"(+ 9223372036854775807 1)", "-9223372036854775808", "integers wrap"},
      {"(* 4611686018427387904 2)", "-9223372036854775808", "products wrap"},
      {"(quotient 7 2)", "3", "truncating quotient"},
      {"(quotient -7 2)", "-3", "toward zero"},
      {"(quotient 7)", "0", "one argument: 1 divided by it"},
      {"(quotient -9223372036854775808 -1)", "-9223372036854775808", "no trap on the smallest integer"},
      {"(remainder -7 2)", "-1", "sign of the dividend"},
      {"(remainder 7 -2)", "1", "sign of the dividend"},
      {"(remainder -9223372036854775808 -1)", "0", "no trap"},
      {"(remainder 10000000000 3)", "1", "beyond 32 bits"},
      {"(modulo -7 2)", "1", "sign of the divisor"},
      {"(modulo 7 -2)", "-1", "sign of the divisor"},
      {"(modulo 7.5 2)", "1.5000000000000000000", "real modulo"},
      {"(modulo -9223372036854775808 -1)", "0", "no trap"},
      {"(modulo 7/2 2)", "3/2", "rational modulo"},
      {"(round 2.5)", "2.0000000000000000000", "half to even"},
      {"(round 3.5)", "4.0000000000000000000", "half to even"},
      {"(round -2.5)", "-2.0000000000000000000", "half to even, negative"},
      {"(truncate -1.7)", "-1.0000000000000000000", "toward zero"},
      {"(floor 7/2)", "3.0000000000000000000", "rounding gives a real"},
      {"(expt 2 3)", "8.0000000000000000000", "expt is real"},
      {"(sqrt 4)", "2.0000000000000000000", "sqrt is real"},
      {"(atan 1 1)", "0.78539816339744827900", "two-argument atan"},
      {"(inexact->exact 3.0)", "3", "integral real"},
      {"(< 1 2 3)", "#t", "chained comparison"},
      {"(< 1 3 2)", "#f", "a failing pair"},
      {"(= 1 1.0)", "#t", "integer and real"},
      {"(>= 3 3 2)", "#t", "non-strict"},
  });
}

TEST_F(Eval, NumericErrors) {
  struct row {
    const char* text;
    // The start of the message, without the position before it. Where it ends in a colon, the
    // offending value follows and is not compared.
    const char* message;
  };
  const row rows[] = {
      {"(/ 1 0)", "/: division by zero"},
      {"(/ 1 0.0)", "/: division by zero"},
      {"(quotient 1 0)", "quotient: division by zero"},
      {"(remainder 1 0)", "remainder: division by zero"},
      {"(modulo 1 0)", "modulo: division by zero"},
      {"(inexact->exact 3.5)", "inexact->exact: not integral:"},
      {"(inexact->exact 1/2)", "inexact->exact: not integral:"},
      {"(inexact->exact 1e30)", "inexact->exact: out of range:"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    eval_result e = eval(r.text);
    EXPECT_NE(e.return_code, 0);
    // The prefix says where the error arose: outside any procedure, at position 1. Searching for
    // prefix and message as one string also checks that nothing stands between them.
    EXPECT_NE(e.output.find(std::string("toplevel::1::") + r.message), std::string::npos) << e.output;
  }
}

// Forms that choose nothing, such as cond without a taken clause or if without an else, must print
// (). In (apply + 1 2 '(3 4)) the leading values go before the spread list, so the sum is
// 1+2+3+4=10. The tracing row passes 0, the setting already in force, so it leaves tracing off.
TEST_F(Eval, SpecialForms) {
  check_written(this, {
      {"(let loop ((i 0)) (if (< i 3) (loop (+ i 1)) i))", "3", "named let"},
      {"(let ((a 1) (b 2)) (+ a b))", "3", "let"},
      {"(let* ((a 1) (b (+ a 1))) b)", "2", "let* sees earlier bindings"},
      {"(let* () 1)", "1", "empty let*"},
      {"(letrec ((ev? (lambda (n) (if (= n 0) #t (od? (- n 1))))) (od? (lambda (n) (if (= n 0) #f (ev? (- n 1))))))"
       " (ev? 10))",
       "#t", "letrec binds mutually recursive procedures"},
      {"(cond (#f 1))", "()", "no clause taken"},
      {"(cond (5))", "5", "a clause without body gives its test"},
      {"(cond ((assq 'a '((a 1))) => cdr))", "(1)", "=> hands the value on"},
      {"(cond (#f 1) (else 2))", "2", "else"},
      {"(case 2 ((1 2) 'x) (else 'y))", "x", "datum found"},
      {"(case 9 ((1) 'x))", "()", "nothing taken"},
      {"(case 9 ((1) 'x) (else 'y))", "y", "else is bound to #t"},
      {"(and)", "#t", "empty and"},
      {"(or)", "#f", "empty or"},
      {"(and 1 2)", "2", "last value"},
      {"(or #f 3)", "3", "first true value"},
      {"(and 1 #f 3)", "#f", "stops at #f"},
      {"(begin)", "()", "empty begin"},
      {"(if #f #f)", "()", "missing else"},
      {"((lambda args args) 1 2)", "(1 2)", "rest list"},
      {"((lambda (a . rest) rest) 1 2 3)", "(2 3)", "dotted parameters"},
      {"((lambda (a) a) 1 2)", "1", "surplus arguments are ignored"},
      {"(eval '(+ 1 2))", "3", "eval"},
      {"(eval 'x (let ((x 5)) (current-environment)))", "5", "eval in an environment"},
      {"(apply + 1 2 '(3 4))", "10", "apply spreads the last list"},
      {"(apply + '(1 2))", "3", "apply with a list"},
      {"(defined? 'car)", "#t", "bound"},
      {"(defined? 'no-such-thing)", "#f", "unbound"},
      {"(cons-stream 1 2)", "(1 . #<PROMISE>)", "stream tail is a promise"},
      {"(force (cdr (cons-stream 1 (+ 1 1))))", "2", "forcing a stream tail"},
      {"((make-closure '(lambda (x) (* x 2))) 21)", "42", "make-closure"},
      {"(get-closure-code (lambda (x) x))", "(lambda (x) x)", "closure code"},
      {"(tracing 0)", "0", "tracing answers the old setting"},
  });
}

// The editor reads the names and argument lists on its own thread while
// the owner defines; both under names_mutex (ThreadSanitizer runs this).
class NamesLock : public EvalTest {};

// One thread reads both tables over and over while the test's own thread evaluates 200 definitions
// that add to them. The final lookup shows that the last definition was recorded; a missing lock
// would show up as a data race.
TEST_F(NamesLock, ArgumentListsAndNamesAreReadWhileTheOwnerDefines) {
  std::atomic<bool> done{false};
  // Storing the sizes gives the reads a use, so they are really made. The sum itself is not
  // checked.
  std::atomic<size_t> seen{0};
  std::thread reader([&] {
    while (!done.load()) {
      // Taken anew in every pass and released at its end, so the defining thread gets its turn
      // between reads.
      std::lock_guard<std::mutex> lock(sc->names_mutex);
      seen.store(sc->function_arguments.size() + sc->known_names.size());
    }
  });
  std::string text;
  // All definitions go into one text, so a single evaluation keeps adding names while the reader
  // runs.
  for (int i = 0; i < 200; i++) text += "(define (f" + std::to_string(i) + " a) a)";
  eval(text);
  done.store(true);
  // The reader uses done and seen by reference, so it must have ended before they go out of scope.
  reader.join();
  std::lock_guard<std::mutex> lock(sc->names_mutex);
  EXPECT_EQ(sc->function_arguments.at("f199"), "(f199 a)");
}

// function_arguments maps a name to its argument list as text, with the name in front. It is
// filled for (define (f a b) ...) and for a name defined as a lambda: g with parameters p and q
// gives (g p q). Redefining f with one parameter changes the binding but not the recorded text.
TEST_F(Eval, DefineAndSet) {
  EXPECT_EQ(value("(define (f a b) (+ a b))"), "f");
  EXPECT_EQ(sc->function_arguments.at("f"), "(f a b)");
  EXPECT_EQ(value("(define (f x) x)"), "f");
  EXPECT_EQ(sc->function_arguments.at("f"), "(f a b)") << "the first recording stays";
  // Only the first 11 characters are compared, which is the fixed part up to the space; what
  // follows is left open.
  EXPECT_EQ(value("(define g (lambda (p q) p)) g").substr(0, 11), "#<<CLOSURE ");
  EXPECT_EQ(sc->function_arguments.at("g"), "(g p q)");
  EXPECT_EQ(value("(define x 5) (define x 6) x"), "6");
  EXPECT_EQ(value("(set! x 7) x"), "7");
  eval_result r = eval("(set! never-bound 1)");
  EXPECT_NE(r.output.find("set!: unbound variable:"), std::string::npos);
  r = eval("(define 5 6)");
  EXPECT_NE(r.output.find("variable is not a symbol"), std::string::npos);
  EXPECT_TRUE(sc->known_names.count("f"));
}

// Global bindings are remembered by their symbols once found: each row runs
// after the ones before it in one interpreter, so a remembered binding that
// missed a define, a set! or a shadowing local shows as a wrong value.
TEST_F(Eval, GlobalsSeenThroughEveryKindOfBinding) {
  struct row {
    const char* text;
    // For a failing row this is searched for in the output, so a part of the message is enough.
    const char* expected;  // the printed value, or the error when failing
    bool fails;
    const char* why;
  };
  // Rows build on each other, so moving one changes the expected values after it. Once set-g has
  // stored 4, the shadowing rows must leave the global at 4. The row (define + -) stays in force
  // to the end: in the last row the closure's + is the global one, now subtraction, so 3 and 4
  // give -1. Finding the caller's local * would give 12, and a remembered original + would give 7.
  const row rows[] = {
      {"(define (list . items) items)", "list", false, "list, as the library has it"},
      {"(define (read-g) g)", "read-g", false, "a procedure refers to g before g exists"},
      {"(read-g)", "eval: unbound variable:", true, "referenced before its definition"},
      {"(defined? 'g)", "#f", false, "not yet bound"},
      {"(define g 1) (list (read-g) g (defined? 'g))", "(1 1 #t)", false, "bound after the failed lookups"},
      {"(define g 2) (read-g)", "2", false, "redefinition"},
      {"(set! g 3) (read-g)", "3", false, "set! at the top level"},
      {"(define (set-g v) (set! g v)) (set-g 4) (list g (read-g))", "(4 4)", false,
       "set! from within a procedure"},
      {"(define (shadow g) (set! g 10) g) (list (shadow 0) g (read-g))", "(10 4 4)", false,
       "set! of a parameter of the same name leaves the global"},
      {"(define (inner) (define g 20) (list g (read-g))) (list (inner) g)", "((20 4) 4)", false,
       "define inside a body binds locally"},
      {"(let ((g 30)) (set! g 31) (list g (read-g)))", "(31 4)", false, "let shadows, set! hits the let"},
      {"(let ((g 40)) (eval 'g (current-environment)))", "40", false, "eval in a local environment"},
      {"(eval '(set! g 5) (interaction-environment)) (read-g)", "5", false, "set! through eval"},
      {"(eval '(define g 6) (interaction-environment)) g", "6", false, "define through eval"},
      {"(define (make-g) (eval '(define h 7) (interaction-environment))) (make-g) h", "7", false,
       "a global defined while a procedure runs"},
      {"(define + -) (+ 5 1)", "4", false, "a primitive redefined after its first use"},
      {"(define m 1) (define (read-m) m) (read-m)", "1", false, "a name only ever bound globally"},
      {"(define (local-m m) (list m (read-m))) (local-m 2)", "(2 1)", false,
       "the same name bound locally for the first time, after global lookups"},
      {"((lambda (f) (let ((+ *)) (f 3 4))) (lambda (a b) (+ a b)))", "-1", false,
       "a primitive's name bound locally leaves the closure's own lookup global"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    eval_result e = eval(r.text);
    if (r.fails) {
      EXPECT_NE(e.return_code, 0) << r.text;
      EXPECT_NE(e.output.find(r.expected), std::string::npos) << r.text << "\n" << e.output;
    } else {
      EXPECT_EQ(e.return_code, 0) << r.text << "\n" << e.output;
      EXPECT_EQ(e.value, r.expected) << r.text;
    }
  }
}

// A promise runs its body once: p adds 1 to n, and the second force answers from memory, so n
// stays 1. In r, the outer force raises depth to 1 and forces r again; the inner run raises it to
// 2 and finishes first with 2. The outer run then ends too, but must not replace that value.
// Forcing something that is no promise, such as 7, gives it back.
TEST_F(Eval, PromisesRememberTheirValue) {
  EXPECT_EQ(value("(define n 0) (define p (delay (begin (set! n (+ n 1)) n))) (force p) (force p) n"), "1");
  EXPECT_EQ(value("(eq? (force (delay #f)) #f)"), "#t") << "a promise forced to #f gives #f itself";
  // Once forced, the promise no longer counts as a procedure.
  EXPECT_EQ(value("(define q2 (delay 5)) (force q2) (procedure? q2)"), "#f");
  // Forced again from inside its own body: the inner value arrives first and stays.
  EXPECT_EQ(value("(define depth 0)"
                  "(define r (delay (begin (set! depth (+ depth 1)) (if (< depth 2) (force r) depth))))"
                  "(force r)"),
            "2");
  EXPECT_EQ(value("(force r)"), "2");
  EXPECT_EQ(value("(force 7)"), "7");
}

TEST_F(Eval, MacrosMakeNewCells) {
  // The macro receives the whole call (swap 5 -) as form, picks its third and second elements and
  // builds (- 5), which is then evaluated to -5.
  EXPECT_EQ(value("(macro (swap form) (list* (car (cdr (cdr form))) (car (cdr form)) '())) (swap 5 -)"), "-5");
  // Defining m2 from id must mark a new cell as the macro. Marking the closure's own cell would
  // make (closure? id) false and turn later calls of id into macro calls.
  EXPECT_EQ(value("(define (id x) x) (macro m2 id) (cons (closure? id) (macro? m2))"), "(#t . #t)")
      << "the closure stays a closure";
  eval_result r = eval("(macro m3 5)");
  EXPECT_NE(r.output.find("macro: value must be a closure:"), std::string::npos);
}

TEST_F(Eval, ConsNeverReusesTheArgumentList) {
  // Here apply passes l itself as the argument list. If cons made its result by changing the first
  // cell of that list, the answer would still be (1 . 2), but l would have turned into the same
  // pair, which the next check would show.
  EXPECT_EQ(value("(define l (list* 1 2 '())) (apply cons l)"), "(1 . 2)");
  EXPECT_EQ(value("l"), "(1 2)");
}

// The receiver runs once and stores k; entering k goes straight back into the cons. The first pass
// makes (0), then k gets the lengths 1, 2 and 3, each consed onto the current r, giving (3 2 1 0).
// r is evaluated after the continuation's place, so each pass sees the list as it stands.
TEST_F(Eval, ContinuationsReenteredSeveralTimes) {
  EXPECT_EQ(value("(define (gen)"
                  "  (let ((r '()) (k #f))"
                  "    (set! r (cons (call-with-current-continuation (lambda (c) (set! k c) 0)) r))"
                  "    (if (< (length r) 4) (k (length r)) r)))"
                  "(gen)"),
            "(3 2 1 0)");
  EXPECT_EQ(value("(call-with-current-continuation (lambda (k) (k)))"), "NIL");
  // Calling k leaves the pending (+ 1 ...) behind, so 21 goes directly to the multiplication and
  // gives 42.
  EXPECT_EQ(value("(* 2 (call-with-current-continuation (lambda (k) (+ 1 (k 21)))))"), "42") << "escape";
}

// A continuation taken while a list of values is being collected, with
// values before it and after it, entered again several times: each time the
// list goes on from the values it had, whatever the runs before did with
// theirs (the callee changes its rest list). Also with a collection at every
// allocation, where the saved values are copied out.
TEST_F(Eval, ContinuationsKeepTheValuesCollectedBeforeThem) {
  // again runs make once, stores the continuation and re-enters it with 1 and 2, collecting the
  // three results newest first. r and k are local, so a row can be evaluated repeatedly. scale
  // changes its own rest list by multiplying the first element by 10.
  const char* const AGAIN =
      "(define (again make)"
      "  (let ((r '()) (k #f))"
      "    (set! r (cons (make (lambda (c) (set! k c) 0)) r))"
      "    (if (< (length r) 3) (k (length r)) r)))"
      "(define (scale . args) (set-car! args (* 10 (car args))) args)";
  // In the first row every result must start with 10. If a re-entry found the list that scale had
  // changed, the second would start with 10*10=100. In the last row take is called twice and k
  // ends as the second continuation, so only the value being doubled varies: 3+2*0, 3+2*1 and
  // 3+2*2 give 3, 5 and 7.
  const eval_row rows[] = {
      {"(again (lambda (take) (scale 1 (call-with-current-continuation take) 3)))", "((10 2 3) (10 1 3) (10 0 3))",
       "a call's arguments, its rest list changed by the callee"},
      {"(again (lambda (take) (let ((a 1) (b (call-with-current-continuation take)) (d 3))"
       " (cons a (cons b (cons d '()))))))",
       "((1 2 3) (1 1 3) (1 0 3))", "a let's inits"},
      {"(again (lambda (take) (+ 1 2 (call-with-current-continuation take)"
       " (* 2 (call-with-current-continuation take)))))",
       "(7 5 3)", "two continuations into one call"},
  };
  // The definitions are made once, before the checks; if they fail, no row can mean anything, so
  // the test stops here.
  ASSERT_EQ(value(AGAIN), "scale");
  check_values_under_torture(rows);
}

TEST_F(Eval, ContinuationResumedAfterManyFlips) {
  sc->verify_heap = true;
  int64_t flips = sc->flips;
  // The first pass builds (a b 1) and sets count to 1. Each re-entry passes count into the saved
  // (+ 1 ...), so the passes give (a b 2), (a b 3) and (a b 4), and the last returns because count
  // has reached 4. Between passes churn allocates 200000 vectors and pairs, which makes
  // collections happen while the saved stack is the only holder of the half-built list.
  EXPECT_EQ(value("(define saved #f) (define count 0)"
                  "(define (churn n) (if (> n 0) (begin (make-vector 10) (cons 1 2) (churn (- n 1)))))"
                  "(define (run)"
                  "  (let ((v (list* 'a 'b (+ 1 (call-with-current-continuation (lambda (k) (set! saved k) 0))) '())))"
                  "    (set! count (+ count 1))"
                  "    (if (< count 4) (begin (churn 200000) (saved count)) v)))"
                  "(run)"),
            "(a b 4)");
  // Without this the test could pass with no collection between saving and resuming, for instance
  // after the heap is made larger.
  EXPECT_GE(sc->flips - flips, 4);
}

// Saved stacks are traced (by the collector thread too) while they are being
// copied: with a flip at every allocation, a frame published before it is
// whole would be read half-written. Pinned to one core, the collector runs
// between the owner's steps; on several, beside them.
TEST_F(Eval, ContinuationsUnderACollectionAtEveryAllocation) {
  // The inner calls to ctak-aux each run under a continuation of their own, so stacks are saved at
  // nearly every call. down saves one with n additions waiting: (down 12) gets 0 at the bottom and
  // adds 1 twelve times.
  const char* const CTAK =
      "(define (ctak x y z) (call-with-current-continuation (lambda (k) (ctak-aux k x y z))))"
      "(define (ctak-aux k x y z)"
      "  (if (not (< y x)) (k z)"
      "      (call-with-current-continuation"
      "       (lambda (k)"
      "         (ctak-aux k (call-with-current-continuation (lambda (k) (ctak-aux k (- x 1) y z)))"
      "                     (call-with-current-continuation (lambda (k) (ctak-aux k (- y 1) z x)))"
      "                     (call-with-current-continuation (lambda (k) (ctak-aux k (- z 1) x y))))))))"
      "(define (down n) (if (= n 0) (call-with-current-continuation (lambda (k) (k 0))) (+ 1 (down (- n 1)))))";
  struct row {
    const char* text;
    const char* value;
    bool verify_every_flip;  // the verifier costs milliseconds a flip: only for short runs
    const char* why;
  };
  const row rows[] = {
      {"(down 12)", "12", true, "a continuation over a 12-frame stack, verified at every flip"},
      {"(ctak 7 4 2)", "4", false, "call/cc-heavy tak (the value as tak gives it)"},
  };
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  // Holds a single core, the lowest-numbered one this thread may use. Taking it from the allowed
  // set matters because the process may be confined to cores that do not include core 0.
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  // The sets are compared by address to label the trace, so the loop goes over pointers and not
  // copies.
  for (const cpu_set_t* cores : {&one, &all}) {
    SCOPED_TRACE(cores == &one ? "pinned to one core" : "on every core");
    // The collector thread takes the affinity of the thread that makes it.
    ASSERT_EQ(sched_setaffinity(0, sizeof *cores, cores), 0);
    // The interpreter made in set-up already has its collector thread with the old affinity. Only
    // one created after the change above runs on the chosen cores, and it has none of the earlier
    // definitions, so CTAK is evaluated again.
    scheme_free(sc);
    sc = scheme_init_new();
    ASSERT_NE(sc, nullptr);
    EXPECT_EQ(value(CTAK), "down");
    for (const row& r : rows) {
      SCOPED_TRACE(r.why);
      sc->verify_heap = r.verify_every_flip;
      int64_t flips = sc->flips;
      // Switched on for the row's evaluation alone, so the definitions run at normal speed and the
      // heap check afterwards is made with torture off.
      gc_set_torture(sc, true);
      EXPECT_EQ(value(r.text), r.value);
      gc_set_torture(sc, false);
      // Confirms that collections really took place during the run; otherwise a right value would
      // say nothing about tracing saved stacks.
      EXPECT_GT(sc->flips - flips, 50);
      EXPECT_EQ(gc_verify_now(sc), "");
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

// Integers of the fixnum range are held in the references: in bindings,
// pairs, vectors, argument lists and saved stacks they must survive every
// flip without being traced as cells, and arithmetic that crosses the range's
// ends must give cells holding the right value, equal to the fixnums around.
TEST_F(Eval, IntegersAcrossTheFixnumRangeSurviveCollections) {
  // top is 2^62-1 and bottom is -2^62, the ends of the fixnum range. The text ends with the
  // definition of sum-to, whose name is therefore the value to expect.
  ASSERT_EQ(value("(define (list . xs) xs) (define top 4611686018427387903) (define bottom -4611686018427387904)"
                  "(define n (* 1000 1000)) (define v (make-vector 3 n))"
                  "(define (sum-to k acc) (if (= k 0) acc (sum-to (- k 1) (+ acc k))))"),
            "sum-to");
  // Each text gives the same result when evaluated again, which the check relies on: the vector
  // row stores the same values each time. The applied list holds i*1000000 for i from 0 to 1999,
  // and 1999000*1000000 is 1999000000000. In the continuation row, (k n) is an argument of sum-to,
  // so control leaves before the summing begins and 1+1000000 remains.
  const eval_row rows[] = {
      {"(list (+ top 1) (- bottom 1) (- (+ top 1) 1) (+ (- bottom 1) 1))",
       "(4611686018427387904 -4611686018427387905 4611686018427387903 -4611686018427387904)",
       "one past either end is a cell; one step back is a fixnum again"},
      {"(list (eqv? (+ top 1) (+ top 1)) (= (- (+ top 1) 1) top) (eqv? (* n 1) n) (eqv? (+ top 1) top))",
       "(#t #t #t #f)", "equal values across both forms"},
      {"(begin (vector-set! v 1 (+ n 1)) (vector-set! v 2 (* n n 1000)) v)",
       "#(1000000 1000001 1000000000000000)", "vector elements"},
      {"(let loop ((i 0) (l '())) (if (= i 2000) (apply + l) (loop (+ i 1) (cons (* i n) l))))",
       "1999000000000", "a list of fixnums, applied"},
      {"(+ 1 (call-with-current-continuation (lambda (k) (sum-to 100 (k n)))))", "1000001",
       "a fixnum passed through a continuation"},
      {"(list (integer? n) (number? n) (atom->string (- n)) (quotient (- top) 7) (< n 1000000.5) (char->integer #\\A))",
       "(#t #t \"-1000000\" -658812288346769700 #t 65)", "predicates and conversions"},
  };
  check_values_under_torture(rows);
}

TEST_F(Eval, DeepRecursionGrowsTheEvaluatorStackNotTheCStack) {
  EXPECT_EQ(value("(define (count n) (if (= n 0) 0 (+ 1 (count (- n 1))))) (count 1000000)"), "1000000");
  // Each of the million calls leaves an addition waiting, so the evaluator's own stack must have
  // grown to at least that many frames.
  EXPECT_GE(sc->dump_capacity, 1000000);
}

// Goes through the ways into the interpreter one after another: an empty text, a failing text, a
// call of a procedure cell with a list of arguments, and a call by name without arguments. After
// the texts, the deadline and error position must be back at their idle values, on failure as well
// as on success.
TEST_F(Eval, EntryPointsResetTheirState) {
  eval_result r = eval("");
  EXPECT_EQ(r.return_code, 0);
  EXPECT_EQ(sc->deadline, NO_DEADLINE);
  EXPECT_EQ(sc->error_position, -1);
  EXPECT_EQ(sc->input_port, sc->NIL) << "no port into a text that may be gone";
  eval("(car 1)");
  EXPECT_EQ(sc->deadline, NO_DEADLINE);
  EXPECT_EQ(sc->error_position, -1);
  EXPECT_TRUE(sc->call_names.empty());

  value("(define (add a b) (+ a b)) (define (answer) 42)");
  // The slot found in the global environment is a pair of name and value, so its cdr is the
  // procedure itself.
  cell* add = cdr(find_slot_in_env(sc, sc->global_env, mk_symbol(sc, "add"), 1));
  scheme_call(sc, add, list({mk_integer(sc, 40), mk_integer(sc, 2)}), 0, NO_DEADLINE);
  EXPECT_EQ(sc->return_code, 0);
  EXPECT_EQ(show(sc->value), "42");
  scheme_apply0(sc, "answer");
  EXPECT_EQ(show(sc->value), "42");
}

cell* throwing_native(scheme*, cell*) { throw std::runtime_error("the native gave up"); }
// Takes the car of its first argument without checking that it is a pair. Called with 5, it relies
// on pair_car to raise the error.
cell* typed_native(scheme*, cell* args) { return pair_car(pair_car(args)); }

// A C++ exception thrown inside a native must end as an ordinary failed evaluation: a non-zero
// return code, the message in the output and in the error lines, and no deadline or call name left
// behind. The second native covers an error raised by the interpreter's own accessor.
TEST_F(Eval, ExceptionsFromNativesFailTheEvaluationAndCleanUp) {
  ErrorLines errors;
  scheme_define(sc, sc->global_env, mk_symbol(sc, "boom"), mk_foreign_func(sc, throwing_native));
  // The timeout gives this evaluation a real deadline. With the default the deadline would be
  // NO_DEADLINE throughout, and the later check that it was reset would prove nothing.
  eval_result r = eval("(define (f) (boom)) (f)", 44100);
  EXPECT_NE(r.return_code, 0);
  EXPECT_NE(r.output.find("the native gave up"), std::string::npos) << r.output;
  EXPECT_NE(errors.text().find("the native gave up"), std::string::npos);
  EXPECT_EQ(sc->deadline, NO_DEADLINE);
  EXPECT_TRUE(sc->call_names.empty());
  EXPECT_EQ(value("(+ 1 2)"), "3") << "the interpreter stays usable";

  scheme_define(sc, sc->global_env, mk_symbol(sc, "typed"), mk_foreign_func(sc, typed_native));
  r = eval("(typed 5)");
  EXPECT_NE(r.return_code, 0);
  EXPECT_NE(r.output.find("Attempting to access the car of a primitive"), std::string::npos) << r.output;
}

// Builds a stack of one frame by hand, copies it as a continuation would, and looks at the code
// field of the copy. A gensym shows the difference because its identity, not its name, is what
// counts.
TEST_F(Eval, SavedStackKeepsSymbolsAsTheyAre) {
  cell* g = gensym(sc);
  sc->dump_frames = static_cast<dump_frame*>(std::calloc(1, sizeof(dump_frame)));
  sc->dump_capacity = 1;
  // The fourth value is the frame's code, the field read back from the copy below.
  sc->dump_frames[0] = {OP_EVAL, sc->NIL, sc->global_env, g};
  sc->dump = 1;
  cell* frames = dump_stack_copy(sc);
  EXPECT_EQ(static_cast<dump_block*>(frames->_object._cptr)->frames[0].code, g)
      << "a gensym is not replaced by the interned symbol of its name";
  // The frame was never meant to run, so the stack is marked empty before the interpreter is used
  // or torn down.
  sc->dump = 0;
}

}  // namespace

namespace {

// Adds Scheme files on disk to the evaluation tests, so that load can be tried with chosen
// contents.
class LoadTest : public EvalTest {
 protected:
  // Returns the full path for use inside a load form. An existing file of that name is
  // overwritten, so a repeated run starts from the same contents.
  std::string write_file(const std::string& name, const std::string& text) {
    std::string path = ::testing::TempDir() + name;
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
    return path;
  }
};

// load gives the value of the file's first form, here the name loaded from its define. The set!
// and the definition of tail run afterwards, so the second evaluation finds loaded at 2 and tail
// bound.
TEST_F(LoadTest, LoadAnswersTheFirstExpressionAndRunsTheRestAfter) {
  std::string path = write_file("tlv_load_a.scm", "(define loaded 1)\n(set! loaded (+ loaded 1))\n(define tail 'done)\n");
  EXPECT_EQ(value("(define order (list* (load \"" + path + "\") '())) order"), "(loaded)");
  EXPECT_EQ(value("(list* loaded tail '())"), "(2 done)");
}

TEST_F(LoadTest, NestingBeyondTheLoadStackIsRefused) {
  // The file has to contain its own path, so the path is formed before writing, in the same way
  // write_file forms it.
  std::string path = ::testing::TempDir() + "tlv_load_self.scm";
  write_file("tlv_load_self.scm", "(load \"" + path + "\")\n");
  eval_result r = eval("(load \"" + path + "\")");
  EXPECT_NE(r.return_code, 0);
  EXPECT_NE(r.output.find("load: nested too deeply:"), std::string::npos) << r.output;
  // Every level of the nest held an open file when the error came. The index must return to 0, or
  // later loads would start with fewer levels to use.
  EXPECT_EQ(sc->load_index, 0) << "the open levels are closed";
  EXPECT_EQ(value("(+ 1 1)"), "2");
}

TEST_F(LoadTest, UnclosedParenthesisInALoadedFile) {
  // The text opens one parenthesis more than it closes, so the reader reaches the end of the file
  // inside the define. The error must come from there, and the 5 after the load must not turn the
  // outcome into a success.
  std::string path = write_file("tlv_load_open.scm", "(define (f) (+ 1 2)\n");
  eval_result r = eval("(load \"" + path + "\") 5");
  EXPECT_NE(r.return_code, 0);
  EXPECT_NE(r.output.find("unmatched parentheses:"), std::string::npos) << r.output;
}

// Tracing is switched on and off within the same text, so the call in between is traced and the
// interpreter is left quiet. Only the presence of the three kinds of line is checked, not their
// order.
TEST_F(LoadTest, TracingWritesEachEvaluationAndApplication) {
  eval_result r = eval("(tracing 1) (car '(1 2)) (tracing 0)");
  EXPECT_NE(r.output.find("\nEval: (car '(1 2))"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("\nApply to: ((1 2))"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("\nGives: "), std::string::npos) << r.output;
}

std::mutex notes_mutex;
std::string notes;
// The hook is a plain function without a context argument, so it collects into a global string,
// under a lock shared by all callers. Each note ends with a newline, which lets a check match up
// to the end of a note.
void capture_note(const char* text) {
  std::lock_guard<std::mutex> lock(notes_mutex);
  notes += text;
  notes += '\n';
}

TEST_F(LoadTest, OperationLoggingNotesEveryStepButRepeatsAndReaderStates) {
  scheme_hooks h{};
  h.notification = capture_note;
  scheme_set_hooks(h);
  // The string outlives a test, so notes from an earlier use must be dropped first.
  notes.clear();
  // The flag is global and not part of the interpreter, so it is on for this one evaluation only,
  // and the hooks are put back before any check can fail.
  SCHEME_OPS_LOGGING = true;
  eval("(car '(1 2))");
  SCHEME_OPS_LOGGING = false;
  scheme_set_hooks(scheme_hooks{});
  EXPECT_NE(notes.find("t0lvl::1\n\t\t\tCode->"), std::string::npos) << notes;
  EXPECT_NE(notes.find("car::73\n"), std::string::npos) << notes;
  EXPECT_NE(notes.find("[Frame Number->0\n\n\t\t\t\tOperation->t0lvl\n"), std::string::npos) << notes;
  EXPECT_EQ(notes.find("rdsexpr::"), std::string::npos) << "reader states are not logged";
}

}  // namespace
