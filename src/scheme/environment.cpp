// Environments: frames (hashed vectors of binding lists, or chains of
// bindings, CELL_FRAME_LINK), lookup through the enclosing frames, new frames
// and bindings, and definitions.
// Thread: owner of the interpreter.
#include "scheme/eval.h"
#include "scheme/heap.h"

namespace {

constexpr uint32_t GLOBAL_FRAME_BUCKETS = 1000;

// The binding list of a symbol in a hashed frame: its bucket.
cell* frame_bucket(cell* frame, cell* symbol) { return vector_elem(frame, symbol_bucket(symbol, frame->_size)); }

// A symbol's remembered global binding: see ev_cached_global_slot.
void cache_global_slot(cell* symbol, cell* slot) { car(symbol)->_debugger = slot; }

cell* find_in_bucket(scheme* sc, cell* bucket, cell* symbol) {
  for (cell* x = bucket; is_pair(x); x = cdr(x))
    if (car(car(x)) == symbol) return car(x);
  return sc->NIL;
}

// Adds a binding at the front of env's innermost frame, a list frame. The
// symbol is looked up through the frames from then on (CELL_LOCAL_NAME).
// Inlined: every closure call makes its bindings here.
[[gnu::always_inline]] inline void add_list_binding(scheme* sc, cell* env, cell* symbol, cell* value) {
  if (is_symbol(symbol) && !(heap_cell_flag(symbol) & CELL_LOCAL_NAME))
    set_cell_flag(symbol, heap_cell_flag(symbol) | CELL_LOCAL_NAME);
  // A new cell is black: storing it needs no barrier.
  set_car_raw(env, mk_binding(sc, symbol, value, car(env)));
}

// Adds a binding at the front of the innermost frame of env.
void add_binding(scheme* sc, cell* env, cell* symbol, cell* value) {
  cell* frame = car(env);
  if (!is_vector(frame)) return add_list_binding(sc, env, symbol, value);
  cell* binding = immutable_cons(sc, symbol, value);
  int64_t index = symbol_bucket(symbol, frame->_size);
  set_vector_elem(sc, frame, index, immutable_cons(sc, binding, vector_elem(frame, index)));
  if (env == sc->global_env) cache_global_slot(symbol, binding);
}

void set_binding_value(scheme* sc, cell* slot, cell* value) {
  insert_treadmill(sc, value);
  set_cdr_raw(slot, value);
}

// A symbol's binding in the global frame, remembered once found.
cell* find_global_slot(scheme* sc, cell* symbol) {
  if (cell* cached = ev_cached_global_slot(symbol)) return cached;
  cell* slot = find_in_bucket(sc, frame_bucket(car(sc->global_env), symbol), symbol);
  if (slot != sc->NIL) cache_global_slot(symbol, slot);
  return slot;
}

}  // namespace

cell* find_slot_in_env(scheme* sc, cell* env, cell* symbol, int all) {
  // A symbol never bound in a list frame, looked up through environments
  // that all end in the global one: only the global frame can hold it.
  if (all && is_symbol(symbol) && !(cell_flag(symbol) & CELL_LOCAL_NAME) && sc->other_root_frames == 0 &&
      is_environment(env))
    return find_global_slot(sc, symbol);
  for (cell* e = env; is_environment(e); e = cdr(e)) {
    cell* frame = car(e);
    cell* slot;
    if (is_vector(frame)) {
      if (!is_symbol(symbol)) {
        _Error_1(sc, "Attempting to return a string from non-symbol obj", symbol, scheme_code_position(sc), 0);
        return sc->NIL;
      }
      if (e == sc->global_env) return find_global_slot(sc, symbol);  // the outermost frame
      slot = find_in_bucket(sc, frame_bucket(frame, symbol), symbol);
    } else {
      slot = ev_find_in_list_frame(sc, frame, symbol);
    }
    if (slot != sc->NIL) return slot;
    if (!all) break;
  }
  return sc->NIL;
}

cell* find_slot_past_innermost(scheme* sc, cell* env, cell* symbol) {
  return find_slot_in_env(sc, is_vector(car(env)) ? env : cdr(env), symbol, 1);
}

cell* find_slot_in_frame(scheme* sc, cell* env, cell* symbol) { return find_slot_in_env(sc, env, symbol, 0); }

void new_frame_in_env(scheme* sc, cell* old_env) {
  if (old_env == sc->NIL) sc->other_root_frames++;
  cell* frame = old_env == sc->NIL ? mk_vector(sc, GLOBAL_FRAME_BUCKETS) : sc->NIL;
  sc->envir = mk_environment(sc, frame, old_env);
}

void new_slot_in_env(scheme* sc, cell* symbol, cell* value) { add_binding(sc, sc->envir, symbol, value); }

void new_frame_of_values(scheme* sc, cell* enclosing, cell* params, cell* const* values) {
  if (enclosing == sc->NIL) {  // a hashed frame
    new_frame_in_env(sc, enclosing);
    for (int i = 0; is_pair(params); params = cdr(params)) add_binding(sc, sc->envir, car(params), values[i++]);
    return;
  }
  // new_frame_in_env's list frame, made here: every closure call makes one.
  sc->reusable_env = nullptr;
  cell* env = new_compound(sc, CELL_ENVIRONMENT, sc->NIL, enclosing);
  sc->envir = env;
  for (int i = 0; is_pair(params); params = cdr(params)) add_list_binding(sc, env, car(params), values[i++]);
}

void define_in_frame(scheme* sc, cell* env, cell* symbol, cell* value) {
  if (is_vector(car(env)) && !is_symbol(symbol)) {
    _Error_1(sc, "Attempting to return a string from non-symbol obj", symbol, scheme_code_position(sc), 0);
    return;
  }
  cell* slot = find_slot_in_env(sc, env, symbol, 0);
  if (slot != sc->NIL)
    set_binding_value(sc, slot, value);
  else
    add_binding(sc, env, symbol, value);
}

void scheme_define(scheme* sc, cell* env, cell* symbol, cell* value) {
  if (!is_symbol(symbol)) {
    _Error_1(sc, "Attempting to return a string from non-symbol obj", symbol, scheme_code_position(sc), 0);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(sc->names_mutex);
    sc->known_names.insert(symname(symbol));
  }
  if (!is_fixnum(value)) sc->value_names.emplace(value, symbol);  // its keys are cells, weak
  define_in_frame(sc, env, symbol, value);
}
