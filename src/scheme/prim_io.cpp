// Output primitives and "error", list building, property lists, "quit",
// "new-segment", "oblist", and the port primitives.
// Thread: owner of the interpreter.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "scheme/eval.h"
#include "scheme/heap.h"
#include "scheme/scheme_hooks.h"

namespace {

cell* arg2_of(scheme* sc) { return cadr_of(sc, sc->args); }

// Makes the port given as the optional argument current for the rest of the
// step, with a frame that brings the old one back when printing ends.
void switch_output_port(scheme* sc, cell* given) {
  if (given == sc->NIL || given == sc->output_port) return;
  if (is_port(sc->output_port) && (sc->output_port->_object._port->kind & port_output))
    push_frame(sc, OP_SET_OUTPUT_PORT, cons(sc, sc->output_port, sc->NIL), sc->NIL);
  sc->output_port = given;
}

cell* op_print(scheme* sc, int mode) {
  switch_output_port(sc, arg2_of(sc));
  sc->args = car(sc->args);
  sc->print_mode = mode;
  return s_goto(sc, OP_P0LIST);
}

// The irritants print as values do (cycles marked, long lists abbreviated,
// each bounded), so no irritant can make the error's own text endless.
cell* op_error1(scheme* sc) {
  for (cell* x = sc->args; is_pair(x); x = cdr(x)) {
    putstr(sc, " ");
    putstr(sc, value_text(sc, car(x), false, true, ERROR_VALUE_LIMIT).c_str());
  }
  putstr(sc, " \n");
  if (sc->interactive) return s_goto(sc, OP_T0LVL);
  return sc->NIL;
}

// (error "message" irritant ...) from Scheme code: the message shows as
// text, the irritants as values. (The error routine, whose message is
// already written, goes to error1 itself.)
cell* op_error(scheme* sc) {
  sc->return_code = -1;
  if (is_string(car(sc->args))) {
    putstr(sc, " ");
    putstr(sc, value_text(sc, car(sc->args), false, false, ERROR_VALUE_LIMIT).c_str());
    sc->args = cdr(sc->args);
  }
  return s_goto(sc, OP_ERROR1);
}

// (list* a b ... tail): the arguments as a new list ending in the last one.
cell* op_list_star(scheme* sc) {
  cell* x = sc->args;
  if (cdr(x) == sc->NIL) return _s_return(sc, car(x));
  cell* acc = sc->NIL;
  for (; is_pair(cdr(x)); x = cdr(x)) {
    gc_protected keep(sc, acc);
    acc = cons(sc, car(x), acc);
  }
  return _s_return(sc, reverse_in_place(sc, car(x), acc));
}

cell* op_append(scheme* sc) {
  cell* x = sc->args;
  if (x == sc->NIL) return _s_return(sc, sc->NIL);
  for (cell* y = x; is_pair(cdr(y)); y = cdr(y))
    if (is_circular_list(car(y))) return Error_1(sc, "append: circular list:", car(y));
  // Copies of every list but the last, in reverse, then reversed onto it.
  cell* acc = sc->NIL;
  for (; is_pair(cdr(x)); x = cdr(x)) {
    for (cell* y = car(x); is_pair(y); y = cdr(y)) {
      gc_protected keep(sc, acc);
      acc = cons(sc, car(y), acc);
    }
  }
  return _s_return(sc, reverse_in_place(sc, car(x), acc));
}

bool valid_property_key(cell* k) {
  switch (pointer_type(k)) {
    case CELL_STRING:
    case CELL_NUMBER:
    case CELL_SYMBOL:
    case CELL_PAIR:
    case CELL_CLOSURE:
    case CELL_CONTINUATION:
    case CELL_CHARACTER:
    case CELL_PORT:
    case CELL_VECTOR:
    case CELL_PROMISE:
    case CELL_ENVIRONMENT:
    case CELL_CPTR: return true;
    default: return false;
  }
}

cell* op_put(scheme* sc) {
  cell* sym = car(sc->args);
  cell* key = arg2_of(sc);
  if (!is_symbol(sym) || !valid_property_key(key)) return Error_0(sc, "illegal use of put");
  cell* value = cadr_of(sc, cdr(sc->args));
  for (cell* x = cdr(sym); is_pair(x); x = cdr(x)) {
    if (car(car(x)) == key) {
      set_cdr(sc, car(x), value);
      return _s_return(sc, sc->T);
    }
  }
  cell* entry = cons(sc, key, value);
  cell* plist = cons(sc, entry, cdr(sym));
  insert_treadmill(sc, plist);
  set_cdr_raw(sym, plist);
  return _s_return(sc, sc->T);
}

cell* op_get(scheme* sc) {
  cell* sym = car(sc->args);
  cell* key = arg2_of(sc);
  if (!is_symbol(sym) || !valid_property_key(key)) return Error_0(sc, "illegal use of get");
  for (cell* x = cdr(sym); is_pair(x); x = cdr(x))
    if (car(car(x)) == key) return _s_return(sc, cdr(car(x)));
  return _s_return(sc, sc->NIL);
}

cell* op_oblist(scheme* sc) {
  cell* result = sc->NIL;
  for (uint32_t i = 0; i < sc->oblist->_size; i++) {
    for (cell* x = vector_elem(sc->oblist, i); is_pair(x); x = cdr(x)) {
      gc_protected keep(sc, result);
      result = cons(sc, car(x), result);
    }
  }
  return _s_return(sc, result);
}

cell* new_port_cell(scheme* sc, uint8_t kind) {
  auto* p = static_cast<port*>(sc->alloc_fn(sizeof(port)));
  if (p == nullptr) return sc->F;
  std::memset(p, 0, sizeof *p);
  p->kind = kind;
  return mk_port(sc, p);
}

// The flags of open(2) for fopen's mode.
int open_flags(const char* mode) {
  if (std::strcmp(mode, "w") == 0) return O_WRONLY | O_CREAT | O_TRUNC;
  if (std::strcmp(mode, "a+") == 0) return O_RDWR | O_CREAT | O_APPEND;
  return O_RDONLY;
}

// An error line and #f: the port is not made.
cell* refuse_port(scheme* sc, const char* primitive, const char* refusal) {
  char line[160];
  std::snprintf(line, sizeof line, "%s: %s", primitive, refusal);
  scheme_log_error(line);
  return _s_return(sc, sc->F);
}

cell* op_open_file(scheme* sc, const char* primitive, const char* mode, uint8_t direction) {
  cell* name = car(sc->args);
  const char* refusal = nullptr;
  FILE* f = port_open_file(string_value(name), static_cast<size_t>(name->_object._string._length), mode, &refusal);
  if (refusal != nullptr) return refuse_port(sc, primitive, refusal);
  if (f == nullptr) return _s_return(sc, sc->F);
  cell* c = new_port_cell(sc, port_file | direction);
  if (c == sc->F) {
    std::fclose(f);
    return _s_return(sc, sc->F);
  }
  c->_object._port->rep.stdio = {f, 1};
  return _s_return(sc, c);
}

// A string port reads or writes the string's own text; the port cell holds
// the string so the text lives as long as the port. An immutable string is
// never written.
cell* op_open_string(scheme* sc, uint8_t direction, const char* who) {
  cell* s = car(sc->args);
  if ((direction & port_output) && is_immutable(s)) {
    char msg[128];
    std::snprintf(msg, sizeof msg, "%s: unable to alter immutable string:", who);
    return Error_1(sc, msg, s);
  }
  cell* c = new_port_cell(sc, port_string | direction);
  if (c == sc->F) return _s_return(sc, sc->F);
  char* text = s->_object._string._svalue;
  c->_object._port->rep.string = {text, text + s->_object._string._length, text};
  set_port_string(sc, c, s);
  return _s_return(sc, c);
}

cell* op_close_port(scheme* sc, uint8_t direction) {
  port* p = car(sc->args)->_object._port;
  p->kind &= static_cast<uint8_t>(~direction);
  if (!(p->kind & (port_input | port_output))) {
    if ((p->kind & port_file) && p->rep.stdio.file) {
      std::fclose(p->rep.stdio.file);
      p->rep.stdio.file = nullptr;
    }
    p->kind = 0;
  }
  return _s_return(sc, sc->T);
}

}  // namespace

// Opened without blocking and looked at through the descriptor, so that a
// FIFO never holds the open and a file swapped after the first look is
// still refused; the descriptor blocks again for the stream.
FILE* port_open_file(const char* path, size_t length, const char* mode, const char** refusal) {
  *refusal = nullptr;
  if (std::memchr(path, '\0', length) != nullptr) {
    *refusal = "the path holds a NUL byte";
    return nullptr;
  }
  constexpr const char* NOT_REGULAR = "not a regular file (a FIFO, device, socket or folder)";
  struct stat st;
  if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
    *refusal = NOT_REGULAR;
    return nullptr;
  }
  const int fd = open(path, open_flags(mode) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == ENXIO) *refusal = NOT_REGULAR;  // a FIFO with no reader, made since the look
    return nullptr;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *refusal = NOT_REGULAR;
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE* f = fdopen(fd, mode);
  if (f == nullptr) close(fd);
  return f;
}

cell* opexe_io(scheme* sc, int32_t op) {
  switch (op) {
    case OP_WRITE: return op_print(sc, 1);
    case OP_WRITE_CHAR:
    case OP_DISPLAY: return op_print(sc, 0);
    case OP_NEWLINE:
      switch_output_port(sc, car_of(sc, sc->args));
      putstr(sc, "\n");
      return _s_return(sc, sc->T);
    case OP_ERROR: return op_error(sc);
    case OP_ERROR1: return op_error1(sc);
    case OP_REVERSE:
      if (is_circular_list(car(sc->args))) return Error_1(sc, "reverse: circular list:", car(sc->args));
      return _s_return(sc, reverse(sc, car(sc->args)));
    case OP_LISTAST: return op_list_star(sc);
    case OP_APPEND: return op_append(sc);
    case OP_PUT: return op_put(sc);
    case OP_GET: return op_get(sc);
    case OP_QUIT:
      if (is_pair(sc->args)) sc->return_code = static_cast<int32_t>(ivalue(car(sc->args)));
      return sc->NIL;
    case OP_NEW_SEGMENT:
      if (!is_pair(sc->args) || !is_number(car(sc->args))) return Error_0(sc, "new-segment: argument must be a number");
      alloc_cellseg(sc, static_cast<int>(ivalue(car(sc->args))));
      return _s_return(sc, sc->T);
    case OP_OBLIST: return op_oblist(sc);
    case OP_CURRENT_INPUT_PORT: return _s_return(sc, sc->input_port);
    case OP_CURRENT_OUTPUT_PORT: return _s_return(sc, sc->output_port);
    case OP_OPEN_INPUT_FILE: return op_open_file(sc, "open-input-file", "r", port_input);
    case OP_OPEN_OUTPUT_FILE: return op_open_file(sc, "open-output-file", "w", port_output);
    case OP_OPEN_INPUT_OUTPUT_FILE: return op_open_file(sc, "open-input-output-file", "a+", port_input | port_output);
    case OP_OPEN_INPUT_STRING: return op_open_string(sc, port_input, "open-input-string");
    case OP_OPEN_OUTPUT_STRING: return op_open_string(sc, port_output, "open-output-string");
    case OP_OPEN_INPUT_OUTPUT_STRING:
      return op_open_string(sc, port_input | port_output, "open-input-output-string");
    case OP_CLOSE_INPUT_PORT: return op_close_port(sc, port_input);
    case OP_CLOSE_OUTPUT_PORT: return op_close_port(sc, port_output);
    case OP_INTERACTION_ENVIRONMENT: return _s_return(sc, sc->global_env);
    case OP_CURRENT_ENVIRONMENT: return _s_return(sc, sc->envir);
    default: return illegal_operator(sc, op);
  }
}
