// Cell constructors, the symbol table, bindings, the mutators that store
// through the write barrier, and the small list operations.
// Thread: owner of the interpreter.
#include <cstdio>
#include <cstring>

#include "scheme/analysis.h"
#include "scheme/heap.h"
#include "scheme/scheme.h"

char EMPTY_TEXT[1] = "";

namespace {

// A new atom cell of the given tag.
cell* mk_atom_cell(scheme* sc, uint32_t tag) { return new_cell(sc, CELL_ATOM | tag, sc->NIL, sc->NIL); }

// Numbers, characters and primitives hold an integer-kind number.
cell* mk_int_cell(scheme* sc, uint32_t tag, int64_t v) {
  cell* c = mk_atom_cell(sc, tag | num_kind_bits(NUM_INTEGER));
  c->_object._number.ivalue = v;
  return c;
}



// A string cell owning a copy of n bytes of text (n NUL bytes for null text).
// It never aliases the token buffer, whose contents change under it. Text
// that cannot be allocated raises SchemeNoMemory: no string is ever shorter
// than asked.
cell* mk_string_cell(scheme* sc, const char* text, int32_t n) {
  const int64_t bytes = static_cast<int64_t>(n) + 1;
  gc_reserve_external(sc, bytes);
  cell* c = mk_atom_cell(sc, CELL_STRING);
  c->_object._string._svalue = EMPTY_TEXT;
  c->_object._string._length = 0;
  char* s = static_cast<char*>(sc->alloc_fn(static_cast<size_t>(bytes)));
  if (s == nullptr) {
    sc->no_memory = 1;
    throw SchemeNoMemory();
  }
  if (text) {
    std::memcpy(s, text, static_cast<size_t>(n));
  } else {
    std::memset(s, 0, static_cast<size_t>(n));
  }
  s[n] = '\0';
  c->_object._string._svalue = s;
  c->_object._string._length = n;
  gc_account_external(sc, c, bytes);
  return c;
}

cell* make_symbol_cell(scheme* sc, const char* name) {
  cell* str = mk_string(sc, name);
  set_cell_flag(str, cell_flag(str) | CELL_IMMUTABLE);
  str->_size = name_hash(name);  // the name string's own size field keeps its hash
  cell* sym = new_compound(sc, CELL_SYMBOL, str, sc->NIL);
  return sym;
}

}  // namespace

uint32_t name_hash(const char* name) {
  uint32_t h = 0;
  for (const char* p = name; *p; p++) {
    h = (h << 5) | (h >> 27);
    h ^= static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
  }
  return h;
}

uint32_t hash_fn(const char* name, uint32_t n) { return n ? name_hash(name) % n : 0; }

// ---- constructors -----------------------------------------------------------

cell* _cons(scheme* sc, cell* a, cell* b, int immutable) {
  return new_compound(sc, immutable ? (CELL_PAIR | CELL_IMMUTABLE) : CELL_PAIR, a, b);
}

cell* mk_fresh_integer(scheme* sc, int64_t n) { return mk_int_cell(sc, CELL_NUMBER, n); }

cell* mk_real(scheme* sc, double d) {
  cell* c = mk_atom_cell(sc, CELL_NUMBER | num_kind_bits(NUM_REAL));
  c->_object._number.rvalue = d;
  return c;
}

cell* mk_fresh_character(scheme* sc, int ch) { return mk_int_cell(sc, CELL_CHARACTER, ch); }

void mk_small_values(scheme* sc) {
  cell* v = mk_vector(sc, static_cast<int32_t>(SHARED_CHARACTERS));
  sc->small_values = v;
  for (int64_t i = 0; i < SHARED_CHARACTERS; i++) {
    cell* c = mk_fresh_character(sc, static_cast<int>(i));
    set_cell_flag(c, cell_flag(c) | CELL_IMMUTABLE);
    set_vector_elem(sc, v, i, c);
  }
  sc->character_cells = vector_array(v);
}

cell* mk_proc(scheme* sc, int32_t opcode) { return mk_int_cell(sc, CELL_PROC, opcode); }

cell* mk_string(scheme* sc, const char* text) {
  return mk_string_cell(sc, text, text ? static_cast<int32_t>(std::strlen(text)) : 0);
}

cell* mk_counted_string(scheme* sc, const char* text, int32_t n) { return mk_string_cell(sc, text, n < 0 ? 0 : n); }

// Elements that cannot be allocated raise SchemeNoMemory: no vector is ever
// shorter than asked.
cell* mk_vector(scheme* sc, int32_t n) {
  if (n < 0) n = 0;
  const int64_t bytes = static_cast<int64_t>(n ? n : 1) * static_cast<int64_t>(sizeof(cell*));
  gc_reserve_external(sc, bytes);
  cell* c = mk_atom_cell(sc, CELL_VECTOR);
  c->_object._cptr = nullptr;
  auto* elems = static_cast<cell**>(sc->alloc_fn(static_cast<size_t>(bytes)));
  if (elems == nullptr) {
    sc->no_memory = 1;
    throw SchemeNoMemory();
  }
  for (int32_t i = 0; i < n; i++) elems[i] = sc->NIL;
  c->_object._cptr = elems;
  c->_size = static_cast<uint32_t>(n);
  gc_account_external(sc, c, bytes);
  sc->pending_growth += n;
  insert_treadmill(sc, sc->NIL);
  return c;
}

cell* mk_closure(scheme* sc, cell* code, cell* env) {
  sc->reusable_env = nullptr;  // it may hold envir
  return new_compound(sc, CELL_CLOSURE, code, env);
}

cell* mk_promise(scheme* sc, cell* code, cell* env) {
  sc->reusable_env = nullptr;  // it may hold envir
  return new_compound(sc, CELL_PROMISE, code, env);
}

cell* mk_macro(scheme* sc, cell* code, cell* env) {
  sc->reusable_env = nullptr;  // it may hold envir
  return new_compound(sc, CELL_MACRO, code, env);
}

cell* mk_frames(scheme* sc, dump_block* block) {
  cell* c = mk_atom_cell(sc, CELL_FRAMES);
  c->_object._cptr = block;
  return c;
}

cell* mk_continuation_cell(scheme* sc, cell* frames) { return new_compound(sc, CELL_CONTINUATION, sc->NIL, frames); }

cell* mk_environment(scheme* sc, cell* frame, cell* enclosing) {
  sc->reusable_env = nullptr;  // it may enclose envir
  return new_compound(sc, CELL_ENVIRONMENT, frame, enclosing);
}

cell* mk_foreign_func(scheme* sc, foreign_func f) {
  cell* c = mk_atom_cell(sc, CELL_FOREIGN);
  c->_object._ff = f;
  return c;
}

cell* mk_cptr(scheme* sc, void* p) {
  cell* c = mk_atom_cell(sc, CELL_CPTR);
  c->_object._cptr = p;
  return c;
}

cell* mk_objc(scheme* sc, void* object) {
  cell* c = mk_atom_cell(sc, CELL_OBJC);
  c->_object._cptr = object;
  return c;
}

cell* mk_port(scheme* sc, port* p) {
  cell* c = mk_atom_cell(sc, CELL_PORT);
  c->_object._port = p;
  return c;
}

void set_port_string(scheme* sc, cell* port_cell, cell* s) {
  insert_treadmill(sc, s);
  set_cdr_raw(port_cell, s);
}

// ---- symbols ----------------------------------------------------------------

cell* oblist_add_by_name(scheme* sc, const char* name) {
  cell* sym = make_symbol_cell(sc, name);
  uint32_t h = hash_fn(name, sc->oblist->_size);
  cell* bucket = immutable_cons(sc, sym, vector_elem(sc->oblist, h));
  set_cell_flag(bucket, cell_flag(bucket) | CELL_WEAK_CAR);
  set_vector_elem(sc, sc->oblist, h, bucket);
  sc->symbol_count++;
  sc->symbols_since_prune++;
  return sym;
}

// Symbols are case-sensitive: the reader does not fold case, so two names are
// one symbol exactly when their bytes are equal.
cell* oblist_find_by_name(scheme* sc, const char* name) {
  uint32_t h = hash_fn(name, sc->oblist->_size);
  for (cell* x = vector_elem(sc->oblist, h); x != sc->NIL; x = cdr(x))
    if (std::strcmp(name, symname(car(x))) == 0) return car(x);
  return sc->NIL;
}

cell* mk_symbol(scheme* sc, const char* name) {
  cell* found = oblist_find_by_name(sc, name);
  return found != sc->NIL ? found : oblist_add_by_name(sc, name);
}

cell* gensym(scheme* sc) {
  if (++sc->gensym_counter > 10000000) sc->gensym_counter = 0;
  char name[40];
  std::snprintf(name, sizeof name, "gensym-%ld", static_cast<long>(sc->gensym_counter));
  return make_symbol_cell(sc, name);
}

// ---- mutators ---------------------------------------------------------------

void set_car(scheme* sc, cell* pair, cell* value) {
  if (!is_pair(pair)) raise_incorrect_scheme_obj("Attempting to set the car of a primitive");
  an_pair_changes(sc, pair);
  insert_treadmill(sc, value);
  set_car_raw(pair, value);
}

void set_cdr(scheme* sc, cell* pair, cell* value) {
  if (!is_pair(pair)) raise_incorrect_scheme_obj("Attempting to set the cdr of a primitive");
  an_pair_changes(sc, pair);
  insert_treadmill(sc, value);
  set_cdr_raw(pair, value);
}

void set_vector_elem(scheme* sc, cell* vector, int64_t index, cell* value) {
  insert_treadmill(sc, value);
  cell_store(vector_array(vector)[index], value);
}

void fill_vector(scheme* sc, cell* vector, cell* value) {
  insert_treadmill(sc, value);
  for (uint32_t i = 0; i < vector->_size; i++) cell_store(vector_array(vector)[i], value);
}

// ---- lists ------------------------------------------------------------------

cell* list_ref(scheme* sc, int64_t n, cell* list) {
  if (n < 0) return sc->NIL;
  cell* x = list;
  for (int64_t i = 0; i < n; i++) {
    if (!is_pair(x)) return sc->NIL;
    x = cdr(x);
  }
  return is_pair(x) ? car(x) : sc->NIL;
}

cell* reverse(scheme* sc, cell* list) {
  gc_protected keep(sc, list);
  cell* result = sc->NIL;
  for (cell* x = list; is_pair(x); x = cdr(x)) result = cons(sc, car(x), result);
  return result;
}

cell* reverse_in_place(scheme* sc, cell* term, cell* list) {
  cell* result = term;
  cell* x = list;
  while (is_pair(x)) {
    cell* next = cdr(x);
    insert_treadmill(sc, result);
    set_cdr_raw(x, result);
    result = x;
    x = next;
  }
  insert_treadmill(sc, result);
  return result;
}

cell* reverse_frame_list(scheme* sc, cell* list) {
  // The pairs consed since the stack was saved come first; once one pair is
  // captured, so is every pair after it (a saved list is marked to its end).
  cell* x = list;
  cell* own = sc->NIL;
  while (is_pair(x) && !(cell_flag(x) & CELL_CAPTURED)) {
    cell* next = cdr(x);
    insert_treadmill(sc, own);
    set_cdr_raw(x, own);
    own = x;
    x = next;
  }
  if (!is_pair(x)) {
    insert_treadmill(sc, own);
    return own;
  }
  // The captured rest is reachable from nothing else now but the saved stack,
  // which may be garbage already.
  gc_protected keep(sc, x);
  cell* result = own;
  for (cell* y = x; is_pair(y); y = cdr(y)) result = cons(sc, car(y), result);  // cons keeps result
  return result;
}

cell* append(scheme* sc, cell* a, cell* b) {
  insert_treadmill(sc, b);
  if (!is_pair(a)) return b;
  gc_protected keep_a(sc, a);
  gc_protected keep_b(sc, b);
  cell* acc = sc->NIL;
  for (cell* x = a; is_pair(x); x = cdr(x)) acc = cons(sc, car(x), acc);
  return reverse_in_place(sc, b, acc);
}
