// "gfx:veclib": every op code on buffers of exactly n elements against libm
// (float codes on floats, double codes on doubles, so a mix-up is refused or
// wrong), the power in place over its bases, and every refusal with its line,
// writing nothing.
#include <cmath>

#include "DispatchFixture.h"

namespace tlv_test {
namespace {

struct veclib_case {
  int code;  // the float code; the double one follows it
  double (*f)(double);
  std::vector<double> x;
  const char* why;
};

class VecLibDispatchTest : public DispatchTest {};

TEST_F(VecLibDispatchTest, EveryCodeAgainstLibm) {
  const veclib_case cases[] = {
      {0, [](double x) { return std::exp(x); }, {0.5, -1, 2}, "exp"},
      {2, [](double x) { return std::log(x); }, {0.5, 1, 20}, "log"},
      {4, [](double x) { return std::log10(x); }, {0.5, 1000, 20}, "log10"},
      {8, [](double x) { return std::sin(x); }, {0.5, -1, 1e6}, "sin"},
      {10, [](double x) { return std::cos(x); }, {0.5, -1, 3}, "cos"},
      {12, [](double x) { return std::tan(x); }, {0.5, -1, 3}, "tan"},
      {14, [](double x) { return std::sinh(x); }, {0.5, -1, 3}, "sinh"},
      {16, [](double x) { return std::cosh(x); }, {0.5, -1, 3}, "cosh"},
      {18, [](double x) { return std::tanh(x); }, {0.5, -1, 3}, "tanh"},
      {20, [](double x) { return 1 / x; }, {0.5, -4, 3}, "rec"},
      {22, [](double x) { return std::sqrt(x); }, {0.25, 4, 2}, "sqrt"},
      {24, [](double x) { return std::ceil(x); }, {0.5, -1.5, 3}, "ceil"},
      {26, [](double x) { return std::floor(x); }, {0.5, -1.5, 3}, "floor"},
  };
  for (const veclib_case& c : cases) {
    for (int k = 0; k < 2; k++) {
      SCOPED_TRACE(std::string(c.why) + (k ? " (doubles)" : " (floats)"));
      const std::string request = "(gfx:veclib " + std::to_string(c.code + k) + " out in 3)";
      NSMutableData* out;
      if (k) {
        exact("in", c.x);
        out = exact("out", std::vector<double>(3, 0));
      } else {
        exact("in", std::vector<float>(c.x.begin(), c.x.end()));
        out = exact("out", std::vector<float>(3, 0));
      }
      check({{request, "#t", "", c.why}});
      for (size_t i = 0; i < 3; i++) {
        if (k) {
          const double want = c.f(c.x[i]);
          EXPECT_NEAR(elements<double>(out)[i], want, 1e-15 * std::fabs(want)) << i;
        } else {
          const double want = c.f(static_cast<float>(c.x[i]));
          EXPECT_NEAR(elements<float>(out)[i], want, 1.2e-7 * std::fabs(want)) << i;
        }
      }
    }
  }
}

TEST_F(VecLibDispatchTest, ThePowerReplacesItsBasesAndRealsAreIgnored) {
  NSMutableData* b = exact("b", std::vector<float>{2, 3, 4, 5});
  exact("e", std::vector<float>{2, 2, 0.5f});
  NSMutableData* bd = exact("bd", std::vector<double>{2, 3, 4});
  exact("ed", std::vector<double>{10, -1, 1.5});
  NSMutableData* out = exact("out", std::vector<float>(4, 0));
  exact("in", std::vector<float>{1, 4, 9, 16});
  check({
      {"(gfx:veclib 6 b e 3)", "#t", "", "floats: bases 2 3 4, exponents 2 2 0.5"},
      {"(gfx:veclib 7 bd ed 3)", "#t", "", "doubles"},
      {"(gfx:veclib 22 out in 4 2.0)", "#t", "", "the real is accepted and not used"},
      {"(gfx:veclib 23 bd bd 3)", "#t", "", "in place"},
  });
  EXPECT_EQ(elements<float>(b), (std::vector<float>{4, 9, 2, 5}));
  const std::vector<double> roots = {32, std::sqrt(1.0 / 3), std::sqrt(8.0)};  // of 2^10, 3^-1, 4^1.5
  for (size_t i = 0; i < 3; i++) EXPECT_NEAR(elements<double>(bd)[i], roots[i], 1e-15 * roots[i]) << i;
  EXPECT_EQ(elements<float>(out), (std::vector<float>{1, 2, 3, 4}));
}

TEST_F(VecLibDispatchTest, RefusalsWriteNothing) {
  NSMutableData* out = exact("out", std::vector<float>(4, 7));
  NSMutableData* in = exact("in", std::vector<float>{1, 4, 9, 16});
  NSMutableData* parent = guarded("g", std::vector<float>{1, 2, 3, 4});
  bitmap("bitmap", 1, 1, 8, 1);
  ASSERT_EQ(reply("(define ro (objc:call out \"copy\"))"), "ro");
  check_refusals(
      {
          {"(gfx:veclib 28 out in 4)", "Bad function type selection for vec", "code 28"},
          {"(gfx:veclib -1 out in 4)", "Bad function type selection for vec", "code -1"},
          {"(gfx:veclib 22 out in 5)", "gfx:veclib 22: the result (buffer 0) holds 4 floats, 5 needed",
           "one element past the result"},
          {"(gfx:veclib 22 g in 5)", "gfx:veclib 22: the result (buffer 0) holds 4 floats, 5 needed",
           "past a window in guard bytes"},
          {"(gfx:veclib 23 out in 4)", "gfx:veclib 23: the result (buffer 0) holds 2 doubles, 4 needed",
           "the double code counts doubles"},
          {"(gfx:veclib 6 in out 5)", "gfx:veclib 6: the bases (buffer 0) holds 4 floats, 5 needed", "the power"},
          {"(gfx:veclib 22 ro in 4)", "Bad Type: output must be NSMutableData", "an immutable copy as the result"},
          {"(gfx:veclib 22 bitmap in 4)", "Bad Type: Must be NSData", "an object that is no data"},
          {"(gfx:veclib 22 out in)", "vec op 22 needs 2 buffers, 1 integers, 0 reals", "no count"},
          {"(gfx:veclib 22 out 4)", "vec op 22 needs 2 buffers, 1 integers, 0 reals", "no input"},
          {"(gfx:veclib 22 out in -1)", "gfx:veclib 22: n = -1 is outside 0 to 2147483647", "a negative count"},
          {"(gfx:veclib 22 out in 4294967300)", "gfx:veclib 22: n = 4294967300 is outside 0 to 2147483647",
           "2^32 + 4 is not cut to 4"},
      },
      {out, in, parent});
  EXPECT_TRUE(guards_intact(parent));
}

}  // namespace
}  // namespace tlv_test
