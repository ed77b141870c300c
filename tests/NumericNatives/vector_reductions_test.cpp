// Reductions, rotation, random fill and the rotating sums: values derived by
// hand, selections checked as the element-wise natives check them, and
// destinations that must hold A's length.
#include <cstdlib>

#include "NumericFixture.h"

namespace tlv_test {
namespace {

// Checks the natives that reduce a vector to one number, turn it, sum it under a turning mask or
// fill it with random values. Results that can be worked out by hand are compared as printed text
// in tables. A random fill has no fixed text, so after() runs the request and returns the cells of
// the global `v`, and drawn() and kept() tell replaced elements from untouched ones. That needs
// `v` to be defined with fives before each request, because 5 lies outside the range of a drawn
// value.
class VectorReductionsTest : public NumericTest {
 protected:
  // The elements of vector v after the request, which must answer #t.
  std::vector<cell*> after(const std::string& request) {
    // EXPECT rather than ASSERT, since the fatal form returns without a value and cannot be used
    // in a function that returns one.
    EXPECT_EQ(reply(request), "#t") << request;
    // Evaluating the name leaves the vector in sc->value, where the next line reads it; another
    // evaluation in between would replace it.
    EXPECT_EQ(eval("v").return_code, 0);
    // Copies the cell pointers, not the cells. The interpreter still owns them, so they should be
    // examined before `v` is defined anew.
    return std::vector<cell*>(vector_array(sc->value), vector_array(sc->value) + sc->value->_size);
  }
  static bool drawn(cell* c) {
    // The kind is tested before rvalue is read, so an integer cell is rejected rather than read as
    // a real. Both ends of 0..1 are accepted.
    return is_number(c) && num_kind(c) == NUM_REAL && c->_object._number.rvalue >= 0.0 &&
           c->_object._number.rvalue <= 1.0;
  }
  // `v` is defined with integer fives, yet a kept element must be the real 5.0, because a fill
  // rewrites the unselected values as reals too.
  static bool kept(cell* c) { return is_number(c) && num_kind(c) == NUM_REAL && rvalue(c) == 5.0; }
};

TEST_F(VectorReductionsTest, Reductions) {
  // Selections follow the rules of the element-wise natives: '(0 2 2) adds elements 0 and 2, 1 + 3
  // = 4.0, and the mask (0 1 0 1) adds 2 + 4 = 6.0. Selecting nothing is judged by the operation:
  // a sum has the neutral value 0.0, whereas a minimum or maximum has none and answers #f with
  // "Vector is empty".
  check({
      {"(math:vector-sum (vector))", "0.0", "", "the empty sum"},
      {"(math:vector-sum (vector 1 2 3 4) '(0 2 2))", "4.0", "", "a slice: elements 0 and 2"},
      {"(math:vector-sum (vector 1 2 3 4) (list (vector 0 1 0 1)))", "6.0", "", "a mask"},
      {"(math:vector-sum (vector 1 1/2 0.25))", "1.75", "", "integers, rationals and reals"},
      {"(math:vector-max (vector 3 -1 7) (list (vector 1 1 0)))", "3.0", "", "the mask selects 3 and -1"},
      {"(math:vector-min (vector 3 -1 7) (list (vector 1 1 0)))", "-1.0", "", "min under a mask"},
      {"(math:vector-max (vector 3 -1 7))", "7.0", "", "max of all"},
      {"(math:vector-min (vector 3 -1 7) '(2 1 1))", "7.0", "", "min of a slice of one"},
      {"(math:vector-sum (vector 1 2) 'x)", "3.0", "", "a second argument that is no list is passed over"},
      {"(math:vector-min (vector))", "#f", "Vector is empty", "min of nothing"},
      {"(math:vector-max (vector 1 2) '(0 0 1))", "#f", "Vector is empty", "max of an empty slice"},
      {"(math:vector-max (vector 1 2) (list (vector 0 0)))", "#f", "Vector is empty", "max of an empty mask"},
      {"(math:vector-sum (vector 1 2) '(1 2 1))", "#f", "Total slice range must not exceed the range of Vector A",
       "a slice past A"},
      {"(math:vector-sum (vector 1 2) '(0 1.5 1))", "#f", "Bad vector slice! - non integer value detected",
       "a real size"},
      {"(math:vector-min (vector 1 2) '(-1 1 1))", "#f",
       "Bad vector slice! - start and size must not be negative, stride must be 1 or more", "a negative start"},
      {"(math:vector-max (vector 1 2) (list (vector 0 0 1)))", "#f",
       "Mask true values must not exceed the range of Vector A (true at 2, length 2)", "a mask past A"},
      {"(math:vector-sum (vector 1 \"2\"))", "#f", "math:vector-sum: element 1 of A is not a number", "a string in A"},
      {"(math:vector-min '(1 2))", "#f", "math:vector-min: A must be a vector", "a list for A"},
  });
}

// Element i of the result is the old element (i + n) modulo the length, with the remainder brought
// into 0..length-1. For n = -4 and length 3 that is 2 at i = 0, so the result begins with 3.0. An
// empty vector has to be answered before any such modulo, as its length is zero.
TEST_F(VectorReductionsTest, Rotation) {
  const std::string v = "(let ((v (vector 1.0 2.0 3.0))) ";
  // A destination may be longer than A, unlike that of the element-wise natives: the first three
  // elements are written and the fourth stays the integer 9. A real n is cut to an integer, 1.9 to
  // 1, but 1e30 is refused because it has no 64-bit value to be cut to.
  check({
      {v + "(math:vector-rotate v 1) v)", "#(2.0 3.0 1.0)", "", "toward index 0"},
      {v + "(math:vector-rotate v -1) v)", "#(3.0 1.0 2.0)", "", "toward the end"},
      {v + "(math:vector-rotate v 0) v)", "#(1.0 2.0 3.0)", "", "none"},
      {v + "(math:vector-rotate v 3) v)", "#(1.0 2.0 3.0)", "", "a whole turn"},
      {v + "(math:vector-rotate v 4) v)", "#(2.0 3.0 1.0)", "", "beyond the length: modulo"},
      {v + "(math:vector-rotate v -4) v)", "#(3.0 1.0 2.0)", "", "negative beyond the length"},
      {v + "(math:vector-rotate v 1.9) v)", "#(2.0 3.0 1.0)", "", "a real n truncated"},
      {"(let ((v (vector))) (list (math:vector-rotate v 1) v))", "(#t #())", "", "an empty vector"},
      {"(let ((v (vector 1 2 3)) (c (vector 9 9 9 9))) (math:vector-rotate v 1 c) (list v c))",
       "(#(1 2 3) #(2.0 3.0 1.0 9))", "", "into a longer destination; v unchanged"},
      {"(let ((v (vector 1 2 3)) (c (vector 9 9))) (list (math:vector-rotate v 1 c) c))", "(#f #(9 9))",
       "math:vector-rotate: the destination (2) is shorter than A (3)", "a short destination"},
      {"(math:vector-rotate (vector 1 2) 1 '(9 9))", "#f", "math:vector-rotate: the destination must be a vector",
       "a list as destination"},
      {"(math:vector-rotate (vector 1 2) 'x)", "#f", "math:vector-rotate: n must be a number within the 64-bit range",
       "n a symbol"},
      {"(math:vector-rotate (vector 1 2) 1e30)", "#f", "math:vector-rotate: n must be a number within the 64-bit range",
       "n beyond 64 bits"},
  });
}

// With A = (1 2 3 4) and the mask (1 1 0 0), element i is the sum of A[i] and A[i+1], wrapping at
// the end: 3, 5, 7 and 4 + 1 = 5. In place, that last sum needs the old A[0]; if the new 3.0 had
// already been stored there, it would come to 7.
TEST_F(VectorReductionsTest, RotatingSums) {
  // `c` is bound for the rows that name a destination and stays unused in the others. The rows
  // close the `let` themselves.
  const std::string a = "(let ((a (vector 1 2 3 4)) (c (make-vector 4 0))) ";
  // A short mask turns within its own length: (1 0) picks A[0], A[1], A[0], A[1] and never reaches
  // 3 or 4. Here 0.5 counts as false, although the selection masks of the other natives take it as
  // true. The -i form lists offsets instead: (0 -1) adds A[i] and A[i-1], so element 0 is 1 + 4 =
  // 5.0, and -5 with length 4 acts as 3.
  check({
      {a + "(math:vector-sum-and-rotate a (vector 1 1 0 0)) a)", "#(3.0 5.0 7.0 5.0)", "", "the mask turns right"},
      {a + "(math:vector-sum-and-rotate a (vector 1 0)) a)", "#(1.0 2.0 1.0 2.0)", "",
       "a mask shorter than A sums its own positions"},
      {a + "(math:vector-sum-and-rotate a (vector 0.5 1 0 0)) a)", "#(2.0 3.0 4.0 1.0)", "", "0.5 counts as false"},
      {a + "(math:vector-sum-and-rotate a (vector)) a)", "#(0.0 0.0 0.0 0.0)", "", "an empty mask"},
      {a + "(math:vector-sum-and-rotate a (vector 1 1 0 0) c) (list a c))", "(#(1 2 3 4) #(3.0 5.0 7.0 5.0))", "",
       "into C"},
      {a + "(math:vector-sum-and-rotate a (vector 1 1 0 0) 'x) a)", "#(3.0 5.0 7.0 5.0)", "",
       "a third argument that is no vector is passed over"},
      {a + "(list (math:vector-sum-and-rotate a (vector 1 1 1 1 1)) a))", "(#f #(1 2 3 4))",
       "math:vector-sum-and-rotate: the mask (5) is longer than A (4)", "a mask longer than A"},
      {a + "(math:vector-sum-and-rotate a (vector 1 1) (vector 0 0)))", "#f",
       "math:vector-sum-and-rotate: the destination (2) is shorter than A (4)", "a short destination"},
      {a + "(math:vector-sum-and-rotate a (vector 1 'x)))", "#f",
       "math:vector-sum-and-rotate: element 1 of M is not a number", "a symbol in M"},
      {a + "(math:vector-sum-and-rotate a 1))", "#f", "math:vector-sum-and-rotate: M must be a vector", "M a number"},
      {a + "(math:vector-sum-and-rotate-i a (vector 0 1) c) (list a c))", "(#(1 2 3 4) #(3.0 5.0 7.0 5.0))", "",
       "offsets 0 and 1 into C"},
      {a + "(math:vector-sum-and-rotate-i a (vector 0 -1)) a)", "#(5.0 3.0 5.0 7.0)", "", "a negative offset"},
      {a + "(math:vector-sum-and-rotate-i a (vector 4)) a)", "#(1.0 2.0 3.0 4.0)", "", "an offset of A's length"},
      {a + "(math:vector-sum-and-rotate-i a (vector -5)) a)", "#(4.0 1.0 2.0 3.0)", "", "beyond it, negative"},
      {a + "(math:vector-sum-and-rotate-i a (vector 1.7)) a)", "#(2.0 3.0 4.0 1.0)", "", "a real offset truncated"},
      {a + "(math:vector-sum-and-rotate-i a (vector)) a)", "#(0.0 0.0 0.0 0.0)", "", "no offsets"},
      {"(let ((a (vector))) (list (math:vector-sum-and-rotate-i a (vector 1 2)) a))", "(#t #())", "", "an empty A"},
      {a + "(math:vector-sum-and-rotate-i a (vector 0) (vector 0)))", "#f",
       "math:vector-sum-and-rotate-i: the destination (1) is shorter than A (4)", "a short destination"},
      {a + "(math:vector-sum-and-rotate-i a (vector 0 'x)))", "#f",
       "math:vector-sum-and-rotate-i: element 1 of I is not a number within the 64-bit range", "a symbol in I"},
      {a + "(math:vector-sum-and-rotate-i a '(0 1)))", "#f", "math:vector-sum-and-rotate-i: I must be a vector",
       "I a list"},
  });
}

TEST_F(VectorReductionsTest, RandomFillWritesOnlyTheSelectedPositions) {
  // A fixed seed makes runs repeatable where the fill draws from std::rand; the assertions rely on
  // the range of the values, not on particular ones.
  std::srand(7);
  // A global, not a `let`, because after() reads the vector by name in a second evaluation.
  ASSERT_EQ(reply("(define v (vector 5 5 5 5))"), "v");
  std::vector<cell*> all = after("(math:vector-rand v)");
  for (cell* c : all) EXPECT_TRUE(drawn(c)) << shown(c);

  // The pattern has one letter per element of `v`: for '(0 2 3) the positions are 0 and 0 + 3,
  // hence "rkkr". For the mask (0 1 1 1) with count 2, positions 1 and 2 are drawn and the true
  // position 3 is left, hence "krrk".
  struct row {
    const char* request;
    const char* replaced;  // per element: 'r' drawn, 'k' kept
    const char* why;
  } rows[] = {
      {"(math:vector-rand v '(0 2 3))", "rkkr", "a slice: elements 0 and 3"},
      {"(math:vector-rand v (list (vector 0 1 1 1) 2))", "krrk", "a mask and a count: its first two true positions"},
      {"(math:vector-rand v (list (vector 0 1 0 1) 9))", "krkr",
       "a count beyond the mask's true positions stops there"},
      {"(math:vector-rand v (list (vector 1 1) 0))", "kkkk", "a count of none"},
      {"(math:vector-rand v '(1 0 1))", "kkkk", "a slice of none"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    // Fives are restored for every row, since values drawn by the row before would fail kept().
    ASSERT_EQ(reply("(define v (vector 5 5 5 5))"), "v");
    std::vector<cell*> cells = after(r.request);
    // Stops the test before the loop below would index past a vector of another length.
    ASSERT_EQ(cells.size(), 4u);
    for (size_t i = 0; i < 4; i++)
      EXPECT_TRUE(r.replaced[i] == 'r' ? drawn(cells[i]) : kept(cells[i])) << i << " " << shown(cells[i]);
  }
  // In a fill the mask needs a count after it, whereas the sums and element-wise natives accept
  // the mask alone; leaving it out raises a Scheme error instead of answering #f. The refused rows
  // still show integer fives, so neither drawn values nor the conversion to reals had begun.
  check({
      {"(let ((v (vector 5 5))) (list (math:vector-rand v '(1 2 1)) v))", "(#f #(5 5))",
       "Total slice range must not exceed the range of Vector A", "a slice past A"},
      {"(let ((v (vector 5 5))) (list (math:vector-rand v (list (vector 0 0 1) 1)) v))", "(#f #(5 5))",
       "Mask true values must not exceed the range of Vector A (true at 2, length 2)", "a mask past A"},
      {"(let ((v (vector 5 5))) (list (math:vector-rand v (list (vector 1 1) 'x)) v))", "(#f #(5 5))",
       "math:vector-rand: the count after the mask must be a number within the 64-bit range", "no count"},
      {"(let ((v (vector 5 5))) (math:vector-rand v (list (vector 1 1))))",
       "toplevel::25::Attempting to access the car of a primitive*", "", "a mask list without its count"},
      {"(math:vector-rand (vector 1 'x))", "#f", "math:vector-rand: element 1 of A is not a number",
       "A's values are kept, so they must be numbers"},
  });
}

}  // namespace
}  // namespace tlv_test
