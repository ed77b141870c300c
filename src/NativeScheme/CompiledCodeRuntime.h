// The run-time library that compiled (JIT) code calls by address: cells,
// lists, vectors, texts, printing, the clock, primes and the interpreter's
// dump stack, and the ordered table of the names the JIT binds to them.
// Thread: as stated at each group; "P" functions belong to the executer of the
// calling process and answer inertly on every other thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "scheme/scheme.h"

// ---- process-bound functions ("P") -------------------------------------------
//
// A P function works with the interpreter of the process whose executer is the
// calling thread. On any other thread (the audio render thread included, where
// an exception would end the program) it never throws, locks or allocates: it
// writes the line "Error: SchemeInterface does not exist" (at most one line a
// second for the whole program, see LineRateLimit) and answers 0, nothing, or
// the inert cell (compiled_code_inert_cell).
//
// Cells these functions answer are not roots: a cell the compiled code keeps
// across a later allocation must be reachable from the interpreter's roots.

namespace tlv {

// Admits at most one line per period for the whole program and counts the
// lines it holds back, so the next admitted line can say how many there were.
// Thread: any; two atomics, no lock, no allocation.
class LineRateLimit {
 public:
  explicit constexpr LineRateLimit(int64_t periodNanoseconds) : period_(periodNanoseconds) {}
  // Whether a line may be written at `nowNanoseconds` (a steady clock); when
  // so, `held` is the count held back since the last admitted line.
  bool admit(int64_t nowNanoseconds, uint64_t& held) noexcept;
  // As at start: the next line is admitted (tests).
  void reset() noexcept;

 private:
  static constexpr int64_t NEVER = INT64_MIN;
  const int64_t period_;
  std::atomic<int64_t> last_{NEVER};  // time of the last admitted line; one CAS admits
  std::atomic<uint64_t> held_{0};     // lines held back since then; one atomic add each
};

// The limit of the "does not exist" line of P functions: one line a second.
LineRateLimit& compiled_code_unbound_limit() noexcept;

// The cell P functions answer off the executer thread: an immutable integer 0
// outside every heap, never collected and never null. It must not be stored
// into a heap cell (the collector would take it for one of its own); the
// storing functions below refuse it.
cell* compiled_code_inert_cell() noexcept;

// The interpreter of the calling thread's process; null, after the rate-limited
// error line, on any other thread. Thread: any; no lock, no allocation.
scheme* compiled_code_interpreter() noexcept;

// Raises IncorrectSchemeOBJ when c is the inert cell: the functions that store
// a cell into the heap call it first. Thread: executer.
void compiled_code_check_storable(cell* c);

// One name the JIT binds and the address of the function it stands for.
struct CompiledCodeBinding {
  const char* name;
  void* address;
};

// Every bound name in the order the compiler's declarations use; built once.
// Thread: any.
const std::vector<CompiledCodeBinding>& compiled_code_bindings();

// The calls into the interpreter, the zone timer and the zone calls: bound
// as soon as a text declares them (the IR library does, so at start-up,
// once it has joined the module). Thread: any.
const std::vector<CompiledCodeBinding>& compiled_code_interpreter_bindings();

}  // namespace tlv

// In C signatures below "int32" is int32_t and every text is NUL-ended.
extern "C" {

// ---- constants and tests -----------------------------------------------------
cell* llvm_true();                   // P
cell* llvm_false();                  // P
cell* llvm_null();                   // P
int32_t llvm_is_null(cell* c);       // P: 1 for the empty list
int32_t llvm_is_false(cell* c);      // P: 0 for #f, 1 for every other cell
int32_t llvm_eqv(cell* a, cell* b);  // the interpreter's eqv. Thread: any

// ---- accessors (Thread: any; the typed ones raise IncorrectSchemeOBJ) ---------
int64_t llvm_ivalue(cell* c);  // raises for a non-number
double llvm_rvalue(cell* c);   // raises for a non-number
char* llvm_string(cell* c);    // the string's own bytes
void* llvm_cptr(cell* c);
int64_t llvm_vector_length(cell* v);        // no type check
cell* llvm_get_vector(cell* v, int32_t i);  // no checks
cell* llvm_car(cell* c);                    // = pair_car
cell* llvm_cdr(cell* c);                    // = pair_cdr

// The bindable forms of the interpreter's inline predicates and accessors,
// bound under the interpreter's names (is_pair, pair_car ...). The number
// predicates answer 0 for a cell that is no number.
int32_t compiled_is_pair(cell* c);
int32_t compiled_is_real(cell* c);
int32_t compiled_is_integer(cell* c);
int32_t compiled_is_rational(cell* c);
int32_t compiled_is_string(cell* c);
int32_t compiled_is_character(cell* c);
int32_t compiled_is_objc(cell* c);
int32_t compiled_is_vector(cell* c);
int32_t compiled_is_port(cell* c);
cell* compiled_pair_car(cell* c);
cell* compiled_pair_cdr(cell* c);

// ---- constructors (all P) ----------------------------------------------------
cell* llvm_mk_integer(int64_t n);
cell* llvm_mk_real(double d);
cell* llvm_mk_string(const char* text);  // a copy
cell* llvm_mk_cptr(void* p);
cell* llvm_make_symbol(const char* name);  // interned
cell* llvm_cons(cell* a, cell* b);         // a mutable pair
cell* llvm_mk_vector(int32_t n);
cell* llvm_mk_closure(cell* code);  // closed over the interpreter's current environment

// ---- lists and vectors (all P) -----------------------------------------------
int64_t llvm_list_length(cell* list);  // -1 for a dotted or circular list or a non-pair
cell* llvm_list_ref(cell* list, int32_t k);
cell* llvm_list_reverse(cell* list);       // a new list
cell* llvm_make_list(int32_t count, ...);  // count cells in order; count <= 0: the empty list
// Raises for a non-vector or an index outside it; answers x.
cell* llvm_set_vector(cell* v, int32_t i, cell* x);

// ---- texts (Thread: any) -----------------------------------------------------
// New texts come from malloc, zero-filled over their whole size; the caller
// frees them with free. A null text counts as empty.
char llvm_string_ref(char* s, int32_t i);
void llvm_string_set(char* s, int32_t i, char c);
int32_t llvm_string_eq(const char* a, const char* b);
char* llvm_string_cat(const char* a, const char* b);  // strlen(a) + strlen(b) + 1 bytes
// end - start + 1 bytes holding the bytes of s from start up to end (those s
// has); an empty text when start < 0 or end < start.
char* llvm_substring(const char* s, int32_t start, int32_t end);
char* llvm_string_copy(const char* s);

// ---- printing (Thread: any, except llvm_print: P) ----------------------------
// To the log window in the normal style; the number printers also write one
// "LLVM LOG: " line to standard output.
void llvm_printInt(int32_t n);                 // "%d "
void llvm_printLong(int64_t n);                // "%lld "
void llvm_printFloat(float f);                 // "%f "
void llvm_printDouble(double d);               // "%fl ": the number, the letter l, a blank
void llvm_printPtr(void* p);                   // "%p "
int32_t llvm_printf(const char* format, ...);  // any length; the formatter's result
void llvm_printLineBreak();
// The cell as the argument list of the "print" native.
void llvm_print(cell* arguments);  // P

// ---- clock (Thread: any) -----------------------------------------------------
int64_t llvm_now();        // samples: the audio host's TIME
double llvm_samplerate();  // samples per second

// ---- primes (Thread: any; no allocation) -------------------------------------
// The smallest prime p with n < p < n + 100000 (the top saturating at the
// largest int64), else -1.
int64_t llvm_get_next_prime(int64_t n);

// ---- the interpreter's dump stack (P) ----------------------------------------
// A continuation of the current dump stack, protected until it is reset.
cell* llvm_save_scheme_stack();
// The saved frames become the dump stack again (from frame 0); one protection
// of the continuation is removed. The call-name stack is left as it is.
void llvm_reset_scheme_stack(cell* saved);

// ---- calls into the interpreter (P) ------------------------------------------
// Each call runs to its end, an error or the deadline default_timeout samples
// from now, on a dump stack of its own; a stub that must go on with its
// caller's frames saves them (its save-stack flag). The interpreter's
// registers and the calling evaluation's deadline are put back afterwards,
// and the argument list of the calling native is kept from the collector
// while the call runs. An error inside adds "Error in llvm scheme call\n".
// The global procedure of that name (first frame of the global environment
// only) applied to args; the empty list, with "Cannot find slot name<name>"
// on standard output and "Error: scheme slot does not exist\n", when unbound.
cell* llvm_scheme_call(const char* name, cell* args);
cell* llvm_scheme_apply(cell* proc, cell* args);
// Every expression of the text; the last value. Not bound for compiled code.
cell* llvm_scheme_eval_string(const char* source);

// ---- zones (Thread: the executer of a process for the timer) ------------------
// Destroys the zone at the calling executer's first idle turn after the
// delay, never during the call. A pointer that is no zone, or a call off an
// executer, gives an error line and destroys nothing.
void llvm_destroy_zone_after_delay(void* zone, double seconds);

}  // extern "C"
