// Numbers: the result kind of two operands, division, comparison, gcd,
// reduced rationals and eqv.
// Thread: owner of the interpreter (only the constructors touch it).
#include "scheme/num.h"

#include "scheme/heap.h"
#include "scheme/scheme.h"



// Exact operands give an unreduced ratio: 1/2 by 3 is (1*1)/(2*3), and 6 by 4 stays 6/4 until
// mk_number passes it to mk_rational, which makes it 3/2. Two integers need a non-zero b, since
// wrap_rem divides by it.
num num_div(num a, num b) {
  switch (num_result_kind(a, b)) {
    case NUM_REAL: return num_of_real(num_rvalue(a) / num_rvalue(b));
    case NUM_RATIONAL: {
      int64_t na, da, nb, db;
      num_parts(a, na, da);
      num_parts(b, nb, db);
      return num_of_ratio(wrap_mul(na, db), wrap_mul(da, nb));
    }
    case NUM_INTEGER: {
      int64_t x = a.value.ivalue, y = b.value.ivalue;
      if (wrap_rem(x, y) != 0) return num_of_ratio(x, y);
      num r{};
      r.num_type = NUM_INTEGER;
      r.value.ivalue = wrap_quot(x, y);
      return r;
    }
    default: return num_of_real(0);
  }
}

int num_eq(num a, num b) {
  switch (num_result_kind(a, b)) {
    case NUM_REAL: return num_rvalue(a) == num_rvalue(b);
    case NUM_INTEGER: return a.value.ivalue == b.value.ivalue;
    case NUM_RATIONAL: {
      // Parts are compared one by one, so both ratios must be reduced with the sign on the
      // numerator, as mk_rational leaves them: 1/2 and 2/4 would differ.
      if (a.num_type == NUM_RATIONAL && b.num_type == NUM_RATIONAL)
        return a.value.ratvalue.n == b.value.ratvalue.n && a.value.ratvalue.d == b.value.ratvalue.d;
      if (a.num_type == NUM_RATIONAL) return a.value.ratvalue.n == wrap_mul(b.value.ivalue, a.value.ratvalue.d);
      return b.value.ratvalue.n == wrap_mul(a.value.ivalue, b.value.ratvalue.d);
    }
    default: return 0;
  }
}

namespace {
bool both_integers(const num& a, const num& b) { return a.num_type == NUM_INTEGER && b.num_type == NUM_INTEGER; }
// Integers are compared exactly, because as doubles two different values beyond 2^53 can round to
// the same number.
bool less(const num& a, const num& b) {
  return both_integers(a, b) ? a.value.ivalue < b.value.ivalue : num_rvalue(a) < num_rvalue(b);
}
}  // namespace

int num_lt(num a, num b) { return less(a, b); }
int num_gt(num a, num b) { return less(b, a); }
int num_le(num a, num b) { return !less(b, a); }
int num_ge(num a, num b) { return !less(a, b); }

// The result can be negative, as remainders keep the sign of the dividend: gcd(-6, 4) goes through
// 4, then -2, and answers -2. Callers must settle the sign themselves.
int64_t gcd(int64_t a, int64_t b) {
  int64_t x = a > b ? a : b;
  int64_t y = a > b ? b : a;
  if (y == 0) return x;
  for (;;) {
    int64_t r = wrap_rem(x, y);
    if (r == 0) return y;
    x = y;
    y = r;
  }
}

cell* mk_rational(scheme* sc, int64_t n, int64_t d) {
  if (d == 0) {
    _Error_1(sc, "Cannot make rational with 0 denominator", sc->NIL,
                 sc->code && !is_fixnum(sc->code) ? static_cast<int32_t>(sc->code->_size) : 0, 0);
    return sc->NIL;
  }
  if (n == 0) return mk_integer(sc, 0);
  int64_t g = gcd(n, d);
  // The sign lives on the numerator, so the printed form reads back as a
  // number. A reduced denominator of -2^63 has no positive form: answer the
  // real of the quotient instead.
  if (wrap_quot(d, g) == INT64_MIN || (d == INT64_MIN && g == -1))
    return mk_real(sc, static_cast<double>(n) / static_cast<double>(d));
  n = wrap_quot(n, g);
  d = wrap_quot(d, g);
  // A negative g can turn the denominator negative: -6/4 with g = -2 becomes 3/-2, and this step
  // makes it -3/2. The test above has ruled out INT64_MIN for d, so plain negation cannot
  // overflow.
  if (d < 0) {
    n = wrap_neg(n);
    d = -d;
  }
  cell* c = new_cell(sc, CELL_ATOM | CELL_NUMBER, sc->NIL, sc->NIL);
  set_nvalue(c, num_of_ratio(n, d));
  return c;
}

cell* mk_number(scheme* sc, num n) {
  switch (n.num_type) {
    case NUM_INTEGER: return mk_integer(sc, n.value.ivalue);
    case NUM_REAL: return mk_real(sc, n.value.rvalue);
    case NUM_RATIONAL: return mk_rational(sc, n.value.ratvalue.n, n.value.ratvalue.d);
    default: return sc->NIL;
  }
}

// Strings are equal only when they share the same text buffer, whatever their contents. Numbers
// compare by value across kinds, so 2 and 2.0 are eqv.
int eqv(cell* a, cell* b) {
  switch (pointer_type(a)) {
    case CELL_STRING: return is_string(b) && a->_object._string._svalue == b->_object._string._svalue;
    case CELL_NUMBER: return is_number(b) && num_eq(nvalue(a), nvalue(b));
    case CELL_CHARACTER: return is_character(b) && charvalue(a) == charvalue(b);
    case CELL_PROC: return is_proc(b) && ivalue(a) == ivalue(b);
    default: return a == b;
  }
}
