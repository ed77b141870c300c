// Vector maths: every vForce function within 1 ulp of libm's long double
// result, over zeros of both signs, the infinities, NaN, subnormals, values
// near overflow and sin(1e6), through the SLEEF loops of each instruction set
// this processor has (in their wide path and in their tail) and through the
// entry points.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/accel/VForceKernels.h"
#include "platform/accel/vForce.h"

namespace tlv_test {
namespace {

using tlv::accel::VForceKernels;

// ---- helpers ----

// How far r is from the exact value x, in units in the last place of T at x.
// Zeros and infinities must match exactly (sign included), NaN by NaN; past
// T's largest value the result may be that value or the infinity.
template <class T>
::testing::AssertionResult within_one_ulp(T r, long double x) {
  constexpr int DIGITS = std::numeric_limits<T>::digits;
  const long double most = std::numeric_limits<T>::max();
  if (std::isnan(x)) {
    if (std::isnan(r)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << r << " where NaN was due";
  }
  if (x == 0 || std::isinf(x)) {
    if (r == x && std::signbit(r) == std::signbit(x)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << r << " where " << static_cast<double>(x) << " was due";
  }
  if (std::fabs(x) > most) {
    if ((std::isinf(r) || std::fabs(r) == most) && std::signbit(r) == std::signbit(x))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << r << " where an overflow was due";
  }
  int e = 0;
  std::frexp(x, &e);
  const long double ulp = std::max(std::ldexp(1.0L, e - DIGITS), static_cast<long double>(std::numeric_limits<T>::denorm_min()));
  const long double error = std::fabs(static_cast<long double>(r) - x) / ulp;
  if (error <= 1.0L) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << r << " is " << static_cast<double>(error) << " ulp from "
                                       << static_cast<double>(x);
}

template <class T>
std::vector<T> inputs() {
  const T inf = std::numeric_limits<T>::infinity();
  return {T(0),
          -T(0),
          inf,
          -inf,
          std::numeric_limits<T>::quiet_NaN(),
          std::numeric_limits<T>::denorm_min(),
          -std::numeric_limits<T>::denorm_min() * 3,
          std::numeric_limits<T>::min(),
          T(1e-6),
          T(0.5),
          T(-0.75),
          T(1),
          T(2.5),
          T(-3),
          T(10),
          T(-20.25),
          sizeof(T) == 4 ? T(88.5) : T(709.5),  // exp near its overflow
          sizeof(T) == 4 ? T(89.5) : T(710.5),  // and past it
          T(1e6),                                // sin(1e6): a large argument
          T(-1e6),
          T(3.14159265358979),
          T(1e30)};
}

struct unary_case {
  const char* why;
  tlv::accel::MapFloats floats;
  tlv::accel::MapDoubles doubles;
  long double (*exact)(long double);
};

std::vector<unary_case> unary_cases(const VForceKernels& k) {
  return {
      {"exp", k.expf, k.exp, [](long double x) { return std::exp(x); }},
      {"log", k.logf, k.log, [](long double x) { return std::log(x); }},
      {"log10", k.log10f, k.log10, [](long double x) { return std::log10(x); }},
      {"sin", k.sinf, k.sin, [](long double x) { return std::sin(x); }},
      {"cos", k.cosf, k.cos, [](long double x) { return std::cos(x); }},
      {"tan", k.tanf, k.tan, [](long double x) { return std::tan(x); }},
      {"sinh", k.sinhf, k.sinh, [](long double x) { return std::sinh(x); }},
      {"cosh", k.coshf, k.cosh, [](long double x) { return std::cosh(x); }},
      {"tanh", k.tanhf, k.tanh, [](long double x) { return std::tanh(x); }},
  };
}

// Through the wide path (all inputs at once, padded to whole vectors after
// them) and through the tail (each alone).
template <class T, class Map>
void check_map(Map map, long double (*exact)(long double)) {
  const std::vector<T> x = inputs<T>();
  std::vector<T> y(x.size());
  map(y.data(), x.data(), static_cast<int64_t>(x.size()));
  for (size_t i = 0; i < x.size(); i++) {
    EXPECT_TRUE(within_one_ulp<T>(y[i], exact(x[i]))) << "of " << x[i] << ", all at once";
    T one = 0;
    map(&one, &x[i], 1);
    EXPECT_TRUE(within_one_ulp<T>(one, exact(x[i]))) << "of " << x[i] << ", alone";
  }
}

// (base, exponent) pairs with the cases of a power's definition.
template <class T>
std::vector<std::pair<T, T>> power_inputs() {
  const T inf = std::numeric_limits<T>::infinity(), nan = std::numeric_limits<T>::quiet_NaN();
  return {{2, 10},       {0, -1},   {-0.0, -3},   {-8, T(1) / 3}, {1, nan},   {nan, 0},    {0.5, inf},
          {2, -inf},     {-2, 3},   {-2, 0.5},    {inf, -2},      {-inf, 3},  {10, 38.5},  {10, 308.5},
          {T(1e-3), 40}, {3, 0.25}, {T(0.9), 1e4}, {std::numeric_limits<T>::denorm_min(), T(0.5)}, {7, -1.5}};
}

template <class T, class Pow>
void check_pow(Pow pow) {
  const std::vector<std::pair<T, T>> cases = power_inputs<T>();
  std::vector<T> x, y, z(cases.size());
  for (const auto& [base, exponent] : cases) x.push_back(base), y.push_back(exponent);
  pow(z.data(), y.data(), x.data(), static_cast<int64_t>(x.size()));
  for (size_t i = 0; i < x.size(); i++) {
    const long double exact = std::pow(static_cast<long double>(x[i]), static_cast<long double>(y[i]));
    EXPECT_TRUE(within_one_ulp<T>(z[i], exact)) << x[i] << " ^ " << y[i];
  }
}

// ---- tests ----

TEST(VForceTest, TranscendentalsWithinOneUlpOnEveryInstructionSet) {
  std::vector<std::pair<const char*, const VForceKernels*>> sets = {{"four floats, two doubles", &tlv::accel::VFORCE_SSE2}};
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx")) sets.push_back({"eight floats, four doubles", &tlv::accel::VFORCE_AVX});
  for (const auto& [name, kernels] : sets) {
    SCOPED_TRACE(name);
    for (const unary_case& c : unary_cases(*kernels)) {
      SCOPED_TRACE(c.why);
      check_map<float>(c.floats, c.exact);
      check_map<double>(c.doubles, c.exact);
    }
    SCOPED_TRACE("pow");
    check_pow<float>(kernels->powf);
    check_pow<double>(kernels->pow);
  }
}

// The plain loops and the entry points, whose count is an int by address.
TEST(VForceTest, EntryPointsAndPlainLoopsWithinOneUlp) {
  struct plain_case {
    const char* why;
    void (*floats)(float*, const float*, const int*);
    void (*doubles)(double*, const double*, const int*);
    long double (*exact)(long double);
  };
  const plain_case cases[] = {
      {"rec", vvrecf, vvrec, [](long double x) { return 1.0L / x; }},
      {"sqrt", vvsqrtf, vvsqrt, [](long double x) { return std::sqrt(x); }},
      {"ceil", vvceilf, vvceil, [](long double x) { return std::ceil(x); }},
      {"floor", vvfloorf, vvfloor, [](long double x) { return std::floor(x); }},
      {"exp", vvexpf, vvexp, [](long double x) { return std::exp(x); }},
      {"sin", vvsinf, vvsin, [](long double x) { return std::sin(x); }},
      {"tanh", vvtanhf, vvtanh, [](long double x) { return std::tanh(x); }},
  };
  for (const plain_case& c : cases) {
    SCOPED_TRACE(c.why);
    check_map<float>([&](float* y, const float* x, int64_t n) { const int k = static_cast<int>(n); c.floats(y, x, &k); },
                     c.exact);
    check_map<double>(
        [&](double* y, const double* x, int64_t n) { const int k = static_cast<int>(n); c.doubles(y, x, &k); }, c.exact);
  }
  // A count of 0 or below touches nothing; the power takes its exponents first.
  float y[3] = {7, 7, 7};
  const float x[3] = {4, 9, 16};
  const int none = 0, negative = -2, three = 3;
  vvsqrtf(y, x, &none);
  vvexpf(y, x, &negative);
  EXPECT_EQ(std::vector<float>(y, y + 3), (std::vector<float>{7, 7, 7}));
  const float exponents[3] = {0.5f, 2, -1};
  vvpowf(y, exponents, x, &three);
  EXPECT_EQ(std::vector<float>(y, y + 3), (std::vector<float>{2, 81, 0.0625f}));
}

}  // namespace
}  // namespace tlv_test
