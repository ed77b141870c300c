// The evaluator's internal interface: the run loop, the dispatch table, frame
// push and return, the error routine, environments, and the opcode handlers
// of each area.
// Thread: owner of the interpreter.
#pragma once

#include <cstdint>
#include <string>

#include "AUHost/AUHostClock.h"
#include "scheme/opcodes.h"
#include "scheme/scheme.h"

typedef cell* (*dispatch_func)(scheme* sc, int32_t op);

constexpr int32_t INF_ARG = 65535;

// Argument test codes of the dispatch table.
enum arg_test : char {
  TST_NONE = 0,
  TST_ANY = 1,
  TST_STRING = 2,
  TST_SYMBOL = 3,
  TST_PORT = 4,
  TST_INPORT = 5,
  TST_OUTPORT = 6,
  TST_ENVIRONMENT = 7,
  TST_PAIR = 8,
  TST_LIST = 9,
  TST_CHAR = 10,
  TST_VECTOR = 11,
  TST_NUMBER = 12,
  TST_INTEGER = 13,
  TST_NATURAL = 14,
  TST_CPTR = 15,
  TST_OBJC = 16,
};

struct op_code_info {
  dispatch_func func;
  const char* name;       // Scheme name of a primitive, or null for a machine state
  int32_t min_arity;
  int32_t max_arity;      // INF_ARG: any number
  const char* arg_tests;  // one code per argument, the last repeating; null: no check
};

extern const op_code_info dispatch_table[OP_MAXDEFINED];

// The dump stack may hold this many frames; past it a run fails with
// "Stack overflow: recursion too deep" instead of exhausting memory.
constexpr int64_t MAX_DUMP_FRAMES = 50000000;

// End of input: a value no byte read from a port can take.
constexpr int END_OF_INPUT = -256;

// Token codes.
enum token_kind : int32_t {
  TOK_EOF = -1,
  TOK_LPAREN = 0,
  TOK_RPAREN = 1,
  TOK_DOT = 2,
  TOK_ATOM = 3,
  TOK_QUOTE = 4,
  TOK_COMMENT = 5,
  TOK_DQUOTE = 6,
  TOK_BQUOTE = 7,
  TOK_COMMA = 8,
  TOK_ATMARK = 9,
  TOK_SHARP = 10,
  TOK_SHARP_CONST = 11,
  TOK_VEC = 12,
};

// ---- run loop ---------------------------------------------------------------

void Eval_Cycle(scheme* sc, int32_t op);
// Makes room for one more frame (args and code are kept meanwhile).
void ev_grow_dump(scheme* sc, cell* args, cell* code);
inline void push_frame(scheme* sc, int32_t op, cell* args, cell* code) {
  sc->reusable_env = nullptr;  // the frame refers to envir
  if (sc->dump >= sc->dump_capacity) ev_grow_dump(sc, args, code);
  sc->dump_frames[sc->dump++] = {op, args, sc->envir, code};
  sc->call_names.push_back(sc->call_name);
}
// Replaces the dump stack with `count` saved frames (no call names); the
// frames must stay reachable meanwhile, as the stack may grow.
void restore_frames(scheme* sc, const dump_frame* frames, int64_t count);
cell* _s_return(scheme* sc, cell* a);
// What every return does before it takes its frame back: the caller's name
// comes back, no environment is reusable, and an error hook whose frames are
// left is over.
inline void ev_leave_call(scheme* sc) {
  sc->reusable_env = nullptr;
  if (!sc->call_names.empty()) {
    sc->call_name = sc->call_names.back();
    sc->call_names.pop_back();
  } else {
    sc->call_name = sc->NIL;
  }
  if (sc->error_hook_running && sc->dump <= sc->error_hook_dump) sc->error_hook_running = false;
}
inline cell* s_goto(scheme* sc, int32_t op) {
  sc->op = op;
  return sc->T;
}
// Steps that follow one another may run as one when nothing watches them one
// by one: not while tracing prints them, nor while the operation log is on.
// Each joined run stays bounded: it never comes back to where it started
// without a step of the run loop between (see eval_code), but for the few
// arguments a step begins evaluating (MAX_JOINED_EVALS).
inline bool steps_joined(scheme* sc) {
  return !sc->tracing && !SCHEME_OPS_LOGGING.load(std::memory_order_relaxed);
}
// Arguments that need steps of their own begin evaluating within the step
// that reached them, this many at most: each nests the C calls of one
// evaluation in the step's own.
constexpr int32_t MAX_JOINED_EVALS = 4;
// Evaluates the code register, as the step OP_EVAL does when not tracing.
cell* eval_code(scheme* sc);
// Goes on by evaluating the code register: in this step when steps are
// joined, else in a step of its own.
inline cell* s_eval(scheme* sc) { return steps_joined(sc) ? eval_code(sc) : s_goto(sc, OP_EVAL); }
// Applies the code register to the args register, as the step OP_APPLY does
// when not tracing.
cell* apply_code(scheme* sc);
// Goes on by applying: in this step when steps are joined, else in a step of
// its own.
inline cell* s_apply(scheme* sc) { return steps_joined(sc) ? apply_code(sc) : s_goto(sc, OP_APPLY); }
// The error routine with the position of the code register.
inline cell* Error_0(scheme* sc, const char* msg) { return _Error_1(sc, msg, nullptr, scheme_code_position(sc), 0); }
inline cell* Error_1(scheme* sc, const char* msg, cell* irritant) {
  return _Error_1(sc, msg, irritant, scheme_code_position(sc), 0);
}
// The report of an opcode no handler knows (only a corrupted `op` gets there).
cell* illegal_operator(scheme* sc, int32_t op);
// Ends a run that could not get memory: "No memory!" to the log and as the
// error text, return_code -1.
void report_no_memory(scheme* sc);
// The current function name: the running function's symbol, else "toplevel".
const char* current_function_name(scheme* sc);

// A closure applied to values found within a step, bound as apply_closure
// binds a list of the same values: only when its parameters are a proper
// list of at most as many names (surplus values are ignored, as there), so
// that no error can arise and no rest list is needed. The registers are left
// for its body (code), as apply_closure leaves them; false, with nothing
// changed, otherwise. Call within a direct_scope.
bool ev_bind_closure_values(scheme* sc, cell* closure, cell* const* values, int n);
// Goes on with the body of the closure just bound (ev_bind_closure_values,
// apply_closure), as the step OP_BEGIN does.
cell* ev_begin_body(scheme* sc);

// ---- environments -----------------------------------------------------------

cell* find_slot_in_env(scheme* sc, cell* env, cell* symbol, int all);

// A symbol's binding in the global frame, remembered in the `_debugger` field
// of its name string (a cell no program reaches: symbol->string copies it);
// null when none is remembered. Global bindings are never removed and a name
// has one binding per frame, so a remembered binding stays right: define and
// set! change its value in place. The field is not traced; the binding is
// reachable from global_env anyway.
inline cell* ev_cached_global_slot(cell* symbol) {
  cell* slot = car(symbol)->_debugger;
  return slot != nullptr && is_heap_type(slot, CELL_PAIR) && car(slot) == symbol ? slot : nullptr;
}

// A symbol's binding in a list frame, or NIL. The frame is its newest
// binding; each binding links the one before it.
inline cell* ev_find_in_list_frame(scheme* sc, cell* frame, cell* symbol) {
  for (cell* b = frame; is_heap_type(b, CELL_PAIR); b = next_binding(b))
    if (car(b) == symbol) return b;
  return sc->NIL;
}

// find_slot_in_env(sc, env, symbol, 1) where the innermost frame of env is
// known not to bind symbol when it is a list frame.
cell* find_slot_past_innermost(scheme* sc, cell* env, cell* symbol);

// The binding of a symbol seen from `envir`, as find_slot_in_env(sc, envir,
// symbol, 1) finds it, with its two common cases inline: a name never bound
// in a list frame, whose global binding is remembered, and a name bound in
// the innermost frame when that is a list frame. `symbol` must be a symbol.
inline cell* ev_find_slot(scheme* sc, cell* symbol) {
  cell* env = sc->envir;
  if (is_heap_type(env, CELL_ENVIRONMENT)) {
    if (!(heap_cell_flag(symbol) & CELL_LOCAL_NAME)) {
      if (sc->other_root_frames == 0)
        if (cell* slot = ev_cached_global_slot(symbol)) return slot;
    } else {
      if (cell* slot = ev_find_in_list_frame(sc, car(env), symbol); slot != sc->NIL) return slot;
      return find_slot_past_innermost(sc, env, symbol);
    }
  }
  return find_slot_in_env(sc, env, symbol, 1);
}
void new_frame_in_env(scheme* sc, cell* old_env);
void new_slot_in_env(scheme* sc, cell* symbol, cell* value);
// new_frame_in_env, then new_slot_in_env for each of the parameters in turn
// with the value of the same place, in one call.
void new_frame_of_values(scheme* sc, cell* enclosing, cell* params, cell* const* values);
// Binds in the innermost frame of env, replacing a binding found there.
void define_in_frame(scheme* sc, cell* env, cell* symbol, cell* value);

// eqv with C-pointer and object cells compared by what they hold ("eqv?",
// "case").
int eqv_sc(scheme* sc, cell* a, cell* b);

// ---- continuations ----------------------------------------------------------

cell* dump_stack_copy(scheme* sc);
cell* mk_continuation(scheme* sc);
// Restores a continuation's frames; false (after reporting) when it has none.
bool resume_continuation(scheme* sc, cell* k);

// ---- reader and printer -----------------------------------------------------

int inchar(scheme* sc);
void backchar(scheme* sc, int c);
int32_t token(scheme* sc);
// Ends every nested load level above the bottom one, closing their files.
void close_load_levels(scheme* sc);

// ---- opcode handlers, by area -----------------------------------------------

cell* opexe_eval(scheme* sc, int32_t op);     // top level, eval, apply, closures
cell* opexe_syntax(scheme* sc, int32_t op);   // special forms, eval/apply/call/cc, force
cell* opexe_number(scheme* sc, int32_t op);   // numeric primitives
cell* opexe_data(scheme* sc, int32_t op);     // pairs, characters, strings, vectors, predicates
cell* opexe_io(scheme* sc, int32_t op);       // output, error, lists, property lists, ports
cell* opexe_read(scheme* sc, int32_t op);     // reader states and read primitives
cell* opexe_print(scheme* sc, int32_t op);    // printer states

// The common cases of a primitive applied to the values of its arguments,
// with no argument list made: arithmetic and comparison of integers and
// reals (opexe_number's area); the pair, vector, string, character and symbol
// primitives, length, assq and the simplest predicates (opexe_data's).
// Answers the primitive's value, or null with nothing changed when the
// primitive must run in a step of its own: an other primitive, other
// argument counts or kinds, or a case that reports an error. Allocating a
// value may flip: the values must be reachable.
cell* prim_number_direct(scheme* sc, int32_t op, cell* const* values, int n);
cell* prim_data_direct(scheme* sc, int32_t op, cell* const* values, int n);
// prim_number_direct's case of two integer values (two_integer_values).
cell* prim_number_two_integers(scheme* sc, int32_t op, int64_t a, int64_t b);
inline bool two_integer_values(cell* const* values, int n) {
  return n == 2 && is_num_integer(values[0]) && is_num_integer(values[1]);
}
// The area function that applies a primitive to its values within a step
// (prim_*_direct), or null: no primitive, or one that always takes a step of
// its own.
typedef cell* (*ev_direct_func)(scheme* sc, int32_t op, cell* const* values, int n);
ev_direct_func ev_direct_of(cell* proc);
// Whether it is one of the mutators (prim_data_stores).
bool ev_direct_stores(int32_t op);
// A primitive's area function applied to its values; two integers go
// straight to their arithmetic.
inline cell* ev_apply_direct(scheme* sc, ev_direct_func direct, int32_t op, cell* const* values, int n) {
  return direct == prim_number_direct && two_integer_values(values, n)
             ? prim_number_two_integers(sc, op, integer_value(values[0]), integer_value(values[1]))
             : direct(sc, op, values, n);
}
// Whether values pass a primitive's argument count and tests, as its step's
// arguments must (dispatch_table).
bool ev_values_pass(scheme* sc, int32_t op, cell* const* values, int n);
// Whether the primitive is one of those (whatever its arguments).
bool prim_number_takes_values(int32_t op);
bool prim_data_takes_values(int32_t op);
// Whether it is one of the mutators among them: a store cannot be taken back,
// so one is made in a step-free evaluation only where nothing after it can
// send that evaluation back to the steps (eval_direct.cpp).
bool prim_data_stores(int32_t op);

// ---- evaluation within one step (eval_direct.cpp) ----------------------------
//
// Only while steps are joined: what it evaluates takes no step, so nothing
// that watches the steps may be on. Whatever it cannot evaluate it leaves to
// the steps, having changed nothing but the annotations those steps write
// again.

// Calls nested deeper than this within an argument take steps of their own.
constexpr int MAX_DIRECT_DEPTH = 4;
// Calls with more arguments than this take steps of their own.
constexpr int DIRECT_ARGUMENTS = 8;

// The value of a bound symbol, given the symbol's annotation; null when the
// symbol is unbound.
cell* ev_symbol_value(scheme* sc, cell* symbol);
// A primitive applied to its argument values in this step (prim_*_direct);
// null when it needs a step of its own.
cell* ev_primitive_value(scheme* sc, cell* proc, cell* const* values, int n);
// The values of a call's argument expressions when each is a constant, a
// bound symbol, a quoted datum or a primitive call found in this step: their
// number, else a negative number.
// The values just made are kept until the enclosing direct_scope ends.
int ev_argument_values(scheme* sc, cell* list, cell* (&values)[DIRECT_ARGUMENTS]);
// After ev_argument_values answered `found` (< 0) for `list`: when it stopped
// at an argument that is a call always taking steps of its own, the number
// of values it found before that one (they are in its `values`), else -1.
int ev_values_before_marked(cell* list, int found);
// A primitive's step-free form applied to the values of an argument list (of
// at most DIRECT_ARGUMENTS): the primitive's own step takes it first, so both
// answer alike. Null when the list or the values need the step's own code.
cell* ev_primitive_of_list(scheme* sc, int32_t op, cell* args);
// The value of an expression found in this step, or null. It is no longer
// kept: use it before the next allocation, or hand it to that allocation
// (new_cell keeps its two cells).
cell* ev_direct_value(scheme* sc, cell* expr);

// A special form finds at most this many of its parts in one step (the
// forms of a body, the tests of a cond): a circular list of them must not
// keep one step from ending.
constexpr int DIRECT_FORMS = 64;

// Finds an expression's value in this step when steps are joined, leaving the
// registers as a frame (state, NIL, ...) that collected it would: `value`
// holds it and `args` is NIL. False when it needs steps of its own.
inline bool ev_direct_to_value(scheme* sc, cell* expr) {
  if (!steps_joined(sc)) return false;
  cell* v = ev_direct_value(sc, expr);
  if (v == nullptr) return false;
  sc->value = v;
  sc->args = sc->NIL;
  return true;
}

// Keeps a cell until the enclosing direct_scope ends; false when there is no
// room left to keep it.
inline bool ev_keep(scheme* sc, cell* c) {
  if (sc->direct_count == static_cast<int32_t>(sizeof sc->direct_values / sizeof sc->direct_values[0])) return false;
  sc->direct_values[sc->direct_count++] = c;
  return true;
}

// The values made within a scope (sc->direct_values) are kept until it ends.
class direct_scope {
 public:
  explicit direct_scope(scheme* sc) : sc_(sc), mark_(sc->direct_count) {}
  ~direct_scope() { sc_->direct_count = mark_; }
  direct_scope(const direct_scope&) = delete;
  direct_scope& operator=(const direct_scope&) = delete;

 private:
  scheme* sc_;
  int32_t mark_;
};

// ---- values as text ---------------------------------------------------------

// The system's printed form of a value, appended to out; full shows the
// insides of closures, environments and continuations and never abbreviates;
// quotes puts strings in double quotes. Cycles print as "#<CYCLE>", nesting
// past 2000 levels as "...". Past `limit` bytes the text stops with "...".
void print_value(scheme* sc, std::string& out, cell* c, bool full, bool quotes, size_t limit = SIZE_MAX);
std::string value_text(scheme* sc, cell* c, bool full = true, bool quotes = true, size_t limit = SIZE_MAX);
// The bound of a value printed into an error or log text.
constexpr size_t ERROR_VALUE_LIMIT = 4096;

// A syntax keyword's symbol carries the opcode of its first state in its
// size field, which no other symbol uses.
inline int32_t syntax_opcode(cell* c) { return static_cast<int32_t>(c->_size); }

// Parts of a form that may be malformed: NIL where the cell is not a pair, so
// no cell is ever read as a type it does not have.
inline cell* car_of(scheme* sc, cell* c) { return is_pair(c) ? car(c) : sc->NIL; }
inline cell* cdr_of(scheme* sc, cell* c) { return is_pair(c) ? cdr(c) : sc->NIL; }
inline cell* cadr_of(scheme* sc, cell* c) { return car_of(sc, cdr_of(sc, c)); }

// Does the chain of cdrs come round to itself? (Floyd's two pointers; proper
// and improper lists answer false.) Loops within one step that walk a list
// the input gave check this first, since nothing else would end them.
bool is_circular_list(cell* list);

// True once the request's deadline has passed, looked at every 4096th call:
// for loops within one step whose length the input sets. The run loop
// reports the overrun at its next step.
inline bool past_deadline(scheme* sc, uint32_t& calls) {
  return (++calls & 4095) == 0 && sc->deadline < tlv::AUHostClock::now();
}

// Is the value true (everything but #f)?
inline bool is_true(scheme* sc, cell* c) { return c != sc->F; }
