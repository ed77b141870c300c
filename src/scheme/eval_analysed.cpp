// The analysed evaluator: runs the nodes of analysed bodies (analysis.h) in
// C. It pushes the very frames the steps push, where they push them, and
// evaluates in C what the steps would evaluate on top of them; so the steps
// can take over at any point (a form they evaluate themselves, an error, a
// call out, a continuation, a C stack grown too deep) from the registers and
// the dump stack alone, as if they had been running all along. What it finds
// within a step it finds by eval_direct.cpp's rules, writing the same
// annotations.
// Thread: owner of the interpreter.
#include <pthread.h>

#include <algorithm>
#include <cstddef>

#include "scheme/analysis.h"
#include "scheme/eval.h"
#include "scheme/heap.h"
#include "scheme/num.h"

namespace {

// A call's values kept within the step, and the values its operands' calls
// keep (eval_direct.cpp), fit in the room for them.
static_assert(DIRECT_ARGUMENTS * (MAX_DIRECT_DEPTH + 2) + 1 <=
              static_cast<int>(sizeof(scheme::direct_values) / sizeof(cell*)));

// ---- types ------------------------------------------------------------------------

// One evaluation in C, from its first node to the value it answers: its roots
// are on the chain the flip greys (analysis.h).
class invocation {
 public:
  invocation(scheme* sc, cell* key) : sc_(sc), root_{sc->an_top, key, nullptr, nullptr, 0} {
    sc->an_top = &root_;
  }
  ~invocation() {
    sc_->an_top = root_.prev;
    if (root_.prev == nullptr) an_release_dropped(sc_);
  }
  invocation(const invocation&) = delete;
  invocation& operator=(const invocation&) = delete;

  cell* key() const { return root_.key; }
  // Goes on in another unit's body (a tail call).
  void run(cell* key) { root_.key = key; }
  void hold(cell* c) { root_.held = c; }
  // The first `count` cells at `values` stay too.
  void hold_values(cell* const* values, int count) {
    root_.values = values;
    root_.count = count;
  }
  void hold_count(int count) { root_.count = count; }

 private:
  scheme* sc_;
  an_root root_;
};

// What a node comes to: a value, or the node to go on with in tail position,
// or neither: the steps go on from the registers.
struct next {
  cell* value;
  an_node* node;
};
constexpr next STEPS_GO_ON{nullptr, nullptr};

// ---- the C stack --------------------------------------------------------------------

// Evaluations nest in C down to this address: this much below where the
// thread's first one began, and never past half way down the thread's stack.
// Below it the steps take the next evaluation over: their frames cost less
// memory than C's, and a deep recursion touches fewer pages of stack; the
// rest of the stack stays for what natives and nested runs need.
thread_local const char* stack_floor = nullptr;
constexpr ptrdiff_t C_STACK_BUDGET = 256 << 10;

const char* find_stack_floor() {
  void* low = nullptr;
  size_t size = 0;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
  }
  const char* here = static_cast<const char*>(__builtin_frame_address(0));
  if (low == nullptr || size == 0) return here - C_STACK_BUDGET;
  return std::max(static_cast<const char*>(low) + size / 2, here - C_STACK_BUDGET);
}

inline bool stack_deep() {
  if (stack_floor == nullptr) stack_floor = find_stack_floor();
  return static_cast<const char*>(__builtin_frame_address(0)) < stack_floor;
}

// ---- helpers ------------------------------------------------------------------------

cell* evaluate(scheme* sc, an_node* node, cell* key);

// The steps evaluate `form` from here, as in a step of their own.
cell* steps_evaluate(scheme* sc, cell* form) {
  sc->code = form;
  sc->args = sc->NIL;
  sc->op = OP_EVAL;
  return nullptr;
}

// The steps apply `proc` to the list `args`, as after the arguments' step.
next steps_apply(scheme* sc, cell* proc, cell* args) {
  sc->code = proc;
  sc->args = args;
  sc->op = OP_APPLY;
  return STEPS_GO_ON;
}

// The binding of a name seen from envir, as ev_find_slot finds it: a name
// never bound in a list frame, seen through environments that all end in the
// global one, has only its global binding (remembered in `global` once
// found); any other name is looked for in the list frames from the
// innermost, then as find_slot_in_env goes on from the first hashed frame.
inline cell* binding_of(scheme* sc, cell* symbol, cell*& global) {
  if (!(heap_cell_flag(symbol) & CELL_LOCAL_NAME) && sc->other_root_frames == 0) {
    if (global != nullptr) return global;
    cell* slot = find_slot_in_env(sc, sc->envir, symbol, 1);
    if (slot != sc->NIL) global = slot;
    return slot;
  }
  cell* env = sc->envir;
  for (; is_heap_type(env, CELL_ENVIRONMENT); env = cdr(env)) {
    cell* frame = car(env);
    if (is_heap_type(frame, CELL_VECTOR)) break;
    for (cell* b = frame; is_heap_type(b, CELL_PAIR); b = next_binding(b))
      if (car(b) == symbol) return b;
  }
  return find_slot_in_env(sc, env, symbol, 1);
}

// A name's value, with the annotation the steps give it (ev_symbol_value);
// null when it is unbound.
inline cell* name_value(scheme* sc, an_node* node) {
  cell* slot = binding_of(sc, node->form, node->slot);
  if (slot == sc->NIL) return nullptr;
  cell* v = cdr(slot);
  set_annotation(v, node->form->_debugger);
  return v;
}

cell* direct_call(scheme* sc, an_node* node, bool outermost);

// A direct node's value found within this step, as ev_direct_value finds it,
// or null with nothing changed but the annotations the steps write again. A
// value made here is not kept: use it before the next allocation, keep it, or
// hand it to that allocation (new_cell keeps its two cells).
inline cell* direct_value(scheme* sc, an_node* node) {
  switch (node->kind) {
    case AN_CONSTANT: return node->form;
    case AN_QUOTE: return node->value;
    case AN_SYMBOL: return name_value(sc, node);
    case AN_LAMBDA: return mk_closure(sc, node->value, sc->envir);
    case AN_CALL: return direct_call(sc, node, true);
    default: return nullptr;
  }
}

// The operator of a direct call as a primitive that takes its values: true
// with node->proc, op and apply set for it; false when it is no such
// primitive (the node is then not tried again).
inline bool direct_operator(an_node* node, cell* proc) {
  if (proc == node->proc && is_heap_type(proc, CELL_PROC) && proc->_object._number.ivalue == node->op) return true;
  const ev_direct_func apply = ev_direct_of(proc);
  if (apply == nullptr) {
    node->direct = false;
    return false;
  }
  node->proc = proc;
  node->op = static_cast<int32_t>(proc->_object._number.ivalue);
  node->apply = apply;
  node->stores = ev_direct_stores(node->op);
  return true;
}

// An integer's value: a fixnum's or an integer cell's.
inline bool integer_of(cell* c, int64_t& value) {
  if (is_fixnum(c)) {
    value = fixnum_value(c);
    return true;
  }
  constexpr uint32_t MASK = CELL_TYPE_MASK | CELL_NUM_KIND;
  if ((heap_cell_flag(c) & MASK) != (CELL_NUMBER | num_kind_bits(NUM_INTEGER))) return false;
  value = c->_object._number.ivalue;
  return true;
}

// The commonest primitives on values they accept, answered as their area
// functions answer them (two integers, one value tested or taken apart);
// null for anything else, which goes to the area function.
[[gnu::always_inline]] inline cell* quick_operation(scheme* sc, int32_t op, cell* const* values, int n) {
  if (n == 2) {
    cell* x = values[0];
    cell* y = values[1];
    if (op == OP_EQP) return x == y ? sc->T : sc->F;
    int64_t a, b;
    if (!integer_of(x, a) || !integer_of(y, b)) return nullptr;
    switch (op) {
      case OP_ADD: return mk_integer(sc, wrap_add(a, b));
      case OP_SUB: return mk_integer(sc, wrap_sub(a, b));
      case OP_MUL: return mk_integer(sc, wrap_mul(a, b));
      case OP_LESS: return a < b ? sc->T : sc->F;
      case OP_GRE: return a > b ? sc->T : sc->F;
      case OP_LEQ: return a <= b ? sc->T : sc->F;
      case OP_GEQ: return a >= b ? sc->T : sc->F;
      case OP_NUMEQ: return a == b ? sc->T : sc->F;
      default: return nullptr;
    }
  }
  if (n == 1) {
    cell* x = values[0];
    switch (op) {
      case OP_NOT: return x == sc->F ? sc->T : sc->F;
      case OP_NULLP: return x == sc->NIL ? sc->T : sc->F;
      case OP_PAIRP: return is_pair(x) ? sc->T : sc->F;
      case OP_CAR: return is_pair(x) ? car(x) : nullptr;
      case OP_CDR: return is_pair(x) ? cdr(x) : nullptr;
      default: return nullptr;
    }
  }
  return nullptr;
}

// direct_call_value over a call's node: a primitive that takes its values,
// applied to operands found within the step. A mutator is applied only as
// the outermost call. When the operator is no such primitive nothing at all
// is written.
cell* direct_call(scheme* sc, an_node* node, bool outermost) {
  cell* head = node->value;
  cell* slot = binding_of(sc, head, node->slot);
  if (slot == sc->NIL) return nullptr;
  cell* proc = cdr(slot);
  if (!direct_operator(node, proc)) return nullptr;
  if (!outermost && node->stores) return nullptr;
  cell* form = node->form;
  head->_debugger = form;
  proc->_debugger = form;
  const int32_t kept = sc->direct_count;
  cell* values[DIRECT_ARGUMENTS];
  const int n = node->count;
  for (int i = 0; i < n; i++) {
    an_node* a = node->items[i].node;
    cell* pair = node->items[i].pair;
    cell* v;
    if (a->kind == AN_SYMBOL) {
      a->form->_debugger = pair;
      v = name_value(sc, a);
    } else if (a->kind == AN_CONSTANT) {
      set_annotation(a->form, pair);
      v = a->form;
    } else if (a->kind == AN_QUOTE) {
      a->form->_debugger = pair;
      v = a->value;
    } else {
      a->form->_debugger = pair;
      v = a->direct ? direct_call(sc, a, false) : nullptr;
      if (v == nullptr && !a->direct) node->direct = false;
    }
    if (v == nullptr) {
      sc->direct_count = kept;
      return nullptr;
    }
    values[i] = v;
  }
  cell* v = quick_operation(sc, node->op, values, n);
  if (v == nullptr) v = ev_apply_direct(sc, node->apply, node->op, values, n);
  // The operands' values are used; this one is reachable from nothing else
  // until it is (the outermost one is the caller's to use at once).
  sc->direct_count = kept;
  return outermost || v == nullptr || ev_keep(sc, v) ? v : nullptr;
}

class collector;

// Takes back the frame an evaluation was given once it answered in C, as
// _s_return takes it back, but for the registers the evaluation in C does
// not read (only envir comes back).
inline void pop_own(scheme* sc) {
  ev_leave_call(sc);
  sc->envir = sc->dump_frames[--sc->dump].envir;
}

// Evaluates a node in the frame the steps push for it (state, args, code):
// its value, or null when the steps go on. The frame of a value that a
// collector collects (`values`) gets its list of the values before it only
// when the steps come to read it: when they go on from within or from it
// (the nodes in use must be left once v is answered). Until then the
// collector holds them.
cell* framed(scheme* sc, an_node* node, int32_t state, cell* args, cell* code, cell* key, uint32_t generation,
             collector* values = nullptr);

// A node's value: found within the step when it can be, else in its frame.
[[gnu::always_inline]] inline cell* value_of(scheme* sc, an_node* node, int32_t state, cell* args, cell* code, cell* key,
                      uint32_t generation) {
  if (node->direct)
    if (cell* v = direct_value(sc, node)) return v;
  return framed(sc, node, state, args, code, key, generation);
}

// The values an evaluation collects in turn (a call's arguments after its
// operator, a let's inits after its form): as many as fit, in an array the
// invocation holds; past that, in the list a frame holds, newest first and
// `first` last, as the steps collect them, held by the invocation too.
class collector {
 public:
  collector(scheme* sc, invocation& inv, cell* first) : sc_(sc), inv_(inv), first_(first), mark_(sc->direct_count) {
    inv.hold_values(values_, 0);
  }
  ~collector() {
    inv_.hold_values(nullptr, 0);
    sc_->direct_count = mark_;
  }
  collector(const collector&) = delete;
  collector& operator=(const collector&) = delete;

  // Before the next value: past the array's room the values go on in a list.
  void make_room() {
    if (list_ == nullptr && found_ == DIRECT_ARGUMENTS) start();
  }
  // The next value (found within the step or in its frame).
  void add(cell* v, bool last) {
    if (list_ == nullptr) {
      values_[found_++] = v;
      inv_.hold_count(found_);
    } else if (last) {  // the steps apply the last one's value as it is
      last_ = v;
    } else {
      set(cons(sc_, v, list_));
    }
  }
  // What the frame of the next value's evaluation holds while the values
  // are in the array: nothing yet (see framed).
  cell* frame_args() const { return list_ == nullptr ? sc_->NIL : list_; }
  bool in_array() const { return list_ == nullptr; }
  // The values so far as the steps' frame holds them: (newest ... oldest first).
  cell* frame_list() {
    if (list_ != nullptr) return list_;
    cell* list = cons(sc_, first_, sc_->NIL);
    for (int i = 0; i < found_; i++) list = cons(sc_, values_[i], list);
    return list;
  }
  // The values in order, when they are no more than the array holds: their
  // number, with `values` at them (the array, or `room` filled from the
  // list), all held. Else -1.
  int values(cell* const*& values, cell* (&room)[DIRECT_ARGUMENTS]) {
    if (list_ == nullptr) {
      values = values_;
      return found_;
    }
    values = room;
    int n = 0;
    cell* x = list_;
    for (; cdr(x) != sc_->NIL; x = cdr(x)) n++;
    const int total = n + (last_ ? 1 : 0);
    if (total > DIRECT_ARGUMENTS) return -1;
    x = list_;
    for (int i = n - 1; i >= 0; i--, x = cdr(x)) room[i] = car(x);
    if (last_) {
      room[n] = last_;
      if (!ev_keep(sc_, last_)) return -1;
    }
    return total;
  }
  // All the values as the steps' argument list: (first value ...), made as
  // op_e1args makes it (the pairs a saved stack holds are copied).
  cell* all() {
    if (list_ == nullptr) {
      cell* args = sc_->NIL;
      for (int i = found_; i > 0; i--) args = cons(sc_, values_[i - 1], args);
      return cons(sc_, first_, args);
    }
    if (last_) set(cons(sc_, last_, list_));
    return reverse_frame_list(sc_, list_);
  }

 private:
  void set(cell* list) {
    list_ = list;
    inv_.hold(list);
  }
  void start() {
    set(frame_list());
    found_ = 0;
    inv_.hold_count(0);
  }

  scheme* sc_;
  invocation& inv_;
  cell* first_;
  int32_t mark_;
  cell* values_[DIRECT_ARGUMENTS];
  int found_ = 0;
  cell* list_ = nullptr;
  cell* last_ = nullptr;
};

cell* framed(scheme* sc, an_node* node, int32_t state, cell* args, cell* code, cell* key, uint32_t generation,
             collector* values) {
  const int64_t frame = sc->dump;
  push_frame(sc, state, args, code);
  cell* v = stack_deep() ? steps_evaluate(sc, node->form) : evaluate(sc, node, key);
  if (v != nullptr && sc->an_generation == generation) {
    pop_own(sc);
    return v;
  }
  if (values != nullptr && values->in_array()) {
    gc_protected keep(sc, v ? v : sc->NIL);
    cell* list = values->frame_list();
    sc->dump_frames[frame].args = list;
  }
  if (v != nullptr) _s_return(sc, v);
  return nullptr;
}

// ---- the forms ------------------------------------------------------------------------

// After a closure was bound (code holds its body): its body's node, or the
// steps go on from the body when it has none, the deadline has passed or the
// steps are watched one by one.
next body_of(scheme* sc, invocation& inv) {
  an_unit* unit = an_unit_to_run(sc, sc->code);
  if (unit == nullptr) {
    sc->op = OP_BEGIN;
    return STEPS_GO_ON;
  }
  inv.run(unit->key);
  return {nullptr, unit->body};
}

// A procedure applied to the collected values: a primitive that takes them
// answers at once (not at the run's base, where the run ends in a step of
// its own), a closure binds them and its body goes on in tail position;
// anything else is applied by the steps.
//
// "apply" hands its procedure the values before its last and the elements of
// its last, as its step does (a procedure applied so is applied with no
// environment to reuse); a last value that is no short proper list, or a
// procedure that would be applied by the steps, leaves the whole call to the
// steps, which then make its argument list as "apply" makes it.
next apply(scheme* sc, cell* proc, collector& values, invocation& inv) {
  cell* room[DIRECT_ARGUMENTS];
  cell* const* found;
  int n = values.values(found, room);
  cell* spread[DIRECT_ARGUMENTS];
  while (n >= 1 && is_heap_type(proc, CELL_PROC) && proc->_object._number.ivalue == OP_PAPPLY) {
    cell* next[DIRECT_ARGUMENTS];
    int m = n - 2 < 0 ? 0 : n - 2;
    for (int i = 0; i < m; i++) next[i] = found[i + 1];
    if (n > 1) {
      cell* x = found[n - 1];
      for (; is_pair(x) && m < DIRECT_ARGUMENTS; x = cdr(x)) next[m++] = car(x);
      if (x != sc->NIL) {
        n = -1;
        break;
      }
    }
    proc = found[0];
    for (int i = 0; i < m; i++) spread[i] = next[i];
    found = spread;
    n = m;
    sc->reusable_env = nullptr;
  }
  if (n >= 0) {
    if (is_proc(proc)) {
      if (sc->dump > sc->dump_base)
        if (cell* v = ev_primitive_value(sc, proc, found, n)) return {v, nullptr};
    } else if (is_closure(proc)) {
      bool bound;
      {
        direct_scope scope(sc);
        bound = ev_bind_closure_values(sc, proc, found, n);
      }
      if (bound) return body_of(sc, inv);
    }
  }
  cell* args = values.all();
  return steps_apply(sc, car(args), cdr(args));
}

next call(scheme* sc, an_node* node, invocation& inv, uint32_t generation) {
  if (node->direct && sc->dump > sc->dump_base)
    if (cell* v = direct_call(sc, node, true)) return {v, nullptr};
  cell* form = node->form;
  cell* head = node->value;
  head->_debugger = form;
  cell* slot = binding_of(sc, head, node->slot);
  if (slot == sc->NIL) {
    push_frame(sc, OP_E0ARGS, sc->NIL, form);
    return {steps_evaluate(sc, head), nullptr};
  }
  cell* proc = cdr(slot);
  set_annotation(proc, form);
  if (is_macro(proc)) {
    sc->value = proc;
    sc->code = form;
    sc->args = sc->NIL;
    sc->op = OP_E0ARGS;
    return STEPS_GO_ON;
  }
  collector values(sc, inv, proc);
  const int n = node->count;
  for (int i = 0; i < n; i++) {
    const an_item& it = node->items[i];
    an_node* a = it.node;
    set_annotation(a->form, it.pair);
    values.make_room();
    if (a->direct)
      if (cell* v = direct_value(sc, a)) {
        values.add(v, false);
        continue;
      }
    cell* v = framed(sc, a, OP_E1ARGS, values.frame_args(), cdr(it.pair), inv.key(), generation, &values);
    if (v == nullptr) return STEPS_GO_ON;
    values.add(v, i + 1 == n);
  }
  return apply(sc, proc, values, inv);
}

// The inits of a let form's bindings in the current environment, collected
// as the step OP_LET1 collects them; false when the steps go on.
bool let_values(scheme* sc, an_node* node, collector& values, invocation& inv, uint32_t generation) {
  for (int i = 0; i < node->count; i++) {
    const an_item& it = node->items[i];
    values.make_room();
    if (it.node->direct)
      if (cell* v = direct_value(sc, it.node)) {
        values.add(v, false);
        continue;
      }
    cell* v = framed(sc, it.node, OP_LET1, values.frame_args(), cdr(it.pair), inv.key(), generation, &values);
    if (v == nullptr) return false;
    values.add(v, false);
  }
  return true;
}

// A new frame on the current environment with each binding's name bound to
// its value, as the step OP_LET2 binds them.
void bind_let(scheme* sc, an_node* node, collector& values) {
  cell* room[DIRECT_ARGUMENTS];
  cell* const* found;
  const int n = values.values(found, room);
  // The values of names may be reachable only through the environment the
  // new one replaces.
  direct_scope scope(sc);
  ev_keep(sc, sc->envir);
  if (n >= 0) {
    new_frame_in_env(sc, sc->envir);
    for (int i = 0; i < n; i++) new_slot_in_env(sc, node->items[i].name, found[i]);
    return;
  }
  cell* list = values.all();  // (form value ...)
  gc_protected keep(sc, list);
  new_frame_in_env(sc, sc->envir);
  cell* y = cdr(list);
  for (int i = 0; i < node->count; i++, y = cdr(y)) new_slot_in_env(sc, node->items[i].name, car(y));
}

next let(scheme* sc, an_node* node, invocation& inv, uint32_t generation) {
  collector values(sc, inv, node->value);
  if (!let_values(sc, node, values, inv, generation)) return STEPS_GO_ON;
  bind_let(sc, node, values);
  return {nullptr, node->sub[0]};
}

// As let, then the loop's closure over the new frame, bound there to the
// loop's name, as the step OP_LET2 makes it.
next named_let(scheme* sc, an_node* node, invocation& inv, uint32_t generation) {
  collector values(sc, inv, node->value);
  if (!let_values(sc, node, values, inv, generation)) return STEPS_GO_ON;
  bind_let(sc, node, values);
  cell* params = sc->NIL;
  for (int i = 0; i < node->count; i++) params = cons(sc, node->items[i].name, params);
  params = reverse_in_place(sc, sc->NIL, params);
  cell* loop = mk_closure(sc, cons(sc, params, node->unit->key), sc->envir);
  new_slot_in_env(sc, car(node->value), loop);
  return {nullptr, node->sub[0]};
}

// let*: the first init in the current environment, the rest in the one new
// frame that takes each binding in turn, as the steps OP_LET0AST to
// OP_LET2AST evaluate them.
next let_star(scheme* sc, an_node* node, invocation& inv, uint32_t generation) {
  cell* body = node->value;
  const an_item& first = node->items[0];
  cell* v = value_of(sc, first.node, OP_LET1AST, body, first.pair, inv.key(), generation);
  if (v == nullptr) return STEPS_GO_ON;
  {
    direct_scope scope(sc);
    ev_keep(sc, v);
    ev_keep(sc, sc->envir);
    new_frame_in_env(sc, sc->envir);
  }
  new_slot_in_env(sc, first.name, v);
  for (int i = 1; i < node->count; i++) {
    const an_item& it = node->items[i];
    v = value_of(sc, it.node, OP_LET2AST, body, it.pair, inv.key(), generation);
    if (v == nullptr) return STEPS_GO_ON;
    new_slot_in_env(sc, it.name, v);
  }
  return {nullptr, node->sub[0]};
}

next cond(scheme* sc, an_node* node, invocation& inv, uint32_t generation) {
  for (int i = 0; i < node->count; i++) {
    const an_item& it = node->items[i];
    cell* v = value_of(sc, it.node, OP_COND1, sc->NIL, it.pair, inv.key(), generation);
    if (v == nullptr) return STEPS_GO_ON;
    if (is_true(sc, v)) return it.body ? next{nullptr, it.body} : next{v, nullptr};
  }
  return {sc->NIL, nullptr};
}

// and, or: every expression has a frame of its own, the last one too.
cell* and_or(scheme* sc, an_node* node, int32_t state, bool stop_on_true, invocation& inv, uint32_t generation) {
  for (int i = 0;; i++) {
    const an_item& it = node->items[i];
    cell* v = value_of(sc, it.node, state, sc->NIL, cdr(it.pair), inv.key(), generation);
    if (v == nullptr || is_true(sc, v) == stop_on_true || i + 1 == node->count) return v;
  }
}

cell* set(scheme* sc, an_node* node, invocation& inv, uint32_t generation) {
  cell* name = node->value;
  cell* v = value_of(sc, node->sub[0], OP_SET1, sc->NIL, name, inv.key(), generation);
  if (v == nullptr) return nullptr;
  cell* slot = find_slot_in_env(sc, sc->envir, name, 1);
  if (slot == sc->NIL) {  // the step reports it
    sc->value = v;
    sc->code = name;
    sc->args = sc->NIL;
    sc->op = OP_SET1;
    return nullptr;
  }
  insert_treadmill(sc, v);
  set_cdr_raw(slot, v);
  return v;
}

// ---- the evaluator ------------------------------------------------------------------

// Evaluates a node in tail position of this invocation: the frames below are
// its caller's.
cell* evaluate(scheme* sc, an_node* node, cell* key) {
  invocation inv(sc, key);
  const uint32_t generation = sc->an_generation;
  for (;;) {
    next n;
    switch (node->kind) {
      case AN_CONSTANT: return node->form;
      case AN_QUOTE: return node->value;
      case AN_LAMBDA: return mk_closure(sc, node->value, sc->envir);
      case AN_SYMBOL: {
        cell* v = name_value(sc, node);
        return v ? v : steps_evaluate(sc, node->form);
      }
      case AN_IF: {
        cell* v = value_of(sc, node->sub[0], OP_IF1, sc->NIL, node->value, inv.key(), generation);
        if (v == nullptr) return nullptr;
        node = is_true(sc, v) ? node->sub[1] : node->sub[2];
        continue;
      }
      case AN_BEGIN: {
        const int last = node->count - 1;
        for (int i = 0; i < last; i++) {
          const an_item& it = node->items[i];
          if (!value_of(sc, it.node, OP_BEGIN, sc->NIL, cdr(it.pair), inv.key(), generation)) return nullptr;
        }
        node = node->items[last].node;
        continue;
      }
      case AN_CALL: n = call(sc, node, inv, generation); break;
      case AN_LET: n = let(sc, node, inv, generation); break;
      case AN_NAMED_LET: n = named_let(sc, node, inv, generation); break;
      case AN_LET_STAR: n = let_star(sc, node, inv, generation); break;
      case AN_COND: n = cond(sc, node, inv, generation); break;
      case AN_AND: return and_or(sc, node, OP_AND1, false, inv, generation);
      case AN_OR: return and_or(sc, node, OP_OR1, true, inv, generation);
      case AN_SET: return set(sc, node, inv, generation);
      default: return steps_evaluate(sc, node->form);
    }
    if (n.node == nullptr) return n.value;
    node = n.node;
  }
}

}  // namespace

cell* an_run(scheme* sc, an_unit* unit, an_node* node) { return evaluate(sc, node, unit->key); }
