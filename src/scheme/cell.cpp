// Out-of-line parts of the cell model: the raise behind the typed accessors,
// their evaluator-reporting variants, list length and primitive names.
// Thread: owner of the interpreter.
#include <cstring>

#include "scheme/eval.h"
#include "scheme/opcodes.h"
#include "scheme/scheme.h"

// Keeps the slower parts of the cell model out of line and offers two ways to report a wrong type.
// This function throws, which unwinds to whoever catches it; the _sc accessors call _Error_1 with
// the position of the current code and then return null or zero, so their callers carry on and
// must allow for that result.
void raise_incorrect_scheme_obj(const char* reason) { throw IncorrectSchemeOBJ(reason); }

bool CharPtrLess::operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }

const char* procname(cell* c) {
  int64_t op = ivalue(c);
  // The range test must come before the table is indexed.
  if (op < 0 || op >= OP_MAXDEFINED || OPCODE_NAMES[op].name == nullptr) return "ILLEGAL!";
  return OPCODE_NAMES[op].name;
}

int32_t list_length(scheme* sc, cell* list) {
  // Floyd's two pointers: a cyclic chain is not a proper list.
  int32_t n = 0;
  cell* slow = list;
  cell* fast = list;
  for (;;) {
    // Tested before is_pair, so the empty list gives 0 while a dotted tail gives -1.
    if (fast == sc->NIL) return n;
    if (!is_pair(fast)) return -1;
    fast = cdr(fast);
    n++;
    if (fast == sc->NIL) return n;
    if (!is_pair(fast)) return -1;
    fast = cdr(fast);
    n++;
    slow = cdr(slow);
    // Compared only after both have moved, since they start equal. Inside a cycle fast gains one
    // pair per round and so must meet slow.
    if (fast == slow) return -1;
  }
}

bool is_circular_list(cell* list) {
  cell* slow = list;
  cell* fast = list;
  for (;;) {
    // Any chain that ends, properly or dotted, stops here.
    if (!is_pair(fast) || !is_pair(cdr(fast))) return false;
    fast = cdr(cdr(fast));
    slow = cdr(slow);
    if (fast == slow) return true;
  }
}

int32_t scheme_code_position(scheme* sc) {
  cell* code = sc->code;
  // A fixnum is not an address, so it must be ruled out before _debugger is read.
  if (code == nullptr || is_fixnum(code) || code->_debugger == nullptr) return 0;
  return static_cast<int32_t>(code->_debugger->_size);
}

cell* pair_car_sc(scheme* sc, cell* c) {
  if (is_pair(c)) return car(c);
  _Error_1(sc, "Attempting to access the car of a primitive", nullptr, scheme_code_position(sc), 0);
  return nullptr;
}

char* symname_sc(scheme* sc, cell* c) {
  // A symbol's car is the string cell that holds its name.
  if (is_symbol(c)) return car(c)->_object._string._svalue;
  _Error_1(sc, "Attempting to return a string from non-symbol obj", c, scheme_code_position(sc), 0);
  return nullptr;
}

int64_t charvalue_sc(scheme* sc, cell* c) {
  if (is_character(c)) return c->_object._number.ivalue;
  _Error_1(sc, "Attempting to return a character from a non-character obj", c, scheme_code_position(sc), 0);
  // Zero is also a valid character code, so the result alone does not show the failure.
  return 0;
}

void* cptr_value_sc(scheme* sc, cell* c) {
  if (is_cptr(c)) return c->_object._cptr;
  _Error_1(sc, "Attempting to return a cptr from a non-cptr obj", c, scheme_code_position(sc), 0);
  return nullptr;
}

void* objc_value_sc(scheme* sc, cell* c) {
  // Shares the _cptr field with C pointers; only the type tag tells them apart.
  if (is_objc(c)) return c->_object._cptr;
  _Error_1(sc, "Attempting to return an objc from a non-objc obj", c, scheme_code_position(sc), 0);
  return nullptr;
}
