// Conversions between the numeric kinds and the parts of a rational; values
// that have no result in the kind asked for are refused.
#include "NumericFixture.h"

namespace tlv_test {
namespace {

// Evaluates Scheme expressions and compares both the printed result and the logged error lines
// with fixed text. The rows go through the fixture's check, which empties the error capture before
// each one, so a line is charged to its own row. A refused conversion answers #f and logs one
// line, while numerator and denominator answer #f silently for the integer, real and string tried
// here.
class ConversionsTest : public NumericTest {};

TEST_F(ConversionsTest, Conversions) {
  // The rational rows keep seven decimal places: 1e12 scales to 10^19, past 2^63, yet reduces to
  // 1000000000000/1, while 10000000000000.001953125 leaves 19531 over 10^7, which share no factor,
  // so nothing cancels and it is refused. 9007199254740993 is 2^53 + 1, which a double cannot
  // hold, so a detour through a real would change its last digit. The bounds differ because 64
  // signed bits reach -2^63 but stop at 2^63 - 1.
  check({
      {"(real->rational 0.5)", "1/2", "", ""},
      {"(real->rational 0.1)", "1/10", "", ""},
      {"(real->rational 0.33333333)", "3333333/10000000", "", "the eighth place is dropped"},
      {"(real->rational -0.5)", "-1/2", "", "negative"},
      {"(real->rational 2)", "2/1", "", "an integer"},
      {"(real->rational 0.0)", "0", "", "zero gives the integer 0"},
      {"(real->rational 1e12)", "1000000000000/1", "", "a numerator beyond 64 bits before reduction"},
      {"(real->rational 10000000000000.001953125)", "#f",
       "real->rational: 10000000000000.002 needs a numerator beyond 64 bits", "irreducible beyond 64 bits"},
      {"(let ((v (vector 0.0))) (math:vector/ v 0.0) (real->rational (vector-ref v 0)))", "#f",
       "real->rational: NaN has no 64-bit whole part", "NaN"},
      {"(real->rational 1e300)", "#f", "real->rational: 1.0000000000000001e+300 has no 64-bit whole part",
       "no whole part in 64 bits"},
      {"(real->integer -2.7)", "-2", "", "truncated toward zero"},
      {"(real->integer 7/2)", "3", "", "a rational"},
      {"(real->integer 9007199254740993)", "9007199254740993", "", "an integer is kept exactly"},
      {"(real->integer -9.2233720368547758e18)", "-9223372036854775808", "", "-2^63 fits"},
      {"(real->integer 9.2233720368547758e18)", "#f",
       "real->integer: 9.2233720368547758e+18 has no 64-bit integer value", "2^63 does not"},
      {"(real->integer 1e300)", "#f", "real->integer: 1.0000000000000001e+300 has no 64-bit integer value",
       "far beyond"},
      {"(let ((v (vector 0.0))) (math:vector/ v 0.0) (real->integer (vector-ref v 0)))", "#f",
       "real->integer: NaN has no 64-bit integer value", "NaN"},
      {"(real->integer \"1\")", "#f", "real->integer: the argument is not a number", "a string"},
      {"(integer->real 2.7)", "2.0", "", "a real truncated"},
      {"(integer->real -7/2)", "-3.0", "", "a rational divided with truncation"},
      {"(integer->real 5)", "5.0", "", "an integer"},
      {"(integer->real 1e300)", "1e+300", "", "a real beyond 64 bits keeps its integer part"},
      {"(integer->real 'x)", "#f", "integer->real: the argument is not a number", "a symbol"},
      {"(rational->real 3/4)", "0.75", "", "a rational"},
      {"(rational->real 2)", "2.0", "", "any number"},
      {"(rational->real #\\a)", "#f", "rational->real: the argument is not a number", "a character"},
      {"(list (numerator 3/4) (denominator 3/4))", "(3 4)", "", "a rational's parts"},
      {"(list (numerator -6/4) (denominator -6/4))", "(-3 2)", "", "as the reader reduced it"},
      {"(list (numerator 5) (denominator 5))", "(#f #f)", "", "an integer is no rational"},
      {"(list (numerator 0.5) (denominator \"1/2\"))", "(#f #f)", "", "nor a real or a string"},
  });
}

}  // namespace
}  // namespace tlv_test
