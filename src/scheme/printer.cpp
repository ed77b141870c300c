// The printer states that write data to the output port element by element
// ("display", "write" and the top-level value printer); atoms come from
// atom2str.
// Thread: owner of the interpreter.
#include <cstdio>

#include "scheme/eval.h"
#include "scheme/heap.h"

namespace {

// Prints a value as a chain of interpreter steps instead of native recursion: each step writes
// some text, pushes a frame for what is left and goes to OP_P0LIST with one element. OP_P0LIST
// takes the value itself in sc->args, OP_P1LIST the rest of a list, OP_PVECFROM a pair of vector
// and index.
void print_atom(scheme* sc, cell* c) {
  const char* text;
  int len;
  atom2str(sc, c, sc->print_mode, &text, &len);
  for (int i = 0; i < len; i++) putcharacter(sc, static_cast<unsigned char>(text[i]));
}

// The prefix of a (quote x)-like form of exactly one element, or null.
const char* quote_prefix(scheme* sc, cell* c) {
  // Only a two-element list qualifies, so (quote) and (quote a b) print in full.
  if (!is_pair(cdr(c)) || cdr(cdr(c)) != sc->NIL) return nullptr;
  cell* head = car(c);
  if (head == sc->QUOTE) return "'";
  if (head == sc->QQUOTE) return "`";
  if (head == sc->UNQUOTE) return ",";
  if (head == sc->UNQUOTESP) return ",@";
  return nullptr;
}

cell* op_p0list(scheme* sc) {
  cell* x = sc->args;
  if (is_vector(x)) {
    putstr(sc, "#(");
    // Needs a cell of its own: op_pvecfrom overwrites it, which would change a shared integer
    // everywhere.
    cell* index = mk_fresh_integer(sc, 0);  // counted up in place
    sc->args = cons(sc, sc->args, index);
    return s_goto(sc, OP_PVECFROM);
  }
  if (is_environment(x)) {
    putstr(sc, "#<ENVIRONMENT>");
    return _s_return(sc, sc->T);
  }
  if (!is_pair(x)) {
    print_atom(sc, x);
    return _s_return(sc, sc->T);
  }
  if (const char* prefix = quote_prefix(sc, x)) {
    putstr(sc, prefix);
    sc->args = car(cdr(x));
    return s_goto(sc, OP_P0LIST);
  }
  putstr(sc, "(");
  push_frame(sc, OP_P1LIST, cdr(x), sc->NIL);
  sc->args = car(x);
  return s_goto(sc, OP_P0LIST);
}

cell* op_p1list(scheme* sc) {
  cell* x = sc->args;
  if (is_pair(x)) {
    push_frame(sc, OP_P1LIST, cdr(x), sc->NIL);
    putstr(sc, " ");
    sc->args = car(x);
    return s_goto(sc, OP_P0LIST);
  }
  if (is_vector(x)) {
    // The NIL frame makes op_p1list write just the closing parenthesis once the vector in the tail
    // is printed.
    push_frame(sc, OP_P1LIST, sc->NIL, sc->NIL);
    putstr(sc, " . ");
    return s_goto(sc, OP_P0LIST);
  }
  if (x != sc->NIL) {
    putstr(sc, " . ");
    print_atom(sc, x);
  }
  putstr(sc, ")");
  return _s_return(sc, sc->T);
}

cell* op_pvecfrom(scheme* sc) {
  cell* vec = car(sc->args);
  cell* index = cdr(sc->args);
  int64_t i = ivalue(index);
  if (i >= static_cast<int64_t>(vec->_size)) {
    putstr(sc, ")");
    return _s_return(sc, sc->T);
  }
  cell* elem = vector_elem(vec, i);
  // The frame pushed next holds this same index cell, so printing resumes at the following
  // element.
  index->_object._number.ivalue = i + 1;
  push_frame(sc, OP_PVECFROM, sc->args, sc->NIL);
  putstr(sc, " ");
  sc->args = elem;
  return s_goto(sc, OP_P0LIST);
}

}  // namespace

cell* opexe_print(scheme* sc, int32_t op) {
  if (sc->nesting != 0) {
    int32_t depth = sc->nesting;
    // Cleared before the error is raised, or the next print step would raise it again.
    sc->nesting = 0;
    sc->return_code = -1;
    return Error_1(sc, "unmatched parentheses:", mk_integer(sc, depth));
  }
  switch (op) {
    case OP_P0LIST: return op_p0list(sc);
    case OP_P1LIST: return op_p1list(sc);
    case OP_PVECFROM: return op_pvecfrom(sc);
    default: return illegal_operator(sc, op);
  }
}
