// The run-time library of compiled code: cells, lists, vectors, texts,
// printing, the clock, primes and the interpreter's dump stack.
// Thread: process-bound functions on the executer of the calling process (any
// other thread gets the inert answers of CompiledCodeRuntime.h); the rest on
// any thread.
#include "NativeScheme/CompiledCodeRuntime.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AUHost/AUHostClock.h"
#include "CPPBridge/CPPBridge.h"
#include "SchemeInterface/SchemeInterface.h"
#include "platform/memzone/MemoryZone.h"
#include "scheme/eval.h"
#include "scheme/heap.h"

namespace tlv {

namespace {

// ---- types ------------------------------------------------------------------

constexpr const char* UNBOUND_LINE = "Error: SchemeInterface does not exist";
constexpr int64_t PRIME_WINDOW = 100000;

constexpr cell inert_cell_value() {
  cell c{};
  c._flag = CELL_NUMBER | CELL_ATOM | CELL_IMMUTABLE | num_kind_bits(NUM_INTEGER);
  c._object._number.ivalue = 0;
  return c;
}

// Lives outside every heap: no ring links, never on a free run.
constinit cell INERT_CELL = inert_cell_value();

LineRateLimit UNBOUND_LIMIT{1000000000};  // one line a second

// ---- helpers ----------------------------------------------------------------

int64_t steady_nanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The error line of a P function called off an executer thread. Only an
// admitted line formats and writes (the bridge allocates); the others cost
// two atomic operations.
void report_unbound() noexcept {
  uint64_t held = 0;
  if (!UNBOUND_LIMIT.admit(steady_nanoseconds(), held)) return;
  char line[128];
  if (held == 0)
    std::snprintf(line, sizeof line, "%s", UNBOUND_LINE);
  else
    std::snprintf(line, sizeof line, "%s (%llu more held back)", UNBOUND_LINE, static_cast<unsigned long long>(held));
  try {
    CPPBridge::error(line);
  } catch (...) {
    // No memory for the line: the call still answers inertly.
  }
}

// Reads a number for the value accessors, with the argument readers' error text.
num number_of(cell* c) {
  if (!is_number(c)) raise_incorrect_scheme_obj("Attempting to return a number from a non-number obj");
  return nvalue(c);
}

// Protects every cell of a list (one entry each) for the life of a scope.
class protected_cells_scope {
 public:
  protected_cells_scope(scheme* sc, const std::vector<cell*>& cells) : sc_(sc), cells_(cells) {
    for (size_t i = 0; i < cells_.size(); i++) {
      try {
        gc_protect(sc_, cells_[i]);
      } catch (...) {
        while (i-- > 0) gc_unprotect(sc_, cells_[i]);
        throw;
      }
    }
  }
  ~protected_cells_scope() {
    for (auto c = cells_.rbegin(); c != cells_.rend(); ++c) gc_unprotect(sc_, *c);
  }
  protected_cells_scope(const protected_cells_scope&) = delete;
  protected_cells_scope& operator=(const protected_cells_scope&) = delete;

 private:
  scheme* sc_;
  const std::vector<cell*>& cells_;
};

// A new zero-filled text of `bytes` bytes (at least one).
char* new_text(size_t bytes) { return static_cast<char*>(std::calloc(bytes > 0 ? bytes : 1, 1)); }

const char* text_or_empty(const char* s) { return s ? s : ""; }

// Logs the number's text and writes its "LLVM LOG: " line.
template <typename T>
void print_number(const char* logFormat, const char* stdoutFormat, T value) {
  char text[64];
  std::snprintf(text, sizeof text, logFormat, value);
  CPPBridge::lognbr(text);
  std::printf(stdoutFormat, value);
  std::fflush(stdout);
}

// ---- primes -----------------------------------------------------------------

uint64_t mul_mod(uint64_t a, uint64_t b, uint64_t m) {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(a) * b % m);
}

uint64_t pow_mod(uint64_t base, uint64_t exponent, uint64_t m) {
  uint64_t result = 1;
  base %= m;
  for (; exponent; exponent >>= 1) {
    if (exponent & 1) result = mul_mod(result, base, m);
    base = mul_mod(base, base, m);
  }
  return result;
}

// Miller-Rabin with the first twelve primes as bases: deterministic for every
// 64-bit n. Trial division by the same primes first settles small n and
// removes most composites cheaply.
bool is_prime(uint64_t n) {
  constexpr uint64_t BASES[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};
  if (n < 2) return false;
  for (uint64_t p : BASES) {
    if (n == p) return true;
    if (n % p == 0) return false;
  }
  uint64_t d = n - 1;
  int s = 0;
  for (; (d & 1) == 0; d >>= 1) s++;
  for (uint64_t a : BASES) {
    uint64_t x = pow_mod(a, d, n);
    if (x == 1 || x == n - 1) continue;
    bool composite = true;
    for (int r = 1; r < s && composite; r++) {
      x = mul_mod(x, x, n);
      if (x == n - 1) composite = false;
    }
    if (composite) return false;
  }
  return true;
}

// What a call into the interpreter changes and must put back: the registers
// of the evaluation that called the native (its argument list among them),
// kept from the collector while the call runs, and its time limits.
class interpreter_registers_kept {
 public:
  interpreter_registers_kept(scheme* sc, cell* extra)
      : sc_(sc), cells_{sc->args, sc->envir, sc->code, extra}, start_(sc->start_time), deadline_(sc->deadline),
        keep_(sc, cells_) {}
  ~interpreter_registers_kept() {
    sc_->args = cells_[0];
    sc_->envir = cells_[1];
    sc_->code = cells_[2];
    sc_->start_time = start_;
    sc_->deadline = deadline_;
  }

 private:
  scheme* sc_;
  std::vector<cell*> cells_;
  uint64_t start_, deadline_;
  protected_cells_scope keep_;
};

cell* call_in_interpreter(scheme* sc, cell* procedure, cell* args) {
  interpreter_registers_kept kept(sc, procedure);
  const uint64_t now = AUHostClock::now();
  scheme_call(sc, procedure, args, now, now + static_cast<uint64_t>(sc->default_timeout));
  if (sc->return_code != 0) CPPBridge::error("Error in llvm scheme call\n");
  return sc->value;
}

}  // namespace

// ---- entry points: the process-bound contract ----------------------------------

bool LineRateLimit::admit(int64_t now, uint64_t& held) noexcept {
  int64_t last = last_.load(std::memory_order_relaxed);
  if ((last != NEVER && now - last < period_) || !last_.compare_exchange_strong(last, now, std::memory_order_relaxed)) {
    held_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  held = held_.exchange(0, std::memory_order_relaxed);
  return true;
}

void LineRateLimit::reset() noexcept {
  last_.store(NEVER, std::memory_order_relaxed);
  held_.store(0, std::memory_order_relaxed);
}

LineRateLimit& compiled_code_unbound_limit() noexcept { return UNBOUND_LIMIT; }

cell* compiled_code_inert_cell() noexcept { return &INERT_CELL; }

scheme* compiled_code_interpreter() noexcept {
  SchemeInterface* process = SchemeInterface::executing();
  scheme* sc = process ? process->getInterpreter() : nullptr;
  if (sc == nullptr) report_unbound();
  return sc;
}

void compiled_code_check_storable(cell* c) {
  if (c == &INERT_CELL)
    raise_incorrect_scheme_obj("Attempting to store the inert cell of a call made off the executer thread");
}

}  // namespace tlv

using tlv::compiled_code_check_storable;
using tlv::compiled_code_inert_cell;
using tlv::compiled_code_interpreter;

// ---- entry points: constants and tests ---------------------------------------

cell* llvm_true() {
  scheme* sc = compiled_code_interpreter();
  return sc ? sc->T : compiled_code_inert_cell();
}

cell* llvm_false() {
  scheme* sc = compiled_code_interpreter();
  return sc ? sc->F : compiled_code_inert_cell();
}

cell* llvm_null() {
  scheme* sc = compiled_code_interpreter();
  return sc ? sc->NIL : compiled_code_inert_cell();
}

int32_t llvm_is_null(cell* c) {
  scheme* sc = compiled_code_interpreter();
  return sc && c == sc->NIL ? 1 : 0;
}

int32_t llvm_is_false(cell* c) {
  scheme* sc = compiled_code_interpreter();
  return sc && c != sc->F ? 1 : 0;
}

int32_t llvm_eqv(cell* a, cell* b) { return eqv(a, b) ? 1 : 0; }

// ---- entry points: accessors -------------------------------------------------

int64_t llvm_ivalue(cell* c) { return num_ivalue(tlv::number_of(c)); }
double llvm_rvalue(cell* c) { return num_rvalue(tlv::number_of(c)); }
char* llvm_string(cell* c) { return string_value(c); }
void* llvm_cptr(cell* c) { return cptr_value(c); }
int64_t llvm_vector_length(cell* v) { return static_cast<int64_t>(static_cast<uint32_t>(v->_size)); }
cell* llvm_get_vector(cell* v, int32_t i) { return vector_elem(v, i); }
cell* llvm_car(cell* c) { return pair_car(c); }
cell* llvm_cdr(cell* c) { return pair_cdr(c); }

int32_t compiled_is_pair(cell* c) { return is_pair(c) ? 1 : 0; }
int32_t compiled_is_real(cell* c) { return is_number(c) ? 1 : 0; }
int32_t compiled_is_integer(cell* c) { return is_num_integer(c) ? 1 : 0; }
int32_t compiled_is_rational(cell* c) { return is_number(c) && is_rational(c) ? 1 : 0; }
int32_t compiled_is_string(cell* c) { return is_string(c) ? 1 : 0; }
int32_t compiled_is_character(cell* c) { return is_character(c) ? 1 : 0; }
int32_t compiled_is_objc(cell* c) { return is_objc(c) ? 1 : 0; }
int32_t compiled_is_vector(cell* c) { return is_vector(c) ? 1 : 0; }
int32_t compiled_is_port(cell* c) { return is_port(c) ? 1 : 0; }
cell* compiled_pair_car(cell* c) { return pair_car(c); }
cell* compiled_pair_cdr(cell* c) { return pair_cdr(c); }

// ---- entry points: constructors ----------------------------------------------

cell* llvm_mk_integer(int64_t n) {
  scheme* sc = compiled_code_interpreter();
  return sc ? mk_integer(sc, n) : compiled_code_inert_cell();
}

cell* llvm_mk_real(double d) {
  scheme* sc = compiled_code_interpreter();
  return sc ? mk_real(sc, d) : compiled_code_inert_cell();
}

cell* llvm_mk_string(const char* text) {
  scheme* sc = compiled_code_interpreter();
  return sc ? mk_string(sc, tlv::text_or_empty(text)) : compiled_code_inert_cell();
}

cell* llvm_mk_cptr(void* p) {
  scheme* sc = compiled_code_interpreter();
  return sc ? mk_cptr(sc, p) : compiled_code_inert_cell();
}

cell* llvm_make_symbol(const char* name) {
  scheme* sc = compiled_code_interpreter();
  return sc ? mk_symbol(sc, tlv::text_or_empty(name)) : compiled_code_inert_cell();
}

cell* llvm_cons(cell* a, cell* b) {
  scheme* sc = compiled_code_interpreter();
  if (sc == nullptr) return compiled_code_inert_cell();
  compiled_code_check_storable(a);
  compiled_code_check_storable(b);
  return cons(sc, a, b);
}

cell* llvm_mk_vector(int32_t n) {
  scheme* sc = compiled_code_interpreter();
  return sc ? mk_vector(sc, n) : compiled_code_inert_cell();
}

cell* llvm_mk_closure(cell* code) {
  scheme* sc = compiled_code_interpreter();
  if (sc == nullptr) return compiled_code_inert_cell();
  compiled_code_check_storable(code);
  return mk_closure(sc, code, sc->envir);
}

// ---- entry points: lists and vectors -----------------------------------------

int64_t llvm_list_length(cell* list) {
  scheme* sc = compiled_code_interpreter();
  return sc ? list_length(sc, list) : 0;
}

cell* llvm_list_ref(cell* list, int32_t k) {
  scheme* sc = compiled_code_interpreter();
  return sc ? list_ref(sc, k, list) : compiled_code_inert_cell();
}

cell* llvm_list_reverse(cell* list) {
  scheme* sc = compiled_code_interpreter();
  return sc ? reverse(sc, list) : compiled_code_inert_cell();
}

// The elements are protected before the first pair is made: compiled code
// holds them only in its own frame, which the collector does not see.
cell* llvm_make_list(int32_t count, ...) {
  scheme* sc = compiled_code_interpreter();
  if (sc == nullptr) return compiled_code_inert_cell();
  if (count <= 0) return sc->NIL;
  std::vector<cell*> elements(static_cast<size_t>(count));
  va_list ap;
  va_start(ap, count);
  for (cell*& e : elements) e = va_arg(ap, cell*);
  va_end(ap);
  for (cell* e : elements) compiled_code_check_storable(e);
  tlv::protected_cells_scope keep(sc, elements);
  cell* list = sc->NIL;
  // cons keeps both of its arguments across a flip, so the partial list is safe.
  for (size_t i = elements.size(); i-- > 0;) list = cons(sc, elements[i], list);
  return list;
}

cell* llvm_set_vector(cell* v, int32_t i, cell* x) {
  scheme* sc = compiled_code_interpreter();
  if (sc == nullptr) return compiled_code_inert_cell();
  if (!is_vector(v)) raise_incorrect_scheme_obj("Attempting to set an element of a non-vector obj");
  if (i < 0 || static_cast<uint32_t>(i) >= v->_size)
    raise_incorrect_scheme_obj(("llvm_set_vector: index " + std::to_string(i) + " is outside a vector of " +
                                std::to_string(v->_size) + " elements")
                                   .c_str());
  compiled_code_check_storable(x);
  set_vector_elem(sc, v, i, x);
  return x;
}

// ---- entry points: texts -----------------------------------------------------

char llvm_string_ref(char* s, int32_t i) { return s[i]; }
void llvm_string_set(char* s, int32_t i, char c) { s[i] = c; }

int32_t llvm_string_eq(const char* a, const char* b) {
  return std::strcmp(tlv::text_or_empty(a), tlv::text_or_empty(b)) == 0 ? 1 : 0;
}

char* llvm_string_cat(const char* a, const char* b) {
  a = tlv::text_or_empty(a);
  b = tlv::text_or_empty(b);
  const size_t na = std::strlen(a), nb = std::strlen(b);
  char* out = tlv::new_text(na + nb + 1);
  if (out == nullptr) return nullptr;
  std::memcpy(out, a, na);
  std::memcpy(out + na, b, nb);
  return out;
}

// Only bytes s really has are copied: strnlen stops at its end, so an end
// past it leaves the rest of the block zero.
char* llvm_substring(const char* s, int32_t start, int32_t end) {
  s = tlv::text_or_empty(s);
  if (start < 0 || end < start) return tlv::new_text(1);
  char* out = tlv::new_text(static_cast<size_t>(end) - static_cast<size_t>(start) + 1);
  if (out == nullptr) return nullptr;
  const size_t length = strnlen(s, static_cast<size_t>(end));
  if (static_cast<size_t>(start) < length) std::memcpy(out, s + start, length - static_cast<size_t>(start));
  return out;
}

char* llvm_string_copy(const char* s) {
  s = tlv::text_or_empty(s);
  const size_t n = std::strlen(s);
  char* out = tlv::new_text(n + 1);
  if (out != nullptr) std::memcpy(out, s, n);
  return out;
}

// ---- entry points: printing --------------------------------------------------

void llvm_printInt(int32_t n) { tlv::print_number("%d ", "LLVM LOG: %d\n", n); }
void llvm_printLong(int64_t n) { tlv::print_number("%lld ", "LLVM LOG: %lld\n", static_cast<long long>(n)); }
void llvm_printFloat(float f) { tlv::print_number("%f ", "LLVM LOG: %f\n", static_cast<double>(f)); }
void llvm_printDouble(double d) { tlv::print_number("%fl ", "LLVM LOG: %fl\n", d); }
void llvm_printPtr(void* p) { tlv::print_number("%p ", "LLVM LOG: %p\n", p); }

int32_t llvm_printf(const char* format, ...) {
  char small[512];
  va_list ap;
  va_start(ap, format);
  va_list again;
  va_copy(again, ap);
  const int n = std::vsnprintf(small, sizeof small, tlv::text_or_empty(format), ap);
  va_end(ap);
  if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
    CPPBridge::lognbr(small);
  } else if (n >= 0) {
    std::string text(static_cast<size_t>(n), '\0');
    std::vsnprintf(text.data(), text.size() + 1, tlv::text_or_empty(format), again);
    CPPBridge::lognbr(text.c_str());
  }
  va_end(again);
  return n;
}

void llvm_printLineBreak() { CPPBridge::lognbr("\n"); }

void llvm_print(cell* arguments) {
  scheme* sc = compiled_code_interpreter();
  if (sc != nullptr) tlv::SchemeInterface::print(sc, arguments);
}

// ---- entry points: clock -----------------------------------------------------

int64_t llvm_now() { return static_cast<int64_t>(tlv::AUHostClock::now()); }
double llvm_samplerate() { return static_cast<double>(tlv::AUHostClock::SAMPLERATE.load(std::memory_order_relaxed)); }

// ---- entry points: primes ----------------------------------------------------

// The window (n, n + 100000) in 128 bits, so neither end overflows; its top
// stops at INT64_MAX, and candidates below 2 are skipped.
int64_t llvm_get_next_prime(int64_t n) {
  const __int128 top =
      std::min<__int128>(static_cast<__int128>(n) + tlv::PRIME_WINDOW, static_cast<__int128>(INT64_MAX) + 1);
  for (__int128 c = std::max<__int128>(static_cast<__int128>(n) + 1, 2); c < top; c++)
    if (tlv::is_prime(static_cast<uint64_t>(c))) return static_cast<int64_t>(c);
  return -1;
}

// ---- entry points: the dump stack --------------------------------------------

cell* llvm_save_scheme_stack() {
  scheme* sc = compiled_code_interpreter();
  if (sc == nullptr) return compiled_code_inert_cell();
  cell* k = mk_continuation(sc);
  gc_protect(sc, k);
  return k;
}

// The interpreter's own restore empties the call-name stack; this one leaves
// it as it was, so it is put back afterwards, also when the restore fails.
// The continuation's own protection can go first: the restore keeps it.
void llvm_reset_scheme_stack(cell* saved) {
  scheme* sc = compiled_code_interpreter();
  if (sc == nullptr) return;
  if (!is_continuation(saved) || pointer_type(cdr(saved)) != CELL_FRAMES)
    raise_incorrect_scheme_obj("llvm_reset_scheme_stack: the cell is no saved stack");
  struct names_put_back {
    scheme* sc;
    std::vector<cell*> names;
    ~names_put_back() { sc->call_names.swap(names); }
  } kept{sc, sc->call_names};
  // While the restore runs the names are out of the roots it greys.
  tlv::protected_cells_scope keep(sc, kept.names);
  gc_unprotect(sc, saved);
  resume_continuation(sc, saved);
}

// ---- entry points: calls into the interpreter --------------------------------

cell* llvm_scheme_call(const char* name, cell* args) {
  scheme* sc = compiled_code_interpreter();
  if (sc == nullptr) return compiled_code_inert_cell();
  compiled_code_check_storable(args);
  std::vector<cell*> kept{args};
  tlv::protected_cells_scope keep(sc, kept);  // the symbol may be new
  cell* symbol = mk_symbol(sc, tlv::text_or_empty(name));
  cell* slot = find_slot_in_env(sc, sc->global_env, symbol, 0);
  if (slot == sc->NIL) {
    std::printf("Cannot find slot name%s\n", tlv::text_or_empty(name));
    std::fflush(stdout);
    CPPBridge::error("Error: scheme slot does not exist\n");
    return sc->NIL;
  }
  return tlv::call_in_interpreter(sc, cdr(slot), args);
}

cell* llvm_scheme_apply(cell* proc, cell* args) {
  scheme* sc = compiled_code_interpreter();
  if (sc == nullptr) return compiled_code_inert_cell();
  compiled_code_check_storable(proc);
  compiled_code_check_storable(args);
  return tlv::call_in_interpreter(sc, proc, args);
}

cell* llvm_scheme_eval_string(const char* source) {
  scheme* sc = compiled_code_interpreter();
  if (sc == nullptr) return compiled_code_inert_cell();
  tlv::interpreter_registers_kept kept(sc, sc->NIL);
  const uint64_t now = tlv::AUHostClock::now();
  scheme_load_string(sc, tlv::text_or_empty(source), now, now + static_cast<uint64_t>(sc->default_timeout));
  if (sc->return_code != 0) CPPBridge::error("Error in llvm scheme call\n");
  return sc->value;
}

// ---- entry points: zones -----------------------------------------------------

void llvm_destroy_zone_after_delay(void* zone, double seconds) {
  if (compiled_code_interpreter() == nullptr) return;  // no idle loop to run the timer
  if (!tlv::MemoryZone::isZone(zone) || zone == tlv::MemoryZone::defaultZone()) {
    char line[128];
    std::snprintf(line, sizeof line, "llvm_destroy_zone_after_delay: %p is no zone that can be destroyed", zone);
    CPPBridge::error(line);
    return;
  }
  const double delay = std::isfinite(seconds) && seconds > 0 ? std::min(seconds, 1.0e6) : 0.0;
  tlv::SchemeInterface::executing()->runWhenIdle(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(delay)), [zone] {
        if (!tlv::MemoryZone::destroy(zone)) {
          char line[128];
          std::snprintf(line, sizeof line, "llvm_destroy_zone_after_delay: %p was destroyed before its time", zone);
          CPPBridge::error(line);
        }
      });
}

namespace tlv {

const std::vector<CompiledCodeBinding>& compiled_code_interpreter_bindings() {
  static const std::vector<CompiledCodeBinding> TABLE = {
      {"llvm_scheme_call", reinterpret_cast<void*>(&llvm_scheme_call)},
      {"llvm_scheme_apply", reinterpret_cast<void*>(&llvm_scheme_apply)},
      {"llvm_destroy_zone_after_delay", reinterpret_cast<void*>(&llvm_destroy_zone_after_delay)},
      {"malloc_create_zone", reinterpret_cast<void*>(&malloc_create_zone)},
      {"malloc_default_zone", reinterpret_cast<void*>(&malloc_default_zone)},
      {"malloc_zone_malloc", reinterpret_cast<void*>(&malloc_zone_malloc)},
      {"malloc_zone_calloc", reinterpret_cast<void*>(&malloc_zone_calloc)},
      {"malloc_zone_free", reinterpret_cast<void*>(&malloc_zone_free)},
      {"malloc_destroy_zone", reinterpret_cast<void*>(&malloc_destroy_zone)},
  };
  return TABLE;
}

}  // namespace tlv
