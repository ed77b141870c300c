// The evaluator's run loop: the dispatch table, the deadline and argument
// checks before every step, operation logging, and the dump stack.
// Thread: owner of the interpreter.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "AUHost/AUHostClock.h"
#include "scheme/eval.h"
#include "scheme/heap.h"
#include "scheme/scheme_hooks.h"

// Runs the interpreter as a register machine: sc->op names the next operation, and Eval_Cycle
// looks it up in dispatch_table, checks its arguments and calls its handler until one answers NIL.
// Handlers pass control on by changing the registers, and _s_return resumes the newest frame of
// the dump stack, which ev_grow_dump enlarges and restore_frames replaces as a whole. A failed
// argument check, a passed deadline or a lack of memory leaves through the reporting functions
// here. This flag turns on the log of operations and may be switched while a run is under way, as
// the loop reads it anew.
std::atomic<bool> SCHEME_OPS_LOGGING{false};

// Indexed directly by opcode, so the rows must stay in the order of the OP_ constants; a row added
// or moved alone shifts every later operation. A null name marks a step internal to the evaluator,
// whose arguments Eval_Cycle does not check. The test string holds one character per argument and
// its last one covers the rest: substring takes two or three arguments with two tests, so a third
// is tested like the second. A null test string leaves only the count to check.
const op_code_info dispatch_table[OP_MAXDEFINED] = {
    {opexe_eval, "load", 1, 1, "\x02"},  // string
    {opexe_eval, nullptr, 0, 0, nullptr},
    {opexe_eval, nullptr, 0, 0, nullptr},
    {opexe_eval, nullptr, 0, 0, nullptr},
    {opexe_eval, "gensym", 0, 0, nullptr},
    {opexe_eval, nullptr, 0, 0, nullptr},
    {opexe_eval, nullptr, 0, 0, nullptr},
    {opexe_eval, nullptr, 0, 0, nullptr},
    {opexe_eval, nullptr, 0, 0, nullptr},
    {opexe_eval, nullptr, 0, 0, nullptr},
    {opexe_eval, nullptr, 0, 0, nullptr},
    {opexe_eval, nullptr, 0, 0, nullptr},
    {opexe_eval, "tracing", 1, 1, "\x0e"},  // natural
    {opexe_eval, nullptr, 0, 0, nullptr},
    {opexe_eval, nullptr, 0, 0, nullptr},
    {opexe_eval, "make-closure", 1, 2, "\x08\x07"},  // pair environment
    {opexe_syntax, nullptr, 0, 0, nullptr},
    {opexe_syntax, nullptr, 0, 0, nullptr},
    {opexe_syntax, nullptr, 0, 0, nullptr},
    {opexe_syntax, "defined?", 1, 2, "\x03\x07"},  // symbol environment
    {opexe_syntax, nullptr, 0, 0, nullptr},
    {opexe_syntax, nullptr, 0, 0, nullptr},
    {opexe_syntax, nullptr, 0, 0, nullptr},
    {opexe_syntax, nullptr, 0, 0, nullptr},
    {opexe_syntax, nullptr, 0, 0, nullptr},
    {opexe_syntax, nullptr, 0, 0, nullptr},
    {opexe_syntax, nullptr, 0, 0, nullptr},
    {opexe_syntax, nullptr, 0, 0, nullptr},
    {opexe_syntax, nullptr, 0, 0, nullptr},
    {opexe_syntax, nullptr, 0, 0, nullptr},
    {opexe_syntax, nullptr, 0, 0, nullptr},
    {opexe_syntax, nullptr, 0, 0, nullptr},
    {opexe_syntax, nullptr, 0, 0, nullptr},
    {opexe_syntax, nullptr, 0, 0, nullptr},
    {opexe_syntax, nullptr, 0, 0, nullptr},
    {opexe_syntax, nullptr, 0, 0, nullptr},
    {opexe_syntax, nullptr, 0, 0, nullptr},
    {opexe_syntax, nullptr, 0, 0, nullptr},
    {opexe_syntax, nullptr, 0, 0, nullptr},
    {opexe_syntax, nullptr, 0, 0, nullptr},
    {opexe_syntax, nullptr, 0, 0, nullptr},
    {opexe_syntax, nullptr, 0, 0, nullptr},
    {opexe_syntax, nullptr, 0, 0, nullptr},
    {opexe_syntax, nullptr, 0, 0, nullptr},
    {opexe_syntax, nullptr, 0, 0, nullptr},
    {opexe_syntax, nullptr, 0, 0, nullptr},
    {opexe_syntax, nullptr, 0, 0, nullptr},
    {opexe_syntax, nullptr, 0, 0, nullptr},
    {opexe_syntax, "eval", 1, 2, "\x01\x07"},  // any environment
    {opexe_syntax, "apply", 1, INF_ARG, "\x01"},  // any
    {opexe_syntax, "call-with-current-continuation", 1, 1, "\x01"},  // any
    {opexe_number, "inexact->exact", 1, 1, "\x0c"},  // number
    {opexe_number, "exp", 1, 1, "\x0c"},  // number
    {opexe_number, "log", 1, 1, "\x0c"},  // number
    {opexe_number, "sin", 1, 1, "\x0c"},  // number
    {opexe_number, "cos", 1, 1, "\x0c"},  // number
    {opexe_number, "tan", 1, 1, "\x0c"},  // number
    {opexe_number, "asin", 1, 1, "\x0c"},  // number
    {opexe_number, "acos", 1, 1, "\x0c"},  // number
    {opexe_number, "atan", 1, 2, "\x0c"},  // number
    {opexe_number, "sqrt", 1, 1, "\x0c"},  // number
    {opexe_number, "expt", 2, 2, "\x0c"},  // number
    {opexe_number, "floor", 1, 1, "\x0c"},  // number
    {opexe_number, "ceiling", 1, 1, "\x0c"},  // number
    {opexe_number, "truncate", 1, 1, "\x0c"},  // number
    {opexe_number, "round", 1, 1, "\x0c"},  // number
    {opexe_number, "+", 0, INF_ARG, "\x0c"},  // number
    {opexe_number, "-", 1, INF_ARG, "\x0c"},  // number
    {opexe_number, "*", 0, INF_ARG, "\x0c"},  // number
    {opexe_number, "/", 1, INF_ARG, "\x0c"},  // number
    {opexe_number, "quotient", 1, INF_ARG, "\x0d"},  // integer
    {opexe_number, "remainder", 2, 2, "\x0d"},  // integer
    {opexe_number, "modulo", 2, 2, "\x0c"},  // number
    {opexe_data, "car", 1, 1, "\x08"},  // pair
    {opexe_data, "cdr", 1, 1, "\x08"},  // pair
    {opexe_data, "cons", 2, 2, nullptr},
    {opexe_data, "set-car!", 2, 2, "\x08\x01"},  // pair any
    {opexe_data, "set-cdr!", 2, 2, "\x08\x01"},  // pair any
    {opexe_data, "char->integer", 1, 1, "\x0a"},  // char
    {opexe_data, "integer->char", 1, 1, "\x0e"},  // natural
    {opexe_data, "char-upcase", 1, 1, "\x0a"},  // char
    {opexe_data, "char-downcase", 1, 1, "\x0a"},  // char
    {opexe_data, "symbol->string", 1, 1, "\x03"},  // symbol
    {opexe_data, "atom->string", 1, 1, "\x01"},  // any
    {opexe_data, "string->symbol", 1, 1, "\x02"},  // string
    {opexe_data, "string->atom", 1, 1, "\x02"},  // string
    {opexe_data, "make-string", 1, 2, "\x0e\x0a"},  // natural char
    {opexe_data, "string-length", 1, 1, "\x02"},  // string
    {opexe_data, "string-ref", 2, 2, "\x02\x0e"},  // string natural
    {opexe_data, "string-set!", 3, 3, "\x02\x0e\x0a"},  // string natural char
    {opexe_data, "string-append", 0, INF_ARG, "\x02"},  // string
    {opexe_data, "substring", 2, 3, "\x02\x0e"},  // string natural
    {opexe_data, "vector", 0, INF_ARG, nullptr},
    {opexe_data, "make-vector", 1, 2, "\x0e\x01"},  // natural any
    {opexe_data, "vector-length", 1, 1, "\x0b"},  // vector
    {opexe_data, "vector-ref", 2, 2, "\x0b\x0e"},  // vector natural
    {opexe_data, "vector-set!", 3, 3, "\x0b\x0e\x01"},  // vector natural any
    {opexe_data, "not", 1, 1, nullptr},
    {opexe_data, "boolean?", 1, 1, nullptr},
    {opexe_data, "eof-object?", 1, 1, nullptr},
    {opexe_data, "null?", 1, 1, nullptr},
    {opexe_number, "=", 2, INF_ARG, "\x0c"},  // number
    {opexe_number, "<", 2, INF_ARG, "\x0c"},  // number
    {opexe_number, ">", 2, INF_ARG, "\x0c"},  // number
    {opexe_number, "<=", 2, INF_ARG, "\x0c"},  // number
    {opexe_number, ">=", 2, INF_ARG, "\x0c"},  // number
    {opexe_data, "symbol?", 1, 1, "\x01"},  // any
    {opexe_data, "number?", 1, 1, "\x01"},  // any
    {opexe_data, "string?", 1, 1, "\x01"},  // any
    {opexe_data, "integer?", 1, 1, "\x01"},  // any
    {opexe_data, "real?", 1, 1, "\x01"},  // any
    {opexe_data, "rational?", 1, 1, "\x01"},  // any
    {opexe_data, "char?", 1, 1, "\x01"},  // any
    {opexe_data, "char-alphabetic?", 1, 1, "\x0a"},  // char
    {opexe_data, "char-numeric?", 1, 1, "\x0a"},  // char
    {opexe_data, "char-whitespace?", 1, 1, "\x0a"},  // char
    {opexe_data, "char-upper-case?", 1, 1, "\x0a"},  // char
    {opexe_data, "char-lower-case?", 1, 1, "\x0a"},  // char
    {opexe_data, "port?", 1, 1, "\x01"},  // any
    {opexe_data, "input-port?", 1, 1, "\x01"},  // any
    {opexe_data, "output-port?", 1, 1, "\x01"},  // any
    {opexe_data, "procedure?", 1, 1, "\x01"},  // any
    {opexe_data, "pair?", 1, 1, "\x01"},  // any
    {opexe_data, "list?", 1, 1, "\x01"},  // any
    {opexe_data, "environment?", 1, 1, "\x01"},  // any
    {opexe_data, "vector?", 1, 1, "\x01"},  // any
    {opexe_data, "cptr?", 1, 1, "\x01"},  // any
    {opexe_data, "objc?", 1, 1, "\x01"},  // any
    {opexe_data, "eq?", 2, 2, "\x01"},  // any
    {opexe_data, "eqv?", 2, 2, "\x01"},  // any
    {opexe_syntax, "force", 1, 1, "\x01"},  // any
    {opexe_syntax, nullptr, 0, 0, nullptr},
    {opexe_io, "write", 1, 2, "\x01\x06"},  // any outport
    {opexe_io, "write-char", 1, 2, "\x0a\x06"},  // char outport
    {opexe_io, "display", 1, 2, "\x01\x06"},  // any outport
    {opexe_io, "newline", 0, 1, "\x06"},  // outport
    {opexe_io, "error", 1, INF_ARG, nullptr},
    {opexe_io, nullptr, 0, 0, nullptr},
    {opexe_io, "reverse", 1, 1, "\x09"},  // list
    {opexe_io, "list*", 1, INF_ARG, nullptr},
    {opexe_io, "append", 0, INF_ARG, nullptr},
    {opexe_io, "put", 3, 3, nullptr},
    {opexe_io, "get", 2, 2, nullptr},
    {opexe_io, "quit", 0, 1, "\x0c"},  // number
    {opexe_io, "new-segment", 0, 1, nullptr},
    {opexe_io, "oblist", 0, 0, nullptr},
    {opexe_io, "current-input-port", 0, 0, nullptr},
    {opexe_io, "current-output-port", 0, 0, nullptr},
    {opexe_io, "open-input-file", 1, 1, "\x02"},  // string
    {opexe_io, "open-output-file", 1, 1, "\x02"},  // string
    {opexe_io, "open-input-output-file", 1, 1, "\x02"},  // string
    {opexe_io, "open-input-string", 1, 1, "\x02"},  // string
    {opexe_io, "open-output-string", 1, 1, "\x02"},  // string
    {opexe_io, "open-input-output-string", 1, 1, "\x02"},  // string
    {opexe_io, "close-input-port", 1, 1, "\x05"},  // inport
    {opexe_io, "close-output-port", 1, 1, "\x06"},  // outport
    {opexe_io, "interaction-environment", 0, 0, nullptr},
    {opexe_io, "current-environment", 0, 0, nullptr},
    {opexe_read, "read", 0, 1, nullptr},
    {opexe_read, "read-char", 0, 1, "\x05"},  // inport
    {opexe_read, "peek-char", 0, 1, "\x05"},  // inport
    {opexe_read, "char-ready?", 0, 1, "\x05"},  // inport
    {opexe_read, "set-input-port", 1, 1, "\x05"},  // inport
    {opexe_read, "set-output-port", 1, 1, "\x06"},  // outport
    {opexe_read, nullptr, 0, 0, nullptr},
    {opexe_read, nullptr, 0, 0, nullptr},
    {opexe_read, nullptr, 0, 0, nullptr},
    {opexe_read, nullptr, 0, 0, nullptr},
    {opexe_read, nullptr, 0, 0, nullptr},
    {opexe_read, nullptr, 0, 0, nullptr},
    {opexe_read, nullptr, 0, 0, nullptr},
    {opexe_read, nullptr, 0, 0, nullptr},
    {opexe_read, nullptr, 0, 0, nullptr},
    {opexe_print, nullptr, 0, 0, nullptr},
    {opexe_print, nullptr, 0, 0, nullptr},
    {opexe_print, nullptr, 0, 0, nullptr},
    {opexe_data, "length", 1, 1, "\x09"},  // list
    {opexe_data, "assq", 2, 2, nullptr},
    {opexe_data, "get-closure-code", 1, 1, nullptr},
    {opexe_data, "closure?", 1, 1, nullptr},
    {opexe_data, "macro?", 1, 1, nullptr},
};

namespace {

// Indexed by the test character itself, so the order must match the TST_ constants. The first two
// entries can be null because TST_ANY never fails and so never needs wording.
const char* const TEST_KIND[] = {nullptr,   nullptr,    "string", "symbol",  "port",    "input port",
                                 "output_port", "environment", "pair", "pair or '()", "character", "vector",
                                 "number",  "integer",  "non-negative integer", "cptr", "objc"};

// True when c satisfies one test character of a dispatch row. A character with no case here
// accepts any value, so a new kind of test has no effect until it gets a case.
bool passes(scheme* sc, char test, cell* c) {
  switch (test) {
    case TST_ANY: return true;
    case TST_STRING: return is_string(c);
    case TST_SYMBOL: return is_symbol(c);
    case TST_PORT: return is_port(c);
    case TST_INPORT: return is_port(c) && (c->_object._port->kind & port_input);
    case TST_OUTPORT: return is_port(c) && (c->_object._port->kind & port_output);
    case TST_ENVIRONMENT: return is_environment(c);
    case TST_PAIR: return is_pair(c);
    // Looks at the first cell only: a dotted list such as (1 . 2) passes too, so a primitive
    // taking a list must cope with an improper tail itself.
    case TST_LIST: return c == sc->NIL || is_pair(c);
    case TST_CHAR: return is_character(c);
    case TST_VECTOR: return is_vector(c);
    case TST_NUMBER: return is_number(c);
    case TST_INTEGER: return is_num_integer(c);
    case TST_NATURAL: return is_nonneg(c);
    case TST_CPTR: return is_cptr(c);
    case TST_OBJC: return is_objc(c);
    default: return true;
  }
}

// The argument check of a primitive: true when the arguments pass, else
// false with the message in msg.
bool check_arguments(scheme* sc, const op_code_info& row, std::string& msg) {
  int32_t n = list_length(sc, sc->args);
  char buf[512];
  // The count is settled before any type is looked at, so a call wrong in both ways is reported
  // for its count.
  if (n < row.min_arity || n > row.max_arity) {
    bool few = n < row.min_arity;
    scheme_stdout("%s", few ? "PROBLEM HERE A? " : "PROBLEM HERE B? ");
    // Equal limits give a bare number, else the limit that was broken is named: string-ref (2 to
    // 2) with one argument says "needs 2 argument(s)", substring (2 to 3) with one says "needs at
    // least 2 argument(s)", and newline (0 to 1) with two says "needs at most 1 argument(s)".
    std::snprintf(buf, sizeof buf, "function(%s): needs%s %d argument(s)", row.name,
                  row.min_arity == row.max_arity ? "" : few ? " at least" : " at most",
                  few ? row.min_arity : row.max_arity);
    msg = buf;
    return false;
  }
  if (row.arg_tests == nullptr) return true;
  const char* t = row.arg_tests;
  int i = 1;
  for (cell* a = sc->args; is_pair(a); a = cdr(a), i++) {
    if (!passes(sc, *t, car(a))) {
      // The whole argument list is shown, not just the failing value, so its text is limited by
      // ERROR_VALUE_LIMIT; snprintf then cuts whatever still exceeds buf.
      std::string values = value_text(sc, sc->args, true, true, ERROR_VALUE_LIMIT);
      std::snprintf(buf, sizeof buf, "function(%s): argument %d must be: %s\nargument values: %s", row.name, i,
                    TEST_KIND[static_cast<int>(*t)], values.c_str());
      msg = buf;
      return false;
    }
    // Stops on the last test so that it repeats. For (substring "hello" 1 3) the string test takes
    // "hello", the natural test takes 1, and t stays there for 3.
    if (t[1] != '\0') t++;
  }
  return true;
}

// The common case of the argument check in one walk: a proper list of a few
// arguments, as many as the primitive takes, each passing its test. Anything
// else goes to check_arguments, which words the error.
bool arguments_pass(scheme* sc, const op_code_info& row) {
  constexpr int32_t QUICK_ARGUMENTS = 64;
  const char* t = row.arg_tests;
  int32_t n = 0;
  cell* a = sc->args;
  for (; is_pair(a); a = cdr(a)) {
    // The bound also ends the walk of a circular list, which would otherwise never reach a cell
    // that is not a pair.
    if (++n > QUICK_ARGUMENTS) return false;
    if (t) {
      if (!passes(sc, *t, car(a))) return false;
      if (t[1] != '\0') t++;
    }
  }
  // The walk must have ended at the empty list, so a dotted argument list is left to
  // check_arguments.
  return a == sc->NIL && n >= row.min_arity && n <= row.max_arity;
}

}  // namespace

// The same rules of count and type for values held in an array, before any argument list exists.
// It words no error: on false the caller has to fall back on a path that reports one. The value of
// op must be a valid row, as it is not checked.
bool ev_values_pass(scheme* sc, int32_t op, cell* const* values, int n) {
  const op_code_info& row = dispatch_table[op];
  if (n < row.min_arity || n > row.max_arity) return false;
  const char* t = row.arg_tests;
  for (int i = 0; t != nullptr && i < n; i++) {
    if (!passes(sc, *t, values[i])) return false;
    if (t[1] != '\0') t++;
  }
  return true;
}

namespace {

void log_operation(scheme* sc, int32_t op) {
  std::string s = OPCODE_NAMES[op].log_name;
  s += "::" + std::to_string(op) + "\n";
  s += "\t\t\tCode->" + value_text(sc, sc->code) + "\n";
  s += "\t\t\tArgs->" + value_text(sc, sc->args) + "\n";
  s += "\t\t\tEnvir->" + value_text(sc, sc->envir) + "\n";
  s += "\t\t\tStack->";
  // Starts at frame 0 rather than dump_base, so the frames of outer runs are listed as well,
  // oldest first.
  for (int64_t i = 0; i < sc->dump; i++) {
    const dump_frame& f = sc->dump_frames[i];
    s += "\n\t\t\t\t[Frame Number->" + std::to_string(i) + "\n\n";
    s += std::string("\t\t\t\tOperation->") + OPCODE_NAMES[f.op].log_name + "\n";
    s += "\t\t\t\tArgs->" + value_text(sc, f.args) + "\n";
    s += "\t\t\t\tEnvir->" + value_text(sc, f.envir) + "\n";
    s += "\t\t\t\tCode->" + value_text(sc, f.code) + "\n";
    s += "\t\t\t\t]\n";
  }
  scheme_log_notification(s.c_str());
}

void deadline_overrun(scheme* sc) {
  char msg[512];
  const char* tail =
      "Exceeded maximum rumtime. If you need a higher default process execution time use sys:set-default-timeout\n";
  if (is_symbol(sc->call_name))
    std::snprintf(msg, sizeof msg, "\"%s\" %s", symname(sc->call_name), tail);
  else
    std::snprintf(msg, sizeof msg, "%s", tail);
  // Cleared before the error is reported: any evaluation started while reporting would otherwise
  // find the deadline passed at its first step and come back here.
  sc->deadline = NO_DEADLINE;
  _Error_1(sc, msg, sc->NIL, scheme_code_position(sc), 0);
  sc->return_code = -1;  // an overrun is a failure whatever the hooks do
}

}  // namespace

cell* illegal_operator(scheme* sc, int32_t op) {
  char msg[64];
  std::snprintf(msg, sizeof msg, "%d: illegal operator", op);
  return Error_0(sc, msg);
}

const char* current_function_name(scheme* sc) {
  // The name is the one recorded when a closure was last applied or restored since; a closure
  // whose code carries no symbol there also reads as "toplevel".
  return is_symbol(sc->call_name) ? symname(sc->call_name) : "toplevel";
}

// Grows the dump stack geometrically, so deep recursion stays linear; its
// bytes count toward the memory limit.
void ev_grow_dump(scheme* sc, cell* args, cell* code) {
  if (sc->dump_capacity >= MAX_DUMP_FRAMES) throw std::length_error("Stack overflow: recursion too deep");
  // Doubles from 64 (64, 128, 256 and so on) up to MAX_DUMP_FRAMES. The product is widened to 64
  // bits first, so doubling cannot overflow the 32-bit capacity.
  int64_t capacity = sc->dump_capacity < 64 ? 64 : static_cast<int64_t>(sc->dump_capacity) * 2;
  if (capacity > MAX_DUMP_FRAMES) capacity = MAX_DUMP_FRAMES;
  const int64_t more = (capacity - sc->dump_capacity) * static_cast<int64_t>(sizeof(dump_frame));
  {
    // The caller's args and code may not be in any frame or register yet, so they are protected
    // while the reservation may collect. Reserving comes before allocating, so a failure there
    // leaves the stack as it was.
    gc_protected keep_args(sc, args);
    gc_protected keep_code(sc, code);
    gc_reserve_external(sc, more);
  }
  const size_t bytes = static_cast<size_t>(capacity) * sizeof(dump_frame);
  dump_frame* frames;
  if (allocates_with_malloc(sc)) {
    // A large block is moved by remapping its pages: no copy, and the old
    // and new stacks are never both in memory.
    frames = static_cast<dump_frame*>(std::realloc(sc->dump_frames, bytes));
  } else {
    frames = static_cast<dump_frame*>(sc->alloc_fn(bytes));
    if (frames != nullptr && sc->dump_frames) {
      // Only the frames in use are copied; the slots above sc->dump hold nothing worth keeping.
      std::memcpy(frames, sc->dump_frames, static_cast<size_t>(sc->dump) * sizeof(dump_frame));
      sc->free_fn(sc->dump_frames);
    }
  }
  // The old block is still owned by sc->dump_frames here, as a failed realloc does not free it,
  // and the capacity and byte count are unchanged.
  if (frames == nullptr) {
    sc->no_memory = 1;
    throw SchemeNoMemory();
  }
  // The block may have moved, so a reference to a frame taken before a push must not be used after
  // it.
  sc->dump_frames = frames;
  sc->dump_capacity = static_cast<int32_t>(capacity);
  sc->external_bytes += more;
}

// Replaces the whole stack by count saved frames. They must not lie in sc->dump_frames itself,
// since growing can release that block and memcpy allows no overlap.
void restore_frames(scheme* sc, const dump_frame* frames, int64_t count) {
  sc->reusable_env = nullptr;  // the frames may refer to envir
  // Emptied first, as the old frames are given up and growing then has none to preserve. With a
  // capacity of 64 and a count of 300 the loop grows to 128, 256 and 512.
  sc->dump = 0;
  while (sc->dump_capacity < count) ev_grow_dump(sc, sc->NIL, sc->NIL);
  std::memcpy(sc->dump_frames, frames, static_cast<size_t>(count) * sizeof(dump_frame));
  sc->dump = count;
  // These names belong to the calls of the frames just replaced.
  sc->call_names.clear();
}

void report_no_memory(scheme* sc) {
  scheme_log_error("No memory!");
  scheme_stdout(" NO MEMORY ERROR ");
  std::fprintf(stderr, "No memory!\n");
  putstr(sc, "No memory!");
  sc->return_code = -1;
}

cell* _s_return(scheme* sc, cell* a) {
  // Frames do not save this register, so the result survives the pop; that is how a resumed
  // operation such as OP_E1ARGS receives the value it waited for.
  sc->value = a;
  ev_leave_call(sc);
  // Frames below dump_base belong to an outer run and must not be popped here. With dump_base 3
  // and dump 4, one return resumes frame 3 and the next answers NIL, which ends this run's loop.
  if (sc->dump <= sc->dump_base) return sc->NIL;
  const dump_frame& f = sc->dump_frames[--sc->dump];
  sc->op = f.op;
  sc->args = f.args;
  sc->envir = f.envir;
  sc->code = f.code;
  return sc->T;
}

void Eval_Cycle(scheme* sc, int32_t op) {
  sc->op = op;
  // No opcode is -1, so the first operation is not mistaken for a repeat by the log.
  sc->last_op = -1;
  sc->reusable_env = nullptr;
  for (;;) {
    // Tested between steps only: a handler is never interrupted, so one long step can run past the
    // deadline. The limit on joined evaluations, reset below, keeps the evaluator's own steps
    // short enough for this test.
    if (sc->deadline < tlv::AUHostClock::now()) {
      deadline_overrun(sc);
      return;
    }
    const op_code_info& row = dispatch_table[sc->op];
    if (row.name && !arguments_pass(sc, row)) {
      std::string problem;
      // When check_arguments accepts what the quick walk left open, the step simply goes on. On a
      // real error, NIL ends the run; any other answer means the registers were set to continue.
      if (!check_arguments(sc, row, problem) &&
          _Error_1(sc, problem.c_str(), sc->code, scheme_code_position(sc), 0) == sc->NIL)
        return;
    }
    sc->joined_evals = 0;
    // Read again rather than taken from row, because reporting an error may have put another
    // operation in sc->op.
    int32_t current = sc->op;
    // Consecutive repeats of an operation are logged once, and the range from OP_RDSEXPR to
    // OP_PVECFROM is left out. Relaxed order is enough because the flag guards no other data.
    if (SCHEME_OPS_LOGGING.load(std::memory_order_relaxed) && (current < OP_RDSEXPR || current > OP_PVECFROM) && current != sc->last_op)
      log_operation(sc, current);
    sc->last_op = current;
    if (dispatch_table[current].func(sc, current) == sc->NIL) return;
    // Catches a shortage that a handler flagged without throwing, before another step runs.
    // SchemeNoMemory itself is not caught in this loop and passes to the caller.
    if (sc->no_memory) {
      report_no_memory(sc);
      return;
    }
  }
}
