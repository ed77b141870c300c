// Characters, strings, vectors, predicates and ports: results and the exact
// error texts.
#include <cstdio>

#include "eval_fixture.h"

namespace {

class PrimitiveTest : public EvalTest {};

TEST_F(PrimitiveTest, Results) {
  // Each row holds the expression, its expected written value and the reason. Rows that need state
  // build it inside a single expression with let or begin, so they do not depend on the order of
  // the table. In the cycle row x starts as (1 2), and set-cdr! then points its last pair back to
  // the first, so a list? that only followed the tail would never end.
  check_written(this, {
      {"(integer? #\\a)", "#f", "a character is not an integer"},
      {"(integer? 2.0)", "#f", "integer? is the exact kind only"},
      {"(real? 2)", "#t", "every number is real"},
      {"(rational? 1/2)", "#t", "a rational"},
      {"(rational? 2)", "#f", "integers are not rational here"},
      {"(eqv? \"abc\" \"abc\")", "#f", "separate strings"},
      {"(eqv? 2 2.0)", "#t", "numbers by value"},
      {"(eqv? 1/2 0.5)", "#t", "rational against real"},
      {"(char->integer (integer->char 200))", "200", "the low byte round-trips"},
      {"(char->integer #\\A)", "65", "character code"},
      {"(char-upcase #\\a)", "#\\A", "upcase"},
      {"(char-alphabetic? #\\a)", "#t", "alphabetic"},
      {"(char-numeric? #\\a)", "#f", "not numeric"},
      {"(char-whitespace? #\\space)", "#t", "whitespace"},
      {"(symbol->string 'abc)", "\"abc\"", "symbol name"},
      {"(string->symbol \"abc\")", "abc", "interned symbol"},
      {"(eq? (string->symbol \"abc\") 'abc)", "#t", "the same symbol"},
      {"(atom->string 42)", "\"42\"", "number as text"},
      {"(atom->string 'sym)", "\"sym\"", "symbol as text"},
      {"(string->atom \"3/6\")", "1/2", "text read as an atom"},
      {"(string->atom \"#x10\")", "16", "sharp constant"},
      {"(make-string 3 #\\z)", "\"zzz\"", "filled string"},
      {"(make-string 2)", "\"  \"", "spaces by default"},
      {"(string-length \"hello\")", "5", "length"},
      {"(string-ref \"abc\" 1)", "#\\b", "index"},
      {"(let ((s (make-string 3 #\\a))) (string-set! s 1 #\\b) s)", "\"aba\"", "mutation"},
      {"(string-append \"ab\" \"\" \"cd\")", "\"abcd\"", "concatenation"},
      {"(string-append)", "\"\"", "empty concatenation"},
      {"(substring \"abc\" 1)", "\"bc\"", "to the end"},
      {"(substring \"abc\" 0 2)", "\"ab\"", "a range"},
      {"(substring \"abc\" 3)", "\"\"", "empty at the end"},
      {"(make-vector 3)", "#( () () ())", "three empty lists"},
      {"(make-vector 2 'x)", "#( x x)", "filled vector"},
      {"(vector-length (vector 1 2 3))", "3", "length"},
      {"(vector-ref (vector 1 2 3) 2)", "3", "index"},
      {"(let ((v (vector 1 2))) (vector-set! v 0 'a) v)", "#( a 2)", "mutation"},
      {"(assq 'b '((a 1) (b 2)))", "(b 2)", "found"},
      {"(assq 'c '())", "#f", "empty list"},
      {"(length '(1 2 3))", "3", "length"},
      {"(reverse '(1 2 3))", "(3 2 1)", "reverse"},
      {"(append '(1) '(2) 3)", "(1 2 . 3)", "the last argument is the tail"},
      {"(append)", "()", "nothing to append"},
      {"(list* 1 2 '(3))", "(1 2 3)", "list*"},
      {"(list* 5)", "5", "one argument"},
      {"(get-closure-code car)", "#f", "a primitive has no code"},
      {"(procedure? car)", "#t", "primitive"},
      {"(procedure? (lambda () 1))", "#t", "closure"},
      {"(list? '(1 2))", "#t", "proper list"},
      {"(list? '(1 . 2))", "#f", "improper"},
      {"(let ((x (list* 1 2 '()))) (set-cdr! (cdr x) x) (list? x))", "#f", "a cycle is not a list"},
      {"(begin (put 'sym 'k 1) (get 'sym 'k))", "1", "property list"},
      {"(get 'sym 'other)", "()", "missing property"},
      {"(boolean? '())", "#f", "the empty list is not a boolean"},
      {"(null? '())", "#t", "empty"},
      {"(not 0)", "#f", "only #f is false"},
      {"(input-port? (open-input-string \"x\"))", "#t", "string input port"},
      {"(output-port? (open-input-string \"x\"))", "#f", "not for output"},
      {"(char-ready? (open-input-string \"x\"))", "#t", "a string port is always ready"},
      {"(environment? (interaction-environment))", "#t", "the global environment"},
  });
}

TEST_F(PrimitiveTest, ErrorTexts) {
  struct row {
    const char* text;
    const char* message;  // the location text's message part
  };
  // The index rows sit right at the limits. "abc" has the indexes 0 to 2, so string-ref fails at
  // 3. A substring may start at 3, which gives the empty string in the table above, but not at 4,
  // and its end must be neither before the start (2 1) nor past the length (1 4). In the immutable
  // rows index 0 is in range, so only the string's being immutable can cause the error.
  const row rows[] = {
      {"(string-ref \"abc\" 3)", "string-ref: out of bounds:"},
      {"(string-set! (symbol->string 'a) 0 #\\b)", "string-set!: unable to alter immutable string:"},
      {"(string-set! (make-string 2) 2 #\\b)", "string-set!: out of bounds:"},
      {"(string-set! \"literal\" 0 #\\b)", "string-set!: unable to alter immutable string:"},
      {"(substring \"abc\" 4)", "substring: start out of bounds:"},
      {"(substring \"abc\" 2 1)", "substring: end out of bounds:"},
      {"(substring \"abc\" 1 4)", "substring: end out of bounds:"},
      {"(vector-ref (vector 1) 1)", "vector-ref: out of bounds:"},
      {"(vector-set! (vector 1) 5 0)", "vector-set!: out of bounds:"},
      {"(atom->string '(1))", "atom->string: not an atom:"},
      {"(length '(1 . 2))", "length: not a list:"},
      {"(assq 'a '(1))", "unable to handle non pair element"},
      {"(put \"s\" 'k 1)", "illegal use of put"},
      {"(get 'sym car)", "illegal use of get"},
      {"(new-segment)", "new-segment: argument must be a number"},
      {"(char-upcase 65)", "function(char-upcase): argument 1 must be: character"},
      {"(string-length 'a)", "function(string-length): argument 1 must be: string"},
      {"(vector-length '(1))", "function(vector-length): argument 1 must be: vector"},
      {"(close-input-port 5)", "function(close-input-port): argument 1 must be: input port"},
      {"(write 1 (open-input-string \"x\"))", "function(write): argument 2 must be: output_port"},
      {"(make-vector -1)", "function(make-vector): argument 1 must be: non-negative integer"},
      {"(open-output-string \"literal\")", "open-output-string: unable to alter immutable string:"},
  };
  for (const auto& r : rows) {
    // These rows have no reason column, so the expression itself labels a failure.
    SCOPED_TRACE(r.text);
    eval_result e = eval(r.text);
    EXPECT_NE(e.return_code, 0);
    // The message must follow "::" directly, so the match is tied to the start of the message
    // part, while the location before it may vary. Whatever is printed after the message, such as
    // the offending value, is not compared.
    EXPECT_NE(e.output.find(std::string("::") + r.message), std::string::npos) << e.output;
  }
}

TEST_F(PrimitiveTest, StringPortsWriteIntoTheirStringAndKeepItAlive) {
  // The port writes over the string's own characters from the front and leaves the rest: "....."
  // becomes "ab..." after display and "abc.." after write. The buffer comes from make-string
  // because a literal is immutable and open-output-string rejects it.
  EXPECT_EQ(value("(define buf (make-string 5 #\\.)) (define p (open-output-string buf))"
                  "(display \"ab\" p) (write 'c p) buf"),
            "\"abc..\"");
  // The port continues at its old position, so only two places are left and "to" is all that fits.
  // The string keeps its length of 5.
  EXPECT_EQ(value("(display \"too long for it\" p) buf"), "\"abcto\"") << "a full port drops the rest";
  // The port alone keeps the string's text alive across collections.
  sc->verify_heap = true;
  // string-append makes a fresh string that is bound to no name, so after this line only q refers
  // to it. churn then allocates 600000 short-lived pairs to bring on collections, and calls itself
  // in tail position. Reading (1 2) afterwards shows that the text survived. Binding the string to
  // a variable would defeat the test.
  EXPECT_EQ(value("(define q (open-input-string (string-append \"(1 \" \"2)\")))"
                  "(define (churn n) (if (> n 0) (begin (cons 1 2) (churn (- n 1)))))"
                  "(churn 600000) (read q)"),
            "(1 2)");
  // q is still bound to the same port object, so the failure must come from its closed state. The
  // error is the ordinary argument type message.
  eval_result r = eval("(close-input-port q) (read-char q)");
  EXPECT_NE(r.output.find("function(read-char): argument 1 must be: input port"), std::string::npos)
      << "a closed port is no input port: " << r.output;
}

TEST_F(PrimitiveTest, FilePorts) {
  std::string path = ::testing::TempDir() + "tlv_port_test.txt";
  // Removes a leftover from an earlier run, so the file read back below was made by this test. A
  // missing file is fine here, as the result is ignored.
  std::remove(path.c_str());
  // The path is pasted into a Scheme string literal unescaped, so it must hold no quote or
  // backslash. Closing the port comes before the read below, since buffered output may not reach
  // the file until then. The expected #t is the value of the close, the last expression.
  EXPECT_EQ(value("(define o (open-output-file \"" + path + "\")) (write '(a \"b\") o) (close-output-port o)"), "#t");
  // The datum was stored with write, not display, so "b" kept its quotes in the file and reads
  // back as a string; without them it would read back as a symbol.
  EXPECT_EQ(value("(define i (open-input-file \"" + path + "\")) (read i)"), "(a \"b\")");
  // A file that cannot be opened gives #f as an ordinary value, so a program can test for it.
  EXPECT_EQ(value("(open-input-file \"/nonexistent/dir/file\")"), "#f");
}

}  // namespace
