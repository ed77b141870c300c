// The syntax keywords, the primitives that re-enter evaluation ("eval",
// "apply", "call-with-current-continuation", "defined?", "force"), promises,
// and continuations with the copying of the dump stack.
// Thread: owner of the interpreter.
#include <cstdlib>
#include <cstring>
#include <new>

#include "scheme/eval.h"
#include "scheme/heap.h"

namespace {

// A promise that has been forced holds its value in its car (its code is no
// longer needed) and carries this flag; forcing it again answers that value.
constexpr uint32_t CELL_FORCED = 0x8000;

void record_arguments(scheme* sc, cell* name, const std::string& text) {
  std::lock_guard<std::mutex> lock(sc->names_mutex);
  sc->function_arguments.emplace(symname(name), text);
}

void add_known_name(scheme* sc, cell* name) {
  std::lock_guard<std::mutex> lock(sc->names_mutex);
  sc->known_names.insert(symname(name));
}

// (define (name . params) . body) or (define var expr).
cell* op_def0(scheme* sc) {
  cell* target = car_of(sc, sc->code);
  cell* var;
  if (is_pair(target)) {
    var = car(target);
    if (is_symbol(var)) record_arguments(sc, var, value_text(sc, target, true, true, ERROR_VALUE_LIMIT));
    cell* lambda = cons(sc, sc->LAMBDA, cons(sc, cdr(target), cdr_of(sc, sc->code)));
    cell* code = cdr(lambda);
    if (is_symbol(var)) {
      sc->value_names.emplace(code, var);
      code->_debugger = var;
    }
    sc->code = lambda;
  } else {
    var = target;
    cell* expr = cadr_of(sc, sc->code);
    if (is_pair(expr) && is_symbol(var)) {
      std::string text = value_text(sc, cadr_of(sc, expr), true, true, ERROR_VALUE_LIMIT);
      text.insert(text.empty() ? 0 : 1, std::string(symname(var)) + " ");
      record_arguments(sc, var, text);
      sc->value_names.emplace(cdr(expr), var);
      cdr(expr)->_debugger = var;
    }
    sc->code = expr;
  }
  if (!is_symbol(var)) return Error_1(sc, "variable is not a symbol", var);
  add_known_name(sc, var);
  push_frame(sc, OP_DEF1, sc->NIL, var);
  return s_goto(sc, OP_EVAL);
}

cell* op_set1(scheme* sc) {
  cell* slot = find_slot_in_env(sc, sc->envir, sc->code, 1);
  if (slot == sc->NIL) return Error_0(sc, "set!: unbound variable:");
  insert_treadmill(sc, sc->value);
  set_cdr_raw(slot, sc->value);
  return _s_return(sc, sc->value);
}

// Evaluates the init of the first binding in `bindings`, after pushing the
// state that collects it.
cell* eval_first_init(scheme* sc, int32_t state, cell* bindings) {
  push_frame(sc, state, sc->args, cdr(bindings));
  sc->args = sc->NIL;
  sc->code = cadr_of(sc, car(bindings));
  return s_goto(sc, OP_EVAL);
}

// let1 and let1rec: collect the init values, then bind. Init values found in
// this step are collected at once, a bounded number of them.
cell* op_let_collect(scheme* sc, int32_t state, int32_t bind_state) {
  sc->args = cons(sc, sc->value, sc->args);
  for (int i = 0; i < DIRECT_FORMS && is_pair(sc->code) && steps_joined(sc); i++) {
    cell* v = ev_direct_value(sc, cadr_of(sc, car(sc->code)));
    if (v == nullptr) break;
    sc->args = cons(sc, v, sc->args);  // cons keeps v
    sc->code = cdr(sc->code);
  }
  if (is_pair(sc->code)) return eval_first_init(sc, state, sc->code);
  sc->args = reverse_frame_list(sc, sc->args);
  sc->code = car(sc->args);
  sc->args = cdr(sc->args);
  return s_goto(sc, bind_state);
}

void bind_names(scheme* sc, cell* bindings, cell* values) {
  for (cell* x = bindings, *y = values; is_pair(y); x = cdr_of(sc, x), y = cdr(y))
    new_slot_in_env(sc, car_of(sc, car_of(sc, x)), car(y));
}

cell* op_let2(scheme* sc) {
  new_frame_in_env(sc, sc->envir);
  bool named = is_symbol(car(sc->code));
  cell* bindings = named ? cadr_of(sc, sc->code) : car(sc->code);
  bind_names(sc, bindings, sc->args);
  if (named) {
    cell* params = sc->NIL;
    gc_protected keep(sc, bindings);
    for (cell* x = bindings; is_pair(x); x = cdr(x)) {
      gc_protected keep_params(sc, params);
      params = cons(sc, car_of(sc, car(x)), params);
    }
    params = reverse_in_place(sc, sc->NIL, params);
    gc_protected keep_params(sc, params);
    cell* body = cdr(cdr(sc->code));
    cell* loop = mk_closure(sc, cons(sc, params, body), sc->envir);
    new_slot_in_env(sc, car(sc->code), loop);
    sc->code = body;
  } else {
    sc->code = cdr(sc->code);
  }
  sc->args = sc->NIL;
  return s_goto(sc, OP_BEGIN);
}

cell* op_let0ast(scheme* sc) {
  cell* bindings = car_of(sc, sc->code);
  if (bindings == sc->NIL) {
    new_frame_in_env(sc, sc->envir);
    sc->code = cdr_of(sc, sc->code);
    return s_goto(sc, OP_BEGIN);
  }
  if (!is_pair(bindings)) return Error_0(sc, "Let* cannot be used for a named let!");
  push_frame(sc, OP_LET1AST, cdr(sc->code), bindings);
  sc->code = cadr_of(sc, car(bindings));
  return s_goto(sc, OP_EVAL);
}

cell* op_let2ast(scheme* sc) {
  new_slot_in_env(sc, car_of(sc, car(sc->code)), sc->value);
  sc->code = cdr(sc->code);
  if (is_pair(sc->code)) {
    push_frame(sc, OP_LET2AST, sc->args, sc->code);
    sc->code = cadr_of(sc, car(sc->code));
    sc->args = sc->NIL;
    return s_goto(sc, OP_EVAL);
  }
  sc->code = sc->args;
  sc->args = sc->NIL;
  return s_goto(sc, OP_BEGIN);
}

cell* op_cond1(scheme* sc) {
  // Tests found in this step are taken in turn, a bounded number of them.
  for (int i = 0; i < DIRECT_FORMS && !is_true(sc, sc->value); i++) {
    cell* next = cdr(sc->code);
    if (!is_pair(next) || !ev_direct_to_value(sc, car_of(sc, car(next)))) break;
    sc->code = next;
  }
  if (is_true(sc, sc->value)) {
    sc->code = cdr_of(sc, car(sc->code));
    if (sc->code == sc->NIL) return _s_return(sc, sc->value);
    if (car_of(sc, sc->code) == sc->FEED_TO) {
      if (!is_pair(cdr(sc->code))) return Error_0(sc, "syntax error in cond");
      cell* quoted = cons(sc, sc->QUOTE, cons(sc, sc->value, sc->NIL));
      sc->code = cons(sc, car(cdr(sc->code)), cons(sc, quoted, sc->NIL));
      return s_goto(sc, OP_EVAL);
    }
    return s_goto(sc, OP_BEGIN);
  }
  sc->code = cdr(sc->code);
  if (!is_pair(sc->code)) return _s_return(sc, sc->NIL);
  push_frame(sc, OP_COND1, sc->NIL, sc->code);
  sc->code = car_of(sc, car(sc->code));
  return s_goto(sc, OP_EVAL);
}

// and/or: `stop_on_true` is whether a true value ends the walk. Evaluates the
// next expression, after pushing the state that takes its value; values
// found in this step are taken at once, a bounded number of them.
cell* op_and_or_next(scheme* sc, int32_t state, bool stop_on_true) {
  for (int i = 0; i < DIRECT_FORMS && ev_direct_to_value(sc, car(sc->code)); i++) {
    sc->code = cdr(sc->code);
    if (is_true(sc, sc->value) == stop_on_true || !is_pair(sc->code)) return _s_return(sc, sc->value);
  }
  push_frame(sc, state, sc->NIL, cdr(sc->code));
  sc->code = car(sc->code);
  return s_goto(sc, OP_EVAL);
}

cell* op_and_or1(scheme* sc, int32_t state, bool stop_on_true) {
  if (is_true(sc, sc->value) == stop_on_true) return _s_return(sc, sc->value);
  if (!is_pair(sc->code)) return _s_return(sc, sc->value);
  return op_and_or_next(sc, state, stop_on_true);
}

cell* op_and_or0(scheme* sc, int32_t state, cell* empty, bool stop_on_true) {
  if (!is_pair(sc->code)) return _s_return(sc, empty);
  return op_and_or_next(sc, state, stop_on_true);
}

cell* op_macro0(scheme* sc) {
  cell* target = car_of(sc, sc->code);
  cell* name;
  if (is_pair(target)) {
    name = car(target);
    cell* lambda = cons(sc, sc->LAMBDA, cons(sc, cdr(target), cdr_of(sc, sc->code)));
    cdr(lambda)->_debugger = name;
    sc->code = lambda;
  } else {
    name = target;
    sc->code = cadr_of(sc, sc->code);
    set_annotation(sc->code, name);
  }
  if (!is_symbol(name)) return Error_1(sc, "variable is not a symbol", name);
  add_known_name(sc, name);
  push_frame(sc, OP_MACRO1, sc->NIL, name);
  return s_goto(sc, OP_EVAL);
}

// The value becomes a new macro cell; the closure itself is left as it is,
// since others may hold it.
cell* op_macro1(scheme* sc) {
  cell* v = sc->value;
  if (!is_closure(v) && !is_macro(v)) return Error_1(sc, "macro: value must be a closure:", v);
  cell* m = mk_macro(sc, closure_code(v), closure_env(v));
  define_in_frame(sc, sc->envir, sc->code, m);
  return _s_return(sc, sc->code);
}

cell* op_case1(scheme* sc) {
  if (is_circular_list(sc->code)) return Error_1(sc, "case: circular clauses:", sc->code);
  for (cell* x = sc->code; is_pair(x); x = cdr(x)) {
    cell* clause = car(x);
    cell* data = car_of(sc, clause);
    if (is_circular_list(data)) return Error_1(sc, "case: circular data:", data);
    if (!is_pair(data)) {
      push_frame(sc, OP_CASE2, sc->NIL, cdr_of(sc, clause));
      sc->code = data;
      return s_goto(sc, OP_EVAL);
    }
    for (cell* y = data; is_pair(y); y = cdr(y)) {
      if (eqv_sc(sc, car(y), sc->value)) {
        sc->code = cdr(clause);
        return s_goto(sc, OP_BEGIN);
      }
    }
  }
  return _s_return(sc, sc->NIL);
}

cell* op_apply_primitive(scheme* sc) {
  sc->code = car(sc->args);
  cell* rest = cdr(sc->args);
  // The last argument becomes the procedure's argument list, which every
  // procedure walks.
  cell* last = rest;
  while (is_pair(last) && is_pair(cdr(last))) last = cdr(last);
  if (is_pair(last) && is_circular_list(car(last))) return Error_1(sc, "apply: circular argument list:", car(last));
  if (rest == sc->NIL) {
    sc->args = sc->NIL;
  } else if (cdr(rest) == sc->NIL) {
    sc->args = car(rest);
  } else {
    // The middle arguments as a new list whose tail is the last argument.
    cell* acc = sc->NIL;
    for (; is_pair(cdr(rest)); rest = cdr(rest)) {
      gc_protected keep(sc, acc);
      acc = cons(sc, car(rest), acc);
    }
    sc->args = reverse_in_place(sc, car(rest), acc);
  }
  return s_apply(sc);
}

cell* op_force(scheme* sc) {
  cell* p = car(sc->args);
  if (!is_promise(p)) return _s_return(sc, p);
  if (cell_flag(p) & CELL_FORCED) return _s_return(sc, car(p));
  push_frame(sc, OP_FORCE1, sc->NIL, p);
  sc->code = p;
  sc->args = sc->NIL;
  return s_apply(sc);
}

// The promise remembers its value; a promise forced again from inside its own
// body keeps the value that arrived first.
cell* op_force1(scheme* sc) {
  cell* p = sc->code;
  if (!(cell_flag(p) & CELL_FORCED)) {
    insert_treadmill(sc, sc->value);
    set_car_raw(p, sc->value);
    set_cdr_raw(p, sc->NIL);
    set_cell_flag(p, cell_flag(p) | CELL_FORCED);
  }
  return _s_return(sc, car(p));
}

// Marks the pairs of a frame's argument list as held by a saved stack
// (CELL_CAPTURED), from its head to the first pair marked before, whose rest
// is marked already. Frames of other states keep the program's own code
// there, which nothing reverses; marking it changes nothing.
void capture_frame_list(cell* x) {
  for (; is_pair(x) && !(cell_flag(x) & CELL_CAPTURED); x = cdr(x)) set_cell_flag(x, cell_flag(x) | CELL_CAPTURED);
}

}  // namespace

int eqv_sc(scheme* sc, cell* a, cell* b) {
  if (is_cptr(a) || is_objc(a)) return pointer_type(a) == pointer_type(b) && a->_object._cptr == b->_object._cptr;
  return eqv(a, b);
}

// The frames cell is traced from the moment it exists, by the collector
// thread too, so each frame is published (the count raised) only once it is
// whole. The frames share their argument lists with the stack, marked
// (capture_frame_list), so a capture allocates nothing but the block.
cell* dump_stack_copy(scheme* sc) {
  size_t bytes = dump_block_bytes(sc->dump);
  gc_reserve_external(sc, static_cast<int64_t>(bytes));
  auto* block = static_cast<dump_block*>(sc->alloc_fn(bytes));
  if (block == nullptr) throw std::bad_alloc();
  block->count = 0;
  cell* frames = mk_frames(sc, block);
  for (int64_t i = 0; i < sc->dump; i++) {
    const dump_frame& from = sc->dump_frames[i];
    capture_frame_list(from.args);
    // The frames cell is black or grey: what it comes to hold must pass the barrier.
    insert_treadmill(sc, from.envir);
    insert_treadmill(sc, from.args);
    insert_treadmill(sc, from.code);
    block->frames[i] = from;
    cell_store(block->count, i + 1);
  }
  gc_account_external(sc, frames, static_cast<int64_t>(bytes));
  return frames;
}

cell* mk_continuation(scheme* sc) {
  cell* frames = dump_stack_copy(sc);
  return mk_continuation_cell(sc, frames);
}

bool resume_continuation(scheme* sc, cell* k) {
  cell* frames = cdr(k);
  if (pointer_type(frames) != CELL_FRAMES) {
    Error_1(sc, "Attempting to return a cptr from a non-cptr obj", frames);
    return false;
  }
  gc_protected keep(sc, k);
  auto* block = static_cast<dump_block*>(frames->_object._cptr);
  restore_frames(sc, block->frames, block->count);
  return true;
}

cell* opexe_syntax(scheme* sc, int32_t op) {
  switch (op) {
    case OP_QUOTE: return _s_return(sc, car_of(sc, sc->code));
    case OP_DEF0: return op_def0(sc);
    case OP_DEF1:
      define_in_frame(sc, sc->envir, sc->code, sc->value);
      return _s_return(sc, sc->code);
    case OP_DEFP: {
      cell* env = cdr(sc->args) == sc->NIL ? sc->envir : car(cdr(sc->args));
      return _s_return(sc, find_slot_in_env(sc, env, car(sc->args), 1) != sc->NIL ? sc->T : sc->F);
    }
    case OP_BEGIN:
      for (int i = 0; i < DIRECT_FORMS && is_pair(sc->code) && cdr(sc->code) != sc->NIL; i++) {
        if (!ev_direct_to_value(sc, car(sc->code))) break;
        sc->code = cdr(sc->code);
      }
      if (!is_pair(sc->code)) return _s_return(sc, sc->code);
      if (cdr(sc->code) != sc->NIL) push_frame(sc, OP_BEGIN, sc->NIL, cdr(sc->code));
      sc->code = car(sc->code);
      return s_eval(sc);
    case OP_IF0:
      if (ev_direct_to_value(sc, car_of(sc, sc->code))) {
        sc->code = cdr_of(sc, sc->code);
        return opexe_syntax(sc, OP_IF1);
      }
      push_frame(sc, OP_IF1, sc->NIL, cdr_of(sc, sc->code));
      sc->code = car_of(sc, sc->code);
      return s_eval(sc);
    case OP_IF1:
      sc->code = is_true(sc, sc->value) ? car_of(sc, sc->code) : cadr_of(sc, sc->code);
      return s_eval(sc);
    case OP_SET0:
      if (ev_direct_to_value(sc, cadr_of(sc, sc->code))) {
        sc->code = car_of(sc, sc->code);
        return op_set1(sc);
      }
      push_frame(sc, OP_SET1, sc->NIL, car_of(sc, sc->code));
      sc->code = cadr_of(sc, sc->code);
      return s_goto(sc, OP_EVAL);
    case OP_SET1: return op_set1(sc);
    case OP_LET0:
      if (is_circular_list(is_symbol(car_of(sc, sc->code)) ? cadr_of(sc, sc->code) : car_of(sc, sc->code)))
        return Error_1(sc, "let: circular bindings:", sc->code);
      sc->args = sc->NIL;
      sc->value = sc->code;
      sc->code = is_symbol(car_of(sc, sc->code)) ? cadr_of(sc, sc->code) : car_of(sc, sc->code);
      return s_goto(sc, OP_LET1);
    case OP_LET1: return op_let_collect(sc, OP_LET1, OP_LET2);
    case OP_LET2: return op_let2(sc);
    case OP_LET0AST: return op_let0ast(sc);
    case OP_LET1AST:
      new_frame_in_env(sc, sc->envir);
      return s_goto(sc, OP_LET2AST);
    case OP_LET2AST: return op_let2ast(sc);
    case OP_LET0REC:
      new_frame_in_env(sc, sc->envir);
      sc->args = sc->NIL;
      sc->value = sc->code;
      sc->code = car_of(sc, sc->code);
      return s_goto(sc, OP_LET1REC);
    case OP_LET1REC: return op_let_collect(sc, OP_LET1REC, OP_LET2REC);
    case OP_LET2REC:
      bind_names(sc, car(sc->code), sc->args);
      sc->code = cdr(sc->code);
      sc->args = sc->NIL;
      return s_goto(sc, OP_BEGIN);
    case OP_COND0:
      if (!is_pair(sc->code)) return Error_0(sc, "syntax error in cond");
      if (ev_direct_to_value(sc, car_of(sc, car(sc->code)))) return op_cond1(sc);
      push_frame(sc, OP_COND1, sc->NIL, sc->code);
      sc->code = car_of(sc, car(sc->code));
      return s_goto(sc, OP_EVAL);
    case OP_COND1: return op_cond1(sc);
    case OP_DELAY: return _s_return(sc, mk_promise(sc, cons(sc, sc->NIL, sc->code), sc->envir));
    case OP_AND0: return op_and_or0(sc, OP_AND1, sc->T, false);
    case OP_AND1: return op_and_or1(sc, OP_AND1, false);
    case OP_OR0: return op_and_or0(sc, OP_OR1, sc->F, true);
    case OP_OR1: return op_and_or1(sc, OP_OR1, true);
    case OP_C0STREAM:
      push_frame(sc, OP_C1STREAM, sc->NIL, cdr_of(sc, sc->code));
      sc->code = car_of(sc, sc->code);
      return s_goto(sc, OP_EVAL);
    case OP_C1STREAM: {
      sc->args = sc->value;
      cell* rest = mk_promise(sc, cons(sc, sc->NIL, sc->code), sc->envir);
      return _s_return(sc, cons(sc, sc->args, rest));
    }
    case OP_MACRO0: return op_macro0(sc);
    case OP_MACRO1: return op_macro1(sc);
    case OP_CASE0:
      push_frame(sc, OP_CASE1, sc->NIL, cdr_of(sc, sc->code));
      sc->code = car_of(sc, sc->code);
      return s_goto(sc, OP_EVAL);
    case OP_CASE1: return op_case1(sc);
    case OP_CASE2:
      if (is_true(sc, sc->value)) return s_goto(sc, OP_BEGIN);
      return _s_return(sc, sc->NIL);
    case OP_PEVAL:
      sc->code = car(sc->args);
      if (cdr(sc->args) != sc->NIL) sc->envir = car(cdr(sc->args));
      return s_goto(sc, OP_EVAL);
    case OP_PAPPLY: return op_apply_primitive(sc);
    case OP_CALL_WITH_CURRENT_CONTINUATION:
      sc->code = car(sc->args);
      sc->args = cons(sc, mk_continuation(sc), sc->NIL);
      return s_apply(sc);
    case OP_FORCE: return op_force(sc);
    case OP_FORCE1: return op_force1(sc);
    default: return illegal_operator(sc, op);
  }
}
