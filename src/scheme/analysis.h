// Closure bodies analysed once: every form of a body decoded into a node that
// the analysed evaluator runs (eval_analysed.cpp), found again by its pair.
// Thread: owner of the interpreter; the flip prunes the store on the owner too.
#pragma once

#include <cstdint>

#include "AUHost/AUHostClock.h"
#include "scheme/eval.h"
#include "scheme/scheme.h"

// What a node evaluates. A node holds only the shape of its form: names are
// looked up and operators applied as the steps do it, at every evaluation,
// so a node is right in any environment and for any later definition.
enum an_kind : uint8_t {
  AN_CONSTANT,   // an atom that is its own value
  AN_SYMBOL,     // a name
  AN_QUOTE,      // (quote datum)
  AN_LAMBDA,     // (lambda params . body)
  AN_CALL,       // (name arg ...): a call whose operator is a name
  AN_IF,         // (if test consequent [alternative])
  AN_BEGIN,      // a body, or (begin form ...): forms in turn
  AN_LET,        // (let ((name init) ...) . body)
  AN_NAMED_LET,  // (let name ((name init) ...) . body)
  AN_LET_STAR,   // (let* ((name init) ...) . body)
  AN_COND,       // (cond (test . body) ...), no "=>" clause
  AN_AND,        // (and expr ...)
  AN_OR,         // (or expr ...)
  AN_SET,        // (set! name expr)
  AN_STEPS,      // any other form: evaluated by the steps
};

struct an_node;
struct an_unit;

// One element of what a node evaluates in turn: its node and the pair of the
// form's list whose car it is (what the steps' frames and annotations name).
// A binding also has its name; a cond clause has its body (null: none).
struct an_item {
  an_node* node;
  cell* pair;
  cell* name;
  an_node* body;
};

struct an_node {
  an_kind kind;
  // The node's value may be found within a step (eval_direct.cpp's rules):
  // a name, a constant, a quoted datum, a lambda, or a call of a primitive
  // that takes its values on such operands, nested a few deep. A call clears
  // it once its operator is found to be something else, as the steps mark
  // such a form.
  bool direct;
  // A direct call that stores (it is made only where nothing after it can
  // send its evaluation back to the steps: never as an operand).
  bool stores;
  // Direct nodes: the nesting the steps allow within one step counts this
  // (eval_direct.cpp); 255 for a lambda, which is never an operand.
  uint8_t height;
  uint16_t count;    // items
  int32_t op;        // AN_CALL: the opcode of `proc`
  cell* form;        // the expression
  // AN_QUOTE: the datum. AN_LAMBDA: the closure code (params . body).
  // AN_CALL: the operator's name. AN_IF: the branches, (consequent
  // alternative). AN_LET, AN_NAMED_LET: the form without its keyword.
  // AN_LET_STAR: the body. AN_SET: the name. AN_AND, AN_OR, AN_COND: unused.
  cell* value;
  // AN_IF: test, consequent, alternative. The let forms: the body.
  // AN_SET: the value's expression.
  an_node* sub[3];
  an_item* items;    // arguments, forms, bindings, expressions or clauses
  an_unit* unit;     // AN_NAMED_LET: the unit of the loop's body
  // AN_SYMBOL, AN_CALL: the name's binding in the global frame, once found
  // (a global binding is never removed: define and set! change its value in
  // place), or null.
  cell* slot;
  // AN_CALL while `direct`: the primitive the operator was last found to be,
  // with its opcode (`op`) and the function that applies it to its values.
  // Only a cell that is a primitive of that opcode is taken for it.
  cell* proc;
  cell* (*apply)(scheme* sc, int32_t op, cell* const* values, int n);
};

// A body analysed as a whole: `key` is the body's first pair, the one a
// closure's code holds in its cdr. The store is weak in its keys: a unit whose
// key is unreachable at a flip goes, with every entry of its forms.
struct an_unit {
  cell* key;
  an_node* body;  // null: the body is left to the steps
};

// An analysed evaluation under way, linked from sc->an_top on the C stack of
// the evaluator: the flip greys `key` (so the unit being run stays, whatever
// else still reaches its body), `held` and the `count` cells at `values`.
struct an_root {
  an_root* prev;
  cell* key;
  cell* held;
  cell* const* values;
  int count;
};

// ---- the store ----------------------------------------------------------------

void an_init(scheme* sc);
void an_deinit(scheme* sc);
// The unit of a closure body, analysed on first use; null when none can be
// made (out of the budget). The units found last are remembered in
// sc->an_recent, which pruning and dropping clear.
an_unit* an_unit_of_slow(scheme* sc, cell* body);
inline an_recent_unit& an_recent_of(scheme* sc, cell* body) {
  return sc->an_recent[(reinterpret_cast<uintptr_t>(body) / sizeof(cell)) % AN_RECENT_UNITS];
}
inline an_unit* an_unit_of(scheme* sc, cell* body) {
  const an_recent_unit& r = an_recent_of(sc, body);
  return r.key == body ? r.unit : an_unit_of_slow(sc, body);
}
// The unit to run for a closure body now, or null when the steps take the
// body: it has no nodes, the steps are watched one by one, or the deadline
// has passed.
inline an_unit* an_unit_to_run(scheme* sc, cell* body) {
  if (!is_pair(body) || !steps_joined(sc) || sc->deadline < tlv::AUHostClock::now()) return nullptr;
  an_unit* unit = an_unit_of(sc, body);
  return unit != nullptr && unit->body != nullptr ? unit : nullptr;
}
// The node and unit of a form of an analysed unit, or null.
an_node* an_form_node(scheme* sc, cell* form, an_unit** unit);
// A pair of analysed code is about to change: every analysis is dropped, and
// evaluations under way leave their nodes at their next check.
void an_invalidate_slow(scheme* sc);
inline void an_pair_changes(scheme* sc, cell* pair) {
  if (heap_cell_flag(pair) & CELL_ANALYSED) an_invalidate_slow(sc);
}
// Releases the units dropped while evaluations ran; call with none under way.
void an_release_dropped(scheme* sc);
// At a flip, after the drain (white means unreachable): drops the units whose
// key is white, and releases dropped units when no evaluation is under way.
void an_prune_locked(scheme* sc);

// ---- the evaluator (eval_analysed.cpp) ----------------------------------------

// Runs a unit's body, or a form of one, in `envir`, as the steps would
// evaluate it from the dump stack as it is: the value, or null when the steps
// go on from the registers (a step of their own is needed; whatever was
// pending is on the dump stack as they would have left it).
cell* an_run(scheme* sc, an_unit* unit, an_node* node);
