// Evaluation within one step: whatever the evaluator finds without steps of
// its own (primitive calls on constants, names and such calls) must answer,
// fail, annotate and report exactly as the steps one by one do, and keep the
// values it makes across collections.
#include "joined_steps_fixture.h"

namespace {

// Adds nothing to its base, so a test here starts without the list, id and similar helpers and
// must define what its texts use.
class EvalDirect : public JoinedStepsTest {};

// Each row shows the same with steps one by one, joined, and joined with a
// collection at every allocation, and leaves a sound heap.
TEST_F(EvalDirect, JoinedStepsShowWhatStepsOneByOneShow) {
  struct row {
    const char* text;
    // True when the text must end with a non-zero return code.
    bool fails;
    const char* why;
  };
  // The order of the rows matters, since definitions stay in the interpreter. The first row makes
  // list, v, s, l and z; three, two and id come from later rows and are used by rows after those.
  // A row that changes shared data would change what its successors see, so most mutations work on
  // data made in the same text. The last row rebinds car for good, so new rows belong before it.
  const row rows[] = {
      {"(define (list . items) items) (define v (vector 1 2.5 'x)) (define s (make-string 3 #\\a))"
       " (string-set! s 1 #\\b) (define l (list 1 2 3)) (define z 0)",
       false, "the data the rows use"},
      {"(+ (* 2 3) (- 10 (quotient 7 2)))", false, "integer calls nested in a call"},
      {"(+ (* 1.5 2.0) (* 2.5 (- 4.0 1.5)) (- 1 0.25))", false, "reals made in one step, kept while the next are made"},
      {"(list (+ -0.0 -0.0) (* 1 -0.0) (- -0.0 0) (+ 1/2 1) (* 2 1/4))",
       false, "the sign of a real zero and rationals, as the folds give them"},
      {"(list (< 1 2.5) (= 1 1.0) (>= 2 3) (<= 1/2 0.5) (> 9223372036854775807 -1))", false, "comparisons of every kind"},
      {"(+ 9223372036854775807 (* 4611686018427387904 2))", false, "wrapping"},
      {"(list (- 10 1 2 3) (+ 1 2.5 3) (* 2 3 4) (- 7) (+ 5) (* 1.5) (< 1 2 3) (< 1 3 2) (= 1 1 1.0) (- 1 1/2 1))",
       false, "several arguments, one, and kinds mixed among them"},
      {"(list (remainder -7 2) (modulo -7 2) (modulo 7.5 2) (quotient -9223372036854775808 -1))",
       false, "division's signs and kinds"},
      {"(list (car (cdr l)) (vector-ref v (- 3 2)) (string-ref s (+ z 2)) (char->integer (string-ref s 0)))",
       false, "accessors on the values of calls"},
      {"(list (null? (cdr (cdr (cdr l)))) (pair? l) (not (eq? (car l) 1)) (string-length s) (vector-length v))",
       false, "predicates and lengths"},
      {"(let ((a (cons 1 2)) (b (+ 1 2))) (list a b (set-car! a (+ b 1)) a))", false, "let inits and a mutation"},
      {"(list (string-append \"ab\" (make-string 2 (integer->char (+ 65 z))) \"\") (string-append)"
       " (eq? (string->symbol (string-append \"c\" \"ar\")) 'car) (eqv? 2.0 (* 1.0 2)) (char? (string-ref s 0)))",
       false, "strings, characters and symbols made from the values of calls"},
      {"(let ((al (list (cons 'a 1) (cons 'b 2)))) (list (assq 'b al) (assq 'c al) (length al) (length '())))", false,
       "association and length"},
      {"(assq 'x (list (cons 'a 1) 5))", true, "an association list element that is no pair"},
      {"(let ((c (list (cons 'a 1) (cons 'b 2)))) (set-cdr! (cdr c) c) (assq 'x c))", true,
       "a circular association list"},
      {"(length (cons 1 2))", true, "the length of an improper list"},
      {"(make-string 3000000000 #\\a)", true, "a length out of range"},
      {"(let ((w (vector 1 2)) (t (make-string 2 #\\x))) (vector-set! w 0 (+ 1 (vector-ref w 1)))"
       " (string-set! t 0 (string-ref s 1)) (list w t))",
       false, "a body's forms taken in turn"},
      {"(cond ((> (car l) 5) 'big) ((= (car l) 1) (+ 10 (car l))) (else 'other))", false, "cond tests"},
      {"(list (and (pair? l) (car l) (+ 1 2)) (or (null? l) (> (car l) 9) (* 2 2)) (and) (or))", false, "and and or"},
      {"(define (count n) (if (= n 0) 'done (count (- n 1)))) (count (+ 10 (* 2 5)))", false, "an if test and a loop"},
      {"(let ((y 1)) (set! y (+ y (* 2 (vector-length v)))) y)", false, "set! of a call's value"},
      {"(define (swap a b n) (if (= n 0) (list a b) (swap b a (- n 1)))) (swap (cons 1 2) (cons 3 4) 7)", false,
       "a tail call whose values only the frame it replaces holds"},
      {"(define (three a b c) (list c b a)) (list (three 1 2 3) (three 1 2 3 4))", false,
       "a closure bound to its argument values, surplus ones ignored"},
      {"(define (two a b) a) (two 1)", true, "too few argument values"},
      {"(define (fill n acc) (if (= n 0) acc (fill (- n 1) (cons (* n n) acc)))) (fill 12 '())", false,
       "a loop whose calls bind their values where the last call bound its own"},
      {"(define kept '()) (define (hold n) (if (= n 0) 'done (begin (set! kept (cons (lambda () n) kept))"
       " (hold (- n 1))))) (define (run l) (if (null? l) '() (cons ((car l)) (run (cdr l))))) (hold 4) (run kept)",
       false, "a loop whose body keeps its environment in a closure before calling itself"},
      {"(define envs '()) (define (hand n) (if (= n 0) 'done (begin (set! envs (cons (current-environment) envs))"
       " (hand (- n 1))))) (define (ns l) (if (null? l) '() (cons (eval 'n (car l)) (ns (cdr l))))) (hand 4) (ns envs)",
       false, "a loop whose body hands its environment out before calling itself"},
      {"(define (swap2 a b n) (if (= n 0) (cons a b) (swap2 b a (- n 1)))) (list (swap2 1 2 3) (swap2 1 2 4))", false,
       "values bound in place that swap places"},
      {"(define (rest a . r) r) (list (rest 1 2 3) ((lambda x x) 4 5))", false, "rest parameters"},
      {"(define w (vector 0)) (define (first a b) (vector-ref w 0)) (define (one) 1)"
       " (first (vector-set! w 0 (+ 1 (vector-ref w 0))) (one))",
       false, "a store among arguments that go on to need steps is made once"},
      {"(let ((p (cons 1 2))) (set-cdr! p (+ (car p) 1)) (set-car! p (cdr p)) p)", false, "pair stores in a body"},
      {"(+ 1 (car 5))", true, "a failing call inside a call"},
      {"(string-set! \"lit\" 0 #\\x)", true, "a store into a literal, which is immutable"},
      {"(let ((t (make-string 2 #\\a))) (string-set! t 2 #\\b))", true, "a store out of bounds"},
      {"(define (f x) (+ 1 (car x))) (f 5)", true, "the same inside a procedure: its name and position"},
      {"(* 2 (vector-ref v 10))", true, "an index out of bounds"},
      {"(- (string-ref s -1) 1)", true, "a negative index"},
      {"(+ 1 (quotient 5 0))", true, "division by zero inside a call"},
      {"(+ 1 (modulo 5 0.0))", true, "a real zero divisor"},
      {"(+ 2 (* 3 never-bound))", true, "an unbound name inside a call"},
      {"(if (< 'a 1) 1 2)", true, "a failing test"},
      {"(cond ((car 1) 1))", true, "a failing cond test"},
      {"(begin (+ 1 (car '())) 2)", true, "a failing form of a body"},
      {"(let ((a (vector-ref v 3))) a)", true, "a failing let init"},
      {"(+ 1 (car (cdr (cdr (cdr (cdr (cdr l)))))))", true, "nested past the depth taken in one step"},
      {"(+ 1 2 3 4 5 6 7 8 9 (* 1 2))", false, "more arguments than one step takes"},
      {"(define (id x) x) (list (+ 1 (id 2)) (cons 'a (id 'b)) (three 1 2 (id 3)) ((lambda (a b) b) 1 (id 2)))",
       false, "a last argument that needed steps: the procedure is applied to the values found"},
      {"(+ 1 2 3 4 5 6 7 (id 8))", false, "as many values as one step takes, the last found by steps"},
      {"(+ 1 2 3 4 5 6 7 8 (id 9))", false, "more values than that"},
      {"(car (id 5))", true, "a primitive that fails on them"},
      {"(two (id 1))", true, "a closure given too few of them"},
      {"(vector-ref v (id 10))", true, "an index found by steps out of bounds"},
      {"(list (+ 1 2) (car l) z (id 3) (* 2 2) 'x (id 5))", false,
       "values found before an argument that takes steps: the steps go on from that one"},
      {"(define (sum l) (if (null? l) 0 (+ (car l) (sum (cdr l))))) (sum (list 1 2 3 4))", false,
       "the same in a recursion"},
      {"(+ (* 2 3) (car (id 5)))", true, "an argument after them that fails"},
      {"(define (wide n) (if (= n 0) '() (cons (list 1 2 3 4 5 6 7 8 (id n)) (cons (list 1 2 3 4 5 6 7 8 9 (id n))"
       " (wide (- n 1)))))) (wide 3)",
       false, "as many values before it as one step takes, and more, once it is known to take steps"},
      {"(define cc (list 1 '(id 2))) (set-cdr! (cdr cc) cc) (eval (cons '+ cc))", true,
       "a circular argument list with a value before an argument that takes steps"},
      {"(list 'a (cons 'b '()) (car '(1 2)) (assq 'x '((y . 1) (x . 2))) (quote) (quote 3 4) (cons 1 (quote . 5)))",
       false, "quoted data among arguments, nested, and quote forms that are malformed"},
      {"(define (build n) (if (= n 0) '() (cons 'n (build (- n 1))))) (let loop ((i 0) (acc '()))"
       " (if (= i 3) (list acc (build 2) '#(1 2)) (loop (+ i 1) (cons 'x acc))))",
       false, "quoted data as a branch's value and a let's init"},
      {"(+ (car '(1)) 'a)", true, "a call that fails on a quoted datum"},
      {"(macro (swap form) (list* (car (cdr (cdr form))) (car (cdr form)) '())) (list (apply + 1 2 '(3 4))"
       " (apply (lambda (a . r) (cons r a)) '(5 6)) (call-with-current-continuation (lambda (k) (+ 1 (k 2))))"
       " (force (delay (+ 1 2))) (swap 5 -))",
       false, "apply, a continuation's receiver, a promise and a macro, each applied where it is called"},
      {"(apply (lambda (a b) (car a)) '(1 2))", true, "a procedure given by apply that fails"},
      {"(apply 5 '())", true, "apply of what is no procedure"},
      {"(list (id (id (id (id (id (id (id 7))))))) (+ 1 (id (+ 2 (id (id (* 2 (id (id (id 3))))))))))", false,
       "arguments that take steps nested deeper than one step begins them"},
      {"(id (id (id (id (id (id (car (id 5))))))))", true, "a failing call under them"},
      {"(define (car x) 'mine) (list (car 1) (+ 0 (car 2)))", true,
       "a primitive's name bound to a procedure (last: it stays so)"},
  };
  // Some rows have values that show a particular mistake. The wrapping row multiplies to
  // -9223372036854775808 and adds 9223372036854775807, giving -1. In swap2, three exchanges give
  // (2 . 1) and four give (1 . 2); writing the new values one over the other would leave the same
  // value twice. hold and hand must yield (1 2 3 4), which needs a separate environment for each
  // round whose environment was kept. The store in the row with first gives 1, and would give 2 if
  // it were made again when the steps take over.
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    // Evaluates the text in each mode and hands back what the steps one by one showed, which
    // serves as the reference below.
    const seen steps = check_alike(r.text);
    // Agreement between the modes does not show that the row tests what it claims, so success or
    // failure is also checked against the table. This matters for the circular rows: an answer of
    // any kind other than an error means the list was not recognised as circular.
    EXPECT_EQ(steps.return_code != 0, r.fails) << r.text << "\n" << steps.output;
  }
  // The last row ends in an error, + being given the symbol mine, so the count is read here after
  // an evaluation that was cut short and not only after ones that ran to their end.
  EXPECT_EQ(sc->direct_count, 0) << "no value made within a step is kept after it";
}

// Calls as deep as one step takes, three wide, of reals (each value a new
// cell): every value made on the way is kept until its call has used it, and
// more are made than could all be kept at once.
TEST_F(EvalDirect, WideAndDeepCallsKeepTheirValues) {
  // A real, so that the products and sums built on it are reals too. Integers this small would be
  // held in the references and make no cells to keep.
  std::string text = "1.5";
  // Each round wraps three copies of the text in a sum and a product, so nesting grows by two
  // calls and the number of leaves triples. The first round computes 0.5*(1.5+1.5+1.5)=2.25, and
  // each further one multiplies the value by 1.5. With MAX_DIRECT_DEPTH+1 rounds the nesting is
  // 2*(MAX_DIRECT_DEPTH+1) calls. The text also triples in length each round, so raising that
  // constant makes this test much slower.
  for (int level = 0; level < MAX_DIRECT_DEPTH + 1; level++) text = "(* 0.5 (+ " + text + " " + text + " " + text + "))";
  const seen steps = check_alike(text);
  EXPECT_EQ(steps.return_code, 0) << steps.output;
  // Read after the run in which many intermediate reals were held at once: each one registered on
  // the way down must have been released again.
  EXPECT_EQ(sc->direct_count, 0);
}

// A body, cond clauses or an and made circular (through eval) would keep one
// step from ending if the forms it takes in one step were not bounded: the
// request must end at its deadline as with steps one by one.
TEST_F(EvalDirect, CircularFormsStillReachTheDeadline) {
  // The rows build their circular forms with list, and nothing in this fixture defines it. The
  // define answers with the name it bound.
  EXPECT_EQ(value("(define (list . items) items)"), "list");
  // Each text ties the last pair of a list back to its first, then evaluates it behind a keyword.
  // For begin, the forms run 1, 2, 1, 2 without an end. The one cond clause has the test #f, so it
  // is never taken and comes round again. The and holds only true values, so nothing stops it
  // early. Changing a value to #f in the last row would let it finish.
  const char* const rows[] = {
      "(define b (list 1 2)) (set-cdr! (cdr b) b) (eval (cons 'begin b))",
      "(define c (list '(#f 1))) (set-cdr! c c) (eval (cons 'cond c))",
      "(define a (list 1 2)) (set-cdr! (cdr a) a) (eval (cons 'and a))",
  };
  check_deadline_reached(rows);
}

}  // namespace
