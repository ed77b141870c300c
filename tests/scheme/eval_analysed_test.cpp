// Closure bodies run from their analysed form: whatever they do (special
// forms, calls, errors, continuations, changes to their own code, tracing,
// deadlines) must show exactly what the steps one by one show, keep the
// values they make across collections, and reach any depth the steps reach.
#include <string>

#include "joined_steps_fixture.h"

namespace {

// Compares evaluation modes on texts that define procedures and call them. The class adds only the
// Scheme definitions its rows need; running a text in each mode and comparing what the modes show
// is left to the base class.
class EvalAnalysed : public JoinedStepsTest {
 protected:
  // The base set-up must come first, because the definitions below are evaluated in the
  // interpreter it makes ready.
  void SetUp() override {
    JoinedStepsTest::SetUp();
    // The rows call these as ordinary procedures, so they must be bound before any row runs. The
    // c...r helpers also reach into code as get-closure-code gives it: for (lambda (x) (+ x 1)),
    // caddr is (+ x 1), the first form of the body.
    value("(define (list . items) items) (define (id x) x) (define (negative? x) (< x 0))"
          " (define (cadr x) (car (cdr x))) (define (caddr x) (car (cdr (cdr x))))"
          " (define (cadddr x) (car (cdr (cdr (cdr x))))) (define (cddddr x) (cdr (cdr (cdr (cdr x)))))");
  }
};

// Two rows are worth tracing. In esc, (1 -2 3) leaves one (+ 1 ...) waiting when k is called with
// -2; the call drops it, so the answer is -2, while (1 2 3) counts up to 3. In again, the first
// pass conses 2*(10+1)=22, then k is entered with 1 and 2, giving 22 and 24, so r ends as (24 22
// 22). That works only if r is read after gk returns.
TEST_F(EvalAnalysed, ClosureBodiesShowWhatStepsOneByOneShow) {
  struct row {
    const char* text;
    // True when the text must end with a non-zero return code.
    bool fails;
    const char* why;
  };
  // Texts are evaluated once per mode, so a row that changes global state sets it first, as with
  // counter, r and k. The *error-hook* row binds the hook to '() again before it ends, because the
  // rows after it include errors that must fail the evaluation and not be answered with 42.
  const row rows[] = {
      {"(define (fib n) (if (< n 2) n (+ (fib (- n 1)) (fib (- n 2))))) (fib 9)",
       false, "a recursion of calls in calls"},
      {"(define (tak x y z) (if (not (< y x)) z (tak (tak (- x 1) y z) (tak (- y 1) z x) (tak (- z 1) x y))))"
       " (tak 9 6 3)",
       false, "tail calls whose arguments are calls"},
      {"(define (f a) (let ((b (+ a 1)) (c (* a 2))) (let* ((d (+ b c)) (e (list d b))) (cons a e)))) (f 3)",
       false, "let and let* in a body"},
      {"(define (g n) (let loop ((i 0) (acc '())) (if (= i n) acc (loop (+ i 1) (cons (id i) acc))))) (g 6)",
       false, "a named let looping"},
      {"(define (h x) (cond ((< x 0) 'neg) ((= x 0)) ((assq x '((1 . one))) => cdr) (else (and (> x 5) (or #f x)))))"
       " (list (h -1) (h 0) (h 1) (h 3) (h 9))",
       false, "cond with a test alone, => and else; and and or"},
      {"(define (s x) (set! x (+ x 1)) (set! x (* x (id 2))) x) (s 4)", false, "set! of a parameter"},
      {"(define counter 0) (define (bump) (set! counter (+ counter 1)) counter) (bump) (bump)", false,
       "set! of a global"},
      {"(define (inner n) (define a (* n 2)) (define (twice x) (+ x x)) (twice a)) (inner 5)", false,
       "internal defines"},
      {"(define (r a . more) (list a more)) (list (r 1) (r 1 2 3) ((lambda args args) (id 1) 2))", false,
       "rest parameters"},
      {"(define (nine a b c d e f g h i) (list i h g f e d c b a)) (nine 1 2 3 4 5 6 7 8 (id 9))", false,
       "more arguments than one step takes"},
      {"(define (ca x) (case x ((1 2) 'low) ((3) 'three) (else 'other))) (list (ca 1) (ca 3) (ca 7))", false,
       "case"},
      {"(macro (twice form) (list 'begin (cadr form) (cadr form))) (define (m) (define k 0) (twice (set! k (+ k 1))) k)"
       " (m)",
       false, "a macro in a body"},
      {"(define (pr n) (force (delay (* n n)))) (pr 7)", false, "a promise"},
      {"(define (ap f . a) (apply f a)) (list (ap + 1 2 3) (ap ap list 4 5))", false, "apply"},
      {"(define (aps l) (list (apply (lambda (a b) (- a b)) l) (apply - 10 l) (apply apply - (list 1 l))"
       " (apply (lambda () 'none)) (apply + 1 2 '(3 4 5 6 7 8 9 10)) (let ((r (apply (lambda x x) l))) (eq? r l))))"
       " (aps (list 5 2))",
       false, "apply of closures and primitives to values and lists, nested, long and shared"},
      {"(define (apb) (apply + 1 2)) (apb)", true, "apply whose last value is no list"},
      {"(define (apc l) (+ 1 (apply car l))) (apc '(5))", true, "apply of a primitive that fails"},
      {"(define (apd) (apply (lambda (a b) a) '(1))) (apd)", true, "apply of a closure to too few values"},
      {"(define (esc l) (call-with-current-continuation (lambda (k) (let walk ((l l))"
       " (cond ((null? l) 0) ((negative? (car l)) (k (car l))) (else (+ 1 (walk (cdr l)))))))))"
       " (list (esc '(1 2 3)) (esc '(1 -2 3)))",
       false, "a continuation that leaves frames the body pushed"},
      {"(define r '()) (define k #f) (define (gk x) (* 2 (+ x (call-with-current-continuation (lambda (c) (set! k c) 1)))))"
       " (define (again) (set! r (cons (gk 10) r)) (if (< (length r) 3) (k (length r)) r)) (again)",
       false, "a continuation that goes back into frames the body pushed"},
      {"(define (ff x) (+ 1 (car x))) (define (gg y) (* 2 (ff y))) (gg 5)", true,
       "an error in a call in a call: its function and position"},
      {"(define (fl x) (let ((a (car x))) a)) (fl 1)", true, "an error in a let init"},
      {"(define (fs x) (let* ((a 1) (b (vector-ref x a))) b)) (fs (vector 1))", true, "an error in a let* init"},
      {"(define (fc x) (cond ((car x) 1) (else 2))) (fc 1)", true, "an error in a cond test"},
      {"(define (fn x) (let loop ((i 0)) (if (= i 3) (car i) (loop (+ i 1))))) (fn 1)", true,
       "an error in a named let"},
      {"(define (fu) (+ 1 never-bound)) (fu)", true, "an unbound name"},
      {"(define (fv) (set! never-bound-either 1)) (fv)", true, "set! of an unbound name"},
      {"(define (fa a b) a) (define (fb) (fa 1)) (fb)", true, "too few arguments"},
      {"(define (fo) (5 1)) (fo)", true, "applying what is no procedure"},
      {"(define (*error-hook* msg irritant) 42) (define (fh x) (list 'got (+ 1 (car x)))) (define got (fh 5))"
       " (define *error-hook* '()) got",
       false, "an error hook's value returned into the frames of the body"},
      {"(define (fe) (error \"custom\" 5)) (list (fe))", true, "error called in a body"},
      {"(define (tr n) (if (= n 0) 0 (+ 1 (tr (- n 1))))) (define (traced) (tracing 1) (let ((v (tr 2))) (tracing 0)"
       " v)) (traced)",
       false, "tracing switched on and off inside a body"},
      {"(define (sl n) (if (= n 0) '() (cons (make-string 3 #\\x) (sl (- n 1))))) (sl 4)", false,
       "strings made on the way back"},
      {"(define (big n) (if (= n 0) 0.5 (* 1.5 (big (- n 1))))) (big 20)", false, "reals made on the way back"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    const seen steps = check_alike(r.text);
    // The comparison alone would accept a row on which all modes agree for the wrong reason, such
    // as a misspelt name failing everywhere. Checking the return code against the row catches
    // that.
    EXPECT_EQ(steps.return_code != 0, r.fails) << r.text << "\n" << steps.output;
  }
}

// A body may change code that has been analysed, its own among it, while it
// runs: what runs from then on is the changed code, as with the steps.
TEST_F(EvalAnalysed, CodeChangedWhileItRunsRunsChanged) {
  struct row {
    const char* text;
    // The printed value of the text's last form, worked out by hand, so that the modes cannot
    // agree on running stale code.
    const char* expected;
    const char* why;
  };
  // In self, cddddr drops lambda, the parameter list and two body forms, leaving ((+ x 3)); its
  // head becomes *, so 5 gives 15 at once. In deep, the three waiting calls already hold + when
  // the code changes, so the first run gives 1+2+2+2=7; the second looks up * each time and gives
  // 1*2*2*2=8. In sw2, the whole body becomes (* n 10), hence 30 for 3.
  const row rows[] = {
      {"(define (f x) (+ x 1)) (define a (f 5)) (set-car! (caddr (get-closure-code f)) '-) (list a (f 5))", "(6 4)",
       "code changed between calls"},
      {"(define (self x) (set-car! (car (cddddr (get-closure-code self))) '*) (+ x 1) (+ x 3)) (list (self 5) (self 5))",
       "(15 15)", "a body that changes a form of its own still to come"},
      {"(define (deep n) (if (= n 0) (begin (set-car! (cadddr (caddr (get-closure-code deep))) '*) 1)"
       " (+ 2 (deep (- n 1))))) (list (deep 3) (deep 3))",
       "(7 8)", "a body changed under frames of its own that have yet to return"},
      {"(define (sw n) (if (= n 0) 0 (+ 1 (sw (- n 1))))) (define (sw2 n) (set-cdr! (cdr (get-closure-code sw))"
       " '((* n 10))) (sw n)) (sw2 3)",
       "30", "a body replaced whole"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    const seen steps = check_alike(r.text);
    EXPECT_EQ(steps.value, r.expected) << r.text << "\n" << steps.output;
  }
}

// Recursion deeper than the thread's stack could hold as calls of its own
// goes on in the steps' frames; a continuation leaves it from any depth.
// (Only joined: steps one by one log every frame, and a flip at every
// allocation marks every frame.)
TEST_F(EvalAnalysed, RecursionDeeperThanTheStackGoesOn) {
  // Each (+ 1 ...) in d and each let in dl waits for the call inside it, so the depth equals the
  // argument. The third part goes 200000 calls down before calling k; the additions still waiting
  // are dropped, which is why it gives left and not an error from adding 1 to a symbol.
  const seen joined = run(
      "(define (d n) (if (= n 0) 0 (+ 1 (d (- n 1))))) (define (dl n) (if (= n 0) '() (let ((r (dl (- n 1))))"
      " (cons n r)))) (list (d 300000) (length (dl 200000))"
      " (call-with-current-continuation (lambda (k) (define (dk n) (if (= n 0) (k 'left) (+ 1 (dk (- n 1)))))"
      " (dk 200000))))",
      false, false);
  EXPECT_EQ(joined.value, "(300000 200000 left)") << joined.output;
}

// Loops in bodies, and bodies that call without end, end at the deadline.
TEST_F(EvalAnalysed, LoopsInBodiesReachTheDeadline) {
  // These cover a procedure calling itself in tail position, a named let, and two procedures
  // calling each other with a let init between. In the last, n starts at 0 and grows by one a
  // round, so the test (< n 0) gives no way out within the deadline.
  const char* const rows[] = {
      "(define (spin) (spin)) (spin)",
      "(define (count n) (let loop ((i 0)) (loop (+ i 1)))) (count 1)",
      "(define (pingp n) (if (< n 0) 0 (pongp (+ n 1)))) (define (pongp n) (let ((m (* 1 n))) (pingp m))) (pingp 0)",
  };
  check_deadline_reached(rows);
}

}  // namespace
