// Vector signal processing: gathering by index from one and from zero, table
// look-up with linear interpolation and its ends, reversal and sorting in
// place, from hand-derived values.
#include <cstdint>
#include <limits>

#include "AccelFixture.h"

namespace tlv_test {
namespace {

// Element i of the result is the table entry at index − 1: index 4 picks 40 and index 1 picks 10,
// the first. An index may repeat, and only the index and result vectors have strides.
TEST(AccelReorderTest, GatherCountsIndicesFromOne) {
  const float table[] = {10, 20, 30, 40};
  const double tableD[] = {10, 20, 30, 40};
  const std::vector<vDSP_Length> indices = {4, 1, 1, 3};
  const std::vector<float> expected = {40, 10, 10, 30};
  struct row {
    const char* why;
    vDSP_Stride ib, ic;
  };
  const row rows[] = {{"unit strides", 1, 1}, {"stride 2 indices", 2, 1}, {"negative strides", -1, -2}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    // The indices have their own stride, independent of the result's. Stray writes are checked in
    // the two outputs, as the calls only read b.
    Strided<vDSP_Length> b(4, r.ib);
    b.fill([&](vDSP_Length i) { return indices[i]; });
    Strided<float> c(4, r.ic);
    Strided<double> d(4, r.ic);
    vDSP_vgathr(table, b.start(), r.ib, c.start(), r.ic, 4);
    vDSP_vgathrD(tableD, b.start(), r.ib, d.start(), r.ic, 4);
    for (vDSP_Length i = 0; i < 4; ++i) {
      EXPECT_EQ(c[i], expected[i]) << i;
      // A float compared with a double, which is exact here because the table holds small whole
      // numbers.
      EXPECT_EQ(d[i], expected[i]) << i;
    }
    EXPECT_TRUE(c.strayWrites().empty());
    EXPECT_TRUE(d.strayWrites().empty());
  }
  // With a count of 0 the output must keep its −1, although valid indices are passed.
  float untouched = -1;
  vDSP_vgathr(table, indices.data(), 1, &untouched, 1, 0);
  EXPECT_EQ(untouched, -1) << "N = 0";
}

TEST(AccelReorderTest, IndexTruncatesAndCountsFromZero) {
  const double table[] = {10, 20, 30, 40};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The fraction is dropped, not rounded: 3.7 picks entry 3 and 2.99 entry 2, which is 30. A
  // negative index and NaN both pick the first entry.
  const std::vector<double> indices = {3.7, 0, 1.2, -2, nan, 2.99};
  const std::vector<double> expected = {40, 10, 20, 10, 10, 30};
  // Only ib and ic are used. In the strided row the indices run backwards and the results
  // forwards, three apart.
  for (const stride_row& row : {stride_row{"unit", 6, 1, 1, 1}, stride_row{"strided", 6, 1, -2, 3}}) {
    SCOPED_TRACE(row.why);
    Strided<double> b(6, row.ib), c(6, row.ic);
    b.fill([&](vDSP_Length i) { return indices[i]; });
    vDSP_vindexD(table, b.start(), row.ib, c.start(), row.ic, 6);
    for (vDSP_Length i = 0; i < 6; ++i) EXPECT_EQ(c[i], expected[i]) << i;
    EXPECT_TRUE(c.strayWrites().empty());
  }
  // 1.5 picks entry 1, which is 2, and 0.2 picks entry 0, which is 1.
  const float tableF[] = {1, 2}, at[] = {1.5f, 0.2f};
  float out[2];
  vDSP_vindex(tableF, at, 1, out, 1, 2);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 1);
}

TEST(AccelReorderTest, LinearInterpolationInATableAndAtItsEnds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct row {
    const char* why;
    double at;
    // How many table elements the call may use, which can be fewer than the array below holds.
    vDSP_Length m;
    float expected;
  };
  // Between elements k and k + 1 the result moves by the fraction: 1.25 gives 10 + 0.25 · 10 =
  // 12.5. With M = 3 the position 2.5 gives 20, though a fourth element, 30, follows in memory.
  // With one element there is no right neighbour, so 0.5 gives that element.
  const row rows[] = {
      {"on an element", 1, 4, 10},
      {"half way", 0.5, 4, 5},
      {"a quarter on", 1.25, 4, 12.5},
      {"just below the last", 2.9, 4, 29},
      {"the last", 3, 4, 30},
      {"past the end: the last", 3.5, 4, 30},
      {"the table of M elements ends at M - 1", 2.5, 3, 20},
      {"below 0: the first", -1, 4, 0},
      {"NaN: the first", nan, 4, 0},
      {"one element", 0.5, 1, 0},
      {"no table gives 0", 1, 0, 0},
  };
  const float table[] = {0, 10, 20, 30};
  const double tableD[] = {0, 10, 20, 30};
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    const float at = float(r.at);
    float c = -1;
    // The last two arguments are the number of positions, 1 here, and then the table length.
    vDSP_vlint(table, &at, 1, &c, 1, 1, r.m);
    // 2.9 is not exact as a float, and its error is multiplied by the slope of 10, hence the wider
    // tolerance for the single-precision call.
    EXPECT_NEAR(c, r.expected, 1e-5);
    double d = -1;
    vDSP_vlintD(tableD, &r.at, 1, &d, 1, 1, r.m);
    EXPECT_NEAR(d, r.expected, 1e-12);
  }
  Strided<float> b(3, -2), c(3, 3);
  // Positions 0.5, 1.5 and 2.5 are exact in binary, so the results 5, 15 and 25 can be compared
  // for equality.
  b.fill([](vDSP_Length i) { return 0.5f + float(i); });
  vDSP_vlint(table, b.start(), -2, c.start(), 3, 3, 4);
  EXPECT_EQ(c[0], 5);
  EXPECT_EQ(c[1], 15);
  EXPECT_EQ(c[2], 25);
  EXPECT_TRUE(c.strayWrites().empty());
}

TEST(AccelReorderTest, ReverseInPlace) {
  for (const stride_row& row : stride_rows()) {
    // With stride 0 all elements are one and the same place, so there is no order to reverse.
    if (row.ic == 0) continue;
    SCOPED_TRACE(row.why);
    Strided<double> c(row.n, row.ic);
    c.fill([](vDSP_Length i) { return double(i); });
    vDSP_vrvrsD(c.start(), row.ic, row.n);
    // The subtraction is unsigned but cannot wrap: i stays below n, and for n = 0 the loop does
    // not run.
    for (vDSP_Length i = 0; i < row.n; ++i) EXPECT_EQ(c[i], double(row.n - 1 - i)) << i;
    EXPECT_TRUE(c.strayWrites().empty());
  }
  // Three elements at stride 2 are 1, 3 and 5. They become 5, 3, 1 while the 2, 4 and 6 between
  // them stay put.
  float even[] = {1, 2, 3, 4, 5, 6};
  vDSP_vrvrs(even, 2, 3);
  EXPECT_EQ(std::vector<float>(even, even + 6), (std::vector<float>{5, 2, 3, 4, 1, 6}));
}

TEST(AccelReorderTest, SortBothWaysWithNaNsLast) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct row {
    const char* why;
    std::vector<float> values;
    // Only the sign counts: 0 and above sort upwards, anything below 0 sorts downwards.
    int order;
    std::vector<float> expected;
  };
  // NaNs go last in both directions, so a descending sort is not simply the ascending one
  // reversed.
  const row rows[] = {
      {"ascending", {3, -1, 2, 2, 0.5f}, 1, {-1, 0.5f, 2, 2, 3}},
      {"descending", {3, -1, 2, 2, 0.5f}, -1, {3, 2, 2, 0.5f, -1}},
      {"0 sorts ascending", {2, 1}, 0, {1, 2}},
      {"any negative order descends", {1, 2}, -5, {2, 1}},
      {"NaNs last, ascending", {nan, 3, nan, 1}, 1, {1, 3, nan, nan}},
      {"NaNs last, descending", {nan, 3, nan, 1}, -1, {3, 1, nan, nan}},
      {"one element", {4}, 1, {4}},
      {"N = 0", {}, 1, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    std::vector<float> c = r.values;
    // Lower than all the values in the rows, so an ascending sort that took it in would move it to
    // the front.
    c.push_back(-7);  // past N: not sorted
    vDSP_vsort(c.data(), r.values.size(), r.order);
    // same() is needed because the expected NaNs would not equal the sorted ones under EXPECT_EQ.
    for (size_t i = 0; i < r.values.size(); ++i) EXPECT_TRUE(same(c[i], r.expected[i])) << i;
    EXPECT_EQ(c.back(), -7);
    // Made from the row and not from c, which is already sorted; widening keeps each value, and a
    // NaN stays NaN.
    std::vector<double> d(r.values.begin(), r.values.end());
    vDSP_vsortD(d.data(), d.size(), r.order);
    for (size_t i = 0; i < d.size(); ++i) EXPECT_TRUE(same(d[i], double(r.expected[i]))) << i;
  }
}

}  // namespace
}  // namespace tlv_test
