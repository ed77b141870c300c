// Vector signal processing: element-by-element functions of one or two
// vectors and scalars, clipping, interpolation between vectors, polynomials.
// Definitions in vDSP.h. Thread: any.
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "platform/accel/AccelLoops.h"

namespace tlv::accel {

namespace {

// ---- helpers ----

// Integer arithmetic modulo 2^32, as the vDSP integer forms define it.
int32_t wrap(uint32_t x) { return static_cast<int32_t>(x); }
// The negation is done in unsigned arithmetic because −INT32_MIN does not fit an int32_t and
// signed overflow is undefined. −7 gives 7, while INT32_MIN comes back unchanged, so the result
// can still be negative for that one input.
int32_t abs_wrapped(int32_t x) { return x < 0 ? wrap(0u - static_cast<uint32_t>(x)) : x; }
// Adds as unsigned so that an overflow wraps instead of being undefined: INT32_MAX + 1 gives
// INT32_MIN.
int32_t add_wrapped(int32_t x, int32_t y) { return wrap(static_cast<uint32_t>(x) + static_cast<uint32_t>(y)); }
// Quotients truncate towards zero, so −7 ÷ 2 gives −3. The two divisors that the machine or the
// language cannot handle for every x are taken out before the plain division.
int32_t divide_wrapped(int32_t x, int32_t y) {
  // Integer division by zero is undefined in C++, so a zero divisor has a defined result of 0
  // here.
  if (y == 0) return 0;
  if (y == -1) return wrap(0u - static_cast<uint32_t>(x));  // INT32_MIN ÷ −1 would trap
  return x / y;
}

// x − trunc(x) without a library call: below 2^23 (float) or 2^52 (double)
// the whole part is a conversion to an integer and back, which vectorises;
// from there up every value is whole. A NaN or infinity gives NaN.
template <class T>
T fraction(T x) {
  using Whole = std::conditional_t<std::is_same_v<T, float>, int32_t, int64_t>;
  // From this magnitude up the type has no fraction bits left. It also lies well inside the range
  // of Whole, so every value below it converts without overflow.
  constexpr T LIMIT = std::is_same_v<T, float> ? T(8388608.0) : T(4503599627370496.0);
  // Both infinities and NaN fail this comparison, so they take the same route as the large values.
  const bool small = std::fabs(x) < LIMIT;
  // Converting an out-of-range or NaN value to an integer is undefined, and a vectorised select
  // may compute both arms. Swapping in 0 first makes the conversion harmless in every lane.
  const T convertible = small ? x : T(0);  // only values in range are converted
  // The cast truncates towards zero, so the fraction keeps the sign of x: −2.75 has whole part −2
  // and leaves −0.75. For large x the whole part is x itself, which leaves 0, and infinity −
  // infinity leaves NaN.
  const T whole = small ? static_cast<T>(static_cast<Whole>(convertible)) : x;
  return x - whole;
}

// ---- algorithm ----

template <class T>
void tapered_merge(const T* a, Stride ia, const T* b, Stride ib, T* c, Stride ic, Length n) {
  // Has to come before n − 1 is formed, and means neither input is read for an empty vector.
  if (n == 0) return;
  // With one element the divisor n − 1 would be zero, so the result is defined as the start of the
  // taper, a[0]; b is not read.
  if (n == 1) {
    c[0] = a[0];
    return;
  }
  const T last = static_cast<T>(n - 1);
  // The weight of b grows from 0 at the first element to 1 at the last. With n = 5, a = 10 and b =
  // 20, element 1 is 10 + 10 · 1 / 4 = 12.5. Both inputs are read before the element is stored, so
  // c may be a or b with the same stride.
  for (Length i = 0; i < n; ++i) {
    const T x = at(a, ia, i);
    at(c, ic, i) = x + (at(b, ib, i) - x) * static_cast<T>(i) / last;
  }
}

// Clips to [low, high] and counts how many inputs lay strictly outside on each side; a value equal
// to a bound is not counted. A NaN fails both comparisons, so it passes through uncounted. The low
// test comes first, which matters if low > high: x = 5 with low = 8 and high = 3 gives 8 and adds
// to both counts.
template <class T>
void clip_counting(const T* a, Stride ia, T low, T high, T* d, Stride id, Length n, Length* nLow, Length* nHigh) {
  Length below = 0, above = 0;
  for (Length i = 0; i < n; ++i) {
    const T x = at(a, ia, i);
    // The comparison adds 0 or 1, which keeps the loop free of branches.
    below += x < low;
    above += x > high;
    at(d, id, i) = x < low ? low : x > high ? high : x;
  }
  // Either count pointer may be null when the caller does not want that number.
  if (nLow) *nLow = below;
  if (nHigh) *nHigh = above;
}

// Horner's rule a block of elements at a time, one coefficient per pass over
// the block, so each pass is a vector loop; the block's values are copied
// first, so a result may overwrite them.
template <class T>
void polynomial(const T* a, Stride ia, const T* b, Stride ib, T* c, Stride ic, Length n, Length degree) {
  // A fixed block keeps the working copies on the stack whatever n is, so nothing is allocated.
  constexpr Length BLOCK = 64;
  T x[BLOCK], r[BLOCK];
  for (Length start = 0; start < n; start += BLOCK) {
    // The last block may be short: n = 150 runs as 64, 64 and 22.
    const Length count = n - start < BLOCK ? n - start : BLOCK;
    // a[0] is the coefficient of the highest power, so it starts every running result. With degree
    // 0 the next loop does not run and the result is the constant a[0].
    for (Length k = 0; k < count; ++k) x[k] = at(b, ib, start + k), r[k] = a[0];
    // Reads degree + 1 coefficients in all. For a = {2, 3, 4} and x = 5 the running result goes 2,
    // 13, 69, which is 2·25 + 3·5 + 4. The coefficients are read again for every block, so c must
    // not overlap a.
    for (Length p = 1; p <= degree; ++p) {
      const T coefficient = at(a, ia, p);
      for (Length k = 0; k < count; ++k) r[k] = r[k] * x[k] + coefficient;
    }
    // Stored only after the last pass, when the block's inputs are no longer needed.
    for (Length k = 0; k < count; ++k) at(c, ic, start + k) = r[k];
  }
}

}  // namespace

}  // namespace tlv::accel

// ---- entry points ----

using namespace tlv::accel;

extern "C" {

// fabs only clears the sign bit, so −0 becomes +0.
void vDSP_vabs(const float* A, Stride IA, float* C, Stride IC, Length N) {
  map1(A, IA, C, IC, N, [](float x) { return std::fabs(x); });
}
void vDSP_vabsD(const double* A, Stride IA, double* C, Stride IC, Length N) {
  map1(A, IA, C, IC, N, [](double x) { return std::fabs(x); });
}
// Passes INT32_MIN through unchanged, as abs_wrapped does.
void vDSP_vabsi(const int32_t* A, Stride IA, int32_t* C, Stride IC, Length N) { map1(A, IA, C, IC, N, abs_wrapped); }

// The fraction carries the sign of its input: −1.25 gives −0.25, not 0.75.
void vDSP_vfrac(const float* A, Stride IA, float* C, Stride IC, Length N) {
  map1(A, IA, C, IC, N, fraction<float>);
}
void vDSP_vfracD(const double* A, Stride IA, double* C, Stride IC, Length N) {
  map1(A, IA, C, IC, N, fraction<double>);
}

// The scalar is read once before the loop, so C may overlap B without the addend changing part
// way. The other scalar forms below do the same.
void vDSP_vsadd(const float* A, Stride IA, const float* B, float* C, Stride IC, Length N) {
  const float b = *B;
  map1(A, IA, C, IC, N, [b](float x) { return x + b; });
}
void vDSP_vsaddD(const double* A, Stride IA, const double* B, double* C, Stride IC, Length N) {
  const double b = *B;
  map1(A, IA, C, IC, N, [b](double x) { return x + b; });
}
void vDSP_vsaddi(const int32_t* A, Stride IA, const int32_t* B, int32_t* C, Stride IC, Length N) {
  const int32_t b = *B;
  map1(A, IA, C, IC, N, [b](int32_t x) { return add_wrapped(x, b); });
}

// Divides each element rather than multiplying by 1 / b, which would round twice. A zero b gives
// infinities or NaN, unlike the integer form.
void vDSP_vsdiv(const float* A, Stride IA, const float* B, float* C, Stride IC, Length N) {
  const float b = *B;
  map1(A, IA, C, IC, N, [b](float x) { return x / b; });
}
void vDSP_vsdivD(const double* A, Stride IA, const double* B, double* C, Stride IC, Length N) {
  const double b = *B;
  map1(A, IA, C, IC, N, [b](double x) { return x / b; });
}
// A zero divisor fills C with zeros, by way of divide_wrapped.
void vDSP_vsdivi(const int32_t* A, Stride IA, const int32_t* B, int32_t* C, Stride IC, Length N) {
  const int32_t b = *B;
  map1(A, IA, C, IC, N, [b](int32_t x) { return divide_wrapped(x, b); });
}

void vDSP_vsmul(const float* A, Stride IA, const float* B, float* C, Stride IC, Length N) {
  const float b = *B;
  map1(A, IA, C, IC, N, [b](float x) { return x * b; });
}
void vDSP_vsmulD(const double* A, Stride IA, const double* B, double* C, Stride IC, Length N) {
  const double b = *B;
  map1(A, IA, C, IC, N, [b](double x) { return x * b; });
}

// Narrowing rounds to a neighbouring float, so a trip through vDSP_vspdp does not restore a value
// such as 0.1.
void vDSP_vdpsp(const double* A, Stride IA, float* C, Stride IC, Length N) {
  map1(A, IA, C, IC, N, [](double x) { return static_cast<float>(x); });
}
// Exact, since every float is also a double.
void vDSP_vspdp(const float* A, Stride IA, double* C, Stride IC, Length N) {
  map1(A, IA, C, IC, N, [](float x) { return static_cast<double>(x); });
}

void vDSP_vadd(const float* A, Stride IA, const float* B, Stride IB, float* C, Stride IC, Length N) {
  map2(A, IA, B, IB, C, IC, N, [](float a, float b) { return a + b; });
}
void vDSP_vaddD(const double* A, Stride IA, const double* B, Stride IB, double* C, Stride IC, Length N) {
  map2(A, IA, B, IB, C, IC, N, [](double a, double b) { return a + b; });
}
// B comes first in the parameter list but is the one subtracted, so map2 is given A and B the
// other way round: A = 5 and B = 3 give 2. Calls must keep this order.
void vDSP_vsub(const float* B, Stride IB, const float* A, Stride IA, float* C, Stride IC, Length N) {
  map2(A, IA, B, IB, C, IC, N, [](float a, float b) { return a - b; });
}
void vDSP_vsubD(const double* B, Stride IB, const double* A, Stride IA, double* C, Stride IC, Length N) {
  map2(A, IA, B, IB, C, IC, N, [](double a, double b) { return a - b; });
}
void vDSP_vmul(const float* A, Stride IA, const float* B, Stride IB, float* C, Stride IC, Length N) {
  map2(A, IA, B, IB, C, IC, N, [](float a, float b) { return a * b; });
}
void vDSP_vmulD(const double* A, Stride IA, const double* B, Stride IB, double* C, Stride IC, Length N) {
  map2(A, IA, B, IB, C, IC, N, [](double a, double b) { return a * b; });
}
// Takes the divisor B first, like vDSP_vsub, and gives A / B. Zeros in B are not tested for and
// give infinities or NaN.
void vDSP_vdiv(const float* B, Stride IB, const float* A, Stride IA, float* C, Stride IC, Length N) {
  map2(A, IA, B, IB, C, IC, N, [](float a, float b) { return a / b; });
}
void vDSP_vdivD(const double* B, Stride IB, const double* A, Stride IA, double* C, Stride IC, Length N) {
  map2(A, IA, B, IB, C, IC, N, [](double a, double b) { return a / b; });
}
// B's element is the result whenever the comparison is false. A NaN in A therefore yields B's
// number, while a NaN in B is passed on.
void vDSP_vmax(const float* A, Stride IA, const float* B, Stride IB, float* C, Stride IC, Length N) {
  map2(A, IA, B, IB, C, IC, N, [](float a, float b) { return a > b ? a : b; });
}
void vDSP_vmaxD(const double* A, Stride IA, const double* B, Stride IB, double* C, Stride IC, Length N) {
  map2(A, IA, B, IB, C, IC, N, [](double a, double b) { return a > b ? a : b; });
}
// The result is the larger magnitude and not the signed element it came from: −5 and 3 give 5.
void vDSP_vmaxmg(const float* A, Stride IA, const float* B, Stride IB, float* C, Stride IC, Length N) {
  map2(A, IA, B, IB, C, IC, N, [](float a, float b) {
    a = std::fabs(a), b = std::fabs(b);
    return a > b ? a : b;
  });
}
void vDSP_vmaxmgD(const double* A, Stride IA, const double* B, Stride IB, double* C, Stride IC, Length N) {
  map2(A, IA, B, IB, C, IC, N, [](double a, double b) {
    a = std::fabs(a), b = std::fabs(b);
    return a > b ? a : b;
  });
}
// As in vDSP_vmax, a false comparison picks B's element, which settles the NaN cases.
void vDSP_vmin(const float* A, Stride IA, const float* B, Stride IB, float* C, Stride IC, Length N) {
  map2(A, IA, B, IB, C, IC, N, [](float a, float b) { return a < b ? a : b; });
}
void vDSP_vminD(const double* A, Stride IA, const double* B, Stride IB, double* C, Stride IC, Length N) {
  map2(A, IA, B, IB, C, IC, N, [](double a, double b) { return a < b ? a : b; });
}
void vDSP_vminmg(const float* A, Stride IA, const float* B, Stride IB, float* C, Stride IC, Length N) {
  map2(A, IA, B, IB, C, IC, N, [](float a, float b) {
    a = std::fabs(a), b = std::fabs(b);
    return a < b ? a : b;
  });
}
void vDSP_vminmgD(const double* A, Stride IA, const double* B, Stride IB, double* C, Stride IC, Length N) {
  map2(A, IA, B, IB, C, IC, N, [](double a, double b) {
    a = std::fabs(a), b = std::fabs(b);
    return a < b ? a : b;
  });
}
// The squares are formed in the element type, so 3 and 4 give 5, but float components above about
// 1.8e19 give infinity.
void vDSP_vdist(const float* A, Stride IA, const float* B, Stride IB, float* C, Stride IC, Length N) {
  map2(A, IA, B, IB, C, IC, N, [](float a, float b) { return std::sqrt(a * a + b * b); });
}
void vDSP_vdistD(const double* A, Stride IA, const double* B, Stride IB, double* C, Stride IC, Length N) {
  map2(A, IA, B, IB, C, IC, N, [](double a, double b) { return std::sqrt(a * a + b * b); });
}
// C begins as A and ends as B, with the mix changing evenly over N.
void vDSP_vtmerg(const float* A, Stride IA, const float* B, Stride IB, float* C, Stride IC, Length N) {
  tapered_merge(A, IA, B, IB, C, IC, N);
}
void vDSP_vtmergD(const double* A, Stride IA, const double* B, Stride IB, double* C, Stride IC, Length N) {
  tapered_merge(A, IA, B, IB, C, IC, N);
}

// B and C are single bounds here, low and high, and the result goes to D. The bounds are passed by
// value, so writing D cannot alter them during the run.
void vDSP_vclipc(const float* A, Stride IA, const float* B, const float* C, float* D, Stride ID, Length N,
                 Length* NLow, Length* NHigh) {
  clip_counting(A, IA, *B, *C, D, ID, N, NLow, NHigh);
}
void vDSP_vclipcD(const double* A, Stride IA, const double* B, const double* C, double* D, Stride ID, Length N,
                  Length* NLow, Length* NHigh) {
  clip_counting(A, IA, *B, *C, D, ID, N, NLow, NHigh);
}

// C points to one weight shared by all elements: 0 gives A, and 0.25 between 10 and 20 gives 12.5.
// It is not limited to 0…1, so 1.5 extrapolates to 25.
void vDSP_vintb(const float* A, Stride IA, const float* B, Stride IB, const float* C, float* D, Stride ID,
                Length N) {
  const float t = *C;
  map2(A, IA, B, IB, D, ID, N, [t](float a, float b) { return a + t * (b - a); });
}
void vDSP_vintbD(const double* A, Stride IA, const double* B, Stride IB, const double* C, double* D, Stride ID,
                 Length N) {
  const double t = *C;
  map2(A, IA, B, IB, D, ID, N, [t](double a, double b) { return a + t * (b - a); });
}

// A holds P + 1 coefficients, highest power first and IA apart; B holds the N points. P is the
// degree and not the number of coefficients.
void vDSP_vpoly(const float* A, Stride IA, const float* B, Stride IB, float* C, Stride IC, Length N, Length P) {
  polynomial(A, IA, B, IB, C, IC, N, P);
}
void vDSP_vpolyD(const double* A, Stride IA, const double* B, Stride IB, double* C, Stride IC, Length N,
                 Length P) {
  polynomial(A, IA, B, IB, C, IC, N, P);
}

}  // extern "C"
