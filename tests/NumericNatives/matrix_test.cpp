// The matrix product: shapes with and without transposition (square and
// not), destinations, refused dimensions, and no threads started by BLAS.
#include <filesystem>

#include "NumericFixture.h"

namespace tlv_test {
namespace {

// Checks the matrix product through Scheme requests, first over small operands that can be worked
// by hand, then over one large product that must leave the process's thread count unchanged. The
// third argument is the dimension the operands share; the other two follow by dividing the vector
// lengths by it. A refusal has to give both #f and its error line.
class MatrixTest : public NumericTest {};

TEST_F(MatrixTest, ProductsAndTheirShapes) {
  // With these operands the three transposed forms give different products, so a flag ignored or
  // applied to the wrong side changes the result.
  const std::string a = "(vector 1 2 3 4)", b = "(vector 5 6 7 8)";
  // Six elements each and a shared dimension of 2 make A 3×2 and B 2×3, so the product needs 3 × 3
  // = 9 slots: a destination of ten keeps its last 0, and one of eight is refused with every slot
  // still 0.
  check({
      {"(math:matrix* (vector 1 2 3 4 5 6) (vector 1 0 0 1 1 1) 2)", "#(3.0 2.0 2.0 7.0 4.0 4.0 11.0 6.0 6.0)", "",
       "3×2 by 2×3: a new vector"},
      {"(let ((c (make-vector 10 0))) (list (math:matrix* (vector 1 2 3 4 5 6) (vector 1 0 0 1 1 1) 2 c) c))",
       "(#t #(3.0 2.0 2.0 7.0 4.0 4.0 11.0 6.0 6.0 0))", "", "into a longer destination"},
      {"(math:matrix* " + a + " " + b + " 2 'transpose_a)", "#(26.0 30.0 38.0 44.0)", "", "Aᵀ·B"},
      {"(math:matrix* " + a + " " + b + " 2 'transpose_b)", "#(17.0 23.0 39.0 53.0)", "", "A·Bᵀ"},
      {"(math:matrix* " + a + " " + b + " 2 'transpose_b 'transpose_a)", "#(23.0 31.0 34.0 46.0)", "", "Aᵀ·Bᵀ"},
      {"(math:matrix* (vector 1 2 3 4 5 6) (vector 1 1) 2 'transpose_a)", "#(5.0 7.0 9.0)", "",
       "A stored 2×3, transposed to 3×2"},
      {"(math:matrix* (vector 1 2) (vector 1 2 3 4 5 6) 2 'transpose_b)", "#(5.0 11.0 17.0)", "",
       "B stored 3×2, transposed to 2×3"},
      {"(math:matrix* (vector 1 2) (vector 3 4) 1)", "#(3.0 4.0 6.0 8.0)", "", "an outer product"},
      {"(math:matrix* (vector 1 2) (vector 3 4) 2 'other 5 \"x\")", "#(11.0)", "", "other options are passed over"},
      {"(let ((c (vector 0)) (d (vector 0 0))) (math:matrix* (vector 1 2) (vector 3 4) 2 c d) (list c d))",
       "(#(0) #(11.0 0))", "", "a later destination replaces an earlier"},
      {"(math:matrix* (vector) (vector) 2)", "#()", "", "empty operands"},
      {"(math:matrix* (vector 1 2 3) (vector 1 2) 2)", "#f", "Bad Matrix Dimensions", "3 is no multiple of 2"},
      {"(math:matrix* (vector 1 2) (vector 1 2) 0)", "#f", "Bad Matrix Dimensions", "n = 0"},
      {"(math:matrix* (vector 1 2) (vector 1 2) -1)", "#f", "Bad Matrix Dimensions", "n negative"},
      {"(math:matrix* (vector 1 2) (vector 1 2) 2.0)", "#f", "Bad Matrix Dimensions", "n a real"},
      {"(let ((c (make-vector 8 0))) (list (math:matrix* (vector 1 2 3 4 5 6) (vector 1 0 0 1 1 1) 2 c) c))",
       "(#f #(0 0 0 0 0 0 0 0))", "math:matrix*: the destination (8) is shorter than the product (9)",
       "a short destination"},
      {"(math:matrix* '(1 2) (vector 1 2) 2)", "#f", "math:matrix*: A and B must be vectors", "a list for A"},
      {"(math:matrix* (vector 1 2) (vector 1 'x) 2)", "#f", "math:matrix*: element 1 of B is not a number",
       "a symbol in B"},
  });
}

size_t threads() {
  size_t n = 0;
  // Linux lists one entry here per thread of the process, and the iterator skips the dot entries.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) n++;
  return n;
}

// The serial BLAS does the product on the calling thread.
TEST_F(MatrixTest, A256By256ProductStartsNoThread) {
  ASSERT_EQ(reply("(define m (make-vector 65536 0.5))"), "m");
  // Counted after m is bound, so threads already running by then are part of the baseline.
  const size_t before = threads();
  // Each element sums 256 products of 0.5 × 0.5, which is 64.0; index 65535 is the last of 256 ×
  // 256.
  ASSERT_EQ(reply("(let ((c (make-vector 65536 0))) (math:matrix* m m 256 c) (vector-ref c 65535))"), "64.0");
  EXPECT_EQ(threads(), before);
}

}  // namespace
}  // namespace tlv_test
