// Evaluation within one step of the expressions that need no step of their
// own: constants, bound symbols, and calls of primitives that take their
// argument values as they are (prim_number_direct, prim_data_direct) on such
// expressions, nested a few deep. Each writes the annotations its steps
// would write, in their order, and leaves nothing else behind.
// Thread: owner of the interpreter.
#include "scheme/eval.h"
#include "scheme/heap.h"

namespace {

constexpr int STEPPED_ARGUMENT = -2;

cell* direct_call_value(scheme* sc, cell* form, int depth);

// The values of the argument expressions of `list`, in order: their number;
// STEPPED_ARGUMENT when one needs steps whatever the values (too many, or a
// marked call), -1 when one needs them this time or here (nested too deep).
// Values made here are kept until the caller's direct_scope ends.
int argument_values(scheme* sc, cell* list, cell* (&values)[DIRECT_ARGUMENTS], int depth) {
  int n = 0;
  for (cell* x = list; is_pair(x); x = cdr(x)) {
    if (n == DIRECT_ARGUMENTS) return STEPPED_ARGUMENT;
    cell* expr = car(x);
    cell* v;
    if (is_pair(expr)) {
      if (cell_flag(expr) & CELL_STEPPED) return STEPPED_ARGUMENT;
      if (depth == 0) return -1;
      expr->_debugger = x;
      v = direct_call_value(sc, expr, depth - 1);
      if (v == nullptr && (cell_flag(expr) & CELL_STEPPED)) return STEPPED_ARGUMENT;
    } else {
      expr->_debugger = x;
      v = is_symbol(expr) ? ev_symbol_value(sc, expr) : expr;
    }
    if (v == nullptr) return -1;
    values[n++] = v;
  }
  return n;
}

// A form that needs steps whatever the values it meets: marked, so that it
// is not tried again.
cell* stepped(cell* form) {
  set_cell_flag(form, cell_flag(form) | CELL_STEPPED);
  return nullptr;
}

// A call of a primitive whose operator is a bound symbol and whose arguments
// can be found here. The operator is looked up first, as eval_code does; when
// it is no such primitive nothing at all is written.
cell* direct_call_value(scheme* sc, cell* form, int depth) {
  if (cell_flag(form) & CELL_STEPPED) return nullptr;
  cell* head = car(form);
  if (!is_symbol(head) || is_syntax(head)) return stepped(form);
  cell* slot = find_slot_in_env(sc, sc->envir, head, 1);
  if (slot == sc->NIL) return nullptr;
  cell* proc = cdr(slot);
  if (!ev_takes_values(proc)) return stepped(form);
  head->_debugger = form;
  proc->_debugger = form;
  cell* values[DIRECT_ARGUMENTS];
  const int n = argument_values(sc, cdr(form), values, depth);
  if (n == STEPPED_ARGUMENT) return stepped(form);
  if (n < 0) return nullptr;
  cell* v = ev_primitive_value(sc, proc, values, n);
  // Reachable from nothing else until it is used.
  return v != nullptr && ev_keep(sc, v) ? v : nullptr;
}

}  // namespace

cell* ev_symbol_value(scheme* sc, cell* symbol) {
  cell* slot = find_slot_in_env(sc, sc->envir, symbol, 1);
  if (slot == sc->NIL) return nullptr;
  cell* v = cdr(slot);
  v->_debugger = symbol->_debugger;
  return v;
}

bool ev_takes_values(cell* proc) {
  if (!is_proc(proc)) return false;
  const int64_t op = proc->_object._number.value.ivalue;
  if (op < 0 || op >= OP_MAXDEFINED) return false;
  const dispatch_func area = dispatch_table[op].func;
  if (area == opexe_number) return prim_number_takes_values(static_cast<int32_t>(op));
  return area == opexe_data && prim_data_takes_values(static_cast<int32_t>(op));
}

cell* ev_primitive_value(scheme* sc, cell* proc, cell* const* values, int n) {
  const int64_t op = proc->_object._number.value.ivalue;
  if (op < 0 || op >= OP_MAXDEFINED) return nullptr;
  const dispatch_func area = dispatch_table[op].func;
  if (area == opexe_number) return prim_number_direct(sc, static_cast<int32_t>(op), values, n);
  if (area == opexe_data) return prim_data_direct(sc, static_cast<int32_t>(op), values, n);
  return nullptr;
}

int ev_argument_values(scheme* sc, cell* list, cell* (&values)[DIRECT_ARGUMENTS]) {
  return argument_values(sc, list, values, MAX_DIRECT_DEPTH);
}

cell* ev_direct_value(scheme* sc, cell* expr) {
  if (is_symbol(expr)) return ev_symbol_value(sc, expr);
  if (!is_pair(expr)) return expr;
  direct_scope scope(sc);
  return direct_call_value(sc, expr, MAX_DIRECT_DEPTH);
}
