// Conversions between the interpreter's numeric kinds, and the two parts of a
// rational. Values that have no result in the kind asked for (NaN, beyond 64
// bits) are refused with an error line and #f.
// Thread: executer of the calling process.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "NativeScheme/NativeScheme.h"
#include "NumericNatives/NumericSupport.h"
#include "scheme/native_args.h"

namespace tlv {

namespace {

// Seven decimal places survive "real->rational".
constexpr int64_t PLACES = 10000000;

// The argument when it is a number; null after a report.
cell* number_argument(const char* who, cell* args) {
  cell* x = tlv::argument(args, 0);
  if (is_number(x)) return x;
  numeric::report("%s: the argument is not a number", who);
  return nullptr;
}

// A real as error lines show it: every digit it has, NaN by name.
std::string real_text(double x) {
  if (std::isnan(x)) return "NaN";
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", x);
  return text;
}

int64_t gcd_with_places(__int128 v) {
  int64_t a = PLACES, b = static_cast<int64_t>(v % PLACES);
  if (b < 0) b = -b;
  while (b != 0) {
    const int64_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

}  // namespace

// An integer's value as a real: reals are truncated toward zero, rationals
// divided with truncation.
cell* NativeScheme::integerToReal(scheme* sc, cell* args) {
  cell* x = number_argument("integer->real", args);
  if (!x) return sc->F;
  if (num_kind(x) == NUM_REAL) return mk_real(sc, std::trunc(x->_object._number.rvalue));
  return mk_real(sc, static_cast<double>(ivalue(x)));
}

// Truncated toward zero; an integer stays exactly as it is.
cell* NativeScheme::realToInteger(scheme* sc, cell* args) {
  cell* x = number_argument("real->integer", args);
  if (!x) return sc->F;
  int64_t v = 0;
  if (!numeric::truncated_integer(x, &v)) {
    numeric::report("real->integer: %s has no 64-bit integer value", real_text(rvalue(x)).c_str());
    return sc->F;
  }
  return mk_integer(sc, v);
}

cell* NativeScheme::rationalToReal(scheme* sc, cell* args) {
  cell* x = number_argument("rational->real", args);
  return x ? mk_real(sc, rvalue(x)) : sc->F;
}

// The whole part p and seven decimal places f of x make (p·10⁷ + f)/10⁷; the
// numerator is formed in 128 bits and reduced by its common divisor with 10⁷
// before it must fit in 64.
cell* NativeScheme::realToRational(scheme* sc, cell* args) {
  const char* who = "real->rational";
  cell* x = number_argument(who, args);
  if (!x) return sc->F;
  int64_t p = 0, f = 0;
  if (!numeric::truncated_integer(x, &p)) {
    numeric::report("%s: %s has no 64-bit whole part", who, real_text(rvalue(x)).c_str());
    return sc->F;
  }
  if (!is_integer(x)) f = static_cast<int64_t>((rvalue(x) - static_cast<double>(p)) * static_cast<double>(PLACES));
  const __int128 numerator = static_cast<__int128>(p) * PLACES + f;
  const int64_t g = gcd_with_places(numerator);
  const __int128 reduced = numerator / g;
  if (reduced > INT64_MAX || reduced < INT64_MIN) {
    numeric::report("%s: %s needs a numerator beyond 64 bits", who, real_text(rvalue(x)).c_str());
    return sc->F;
  }
  return mk_rational(sc, static_cast<int64_t>(reduced), PLACES / g);
}

cell* NativeScheme::getNumerator(scheme* sc, cell* args) {
  cell* x = tlv::argument(args, 0);
  if (!is_number(x) || !is_rational(x)) return sc->F;
  return mk_integer(sc, x->_object._number.ratvalue.n);
}

cell* NativeScheme::getDenominator(scheme* sc, cell* args) {
  cell* x = tlv::argument(args, 0);
  if (!is_number(x) || !is_rational(x)) return sc->F;
  return mk_integer(sc, x->_object._number.ratvalue.d);
}

}  // namespace tlv
