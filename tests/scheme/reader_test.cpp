// Reading text into data and printing it back: lists, quotes, vectors,
// strings, comments, positions, and the reader's errors.
#include "eval_fixture.h"

namespace {

// Each test hands Scheme text to the interpreter and compares what comes back as text, so a row
// exercises the reader and the printer together. Tables of source, expected text and reason go
// through check_written; value gives the text of a result, and eval gives the output and return
// code where errors or display are checked. Definitions and ports outlive a call within a test, so
// later statements rely on earlier ones.
class ReaderTest : public EvalTest {};

TEST_F(ReaderTest, WriteAndDisplayForms) {
  check_written(this, {
      {"'(1 . 2)", "(1 . 2)", "dotted pair"},
      {"'(1 2 . 3)", "(1 2 . 3)", "dotted tail"},
      {"''x", "'x", "quote form"},
      {"'`(a ,b ,@c)", "`(a ,b ,@c)", "quasiquote forms"},
      {"'(quote x y)", "(quote x y)", "quote with two elements is a plain list"},
      {"(vector 1 2)", "#( 1 2)", "every vector element is preceded by a space"},
      {"(vector)", "#()", "empty vector"},
      {"'(1 #(2) 3)", "(1 #( 2) 3)", "vector inside a list"},
      {"'(1 . #(2))", "(1 . #( 2))", "vector as a dotted tail"},
      {"\"a\\\"b\\n\"", "\"a\\\"b\\n\"", "string escapes"},
      {"#\\a", "#\\a", "character"},
      {"(current-environment)", "#<ENVIRONMENT>", "environment"},
      {"car", "#<car PROCEDURE 73>", "primitive"},
      {"'()", "()", "empty list"},
  });
  eval_result r = eval("(display \"a\\\"b\") (display '(\"x\" #\\y))");
  EXPECT_EQ(r.output, "a\"b(x y)");
  r = eval("(write-char #\\z) (newline)");
  EXPECT_EQ(r.output, "z\n");
}

TEST_F(ReaderTest, StringLiterals) {
  // The rows are escaped twice: the first is "a\x41b" to the Scheme reader. Its escape takes
  // exactly two digits, 41 for A, and leaves the b although b is a hexadecimal digit too.
  check_written(this, {
      {"\"a\\x41b\"", "\"aAb\"", "hexadecimal escape"},
      {"\"a\\qb\"", "\"aqb\"", "an unknown escape keeps the character"},
      {"\"a\\\\b\"", "\"a\\\\b\"", "doubled backslash"},
      {"\"tab\\there\"", "\"tab\\there\"", "tab escape"},
      {"\"\"", "\"\"", "empty string"},
  });
  eval_result r = eval("\"a\\xZ1\"");
  EXPECT_NE(r.output.find("Error reading string"), std::string::npos);
  r = eval("\"never closed");
  EXPECT_NE(r.output.find("Error reading string"), std::string::npos);
  // The C++ literal is split because \xff would otherwise swallow the b as a further digit. As a
  // signed char the byte is -1, the usual end-of-file value, so the reader must keep them apart.
  EXPECT_EQ(value("(string-length \"a\xff" "b\")"), "3") << "the byte 255 is a character, not the end";
  EXPECT_EQ(value("(char->integer (string-ref \"\xff\" 0))"), "255");
}

TEST_F(ReaderTest, QuasiquotedVectorAndSharpForms) {
  check_written(this, {
      {"'`#(1 ,x)", "(apply vector `(1 ,x))", "quasiquoted vector"},
      {"'#(1 2)", "#( 1 2)", "vector literal"},
      {"'#t", "#t", "true"},
      {"#x10", "16", "hexadecimal"},
      {"'(0/5 -0/3 6/4)", "(0 0 3/2)", "a rational of value zero reads as the integer"},
      {"'#\\(", "#\\(", "a delimiter as a character"},
      {"'#\\ ", "#\\space", "space as a character"},
      {"'(a #\\) b)", "(a #\\) b)", "a closing parenthesis as a character"},
  });
  // Runs before *sharp-hook* is defined below; that definition stays for the rest of the test.
  eval_result r = eval("#q");
  EXPECT_NE(r.output.find("undefined sharp expression"), std::string::npos);
  // The hook itself consumes the z with read-char, and its result 99 stands for the whole form.
  EXPECT_EQ(value("(define (*sharp-hook*) (read-char) 99) #z"), "99") << "an unknown # form calls the sharp hook";
}

TEST_F(ReaderTest, Comments) {
  EXPECT_EQ(value("; leading\n(+ 1 ; inside\n 2) ; trailing"), "3");
  EXPECT_EQ(value("(list* 1 2 ; one\n ; two\n '())"), "(1 2)") << "comment lines before a closing parenthesis";
  EXPECT_EQ(value("(; first\n)"), "NIL");
  EXPECT_EQ(value("#! a comment to the end of the line\n5"), "5");
}

TEST_F(ReaderTest, SyntaxErrors) {
  struct row {
    const char* text;
    const char* message;
  };
  const row rows[] = {
      {"'(a . b c)", "syntax error: illegal dot expression"},
      {"'( . a)", "syntax error: illegal dot expression"},
      {")", "syntax error: illegal token"},
      {"(+ 1 2", "unmatched parentheses:"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    eval_result e = eval(r.text);
    EXPECT_NE(e.return_code, 0);
    EXPECT_NE(e.output.find(r.message), std::string::npos) << e.output;
  }
  // These follow four failed reads, the last with a parenthesis still open, so they also show that
  // no nesting is carried over.
  EXPECT_EQ(value("'(a . b)"), "(a . b)");
  EXPECT_EQ(value("(define p '(1 . 2)) (car p)"), "1") << "a dotted pair closes its level";
}

TEST_F(ReaderTest, ReadPrimitivesOnStringPorts) {
  EXPECT_EQ(value("(define p (open-input-string \"(1 2) x\")) (read p)"), "(1 2)");
  EXPECT_EQ(value("(read p)"), "x");
  EXPECT_EQ(value("(eof-object? (read p))"), "#t");
  EXPECT_EQ(value("(read p)"), "#<EOF>") << "the reply form of the end-of-file object";
  // Codes 97 and 98 are a and b: the peek leaves a in place for the first read. The order of the
  // results relies on arguments being evaluated from left to right.
  EXPECT_EQ(value("(define q (open-input-string \"ab\")) (list* (peek-char q) (read-char q) (read-char q) '())"),
            "(97 97 98)");
  EXPECT_EQ(value("(eof-object? (read-char q))"), "#t");
  eval_result r = eval("(read (open-input-string \"(1 2\"))");
  EXPECT_NE(r.output.find("unmatched parentheses:"), std::string::npos) << "no endless read";
  r = eval("(read 5)");
  EXPECT_NE(r.output.find("read: not an input port:"), std::string::npos);
}

TEST_F(ReaderTest, PairsReadFromTextCarryTheirPosition) {
  // Offsets count from 0: the outer parenthesis is at 0, quote at 1, the inner list opens at 7. A
  // pair's _size holds where its car starts, and quote returns the very pairs that were read.
  eval("(quote (a (b c)))");
  cell* form = sc->value;  // (a (b c))
  EXPECT_EQ(form->_size, 8u) << "the position of a";
  EXPECT_EQ(car(cdr(form))->_size, 11u) << "the position of b";
}

}  // namespace
