// Vector signal processing: the element-by-element functions against
// reference loops written here, over every stride row and in place, their
// integer and special values, and clipping, interpolation between vectors,
// tapered merge and polynomials from hand-derived values.
#include <cstdint>
#include <limits>

#include "AccelFixture.h"

namespace tlv_test {
namespace {

// ---- types ----

template <class T>
using Binary = void (*)(const T*, vDSP_Stride, const T*, vDSP_Stride, T*, vDSP_Stride, vDSP_Length);
// The scalar goes by pointer and has no stride, unlike the vectors around it.
template <class T>
using WithScalar = void (*)(const T*, vDSP_Stride, const T*, T*, vDSP_Stride, vDSP_Length);
// Two element types, because the conversions read one precision and write the other.
template <class A, class C>
using Unary = void (*)(const A*, vDSP_Stride, C*, vDSP_Stride, vDSP_Length);

// `first` is the element of the buffer passed first, `second` of the other.
template <class T>
struct binary_row {
  const char* why;
  Binary<T> fn;
  // A plain function pointer, so the lambdas in the tables cannot capture anything; what they need
  // comes in as arguments.
  T (*expected)(T first, T second);
};

template <class T>
struct scalar_row {
  const char* why;
  WithScalar<T> fn;
  // Handed to fn by address and to expected by value, so both work from the same number.
  T scalar;
  T (*expected)(T element, T scalar);
};

template <class A, class C>
struct unary_row {
  const char* why;
  Unary<A, C> fn;
  C (*expected)(A element);
};

// ---- helpers ----

template <class T>
std::vector<binary_row<T>> binary_rows() {
  // vsub and vdiv take the subtrahend or divisor in the buffer passed first, which is why their
  // lambdas name the parameters b, a: passing 1 and then 10 to vsub gives 9. The vmax and vmin
  // lambdas return the second operand when the comparison fails, as it does with a NaN. vdist is
  // written out as a root of squares, not with std::hypot, because results are compared for
  // equality and another formula may round differently.
  return {
      {"vadd: sum", pick<T>(vDSP_vadd, vDSP_vaddD), [](T a, T b) { return T(a + b); }},
      {"vsub: the second minus the first", pick<T>(vDSP_vsub, vDSP_vsubD), [](T b, T a) { return T(a - b); }},
      {"vmul: product", pick<T>(vDSP_vmul, vDSP_vmulD), [](T a, T b) { return T(a * b); }},
      {"vdiv: the second divided by the first", pick<T>(vDSP_vdiv, vDSP_vdivD), [](T b, T a) { return T(a / b); }},
      {"vmax: the larger", pick<T>(vDSP_vmax, vDSP_vmaxD), [](T a, T b) { return a > b ? a : b; }},
      {"vmin: the smaller", pick<T>(vDSP_vmin, vDSP_vminD), [](T a, T b) { return a < b ? a : b; }},
      {"vmaxmg: the larger magnitude", pick<T>(vDSP_vmaxmg, vDSP_vmaxmgD),
       [](T a, T b) { return std::fabs(a) > std::fabs(b) ? std::fabs(a) : std::fabs(b); }},
      {"vminmg: the smaller magnitude", pick<T>(vDSP_vminmg, vDSP_vminmgD),
       [](T a, T b) { return std::fabs(a) < std::fabs(b) ? std::fabs(a) : std::fabs(b); }},
      {"vdist: hypotenuse", pick<T>(vDSP_vdist, vDSP_vdistD), [](T a, T b) { return T(std::sqrt(a * a + b * b)); }},
  };
}

template <class T>
std::vector<scalar_row<T>> scalar_rows() {
  // Division by 0 meets both outcomes in the longest row: sample(9) is 0, since 9 · 37 mod 23 =
  // 11, and gives NaN, while the other elements give an infinity.
  return {
      {"vsadd: plus the scalar", pick<T>(vDSP_vsadd, vDSP_vsaddD), T(1.5), [](T a, T s) { return T(a + s); }},
      {"vsdiv: divided by the scalar", pick<T>(vDSP_vsdiv, vDSP_vsdivD), T(-0.75), [](T a, T s) { return T(a / s); }},
      {"vsdiv by 0: infinities and NaN", pick<T>(vDSP_vsdiv, vDSP_vsdivD), T(0), [](T a, T s) { return T(a / s); }},
      {"vsmul: times the scalar", pick<T>(vDSP_vsmul, vDSP_vsmulD), T(2.5), [](T a, T s) { return T(a * s); }},
  };
}

template <class T>
void check_binary(const binary_row<T>& f) {
  SCOPED_TRACE(f.why);
  for (const stride_row& row : stride_rows()) {
    SCOPED_TRACE(row.why);
    Strided<T> a(row.n, row.ia), b(row.n, row.ib), c(row.n, row.ic);
    // With stride 0 all five fills land on one place and sample(4) = -0.25 remains. The reference
    // reads it back through a[i], so it works from the value the function saw.
    a.fill([](vDSP_Length i) { return sample<T>(i); });
    // Steps through the samples in another order and shifted by 0.5, so that swapped operands show
    // in vsub and vdiv. In the longest row element 9 is 0 in a and 1.25 in b, so vdiv is also
    // checked for an infinity.
    b.fill([](vDSP_Length i) { return sample<T>(i * 5 + 2, 0.5); });
    f.fn(a.start(), row.ia, b.start(), row.ib, c.start(), row.ic, row.n);
    // No tolerance: the function must round exactly as the reference does. same() is needed
    // because a NaN never equals itself.
    for (vDSP_Length i = 0; i < row.n; ++i) EXPECT_TRUE(same(c[i], f.expected(a[i], b[i]))) << "element " << i;
    // With stride 2 the gaps between the elements are checked as well as the guard, so a function
    // that stored a whole vector across them would be found.
    EXPECT_TRUE(c.strayWrites().empty());

    // With stride 0 the results would be written over the one element that is still being read, so
    // there is no per-element answer to compare with.
    if (row.ia == 0) continue;
    std::vector<T> want;  // in place: the result over the first operand
    // Worked out before the call, which overwrites the operand these values come from.
    for (vDSP_Length i = 0; i < row.n; ++i) want.push_back(f.expected(a[i], b[i]));
    f.fn(a.start(), row.ia, b.start(), row.ib, a.start(), row.ia, row.n);
    for (vDSP_Length i = 0; i < row.n; ++i) EXPECT_TRUE(same(a[i], want[i])) << "in place, element " << i;
  }
}

template <class T>
void check_scalar(const scalar_row<T>& f) {
  SCOPED_TRACE(f.why);
  for (const stride_row& row : stride_rows()) {
    SCOPED_TRACE(row.why);
    Strided<T> a(row.n, row.ia), c(row.n, row.ic);
    a.fill([](vDSP_Length i) { return sample<T>(i); });
    f.fn(a.start(), row.ia, &f.scalar, c.start(), row.ic, row.n);
    for (vDSP_Length i = 0; i < row.n; ++i) EXPECT_TRUE(same(c[i], f.expected(a[i], f.scalar))) << "element " << i;
    EXPECT_TRUE(c.strayWrites().empty());
  }
}

template <class A, class C>
void check_unary(const unary_row<A, C>& f) {
  SCOPED_TRACE(f.why);
  for (const stride_row& row : stride_rows()) {
    SCOPED_TRACE(row.why);
    Strided<A> a(row.n, row.ia);
    Strided<C> c(row.n, row.ic);
    // 0.1 has no exact binary form, so vdpsp gets doubles it really has to round. For int32_t the
    // cast cuts the samples to whole numbers from −2 to 2.
    a.fill([](vDSP_Length i) { return sample<A>(i, 0.1); });
    f.fn(a.start(), row.ia, c.start(), row.ic, row.n);
    for (vDSP_Length i = 0; i < row.n; ++i) EXPECT_TRUE(same(c[i], f.expected(a[i]))) << "element " << i;
    EXPECT_TRUE(c.strayWrites().empty());
  }
}

template <class T>
void check_all_element_wise() {
  for (const binary_row<T>& f : binary_rows<T>()) check_binary(f);
  for (const scalar_row<T>& f : scalar_rows<T>()) check_scalar(f);
  // The types are spelled out because they cannot be deduced from a braced row.
  check_unary<T, T>({"vabs: magnitude", pick<T>(vDSP_vabs, vDSP_vabsD), [](T a) { return T(std::fabs(a)); }});
  check_unary<T, T>({"vfrac: fraction with the sign", pick<T>(vDSP_vfrac, vDSP_vfracD),
                     [](T a) { return T(a - std::trunc(a)); }});
}

// ---- tests ----

TEST(AccelElementWiseTest, SinglePrecisionMatchesReferenceLoops) { check_all_element_wise<float>(); }
TEST(AccelElementWiseTest, DoublePrecisionMatchesReferenceLoops) { check_all_element_wise<double>(); }

TEST(AccelElementWiseTest, ConversionsAndIntegerFormsOverEveryStride) {
  check_unary<double, float>({"vdpsp: rounded to single", vDSP_vdpsp, [](double a) { return float(a); }});
  check_unary<float, double>({"vspdp: widened to double", vDSP_vspdp, [](float a) { return double(a); }});
  // Negating is fine for the small samples used here. For INT32_MIN it would overflow in the
  // reference itself, so SpecialValues checks that case against a constant.
  check_unary<int32_t, int32_t>({"vabsi", vDSP_vabsi, [](int32_t a) { return a < 0 ? -a : a; }});
  check_scalar<int32_t>({"vsaddi", vDSP_vsaddi, -7, [](int32_t a, int32_t s) { return a + s; }});
  // Division in C++ truncates too, so the reference agrees: -1 / 2 is 0, not -1.
  check_scalar<int32_t>({"vsdivi truncates towards zero", vDSP_vsdivi, 2, [](int32_t a, int32_t s) { return a / s; }});
}

// Values where a plain loop would trap or the choice of operand shows.
TEST(AccelElementWiseTest, SpecialValues) {
  constexpr int32_t MIN = std::numeric_limits<int32_t>::min(), MAX = std::numeric_limits<int32_t>::max();
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  auto int_scalar = [](WithScalar<int32_t> fn, int32_t a, int32_t s) {
    int32_t c = 0;
    fn(&a, 1, &s, &c, 1, 1);
    return c;
  };
  auto unary = [](Unary<float, float> fn, float a) {
    float c = 0;
    fn(&a, 1, &c, 1, 1);
    return c;
  };
  auto binary = [](Binary<float> fn, float first, float second) {
    float c = 0;
    fn(&first, 1, &second, 1, &c, 1, 1);
    return c;
  };
  struct int_row {
    const char* why;
    int32_t got, expected;
  };
  int32_t min = MIN, absolute = 0;
  vDSP_vabsi(&min, 1, &absolute, 1, 1);
  // The calls run while the table is being built, so a trapping division would end the program
  // before any row is compared. MAX + 2 wraps to 2147483649 − 2^32 = −2147483647, which is MIN +
  // 1.
  const int_row ints[] = {
      {"|INT32_MIN| wraps to itself", absolute, MIN},
      {"vsaddi wraps past the maximum", int_scalar(vDSP_vsaddi, MAX, 2), MIN + 1},
      {"vsdivi by 0 gives 0, no trap", int_scalar(vDSP_vsdivi, 17, 0), 0},
      {"vsdivi INT32_MIN by -1 wraps, no trap", int_scalar(vDSP_vsdivi, MIN, -1), MIN},
      {"vsdivi -7 by 2 truncates towards zero", int_scalar(vDSP_vsdivi, -7, 2), -3},
  };
  for (const int_row& row : ints) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(row.got, row.expected);
  }
  struct float_row {
    const char* why;
    float got, expected;
  };
  // Since -0 equals 0 in a comparison, the vabs row turns the sign bit into 1 or 0 and expects 0.
  // The NaN rows try both orders: each comparison with NaN is false, so the second operand is
  // taken whether or not it is the NaN.
  const float_row floats[] = {
      {"vfrac keeps the sign", unary(vDSP_vfrac, -2.75f), -0.75f},
      {"vfrac of infinity is NaN", unary(vDSP_vfrac, inf), nan},
      {"vabs of -0 is +0", std::signbit(unary(vDSP_vabs, -0.0f)) ? 1.0f : 0.0f, 0.0f},
      {"vmax of NaN and 1 takes the second", binary(vDSP_vmax, nan, 1.0f), 1.0f},
      {"vmax of 1 and NaN takes the second", binary(vDSP_vmax, 1.0f, nan), nan},
      {"vmin of NaN and 1 takes the second", binary(vDSP_vmin, nan, 1.0f), 1.0f},
      {"vdist 3, 4", binary(vDSP_vdist, 3.0f, 4.0f), 5.0f},
      {"vsub 1 from 10", binary(vDSP_vsub, 1.0f, 10.0f), 9.0f},
      {"vdiv 10 by 4", binary(vDSP_vdiv, 4.0f, 10.0f), 2.5f},
  };
  for (const float_row& row : floats) {
    SCOPED_TRACE(row.why);
    EXPECT_TRUE(same(row.got, row.expected)) << row.got;
  }
  struct fraction_row {
    const char* why;
    double a, expected;
  };
  // From 2^52 = 4503599627370496 on a double has no fraction bits; just below it the spacing is
  // 0.5, so the first row is the last value with a fraction. -1e300 fits no 64-bit integer, so
  // truncating by way of one would fail. Infinity minus itself is NaN.
  const fraction_row fractions[] = {
      {"just below 2^52", 4503599627370495.5, 0.5},
      {"2^52 + 1 is whole", 4503599627370497.0, 0.0},
      {"far beyond any integer", -1e300, 0.0},
      {"tiny", -1e-300, -1e-300},
      {"NaN", std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()},
      {"-infinity", -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()},
  };
  for (const fraction_row& row : fractions) {
    SCOPED_TRACE(row.why);
    // 7 is none of the expected results, so an output that was never written fails the row.
    double c = 7;
    vDSP_vfracD(&row.a, 1, &c, 1, 1);
    EXPECT_TRUE(same(c, row.expected)) << c;
  }
  // The same limits in single precision: floats are whole from 2^23 = 8388608 on, and 3e9 is more
  // than the largest int32_t, 2147483647.
  EXPECT_EQ(unary(vDSP_vfrac, 8388607.5f), 0.5f) << "just below 2^23";
  EXPECT_EQ(unary(vDSP_vfrac, 3e9f), 0.0f) << "past the 32-bit integers";

  double third = 1.0 / 3.0;
  float single = 0;
  vDSP_vdpsp(&third, 1, &single, 1, 1);
  // The float nearest to a third lies just above it, so a conversion that merely cut off the extra
  // bits would give the next lower float and fail.
  EXPECT_EQ(single, 1.0f / 3.0f) << "rounded to nearest";
}

// (in 1 -0.5 0.5 out 1 n): values clipped into out, counts below and above.
TEST(AccelElementWiseTest, ClipCountsValuesBelowAndAbove) {
  struct row {
    const char* why;
    vDSP_Length n;
    vDSP_Stride ia, id;
  };
  const row rows[] = {{"unit strides", 9, 1, 1}, {"stride 2 in, negative out", 9, 2, -1},
                      {"negative in", 5, -3, 1}, {"N = 0: nothing, counts 0", 0, 1, 1}};
  const float in[] = {-2.0f, -0.5f, -0.25f, 0.0f, 0.5f, 0.75f, 3.0f, -0.6f, 0.4f};
  const float clipped[] = {-0.5f, -0.5f, -0.25f, 0.0f, 0.5f, 0.5f, 0.5f, -0.5f, 0.4f};
  const vDSP_Length below[] = {0, 1, 1, 1, 1, 1, 1, 2, 2}, above[] = {0, 0, 0, 0, 0, 1, 2, 2, 2};
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    Strided<float> a(r.n, r.ia), d(r.n, r.id);
    a.fill([&](vDSP_Length i) { return in[i]; });
    const float low = -0.5f, high = 0.5f;
    // 99 is no expected count, so a count left unwritten shows. That includes N = 0, where both
    // must be set to 0.
    vDSP_Length nLow = 99, nHigh = 99;
    vDSP_vclipc(a.start(), r.ia, &low, &high, d.start(), r.id, r.n, &nLow, &nHigh);
    for (vDSP_Length i = 0; i < r.n; ++i) EXPECT_EQ(d[i], clipped[i]) << i;
    // With n = 9 the entry is below[8] = 2, for -2 and -0.6; -0.5 lies on the bound and is not
    // counted. The test for 0 keeps n - 1 from wrapping round, since the length is unsigned.
    EXPECT_EQ(nLow, r.n ? below[r.n - 1] : 0);
    EXPECT_EQ(nHigh, r.n ? above[r.n - 1] : 0);
    EXPECT_TRUE(d.strayWrites().empty());
  }
  const double values[] = {std::numeric_limits<double>::quiet_NaN(), -1.0, 1.0}, low = 0.0, high = 0.5;
  double out[3];
  vDSP_vclipcD(values, 1, &low, &high, out, 1, 3, nullptr, nullptr);
  EXPECT_TRUE(std::isnan(out[0])) << "a NaN passes, uncounted; null counts are not written";
  EXPECT_EQ(out[1], 0.0);
  EXPECT_EQ(out[2], 0.5);
}

// (a 1 b 1 0.25 1 n): the interpolation of a and b at 0.25 replaces b.
TEST(AccelElementWiseTest, InterpolationBetweenVectorsIntoTheSecond) {
  float a[] = {0.0f, 4.0f, -8.0f, 1.0f}, b[] = {4.0f, 0.0f, 8.0f, 1.0f};
  const float t = 0.25f;
  // b is operand and result at once, so each element must be read before it is replaced. The
  // second becomes 4 + 0.25 · (0 − 4) = 3, the third −8 + 0.25 · (8 + 8) = −4.
  vDSP_vintb(a, 1, b, 1, &t, b, 1, 4);
  EXPECT_EQ(std::vector<float>(b, b + 4), (std::vector<float>{1.0f, 3.0f, -4.0f, 1.0f}));
  for (const stride_row& row : stride_rows()) {
    SCOPED_TRACE(row.why);
    Strided<double> x(row.n, row.ia), y(row.n, row.ib), d(row.n, row.ic);
    x.fill([](vDSP_Length i) { return sample<double>(i); });
    y.fill([](vDSP_Length i) { return sample<double>(i + 3); });
    const double at = 0.75;
    vDSP_vintbD(x.start(), row.ia, y.start(), row.ib, &at, d.start(), row.ic, row.n);
    // The samples are whole quarters and 0.75 is exact in binary, so nothing is rounded and plain
    // equality holds.
    for (vDSP_Length i = 0; i < row.n; ++i) EXPECT_EQ(d[i], x[i] + at * (y[i] - x[i])) << i;
    EXPECT_TRUE(d.strayWrites().empty());
  }
}

TEST(AccelElementWiseTest, TaperedMergeRunsFromTheFirstToTheSecond) {
  struct row {
    const char* why;
    vDSP_Length n;
    vDSP_Stride ia, ib, ic;
    std::vector<double> expected;
  };
  // With a all 0 and b all 4, element i is 4 · i / (5 − 1) = i. For one element N − 1 is 0, so the
  // formula cannot be used and the first vector's value is expected.
  const row rows[] = {
      {"five steps from 0 to 4", 5, 1, 1, 1, {0, 1, 2, 3, 4}},
      {"strides 2, -1, -2", 5, 2, -1, -2, {0, 1, 2, 3, 4}},
      {"one element is the first's", 1, 1, 1, 1, {0}},
      {"N = 0", 0, 1, 1, 1, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    // a and b are constant, so a wrong direction shows only in c: with stride -2 element 0 is at
    // the highest position and the values must rise towards lower ones.
    Strided<double> a(r.n, r.ia), b(r.n, r.ib), c(r.n, r.ic);
    a.fill([](vDSP_Length) { return 0.0; });
    b.fill([](vDSP_Length) { return 4.0; });
    vDSP_vtmergD(a.start(), r.ia, b.start(), r.ib, c.start(), r.ic, r.n);
    for (vDSP_Length i = 0; i < r.n; ++i) EXPECT_EQ(c[i], r.expected[i]) << i;
    EXPECT_TRUE(c.strayWrites().empty());
  }
  const float a[] = {2, 2, 2}, b[] = {0, 0, -2};
  float c[3];
  // The middle element is 2 + (0 − 2) · 1/2 = 1, and the last is entirely b's, -2.
  vDSP_vtmerg(a, 1, b, 1, c, 1, 3);
  EXPECT_EQ(std::vector<float>(c, c + 3), (std::vector<float>{2, 1, -2})) << "A + (B − A)·n/(N − 1)";
}

// 2x² − 3x + 1, highest power first.
TEST(AccelElementWiseTest, PolynomialOfDegreePHighestPowerFirst) {
  struct row {
    const char* why;
    vDSP_Stride ia, ib, ic;
    vDSP_Length degree;
    std::vector<float> expected;
  };
  // Degree P uses P + 1 coefficients: three for degree 2, and only the leading 2 for degree 0,
  // whatever x is. At x = 2 the first polynomial gives 8 − 6 + 1 = 3, at x = −1 it gives 2 + 3 + 1
  // = 6. Read backwards, x = 0.5 gives 0.25 − 1.5 + 2 = 0.75.
  const row rows[] = {
      {"unit strides", 1, 1, 1, 2, {1, 0, 3, 0, 6}},
      {"strided coefficients and values", 2, 3, -1, 2, {1, 0, 3, 0, 6}},
      {"coefficients read backwards from the last: x² − 3x + 2", -1, 1, 1, 2, {2, 0, 0, 0.75f, 6}},
      {"degree 0 is the first coefficient", 1, 1, 1, 0, {2, 2, 2, 2, 2}},
  };
  const float coefficients[] = {2, -3, 1}, xs[] = {0, 1, 2, 0.5f, -1};
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    Strided<float> a(3, r.ia), b(5, r.ib), c(5, r.ic);
    // In memory always 2, −3, 1; a negative stride starts at the 1.
    a.fill([&](vDSP_Length i) { return r.ia < 0 ? coefficients[2 - i] : coefficients[i]; });
    b.fill([&](vDSP_Length i) { return xs[i]; });
    vDSP_vpoly(a.start(), r.ia, b.start(), r.ib, c.start(), r.ic, 5, r.degree);
    for (vDSP_Length i = 0; i < 5; ++i) EXPECT_EQ(c[i], r.expected[i]) << i;
    EXPECT_TRUE(c.strayWrites().empty());
  }
  const double coefficient = 3, x = 2;
  double c = 0;
  vDSP_vpolyD(&coefficient, 1, &x, 1, &c, 1, 1, 0);
  EXPECT_EQ(c, 3.0);

  // Past several blocks of values, strided and in place over the values.
  const double cubic[] = {0.5, -1, 0.25, 2};
  for (const stride_row& row : stride_rows()) {
    SCOPED_TRACE(row.why);
    // Stretches the stride rows to up to 19 · 23 = 437 values; the empty row stays empty.
    const vDSP_Length n = row.n * 23;
    Strided<double> values(n, row.ib), out(n, row.ic);
    values.fill([](vDSP_Length i) { return sample<double>(i); });
    std::vector<double> want;
    // Horner's form of 0.5x³ − x² + 0.25x + 2. The values are quarters of at most 2.75, so each
    // step is exact in double and the results can be compared for equality. They are kept in want
    // because the second call overwrites the values.
    for (vDSP_Length i = 0; i < n; ++i) want.push_back(((0.5 * values[i] - 1) * values[i] + 0.25) * values[i] + 2);
    vDSP_vpolyD(cubic, 1, values.start(), row.ib, out.start(), row.ic, n, 3);
    for (vDSP_Length i = 0; i < n; ++i) EXPECT_EQ(out[i], want[i]) << i;
    EXPECT_TRUE(out.strayWrites().empty());
    // As in check_binary, stride 0 has no meaningful in-place result.
    if (row.ib == 0) continue;
    vDSP_vpolyD(cubic, 1, values.start(), row.ib, values.start(), row.ib, n, 3);
    for (vDSP_Length i = 0; i < n; ++i) EXPECT_EQ(values[i], want[i]) << "in place " << i;
  }
}

}  // namespace
}  // namespace tlv_test
