// The element-wise vector natives: each code over whole vectors, slices and
// masks, destinations, every refusal with its error line (the operands then
// unchanged), and the recycle switch.
#include "NumericFixture.h"

namespace tlv_test {
namespace {

// Runs the element-wise vector natives on small vectors and compares the printed result and the
// logged error line with values worked out by hand. An accepted call answers #t and writes reals,
// so integers come back with a ".0"; a refused call answers #f and logs its reason. The operands
// are therefore mostly integers, and a vector still printed as 1 rather than 1.0 shows that
// nothing was written. Rows that build their vectors in a `let` do not depend on one another, but
// the recycle checks share one static flag and rely on their order.
class VectorEngineTest : public NumericTest {};

// Without a selection the result covers A's length: B may be a number or a vector at least that
// long, and C, when given, receives the result in place of A. Comparisons write 1.0 or 0.0 into
// the vector and still answer #t, so the outcome must be read from the elements, not from the
// reply.
TEST_F(VectorEngineTest, EachCodeOverWholeVectors) {
  // Worked values: `@` drops the fraction and then the sign, so -2.7 gives 2.0 and -0.5 gives 0.0,
  // while 1e300 shows that no narrow integer is used on the way. `%` truncates the quotient: -7 by
  // 3 leaves -7 + 6 = -1. Dividing (0.0 1.0) by 0.0 makes NaN and infinity, which compared with
  // themselves give 0.0 and 1.0.
  check({
      {"(let ((a (vector 1 2 3)) (c (make-vector 3 0))) (math:vector+ a 1.5 c) (list a c))",
       "(#(1 2 3) #(2.5 3.5 4.5))", "", "a destination: A unchanged, the sums in C"},
      {"(let ((a (vector 1 2 3))) (list (math:vector+ a 1.5) a))", "(#t #(2.5 3.5 4.5))", "", "in place, #t"},
      {"(let ((a (vector 1 2 3))) (math:vector* a (vector 2 3 4 99)) a)", "#(2.0 6.0 12.0)", "",
       "a longer B: its elements beyond A are not used"},
      {"(let ((a (vector 5 5))) (math:vector- a (vector 1 7/2)) a)", "#(4.0 1.5)", "", "integers and rationals of B"},
      {"(let ((a (vector 1.0 1.0 0.0 -1.0))) (math:vector/ a (vector 4 0 0 0)) a)", "#(0.25 +inf.0 +nan.0 -inf.0)", "",
       "division by zero follows floating point"},
      {"(let ((a (vector 1 2 3))) (math:vector= a 0.0) a)", "#(0.0 0.0 0.0)", "", "assign a scalar"},
      {"(let ((a (vector 0 0))) (math:vector= a (vector 7 8 9)) a)", "#(7.0 8.0)", "", "assign B's first n"},
      {"(let ((a (make-vector 2))) (math:vector= a 1.0) a)", "#(1.0 1.0)", "",
       "assignment reads no value of A: its elements need not be numbers"},
      {"(let ((a (vector 0.2 0.5 0.9)) (c (make-vector 3 'x))) (math:vector> a 0.5 c) (list a c))",
       "(#(0.2 0.5 0.9) #(0.0 0.0 1.0))", "", "a comparison into C, which held symbols"},
      {"(let ((a (vector 1 2 3))) (math:vector== a (vector 1 0 3)) a)", "#(1.0 0.0 1.0)", "", "equality into A"},
      {"(let ((a (vector 1 2 3))) (math:vector< a 2) a)", "#(1.0 0.0 0.0)", "", "less than"},
      {"(let ((a (vector 1 2 3))) (math:vector>= a 2) a)", "#(0.0 1.0 1.0)", "", "greater or equal"},
      {"(let ((a (vector 1 2 3))) (math:vector<= a (vector 3 2 1)) a)", "#(1.0 1.0 0.0)", "", "less or equal"},
      {"(let ((a (vector 0.0 1.0))) (math:vector/ a 0.0) (math:vector== a a) a)", "#(0.0 1.0)", "",
       "NaN is unequal to itself, infinity equal"},
      {"(let ((a (vector 0.0))) (math:vector/ a 0.0) (list (math:vector< a 1.0) (vector-ref a 0)))", "(#t 0.0)", "",
       "NaN is not less"},
      {"(let ((a (vector 2 3 -2 4))) (math:vector^ a (vector 3 2 2 0.5)) a)", "#(8.0 9.0 4.0 2.0)", "", "power"},
      {"(let ((a (vector -2.7 2.7 3.9 -0.5 1e300 -5))) (math:vector@ a 0) a)", "#(2.0 2.0 3.0 0.0 1e+300 5.0)", "",
       "the integer part's magnitude, also beyond 32 bits"},
      {"(let ((a (vector -7.0 7 7.5))) (math:vector% a 3.0) a)", "#(-1.0 1.0 1.5)", "",
       "the remainder takes the dividend's sign"},
      {"(let ((a (vector))) (list (math:vector+ a 1.0) a))", "(#t #())", "", "an empty A"},
      {"(let ((a (vector 1 2))) (math:vector+ a 1.0 5) a)", "#(2.0 3.0)", "",
       "a third argument neither vector nor list is passed over"},
      {"(let ((a (vector 1 2))) (math:vector+ a 1.0 '()) a)", "#(2.0 3.0)", "", "nor is the empty list a selection"},
  });
}

// A slice lists start, size and stride, and its last index, start + (size - 1) * stride, must lie
// below A's length. With six elements (1 3 2) ends at 1 + 2*2 = 5 and is accepted, while (2 3 2)
// ends at 6 and is refused. A mask is a list that begins with a vector, and its non-zero elements
// select positions.
TEST_F(VectorEngineTest, SlicesAndMasks) {
  // The text leaves the `let` open, so each row that uses it adds the call, the value to show and
  // the closing parenthesis. The ones are integers on purpose: a refused call still shows 1, an
  // accepted one 1.0 even at positions outside the slice.
  const std::string six = "(let ((a (vector 1 1 1 1 1 1))) ";
  // B is consumed by selection order, not by position: under the mask (0 0.5 0 -1), B's 10 goes to
  // element 1 and its 100 to element 3, giving 20.0 and 400.0. For the huge slice the last index
  // is 1 + (2^62 - 1) * 4 = 2^64 - 3, which wrapped to 64 bits would be -3 and pass a plain
  // upper-bound test. Two rows also fix which message wins when a call breaks two rules at once.
  check({
      {six + "(math:vector* a (vector 10.0 20.0 30.0) '(1 3 2)) a)", "#(1.0 10.0 1.0 20.0 1.0 30.0)", "",
       "a slice multiplies 1, 3 and 5; the rest come back as reals"},
      {six + "(math:vector+ a 1.0 '(0 4 1)) a)", "#(2.0 2.0 2.0 2.0 1.0 1.0)", "", "a slice with a scalar B"},
      {six + "(math:vector= a (vector 7 8) '(5 2 1)) a)", "#(1 1 1 1 1 1)",
       "Total slice range must not exceed the range of Vector A", "the last index 6 is A's length"},
      {six + "(list (math:vector* a (vector 10 20 30) '(2 3 2)) a))", "(#f #(1 1 1 1 1 1))",
       "Total slice range must not exceed the range of Vector A", "last index 6: A left as it was"},
      {six + "(math:vector+ a 1.0 '(0 0 1)) a)", "#(1.0 1.0 1.0 1.0 1.0 1.0)", "", "a slice of none"},
      {six + "(math:vector+ a 1.0 '(0 2.5 1)) a)", "#(1 1 1 1 1 1)", "Bad vector slice! - non integer value detected",
       "a real in the slice"},
      {six + "(math:vector+ a 1.0 '(x 1 1)) a)", "#(1 1 1 1 1 1)", "Bad vector slice! - non integer value detected",
       "a symbol in the slice"},
      {six + "(math:vector+ a 1.0 '(-1 2 1)) a)", "#(1 1 1 1 1 1)",
       "Bad vector slice! - start and size must not be negative, stride must be 1 or more", "a negative start"},
      {six + "(math:vector+ a 1.0 '(0 -2 1)) a)", "#(1 1 1 1 1 1)",
       "Bad vector slice! - start and size must not be negative, stride must be 1 or more", "a negative size"},
      {six + "(math:vector= a (vector 7 8) '(4 2 0)) a)", "#(1 1 1 1 1 1)",
       "Bad vector slice! - start and size must not be negative, stride must be 1 or more", "stride 0"},
      {six + "(math:vector= a (vector 7 8) '(4 2 -3)) a)", "#(1 1 1 1 1 1)",
       "Bad vector slice! - start and size must not be negative, stride must be 1 or more",
       "a negative stride would write before A"},
      {six + "(math:vector+ a 1.0 '(1 4611686018427387904 4)) a)", "#(1 1 1 1 1 1)",
       "Total slice range must not exceed the range of Vector A", "a last index beyond 64 bits"},
      {six + "(math:vector+ a (vector 1 2) '(0 3 1)) a)", "#(1 1 1 1 1 1)",
       "Vector B must be the same size as the slice", "B against the slice"},
      {six + "(math:vector> a 1.0 '(0 2 1)) a)", "#(1 1 1 1 1 1)", "Cannot use slices with this opcode",
       "a comparison"},
      {six + "(math:vector> a (vector 1) '(0 2 1)) a)", "#(1 1 1 1 1 1)", "Vector B must be the same size as the slice",
       "B's size is checked before the code"},
      {six + "(math:vector@ a 0 '(5 3 1)) a)", "#(1 1 1 1 1 1)",
       "Total slice range must not exceed the range of Vector A", "the range is checked before the code"},
      {"(let ((a (vector 1 2 3 4))) (math:vector+ a 10 (list (vector 1 0 1 1))) a)", "#(11.0 2.0 13.0 14.0)", "",
       "a mask with a scalar: elements 0, 2 and 3"},
      {"(let ((a (vector 1 2 3 4))) (math:vector* a (vector 10 100) (list (vector 0 0.5 0 -1) 'unused)) a)",
       "#(1.0 20.0 3.0 400.0)", "", "non-zero values are true, in order; later list elements are not used"},
      {"(let ((a (vector 1 2 3 4))) (math:vector+ a 10 (list (vector 0 1))) a)", "#(1.0 12.0 3.0 4.0)", "",
       "positions beyond a short mask are never selected"},
      {"(let ((a (vector 1 2))) (math:vector+ a 10 (list (vector 1 0 0 0))) a)", "#(11.0 2.0)", "",
       "a longer mask whose true values lie within A"},
      {"(let ((a (vector 1 2 3 4))) (math:vector+ a (vector 1 2) (list (vector 1 0 1 1))) a)", "#(1 2 3 4)",
       "Vector B (2) must be the same size as the number of true values in the mask (3)", "B against the mask"},
      {"(let ((a (vector 1 2 3 4))) (list (math:vector+ a 1 (list (vector 0 0 0 0 1))) a))", "(#f #(1 2 3 4))",
       "Mask true values must not exceed the range of Vector A (true at 4, length 4)",
       "a true position beyond A would write past it"},
      {"(let ((a (vector 1 2))) (math:vector+ a 1 (list (vector 1 'x))) a)", "#(1 2)",
       "math:vector+: element 1 of the mask is not a number", "a mask of non-numbers"},
      {"(let ((a (vector 1 2 3 4))) (math:vector^ a 2 (list (vector 1 0 0 0))) a)", "#(1 2 3 4)",
       "Cannot use slices with this opcode", "a mask with code 11"},
      {"(let ((a (vector 1 2 3)) (c (vector 0 0 0))) (math:vector+ a 1 c '(0 2 1)) (list a c))",
       "(#(1 2 3) #(2.0 3.0 3.0))", "", "a destination and a slice"},
      {"(let ((a (vector 1 2 3)) (c (vector 0 0))) (list (math:vector+ a 1 c '(0 2 1)) c))", "(#f #(0 0))",
       "Vector is an invalid length", "a destination of another length"},
  });
}

// Operands are checked in full before the first write. In (1 x 3) times 2 the bad element is
// number 1, counted from 0, and element 0 still prints as 1 instead of 2.0, so a caller that gets
// #f can go on using its vectors.
TEST_F(VectorEngineTest, RefusalsLeaveEveryOperandUnchanged) {
  // Assigning with a slice reads A, because the unselected values are kept as reals, so a nested
  // vector in A is refused here although a whole assignment accepts any old contents. The last two
  // rows differ in kind: a missing argument or slice element raises a Scheme error, which arrives
  // as the reply, and no line is expected in the error column.
  check({
      {"(let ((a (vector 1 2 3))) (list (math:vector+ a (vector 1 2)) a))", "(#f #(1 2 3))",
       "Vector B must be at least as long as Vector A", "a short B would be read past its end"},
      {"(let ((a (vector 1 2 3)) (c (vector 0 0))) (list (math:vector+ a 1 c) a c))", "(#f #(1 2 3) #(0 0))",
       "Vector is an invalid length", "a short destination"},
      {"(let ((a (vector 1 2)) (c (vector 0 0 0))) (list (math:vector+ a 1 c) c))", "(#f #(0 0 0))",
       "Vector is an invalid length", "a longer destination"},
      {"(math:vector+ 5 1.0)", "#f", "math:vector+: A must be a vector", "A a number"},
      {"(math:vector- (vector 1) \"x\")", "#f", "math:vector-: B must be a vector or a number", "B a string"},
      {"(let ((a (vector 1 'x 3))) (list (math:vector* a 2) a))", "(#f #(1 x 3))",
       "math:vector*: element 1 of A is not a number", "a symbol in A"},
      {"(let ((a (vector 1 2))) (list (math:vector/ a (vector 1 #\\a)) a))", "(#f #(1 2))",
       "math:vector/: element 1 of B is not a number", "a character in B"},
      {"(let ((a (vector 1 (vector 2)))) (list (math:vector= a 0 '(0 1 1)) a))", "(#f #(1 #(2)))",
       "math:vector=: element 1 of A is not a number", "with a selection A's unselected values are kept"},
      {"(math:vector@ (vector 1))", "toplevel::1::Attempting to access the car of a primitive*", "",
       "the second argument is required even where it is not used"},
      {"(math:vector+ (vector 1) 1 '(0 1))", "toplevel::1::Attempting to access the car of a primitive*", "",
       "a slice of two elements"},
  });
}

// Calls valarrayGeneric directly, since the Scheme names used in the tables choose an operator and
// offer no way to pass a code of one's own.
TEST_F(VectorEngineTest, UnknownCodesAnswerFalseAndWriteNothing) {
  cell* a = mk_vector(sc, 1);
  set_vector_elem(sc, a, 0, mk_integer(sc, 4));
  // A C++ local is the sole holder of this vector, so it is registered before the loop makes more
  // cells; a collection during one of those allocations could otherwise reclaim it.
  sc->protected_cells.insert(a);
  for (int code : {0, 14, -1}) {
    SCOPED_TRACE(code);
    // Taking the captured lines and dropping them empties the capture, so the comparison after the
    // call sees the lines of this code alone.
    ErrorCapture::take();
    EXPECT_EQ(tlv::NativeScheme::valarrayGeneric(sc, list({a, mk_real(sc, 1.0)}), code), sc->F);
    // Comparing the whole list demands exactly one line per call, with the refused code in it, and
    // would also catch a second message.
    EXPECT_EQ(ErrorCapture::take(), std::vector<std::string>{"BAD VECTOR OP CODE " + std::to_string(code)});
    // The integer 4 must survive as it is: 4.0 would mean A was rewritten as reals, and 5.0 that
    // the code was taken for an addition.
    EXPECT_EQ(shown(a), "#(4)");
  }
  // Ends the protection once the last use of the vector is past, so the entry does not outlive the
  // test.
  sc->protected_cells.erase(a);
}

TEST_F(VectorEngineTest, OnlyTrueSwitchesRecyclingOn) {
  // The argument comes back unchanged whatever it is, so the reply does not tell the state of the
  // switch. The order matters: the first row turns recycling on, and the false flag read
  // afterwards is then the work of the argument 1.
  check({
      {"(sys:vector-recycle #t)", "#t", "", "on"},
      {"(sys:vector-recycle 1)", "1", "", "any other value switches it off and comes back"},
  });
  EXPECT_FALSE(tlv::NativeScheme::RECYCLE_CELLS.load());
  EXPECT_EQ(reply("(sys:vector-recycle #t)"), "#t");
  // Turning it on again shows that the earlier 1 did not lock the switch, and gives the #f that
  // follows a true flag to clear.
  EXPECT_TRUE(tlv::NativeScheme::RECYCLE_CELLS.load());
  EXPECT_EQ(reply("(sys:vector-recycle #f)"), "#f");
  // The flag is static and outlives this test, so ending with it off keeps recycling from being
  // left on for tests that run later in the process.
  EXPECT_FALSE(tlv::NativeScheme::RECYCLE_CELLS.load());
}

}  // namespace
}  // namespace tlv_test
