// Numbers: result kinds, division, comparison, gcd, rational reduction, eqv.
#include <cmath>
#include <limits>

#include "scheme_fixture.h"

namespace {

// Checks the interpreter's number layer from C++: num_div, the num_ comparisons, gcd, mk_rational,
// mk_number and eqv are called directly, and no Scheme text is evaluated. Plain operands are built
// with I, R and Q. Division results are read back through text, which shows a num as it is stored,
// while number cells go through show, so an unreduced 6/4 and the reduced cell 3/2 can be told
// apart. The larger tests loop over rows, and SCOPED_TRACE adds the row's reason to a failure.
class NumTest : public SchemeTest {};

num I(int64_t v) { num n{}; n.num_type = NUM_INTEGER; n.value.ivalue = v; return n; }
num R(double v) { num n{}; n.num_type = NUM_REAL; n.value.rvalue = v; return n; }
// Both parts are stored exactly as given, with no reduction, sign change or zero check, so a test
// can hand over 2/4, 6/4 or even 1/0.
num Q(int64_t a, int64_t b) { num n{}; n.num_type = NUM_RATIONAL; n.value.ratvalue.n = a; n.value.ratvalue.d = b; return n; }

std::string text(num n) {
  // The longest text is two 20-character integers, a slash and the closing NUL, 42 bytes in all.
  char buf[64];
  switch (n.num_type) {
    case NUM_INTEGER: std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(n.value.ivalue)); break;
    case NUM_RATIONAL:
      std::snprintf(buf, sizeof buf, "%lld/%lld", static_cast<long long>(n.value.ratvalue.n),
                    static_cast<long long>(n.value.ratvalue.d));
      break;
    // Every kind but the two above is read as a double. %g drops trailing zeros, so a real 1.0
    // prints as 1, just as the integer does.
    default: std::snprintf(buf, sizeof buf, "%g", n.value.rvalue);
  }
  return buf;
}

// Its magnitude, 2^63, is one more than the largest int64_t, so neither its negation nor its
// quotient by -1 can be represented.
constexpr int64_t MIN = std::numeric_limits<int64_t>::min();

TEST_F(NumTest, DivisionPicksTheKindOfItsOperands) {
  struct row {
    num a, b;
    const char* quotient;  // as stored: rationals are not reduced here
    const char* why;
  };
  // Rational quotients are plain cross products: 1/2 by 3/4 is (1*4)/(2*3) = 4/6.
  const row rows[] = {
      {I(6), I(3), "2", "exact integer quotient"},
      {I(7), I(2), "7/2", "inexact integer quotient is an unreduced rational"},
      {I(6), I(4), "6/4", "not reduced by the division"},
      {I(1), R(4), "0.25", "integer and real give a real"},
      {Q(1, 2), I(3), "1/6", "rational by integer"},
      {I(3), Q(1, 2), "6/1", "integer by rational"},
      {Q(1, 2), Q(3, 4), "4/6", "rational by rational"},
      {Q(1, 2), R(0.5), "1", "rational and real give a real"},
      {I(MIN), I(-1), "-9223372036854775808", "the one trapping quotient wraps"},
      {I(MIN), I(2), "-4611686018427387904", "halving the smallest integer"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(text(num_div(r.a, r.b)), r.quotient);
  }
}

TEST_F(NumTest, Comparisons) {
  struct row {
    num a, b;
    int eq, lt, le;
    const char* why;
  };
  const double nan = std::nan("");
  // 9007199254740993 is 2^53 + 1, which a double rounds to 2^53, so that row would fail if
  // integers were compared as doubles. For 1/2 and 2/4 le holds although eq and lt are both 0, so
  // le cannot be built as "lt or eq".
  const row rows[] = {
      {I(2), R(2.0), 1, 0, 1, "integer and real compare as doubles"},
      {Q(1, 2), Q(2, 4), 0, 0, 1, "unreduced rationals are not equal part by part"},
      {Q(4, 2), I(2), 1, 0, 1, "rational against integer by cross product"},
      {I(2), Q(4, 2), 1, 0, 1, "integer against rational by cross product"},
      {Q(1, 3), R(0.3334), 0, 1, 1, "rational against real as doubles"},
      {I(MIN), I(std::numeric_limits<int64_t>::max()), 0, 1, 1, "integers compare exactly"},
      {I(9007199254740993), I(9007199254740992), 0, 0, 0, "beyond double precision, still exact"},
      {R(nan), R(1), 0, 0, 1, "le answers true when a double is not a number"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(num_eq(r.a, r.b), r.eq);
    EXPECT_EQ(num_lt(r.a, r.b), r.lt);
    EXPECT_EQ(num_le(r.a, r.b), r.le);
    // No columns are needed for gt and ge: one must equal lt with the operands swapped, the other
    // the negation of lt. In the NaN row lt is 0, so ge must be 1.
    EXPECT_EQ(num_gt(r.a, r.b), num_lt(r.b, r.a));
    EXPECT_EQ(num_ge(r.a, r.b), !num_lt(r.a, r.b));
  }
}

TEST_F(NumTest, Gcd) {
  EXPECT_EQ(gcd(12, 18), 6);
  EXPECT_EQ(gcd(-2, 4), -2) << "the sign follows the operands";
  // MIN % -1 is undefined in C++ because the matching quotient does not fit, and x86 division
  // faults on it.
  EXPECT_EQ(gcd(MIN, -1), -1) << "no trap on the smallest integer";
  EXPECT_EQ(gcd(MIN, 2), 2);
}

TEST_F(NumTest, RationalsAreReducedWithThePositiveDenominator) {
  struct row {
    int64_t n, d;
    const char* written;
    const char* why;
  };
  // For 7 over MIN the sign cannot move, as 2^63 does not fit, so the expected result is the real
  // 7 / -2^63.
  const row rows[] = {
      {6, 4, "3/2", "reduced"},
      {4, 2, "2/1", "a denominator of 1 stays rational"},
      {-1, 2, "-1/2", "negative numerator"},
      {1, -2, "-1/2", "the sign moves to the numerator"},
      {-3, -6, "1/2", "two signs cancel"},
      {0, 5, "0", "zero numerator gives the integer 0"},
      {MIN, -1, "-9223372036854775808/1", "wraps without a trap"},
      {7, MIN, "-7.5894152073985310381e-19", "a denominator of -2^63 has no positive form"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(show(mk_rational(sc, r.n, r.d)), r.written);
  }
  num q = Q(6, 4);
  EXPECT_EQ(show(mk_number(sc, q)), "3/2");
  num bad{};
  bad.num_type = 2;
  EXPECT_EQ(mk_number(sc, bad), sc->NIL);
}

TEST_F(NumTest, ZeroDenominatorIsReported) {
  // Created before the calls so that it is in place when they report. The text is searched once,
  // after both.
  ErrorLines errors;
  EXPECT_EQ(mk_rational(sc, 1, 0), sc->NIL);
  EXPECT_EQ(mk_number(sc, Q(1, 0)), sc->NIL);
  EXPECT_NE(errors.text().find("Cannot make rational with 0 denominator"), std::string::npos);
}

TEST_F(NumTest, Eqv) {
  cell* s = mk_string(sc, "abc");
  cell* sym = mk_symbol(sc, "abc");
  struct row {
    cell* a;
    cell* b;
    int expected;
    const char* why;
  };
  const row rows[] = {
      {s, s, 1, "a string is eqv to itself"},
      {s, mk_string(sc, "abc"), 0, "equal text made separately is not eqv"},
      {mk_integer(sc, 2), mk_real(sc, 2.0), 1, "numbers compare by value"},
      {mk_integer(sc, 2), mk_character(sc, 2), 0, "a number is not a character"},
      {mk_character(sc, 'a'), mk_character(sc, 'a'), 1, "characters by code"},
      {mk_proc(sc, 73), mk_proc(sc, 73), 1, "primitives by opcode"},
      {mk_proc(sc, 73), mk_proc(sc, 74), 0, "different primitives"},
      {sym, mk_symbol(sc, "abc"), 1, "interned symbols are identical"},
      {cons(sc, sym, sc->NIL), cons(sc, sym, sc->NIL), 0, "pairs by identity"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    // The result is compared as an int, so a true answer must be exactly 1.
    EXPECT_EQ(eqv(r.a, r.b), r.expected);
  }
}

}  // namespace
