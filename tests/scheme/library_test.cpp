// The Scheme library in resources/: the standard procedures and forms, the
// list utilities, sorting, syntax-rules macros and the pattern matcher. The
// library is loaded once into one interpreter that the suite's tests share,
// as a process loads it at start; each test uses names of its own.
#include <cstdio>
#include <cstring>
#include <string>

#include "eval_fixture.h"

namespace {

// The loop in SetUpTestSuite loads these in the order given, all into the same interpreter, so a
// file whose top-level forms use definitions from another has to come after it. A new library file
// goes in here, at a place that keeps that order.
const char* const LIBRARY_FILES[] = {"talvoro.scm",  "comlist.scm",   "sort.scm",      "mbe.scm",   "au.scm",
                                     "graphics.scm", "openglconst.scm", "auvisualui.scm", "vdspveclib.scm",
                                     "spaces.scm",   "match.scm",     "llvmir.scm",    "llvmti.scm"};

// Neither SetUp nor TearDown calls its EvalTest counterpart: sc borrows the suite's interpreter
// and out_ is filled here. Because the interpreter outlives a test, global definitions stay for
// the tests that run later. SyntaxRules, for one, leaves macros named while, one and split behind,
// and StringOutput leaves a variable s, so a new test must not rely on such names being free.
class Library : public EvalTest {
 public:
  // Googletest runs this once, before the first test of the suite. Trouble is gathered as text in
  // problem_ and not asserted here, so one bad file does not keep the others from being tried, and
  // SetUp then fails every test with the whole list.
  static void SetUpTestSuite() {
    shared_ = scheme_init_new();
    // SetUp reports the null interpreter; going on here would pass it to the load calls.
    if (shared_ == nullptr) return;
    // The port set in the loop writes straight into this buffer. It is static because the
    // interpreter still has that port after the function returns, until another output is set. Its
    // 65536 bytes must not move while a port points at them.
    static std::string output(1 << 16, '\0');
    // When the tests are repeated within one process, this function runs again, and without the
    // clearing a problem of an earlier round would fail the new one too.
    problem_.clear();
    for (const char* name : LIBRARY_FILES) {
      std::string path = TLV_RESOURCES_DIR;  // appended in place: g++ 12 misreads a chain of + here
      path += '/';
      path += name;
      FILE* f = std::fopen(path.c_str(), "r");
      if (f == nullptr) {
        problem_ += "cannot open " + path + "\n";
        // A file that cannot be opened has nothing to load or close, so the loop notes its path
        // and goes on to the next name.
        continue;
      }
      // Zeroing at the present size erases what the previous file wrote and needs no new storage.
      // The zeros also end the text: what a load writes is read back up to the first zero.
      output.assign(output.size(), '\0');
      scheme_set_output_port_string(shared_, output.data(), output.data() + output.size());
      scheme_load_file(shared_, f);
      std::fclose(f);
      // The copy stops at the first zero byte, so it holds just what this load wrote and not the
      // 65536 bytes of the buffer. Comparing output itself with an empty string would not work,
      // since its size never changes.
      std::string written(output.c_str());
      // Output counts as a problem even when the return code is 0, so a library file that displays
      // anything while loading fails the suite. If the code is nonzero and nothing was written,
      // the entry is the path followed by a colon and an empty text.
      if (shared_->return_code != 0 || !written.empty()) problem_ += path + ": " + written + "\n";
    }
  }
  static void TearDownTestSuite() {
    // The pointer is null if scheme_init_new failed. Resetting it after the free keeps a repeated
    // run from meeting a pointer to a freed interpreter.
    if (shared_) scheme_free(shared_);
    shared_ = nullptr;
  }

  void SetUp() override {
    // The order matters: a failed ASSERT leaves SetUp at once, and googletest then skips the
    // test's body but still calls TearDown. So no test evaluates anything on a null interpreter or
    // on a library that loaded only in part.
    ASSERT_NE(shared_, nullptr);
    ASSERT_EQ(problem_, "") << "the library loads without error or output";
    sc = shared_;
    // The base fixture's output buffer is made afresh for each test, 65536 zero bytes, so nothing
    // an earlier test wrote can be taken for this one's output.
    out_.assign(1 << 16, '\0');
  }
  // The interpreter belongs to the suite and is freed in TearDownTestSuite. Dropping the borrowed
  // pointer here keeps whatever still runs for this test from reaching it through sc.
  void TearDown() override { sc = nullptr; }

  // A text that must fail, writing the fragment (an irritant) as it does.
  void expect_failure(const std::string& text, const std::string& fragment) {
    // The return code and the output are checked separately, and both checks run even if the first
    // fails. The fragment may stand anywhere in the output: \"5\" is satisfied by any 5, while a
    // whole message with its spaces and newline pins the wording down.
    eval_result r = eval(text);
    EXPECT_NE(r.return_code, 0) << text;
    EXPECT_NE(r.output.find(fragment), std::string::npos) << text << "\n" << r.output;
  }

  // Static because googletest makes a new fixture object for each test, while the interpreter and
  // the load report have to last for the whole suite.
  static scheme* shared_;
  static std::string problem_;
};

scheme* Library::shared_ = nullptr;
std::string Library::problem_;

// The rows hold plain pointers and copy nothing, so the texts must outlive the call to
// check_failures. String literals, which the rows in this file use, do.
struct failure_row {
  const char* text;
  // Where a fragment gives a full message, its irritant is followed by a space and a newline, as
  // in \" list-ref: index beyond the list: 2 \\n\". The spaces at both ends are part of the
  // comparison.
  const char* fragment;  // part of what the failure writes
  const char* why;
};

// A free function can call expect_failure because the fixture's members are public. A row that
// fails does not end the loop, and the trace adds the row's reason to the failure report, which
// would otherwise show only the text and its output.
void check_failures(Library* t, std::initializer_list<failure_row> rows) {
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    t->expect_failure(r.text, r.fragment);
  }
}

TEST_F(Library, ListAccessAndSearch) {
  // The expected strings are the written form, so strings keep their quotes. The accessor names
  // read from right to left: cdadar of ((1 (2 3))) takes the car (1 (2 3)), the cdr ((2 3)), the
  // car (2 3) and the cdr (3). With = as the equivalence, 2.0 finds the exact 2 in (1 2 3), and
  // the answer is the tail from there, (2 3).
  check_written(this, {
      {"(list 1 'a \"s\")", R"((1 a "s"))", "list"},
      {"(list)", "()", "empty list"},
      {"(let ((l (list 1 2))) (eq? (apply list l) l))", "#f", "list copies the list apply hands it"},
      {"(cadr '(1 2 3))", "2", "cadr"},
      {"(cddr '(1 2 3))", "(3)", "cddr"},
      {"(caddr '(1 2 3))", "3", "caddr"},
      {"(cdddr '(1 2 3 4))", "(4)", "cdddr"},
      {"(caar '((1) 2))", "1", "caar"},
      {"(cdar '((1 5) 2))", "(5)", "cdar"},
      {"(cadddr '(1 2 3 4))", "4", "cadddr"},
      {"(caadr '(1 (2 3)))", "2", "caadr"},
      {"(cddddr '(1 2 3 4 5))", "(5)", "cddddr"},
      {"(caaaar '((((x)))))", "x", "caaaar"},
      {"(cdadar '((1 (2 3))))", "(3)", "cdadar"},
      {"(list-tail '(a b c d) 2)", "(c d)", "list-tail"},
      {"(list-tail '(a b) 2)", "()", "list-tail to the end"},
      {"(list-ref '(a b c d) 2)", "c", "list-ref"},
      {"(last-pair '(1 2 3))", "(3)", "last-pair"},
      {"(last-pair '(1 2 . 3))", "(2 . 3)", "last-pair of a dotted list"},
      {"(memq 'a '(a b c))", "(a b c)", "memq"},
      {"(memq 'b '(a b c))", "(b c)", "memq"},
      {"(memq 'a '(b c d))", "#f", "memq fails"},
      {"(memq (list 'a) '(b (a) c))", "#f", "memq compares identity"},
      {"(member (list 'a) '(b (a) c))", "((a) c)", "member compares with equal?"},
      {"(member 2.0 '(1 2 3) =)", "(2 3)", "member with an equivalence"},
      {"(memv 101 '(100 101 102))", "(101 102)", "memv"},
      {"(memv 1/2 '(1 1/2))", "(1/2)", "memv on rationals"},
      {"(assv 5 '((2 3) (5 7) (11 13)))", "(5 7)", "assv"},
      {"(assoc (list 'a) '(((a)) ((b)) ((c))))", "((a))", "assoc with equal?"},
      {"(assoc 2.0 '((1 1) (2 4) (3 9)) =)", "(2 4)", "assoc with an equivalence"},
      {"(assoc 5 '((2 3)))", "#f", "assoc fails"},
      {"(assv 'x '())", "#f", "empty alist"},
  });
  // The two bounds differ by one. For a list of two elements list-tail accepts 2, which leaves the
  // empty list, and fails at 3; list-ref must find an element and so fails at 2 already.
  check_failures(this, {
      {"(list-ref '(a b) 2)", " list-ref: index beyond the list: 2 \n", "list-ref past the end"},
      {"(list-tail '(a b) 3)", " list-tail: index beyond the list: 3 \n", "list-tail past the end"},
  });
}

TEST_F(Library, MapAndForEach) {
  // The counting row needs the procedure called once per element and from left to right, or the
  // result would not be (1 2). In the for-each row over two lists each call conses onto the front,
  // so the last pair visited, (2 y), comes first, and the 3 without a partner is never seen. A
  // vector is written with a space after its opening parenthesis, as in #( 0 1 4 9 16).
  check_written(this, {
      {"(map cadr '((a b) (d e) (g h)))", "(b e h)", "one list"},
      {"(map + '(1 2 3) '(10 20 30))", "(11 22 33)", "two lists"},
      {"(map + '(1 2 3) '(10 20))", "(11 22)", "the shortest list ends it"},
      {"(map (lambda (n) (* n n)) '())", "()", "empty list"},
      {"(let ((count 0)) (map (lambda (ignored) (set! count (+ count 1)) count) '(a b)))", "(1 2)",
       "each element once"},
      {"(length (map (lambda (x) x) (iota 10000)))", "10000", "a long list"},
      {"(let ((v (make-vector 5))) (for-each (lambda (i) (vector-set! v i (* i i))) '(0 1 2 3 4)) v)",
       "#( 0 1 4 9 16)", "for-each"},
      {"(let ((r '())) (for-each (lambda (a b) (set! r (cons (list a b) r))) '(1 2 3) '(x y)) r)",
       "((2 y) (1 x))", "for-each over two lists in order, to the shortest"},
      {"(let ((list 7)) (map (lambda (x) list) '(1)))", "(7)", "a local named list"},
  });
}

TEST_F(Library, EqualCompareStructure) {
  // Numbers follow this core and not the Scheme reports, where 2 and 2.0 are not eqv?. The rows
  // with unequal lengths, \"ab\" against \"abc\" and two elements against three, would wrongly
  // give #t if the comparison stopped at the end of the shorter one.
  check_written(this, {
      {"(equal? 'a 'a)", "#t", "symbols"},
      {"(equal? '(a) '(a))", "#t", "lists"},
      {"(equal? '(a (b) c) '(a (b) c))", "#t", "nested lists"},
      {"(equal? \"abc\" \"abc\")", "#t", "strings"},
      {"(equal? \"abc\" \"abd\")", "#f", "different strings"},
      {"(equal? \"ab\" \"abc\")", "#f", "a prefix"},
      {"(equal? 2 2)", "#t", "numbers"},
      {"(equal? (make-vector 5 'a) (make-vector 5 'a))", "#t", "vectors"},
      {"(equal? (vector 1 (list 2 \"x\")) '#(1 (2 \"x\")))", "#t", "vectors holding lists and strings"},
      {"(equal? (vector 1 2) (vector 1 2 3))", "#f", "vector lengths"},
      {"(equal? '(1 . 2) '(1 . 3))", "#f", "dotted tails"},
      {"(equal? '(1 2) '#(1 2))", "#f", "a list is no vector"},
      {"(equal? #\\a #\\a)", "#t", "characters"},
      {"(equal? 2 2.0)", "#t", "the core's eqv? takes 2 and 2.0 as the same"},
      {"(equal? (lambda (x) x) (lambda (y) y))", "#f", "procedures by identity"},
  });
}

// The levels decide what is evaluated. In the row with foo the inner quasiquote raises the level
// to two, so the single unquote before (+ 1 2) brings it back to one and the form stays as text,
// while (+ 1 3) stands under two unquotes, reaches level zero and becomes 4.
TEST_F(Library, Quasiquote) {
  // The row that binds list, cons and append to 5, 6 and 7 fails if the expansion looks those
  // names up where the template stands, since it would then call a number. In the dotted row (cdr
  // '(c)) is empty and splices nothing, which leaves (foo 7) and the tail cons. The set-car! row
  // changes x after the template was built and still expects the old 1, so the splice may not
  // share pairs with x.
  check_written(this, {
      {"`(list ,(+ 1 2) 4)", "(list 3 4)", "unquote"},
      {"(let ((name 'a)) `(list ,name ',name))", "(list a 'a)", "quote inside"},
      {"`(a ,(+ 1 2) ,@(map abs '(4 -5 6)) b)", "(a 3 4 5 6 b)", "unquote-splicing"},
      {"`((foo ,(- 10 3)) ,@(cdr '(c)) . ,(car '(cons)))", "((foo 7) . cons)", "dotted tail"},
      {"`#(10 5 ,(+ 1 1) ,@(map abs '(-4 -3)) 8)", "#( 10 5 2 4 3 8)", "a vector template"},
      {"`(1 #(a ,(+ 1 1)) 3)", "(1 #( a 2) 3)", "a vector inside a list"},
      {"`(a `(b ,(+ 1 2) ,(foo ,(+ 1 3) d) e) f)", "(a `(b ,(+ 1 2) ,(foo 4 d) e) f)",
       "nested quasiquote evaluates only the innermost level"},
      {"(let ((name1 'x) (name2 'y)) `(a `(b ,,name1 ,',name2 d) e))", "(a `(b ,x ,'y d) e)",
       "unquote of unquote"},
      {"(quasiquote (list (unquote (+ 1 2)) 4))", "(list 3 4)", "the long form"},
      {"`(1 ,@'() 2)", "(1 2)", "splicing nothing"},
      {"`(,@(list 1 2))", "(1 2)", "splicing the whole list"},
      {"`(1 . ,(+ 1 1))", "(1 . 2)", "unquote in the tail"},
      {"`x", "x", "a symbol"},
      {"`()", "()", "the empty list"},
      {"`5", "5", "a number"},
      {"(let ((list 5) (cons 6) (append 7)) `(,list ,@(vector->list (vector cons)) . ,append))", "(5 6 . 7)",
       "local variables named like the procedures the expansion uses"},
      {"(let ((x (list 1 2))) (let ((y `(0 ,@x 3))) (set-car! x 9) y))", "(0 1 2 3)",
       "a spliced list inside is copied"},
      {"(let loop ((i 0) (acc '())) (if (< i 3) (loop (+ i 1) `(,i . ,acc)) acc))", "(2 1 0)",
       "each evaluation builds a new list"},
  });
  // There is no list around this template for the elements to go into, so it has to fail. The row
  // asks for the spliced expression in the output and leaves the wording open.
  check_failures(this, {{"`,@(list 1)", "(list 1)", "splicing outside a list"}});
}

TEST_F(Library, DoLoops) {
  // All steps are computed before any variable changes. In the summing row sum takes the car of
  // the old x, going 0, 1, 4, 9, 16, 25, and the loop ends when x is empty. If x moved first, the
  // 1 would be missed and the last step would take the car of the empty list.
  check_written(this, {
      {"(do ((vec (make-vector 5)) (i 0 (+ i 1))) ((= i 5) vec) (vector-set! vec i i))", "#( 0 1 2 3 4)",
       "a variable without step"},
      {"(let ((x '(1 3 5 7 9))) (do ((x x (cdr x)) (sum 0 (+ sum (car x)))) ((null? x) sum)))", "25",
       "steps see the previous values"},
      {"(do ((i 0 (+ i 1))) ((= i 3) 'a 'b))", "b", "the last result expression"},
      {"(let ((n 0)) (do () ((> n 2) n) (set! n (+ n 1))))", "3", "no variables"},
      {"(do ((i 0 (+ i 1))) ((= i 10000) i))", "10000", "many iterations"},
      {"(let ((loop 5)) (do ((i 0 (+ i 1))) ((= i 2) loop)))", "5", "the loop's own name is hidden"},
  });
}

TEST_F(Library, NumberPredicatesAndArithmetic) {
  // Inexact results are written with twenty significant digits, so 4.0 appears as a 4 with
  // nineteen zeros after the point, and a row fails if exactness is lost or gained. For the lcm of
  // 32 and -36 the gcd is 4, and 32 times 36 over 4 is 288, without the sign. Called with no
  // arguments, gcd gives 0 and lcm gives 1, the values that leave another argument unchanged.
  check_written(this, {
      {"(list (exact? 3) (exact? 1/2) (exact? 0.5) (exact? 2.0))", "(#t #t #f #f)", "exactness"},
      {"(list (inexact? 3) (inexact? 0.5))", "(#f #t)", "inexact?"},
      {"(exact->inexact 1/4)", "0.25000000000000000000", "exact->inexact of a rational"},
      {"(exact->inexact 3)", "3.0000000000000000000", "exact->inexact of an integer"},
      {"(list (zero? 0) (zero? 0.0) (zero? 1/2))", "(#t #t #f)", "zero?"},
      {"(list (positive? 1/2) (positive? 0) (negative? -0.5) (negative? 0))", "(#t #f #t #f)", "signs"},
      {"(list (odd? 3) (odd? -3) (even? 0) (even? -4) (odd? 2))", "(#t #t #t #t #f)", "odd? and even?"},
      {"(list (even? 2.0) (odd? 3.0))", "(#t #t)", "integral reals"},
      {"(list (abs -7) (abs 7) (abs -1/2))", "(7 7 1/2)", "abs"},
      {"(abs -2.5)", "2.5000000000000000000", "abs of a real"},
      {"(max 3 4)", "4", "max"},
      {"(max 3.9 4)", "4.0000000000000000000", "an inexact argument makes max inexact"},
      {"(min 1 2 -3)", "-3", "min of several"},
      {"(min 1/2 1/3)", "1/3", "min of rationals"},
      {"(min 1 2.0)", "1.0000000000000000000", "an inexact argument makes min inexact"},
      {"(list (gcd 32 -36) (gcd) (gcd 0 5) (gcd 7))", "(4 0 5 7)", "gcd"},
      {"(gcd 4.0 6)", "2.0000000000000000000", "gcd of an integral real"},
      {"(list (lcm 32 -36) (lcm) (lcm 0 5) (lcm 4 6 10))", "(288 1 0 60)", "lcm"},
      {"(list (numerator 6/4) (denominator 6/4) (numerator -1/2) (denominator -1/2))", "(3 2 -1 2)",
       "numerator and denominator of a rational"},
      {"(list (numerator 5) (denominator 5))", "(5 1)", "of an integer"},
  });
  // Messages print an inexact irritant with six decimals, 1.500000, unlike the twenty digits of a
  // written value. Integral reals such as 2.0 are accepted by odd? and even? above; these rows
  // hold the other side of that rule, where a fractional part or a true rational is refused.
  check_failures(this, {
      {"(odd? 1.5)", " odd?: not an integer: 1.500000 \n", "odd? of a fraction"},
      {"(even? 1/2)", " even?: not an integer: 1/2 \n", "even? of a rational"},
      {"(gcd 1/2 2)", " gcd: not an integer: 1/2 \n", "gcd takes integers"},
      {"(lcm 2 2.5)", " lcm: not an integer: 2.500000 \n", "lcm takes integers"},
      {"(exact? 'a)", " exact?: not a number: a \n", "exact? of a symbol"},
      {"(numerator 0.5)", " numerator: not an exact number: 0.500000 \n", "numerator of a real"},
  });
}

TEST_F(Library, NumberToString) {
  // The smallest 64-bit integer is the edge case: its magnitude, 2 to the 63rd, is one more than
  // the largest positive value, so negating it before taking digits would overflow. In radix 2
  // both parts of a rational are converted, so 1/3 becomes 1/11. The last row also holds the two
  // conversions to the same digits.
  check_written(this, {
      {"(number->string 42)", R"("42")", "decimal"},
      {"(number->string -7/3)", R"("-7/3")", "a rational"},
      {"(number->string 1.5)", R"("1.5000000000000000000")", "a real as the core prints it"},
      {"(number->string 255 16)", R"("ff")", "hexadecimal"},
      {"(number->string -255 2)", R"("-11111111")", "negative binary"},
      {"(number->string 8 8)", R"("10")", "octal"},
      {"(number->string 0 2)", R"("0")", "zero"},
      {"(number->string 10 10)", R"("10")", "explicit radix 10"},
      {"(number->string 1/3 2)", R"("1/11")", "a rational in binary"},
      {"(number->string -9223372036854775808 16)", R"("-8000000000000000")", "the smallest integer"},
      {"(string->number (number->string 123456789 16) 16)", "123456789", "a round trip"},
  });
  // The radix rule has two halves: a real is refused in any radix but 10, and an exact number is
  // refused in a radix outside the four listed in the message.
  check_failures(this, {
      {"(number->string 1.5 2)", " number->string: an inexact number is written in radix 10 only: 1.500000 \n", "reals only in radix 10"},
      {"(number->string 5 3)", " number->string: radix must be 2, 8, 10 or 16: 3 \n", "an unsupported radix"},
      {"(number->string 'a)", " number->string: not a number: a \n", "not a number"},
  });
}

TEST_F(Library, StringToNumber) {
  // Text that is no number gives #f and not an error, as with the digit 9 in radix 8 or a zero
  // denominator. A radix prefix wins over the argument: \"#d10\" with 16 is 10. The #e prefix
  // turns the decimal itself into a fraction, so 1.2e-1 is 12/100 and reduces to 3/25. Twenty
  // nines exceed the 64-bit range, and the nearest real is written as 1 with exponent 20.
  check_written(this, {
      {"(string->number \"100\")", "100", "decimal"},
      {"(string->number \"100\" 16)", "256", "radix argument"},
      {"(string->number \"-101\" 2)", "-5", "negative binary"},
      {"(string->number \"17\" 8)", "15", "octal"},
      {"(string->number \"19\" 8)", "#f", "a digit beyond the radix"},
      {"(string->number \"FF\" 16)", "255", "upper-case digits"},
      {"(string->number \"+5\")", "5", "plus sign"},
      {"(string->number \"-12\")", "-12", "minus sign"},
      {"(string->number \"6/4\")", "3/2", "a fraction is reduced"},
      {"(string->number \"-1/2\")", "-1/2", "negative fraction"},
      {"(string->number \"a/2\" 16)", "5", "a fraction in hexadecimal"},
      {"(string->number \"1/0\")", "#f", "zero denominator"},
      {"(string->number \"1/\")", "#f", "missing denominator"},
      {"(string->number \"1e2\")", "100.00000000000000000", "exponent"},
      {"(string->number \"2.5e-1\")", "0.25000000000000000000", "negative exponent"},
      {"(string->number \".5\")", "0.50000000000000000000", "leading point"},
      {"(string->number \"-.5\")", "-0.50000000000000000000", "signed leading point"},
      {"(string->number \"1.\")", "1.0000000000000000000", "trailing point"},
      {"(string->number \"#xff\")", "255", "hexadecimal prefix"},
      {"(string->number \"#b-101\")", "-5", "binary prefix"},
      {"(string->number \"#o17\")", "15", "octal prefix"},
      {"(string->number \"#d10\" 16)", "10", "a prefix overrides the argument"},
      {"(string->number \"#e1.5\")", "3/2", "exact decimal"},
      {"(string->number \"#e1.2e-1\")", "3/25", "exact decimal with exponent"},
      {"(string->number \"#i1/2\")", "0.50000000000000000000", "inexact prefix"},
      {"(string->number \"#x#e10\")", "16", "radix then exactness"},
      {"(string->number \"#e#x10\")", "16", "exactness then radix"},
      {"(string->number \"99999999999999999999\")", "1.0000000000000000000e+20",
       "beyond 64 bits a real, as the reader reads it"},
  });
  // These rows need no expected value, because each must give #f. The reason goes to the trace.
  struct text_row {
    const char* text;
    const char* why;
  };
  // The text is pasted into the call as it stands, so a row can carry a second argument: the one
  // with 16 becomes (string->number \"1.5\" 16). That is also why the quotes of the Scheme string
  // are inside the raw literals.
  const text_row not_numbers[] = {
      {R"("")", "empty"},
      {R"("abc")", "a word"},
      {R"("1 2")", "a space"},
      {R"("-")", "a sign alone"},
      {R"(".")", "a point alone"},
      {R"("1e")", "an exponent without digits"},
      {R"("1.5.5")", "two points"},
      {R"("1/2.5")", "a decimal denominator"},
      {R"("1.5" 16)", "a point in hexadecimal"},
      {R"("#x#x1")", "two radix prefixes"},
      {R"("#t")", "a boolean"},
      {R"("#q1")", "an unknown prefix"},
      {R"("12abc")", "trailing letters"},
  };
  for (const auto& r : not_numbers) {
    SCOPED_TRACE(r.why);
    // This goes through written and not expect_failure, since a refused text is an ordinary
    // result: the evaluation has to succeed and answer #f.
    EXPECT_EQ(written(std::string("(string->number ") + r.text + ")"), "#f") << r.text;
  }
}

TEST_F(Library, Characters) {
  // With several arguments each neighbouring pair must hold: a, c, b gives #f because c is not
  // before b, although a is before both. The plain comparisons go by character code, where A is 65
  // and a is 97; the ci forms ignore case, so a and A count as equal and pass <=? but would not
  // pass <?.
  check_written(this, {
      {"(list (char=? #\\a #\\a) (char=? #\\a #\\b))", "(#t #f)", "char=?"},
      {"(list (char<? #\\a #\\b) (char<? #\\b #\\a) (char<? #\\a #\\a))", "(#t #f #f)", "char<?"},
      {"(list (char>? #\\b #\\a) (char<=? #\\a #\\a) (char>=? #\\a #\\b))", "(#t #t #f)", "the others"},
      {"(list (char<? #\\a #\\b #\\c) (char<? #\\a #\\c #\\b))", "(#t #f)", "several arguments, each pair"},
      {"(char<? #\\A #\\a)", "#t", "upper case before lower"},
      {"(list (char-ci=? #\\a #\\A) (char-ci<? #\\a #\\B) (char-ci>? #\\C #\\b))", "(#t #t #t)",
       "case-blind comparisons"},
      {"(list (char-ci<=? #\\a #\\A #\\b) (char-ci>=? #\\z #\\Z #\\a))", "(#t #t)", "case-blind chains"},
  });
  check_failures(this, {{"(char<? #\\a 5)", "5", "not a character"}});
}

TEST_F(Library, Strings) {
  // Strings are compared from the first character on, and a string that runs out first is the
  // smaller, so \"ab\" is before \"abc\" but \"b\" is not. The rows that change a string work on
  // string-copy or make-string results, because a literal is immutable; the row with a and b also
  // fails if the copy shares its characters with the source.
  check_written(this, {
      {"(list (string=? \"abc\" \"abc\") (string=? \"abc\" \"ab\") (string=? \"\" \"\"))", "(#t #f #t)",
       "string=?"},
      {"(list (string<? \"ab\" \"abc\") (string<? \"abc\" \"abd\") (string<? \"b\" \"abc\"))", "(#t #t #f)",
       "string<? is lexicographic, a prefix first"},
      {"(list (string>? \"b\" \"a\") (string<=? \"a\" \"a\") (string>=? \"a\" \"b\"))", "(#t #t #f)",
       "the others"},
      {"(list (string<? \"a\" \"b\" \"c\") (string=? \"a\" \"a\" \"b\"))", "(#t #f)", "several arguments"},
      {"(string<? \"Z\" \"a\")", "#t", "by character code"},
      {"(list (string-ci=? \"AbC\" \"aBc\") (string-ci<? \"apple\" \"BANANA\") (string-ci>? \"b\" \"A\"))",
       "(#t #t #t)", "case-blind"},
      {"(list (string-ci<=? \"A\" \"a\") (string-ci>=? \"a\" \"B\"))", "(#t #f)", "case-blind, not strict"},
      {"(string #\\a #\\b #\\c)", R"("abc")", "string"},
      {"(string)", R"("")", "empty string"},
      {"(list->string '(#\\x #\\y))", R"("xy")", "list->string"},
      {"(string->list \"abc\")", R"((#\a #\b #\c))", "string->list"},
      {"(string->list \"\")", "()", "of the empty string"},
      {"(let ((s (string-copy \"abc\"))) (string-set! s 0 #\\z) s)", R"("zbc")",
       "a copy of a literal can change"},
      {"(let* ((a (string #\\a)) (b (string-copy a))) (string-set! b 0 #\\b) a)", R"("a")",
       "the copy is a new string"},
      {"(let ((s (make-string 3 #\\a))) (string-fill! s #\\z) s)", R"("zzz")", "string-fill!"},
  });
  // The string-fill! row is the counterpart of the make-string row above: the same call on a
  // literal has to be refused. Filling the literal would change the constant inside the program
  // text.
  check_failures(this, {
      {"(string-fill! \"abc\" #\\z)", "immutable", "a literal cannot be filled"},
      {"(list->string '(#\\a 1))", "1", "not a character"},
      {"(string<? \"a\" 'b)", "b", "not a string"},
  });
}

TEST_F(Library, Vectors) {
  // An empty vector is written #() without the inner space that a filled one has, so the empty
  // cases need their own expected form.
  check_written(this, {
      {"(vector->list '#(dah dah didah))", "(dah dah didah)", "vector->list"},
      {"(vector->list (vector))", "()", "empty vector"},
      {"(list->vector '(dididit dah))", "#( dididit dah)", "list->vector"},
      {"(list->vector '())", "#()", "empty list"},
      {"(let ((v (make-vector 3 0))) (vector-fill! v 'x) v)", "#( x x x)", "vector-fill!"},
  });
}

TEST_F(Library, MultipleValues) {
  // The row with * and - passes procedures directly: (*) with no arguments is 1, and (- 1) is -1.
  // The rows with list show how many values arrive, from none to three, and the continuation row
  // sends two through k as values would.
  check_written(this, {
      {"(call-with-values (lambda () (values 4 5)) (lambda (a b) b))", "5", "two values"},
      {"(call-with-values * -)", "-1", "a producer of one value"},
      {"(call-with-values (lambda () (values)) list)", "()", "no values"},
      {"(call-with-values (lambda () (values 1 2 3)) list)", "(1 2 3)", "three values"},
      {"(+ 1 (values 2))", "3", "one value is the value itself"},
      {"(call-with-values (lambda () (call/cc (lambda (k) (k 1 2)))) list)", "(1 2)",
       "a continuation takes several values"},
  });
}

// The paths are built by consing, newest first, and reversed at the end to read in the order
// things happened. A thunk that runs twice, not at all or in the wrong place therefore shows in
// the result.
TEST_F(Library, DynamicWindAndContinuations) {
  // In the re-entry row the first pass leaves three entries, fewer than 4, so (c 'talk2) goes back
  // in and adds three more. The last row depends on cons evaluating its operands from left to
  // right: r is read after the continuation resumes, so the list grows from (0) to (1 0), (2 1 0)
  // and (3 2 1 0). If r were read first, each resumption would cons onto the empty list, its
  // length would stay 1 and the loop would not end.
  check_written(this, {
      {"(let ((path '()))"
       "  (dynamic-wind (lambda () (set! path (cons 'before path)))"
       "                (lambda () (set! path (cons 'during path)) 'result)"
       "                (lambda () (set! path (cons 'after path))))"
       "  (reverse path))",
       "(before during after)", "the order of the thunks"},
      {"(dynamic-wind (lambda () #f) (lambda () 'value) (lambda () #f))", "value", "the thunk's value"},
      {"(let ((path '()) (c #f))"
       "  (let ((add (lambda (s) (set! path (cons s path)))))"
       "    (dynamic-wind (lambda () (add 'connect))"
       "                  (lambda () (add (call-with-current-continuation (lambda (c0) (set! c c0) 'talk1))))"
       "                  (lambda () (add 'disconnect)))"
       "    (if (< (length path) 4) (c 'talk2) (reverse path))))",
       "(connect talk1 disconnect connect talk2 disconnect)", "re-entering runs before again"},
      {"(let ((path '()))"
       "  (call/cc (lambda (k)"
       "    (dynamic-wind (lambda () (set! path (cons 'in path)))"
       "                  (lambda () (k 'escaped) (set! path (cons 'not-here path)))"
       "                  (lambda () (set! path (cons 'out path))))))"
       "  (reverse path))",
       "(in out)", "escaping runs after"},
      {"(let ((path '()))"
       "  (call/cc (lambda (k)"
       "    (dynamic-wind (lambda () (set! path (cons 'outer-in path)))"
       "                  (lambda () (dynamic-wind (lambda () (set! path (cons 'inner-in path)))"
       "                                           (lambda () (k 0))"
       "                                           (lambda () (set! path (cons 'inner-out path)))))"
       "                  (lambda () (set! path (cons 'outer-out path))))))"
       "  (reverse path))",
       "(outer-in inner-in inner-out outer-out)", "escaping two extents, innermost first"},
      {"(* 2 (call-with-current-continuation (lambda (k) (+ 1 (k 21)))))", "42", "escape"},
      {"(call-with-current-continuation (lambda (k) 5))", "5", "a normal return"},
      {"(call-with-current-continuation procedure?)", "#t", "the continuation is a procedure"},
      {"(let ((r '()) (k #f))"
       "  (set! r (cons (call-with-current-continuation (lambda (c) (set! k c) 0)) r))"
       "  (if (< (length r) 4) (k (length r)) r))",
       "(3 2 1 0)", "re-entered several times"},
  });
}

TEST_F(Library, StringOutput) {
  // The optional last argument is a capacity in characters, and output that just fills it is
  // accepted: \"abc\" fits in 3, and 16383 characters fit in the default. In the nested row the
  // inner call takes over the output while it runs; if the outer port were not put back, c would
  // be missing from the result.
  check_written(this, {
      {"(with-output-to-string (lambda () (display \"hi \") (write 'x) (write \"q\")))", R"("hi x\"q\"")",
       "display and write into a string"},
      {"(with-output-to-string (lambda () 'nothing))", R"("")", "no output"},
      {"(call-with-output-string (lambda (port) (write '(1 \"a\") port) (newline port)))",
       R"("(1 \"a\")\n")", "a port given to a procedure"},
      {"(with-output-to-string (lambda () (display \"abc\")) 3)", R"("abc")", "exactly the capacity given"},
      {"(string-length (with-output-to-string (lambda () (display (make-string 16383 #\\a)))))", "16383",
       "the default capacity"},
      {"(with-output-to-string (lambda () (display \"a\") (display (with-output-to-string (lambda () (display \"b\")))) (display \"c\")))",
       R"("abc")", "nested, the outer port comes back"},
  });
  // These rows go one character past the capacities accepted above, 4 against 3 and 16384 against
  // 16383, and too much output is an error, not a shortened string. The message names
  // call-with-output-string although with-output-to-string was called.
  check_failures(this, {
      {"(with-output-to-string (lambda () (display \"abcd\")) 3)", " call-with-output-string: output longer than the buffer: 3 \n", "more than the capacity"},
      {"(with-output-to-string (lambda () (display (make-string 16384 #\\a))))", "16383",
       "more than the default capacity"},
  });
  // Output goes back to the request's port after the text is taken, and after
  // an escape from inside.
  EXPECT_EQ(eval("(define s (with-output-to-string (lambda () (display 1)))) (display \"after\")").output, "after");
  // Calling k leaves the thunk before it returns, so the output port has to be restored on the way
  // out and not just after a normal end. If it were not, \"after\" would go into the abandoned
  // string along with \"lost\".
  EXPECT_EQ(eval("(call/cc (lambda (k) (with-output-to-string (lambda () (display \"lost\") (k 0)))))"
                 "(display \"after\")")
                .output,
            "after");
}

TEST_F(Library, Files) {
  // TempDir ends in a slash, so the name is appended directly. The path is then put between quotes
  // as Scheme source, which means it may not contain a quote or a backslash.
  std::string path = testing::TempDir() + "library_test_file.txt";
  std::string quoted = "\"" + path + "\"";
  // The rows build on one another and must keep their order: the first writes the list that the
  // second reads, the third replaces it with xy, and the last two read that. The end of file right
  // after y shows that nothing of the longer first content is left. The strings behind c_str() are
  // temporaries, which live until this whole call has ended, so the pointers hold while the rows
  // run.
  check_written(this, {
      {("(call-with-output-file " + quoted + " (lambda (p) (write '(a \"b\" 3) p) (newline p) 'written))").c_str(),
       "written", "call-with-output-file answers the procedure's value"},
      {("(call-with-input-file " + quoted + " read)").c_str(), R"((a "b" 3))", "call-with-input-file reads it"},
      {("(with-output-to-file " + quoted + " (lambda () (display \"xy\") 7))").c_str(), "7",
       "with-output-to-file"},
      {("(call-with-input-file " + quoted + " (lambda (p) (list (read-char p) (read-char p) (eof-object? (read-char p)))))")
           .c_str(),
       R"((#\x #\y #t))", "the file holds what was displayed"},
      {("(with-input-from-file " + quoted + " read-char)").c_str(), R"(#\x)", "with-input-from-file"},
  });
  EXPECT_EQ(eval("(with-output-to-file " + quoted + " (lambda () 1)) (display \"back\")").output, "back")
      << "output comes back to the request's port";
  // This comes after the last use of the file, and the checks above are not fatal, so the removal
  // is reached even when one of them fails.
  std::remove(path.c_str());
  // The directory is missing too, so opening for output fails here as well; a missing file alone
  // would simply be created. Each message names the procedure that was called and quotes the path.
  check_failures(this, {
      {"(call-with-input-file \"/nonexistent/dir/file\" read)", " call-with-input-file: cannot open: \"/nonexistent/dir/file\" \n", "no such file"},
      {"(with-input-from-file \"/nonexistent/dir/file\" read)", " with-input-from-file: cannot open: \"/nonexistent/dir/file\" \n", "no such file"},
      {"(call-with-output-file \"/nonexistent/dir/file\" write)", " call-with-output-file: cannot open: \"/nonexistent/dir/file\" \n", "no such directory"},
  });
}

TEST_F(Library, ListUtilities) {
  // Argument order is what many of these rows pin down. delete hands its test the item first: with
  // < and 2 it drops 3, since 2 is less than 3, and keeps 1 and 2. fold-left over two lists adds 1
  // times 3 and 2 times 4 to give 11. The sum of iota 10000 is 9999 times 10000 over 2, and the
  // length checks that fold-right can work through a long list. append-reverse reuses its second
  // argument as the tail, so changing that list later changes the result.
  check_written(this, {
      {"(filter odd? '(1 2 3 4 5))", "(1 3 5)", "filter"},
      {"(remove odd? '(1 2 3 4 5))", "(2 4)", "remove"},
      {"(count even? '(1 2 4 7))", "2", "count"},
      {"(zip '(1 2 3) '(a b))", "((1 a) (2 b))", "zip to the shortest"},
      {"(fold-left cons '() '(1 2 3))", "(((() . 1) . 2) . 3)", "fold-left takes the accumulator first"},
      {"(fold-left (lambda (acc a b) (+ acc (* a b))) 0 '(1 2) '(3 4))", "11", "fold-left over two lists"},
      {"(fold-right cons '() '(1 2 3))", "(1 2 3)", "fold-right takes the element first"},
      {"(fold-right (lambda (a b acc) (cons (+ a b) acc)) '() '(1 2) '(10 20 30))", "(11 22)",
       "fold-right over two lists"},
      {"(fold-right + 0 (iota 10000))", "49995000", "fold-right of a long list"},
      {"(reduce + 0 '(1 2 3))", "6", "reduce"},
      {"(reduce - 0 '(1 2 3 4))", "2", "reduce passes the element first: (- 4 (- 3 (- 2 1)))"},
      {"(reduce + 'none '())", "none", "reduce of the empty list"},
      {"(reduce + 0 '(5))", "5", "reduce of one element"},
      {"(delete 2 '(1 2 3 2))", "(1 3)", "delete every equal element"},
      {"(delete '(a) '((a) (b)))", "((b))", "delete compares with equal?"},
      {"(delete 2 '(1 2 3) (lambda (x y) (< x y)))", "(1 2)", "delete with another test"},
      {"(delete-duplicates '(a b a c b))", "(a b c)", "the first of each stays"},
      {"(delete-duplicates '((1) (1) (2)))", "((1) (2))", "delete-duplicates compares with equal?"},
      {"(list (count-pairs '(1 2 . 3)) (count-pairs '(1)) (count-pairs '()) (count-pairs 5))", "(2 1 0 0)",
       "count-pairs of proper and dotted lists"},
      {"(list-index even? '(1 3 4 6))", "2", "list-index"},
      {"(list-index even? '(1 3))", "#f", "list-index fails"},
      {"(some (lambda (x) (and (> x 1) (* x 10))) '(1 2 3))", "20", "some answers the true value"},
      {"(some even? '())", "#f", "some of the empty list"},
      {"(some < '(3 5) '(2 6))", "#t", "some over two lists"},
      {"(every (lambda (x) (and (odd? x) x)) '(1 3 5))", "5", "every answers the last value"},
      {"(every odd? '(1 2 3))", "#f", "every fails"},
      {"(every odd? '())", "#t", "every of the empty list"},
      {"(every < '(1 2) '(2 3 0))", "#t", "every over two lists, to the shortest"},
      {"(iota 5)", "(0 1 2 3 4)", "iota"},
      {"(iota 3 1)", "(1 2 3)", "iota with a start"},
      {"(iota 3 0 -2)", "(0 -2 -4)", "iota with a step"},
      {"(iota 0)", "()", "iota of nothing"},
      {"(append-reverse '(3 2 1) '(4 5))", "(1 2 3 4 5)", "append-reverse"},
      {"(let ((tail (list 4))) (eq? (cdr (append-reverse '(1) tail)) tail))", "#t", "the tail is shared"},
      {"(last '(1 2 3))", "3", "last"},
      {"(butlast '(1 2 3))", "(1 2)", "butlast"},
      {"(butlast '(1))", "()", "butlast of one element"},
      {"(take '(a b c) 2)", "(a b)", "take"},
      {"(take '(a b) 0)", "()", "take nothing"},
      {"(flatten '(1 (2 (3 ())) ((4)) 5))", "(1 2 3 4 5)", "flatten"},
      {"(flatten '(1 (2 . 3)))", "(1 2 3)", "flatten a dotted pair"},
  });
  // take does not shorten its answer to what is there; asking for 2 of one element is an error,
  // and the irritant is the number asked for.
  check_failures(this, {{"(take '(a) 2)", " take: the list is shorter than 2 \n", "take more than there is"}});
}

TEST_F(Library, Sorting) {
  // The 1000 numbers come from a fixed recurrence starting at 1 and kept below 65536, so the run
  // is the same each time; length, order and sum together show that no element was lost or
  // changed. In the stable row b stays before d and a, c, e keep their order, as their keys are
  // equal. sort! on a list must put the values in order within the same chain, so a variable that
  // holds the first pair still sees all of (1 2 3).
  check_written(this, {
      {"(sort '(3 1 2) <)", "(1 2 3)", "a list"},
      {"(sort (vector 3 1 2) <)", "#( 1 2 3)", "a vector"},
      {"(sort '() <)", "()", "empty list"},
      {"(sort (vector) <)", "#()", "empty vector"},
      {"(sort '(1) <)", "(1)", "one element"},
      {"(sort '(5 4 3 2 1 0) >)", "(5 4 3 2 1 0)", "already in order"},
      {"(sort '(\"pear\" \"apple\" \"fig\") string<?)", R"(("apple" "fig" "pear"))", "strings"},
      {"(sort '((1 . a) (0 . b) (1 . c) (0 . d) (1 . e)) (lambda (x y) (< (car x) (car y))))",
       "((0 . b) (0 . d) (1 . a) (1 . c) (1 . e))", "stable"},
      {"(let ((l (list 3 1 2))) (sort l <) l)", "(3 1 2)", "sort leaves its argument alone"},
      {"(let ((v (vector 3 1 2))) (sort v <) v)", "#( 3 1 2)", "nor a vector"},
      {"(let ((v (vector 5 4 3 2 1))) (sort! v <) v)", "#( 1 2 3 4 5)", "sort! of a vector"},
      {"(let* ((l (list 3 1 2)) (s (sort! l <))) (list (eq? s l) l))", "(#t (1 2 3))",
       "sort! of a list keeps its pairs"},
      {"(let loop ((i 0) (x 1) (l '()))"
       "  (if (< i 1000) (loop (+ i 1) (modulo (+ (* x 1103515245) 12345) 65536) (cons x l))"
       "      (let ((s (sort l <))) (list (length s) (sorted? s <) (= (apply + s) (apply + l))))))",
       "(1000 #t #t)", "many pseudo-random numbers"},
      {"(merge '(1 3 5) '(2 4 6) <)", "(1 2 3 4 5 6)", "merge"},
      {"(merge '() '(1 2) <)", "(1 2)", "merge with an empty list"},
      {"(merge '((1 . a) (2 . a)) '((1 . b) (2 . b)) (lambda (x y) (< (car x) (car y))))",
       "((1 . a) (1 . b) (2 . a) (2 . b))", "merge puts the first list's equal elements first"},
      {"(list (sorted? '(1 2 2 3) <) (sorted? '(2 1) <) (sorted? '() <) (sorted? (vector 1 2) <))",
       "(#t #f #t #t)", "sorted?"},
  });
  // A number is refused before any comparing, so the message shows the argument itself.
  check_failures(this, {{"(sort 5 <)", " sort: not a list or vector: 5 \n", "not a sequence"}});
}

TEST_F(Library, SyntaxRules) {
  // All macros are defined in one evaluation at top level because the rows below use them. The
  // ASSERT ends the test if a definition fails, as the rows would then report errors that have
  // another cause. The rules of loose and uneven are accepted here although their templates cannot
  // be filled in properly; those errors belong to their use.
  ASSERT_EQ(eval("(define-syntax swap! (syntax-rules () ((_ a b) (let ((tmp a)) (set! a b) (set! b tmp)))))"
                 "(define-syntax my-or (syntax-rules ()"
                 "  ((_) #f) ((_ e) e) ((_ e r ...) (let ((t e)) (if t t (my-or r ...))))))"
                 "(define-syntax my-let* (syntax-rules ()"
                 "  ((_ () body ...) (let () body ...))"
                 "  ((_ ((x v) rest ...) body ...) (let ((x v)) (my-let* (rest ...) body ...)))))"
                 "(define-syntax my-cond (syntax-rules (else)"
                 "  ((_ (else e ...)) (begin e ...))"
                 "  ((_ (c e ...) clause ...) (if c (begin e ...) (my-cond clause ...)))))"
                 "(define-syntax while (syntax-rules ()"
                 "  ((_ c body ...) (let lp () (if c (begin body ... (lp)) #f)))))"
                 "(define-syntax arrow (syntax-rules (=>) ((_ a => b) (list 'arrow a b)) ((_ a b c) (list 'plain a b c))))"
                 "(define-syntax flat (syntax-rules () ((_ (a ...) ...) '(a ... ...))))"
                 "(define-syntax groups (syntax-rules () ((_ (k v ...) ...) '((k v ...) ...))))"
                 "(define-syntax cross (syntax-rules () ((_ (x ...) (y ...)) '((x y ...) ...))))"
                 "(define-syntax last-first (syntax-rules () ((_ a ... z) '(z a ...))))"
                 "(define-syntax from-vector (syntax-rules () ((_ #(a ...)) (list a ...))))"
                 "(define-syntax to-vector (syntax-rules () ((_ a ...) #(a ... end))))"
                 "(define-syntax with-dots (syntax-rules () ((_ a) '(a (... ...)))))"
                 "(define-syntax my-list (syntax-rules etc () ((_ a etc) (list a etc))))"
                 "(define-syntax split (syntax-rules () ((_ a . b) '(a b))))"
                 "(define-syntax one (syntax-rules () ((_ a) a)))"
                 "(define-syntax loose (syntax-rules () ((_ (a ...)) a)))"
                 "(define-syntax uneven (syntax-rules () ((_ (a ...) (b ...)) '((a b) ...))))")
                .return_code,
            0);
  // my-let* peels one binding per expansion, so b is computed with a already bound: 1 times 2 is
  // 2. In cross, y has its own ellipsis inside the repetition of x, so the whole list a b c is
  // written again for 1 and for 2. by-hand receives the entire form with its own name, which cdr
  // drops, and it has to return a quote form because the expansion is evaluated afterwards.
  check_written(this, {
      {"(let ((x 1) (y 2)) (swap! x y) (list x y))", "(2 1)", "a simple rule"},
      {"(list (my-or) (my-or #f 3) (my-or #f #f))", "(#f 3 #f)", "rules tried in order, recursion"},
      {"(my-let* ((a 1) (b (+ a 1))) (* a b))", "2", "nested patterns with ellipses"},
      {"(list (my-cond (#f 1) ((= 1 1) 2) (else 3)) (my-cond (#f 1) (else 3)))", "(2 3)", "a literal"},
      {"(let ((i 0)) (while (< i 5) (set! i (+ i 1))) i)", "5", "a loop"},
      {"(list (arrow 1 => 2) (arrow 1 2 3))", "((arrow 1 2) (plain 1 2 3))",
       "a literal only matches itself"},
      {"(flat (1 2) (3) ())", "(1 2 3)", "two ellipses flatten"},
      {"(groups (a 1 2) (b) (c 3))", "((a 1 2) (b) (c 3))", "nested ellipses"},
      {"(cross (1 2) (a b c))", "((1 a b c) (2 a b c))", "a variable of lower depth repeats as it is"},
      {"(last-first 1 2 3 4)", "(4 1 2 3)", "patterns after the ellipsis"},
      {"(last-first 1)", "(1)", "zero matches before the last"},
      {"(from-vector #(1 2 3))", "(1 2 3)", "a vector pattern"},
      {"(to-vector 1 2)", "#( 1 2 end)", "a vector template"},
      {"(with-dots 5)", "(5 ...)", "(... ...) writes the ellipsis"},
      {"(my-list 1 2 3)", "(1 2 3)", "another ellipsis symbol"},
      {"(split 1 2 3)", "(1 (2 3))", "a dotted pattern"},
      {"(let-syntax ((ten-times (syntax-rules () ((_ x) (* x 10))))) (ten-times 4))", "40", "let-syntax"},
      {"(letrec-syntax ((ev? (syntax-rules () ((_ n) (if (= n 0) #t (od? (- n 1))))))"
       "                (od? (syntax-rules () ((_ n) (if (= n 0) #f #t)))))"
       "  (ev? 2))",
       "#t", "letrec-syntax: the macros see each other"},
      {"(let () (define-syntax inner (syntax-rules () ((_) 'local))) (inner))", "local",
       "define-syntax inside a body"},
      {"(begin (define-syntax by-hand (lambda (form) (list 'quote (reverse (cdr form))))) (by-hand 1 2 3))",
       "(3 2 1)", "a transformer procedure"},
  });
  // The messages show what failed: the whole form when no rule fits, one variable for loose, and
  // both variables for uneven, where a has two matches and b has one.
  check_failures(this, {
      {"(one 1 2)", " syntax-rules: no rule matches: (one 1 2) \n", "no rule matches"},
      {"(loose (1 2))", " syntax-rules: pattern variable used without its ellipsis: a \n", "a variable used without its ellipsis"},
      {"(uneven (1 2) (3))", "(a b)", "variables repeating different numbers of times"},
  });
  // This relies on the row above that defined inner within a let body. If that definition had
  // leaked to the top level of the shared interpreter, later tests would see it as well.
  EXPECT_EQ(value("(defined? 'inner)"), "#f") << "a macro defined in a body stays there";
}

TEST_F(Library, Match) {
  // Clauses are tried in order and the first that fits is taken. The row that counts with n has a
  // first clause that fails, so an expansion that repeated the expression for each clause would
  // give 2. The row with list and vector as variables adds 1, 5 and 6 to 12, and would fail if the
  // expansion used those names as the caller binds them. In (first ... last) the final element is
  // set aside before the ellipsis takes the rest.
  check_written(this, {
      {"(match '(1 2 3) ((a b c) (list c b a)))", "(3 2 1)", "variables"},
      {"(match '(1 2 3) ((a . rest) rest))", "(2 3)", "a dotted pattern"},
      {"(match '(add 1 2) (('sub x y) (- x y)) (('add x y) (+ x y)))", "3", "a quoted literal, clauses in order"},
      {"(match 5 ((? string? s) 'string) ((? number? n) (* n 2)))", "10", "a predicate"},
      {"(match 7 ((? odd? (? positive? x)) x))", "7", "predicates nest"},
      {"(match '(let ((a 1) (b 2)) body) (('let ((name val) ...) . body) (list name val body)))",
       "((a b) (1 2) (body))", "an ellipsis binds lists"},
      {"(match '((a 1 2) (b)) (((k v ...) ...) (list k v)))", "((a b) ((1 2) ()))", "nested ellipses"},
      {"(match '(1 2 3 4) ((first ... last) (list first last)))", "((1 2 3) 4)", "a pattern after the ellipsis"},
      {"(match '(1) ((x ...) x))", "(1)", "an ellipsis of one"},
      {"(match '() ((x ...) x))", "()", "an ellipsis of none"},
      {"(match '#(1 (2 3)) (#(a (b c)) (+ a b c)))", "6", "a vector"},
      {"(match (vector 1 2 3) (#(x ...) x))", "(1 2 3)", "a vector with an ellipsis"},
      {"(match '() (() 'empty) (_ 'other))", "empty", "the empty list"},
      {"(match \"str\" (\"x\" 1) (\"str\" 2))", "2", "strings compare with equal?"},
      {"(match #\\a (#\\b 1) (#\\a 2))", "2", "characters"},
      {"(match '(1 2) ((a) 'one) ((a b) 'two))", "two", "lists have their exact length"},
      {"(match '(1 2) ((_ _) 'pair))", "pair", "_ binds nothing"},
      {"(match '(1 2) ((a b) (define c (+ a b)) (* c 2)))", "6", "a body of several forms"},
      {"(let ((list 5) (vector 6)) (match '(1) ((x) (+ x list vector))))", "12",
       "local variables named like the procedures the expansion uses"},
      {"(let ((n 0)) (match (begin (set! n (+ n 1)) '(1 2)) ((a) 'no) ((a b) n)))", "1",
       "the expression is evaluated once"},
      {"(match 'sym ('other 1) ('sym 2))", "2", "a quoted symbol"},
  });
  // Falling through all clauses is an error and not an unspecified value. The second row gives a
  // list to string?, so its single clause is refused and the unmatched value has to appear in the
  // output.
  check_failures(this, {
      {"(match 3 ((a b) 1))", " match: no clause matches: 3 \n", "no clause matches"},
      {"(match '(1 2) ((? string? s) s))", "(1 2)", "the predicate fails"},
  });
}

}  // namespace
