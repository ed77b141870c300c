// The top-level loop, evaluating a form, collecting arguments and applying
// procedures (primitive, native, closure, macro, promise, continuation), and
// the primitives "load", "gensym", "tracing" and "make-closure".
// Thread: owner of the interpreter.
#include <cstdio>
#include <utility>

#include "scheme/analysis.h"
#include "scheme/eval.h"
#include "scheme/heap.h"

namespace {

// Reading the console: the bottom load level reads standard input through a
// file port. Evaluation requests from processes never are.
bool reading_console(scheme* sc) {
  return sc->load_index == 0 && (sc->load_ports[0].kind & port_file) && sc->load_ports[0].rep.stdio.file == stdin &&
         is_port(sc->input_port) && (sc->input_port->_object._port->kind & port_file);
}

cell* op_load(scheme* sc) {
  cell* name = car(sc->args);
  if (reading_console(sc)) {
    char line[1024];
    std::snprintf(line, sizeof line, "Loading %s\n", string_value(name));
    putstr(sc, line);
  }
  if (sc->load_index + 1 >= LOAD_LEVELS) return Error_1(sc, "load: nested too deeply:", name);
  const char* refusal = nullptr;
  FILE* f = port_open_file(string_value(name), static_cast<size_t>(name->_object._string._length), "r", &refusal);
  if (refusal != nullptr) {
    char message[128];
    std::snprintf(message, sizeof message, "load: %s:", refusal);
    return Error_1(sc, message, name);
  }
  if (f == nullptr) return Error_1(sc, "unable to open", name);
  sc->load_index++;
  port& level = sc->load_ports[sc->load_index];
  level.kind = port_file | port_input;
  level.rep.stdio.file = f;
  level.rep.stdio.closeit = 1;
  sc->load_nesting[sc->load_index] = 0;
  sc->load_port->_object._port = &level;
  sc->nesting = 0;
  sc->envir = sc->global_env;
  sc->saved_input_port = sc->input_port;
  sc->input_port = sc->load_port;
  push_frame(sc, OP_T1LVL, sc->NIL, sc->NIL);
  if (reading_console(sc)) putstr(sc, "> ");
  return s_goto(sc, OP_READ_INTERNAL);
}

cell* op_t0lvl(scheme* sc) {
  if (reading_console(sc)) putstr(sc, "\n");
  sc->nesting = 0;
  sc->dump = sc->dump_base;
  if (static_cast<int64_t>(sc->call_names.size()) > sc->dump_base) sc->call_names.resize(sc->dump_base);
  sc->envir = sc->global_env;
  sc->saved_input_port = sc->input_port;
  sc->input_port = sc->load_port;
  push_frame(sc, OP_T0LVL, sc->NIL, sc->NIL);
  push_frame(sc, OP_VALUEPRINT, sc->NIL, sc->NIL);
  push_frame(sc, OP_T1LVL, sc->NIL, sc->NIL);
  if (reading_console(sc)) putstr(sc, "> ");
  return s_goto(sc, OP_READ_INTERNAL);
}

cell* op_e1args(scheme* sc);

// A self tail call: the environment the last closure call made is still the
// `envir` register and nothing else refers to it (sc->reusable_env), so no
// one can tell it from a new one. When it encloses the closure's own
// environment and binds exactly its k parameters (the last first, as
// apply_closure binds them), the values are bound there in place.
bool rebind_in_place(scheme* sc, cell* closure, cell* params, int k, cell* const* values) {
  cell* env = sc->envir;
  if (env == nullptr || env != sc->reusable_env || cdr(env) != closure_env(closure)) return false;
  cell* bindings[DIRECT_ARGUMENTS];
  int i = k;
  cell* x = car(env);
  for (; is_pair(x) && i > 0; x = next_binding(x)) bindings[--i] = x;
  if (i != 0 || x != sc->NIL) return false;
  for (cell* q = params; is_pair(q); q = cdr(q), i++)
    if (car(bindings[i]) != car(q)) return false;
  for (i = 0; i < k; i++) {
    insert_treadmill(sc, values[i]);
    set_cdr_raw(bindings[i], values[i]);
  }
  return true;
}

}  // namespace

bool ev_bind_closure_values(scheme* sc, cell* closure, cell* const* values, int n) {
  cell* code = closure_code(closure);
  if (!is_pair(code)) return false;
  int k = 0;
  cell* p = car(code);
  for (; is_pair(p) && k <= n; p = cdr(p)) k++;
  if (k > n || p != sc->NIL) return false;
  if (!rebind_in_place(sc, closure, car(code), k, values)) {
    // The values of names were reachable through the caller's environment,
    // which the new one replaces (a tail call may leave it unreachable).
    if (!ev_keep(sc, sc->envir)) return false;
    new_frame_of_values(sc, closure_env(closure), car(code), values);
    sc->reusable_env = sc->envir;
  }
  sc->call_name = code->_debugger;
  sc->code = cdr(code);
  sc->args = sc->NIL;
  return true;
}

// The analysed evaluator runs the body when steps are joined and the body
// has nodes; else the body gets a step of its own.
cell* ev_begin_body(scheme* sc) {
  if (an_unit* unit = an_unit_to_run(sc, sc->code)) {
    cell* v = an_run(sc, unit, unit->body);
    return v ? _s_return(sc, v) : sc->T;
  }
  return s_goto(sc, OP_BEGIN);
}

namespace {

// After ev_argument_values answered `found` (< 0) for the arguments in
// `code`: when it stopped at one that is a call always taking steps of its
// own, the values it found before that one are not found again. The
// registers are left as op_e1args leaves them for its next step: the values
// in `args` after the operator's (from `value`), newest first, the last of
// them in `value`, and that argument first in `code`. False, with nothing
// changed, when there are none or the list is circular (op_e0args reports
// it, before any argument is kept).
bool list_values_before_marked(scheme* sc, cell* const* values, int found) {
  cell* first = car(sc->code);
  if (is_pair(first) && (heap_cell_flag(first) & CELL_STEPPED)) return false;  // the common case: none before it
  const int k = ev_values_before_marked(sc->code, found);
  if (k <= 0 || is_circular_list(sc->code)) return false;
  cell* args = cons(sc, sc->value, sc->NIL);
  for (int i = 0; i + 1 < k; i++) args = cons(sc, values[i], args);
  sc->args = args;
  sc->value = values[k - 1];
  for (int i = 0; i < k; i++) sc->code = cdr(sc->code);
  return true;
}

// A call whose arguments are all found in this step (ev_argument_values):
// a primitive that takes their values as they are answers at once, with a
// frame to return to (so the registers end as its own step would leave
// them), and a closure binds them without an argument list; anything else
// gets them consed into its argument list in order, so the operator (in
// `value`) is not consed in and nothing is reversed. When only those before
// an argument that always takes steps are found, op_e1args goes on from
// that one (list_values_before_marked). False, with nothing changed but
// annotations, when none can be used.
bool direct_arguments(scheme* sc, cell** answer) {
  bool bound = false;
  {
    direct_scope scope(sc);
    cell* values[DIRECT_ARGUMENTS];
    int n = ev_argument_values(sc, sc->code, values);
    if (n < 0) {
      if (!list_values_before_marked(sc, values, n)) return false;
    } else {
      if (is_proc(sc->value) && sc->dump > sc->dump_base) {
        if (cell* v = ev_primitive_value(sc, sc->value, values, n)) {
          *answer = _s_return(sc, v);
          return true;
        }
      }
      if (is_closure(sc->value) && ev_bind_closure_values(sc, sc->value, values, n)) {
        bound = true;
      } else {
        cell* args = sc->NIL;
        while (n > 0) args = cons(sc, values[--n], args);
        sc->args = args;
        sc->code = sc->value;
        *answer = nullptr;
        return true;
      }
    }
  }
  // Out of the scope: the values are bound, or in the registers.
  *answer = bound ? ev_begin_body(sc) : op_e1args(sc);
  return true;
}

// The operator's value is in `value`, the form in `code`.
cell* op_e0args(scheme* sc) {
  if (is_macro(sc->value)) {
    push_frame(sc, OP_DOMACRO, sc->NIL, sc->NIL);
    sc->args = cons(sc, sc->code, sc->NIL);
    sc->code = sc->value;
    return s_apply(sc);
  }
  // The walk of the simple arguments is bounded, so it may come before the
  // check that no other walk of a circular list would end without.
  const bool joined = steps_joined(sc);
  cell* form = sc->code;
  sc->code = cdr(form);
  if (joined) {
    cell* answer;
    // The procedure is applied, and the arguments are evaluated on, once the
    // scope of the values found has ended: a native may change the
    // protections as it likes.
    if (direct_arguments(sc, &answer)) return answer ? answer : apply_code(sc);
  }
  if (is_circular_list(sc->code)) {
    sc->code = form;
    return Error_1(sc, "eval: circular argument list:", form);
  }
  return joined ? op_e1args(sc) : s_goto(sc, OP_E1ARGS);
}

}  // namespace

// A joined run from here ends at the first form that needs a step of its own:
// a special form other than quote, a primitive or a closure being applied, or
// an argument that is itself a call once the step has begun MAX_JOINED_EVALS
// of them. Only those arguments come back here within the run.
cell* eval_code(scheme* sc) {
  cell* code = sc->code;
  if (is_symbol(code)) {
    cell* v = ev_symbol_value(sc, code);
    if (v == nullptr) return Error_1(sc, "eval: unbound variable:", code);
    return _s_return(sc, v);
  }
  if (!is_pair(code)) return _s_return(sc, code);
  // A form of an analysed body: the analysed evaluator takes it from here.
  if ((heap_cell_flag(code) & CELL_ANALYSED) && steps_joined(sc)) {
    an_unit* unit;
    if (an_node* node = an_form_node(sc, code, &unit)) {
      cell* v = an_run(sc, unit, node);
      return v ? _s_return(sc, v) : sc->T;
    }
  }
  cell* head = car(code);
  if (is_symbol(head) && (heap_cell_flag(head) & CELL_SYNTAX)) {
    sc->code = cdr(code);
    if (syntax_opcode(head) == OP_QUOTE && steps_joined(sc)) return _s_return(sc, car_of(sc, sc->code));
    return s_goto(sc, syntax_opcode(head));
  }
  set_annotation(head, code);
  // A bound symbol as the operator is looked up in this step, as evaluating
  // it in steps of its own would.
  if (is_symbol(head) && !sc->tracing) {
    if (cell* v = ev_symbol_value(sc, head)) {
      sc->value = v;
      sc->args = sc->NIL;  // as the operator's frame would have restored
      return op_e0args(sc);
    }
  }
  push_frame(sc, OP_E0ARGS, sc->NIL, code);
  sc->code = head;
  return s_goto(sc, OP_EVAL);
}

namespace {

// The last argument's value has just been found (in `value`) and the others
// follow the operator in `args`, newest first. A primitive that takes its
// values as they are, or a closure that binds them (ev_bind_closure_values), is
// applied to them here, with no list of them made; the registers end as
// applying them from their list would leave them. Null, with nothing
// changed, when the procedure needs its argument list.
cell* apply_to_found_values(scheme* sc) {
  cell* values[DIRECT_ARGUMENTS];
  int n = 0;
  cell* x = sc->args;
  for (; is_pair(x) && is_pair(cdr(x)); x = cdr(x)) {
    if (n == DIRECT_ARGUMENTS - 1) return nullptr;
    values[n++] = car(x);
  }
  if (!is_pair(x) || cdr(x) != sc->NIL) return nullptr;
  cell* procedure = car(x);
  // Oldest first, then the value just found.
  for (int i = 0, j = n - 1; i < j; i++, j--) std::swap(values[i], values[j]);
  values[n++] = sc->value;
  if (is_proc(procedure)) {
    if (sc->dump <= sc->dump_base) return nullptr;
    cell* v = ev_primitive_value(sc, procedure, values, n);
    return v ? _s_return(sc, v) : nullptr;
  }
  if (!is_closure(procedure)) return nullptr;
  bool bound;
  {
    direct_scope scope(sc);
    bound = ev_bind_closure_values(sc, procedure, values, n);
  }
  return bound ? ev_begin_body(sc) : nullptr;
}

cell* op_e1args(scheme* sc) {
  if (!is_pair(sc->code) && steps_joined(sc))
    if (cell* answer = apply_to_found_values(sc)) return answer;
  sc->args = cons(sc, sc->value, sc->args);
  while (is_pair(sc->code)) {
    cell* expr = car(sc->code);
    set_annotation(expr, sc->code);
    // Bound symbols and constants are evaluated in this step; anything else
    // (and everything while tracing) in steps of its own.
    cell* v = nullptr;
    if (!sc->tracing) {
      if (is_symbol(expr))
        v = ev_symbol_value(sc, expr);
      else if (!is_pair(expr))
        v = expr;
      else if (!(heap_cell_flag(expr) & CELL_STEPPED) && steps_joined(sc))
        v = ev_direct_value(sc, expr);
    }
    if (v == nullptr) {
      push_frame(sc, OP_E1ARGS, sc->args, cdr(sc->code));
      sc->code = expr;
      sc->args = sc->NIL;
      if (steps_joined(sc) && ++sc->joined_evals <= MAX_JOINED_EVALS) return eval_code(sc);
      return s_goto(sc, OP_EVAL);
    }
    sc->args = cons(sc, v, sc->args);
    sc->code = cdr(sc->code);
  }
  sc->args = reverse_frame_list(sc, sc->args);
  sc->code = car(sc->args);
  sc->args = cdr(sc->args);
  if (!steps_joined(sc)) return s_goto(sc, OP_APPLY);
  if (is_proc(sc->code) && sc->dump > sc->dump_base) {
    const auto op = static_cast<int32_t>(sc->code->_object._number.ivalue);
    if (cell* v = ev_primitive_of_list(sc, op, sc->args)) return _s_return(sc, v);
  }
  return apply_code(sc);
}

cell* apply_closure(scheme* sc) {
  cell* code = closure_code(sc->code);
  sc->call_name = code->_debugger;
  new_frame_in_env(sc, closure_env(sc->code));
  cell* params = is_pair(code) ? car(code) : sc->NIL;
  cell* y = sc->args;
  for (; is_pair(params); params = cdr(params), y = cdr(y)) {
    if (!is_pair(y)) return Error_1(sc, "not enough arguments calling: ", sc->args);
    new_slot_in_env(sc, car(params), car(y));
  }
  if (is_symbol(params))
    new_slot_in_env(sc, params, y);
  else if (params != sc->NIL)
    return Error_1(sc, "syntax error in closure: not a symbol:", params);
  sc->code = is_pair(code) ? cdr(code) : sc->NIL;
  sc->args = sc->NIL;
  sc->reusable_env = sc->envir;
  return ev_begin_body(sc);
}

}  // namespace

cell* apply_code(scheme* sc) {
  sc->reusable_env = nullptr;  // a procedure applied here may take envir
  cell* code = sc->code;
  switch (pointer_type(code)) {
    case CELL_PROC: return s_goto(sc, static_cast<int32_t>(ivalue(code)));
    case CELL_FOREIGN: {
      cell* x = code->_object._ff(sc, sc->args);
      return _s_return(sc, x ? x : sc->NIL);
    }
    case CELL_CLOSURE:
    case CELL_MACRO:
    case CELL_PROMISE: return apply_closure(sc);
    case CELL_CONTINUATION: {
      cell* value = is_pair(sc->args) ? car(sc->args) : sc->NIL;
      if (!resume_continuation(sc, code)) return sc->T;
      return _s_return(sc, value);
    }
    default: return Error_0(sc, "illegal function");
  }
}

namespace {

cell* op_mkclosure(scheme* sc) {
  cell* x = car(sc->args);
  if (car(x) == sc->LAMBDA) x = cdr(x);
  cell* env = cdr(sc->args) == sc->NIL ? sc->envir : car(cdr(sc->args));
  return _s_return(sc, mk_closure(sc, x, env));
}

}  // namespace

cell* opexe_eval(scheme* sc, int32_t op) {
  switch (op) {
    case OP_LOAD: return op_load(sc);
    case OP_T0LVL: return op_t0lvl(sc);
    case OP_T1LVL:
      sc->code = sc->toplevel_form = sc->value;
      sc->input_port = sc->saved_input_port;
      return s_goto(sc, OP_EVAL);
    case OP_READ_INTERNAL:
      sc->last_token = token(sc);
      if (sc->last_token == TOK_EOF) {
        if (sc->input_port == sc->load_port) {
          sc->args = sc->NIL;
          return s_goto(sc, OP_QUIT);
        }
        return _s_return(sc, sc->EOF_OBJ);
      }
      return s_goto(sc, OP_RDSEXPR);
    case OP_GENSYM: return _s_return(sc, gensym(sc));
    case OP_VALUEPRINT:
      if (sc->tracing) putstr(sc, "\nGives: ");
      if (reading_console(sc)) {
        sc->print_mode = 1;
        sc->args = sc->value;
        return s_goto(sc, OP_P0LIST);
      }
      return _s_return(sc, sc->value);
    case OP_EVAL:
      if (sc->tracing) {
        push_frame(sc, OP_EVAL1, sc->args, sc->code);
        sc->args = sc->code;
        putstr(sc, "\nEval: ");
        return s_goto(sc, OP_P0LIST);
      }
      return eval_code(sc);
    case OP_EVAL1: return eval_code(sc);
    case OP_E0ARGS: return op_e0args(sc);
    case OP_E1ARGS: return op_e1args(sc);
    case OP_APPLY:
      if (sc->tracing) {
        push_frame(sc, OP_APPLY1, sc->args, sc->code);
        sc->print_mode = 1;
        putstr(sc, "\nApply to: ");
        return s_goto(sc, OP_P0LIST);
      }
      return apply_code(sc);
    case OP_APPLY1: return apply_code(sc);
    case OP_TRACING: {
      int32_t old = sc->tracing;
      sc->tracing = static_cast<int32_t>(ivalue(car(sc->args)));
      if (sc->tracing) sc->an_generation++;  // analysed evaluations under way leave their nodes
      return _s_return(sc, mk_integer(sc, old));
    }
    case OP_DOMACRO:
      sc->code = sc->value;
      if (is_pair(sc->code)) sc->code->_size = 0;
      return s_goto(sc, OP_EVAL);
    case OP_LAMBDA: return _s_return(sc, mk_closure(sc, sc->code, sc->envir));
    case OP_MKCLOSURE: return op_mkclosure(sc);
    default: return illegal_operator(sc, op);
  }
}
