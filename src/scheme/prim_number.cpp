// The numeric primitives: arithmetic folds over the three kinds, division,
// quotient, remainder, modulo, comparisons, and the transcendental and
// rounding functions.
// Thread: owner of the interpreter.
#include <cmath>
#include <cstdio>

#include "scheme/eval.h"
#include "scheme/scheme_hooks.h"
#include "scheme/num.h"

namespace {

// Computes the numeric primitives by two routes that must give equal answers. opexe_number first
// asks ev_primitive_of_list for a ready value; on null it runs the full primitive, which walks
// sc->args and ends in _s_return or an error step. prim_number_direct and prim_number_two_integers
// only compute: they return a cell, or null to leave the work and any error report to the full
// primitive. Both routes share combine, integer_remainder, integer_modulo and relation_of, so a
// change there reaches both.
enum fold_op { ADD, SUB, MUL };

// The kind of the two operands together picks the arithmetic. Integer steps use the wrap_ helpers
// because plain signed overflow is undefined in C++. Ratios are cross-multiplied: for 1/2 + 1/3,
// left is 1*3 = 3, right is 1*2 = 2, and the result is 5 over 6.
num combine(fold_op op, const num& a, const num& b) {
  switch (num_result_kind(a, b)) {
    case NUM_REAL: {
      double x = num_rvalue(a), y = num_rvalue(b);
      return num_of_real(op == ADD ? x + y : op == SUB ? x - y : x * y);
    }
    case NUM_INTEGER: {
      int64_t x = a.value.ivalue, y = b.value.ivalue;
      return num_of_integer(op == ADD ? wrap_add(x, y) : op == SUB ? wrap_sub(x, y) : wrap_mul(x, y));
    }
    default: {
      int64_t na, da, nb, db;
      num_parts(a, na, da);
      num_parts(b, nb, db);
      // A product needs no common denominator, so it leaves before the cross products are formed.
      if (op == MUL) return num_of_ratio(wrap_mul(na, nb), wrap_mul(da, db));
      int64_t left = wrap_mul(na, db), right = wrap_mul(nb, da);
      return num_of_ratio(op == ADD ? wrap_add(left, right) : wrap_sub(left, right), wrap_mul(da, db));
    }
  }
}

// The accumulator's kind may change on the way, since combine chooses it anew at each argument. An
// empty list gives the starting value back.
cell* fold(scheme* sc, fold_op op, num acc, cell* args) {
  for (cell* x = args; is_pair(x); x = cdr(x)) acc = combine(op, acc, nvalue(car(x)));
  return _s_return(sc, mk_number(sc, acc));
}

// The bounds are exclusive: zero of either sign and a value as small as 1e-310 count as zero,
// 2.2250738585072014e-308 itself does not. NaN fails both comparisons and so is not zero.
bool counts_as_zero(const num& n) {
  double d = num_rvalue(n);
  return d > -2.2250738585072014e-308 && d < 2.2250738585072014e-308;
}

// Returns the error step, so a caller must return it at once and not go on to divide.
cell* division_by_zero(scheme* sc, const char* message) {
  scheme_stdout("DIV BY ZERO ERROR");
  return Error_0(sc, message);
}

// A single argument is divided into 1, so (/ 4) is the reciprocal of 4. With several, the first is
// the start: (/ 12 3 2) goes 12, 4, 2. Every divisor is tested before its own division, real ones
// too.
cell* op_divide(scheme* sc) {
  cell* x = sc->args;
  num acc = num_of_integer(1);
  if (cdr(x) != sc->NIL) {
    acc = nvalue(car(x));
    x = cdr(x);
  }
  for (; is_pair(x); x = cdr(x)) {
    num d = nvalue(car(x));
    if (counts_as_zero(d)) return division_by_zero(sc, "/: division by zero");
    acc = num_div(acc, d);
  }
  return _s_return(sc, mk_number(sc, acc));
}

// Same shape as op_divide on integer values: (quotient 100 7 2) goes 100, 14, 7, and a single
// argument divides 1.
cell* op_quotient(scheme* sc) {
  cell* x = sc->args;
  int64_t acc = 1;
  if (cdr(x) != sc->NIL) {
    acc = ivalue(car(x));
    x = cdr(x);
  }
  for (; is_pair(x); x = cdr(x)) {
    int64_t d = ivalue(car(x));
    if (d == 0) return division_by_zero(sc, "quotient: division by zero");
    acc = wrap_quot(acc, d);
  }
  return _s_return(sc, mk_integer(sc, acc));
}

// The remainder of a by b (not 0), with the sign of a.
int64_t integer_remainder(int64_t a, int64_t b) {
  int64_t r = wrap_rem(a, b);
  // The lowest 64-bit integer has no positive counterpart, hence wrap_neg instead of a plain
  // minus.
  int64_t magnitude = b < 0 ? wrap_neg(b) : b;
  // This line and the next act only when r has the sign opposite to a: for a = -7 and b = 3, an r
  // of 2 becomes 2 - 3 = -1. A zero r passes both unchanged.
  if (r > 0 && a < 0) r = wrap_sub(r, magnitude);
  if (r < 0 && a > 0) r = wrap_add(r, magnitude);
  return r;
}

// The modulo of a by b (not 0), with the sign of b.
int64_t integer_modulo(int64_t a, int64_t b) {
  int64_t r = wrap_rem(a, b);
  // A remainder of -1 for -7 by 3 becomes 2, and 1 for 7 by -3 becomes -2. Zero is exempt, or an
  // exact division would answer b.
  if (r != 0 && ((r < 0) != (b < 0))) r = wrap_add(r, b);
  return r;
}

// Reduces both arguments to integers first, whereas op_modulo keeps their kinds.
cell* op_remainder(scheme* sc) {
  int64_t a = ivalue(car(sc->args)), b = ivalue(car(cdr(sc->args)));
  if (b == 0) return division_by_zero(sc, "remainder: division by zero");
  return _s_return(sc, mk_integer(sc, integer_remainder(a, b)));
}

cell* op_modulo(scheme* sc) {
  num a = nvalue(car(sc->args)), b = nvalue(car(cdr(sc->args)));
  if (counts_as_zero(b)) return division_by_zero(sc, "modulo: division by zero");
  switch (num_result_kind(a, b)) {
    case NUM_REAL: return _s_return(sc, mk_real(sc, std::fmod(num_rvalue(a), num_rvalue(b))));
    case NUM_INTEGER: return _s_return(sc, mk_integer(sc, integer_modulo(a.value.ivalue, b.value.ivalue)));
    default: {
      // For ratios, the fractional part of a/b is scaled back by b. With a = 7/2 and b = 3/2, q is
      // 7/3, f is 1, and 3/2 * 1/3 gives 1/2.
      num q = num_div(a, b);
      int64_t qn, qd;
      num_parts(q, qn, qd);
      // wrap_rem below divides by qd, so a zero denominator is reported just like a zero b.
      if (qd == 0) return division_by_zero(sc, "modulo: division by zero");
      int64_t f = wrap_rem(qn, qd);
      return _s_return(sc, mk_number(sc, combine(MUL, b, num_of_ratio(f, qd))));
    }
  }
}

// Nonzero means that the relation holds.
typedef int (*num_relation)(num, num);

// The relation of a comparison primitive.
num_relation relation_of(int32_t op) {
  switch (op) {
    case OP_NUMEQ: return num_eq;
    case OP_LESS: return num_lt;
    case OP_GRE: return num_gt;
    case OP_LEQ: return num_le;
    // Stands for OP_GEQ; callers pass only the five comparison opcodes.
    default: return num_ge;
  }
}

// Must map opcodes as relation_of does, with the last arm again standing for OP_GEQ.
bool integer_relation(int32_t op, int64_t a, int64_t b) {
  return op == OP_NUMEQ ? a == b : op == OP_LESS ? a < b : op == OP_GRE ? a > b : op == OP_LEQ ? a <= b : a >= b;
}

fold_op fold_of(int32_t op) { return op == OP_ADD ? ADD : op == OP_SUB ? SUB : MUL; }

// Uses the same helpers as the integer case of combine, so both wrap alike.
int64_t integer_fold(int32_t op, int64_t a, int64_t b) {
  return op == OP_ADD ? wrap_add(a, b) : op == OP_SUB ? wrap_sub(a, b) : wrap_mul(a, b);
}

// Compares neighbours and stops at the first pair that fails: (< 1 3 2) passes 1 and 3, then fails
// on 3 and 2. A single argument has no pair and answers true.
cell* op_compare(scheme* sc, num_relation relation) {
  for (cell* x = sc->args; is_pair(cdr(x)); x = cdr(x))
    if (!relation(nvalue(car(x)), nvalue(car(cdr(x))))) return _s_return(sc, sc->F);
  return _s_return(sc, sc->T);
}

// Takes the nearer whole number, and on a tie the even one: 2.5 gives 2, 3.5 gives 4, -2.5 gives
// -2. For a whole x, f and c are equal, so the tie rule is harmless.
double round_half_even(double x) {
  double f = std::floor(x), c = std::ceil(x);
  double df = x - f, dc = c - x;
  if (df < dc) return f;
  if (dc < df) return c;
  return std::fmod(f, 2.0) == 0 ? f : c;
}

cell* real_result(scheme* sc, double v) { return _s_return(sc, mk_real(sc, v)); }

}  // namespace

cell* opexe_number(scheme* sc, int32_t op) {
  // The common cases, answered as the step-free form answers them.
  if (cell* v = ev_primitive_of_list(sc, op, sc->args)) return _s_return(sc, v);
  cell* x = car(sc->args);
  switch (op) {
    case OP_INEXACT2EXACT: {
      num n = nvalue(x);
      if (n.num_type == NUM_INTEGER) return _s_return(sc, x);
      // Infinity equals its own truncation and is caught by the range test; NaN equals nothing, so
      // it ends as not integral, as do 2.5 and any rational.
      if (n.num_type == NUM_REAL && n.value.rvalue == std::trunc(n.value.rvalue)) {
        // Beyond 64 bits there is no integer to give (the conversion would be undefined).
        if (n.value.rvalue < -9223372036854775808.0 || n.value.rvalue >= 9223372036854775808.0)
          return Error_1(sc, "inexact->exact: out of range:", x);
        // The upper bound is excluded above because 2^63 does not fit, while -2^63 does.
        return _s_return(sc, mk_integer(sc, static_cast<int64_t>(n.value.rvalue)));
      }
      return Error_1(sc, "inexact->exact: not integral:", x);
    }
    case OP_EXP: return real_result(sc, std::exp(rvalue(x)));
    case OP_LOG: return real_result(sc, std::log(rvalue(x)));
    case OP_SIN: return real_result(sc, std::sin(rvalue(x)));
    case OP_COS: return real_result(sc, std::cos(rvalue(x)));
    case OP_TAN: return real_result(sc, std::tan(rvalue(x)));
    case OP_ASIN: return real_result(sc, std::asin(rvalue(x)));
    case OP_ACOS: return real_result(sc, std::acos(rvalue(x)));
    case OP_ATAN:
      // With two arguments atan2 uses both signs to find the quadrant, which a quotient alone
      // would lose.
      if (cdr(sc->args) == sc->NIL) return real_result(sc, std::atan(rvalue(x)));
      return real_result(sc, std::atan2(rvalue(x), rvalue(car(cdr(sc->args)))));
    case OP_SQRT: return real_result(sc, std::sqrt(rvalue(x)));
    case OP_EXPT: return real_result(sc, std::pow(rvalue(x), rvalue(car(cdr(sc->args)))));
    case OP_FLOOR: return real_result(sc, std::floor(rvalue(x)));
    case OP_CEILING: return real_result(sc, std::ceil(rvalue(x)));
    case OP_TRUNCATE: {
      double v = rvalue(x);
      // Rounds toward zero: 2.7 gives 2, -2.7 gives -2.
      return real_result(sc, v > 0 ? std::floor(v) : std::ceil(v));
    }
    case OP_ROUND: return real_result(sc, round_half_even(rvalue(x)));
    case OP_ADD: return fold(sc, ADD, num_of_integer(0), sc->args);
    case OP_MUL: return fold(sc, MUL, num_of_integer(1), sc->args);
    case OP_SUB:
      // A lone argument is negated as 0 - x. With more, the first is the start: (- 10 3 2) is 5,
      // where starting from 0 would give -15.
      if (cdr(sc->args) == sc->NIL) return fold(sc, SUB, num_of_integer(0), sc->args);
      return fold(sc, SUB, nvalue(x), cdr(sc->args));
    case OP_DIV: return op_divide(sc);
    case OP_QUOTIENT: return op_quotient(sc);
    case OP_REMAINDER: return op_remainder(sc);
    case OP_MODULO: return op_modulo(sc);
    case OP_NUMEQ:
    case OP_LESS:
    case OP_GRE:
    case OP_LEQ:
    case OP_GEQ: return op_compare(sc, relation_of(op));
    default: return illegal_operator(sc, op);
  }
}

// Lists exactly the opcodes that prim_number_two_integers can answer; keep the two in step. OP_DIV
// is absent because no direct form computes it.
bool prim_number_takes_values(int32_t op) {
  switch (op) {
    case OP_ADD:
    case OP_SUB:
    case OP_MUL:
    case OP_NUMEQ:
    case OP_LESS:
    case OP_GRE:
    case OP_LEQ:
    case OP_GEQ:
    case OP_QUOTIENT:
    case OP_REMAINDER:
    case OP_MODULO: return true;
    default: return false;
  }
}

// Two integers: the common case, taken first.
cell* prim_number_two_integers(scheme* sc, int32_t op, int64_t a, int64_t b) {
  switch (op) {
    case OP_ADD:
    case OP_SUB:
    case OP_MUL: return mk_integer(sc, integer_fold(op, a, b));
    case OP_NUMEQ:
    case OP_LESS:
    case OP_GRE:
    case OP_LEQ:
    case OP_GEQ: return integer_relation(op, a, b) ? sc->T : sc->F;
    case OP_QUOTIENT:
    case OP_REMAINDER:
    case OP_MODULO:
      // A zero divisor reports its error in the primitive's own step.
      if (b == 0) return nullptr;
      return mk_integer(sc, op == OP_QUOTIENT ? wrap_quot(a, b) : op == OP_REMAINDER ? integer_remainder(a, b)
                                                                                     : integer_modulo(a, b));
    default: return nullptr;
  }
}

// Null has no side effect, so the caller can still run the full primitive on the same arguments.
cell* prim_number_direct(scheme* sc, int32_t op, cell* const* values, int n) {
  if (two_integer_values(values, n))
    return prim_number_two_integers(sc, op, integer_value(values[0]), integer_value(values[1]));
  if (n < 1) return nullptr;
  // After the loop, integers means all values are integers and rationals means at least one is a
  // ratio. A value that is no number gives up before any arithmetic.
  bool integers = true, rationals = false;
  for (int i = 0; i < n; i++) {
    if (!is_number(values[i])) return nullptr;
    const int32_t kind = num_kind(values[i]);
    integers = integers && kind == NUM_INTEGER;
    rationals = rationals || kind == NUM_RATIONAL;
  }
  const num p = nvalue(values[0]);
  switch (op) {
    case OP_ADD:
    case OP_SUB:
    case OP_MUL: {
      // As the folds do it: "-" of several starts from its first argument,
      // everything else from the identity (which matters for the sign of a
      // real zero).
      const bool from_first = op == OP_SUB && n > 1;
      const int64_t identity = op == OP_MUL ? 1 : 0;
      if (integers) {
        int64_t acc = from_first ? p.value.ivalue : identity;
        for (int i = from_first ? 1 : 0; i < n; i++) acc = integer_fold(op, acc, integer_value(values[i]));
        return mk_integer(sc, acc);
      }
      if (rationals) return nullptr;
      const fold_op f = fold_of(op);
      num acc = from_first ? p : num_of_integer(identity);
      // Starting from the identity, (+ -0.0) computes 0 + -0.0 and gives 0.0, as fold does.
      for (int i = from_first ? 1 : 0; i < n; i++) acc = combine(f, acc, nvalue(values[i]));
      return mk_number(sc, acc);
    }
    case OP_NUMEQ:
    case OP_LESS:
    case OP_GRE:
    case OP_LEQ:
    case OP_GEQ: {
      // A single value is left to op_compare, which answers true.
      if (n < 2) return nullptr;
      const num_relation relation = relation_of(op);
      for (int i = 0; i + 1 < n; i++) {
        const num a = nvalue(values[i]);
        const num b = nvalue(values[i + 1]);
        // Chosen per pair: in (< 1 2 2.5) the first pair is compared as integers, the second
        // through relation.
        const bool holds = a.num_type == NUM_INTEGER && b.num_type == NUM_INTEGER
                               ? integer_relation(op, a.value.ivalue, b.value.ivalue)
                               : relation(a, b);
        if (!holds) return sc->F;
      }
      return sc->T;
    }
    default: return nullptr;  // quotient, remainder and modulo: two integers only
  }
}
