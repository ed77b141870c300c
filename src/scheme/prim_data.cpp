// Primitives over pairs, characters, symbols, strings and vectors, the type
// predicates, and the list and closure inspection primitives.
// Thread: owner of the interpreter.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "scheme/eval.h"
#include "scheme/heap.h"

namespace {

// These read the argument list without checking its length, so a step takes an optional argument
// only after testing that the list goes on.
cell* arg1(scheme* sc) { return car(sc->args); }
cell* arg2(scheme* sc) { return car(cdr(sc->args)); }
cell* arg3(scheme* sc) { return car(cdr(cdr(sc->args))); }
cell* boolean(scheme* sc, bool b) { return _s_return(sc, b ? sc->T : sc->F); }

cell* immutable(cell* c) {
  set_cell_flag(c, cell_flag(c) | CELL_IMMUTABLE);
  return c;
}

// Codes outside 0..127 belong to no class and never reach the ctype test, which is undefined for
// most negative values. Byte 233 can arrive as 233 from string-ref or as -23 from integer->char,
// and both answer false.
int char_class(cell* c, int (*test)(int)) {
  int64_t code = charvalue(c);
  return code >= 0 && code < 128 && test(static_cast<int>(code));
}

bool is_proper_list(scheme* sc, cell* x) { return x == sc->NIL || list_length(sc, x) >= 0; }

cell* op_atom2string(scheme* sc) {
  cell* x = arg1(sc);
  if (!is_number(x) && !is_character(x) && !is_string(x) && !is_symbol(x))
    return Error_1(sc, "atom->string: not an atom:", x);
  // The printed form of the atom, the way display would show it.
  const char* text;
  int len;
  atom2str(sc, x, 0, &text, &len);
  return _s_return(sc, mk_counted_string(sc, text, len));
}

// A leading '#' is dropped before the rest goes to mk_sharp_const, so "#t" is looked up as "t";
// other text, the empty one included, goes to mk_atom.
cell* op_string2atom(scheme* sc) {
  std::string text = string_value(arg1(sc));
  if (!text.empty() && text[0] == '#') {
    cell* c = mk_sharp_const(sc, text.c_str() + 1);
    return _s_return(sc, c);
  }
  return _s_return(sc, mk_atom(sc, text.c_str()));
}

// ---- the cores the steps and the step-free forms share ----------------------
//
// Each answers the primitive's value for arguments that passed its tests, or
// null where the primitive reports an error: the step then words the error,
// the step-free form leaves the call to the step.

constexpr int64_t MAX_TEXT_LENGTH = 0x7fffffff;

// Null means the length is above the limit, which is also the largest value the int32_t cast can
// hold. A null fill gives spaces. The fill runs over the length the new cell records.
cell* make_string_value(scheme* sc, cell* length, cell* fill) {
  const int64_t n = ivalue(length);
  if (n > MAX_TEXT_LENGTH) return nullptr;
  const int c = fill ? static_cast<int>(charvalue(fill)) : ' ';
  cell* s = mk_counted_string(sc, nullptr, static_cast<int32_t>(n));
  std::memset(s->_object._string._svalue, c, static_cast<size_t>(s->_object._string._length));
  return s;
}

// The unsigned comparison checks both ends at once: an index of -1 becomes 2^64-1 and fails like
// one past the end. An index equal to the length fails too.
bool in_text(cell* s, cell* index) {
  return static_cast<uint64_t>(ivalue(index)) < static_cast<uint64_t>(s->_object._string._length);
}
bool in_vector(cell* v, cell* index) { return static_cast<uint64_t>(ivalue(index)) < v->_size; }

cell* string_ref_value(scheme* sc, cell* s, cell* index) {
  if (!in_text(s, index)) return nullptr;
  // The cast through unsigned char keeps the code in 0..255 even where plain char is signed.
  return mk_character(sc, static_cast<unsigned char>(s->_object._string._svalue[ivalue(index)]));
}

// Null covers two failures, an immutable string and a bad index, so op_string_set has to look
// again to tell them apart. Success answers the string itself, which serves as the non-null sign.
cell* string_set_value(cell* s, cell* index, cell* c) {
  if (is_immutable(s) || !in_text(s, index)) return nullptr;
  s->_object._string._svalue[ivalue(index)] = static_cast<char>(charvalue(c));
  return s;
}

cell* vector_ref_value(cell* v, cell* index) { return in_vector(v, index) ? vector_elem(v, ivalue(index)) : nullptr; }

cell* vector_set_value(scheme* sc, cell* v, cell* index, cell* x) {
  if (is_immutable(v) || !in_vector(v, index)) return nullptr;
  set_vector_elem(sc, v, ivalue(index), x);
  return v;
}

// Immutability is the one reason for null here, which is why op_mutate_pair can word its error
// without a second test.
cell* mutate_pair_value(scheme* sc, cell* p, cell* x, bool set_car_part) {
  if (is_immutable(p)) return nullptr;
  if (set_car_part)
    set_car(sc, p, x);
  else
    set_cdr(sc, p, x);
  return p;
}

// The search itself watches for a circular list: `slow` follows at half
// speed, and the walk meets it again only on a cycle. Null on an element
// that is no pair and on a circular list, whichever the walk meets first
// (`circular` tells which).
cell* assq_value(scheme* sc, cell* key, cell* list, bool& circular) {
  cell* slow = list;
  int64_t i = 0;
  circular = false;
  for (cell* x = list; is_pair(x); x = cdr(x), i++) {
    if (!is_pair(car(x))) return nullptr;
    // Keys match by identity, not by eqv, and the first match wins. A match met before the cycle
    // is detected is answered even when the list is circular.
    if (car(car(x)) == key) return car(x);
    // On odd i, slow moves to cell (i+1)/2 while cdr(x) is cell i+1, so on a straight list they
    // never coincide. In a cycle of two pairs they meet at i = 3, after slow has taken two steps.
    if ((i & 1) && (slow = cdr(slow)) == cdr(x)) {
      circular = true;
      return nullptr;
    }
  }
  // Reached when the walk runs off the end, also for an empty list or a dotted tail. The answer is
  // #f rather than null, so callers can tell "not found" from an error.
  return sc->F;
}

// A negative count from list_length marks something that is not a proper list, and becomes null.
cell* length_value(scheme* sc, cell* list) {
  const int32_t n = list_length(sc, list);
  return n < 0 ? nullptr : mk_integer(sc, n);
}

// ---- the steps ----------------------------------------------------------------

cell* op_make_string(scheme* sc) {
  cell* s = make_string_value(sc, arg1(sc), cdr(sc->args) != sc->NIL ? arg2(sc) : nullptr);
  return s ? _s_return(sc, s) : Error_1(sc, "make-string: length out of range:", arg1(sc));
}

cell* op_string_ref(scheme* sc) {
  cell* c = string_ref_value(sc, arg1(sc), arg2(sc));
  return c ? _s_return(sc, c) : Error_1(sc, "string-ref: out of bounds:", arg2(sc));
}

cell* op_string_set(scheme* sc) {
  cell* s = arg1(sc);
  if (string_set_value(s, arg2(sc), arg3(sc))) return _s_return(sc, s);
  // When the string is immutable and the index is also bad, the immutability is what gets
  // reported.
  if (is_immutable(s)) return Error_1(sc, "string-set!: unable to alter immutable string:", s);
  return Error_1(sc, "string-set!: out of bounds:", arg2(sc));
}

// The strings' texts one after another.
template <typename Each>
cell* appended(scheme* sc, Each&& each) {
  // The caller's `each` feeds the strings to the callback it is given, so a list of arguments and
  // an array share this code. Texts are gathered by length, which keeps embedded NUL bytes, and
  // the cell is made once at the end.
  std::string text;
  each([&text](cell* s) { text.append(s->_object._string._svalue, static_cast<size_t>(s->_object._string._length)); });
  return mk_counted_string(sc, text.data(), static_cast<int32_t>(text.size()));
}

cell* op_string_append(scheme* sc) {
  return _s_return(sc, appended(sc, [sc](auto&& add) {
    for (cell* x = sc->args; is_pair(x); x = cdr(x)) add(car(x));
  }));
}

cell* op_substring(scheme* sc) {
  cell* s = arg1(sc);
  uint64_t len = static_cast<uint64_t>(s->_object._string._length);
  uint64_t start = static_cast<uint64_t>(ivalue(arg2(sc)));
  // A start equal to the length is allowed and gives an empty string. A negative start turns into
  // a huge unsigned value and is refused here.
  if (start > len) return Error_1(sc, "substring: start out of bounds:", arg2(sc));
  uint64_t end = len;
  if (cdr(cdr(sc->args)) != sc->NIL) {
    end = static_cast<uint64_t>(ivalue(arg3(sc)));
    // Refusing end < start keeps the subtraction below from wrapping. For "hello" with 1 and 3 the
    // result is the two bytes "el"; with 1 alone, end stays 5 and the result is "ello".
    if (end > len || end < start) return Error_1(sc, "substring: end out of bounds:", arg3(sc));
  }
  return _s_return(sc, mk_counted_string(sc, s->_object._string._svalue + start, static_cast<int32_t>(end - start)));
}

cell* op_vector(scheme* sc) {
  // The list is counted before anything is stored: the count sizes the vector, and a negative one
  // stops the step before the filling loop.
  int32_t n = list_length(sc, sc->args);
  if (n < 0) return Error_1(sc, "vector: not a proper list:", sc->args);
  cell* v = mk_vector(sc, n);
  int64_t i = 0;
  for (cell* x = sc->args; is_pair(x); x = cdr(x)) set_vector_elem(sc, v, i++, car(x));
  return _s_return(sc, v);
}

cell* op_make_vector(scheme* sc) {
  int64_t n = ivalue(arg1(sc));
  if (n > MAX_TEXT_LENGTH) return Error_1(sc, "make-vector: length out of range:", arg1(sc));
  cell* v = mk_vector(sc, static_cast<int32_t>(n));
  // Without a fill argument the elements stay as mk_vector left them.
  if (cdr(sc->args) != sc->NIL) fill_vector(sc, v, arg2(sc));
  return _s_return(sc, v);
}

cell* op_vector_ref(scheme* sc) {
  cell* x = vector_ref_value(arg1(sc), arg2(sc));
  return x ? _s_return(sc, x) : Error_1(sc, "vector-ref: out of bounds:", arg2(sc));
}

cell* op_vector_set(scheme* sc) {
  cell* v = arg1(sc);
  if (vector_set_value(sc, v, arg2(sc), arg3(sc))) return _s_return(sc, v);
  // As in op_string_set, the core's null does not say which test failed, so immutability is asked
  // again and reported first.
  if (is_immutable(v)) return Error_1(sc, "vector-set!: unable to alter immutable vector:", v);
  return Error_1(sc, "vector-set!: out of bounds:", arg2(sc));
}

cell* op_assq(scheme* sc) {
  bool circular;
  // assq_value sets `circular` before its walk, so it is valid on each null answer. An unmatched
  // key comes back as #f, which is non-null and returned as a normal result.
  if (cell* found = assq_value(sc, arg1(sc), arg2(sc), circular)) return _s_return(sc, found);
  return circular ? Error_1(sc, "assq: circular list:", arg2(sc)) : Error_0(sc, "unable to handle non pair element");
}

cell* op_mutate_pair(scheme* sc, bool set_car_part) {
  cell* p = arg1(sc);
  if (mutate_pair_value(sc, p, arg2(sc), set_car_part)) return _s_return(sc, p);
  return Error_0(sc, set_car_part ? "set-car!: unable to alter immutable pair" : "set-cdr!: unable to alter immutable pair");
}

// Closing a port clears its direction bits, so a closed one is still a port but answers false
// here: a string input port has kind 0x12, and after close-input-port its kind is 0.
bool port_open_for(cell* c, uint8_t direction) { return is_port(c) && (c->_object._port->kind & direction); }

}  // namespace

cell* opexe_data(scheme* sc, int32_t op) {
  // What has a step-free form is answered by it, with the cores it shares
  // with the cases below; those word its errors and take the rest.
  if (cell* v = ev_primitive_of_list(sc, op, sc->args)) return _s_return(sc, v);
  // x is read before the operator is known, and some operators, such as vector, may be called with
  // no arguments; hence car_of instead of a bare car.
  cell* x = car_of(sc, sc->args);
  switch (op) {
    case OP_SET_CARX: return op_mutate_pair(sc, true);
    case OP_SET_CDRX: return op_mutate_pair(sc, false);
    case OP_CHAR_UPCASE:
      // The mask brings the code into 0..255, the range toupper accepts, and the signed char cast
      // gives bytes above 127 the same negative form that integer->char uses.
      return _s_return(sc, mk_character(sc, static_cast<signed char>(std::toupper(static_cast<int>(charvalue(x) & 0xff)))));
    case OP_CHAR_DOWNCASE:
      return _s_return(sc, mk_character(sc, static_cast<signed char>(std::tolower(static_cast<int>(charvalue(x) & 0xff)))));
    // The result is marked immutable, so string-set! on it raises an error instead of changing the
    // text.
    case OP_SYMBOL2STRING: return _s_return(sc, immutable(mk_string(sc, symname(x))));
    case OP_ATOM2STRING: return op_atom2string(sc);
    case OP_STRING2ATOM: return op_string2atom(sc);
    case OP_MAKE_STRING: return op_make_string(sc);
    case OP_STRING_REF: return op_string_ref(sc);
    case OP_STRING_SETX: return op_string_set(sc);
    case OP_STRING_APPEND: return op_string_append(sc);
    case OP_SUBSTRING: return op_substring(sc);
    case OP_VECTOR: return op_vector(sc);
    case OP_MAKE_VECTOR: return op_make_vector(sc);
    case OP_VECTOR_REF: return op_vector_ref(sc);
    case OP_VECTOR_SETX: return op_vector_set(sc);
    case OP_BOOLEANP: return boolean(sc, x == sc->F || x == sc->T);
    case OP_EOF_OBJECTP: return boolean(sc, x == sc->EOF_OBJ);
    case OP_INTEGERP: return boolean(sc, is_num_integer(x));
    case OP_REALP: return boolean(sc, is_number(x));
    // The kind is tested first because is_rational is asked only of numbers.
    case OP_RATIONALP: return boolean(sc, is_number(x) && is_rational(x));
    case OP_CHAR_ALPHABETICP: return boolean(sc, char_class(x, isalpha));
    case OP_CHAR_NUMERICP: return boolean(sc, char_class(x, isdigit));
    case OP_CHAR_WHITESPACEP: return boolean(sc, char_class(x, isspace));
    case OP_CHAR_UPPER_CASEP: return boolean(sc, char_class(x, isupper));
    case OP_CHAR_LOWER_CASEP: return boolean(sc, char_class(x, islower));
    case OP_PORTP: return boolean(sc, is_port(x));
    case OP_INPUT_PORTP: return boolean(sc, port_open_for(x, port_input));
    case OP_OUTPUT_PORTP: return boolean(sc, port_open_for(x, port_output));
    case OP_PROCEDUREP:
      return boolean(sc, is_proc(x) || is_closure(x) || is_continuation(x) || is_foreign(x));
    case OP_LISTP: return boolean(sc, is_proper_list(sc, x));
    case OP_ENVIRONMENTP: return boolean(sc, is_environment(x));
    case OP_CPTRP: return boolean(sc, is_cptr(x));
    case OP_OBJCP: return boolean(sc, is_objc(x));
    case OP_LENGTH: {
      cell* n = length_value(sc, x);
      return n ? _s_return(sc, n) : Error_1(sc, "length: not a list:", x);
    }
    case OP_ASSQ: return op_assq(sc);
    case OP_GET_CLOSURE_CODE:
      // One new pair puts the lambda symbol in front of the closure's code, so the answer reads as
      // a lambda expression; macros are treated alike, and other values give #f.
      if (is_closure(x) || is_macro(x)) return _s_return(sc, cons(sc, sc->LAMBDA, closure_code(x)));
      return _s_return(sc, sc->F);
    case OP_CLOSUREP: return boolean(sc, is_closure(x));
    case OP_MACROP: return boolean(sc, is_macro(x));
    default: return illegal_operator(sc, op);
  }
}

// This list must match the cases of prim_data_direct: an operator named here without a case there
// would get null from it, as if its call had failed.
bool prim_data_takes_values(int32_t op) {
  switch (op) {
    case OP_CAR:
    case OP_CDR:
    case OP_CONS:
    case OP_NOT:
    case OP_NULLP:
    case OP_PAIRP:
    case OP_SYMBOLP:
    case OP_STRINGP:
    case OP_NUMBERP:
    case OP_VECTORP:
    case OP_CHARP:
    case OP_EQP:
    case OP_EQVP:
    case OP_STRING_LENGTH:
    case OP_VECTOR_LENGTH:
    case OP_CHAR2INTEGER:
    case OP_INTEGER2CHAR:
    case OP_STRING_REF:
    case OP_VECTOR_REF:
    case OP_MAKE_STRING:
    case OP_STRING_APPEND:
    case OP_STRING2SYMBOL:
    case OP_LENGTH:
    case OP_ASSQ:
    case OP_SET_CARX:
    case OP_SET_CDRX:
    case OP_VECTOR_SETX:
    case OP_STRING_SETX: return true;
    default: return false;
  }
}

// These operators change an existing object in place; each is also in the list above.
bool prim_data_stores(int32_t op) {
  return op == OP_SET_CARX || op == OP_SET_CDRX || op == OP_VECTOR_SETX || op == OP_STRING_SETX;
}

// Works on an array of n values and answers the result itself, without _s_return or any error
// report. Null means the call must go to its step, which finds the failure again and words it.
cell* prim_data_direct(scheme* sc, int32_t op, cell* const* values, int n) {
  // The primitive's own argument tests: a failing one is worded by its step.
  if (!ev_values_pass(sc, op, values, n)) return nullptr;
  // Missing arguments read as NIL, so nothing past n is touched. The third value has no such
  // default: values[2] below relies on the argument tests having required it.
  cell* x = n > 0 ? values[0] : sc->NIL;
  cell* y = n > 1 ? values[1] : sc->NIL;
  auto truth = [sc](bool b) { return b ? sc->T : sc->F; };
  switch (op) {
    case OP_CAR: return car(x);
    case OP_CDR: return cdr(x);
    // A new pair always: the argument list may be the caller's own list
    // (through "apply"), which must not change.
    case OP_CONS: return cons(sc, x, y);
    case OP_NOT: return truth(x == sc->F);
    case OP_NULLP: return truth(x == sc->NIL);
    case OP_PAIRP: return truth(is_pair(x));
    case OP_SYMBOLP: return truth(is_symbol(x));
    case OP_STRINGP: return truth(is_string(x));
    case OP_NUMBERP: return truth(is_number(x));
    case OP_VECTORP: return truth(is_vector(x));
    case OP_CHARP: return truth(is_character(x));
    // eq? is identity of cells, while eqv? also compares values such as numbers and characters.
    case OP_EQP: return truth(x == y);
    case OP_EQVP: return truth(eqv_sc(sc, x, y));
    case OP_STRING_LENGTH: return mk_integer(sc, x->_object._string._length);
    case OP_VECTOR_LENGTH: return mk_integer(sc, x->_size);
    // The mask undoes the signed form made by integer->char: 233 becomes -23 there, and -23 & 0xff
    // is 233 again.
    case OP_CHAR2INTEGER: return mk_integer(sc, charvalue(x) & 0xff);
    // Only the low eight bits count, so 321 gives the same character as 65.
    case OP_INTEGER2CHAR: return mk_character(sc, static_cast<signed char>(ivalue(x) & 0xff));
    case OP_STRING_REF: return string_ref_value(sc, x, y);
    case OP_VECTOR_REF: return vector_ref_value(x, y);
    // The count decides whether a fill was given, since y is NIL when absent and NIL is not a
    // character; null asks for spaces.
    case OP_MAKE_STRING: return make_string_value(sc, x, n > 1 ? y : nullptr);
    case OP_STRING_APPEND:
      return appended(sc, [values, n](auto&& add) {
        for (int i = 0; i < n; i++) add(values[i]);
      });
    case OP_STRING2SYMBOL: return mk_symbol(sc, string_value(x));
    case OP_LENGTH: return length_value(sc, x);
    case OP_ASSQ: {
      bool circular;
      // The flag is dropped here, as null alone sends the call to op_assq, which repeats the walk
      // to choose the message.
      return assq_value(sc, x, y, circular);
    }
    case OP_SET_CARX:
    case OP_SET_CDRX: return mutate_pair_value(sc, x, y, op == OP_SET_CARX);
    case OP_VECTOR_SETX: return vector_set_value(sc, x, y, values[2]);
    // Success answers the altered string, and null an immutable string or an index out of range,
    // as with the vector case above.
    case OP_STRING_SETX: return string_set_value(x, y, values[2]);
    default: return nullptr;
  }
}
