// Vector signal processing: matrix product and transpose, correlation and
// convolution, and the image filters with their zero borders, from hand
// values and from reference loops written here over strided matrices.
#include <cstdint>

#include "AccelFixture.h"

namespace tlv_test {
namespace {

// ---- helpers ----

// An image of rows×cols with element (r, c) = 10r + c.
std::vector<double> ramp_image(vDSP_Length rows, vDSP_Length cols) {
  // Stored row by row. With fewer than ten columns each value names its own place, so a wrong
  // result shows which element was read: 12 is row 1, column 2.
  std::vector<double> image(rows * cols);
  for (vDSP_Length r = 0; r < rows; ++r)
    for (vDSP_Length c = 0; c < cols; ++c) image[r * cols + c] = double(10 * r + c);
  return image;
}

// ---- tests ----

TEST(AccelMatrixTest, ProductOfMByPAndPByN) {
  // A is 2×3 and B is 3×2, both row by row. The first element is 1·7 + 2·9 + 3·11 = 58. The sizes
  // are passed as M = 2, N = 2, P = 3, with the shared dimension last.
  const float a[] = {1, 2, 3, 4, 5, 6}, b[] = {7, 8, 9, 10, 11, 12};
  float c[4];
  vDSP_mmul(a, 1, b, 1, c, 1, 2, 2, 3);
  EXPECT_EQ(std::vector<float>(c, c + 4), (std::vector<float>{58, 64, 139, 154}));

  struct row {
    const char* why;
    // A is m×p, B is p×n and C is m×n. The strides apply to the elements counted row by row, not
    // to whole rows.
    vDSP_Length m, n, p;
    vDSP_Stride ia, ib, ic;
  };
  const row rows[] = {
      {"unit strides, wider than a vector", 3, 19, 5, 1, 1, 1}, {"strides 2, 3, 1", 4, 3, 2, 2, 3, 1},
      {"negative strides", 2, 3, 4, -1, 2, -2},                 {"P = 0: all zero", 2, 2, 0, 1, 1, 1},
      {"M = 0: nothing", 0, 3, 3, 1, 1, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    // With p = 0 both inputs are empty but z still has m·n = 4 elements, which the call has to set
    // to 0; with m = 0 there is no output at all.
    Strided<double> x(r.m * r.p, r.ia), y(r.p * r.n, r.ib), z(r.m * r.n, r.ic);
    x.fill([](vDSP_Length i) { return sample<double>(i); });
    // A different start and scale from x, so that the two operands hold different values.
    y.fill([](vDSP_Length i) { return sample<double>(i + 4, 0.5); });
    vDSP_mmulD(x.start(), r.ia, y.start(), r.ib, z.start(), r.ic, r.m, r.n, r.p);
    for (vDSP_Length i = 0; i < r.m; ++i)
      for (vDSP_Length j = 0; j < r.n; ++j) {
        // The plain row-by-column sum. Comparing it with EXPECT_EQ requires sample() to give
        // values whose products add without rounding, since the library may add them in another
        // order.
        double s = 0;
        for (vDSP_Length k = 0; k < r.p; ++k) s += x[i * r.p + k] * y[k * r.n + j];
        EXPECT_EQ(z[i * r.n + j], s) << i << ", " << j;
      }
    EXPECT_TRUE(z.strayWrites().empty());
  }
}

TEST(AccelMatrixTest, TransposeOfNByMIntoMByN) {
  const double a[] = {1, 2, 3, 4, 5, 6};  // 2 rows, 3 columns
  double c[6];
  // M = 3 and N = 2 describe the result, so they are the columns and rows of A. Reading A down its
  // columns gives 1, 4, then 2, 5, then 3, 6.
  vDSP_mtransD(a, 1, c, 1, 3, 2);
  EXPECT_EQ(std::vector<double>(c, c + 6), (std::vector<double>{1, 4, 2, 5, 3, 6}));
  // Only ia and ic are used here; n = 12 matches the m·n below.
  for (const stride_row& row : {stride_row{"strides 2 and -1", 12, 2, 1, -1}, stride_row{"unit", 12, 1, 1, 1}}) {
    SCOPED_TRACE(row.why);
    const vDSP_Length m = 4, n = 3;
    Strided<float> x(m * n, row.ia), z(m * n, row.ic);
    x.fill([](vDSP_Length i) { return float(i); });
    vDSP_mtrans(x.start(), row.ia, z.start(), row.ic, m, n);
    // z has 4 rows of 3 and x has 3 rows of 4, so each index uses its own row length: z(1, 2) is
    // z[5] and must equal x(2, 1), which is x[9]. Unequal sizes make a swap of m and n show.
    for (vDSP_Length i = 0; i < m; ++i)
      for (vDSP_Length j = 0; j < n; ++j) EXPECT_EQ(z[i * n + j], x[j * m + i]);
    EXPECT_TRUE(z.strayWrites().empty());
  }
}

// With F at its last element and IF = -1 the same call convolves.
TEST(AccelMatrixTest, CorrelationAndConvolution) {
  // Three results from a filter of three read 3 + 3 − 1 = 5 elements of A, all there are. The
  // first is 1·1 + 2·0 + 4·(−1) = −3.
  const float a[] = {1, 2, 4, 8, 16}, f[] = {1, 0, -1};
  float c[3];
  vDSP_conv(a, 1, f, 1, c, 1, 3, 3);
  EXPECT_EQ(std::vector<float>(c, c + 3), (std::vector<float>{-3, -6, -12})) << "A[n] − A[n + 2]";
  // Walking back from the last tap reads the filter as −1, 0, 1, so the first result becomes −1 +
  // 4 = 3.
  vDSP_conv(a, 1, f + 2, -1, c, 1, 3, 3);
  EXPECT_EQ(std::vector<float>(c, c + 3), (std::vector<float>{3, 6, 12})) << "A[n + 2] − A[n]";

  struct row {
    const char* why;
    vDSP_Length n, p;
    vDSP_Stride ia, jf, ic;
  };
  const row rows[] = {
      {"unit strides", 21, 4, 1, 1, 1},   {"strided", 5, 3, 2, 3, -1},     {"all negative", 6, 2, -1, -1, -2},
      {"P = 0: zeros", 4, 0, 1, 1, 1},    {"N = 0: nothing", 0, 3, 1, 1, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    // The last element read is x[n + p − 2], for 21 and 4 x[23] of 25. Adding n and p without
    // subtracting also leaves no unsigned size that could wrap at 0.
    Strided<double> x(r.n + r.p, r.ia), filter(r.p, r.jf), z(r.n, r.ic);
    x.fill([](vDSP_Length i) { return sample<double>(i); });
    filter.fill([](vDSP_Length i) { return sample<double>(i + 3, 0.5); });
    vDSP_convD(x.start(), r.ia, filter.start(), r.jf, z.start(), r.ic, r.n, r.p);
    for (vDSP_Length i = 0; i < r.n; ++i) {
      double s = 0;
      // The filter is indexed in vector order, so a negative jf changes only where the taps lie in
      // memory and the formula stays that of a correlation.
      for (vDSP_Length k = 0; k < r.p; ++k) s += x[i + k] * filter[k];
      EXPECT_EQ(z[i], s) << i;
    }
    EXPECT_TRUE(z.strayWrites().empty());
  }
}

// Image element (r, c) = 10r + c. A filter with one 1 at (i, j) shifts the
// image by (i − h, j − w) inside the border; all-ones sums the neighbourhood.
TEST(AccelMatrixTest, ImageFiltersKeepTheirOrientationAndZeroTheBorder) {
  struct row {
    const char* why;
    vDSP_Length rows, cols, p, q;
    vDSP_Length one_at;  // index into the filter of its single 1; p·q for all ones
  };
  // A one_at of 9 or 25 equals p·q and so means all ones; 24 and 3 are the last taps of a 5×5 and
  // a 2×2 filter.
  const row rows[] = {
      {"3x3, top-left tap reads up and left", 4, 5, 3, 3, 0},
      {"3x3, all ones", 4, 5, 3, 3, 9},
      {"5x5, bottom-right tap", 6, 7, 5, 5, 24},
      {"5x5, all ones", 6, 6, 5, 5, 25},
      {"3 rows by 5 columns", 5, 7, 3, 5, 0},
      {"2x2: centre before the first, bottom-right tap", 4, 4, 2, 2, 3},
      {"image smaller than the filter: all border", 2, 5, 3, 3, 9},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    const std::vector<double> image = ramp_image(r.rows, r.cols);
    std::vector<double> filter(r.p * r.q, r.one_at == r.p * r.q ? 1.0 : 0.0);
    // For an all-ones row one_at is one past the end of the filter, so the write must be skipped.
    if (r.one_at < filter.size()) filter[r.one_at] = 1.0;
    // Filled with −1 so that a border zero has to be written by the call. The extra element at the
    // end catches a write past the image.
    std::vector<double> out(r.rows * r.cols + 1, -1.0);
    std::vector<float> imageF(image.begin(), image.end()), filterF(filter.begin(), filter.end());
    std::vector<float> outF(out.size(), -1.0f);
    // The 3×3 and 5×5 functions take no filter size; the other shapes go through the general
    // function, which gets p and q last.
    if (r.p == 3 && r.q == 3) {
      vDSP_f3x3D(image.data(), r.rows, r.cols, filter.data(), out.data());
      vDSP_f3x3(imageF.data(), r.rows, r.cols, filterF.data(), outF.data());
    } else if (r.p == 5 && r.q == 5) {
      vDSP_f5x5D(image.data(), r.rows, r.cols, filter.data(), out.data());
      vDSP_f5x5(imageF.data(), r.rows, r.cols, filterF.data(), outF.data());
    } else {
      vDSP_imgfirD(image.data(), r.rows, r.cols, filter.data(), out.data(), r.p, r.q);
      vDSP_imgfir(imageF.data(), r.rows, r.cols, filterF.data(), outF.data(), r.p, r.q);
    }
    // The centre tap, rounded down: 1 for 3, 2 for 5, 0 for 2. These are signed because y − h
    // falls below 0 at the border, and an unsigned difference would wrap and pass the test for >=
    // 0.
    const int64_t h = (int64_t(r.p) - 1) / 2, w = (int64_t(r.q) - 1) / 2;
    for (int64_t y = 0; y < int64_t(r.rows); ++y)
      for (int64_t x = 0; x < int64_t(r.cols); ++x) {
        // True only where the whole filter fits. A 3×3 filter on 4×5 leaves rows 1 to 2 and
        // columns 1 to 3; a 2×2 one loses just the last row and column; an image of 2 rows has no
        // place for 3.
        const bool inside = y - h >= 0 && y - h + int64_t(r.p) <= int64_t(r.rows) && x - w >= 0 &&
                            x - w + int64_t(r.q) <= int64_t(r.cols);
        // Stays 0 on the border, because the outer loop does not start there. The filter is not
        // flipped: tap (0, 0) multiplies the element up and left of the centre.
        double want = 0;
        for (int64_t i = 0; inside && i < int64_t(r.p); ++i)
          for (int64_t j = 0; j < int64_t(r.q); ++j)
            want += filter[i * r.q + j] * image[(y - h + i) * r.cols + (x - w + j)];
        EXPECT_EQ(out[y * r.cols + x], want) << y << ", " << x;
        // All values are small whole numbers, so the float result must match exactly too.
        EXPECT_EQ(outF[y * r.cols + x], float(want)) << y << ", " << x;
      }
    EXPECT_EQ(out.back(), -1.0) << "nothing past the image";
    EXPECT_EQ(outF.back(), -1.0f);
  }
  // By hand: 3x3 top-left tap at (1, 1) reads (0, 0); all ones at (1, 1)
  // sums 0+1+2+10+11+12+20+21+22 = 99.
  const std::vector<double> image = ramp_image(4, 5);
  double tap[9] = {1, 0, 0, 0, 0, 0, 0, 0, 0}, ones[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1}, out[20];
  vDSP_f3x3D(image.data(), 4, 5, tap, out);
  EXPECT_EQ(out[1 * 5 + 1], 0.0);
  // Here the tap reads (1, 2) = 12, a value the zero border could not give.
  EXPECT_EQ(out[2 * 5 + 3], 12.0);
  vDSP_f3x3D(image.data(), 4, 5, ones, out);
  EXPECT_EQ(out[1 * 5 + 1], 99.0);
  // Summing just the neighbours that exist would give 0 + 1 + 10 + 11 = 22, so 0 shows that the
  // corner was treated as border.
  EXPECT_EQ(out[0], 0.0);
}

}  // namespace
}  // namespace tlv_test
