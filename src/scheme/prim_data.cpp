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

cell* arg1(scheme* sc) { return car(sc->args); }
cell* arg2(scheme* sc) { return car(cdr(sc->args)); }
cell* arg3(scheme* sc) { return car(cdr(cdr(sc->args))); }
cell* boolean(scheme* sc, bool b) { return _s_return(sc, b ? sc->T : sc->F); }

cell* immutable(cell* c) {
  set_cell_flag(c, cell_flag(c) | CELL_IMMUTABLE);
  return c;
}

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

cell* op_string2atom(scheme* sc) {
  std::string text = string_value(arg1(sc));
  if (!text.empty() && text[0] == '#') {
    cell* c = mk_sharp_const(sc, text.c_str() + 1);
    return _s_return(sc, c);
  }
  return _s_return(sc, mk_atom(sc, text.c_str()));
}

cell* op_make_string(scheme* sc) {
  int64_t n = ivalue(arg1(sc));
  int fill = cdr(sc->args) != sc->NIL ? static_cast<int>(charvalue(arg2(sc))) : ' ';
  if (n > 0x7fffffff) return Error_1(sc, "make-string: length out of range:", arg1(sc));
  cell* s = mk_counted_string(sc, nullptr, static_cast<int32_t>(n));
  std::memset(s->_object._string._svalue, fill, static_cast<size_t>(s->_object._string._length));
  return _s_return(sc, s);
}

cell* op_string_ref(scheme* sc) {
  cell* s = arg1(sc);
  uint64_t i = static_cast<uint64_t>(ivalue(arg2(sc)));
  if (i >= static_cast<uint64_t>(s->_object._string._length)) return Error_1(sc, "string-ref: out of bounds:", arg2(sc));
  return _s_return(sc, mk_character(sc, static_cast<unsigned char>(s->_object._string._svalue[i])));
}

cell* op_string_set(scheme* sc) {
  cell* s = arg1(sc);
  if (is_immutable(s)) return Error_1(sc, "string-set!: unable to alter immutable string:", s);
  uint64_t i = static_cast<uint64_t>(ivalue(arg2(sc)));
  if (i >= static_cast<uint64_t>(s->_object._string._length)) return Error_1(sc, "string-set!: out of bounds:", arg2(sc));
  s->_object._string._svalue[i] = static_cast<char>(charvalue(arg3(sc)));
  return _s_return(sc, s);
}

cell* op_string_append(scheme* sc) {
  std::string text;
  for (cell* x = sc->args; is_pair(x); x = cdr(x))
    text.append(car(x)->_object._string._svalue, static_cast<size_t>(car(x)->_object._string._length));
  return _s_return(sc, mk_counted_string(sc, text.data(), static_cast<int32_t>(text.size())));
}

cell* op_substring(scheme* sc) {
  cell* s = arg1(sc);
  uint64_t len = static_cast<uint64_t>(s->_object._string._length);
  uint64_t start = static_cast<uint64_t>(ivalue(arg2(sc)));
  if (start > len) return Error_1(sc, "substring: start out of bounds:", arg2(sc));
  uint64_t end = len;
  if (cdr(cdr(sc->args)) != sc->NIL) {
    end = static_cast<uint64_t>(ivalue(arg3(sc)));
    if (end > len || end < start) return Error_1(sc, "substring: end out of bounds:", arg3(sc));
  }
  return _s_return(sc, mk_counted_string(sc, s->_object._string._svalue + start, static_cast<int32_t>(end - start)));
}

cell* op_vector(scheme* sc) {
  int32_t n = list_length(sc, sc->args);
  if (n < 0) return Error_1(sc, "vector: not a proper list:", sc->args);
  cell* v = mk_vector(sc, n);
  int64_t i = 0;
  for (cell* x = sc->args; is_pair(x); x = cdr(x)) set_vector_elem(sc, v, i++, car(x));
  return _s_return(sc, v);
}

cell* op_make_vector(scheme* sc) {
  int64_t n = ivalue(arg1(sc));
  if (n > 0x7fffffff) return Error_1(sc, "make-vector: length out of range:", arg1(sc));
  cell* v = mk_vector(sc, static_cast<int32_t>(n));
  if (cdr(sc->args) != sc->NIL) fill_vector(sc, v, arg2(sc));
  return _s_return(sc, v);
}

cell* op_vector_ref(scheme* sc) {
  cell* v = arg1(sc);
  uint64_t i = static_cast<uint64_t>(ivalue(arg2(sc)));
  if (i >= v->_size) return Error_1(sc, "vector-ref: out of bounds:", arg2(sc));
  return _s_return(sc, vector_elem(v, static_cast<int64_t>(i)));
}

cell* op_vector_set(scheme* sc) {
  cell* v = arg1(sc);
  if (is_immutable(v)) return Error_1(sc, "vector-set!: unable to alter immutable vector:", v);
  uint64_t i = static_cast<uint64_t>(ivalue(arg2(sc)));
  if (i >= v->_size) return Error_1(sc, "vector-set!: out of bounds:", arg2(sc));
  set_vector_elem(sc, v, static_cast<int64_t>(i), arg3(sc));
  return _s_return(sc, v);
}

// The search itself watches for a circular list: `slow` follows at half
// speed, and the walk meets it again only on a cycle.
cell* op_assq(scheme* sc) {
  cell* key = arg1(sc);
  cell* slow = arg2(sc);
  int64_t i = 0;
  for (cell* x = arg2(sc); is_pair(x); x = cdr(x), i++) {
    if (!is_pair(car(x))) return Error_0(sc, "unable to handle non pair element");
    if (car(car(x)) == key) return _s_return(sc, car(x));
    if ((i & 1) && (slow = cdr(slow)) == cdr(x)) return Error_1(sc, "assq: circular list:", arg2(sc));
  }
  return _s_return(sc, sc->F);
}

cell* op_mutate_pair(scheme* sc, bool set_car_part) {
  cell* p = arg1(sc);
  if (is_immutable(p))
    return Error_0(sc, set_car_part ? "set-car!: unable to alter immutable pair" : "set-cdr!: unable to alter immutable pair");
  if (set_car_part)
    set_car(sc, p, arg2(sc));
  else
    set_cdr(sc, p, arg2(sc));
  return _s_return(sc, p);
}

bool port_open_for(cell* c, uint8_t direction) { return is_port(c) && (c->_object._port->kind & direction); }

}  // namespace

cell* opexe_data(scheme* sc, int32_t op) {
  cell* x = car_of(sc, sc->args);
  switch (op) {
    case OP_CAR: return _s_return(sc, car(x));
    case OP_CDR: return _s_return(sc, cdr(x));
    // A new pair always: the argument list may be the caller's own list
    // (through "apply"), which must not change.
    case OP_CONS: return _s_return(sc, cons(sc, x, arg2(sc)));
    case OP_SET_CARX: return op_mutate_pair(sc, true);
    case OP_SET_CDRX: return op_mutate_pair(sc, false);
    case OP_CHAR2INTEGER: return _s_return(sc, mk_integer(sc, charvalue(x) & 0xff));
    case OP_INTEGER2CHAR: return _s_return(sc, mk_character(sc, static_cast<signed char>(ivalue(x) & 0xff)));
    case OP_CHAR_UPCASE:
      return _s_return(sc, mk_character(sc, static_cast<signed char>(std::toupper(static_cast<int>(charvalue(x) & 0xff)))));
    case OP_CHAR_DOWNCASE:
      return _s_return(sc, mk_character(sc, static_cast<signed char>(std::tolower(static_cast<int>(charvalue(x) & 0xff)))));
    case OP_SYMBOL2STRING: return _s_return(sc, immutable(mk_string(sc, symname(x))));
    case OP_ATOM2STRING: return op_atom2string(sc);
    case OP_STRING2SYMBOL: return _s_return(sc, mk_symbol(sc, string_value(x)));
    case OP_STRING2ATOM: return op_string2atom(sc);
    case OP_MAKE_STRING: return op_make_string(sc);
    case OP_STRING_LENGTH: return _s_return(sc, mk_integer(sc, x->_object._string._length));
    case OP_STRING_REF: return op_string_ref(sc);
    case OP_STRING_SETX: return op_string_set(sc);
    case OP_STRING_APPEND: return op_string_append(sc);
    case OP_SUBSTRING: return op_substring(sc);
    case OP_VECTOR: return op_vector(sc);
    case OP_MAKE_VECTOR: return op_make_vector(sc);
    case OP_VECTOR_LENGTH: return _s_return(sc, mk_integer(sc, x->_size));
    case OP_VECTOR_REF: return op_vector_ref(sc);
    case OP_VECTOR_SETX: return op_vector_set(sc);
    case OP_NOT: return boolean(sc, x == sc->F);
    case OP_BOOLEANP: return boolean(sc, x == sc->F || x == sc->T);
    case OP_EOF_OBJECTP: return boolean(sc, x == sc->EOF_OBJ);
    case OP_NULLP: return boolean(sc, x == sc->NIL);
    case OP_SYMBOLP: return boolean(sc, is_symbol(x));
    case OP_NUMBERP: return boolean(sc, is_number(x));
    case OP_STRINGP: return boolean(sc, is_string(x));
    case OP_INTEGERP: return boolean(sc, is_num_integer(x));
    case OP_REALP: return boolean(sc, is_number(x));
    case OP_RATIONALP: return boolean(sc, is_number(x) && is_rational(x));
    case OP_CHARP: return boolean(sc, is_character(x));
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
    case OP_PAIRP: return boolean(sc, is_pair(x));
    case OP_LISTP: return boolean(sc, is_proper_list(sc, x));
    case OP_ENVIRONMENTP: return boolean(sc, is_environment(x));
    case OP_VECTORP: return boolean(sc, is_vector(x));
    case OP_CPTRP: return boolean(sc, is_cptr(x));
    case OP_OBJCP: return boolean(sc, is_objc(x));
    case OP_EQP: return boolean(sc, x == arg2(sc));
    case OP_EQVP: return boolean(sc, eqv_sc(sc, x, arg2(sc)));
    case OP_LENGTH: {
      int32_t n = list_length(sc, x);
      if (n < 0) return Error_1(sc, "length: not a list:", x);
      return _s_return(sc, mk_integer(sc, n));
    }
    case OP_ASSQ: return op_assq(sc);
    case OP_GET_CLOSURE_CODE:
      if (is_closure(x) || is_macro(x)) return _s_return(sc, cons(sc, sc->LAMBDA, closure_code(x)));
      return _s_return(sc, sc->F);
    case OP_CLOSUREP: return boolean(sc, is_closure(x));
    case OP_MACROP: return boolean(sc, is_macro(x));
    default: return illegal_operator(sc, op);
  }
}

bool prim_data_takes_values(int32_t op) {
  switch (op) {
    case OP_CAR:
    case OP_CDR:
    case OP_NOT:
    case OP_NULLP:
    case OP_PAIRP:
    case OP_SYMBOLP:
    case OP_STRINGP:
    case OP_NUMBERP:
    case OP_VECTORP:
    case OP_STRING_LENGTH:
    case OP_VECTOR_LENGTH:
    case OP_CHAR2INTEGER:
    case OP_CONS:
    case OP_EQP:
    case OP_VECTOR_REF:
    case OP_STRING_REF:
    case OP_SET_CARX:
    case OP_SET_CDRX:
    case OP_VECTOR_SETX:
    case OP_STRING_SETX: return true;
    default: return false;
  }
}

bool prim_data_stores(int32_t op) {
  return op == OP_SET_CARX || op == OP_SET_CDRX || op == OP_VECTOR_SETX || op == OP_STRING_SETX;
}

cell* prim_data_direct(scheme* sc, int32_t op, cell* const* values, int n) {
  cell* x = n > 0 ? values[0] : sc->NIL;
  auto truth = [sc](bool b) { return b ? sc->T : sc->F; };
  switch (n) {
    case 1:
      switch (op) {
        case OP_CAR: return is_pair(x) ? car(x) : nullptr;
        case OP_CDR: return is_pair(x) ? cdr(x) : nullptr;
        case OP_NOT: return truth(x == sc->F);
        case OP_NULLP: return truth(x == sc->NIL);
        case OP_PAIRP: return truth(is_pair(x));
        case OP_SYMBOLP: return truth(is_symbol(x));
        case OP_STRINGP: return truth(is_string(x));
        case OP_NUMBERP: return truth(is_number(x));
        case OP_VECTORP: return truth(is_vector(x));
        case OP_STRING_LENGTH: return is_string(x) ? mk_integer(sc, x->_object._string._length) : nullptr;
        case OP_VECTOR_LENGTH: return is_vector(x) ? mk_integer(sc, x->_size) : nullptr;
        case OP_CHAR2INTEGER: return is_character(x) ? mk_integer(sc, charvalue(x) & 0xff) : nullptr;
        default: return nullptr;
      }
    case 2: {
      cell* y = values[1];
      switch (op) {
        case OP_CONS: return cons(sc, x, y);
        case OP_EQP: return truth(x == y);
        // Out of bounds reports its error in the primitive's own step.
        case OP_VECTOR_REF:
          if (!is_vector(x) || !is_nonneg(y) || static_cast<uint64_t>(y->_object._number.value.ivalue) >= x->_size)
            return nullptr;
          return vector_elem(x, y->_object._number.value.ivalue);
        case OP_STRING_REF: {
          if (!is_string(x) || !is_nonneg(y)) return nullptr;
          const uint64_t i = static_cast<uint64_t>(y->_object._number.value.ivalue);
          if (i >= static_cast<uint64_t>(x->_object._string._length)) return nullptr;
          return mk_character(sc, static_cast<unsigned char>(x->_object._string._svalue[i]));
        }
        // An immutable pair reports its error in the primitive's own step.
        case OP_SET_CARX:
        case OP_SET_CDRX:
          if (!is_pair(x) || is_immutable(x)) return nullptr;
          if (op == OP_SET_CARX)
            set_car(sc, x, y);
          else
            set_cdr(sc, x, y);
          return x;
        default: return nullptr;
      }
    }
    case 3: {
      cell* y = values[1];
      cell* z = values[2];
      if (!is_nonneg(y) || is_immutable(x)) return nullptr;
      const uint64_t i = static_cast<uint64_t>(y->_object._number.value.ivalue);
      switch (op) {
        case OP_VECTOR_SETX:
          if (!is_vector(x) || i >= x->_size) return nullptr;
          set_vector_elem(sc, x, static_cast<int64_t>(i), z);
          return x;
        case OP_STRING_SETX:
          if (!is_string(x) || !is_character(z) || i >= static_cast<uint64_t>(x->_object._string._length))
            return nullptr;
          x->_object._string._svalue[i] = static_cast<char>(charvalue(z));
          return x;
        default: return nullptr;
      }
    }
    default: return nullptr;
  }
}
