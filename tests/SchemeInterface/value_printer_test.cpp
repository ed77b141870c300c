// The printed forms of values as replies and print natives show them.
#include <gtest/gtest.h>

#include "SchemeInterface/SchemeInterface.h"
#include "scheme/eval.h"

namespace {

using tlv::SchemeInterface;

// One expression, the two options handed to printSchemeCell, and the text expected. The text must
// not be empty, because the loop looks at its last character.
struct form_row {
  const char* expression;
  bool full;
  bool quotes;
  const char* text;  // ending in '*': the text only begins so
  const char* why;
};

// Each test gets an interpreter of its own, freed afterwards. The rows within one test share it.
class ValuePrinterTest : public ::testing::Test {
 protected:
  void SetUp() override { sc = scheme_init_new(); }
  void TearDown() override { scheme_free(sc); }
  std::string printed(const char* expression, bool full, bool quotes) {
    // The value of the last expression stays in sc->value until the next load replaces it, so it
    // is printed before anything else is evaluated.
    scheme_load_string(sc, expression, 0, NO_DEADLINE);
    // EXPECT and not ASSERT, since an ASSERT returns without a value and this method returns a
    // string. After a failure the printing still goes on.
    EXPECT_EQ(sc->return_code, 0) << expression;
    std::string out;
    SchemeInterface::printSchemeCell(sc, out, sc->value, full, quotes);
    return out;
  }
  scheme* sc = nullptr;
};

TEST_F(ValuePrinterTest, Forms) {
  const form_row rows[] = {
      {"\"ab\"", false, true, "\"ab\"", "string with quotes"},
      {"\"ab\"", false, false, "ab", "string without quotes"},
      {"\"a\\\"b\"", false, true, "\"a\"b\"", "no escaping"},
      {"'ab", false, true, "ab", "symbol"},
      {"#\\a", false, true, "97", "character as its code"},
      {"car", false, true, "#<PROC car>", "primitive procedure"},
      {"'()", false, true, "NIL", "the empty list"},
      {"#t", false, true, "#t", "true"},
      {"#f", false, true, "#f", "false"},
      {"-42", false, true, "-42", "integer"},
      {"(/ 1 3)", false, true, "1/3", "rational"},
      {"1.5", false, true, "1.500000", "real: six digits"},
      {"1.5", true, true, "1.50000000000000000000000", "real, full: 23 digits"},
      {"'(1 . 2)", false, true, "(1 . 2)", "pair"},
      {"'(1 2 . 3)", false, true, "(1 . (2 . 3))", "improper list"},
      {"'(1 \"a\" (b))", false, true, "(1 \"a\" (b))", "options pass to elements"},
      {"'(1 \"a\")", false, false, "(1 a)", "quotes off for elements too"},
      {"(make-vector 1001 0)", false, true, "#( -- 1001 elements -- )", "long vector abbreviated"},
      {"(make-vector 3 0)", false, true, "#(0 0 0)", "short vector"},
      {"(vector-length (make-vector 1000 0))", false, true, "1000", "(a vector of 1000 is printed whole below)"},
      {"(lambda (x) x)", false, true, "#<<CLOSURE 0x*", "closure"},
      {"(lambda (x) x)", true, true, "#<<CLOSURE 0x*", "closure, full"},
      {"(let ((l (cons 1 (cons 2 '())))) (set-cdr! (cdr l) l) l)", false, true, "(1 . (2 . #<CYCLE>))*",
       "a cyclic list prints bounded"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    std::string got = printed(r.expression, r.full, r.quotes);
    std::string expected = r.text;
    // The star is dropped and only that many characters are compared: "#<<CLOSURE 0x*" checks the
    // first 13, because the address after them differs from run to run. A shorter result fails as
    // well, as substr then gives fewer characters.
    if (expected.back() == '*')
      EXPECT_EQ(got.substr(0, expected.size() - 1), expected.substr(0, expected.size() - 1)) << got;
    else
      EXPECT_EQ(got, expected);
  }
}

TEST_F(ValuePrinterTest, AbbreviationAndFullForms) {
  std::string vector1000 = printed("(make-vector 1000 1)", false, true);
  // "#(" and ")" are 3 characters, the 1000 elements one digit each, with 999 spaces between them:
  // 2002 in all.
  EXPECT_EQ(vector1000.size(), 3 + 1000 + 999u) << "1000 elements print whole";
  std::string vector1001 = printed("(make-vector 1001 1)", true, true);
  EXPECT_EQ(vector1001.size(), 3 + 1001 + 1000u) << "full never abbreviates";
  // Counts n down from 1001 and puts each number in front, which builds the list 1 to 1001, one
  // element past the longest that the vector check above prints whole.
  std::string list = printed("(let loop ((n 1001) (l '())) (if (= n 0) l (loop (- n 1) (cons n l))))", false, true);
  EXPECT_EQ(list, "( -- 1001 elements -- )");
  std::string closure = printed("(lambda (x) x)", true, true);
  EXPECT_NE(closure.find("<CODE ((x) x)> #<ENVIRONMENT"), std::string::npos) << closure;
  std::string inner = printed("((lambda (a b) (define c 3) (lambda (x) x)) 1 2)", true, true);
  // The parameters a and b are bound first, then the inner define puts c in front of them. The
  // search leaves out the addresses, which vary.
  EXPECT_NE(inner.find("((c . 3) (b . 2) (a . 1)) #<ENVIRONMENT"), std::string::npos)
      << "a list frame prints as the list of its bindings, the newest first: " << inner;
  EXPECT_EQ(printed("(lambda (x) x)", false, true).back(), '>');
}

}  // namespace
