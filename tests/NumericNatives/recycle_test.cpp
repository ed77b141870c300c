// Recycling cells: the writing natives change the number cells of their
// target in place, make no cell over fresh reals, and leave alone the cells
// that are not theirs to change (the shared empty list, characters, the
// code's own number literals, the integers held in the reference itself).
#include <cstring>

#include "NumericFixture.h"

namespace tlv_test {
namespace {

class RecycleTest : public NumericTest {
 protected:
  // Cells the heap handed out during f, or -1 when a collection ran meanwhile.
  template <class F>
  int64_t cells_made(F f) {
    const int64_t flips = sc->flips, free_before = sc->free_cells;
    f();
    return sc->flips == flips ? free_before - sc->free_cells : -1;
  }
};

TEST_F(RecycleTest, CellsThatAreNotNumbersOrAreLiteralsGetNewReals) {
  const uint32_t nil_flag = cell_flag(sc->NIL);
  unsigned char nil_fields[sizeof sc->NIL->_object];
  std::memcpy(nil_fields, &sc->NIL->_object, sizeof nil_fields);
  check({
      {"(begin (sys:vector-recycle #t) (math:vector= (make-vector 2) 1.0) (sys:vector-recycle #f)"
       " (list (null? '()) (length '(1 2))))",
       "(#t 2)", "", "the shared empty list stays the empty list"},
      {"(define (f) (let ((v (vector 1 2 3))) (math:vector+ v 1.5) v))", "f", "", ""},
      {"(begin (sys:vector-recycle #t) (let ((r (list (f) (f) (f)))) (sys:vector-recycle #f) r))",
       "(#(2.5 3.5 4.5) #(2.5 3.5 4.5) #(2.5 3.5 4.5))", "", "the literals of (vector 1 2 3) are the code's own"},
      {"(define (g) (let* ((k #\\a) (v (vector k 7))) (math:vector= v 2.0) (list k v)))", "g", "", ""},
      {"(begin (sys:vector-recycle #t) (let ((r (list (g) (g)))) (sys:vector-recycle #f) r))",
       "((#\\a #(2.0 2.0)) (#\\a #(2.0 2.0)))", "", "a character stays a character"},
      {"(begin (sys:vector-recycle #t) (let ((v (make-vector 3 (+ 0.5 0.5))))"
       " (math:vector+ v (vector 1 2 3)) (sys:vector-recycle #f) v))",
       "#(2.0 3.0 4.0)", "", "one cell in every slot: each slot still ends with its own value"},
      {"(begin (sys:vector-recycle #t) (let ((v (make-vector 3 (+ 0.5 0.5))) (c (make-vector 3 (* 1 2))))"
       " (math:vector-rotate (vector 1 2 3) 1 c) (sys:vector-recycle #f) c))",
       "#(2.0 3.0 1.0)", "", "the same for the natives of rotation"},
      {"(begin (sys:vector-recycle #t) (let ((v (vector (+ 1 1) (* 1 2))))"
       " (math:vector+ v 0.5) (sys:vector-recycle #f) (list v (+ 1 1))))",
       "(#(2.5 2.5) 2)", "", "an integer held in the reference is no cell to change"},
  });
  EXPECT_EQ(cell_flag(sc->NIL), nil_flag);
  EXPECT_EQ(std::memcmp(nil_fields, &sc->NIL->_object, sizeof nil_fields), 0) << "the empty list's cell is untouched";
}

// With fresh reals in the target, a call changes them in place and makes no
// cell at all; without recycling each element is a new real.
TEST_F(RecycleTest, FreshRealsAreChangedInPlaceWithoutMakingCells) {
  const char* const calls[] = {
      "math:vector+ v 1.5",
      "math:vector* v (vector 1 2 3 4 5 6 7 8)",
      "math:vector= v 2.0 '(0 4 2)",
      "math:vector> v 0.5",
      "math:vector-rotate v 3",
      "math:vector-rand v",
      "math:vector-sum-and-rotate v (vector 1 0 1)",
      "math:vector-sum-and-rotate-i v (vector 0 -1)",
  };
  for (const char* text : calls) {
    SCOPED_TRACE(text);
    ASSERT_EQ(reply("(define v (make-vector 8 0))"), "v");
    ASSERT_EQ(reply("(math:vector= v (vector 1 2 3 4 5 6 7 8))"), "#t");
    const std::string expression = text;
    const std::string native = expression.substr(0, expression.find(' '));
    ASSERT_EQ(reply("(define args (list " + expression.substr(expression.find(' ') + 1) + "))"), "args");
    ASSERT_EQ(eval("args").return_code, 0);
    cell* args = sc->value;
    ASSERT_EQ(eval(native).return_code, 0);
    foreign_func fn = sc->value->_object._ff;
    ASSERT_EQ(eval("v").return_code, 0);
    cell* v = sc->value;
    std::vector<cell*> before(vector_array(v), vector_array(v) + v->_size);
    sc->protected_cells.insert(args);

    tlv::NativeScheme::RECYCLE_CELLS.store(true);
    cell* result = sc->NIL;
    const int64_t made = cells_made([&] { result = fn(sc, args); });
    tlv::NativeScheme::RECYCLE_CELLS.store(false);
    EXPECT_EQ(result, sc->T);
    EXPECT_EQ(made, 0);
    EXPECT_EQ(std::vector<cell*>(vector_array(v), vector_array(v) + v->_size), before) << "the same cells";
    for (cell* c : before) EXPECT_EQ(num_kind(c), NUM_REAL);

    const int64_t fresh = cells_made([&] { result = fn(sc, args); });
    EXPECT_EQ(result, sc->T);
    EXPECT_TRUE(fresh == 8 || fresh == -1) << fresh;
    EXPECT_NE(vector_elem(v, 0), before[0]) << "a new real without recycling";
    sc->protected_cells.erase(args);
  }
}

}  // namespace
}  // namespace tlv_test
