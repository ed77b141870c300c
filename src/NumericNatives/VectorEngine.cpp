// Element-wise arithmetic, assignment and comparison over Scheme vectors of
// numbers, written into an existing vector, and the recycle switch.
// Thread: executer of the calling process; RECYCLE_CELLS is shared by all.
#include <cmath>

#include "NativeScheme/NativeScheme.h"
#include "NumericNatives/NumericSupport.h"
#include "scheme/native_args.h"

namespace tlv {

std::atomic<bool> NativeScheme::RECYCLE_CELLS{false};

namespace {

using numeric::Selection;

// ---- types -------------------------------------------------------------------

enum Code : int { MUL = 1, DIV, ADD, SUB, ASSIGN, EQ, GT, LT, GE, LE, POW, ABS, MOD };

// The Scheme names, by code.
const char* const NAMES[] = {"",
                             "math:vector*",
                             "math:vector/",
                             "math:vector+",
                             "math:vector-",
                             "math:vector=",
                             "math:vector==",
                             "math:vector>",
                             "math:vector<",
                             "math:vector>=",
                             "math:vector<=",
                             "math:vector^",
                             "math:vector@",
                             "math:vector%"};

// The operands of one call, read and checked.
struct Operands {
  const char* who;
  int code;
  cell* a;          // A
  int64_t n;        // A's length
  cell* b;          // B: a vector or a number
  double scalar;    // B's value when B is a number
  cell* target;     // C when given, else A
  cell* selection;  // a non-empty list, or null
};

// ---- helpers -----------------------------------------------------------------

// Element i's outcome of a code; b is B's element or the scalar.
template <int C>
inline double apply(double a, double b) {
  if constexpr (C == MUL) return a * b;
  if constexpr (C == DIV) return a / b;
  if constexpr (C == ADD) return a + b;
  if constexpr (C == SUB) return a - b;
  if constexpr (C == ASSIGN) return b;
  if constexpr (C == EQ) return a == b ? 1.0 : 0.0;
  if constexpr (C == GT) return a > b ? 1.0 : 0.0;
  if constexpr (C == LT) return a < b ? 1.0 : 0.0;
  if constexpr (C == GE) return a >= b ? 1.0 : 0.0;
  if constexpr (C == LE) return a <= b ? 1.0 : 0.0;
  if constexpr (C == POW) return std::pow(a, b);
  // The integer part's magnitude, as a real: no narrowing to an integer type.
  if constexpr (C == ABS) return std::fabs(std::trunc(a));
  if constexpr (C == MOD) return std::fmod(a, b);
  return a;
}

// Takes A, B, C and the selection from the arguments: C is the third argument
// when it is a vector, the selection the third when it is a non-empty list or
// the fourth after C; any other third argument is passed over.
bool take_operands(cell* args, int code, Operands* op) {
  op->who = NAMES[code];
  op->code = code;
  op->a = tlv::argument(args, 0);
  op->b = tlv::argument(args, 1);
  op->target = op->a;
  op->selection = nullptr;
  op->scalar = 0.0;
  if (!is_vector(op->a)) {
    numeric::report("%s: A must be a vector", op->who);
    return false;
  }
  op->n = numeric::length(op->a);
  if (!is_vector(op->b) && !numeric::number_value(op->b, &op->scalar)) {
    numeric::report("%s: B must be a vector or a number", op->who);
    return false;
  }
  cell* rest = cdr(cdr(args));
  if (!is_pair(rest)) return true;
  cell* third = car(rest);
  if (is_vector(third)) {
    op->target = third;
    cell* after = cdr(rest);
    if (is_pair(after) && is_pair(car(after))) op->selection = car(after);
  } else if (is_pair(third)) {
    op->selection = third;
  }
  return true;
}

// The target must hold exactly n elements.
bool target_fits(const Operands& op) {
  if (numeric::length(op.target) == op.n) return true;
  numeric::report("Vector is an invalid length");
  return false;
}

// Codes 1 to 5 over the selected elements of A, then all of A into the target.
template <int C>
void run_selected(scheme* sc, const Operands& op, const Selection& sel, bool recycle) {
  numeric::Scratch& s = numeric::scratch();
  const int64_t* picks = numeric::pick(sel);
  double* a = s.a.data();
  const bool vector_b = is_vector(op.b);
  for (int64_t j = 0; j < sel.count; j++) {
    double& x = a[picks[j]];
    x = apply<C>(x, vector_b ? s.b[static_cast<size_t>(j)] : op.scalar);
  }
  numeric::write_reals(sc, op.target, op.n, recycle, [a](int64_t i) { return a[i]; });
}

template <int C>
void run_whole(scheme* sc, const Operands& op, bool recycle) {
  numeric::Scratch& s = numeric::scratch();
  const double* a = s.a.data();
  // Assignment reads no value of A (A's elements need not be numbers then).
  const auto a_at = [a](int64_t i) {
    if constexpr (C == ASSIGN)
      return 0.0;
    else
      return a[i];
  };
  // The absolute value reads no value of B.
  if (C != ABS && is_vector(op.b)) {
    const double* b = s.b.data();
    numeric::write_reals(sc, op.target, op.n, recycle, [a_at, b](int64_t i) { return apply<C>(a_at(i), b[i]); });
  } else {
    const double k = op.scalar;
    numeric::write_reals(sc, op.target, op.n, recycle, [a_at, k](int64_t i) { return apply<C>(a_at(i), k); });
  }
}

template <int C>
void run(scheme* sc, const Operands& op, const Selection* sel, bool recycle) {
  if (sel) {
    if constexpr (C <= ASSIGN) run_selected<C>(sc, op, *sel, recycle);
  } else {
    run_whole<C>(sc, op, recycle);
  }
}

void dispatch(scheme* sc, const Operands& op, const Selection* sel, bool recycle) {
  switch (op.code) {
    case MUL:
      return run<MUL>(sc, op, sel, recycle);
    case DIV:
      return run<DIV>(sc, op, sel, recycle);
    case ADD:
      return run<ADD>(sc, op, sel, recycle);
    case SUB:
      return run<SUB>(sc, op, sel, recycle);
    case ASSIGN:
      return run<ASSIGN>(sc, op, sel, recycle);
    case EQ:
      return run<EQ>(sc, op, sel, recycle);
    case GT:
      return run<GT>(sc, op, sel, recycle);
    case LT:
      return run<LT>(sc, op, sel, recycle);
    case GE:
      return run<GE>(sc, op, sel, recycle);
    case LE:
      return run<LE>(sc, op, sel, recycle);
    case POW:
      return run<POW>(sc, op, sel, recycle);
    case ABS:
      return run<ABS>(sc, op, sel, recycle);
    case MOD:
      return run<MOD>(sc, op, sel, recycle);
  }
}

// The checks of a call with a selection, in the order the messages are
// documented: B against the selection's count, the slice's range, the code.
bool check_selected(const Operands& op, const Selection& sel) {
  if (is_vector(op.b)) {
    const int64_t nb = numeric::length(op.b);
    if (sel.kind == Selection::MASK && nb != sel.count) {
      numeric::report("Vector B (%li) must be the same size as the number of true values in the mask (%i)",
                      static_cast<long>(nb), static_cast<int>(sel.count));
      return false;
    }
    if (sel.kind == Selection::SLICE && nb != sel.size) {
      numeric::report("Vector B must be the same size as the slice");
      return false;
    }
  }
  if (!numeric::slice_in_range(sel, op.n)) return false;
  if (op.code > ASSIGN) {
    numeric::report("Cannot use slices with this opcode");
    return false;
  }
  return true;
}

}  // namespace

// ---- entry points --------------------------------------------------------------

// Every check precedes the first write, so a failure leaves A and the target
// as they were. A's values are read unless the code only assigns B to all of
// A; B's elements only as far as they are used.
cell* NativeScheme::valarrayGeneric(scheme* sc, cell* args, int code) {
  if (code < MUL || code > MOD) {
    numeric::report("BAD VECTOR OP CODE %d", code);
    return sc->F;
  }
  const bool recycle = RECYCLE_CELLS.load(std::memory_order_relaxed);
  Operands op;
  if (!take_operands(args, code, &op)) return sc->F;
  Selection sel;
  if (op.selection && !numeric::read_selection(op.who, op.selection, op.n, &sel)) return sc->F;
  numeric::Scratch& s = numeric::scratch();
  const bool read_a = op.selection || code != ASSIGN;
  if (read_a && !numeric::read_numbers(op.who, "A", op.a, op.n, s.a)) return sc->F;
  if (!read_a) s.a.clear();
  if (op.selection) {
    if (is_vector(op.b) && code != ABS && !numeric::read_numbers(op.who, "B", op.b, numeric::length(op.b), s.b))
      return sc->F;
    if (!check_selected(op, sel) || !target_fits(op)) return sc->F;
    dispatch(sc, op, &sel, recycle);
    return sc->T;
  }
  if (is_vector(op.b) && code != ABS) {
    if (numeric::length(op.b) < op.n) {
      numeric::report("Vector B must be at least as long as Vector A");
      return sc->F;
    }
    if (!numeric::read_numbers(op.who, "B", op.b, op.n, s.b)) return sc->F;
  }
  if (!target_fits(op)) return sc->F;
  dispatch(sc, op, nullptr, recycle);
  return sc->T;
}

cell* NativeScheme::valarrayMultiplication(scheme* sc, cell* args) { return valarrayGeneric(sc, args, MUL); }
cell* NativeScheme::valarrayDivision(scheme* sc, cell* args) { return valarrayGeneric(sc, args, DIV); }
cell* NativeScheme::valarrayAddition(scheme* sc, cell* args) { return valarrayGeneric(sc, args, ADD); }
cell* NativeScheme::valarraySubtraction(scheme* sc, cell* args) { return valarrayGeneric(sc, args, SUB); }
cell* NativeScheme::valarrayAssign(scheme* sc, cell* args) { return valarrayGeneric(sc, args, ASSIGN); }
cell* NativeScheme::valarrayEquality(scheme* sc, cell* args) { return valarrayGeneric(sc, args, EQ); }
cell* NativeScheme::valarrayGreaterThan(scheme* sc, cell* args) { return valarrayGeneric(sc, args, GT); }
cell* NativeScheme::valarrayLessThan(scheme* sc, cell* args) { return valarrayGeneric(sc, args, LT); }
cell* NativeScheme::valarrayGreaterThanOrEqual(scheme* sc, cell* args) { return valarrayGeneric(sc, args, GE); }
cell* NativeScheme::valarrayLessThanOrEqual(scheme* sc, cell* args) { return valarrayGeneric(sc, args, LE); }
cell* NativeScheme::valarrayPower(scheme* sc, cell* args) { return valarrayGeneric(sc, args, POW); }
cell* NativeScheme::valarrayABS(scheme* sc, cell* args) { return valarrayGeneric(sc, args, ABS); }
cell* NativeScheme::valarrayMod(scheme* sc, cell* args) { return valarrayGeneric(sc, args, MOD); }

// Only the value #t switches recycling on.
cell* NativeScheme::recycleCells(scheme* sc, cell* args) {
  cell* flag = tlv::argument(args, 0);
  RECYCLE_CELLS.store(flag == sc->T, std::memory_order_relaxed);
  return flag;
}

}  // namespace tlv
