// Vector signal processing: sums, dot product, means and extremes against
// reference loops written here (exact: the inputs are quarters, so every sum
// is exact in any order), their values for N = 0 and with NaNs, zero
// crossings and running sums from hand-derived values.
#include <cstdint>
#include <limits>

#include "AccelFixture.h"

namespace tlv_test {
namespace {

// ---- types ----

template <class T>
using Reduction = void (*)(const T*, vDSP_Stride, T*, vDSP_Length);

// Ties a library function to a slow reference that takes the same elements as a plain vector. The
// reference is a bare function pointer, so the lambdas used for it may not capture anything.
template <class T>
struct reduction_row {
  const char* why;
  Reduction<T> fn;
  T (*reference)(const std::vector<T>& elements);
};

// ---- helpers ----

template <class T>
T sum_of(const std::vector<T>& v, T (*term)(T)) {
  // Adds in T, not in a wider type, and gives 0 for an empty vector.
  T s = 0;
  for (T x : v) s += term(x);
  return s;
}

// Each entry names the result for no elements where it is not a plain sum, and its reference
// reproduces that. The explicit <T> on sum_of is needed, since T cannot be deduced from a lambda.
template <class T>
std::vector<reduction_row<T>> reduction_rows() {
  // constexpr lets the lambdas below read these two values without a capture.
  constexpr T inf = std::numeric_limits<T>::infinity(), nan = std::numeric_limits<T>::quiet_NaN();
  return {
      {"sve", pick<T>(vDSP_sve, vDSP_sveD), [](const std::vector<T>& v) { return sum_of<T>(v, [](T x) { return x; }); }},
      {"svemg", pick<T>(vDSP_svemg, vDSP_svemgD),
       [](const std::vector<T>& v) { return sum_of<T>(v, [](T x) { return T(std::fabs(x)); }); }},
      {"svesq", pick<T>(vDSP_svesq, vDSP_svesqD),
       [](const std::vector<T>& v) { return sum_of<T>(v, [](T x) { return T(x * x); }); }},
      {"meanv, NaN for none", pick<T>(vDSP_meanv, vDSP_meanvD),
       [](const std::vector<T>& v) {
         // The sum is exact, so the one division is the only step that rounds and the comparison
         // can be for equality.
         return v.empty() ? nan : sum_of<T>(v, [](T x) { return x; }) / T(v.size());
       }},
      {"meamgv, NaN for none", pick<T>(vDSP_meamgv, vDSP_meamgvD),
       [](const std::vector<T>& v) {
         return v.empty() ? nan : sum_of<T>(v, [](T x) { return T(std::fabs(x)); }) / T(v.size());
       }},
      {"maxv, -inf for none", pick<T>(vDSP_maxv, vDSP_maxvD),
       [](const std::vector<T>& v) {
         // Starting from −inf gives the result for no elements without a special case; the minimum
         // below starts from +inf for the same reason.
         T m = -inf;
         for (T x : v) m = std::max(m, x);
         return m;
       }},
      {"minv, +inf for none", pick<T>(vDSP_minv, vDSP_minvD),
       [](const std::vector<T>& v) {
         T m = inf;
         for (T x : v) m = std::min(m, x);
         return m;
       }},
      {"maxmgv, 0 for none", pick<T>(vDSP_maxmgv, vDSP_maxmgvD),
       [](const std::vector<T>& v) {
         // No magnitude is below 0, so 0 can be both the start and the result for no elements.
         T m = 0;
         for (T x : v) m = std::max(m, T(std::fabs(x)));
         return m;
       }},
      {"minmgv, +inf for none", pick<T>(vDSP_minmgv, vDSP_minmgvD),
       [](const std::vector<T>& v) {
         // Magnitudes are compared, not values: for −5 and 3 the result is 3, where minv gives −5.
         T m = inf;
         for (T x : v) m = std::min(m, T(std::fabs(x)));
         return m;
       }},
  };
}

// Runs every single-input reduction over every stride row, then the dot product by itself because
// it takes two vectors and so does not fit Reduction<T>.
template <class T>
void check_reductions() {
  std::vector<stride_row> rows = stride_rows();
  // 1003 is odd, so any loop that takes an even number of elements at a time has some left over.
  rows.push_back({"1003 elements: every partial sum and a tail", 1003, 1, 1, 1});
  rows.push_back({"1003 elements, stride -3", 1003, -3, 1, 1});
  for (const reduction_row<T>& f : reduction_rows<T>()) {
    SCOPED_TRACE(f.why);
    for (const stride_row& row : rows) {
      SCOPED_TRACE(row.why);
      Strided<T> a(row.n, row.ia);
      a.fill([](vDSP_Length i) { return sample<T>(i, 0.25); });
      // Read back from the strided vector and not taken from sample() again: with stride 0 all
      // elements share one place, and the reference must see the value the function will read
      // there.
      std::vector<T> elements;
      for (vDSP_Length i = 0; i < row.n; ++i) elements.push_back(a[i]);
      // 99 stands in the result beforehand, so a call that wrote nothing for n = 0 would be
      // noticed.
      T c = T(99);
      f.fn(a.start(), row.ia, &c, row.n);
      // EXPECT_EQ would fail for the mean of no elements, as NaN does not equal itself.
      EXPECT_TRUE(same(c, f.reference(elements))) << c;
    }
  }
  for (const stride_row& row : rows) {
    SCOPED_TRACE(std::string("dotpr: ") + row.why);
    Strided<T> a(row.n, row.ia), b(row.n, row.ib);
    a.fill([](vDSP_Length i) { return sample<T>(i); });
    // b has its own stride and begins at sample 9, so the two factors differ from element to
    // element.
    b.fill([](vDSP_Length i) { return sample<T>(i + 9, 0.5); });
    T want = 0, c = T(99);
    for (vDSP_Length i = 0; i < row.n; ++i) want += a[i] * b[i];
    pick<T>(vDSP_dotpr, vDSP_dotprD)(a.start(), row.ia, b.start(), row.ib, &c, row.n);
    EXPECT_EQ(c, want);
  }
}

// ---- tests ----

TEST(AccelReductionsTest, SinglePrecisionMatchesReferenceLoops) { check_reductions<float>(); }
TEST(AccelReductionsTest, DoublePrecisionMatchesReferenceLoops) { check_reductions<double>(); }

// (44 buf 1 n) is the mean of the first n floats; (48 buf 1 0) is 0.0.
TEST(AccelReductionsTest, MeanOfTheFirstElementsAndEmptySum) {
  // The 100 lies past the count of 4. The mean is 12 / 4 = 3; with the fifth element it would be
  // 22.4.
  const float buf[] = {1, 2, 3, 6, 100};
  float mean = 0, sum = 99;
  vDSP_meanv(buf, 1, &mean, 4);
  EXPECT_EQ(mean, 3.0f);
  vDSP_sve(buf, 1, &sum, 0);
  EXPECT_EQ(sum, 0.0f);
}

TEST(AccelReductionsTest, ExtremesPassOverNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A NaN comes first because a search that started from v[0] would keep it: every ordered
  // comparison with NaN is false. The result c is reused, and each call has to change it, through
  // 3, −5, 5 and 2.
  const double v[] = {nan, -5, 3, nan, 2};
  double c = 0;
  vDSP_maxvD(v, 1, &c, 5);
  EXPECT_EQ(c, 3);
  vDSP_minvD(v, 1, &c, 5);
  EXPECT_EQ(c, -5);
  vDSP_maxmgvD(v, 1, &c, 5);
  EXPECT_EQ(c, 5);
  vDSP_minmgvD(v, 1, &c, 5);
  EXPECT_EQ(c, 2);
  const double only[] = {nan, nan};
  vDSP_maxvD(only, 1, &c, 2);
  EXPECT_EQ(c, -std::numeric_limits<double>::infinity()) << "all NaN: as for no element";
}

TEST(AccelReductionsTest, ZeroCrossingsByTheSignBit) {
  struct row {
    const char* why;
    std::vector<float> values;
    vDSP_Stride ia;
    vDSP_Length most;
    // The function writes an unsigned length. Signed here, and cast back below, so that a backward
    // offset reads as −5 and not as a huge number.
    int64_t last;  // offset of the element past the last crossing found
    vDSP_Length found;
  };
  const std::vector<float> signs = {1, -1, 2, 3, -4, 5};  // crossings before elements 1, 2, 4, 5
  // The offset is the element index times the stride: with stride 2 the third crossing, before
  // element 4, lies at 8, and with stride −1 the last one is at −5. The values 1, 0, −1, 0 change
  // sign before elements 2 and 3, as 0 counts as positive.
  const row rows[] = {
      {"all found", signs, 1, 10, 5, 4},
      {"stops after two", signs, 1, 2, 2, 2},
      {"at most none", signs, 1, 0, 0, 0},
      {"stride 2: offsets count elements of A", signs, 2, 3, 8, 3},
      {"negative stride: a negative offset", signs, -1, 10, -5, 4},
      {"zero is positive", {1, 0, -1, 0}, 1, 10, 3, 2},
      {"-0 is negative", {1, -0.0f, -1}, 1, 10, 1, 1},
      {"no crossing", {1, 2, 3}, 1, 10, 0, 0},
      {"one element", {-1}, 1, 10, 0, 0},
      {"N = 0", {}, 1, 10, 0, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    Strided<float> a(r.values.size(), r.ia);
    a.fill([&](vDSP_Length i) { return r.values[i]; });
    // Both start at 99, so the rows without a crossing show that 0 is written to each.
    vDSP_Length last = 99, found = 99;
    vDSP_nzcros(a.start(), r.ia, r.most, &last, &found, r.values.size());
    EXPECT_EQ(static_cast<int64_t>(last), r.last);
    EXPECT_EQ(found, r.found);
    Strided<double> d(r.values.size(), r.ia);
    d.fill([&](vDSP_Length i) { return double(r.values[i]); });
    vDSP_nzcrosD(d.start(), r.ia, r.most, &last, &found, r.values.size());
    EXPECT_EQ(static_cast<int64_t>(last), r.last);
    EXPECT_EQ(found, r.found);
  }
}

TEST(AccelReductionsTest, RunningSumStartsAtZeroAndScales) {
  // The 9 would stand out in every result if it were added. The rest is half of 1, 1 + 2 and 1 + 2
  // + 3.
  const float a[] = {9, 1, 2, 3}, half = 0.5f;
  float c[4];
  vDSP_vrsum(a, 1, &half, c, 1, 4);
  EXPECT_EQ(std::vector<float>(c, c + 4), (std::vector<float>{0, 0.5f, 1.5f, 3})) << "A[0] is not used";
  for (const stride_row& row : stride_rows()) {
    SCOPED_TRACE(row.why);
    Strided<double> x(row.n, row.ia), y(row.n, row.ic);
    x.fill([](vDSP_Length i) { return sample<double>(i); });
    const double scale = -2;
    vDSP_vrsumD(x.start(), row.ia, &scale, y.start(), row.ic, row.n);
    double s = 0;
    for (vDSP_Length i = 0; i < row.n; ++i) {
      // Element 0 adds nothing, so y[i] is the scale times x[1] + … + x[i].
      if (i > 0) s += scale * x[i];
      EXPECT_EQ(y[i], s) << i;
    }
    EXPECT_TRUE(y.strayWrites().empty());
    // With stride 0 the in-place call would write all its results to one place, and no single
    // element could be checked.
    if (row.ia == 0) continue;
    // Each input must be read before its own place is overwritten with the running sum.
    vDSP_vrsumD(x.start(), row.ia, &scale, x.start(), row.ia, row.n);  // in place
    s = 0;
    for (vDSP_Length i = 0; i < row.n; ++i) {
      // x now holds the results, so the inputs have to be generated again.
      if (i > 0) s += scale * sample<double>(i);
      EXPECT_EQ(x[i], s) << "in place " << i;
    }
  }
}

}  // namespace
}  // namespace tlv_test
