// Vector signal processing: fills, ramps, lines between two values and the
// three windows, from hand-derived values over strided vectors.
#include <cstdint>
#include <cstring>
#include <numeric>

#include "AccelFixture.h"

// Takes the fill value, the element count and a signed stride. The tests below expect n times the
// value back, so the sign of the stride must not change how many elements are filled.
extern "C" double accel_c_filled_sum(double value, vDSP_Length n, vDSP_Stride stride);

namespace tlv_test {
namespace {

// (3 buf 1 64 0.5) on a 256-byte buffer fills its 64 floats; (4 buf 1 32 0.5)
// fills 32 doubles.
TEST(AccelGeneratorsTest, FillsAWholeBufferOrEveryStrideth) {
  // The 256 bytes hold 64 floats or 32 doubles, so one buffer serves both fills; alignas(8) is
  // what allows the view as doubles. The 8 further bytes are a guard zone behind it.
  alignas(8) unsigned char bytes[256 + 8];
  // A pattern that differs from every byte of 0.5f, so a float written one place too far changes
  // byte 256.
  std::memset(bytes, 0xAB, sizeof bytes);
  const float half = 0.5f;
  vDSP_vfill(&half, reinterpret_cast<float*>(bytes), 1, 64);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(reinterpret_cast<float*>(bytes)[i], 0.5f) << i;
  EXPECT_EQ(bytes[256], 0xAB) << "nothing past the buffer";
  const double halfD = 0.5;
  vDSP_vfillD(&halfD, reinterpret_cast<double*>(bytes), 1, 32);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(reinterpret_cast<double*>(bytes)[i], 0.5) << i;

  // The float vector takes its stride from ic and the integer one from ib, so a row can try two
  // strides at once. Elements are read back by index in vector order, whatever their order in
  // memory.
  for (const stride_row& row : stride_rows()) {
    SCOPED_TRACE(row.why);
    Strided<float> c(row.n, row.ic);
    // Exactly representable, as the fill has to reproduce it bit for bit for EXPECT_EQ.
    const float value = -3.25f;
    vDSP_vfill(&value, c.start(), row.ic, row.n);
    for (vDSP_Length i = 0; i < row.n; ++i) EXPECT_EQ(c[i], value);
    EXPECT_TRUE(c.strayWrites().empty());
    Strided<int32_t> k(row.n, row.ib);
    const int32_t seven = 7;
    vDSP_vfilli(&seven, k.start(), row.ib, row.n);
    for (vDSP_Length i = 0; i < row.n; ++i) EXPECT_EQ(k[i], 7);
    EXPECT_TRUE(k.strayWrites().empty());
  }
}

// Called from C, the fill writes n elements, whatever the stride's sign.
TEST(AccelGeneratorsTest, CallersInCFillAndSum) {
  // 8 × 0.5 = 4 and 64 × 0.25 = 16, both exact in binary, so the sums can be compared without a
  // tolerance.
  EXPECT_EQ(accel_c_filled_sum(0.5, 8, 1), 4.0);
  EXPECT_EQ(accel_c_filled_sum(0.5, 8, -3), 4.0);
  EXPECT_EQ(accel_c_filled_sum(0.25, 64, 1), 16.0);
}

TEST(AccelGeneratorsTest, RampsStepFromTheFirstValue) {
  for (const stride_row& row : stride_rows()) {
    SCOPED_TRACE(row.why);
    Strided<float> c(row.n, row.ic);
    // At stride 0 all elements share one address and only one ramp value could survive, so d[i]
    // could not differ by i. Stride 1 replaces it, and the call below must therefore take
    // d.stride(), not row.ia.
    Strided<double> d(row.n, row.ia == 0 ? 1 : row.ia);
    const float first = 1.0f, step = 0.5f;
    const double firstD = -2.0, stepD = 0.25;
    vDSP_vramp(&first, &step, c.start(), row.ic, row.n);
    vDSP_vrampD(&firstD, &stepD, d.start(), d.stride(), row.n);
    for (vDSP_Length i = 0; i < row.n; ++i) {
      // Steps of 0.5 and 0.25 add without rounding here, so adding repeatedly or multiplying by i
      // gives the same value: element 3 is 2.5 in c and −1.25 in d.
      EXPECT_EQ(c[i], 1.0f + 0.5f * float(i)) << i;
      EXPECT_EQ(d[i], -2.0 + 0.25 * double(i)) << i;
    }
    EXPECT_TRUE(c.strayWrites().empty());
    EXPECT_TRUE(d.strayWrites().empty());
  }
}

TEST(AccelGeneratorsTest, LinesRunFromTheFirstValueToTheLast) {
  struct row {
    const char* why;
    vDSP_Length n;
    vDSP_Stride ic;
    double first, last;
    // In element order, not memory order, which is why the row with stride −1 still lists 1, 2, 3,
    // 4.
    std::vector<double> expected;
  };
  // The step is (last − first) / (n − 1): from 4 to −4 in three elements it is −8 / 2 = −4, giving
  // 4, 0, −4. One element would make that divisor 0, so its row pins the result to the first
  // value, 7, and not the last, 9.
  const row rows[] = {
      {"0 to 1 in five", 5, 1, 0, 1, {0, 0.25, 0.5, 0.75, 1}},
      {"downwards, stride 2", 3, 2, 4, -4, {4, 0, -4}},
      {"negative stride", 4, -1, 1, 4, {1, 2, 3, 4}},
      {"one element is the first value", 1, 1, 7, 9, {7}},
      {"N = 0", 0, 1, 7, 9, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    Strided<double> c(r.n, r.ic);
    vDSP_vgenD(&r.first, &r.last, c.start(), r.ic, r.n);
    // The same row drives the single-precision call. All expected values are exact as floats, so
    // it needs no tolerance either.
    Strided<float> f(r.n, r.ic);
    const float first = float(r.first), last = float(r.last);
    vDSP_vgen(&first, &last, f.start(), r.ic, r.n);
    for (vDSP_Length i = 0; i < r.n; ++i) {
      EXPECT_EQ(c[i], r.expected[i]) << i;
      EXPECT_EQ(f[i], float(r.expected[i])) << i;
    }
    EXPECT_TRUE(c.strayWrites().empty());
    EXPECT_TRUE(f.strayWrites().empty());
  }
}

// N = 4 puts the samples at x = 0, π/2, π, 3π/2.
TEST(AccelGeneratorsTest, WindowsFromTheirDefinitions) {
  using Window = void (*)(double*, vDSP_Length, int);
  using WindowF = void (*)(float*, vDSP_Length, int);
  // Normalising scales the Hann window by √(8/3), so its middle values 0.5 become √(2/3) and its
  // peak 1 becomes 2·√(2/3).
  const double norm = std::sqrt(2.0 / 3.0);
  struct row {
    const char* why;
    Window fn;
    WindowF single;
    vDSP_Length n;
    // Bit 1 asks for only the first (n + 1) / 2 values, 2 of 4 or 3 of 5; bit 2 normalises the
    // Hann window; 3 does both.
    int flag;
    std::vector<double> expected;  // the rest stays untouched
  };
  // Sample i lies at 2πi / n, with n and not n − 1 as divisor. For n = 4 Hamming gives 0.54 −
  // 0.46·cos x = 0.08, 0.54, 1, 0.54. In the half window of 5 the angles are 0, 0.4π and 0.8π.
  const row rows[] = {
      {"Blackman", vDSP_blkman_windowD, vDSP_blkman_window, 4, 0, {0, 0.34, 1, 0.34}},
      {"Hamming", vDSP_hamm_windowD, vDSP_hamm_window, 4, 0, {0.08, 0.54, 1, 0.54}},
      {"Hann", vDSP_hann_windowD, vDSP_hann_window, 4, 0, {0, 0.5, 1, 0.5}},
      {"Hann normalised", vDSP_hann_windowD, vDSP_hann_window, 4, 2, {0, norm, 2 * norm, norm}},
      {"half a Hann window of 4: 2 values", vDSP_hann_windowD, vDSP_hann_window, 4, 1, {0, 0.5}},
      {"half a Hamming window of 5: 3 values", vDSP_hamm_windowD, vDSP_hamm_window, 5, 1,
       {0.08, 0.54 - 0.46 * std::cos(0.4 * M_PI), 0.54 - 0.46 * std::cos(0.8 * M_PI)}},
      {"half and normalised", vDSP_hann_windowD, vDSP_hann_window, 4, 3, {0, norm}},
      {"other flag bits are ignored", vDSP_blkman_windowD, vDSP_blkman_window, 4, 8, {0, 0.34, 1, 0.34}},
      {"N = 0", vDSP_hann_windowD, vDSP_hann_window, 0, 0, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    // Room for all n values even when half are asked for, so the loop can see whether the second
    // half was left alone.
    Strided<double> c(r.n, 1);
    Strided<float> f(r.n, 1);
    r.fn(c.start(), r.n, r.flag);
    r.single(f.start(), r.n, r.flag);
    for (vDSP_Length i = 0; i < r.n; ++i) {
      if (i >= r.expected.size()) {
        EXPECT_EQ(c[i], Strided<double>::SENTINEL) << i;
        EXPECT_EQ(f[i], Strided<float>::SENTINEL) << i;
        continue;
      }
      // The cosine of a rounded π/2 is not exactly 0, so the values are compared within about the
      // precision of each type.
      EXPECT_NEAR(c[i], r.expected[i], 1e-15) << i;
      EXPECT_NEAR(f[i], r.expected[i], 1e-7) << i;
    }
    EXPECT_TRUE(c.strayWrites().empty());
  }
  std::vector<double> w(64);
  vDSP_hann_windowD(w.data(), w.size(), 2);
  // The start value must be 0.0: an int 0 would make the accumulator an int and cut off every
  // partial sum. Hann's mean square is 3/8, and the squared scale 8/3 brings it to 1.
  const double square = std::inner_product(w.begin(), w.end(), w.begin(), 0.0) / double(w.size());
  EXPECT_NEAR(square, 1.0, 1e-12) << "the normalised window's mean square is 1";
}

}  // namespace
}  // namespace tlv_test
