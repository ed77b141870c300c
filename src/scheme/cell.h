// The interpreter's heap object: the cell record, its type tags and flag bits,
// the numeric record, the type predicates and the typed accessors.
// Thread: owner of the interpreter, except the relaxed/acquire field reads the
// collector thread makes through the helpers at the end of this file.
#pragma once

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>

struct scheme;
struct cell;
struct port;

typedef cell* (*foreign_func)(scheme*, cell*);

enum cell_types : uint32_t {
  CELL_STRING = 1,
  CELL_NUMBER = 2,
  CELL_SYMBOL = 3,
  CELL_PROC = 4,
  CELL_PAIR = 5,
  CELL_CLOSURE = 6,
  CELL_CONTINUATION = 7,
  CELL_FOREIGN = 8,
  CELL_CHARACTER = 9,
  CELL_PORT = 10,
  CELL_VECTOR = 11,
  CELL_MACRO = 12,
  CELL_PROMISE = 13,
  CELL_ENVIRONMENT = 14,
  CELL_CPTR = 15,
  CELL_OBJC = 16,
  // A C-pointer cell that owns a saved dump stack (`dump_block`): traced by the
  // collector through its frames and released when the cell is reused. Only
  // continuations hold one.
  CELL_FRAMES = 17,
};

constexpr uint32_t CELL_TYPE_MASK = 0x1f;
constexpr uint32_t CELL_SYNTAX = 0x1000;
constexpr uint32_t CELL_IMMUTABLE = 0x2000;
constexpr uint32_t CELL_ATOM = 0x4000;
// A pair of a symbol-table bucket: its car (the symbol) is not traced, so a
// symbol nothing else refers to is collected and leaves the table (heap.h).
constexpr uint32_t CELL_WEAK_CAR = 0x0800;
// A symbol that has been bound in a frame other than a hashed one: until then
// its lookup goes straight to the global frame (environment.cpp).
constexpr uint32_t CELL_LOCAL_NAME = 0x8000;
// A call form whose operator or arguments were found to need steps of their
// own: evaluation within one step does not try it again (eval_direct.cpp).
// It only ever costs that shortcut, so a form it no longer fits keeps it.
constexpr uint32_t CELL_STEPPED = 0x0400;
// A binding of a list frame: the pair (symbol . value) whose `_debugger`
// field is the frame's next binding (NIL after the last). A frame is its
// first binding, so a binding costs one cell; the collector traces the link.
constexpr uint32_t CELL_FRAME_LINK = 0x0200;
// A pair of a frame's argument list that a saved stack holds: the list may be
// resumed any number of times, so it is never changed in place again; the
// states that would reverse it copy these pairs instead (reverse_frame_list).
constexpr uint32_t CELL_CAPTURED = 0x0100;
// A pair of code that an analysis read (analysis.h): changing it drops every
// analysis, so no node ever describes a form other than its own.
constexpr uint32_t CELL_ANALYSED = 0x0080;
// A number's kind (and that of the integer a character or primitive holds):
// none, integer, real or rational.
constexpr uint32_t CELL_NUM_KIND = 0x0060;

enum num_kinds : int32_t { NUM_INTEGER = 0, NUM_REAL = 1, NUM_RATIONAL = 3 };

// The flag bits of a number kind, and back (-1 for a cell that holds none).
constexpr uint32_t num_kind_bits(int32_t kind) {
  return kind == NUM_INTEGER ? 0x20 : kind == NUM_REAL ? 0x40 : kind == NUM_RATIONAL ? 0x60 : 0;
}
constexpr int32_t num_kind_of_bits(uint32_t flag) {
  constexpr int32_t kinds[4] = {-1, NUM_INTEGER, NUM_REAL, NUM_RATIONAL};
  return kinds[(flag & CELL_NUM_KIND) >> 5];
}

union num_value {
  int64_t ivalue;
  double rvalue;
  struct {
    int64_t n;
    int64_t d;
  } ratvalue;
};

// A number as arithmetic passes it around: its kind and its value. A cell
// keeps its kind in flag bits (CELL_NUM_KIND) and its value in
// `_object._number`, so that the record fits 32 bytes.
struct num {
  int32_t num_type;
  num_value value;
};

// One fixed-size record for every Scheme value, two to a cache line; links
// are pointer-sized in this 64-bit build. `_colour`, `_flag`, `_car`/`_cdr`,
// a binding's link and vector elements are read by the collector thread
// while the owner runs: they are accessed through the atomic helpers below
// (plain moves on x86), never as plain fields where both threads can meet.
struct cell {
  uint16_t _flag;
  uint16_t _colour;  // the last cycle that reached or made the cell (heap.h)
  uint32_t _size;
  // The annotation; in a list frame's binding (CELL_FRAME_LINK), which no
  // program reaches as a value, the frame's next binding instead.
  cell* _debugger;
  union {
    struct {
      char* _svalue;
      int32_t _length;
    } _string;
    num_value _number;
    port* _port;
    foreign_func _ff;
    struct {
      cell* _car;
      cell* _cdr;
    } _cons;
    void* _cptr;
  } _object;
};
static_assert(sizeof(cell) == 32);

// The platform exception raised by the typed accessors on a cell of the wrong
// type; the evaluation entry points catch it and report its reason.
class IncorrectSchemeOBJ : public std::runtime_error {
 public:
  explicit IncorrectSchemeOBJ(const std::string& reason) : std::runtime_error(reason) {}
  static constexpr const char* NAME = "IncorrectSchemeOBJ";
  const char* name() const { return NAME; }
  const char* reason() const { return what(); }
};

// ---- field access shared with the collector thread -----------------------

template <typename T>
inline T cell_load(T& field) {
  return std::atomic_ref<T>(field).load(std::memory_order_relaxed);
}
template <typename T>
inline T cell_load_acquire(T& field) {
  return std::atomic_ref<T>(field).load(std::memory_order_acquire);
}
template <typename T>
inline void cell_store(T& field, std::type_identity_t<T> v) {
  std::atomic_ref<T>(field).store(v, std::memory_order_release);
}

// ---- integers held in the reference itself ----------------------------------
//
// An integer of 63 bits is no cell: the reference holds its value shifted left
// by one with the low bit set (a cell's address is a multiple of its size, so
// it never has that bit). Such an integer takes no heap, is never traced and
// carries no annotation; it reads as an immutable integer-kind number atom.
// Integers beyond its range, and those that will be changed in place, are
// cells (mk_fresh_integer).
constexpr int64_t FIXNUM_MIN = INT64_MIN / 2;
constexpr int64_t FIXNUM_MAX = INT64_MAX / 2;
constexpr uint32_t FIXNUM_FLAG = CELL_NUMBER | CELL_ATOM | CELL_IMMUTABLE | num_kind_bits(NUM_INTEGER);
inline bool is_fixnum(const cell* c) { return (reinterpret_cast<uintptr_t>(c) & 1u) != 0; }
inline bool fits_fixnum(int64_t n) { return n >= FIXNUM_MIN && n <= FIXNUM_MAX; }
inline cell* fixnum_of(int64_t n) { return reinterpret_cast<cell*>((static_cast<uint64_t>(n) << 1) | 1u); }
inline int64_t fixnum_value(const cell* c) { return static_cast<int64_t>(reinterpret_cast<uintptr_t>(c)) >> 1; }

inline uint32_t cell_flag(cell* c) { return is_fixnum(c) ? FIXNUM_FLAG : cell_load(c->_flag); }
inline void set_cell_flag(cell* c, uint32_t f) { cell_store(c->_flag, static_cast<uint16_t>(f)); }
inline int32_t num_kind(cell* c) { return num_kind_of_bits(cell_flag(c)); }
inline void set_num_kind(cell* c, int32_t kind) {
  set_cell_flag(c, (cell_flag(c) & ~CELL_NUM_KIND) | num_kind_bits(kind));
}
inline cell* car(cell* c) { return cell_load(c->_object._cons._car); }
inline cell* cdr(cell* c) { return cell_load(c->_object._cons._cdr); }
inline void set_car_raw(cell* c, cell* v) { cell_store(c->_object._cons._car, v); }
inline void set_cdr_raw(cell* c, cell* v) { cell_store(c->_object._cons._cdr, v); }
// Gives c its annotation; a fixnum has no field for one and goes without.
inline void set_annotation(cell* c, cell* note) {
  if (!is_fixnum(c)) c->_debugger = note;
}
// The binding after b in its list frame.
inline cell* next_binding(cell* b) { return cell_load(b->_debugger); }
inline cell** vector_array(cell* v) { return reinterpret_cast<cell**>(v->_object._cptr); }

// ---- type predicates -------------------------------------------------------

inline uint32_t pointer_type(cell* c) { return cell_flag(c) & CELL_TYPE_MASK; }
inline int is_type(cell* c, uint32_t tag) { return pointer_type(c) == tag; }
inline int is_string(cell* c) { return is_type(c, CELL_STRING); }
inline int is_number(cell* c) { return is_type(c, CELL_NUMBER); }
inline int is_real(cell* c) { return is_type(c, CELL_NUMBER); }
inline int is_integer(cell* c) { return (cell_flag(c) & CELL_NUM_KIND) == num_kind_bits(NUM_INTEGER); }
inline int is_rational(cell* c) { return (cell_flag(c) & CELL_NUM_KIND) == num_kind_bits(NUM_RATIONAL); }
inline int is_symbol(cell* c) { return is_type(c, CELL_SYMBOL); }
inline int is_syntax(cell* c) { return static_cast<int>(cell_flag(c) & CELL_SYNTAX); }
inline int is_proc(cell* c) { return is_type(c, CELL_PROC); }
inline int is_pair(cell* c) { return is_type(c, CELL_PAIR); }
inline int is_closure(cell* c) { return is_type(c, CELL_CLOSURE); }
inline int is_continuation(cell* c) { return is_type(c, CELL_CONTINUATION); }
inline int is_foreign(cell* c) { return is_type(c, CELL_FOREIGN); }
inline int is_character(cell* c) { return is_type(c, CELL_CHARACTER); }
inline int is_port(cell* c) { return is_type(c, CELL_PORT); }
inline int is_vector(cell* c) { return is_type(c, CELL_VECTOR); }
inline int is_macro(cell* c) { return is_type(c, CELL_MACRO); }
inline int is_promise(cell* c) { return is_type(c, CELL_PROMISE); }
inline int is_environment(cell* c) { return is_type(c, CELL_ENVIRONMENT); }
inline int is_cptr(cell* c) { return is_type(c, CELL_CPTR); }
inline int is_objc(cell* c) { return is_type(c, CELL_OBJC); }
inline int is_immutable(cell* c) { return (cell_flag(c) & CELL_IMMUTABLE) != 0; }
inline int is_atom(cell* c) { return (cell_flag(c) & CELL_ATOM) != 0; }
inline int is_num_integer(cell* c) { return is_number(c) && is_integer(c); }
// The value of an integer-kind number: a fixnum or a cell's.
inline int64_t integer_value(cell* c) { return is_fixnum(c) ? fixnum_value(c) : c->_object._number.ivalue; }
inline int is_nonneg(cell* c) { return is_num_integer(c) && integer_value(c) >= 0; }
inline int is_any(cell*) { return 1; }
// The flag and a type test of a reference known to be a cell, never a fixnum
// (an environment, a frame or binding, or one already found to be a pair or
// a symbol): they skip the fixnum test on the evaluator's paths.
inline uint32_t heap_cell_flag(cell* c) { return cell_load(c->_flag); }
inline bool is_heap_type(cell* c, uint32_t tag) { return (heap_cell_flag(c) & CELL_TYPE_MASK) == tag; }

// ---- accessors without a type check ----------------------------------------

inline num nvalue(cell* c) {
  if (is_fixnum(c)) return {NUM_INTEGER, {.ivalue = fixnum_value(c)}};
  return {num_kind(c), c->_object._number};
}
inline void set_nvalue(cell* c, const num& n) {
  set_num_kind(c, n.num_type);
  c->_object._number = n.value;
}

inline int64_t num_ivalue(const num& n) {
  switch (n.num_type) {
    case NUM_INTEGER: return n.value.ivalue;
    case NUM_REAL: return static_cast<int64_t>(n.value.rvalue);
    case NUM_RATIONAL:
      // INT64_MIN / -1 would trap; its truncated quotient wraps to INT64_MIN.
      if (n.value.ratvalue.d == -1) return static_cast<int64_t>(0 - static_cast<uint64_t>(n.value.ratvalue.n));
      return n.value.ratvalue.d == 0 ? 0 : n.value.ratvalue.n / n.value.ratvalue.d;
    default: return 0;
  }
}
inline double num_rvalue(const num& n) {
  switch (n.num_type) {
    case NUM_INTEGER: return static_cast<double>(n.value.ivalue);
    case NUM_REAL: return n.value.rvalue;
    case NUM_RATIONAL:
      return static_cast<double>(n.value.ratvalue.n) / static_cast<double>(n.value.ratvalue.d);
    default: return 0;
  }
}
inline int64_t ivalue(cell* c) { return num_ivalue(nvalue(c)); }
inline double rvalue(cell* c) { return num_rvalue(nvalue(c)); }

inline cell* vector_elem(cell* v, int64_t i) { return cell_load(vector_array(v)[i]); }
inline cell* closure_code(cell* c) { return car(c); }
inline cell* closure_env(cell* c) { return cdr(c); }

const char* procname(cell* c);
int32_t list_length(scheme* sc, cell* list);

// ---- typed accessors: raise IncorrectSchemeOBJ on a wrong tag --------------

[[noreturn]] void raise_incorrect_scheme_obj(const char* reason);

inline cell* pair_car(cell* c) {
  if (!is_pair(c)) raise_incorrect_scheme_obj("Attempting to access the car of a primitive");
  return car(c);
}
inline cell* pair_cdr(cell* c) {
  if (!is_pair(c) && !is_continuation(c)) raise_incorrect_scheme_obj("Attempting to access the cdr of a primitive");
  return cdr(c);
}
inline char* string_value(cell* c) {
  if (!is_string(c)) raise_incorrect_scheme_obj("Attempting to return a string from a non-string obj");
  return c->_object._string._svalue;
}
inline char* symname(cell* c) {
  if (!is_symbol(c)) raise_incorrect_scheme_obj("Attempting to return a string from non-symbol obj");
  return car(c)->_object._string._svalue;
}
inline int64_t charvalue(cell* c) {
  if (!is_character(c)) raise_incorrect_scheme_obj("Attempting to return a character from a non-character obj");
  return c->_object._number.ivalue;
}
inline void* cptr_value(cell* c) {
  if (!is_cptr(c)) raise_incorrect_scheme_obj("Attempting to return a cptr from a non-cptr obj");
  return c->_object._cptr;
}
inline void* objc_value(cell* c) {
  if (!is_objc(c)) raise_incorrect_scheme_obj("Attempting to return an objc from a non-objc obj");
  return c->_object._cptr;
}

// Variants used inside the evaluator: they report through the error routine
// instead of unwinding, and answer a null result after the report.
cell* pair_car_sc(scheme* sc, cell* c);
char* symname_sc(scheme* sc, cell* c);
int64_t charvalue_sc(scheme* sc, cell* c);
void* cptr_value_sc(scheme* sc, cell* c);
void* objc_value_sc(scheme* sc, cell* c);
