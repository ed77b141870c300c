// Evaluation within one step of the expressions that need no step of their
// own: constants, bound symbols, quoted data, and calls of primitives that
// take their argument values as they are (prim_number_direct,
// prim_data_direct) on such expressions, nested a few deep. Each writes the
// annotations its steps would write, in their order, and leaves nothing else
// behind.
// Thread: owner of the interpreter.
#include <array>

#include "scheme/eval.h"
#include "scheme/heap.h"

namespace {

constexpr int STEPPED_ARGUMENT = -2;

// Each level of nesting keeps at most one value an argument (direct_call_value),
// and a closure call keeps the caller's environment.
static_assert(DIRECT_ARGUMENTS * (MAX_DIRECT_DEPTH + 1) + 1 <=
              static_cast<int>(sizeof(scheme::direct_values) / sizeof(cell*)));

// The area function that applies each primitive to its values in this step
// (prim_*_direct), or null for a primitive that always takes a step of its
// own.
const std::array<ev_direct_func, OP_MAXDEFINED> DIRECT_FUNCS = [] {
  std::array<ev_direct_func, OP_MAXDEFINED> table{};
  for (int32_t op = 0; op < OP_MAXDEFINED; op++) {
    if (dispatch_table[op].func == opexe_number && prim_number_takes_values(op)) table[op] = prim_number_direct;
    if (dispatch_table[op].func == opexe_data && prim_data_takes_values(op)) table[op] = prim_data_direct;
  }
  return table;
}();

// The mutators among them (prim_data_stores).
const std::array<bool, OP_MAXDEFINED> DIRECT_STORES = [] {
  std::array<bool, OP_MAXDEFINED> table{};
  for (int32_t op = 0; op < OP_MAXDEFINED; op++) table[op] = DIRECT_FUNCS[op] == prim_data_direct && prim_data_stores(op);
  return table;
}();

cell* direct_call_value(scheme* sc, cell* form, int depth, bool outermost);

// The value of an argument expression that is no call (the element of `x`):
// a bound symbol's value or the constant itself, with the annotation its step
// writes; null for an unbound symbol. Inlined: it is on every argument's path.
[[gnu::always_inline]] inline cell* simple_value(scheme* sc, cell* expr, cell* x) {
  if (is_symbol(expr)) {
    expr->_debugger = x;
    return ev_symbol_value(sc, expr);
  }
  set_annotation(expr, x);
  return expr;
}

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
      if (heap_cell_flag(expr) & CELL_STEPPED) return STEPPED_ARGUMENT;
      if (depth == 0) return -1;
      expr->_debugger = x;
      v = direct_call_value(sc, expr, depth - 1, false);
      if (v == nullptr && (heap_cell_flag(expr) & CELL_STEPPED)) return STEPPED_ARGUMENT;
    } else {
      v = simple_value(sc, expr, x);
    }
    if (v == nullptr) return -1;
    values[n++] = v;
  }
  return n;
}

// The common case of argument_values, taken first: two arguments, each a
// bound symbol or a constant. False otherwise, having written no more than
// the annotations that argument_values then writes again.
inline bool two_operands(scheme* sc, cell* list, cell* (&values)[DIRECT_ARGUMENTS]) {
  if (!is_pair(list)) return false;
  cell* rest = cdr(list);
  if (!is_pair(rest) || cdr(rest) != sc->NIL) return false;
  cell* a = car(list);
  cell* b = car(rest);
  if (is_pair(a) || is_pair(b)) return false;
  cell* va = simple_value(sc, a, list);
  if (va == nullptr) return false;
  cell* vb = simple_value(sc, b, rest);
  if (vb == nullptr) return false;
  values[0] = va;
  values[1] = vb;
  return true;
}

// A form that needs steps whatever the values it meets: marked, so that it
// is not tried again.
cell* stepped(cell* form) {
  set_cell_flag(form, heap_cell_flag(form) | CELL_STEPPED);
  return nullptr;
}

// A call of a primitive whose operator is a bound symbol and whose arguments
// can be found here. The operator is looked up first, as eval_code does; when
// it is no such primitive nothing at all is written. A mutator is applied
// only as the outermost call (`outermost`): an argument's evaluation may yet
// be abandoned and made again by the steps, a store would then be made twice.
cell* direct_call_value(scheme* sc, cell* form, int depth, bool outermost) {
  if (heap_cell_flag(form) & CELL_STEPPED) return nullptr;
  cell* head = car(form);
  if (!is_symbol(head)) return stepped(form);
  // A quoted datum is the one special form whose step only answers a value,
  // and it writes no annotation.
  if (heap_cell_flag(head) & CELL_SYNTAX) return syntax_opcode(head) == OP_QUOTE ? car_of(sc, cdr(form)) : stepped(form);
  cell* slot = ev_find_slot(sc, head);
  if (slot == sc->NIL) return nullptr;
  cell* proc = cdr(slot);
  const ev_direct_func direct = ev_direct_of(proc);
  if (direct == nullptr) return stepped(form);
  const int32_t op = static_cast<int32_t>(proc->_object._number.ivalue);
  if (!outermost && DIRECT_STORES[op]) return nullptr;
  head->_debugger = form;
  proc->_debugger = form;
  const int32_t kept = sc->direct_count;
  cell* values[DIRECT_ARGUMENTS];
  const int n = two_operands(sc, cdr(form), values) ? 2 : argument_values(sc, cdr(form), values, depth);
  if (n == STEPPED_ARGUMENT) return stepped(form);
  if (n < 0) return nullptr;
  cell* v = ev_apply_direct(sc, direct, op, values, n);
  // The arguments' values are used; this one is reachable from nothing else
  // until it is (the outermost one is the caller's to use at once). At most
  // one value a level and argument is kept, well within the room there is.
  sc->direct_count = kept;
  return outermost || v == nullptr || ev_keep(sc, v) ? v : nullptr;
}

}  // namespace

ev_direct_func ev_direct_of(cell* proc) {
  if (!is_proc(proc)) return nullptr;
  const uint64_t op = static_cast<uint64_t>(proc->_object._number.ivalue);
  return op < OP_MAXDEFINED ? DIRECT_FUNCS[op] : nullptr;
}

bool ev_direct_stores(int32_t op) { return op >= 0 && op < OP_MAXDEFINED && DIRECT_STORES[op]; }

cell* ev_symbol_value(scheme* sc, cell* symbol) {
  cell* slot = ev_find_slot(sc, symbol);
  if (slot == sc->NIL) return nullptr;
  cell* v = cdr(slot);
  set_annotation(v, symbol->_debugger);
  return v;
}

cell* ev_primitive_value(scheme* sc, cell* proc, cell* const* values, int n) {
  const ev_direct_func direct = ev_direct_of(proc);
  return direct ? ev_apply_direct(sc, direct, static_cast<int32_t>(proc->_object._number.ivalue), values, n) : nullptr;
}

cell* ev_primitive_of_list(scheme* sc, int32_t op, cell* args) {
  if (op < 0 || op >= OP_MAXDEFINED || DIRECT_FUNCS[op] == nullptr) return nullptr;
  // The values stay reachable through the list.
  cell* values[DIRECT_ARGUMENTS];
  int n = 0;
  cell* x = args;
  for (; is_pair(x) && n < DIRECT_ARGUMENTS; x = cdr(x)) values[n++] = car(x);
  return x == sc->NIL ? DIRECT_FUNCS[op](sc, op, values, n) : nullptr;
}

int ev_argument_values(scheme* sc, cell* list, cell* (&values)[DIRECT_ARGUMENTS]) {
  return argument_values(sc, list, values, MAX_DIRECT_DEPTH);
}

int ev_values_before_marked(cell* list, int found) {
  if (found != STEPPED_ARGUMENT) return -1;
  // The walk stopped at the first marked call, or with all the room for
  // values taken and no marked call among them: the values before the first
  // marked call are there when it comes no later than that.
  int i = 0;
  for (cell* x = list; is_pair(x) && i <= DIRECT_ARGUMENTS; x = cdr(x), i++)
    if (is_pair(car(x)) && (cell_flag(car(x)) & CELL_STEPPED)) return i;
  return -1;
}

cell* ev_direct_value(scheme* sc, cell* expr) {
  if (is_symbol(expr)) return ev_symbol_value(sc, expr);
  if (!is_pair(expr)) return expr;
  direct_scope scope(sc);
  return direct_call_value(sc, expr, MAX_DIRECT_DEPTH, true);
}
