// The reader: characters from the current input port (dropping back a load
// level when a nested load ends), tokens, atoms and string literals, the
// states that build lists, quotes and vectors, and the read primitives.
// Thread: owner of the interpreter.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "scheme/eval.h"
#include "scheme/scheme_hooks.h"
#include "scheme/heap.h"

namespace {

// Builds cells from characters in interpreter steps, so nested data uses frames rather than native
// recursion. token classifies the input and op_rdsexpr acts on sc->last_token, which must be set
// before going to OP_RDSEXPR. For an open list, quote or vector it pushes a frame, whose step
// later picks up the finished datum from sc->value. load_nesting counts the open lists of each
// load level, so that input ending inside one is reported.
const char* const DELIMITERS = "();\t\n\r ";

// Null when the current input is not a port; callers have to test for it.
port* input(scheme* sc) { return is_port(sc->input_port) ? sc->input_port->_object._port : nullptr; }

// inchar gives bytes from 128 up as negative numbers, for which isspace is not defined; the first
// test keeps them out. Control characters, the zero byte included, count as blank.
bool is_blank(int c) { return c >= 0 && (std::isspace(c) || std::iscntrl(c)); }

// Ends the current nested load level; answers whether reading goes on in
// the level below.
bool end_load_level(scheme* sc) {
  port* p = &sc->load_ports[sc->load_index];
  // Carries the lists still open in the ending level over to sc->nesting, where opexe_read finds
  // them and raises the error.
  sc->nesting = sc->load_nesting[sc->load_index];
  p->kind &= static_cast<uint8_t>(~port_input);
  // A port still open for output keeps its file; only its input side ends here.
  if (!(p->kind & port_output)) {
    if ((p->kind & port_file) && p->rep.stdio.file) std::fclose(p->rep.stdio.file);
    p->rep.stdio.file = nullptr;
    p->kind = 0;
  }
  sc->load_index--;
  // The load port cell stays the same and is pointed at the level below, so an input_port equal to
  // load_port follows without being set.
  sc->load_port->_object._port = &sc->load_ports[sc->load_index];
  port* below = &sc->load_ports[sc->load_index];
  if (sc->load_index == 0 && (below->kind & port_file) && below->rep.stdio.file == stdin) putstr(sc, "> ");
  return sc->nesting == 0;
}

// Reads an atom's text into the string buffer up to a delimiter; a backslash
// followed by a delimiter keeps it (the character constants #\( and #\ ).
// False when the text does not fit the buffer.
bool read_atom_text(scheme* sc) {
  char* buf = sc->string_buffer;
  size_t n = 0;
  int c;
  for (;;) {
    c = inchar(sc);
    // strchr also matches the terminator of DELIMITERS, so a zero byte ends an atom too.
    if (c == END_OF_INPUT || std::strchr(DELIMITERS, c)) break;
    // Tested before storing, so that the terminator still fits.
    if (n + 2 >= STRING_BUFFER_SIZE) return false;
    buf[n++] = static_cast<char>(c);
  }
  // For #\( the text so far is a lone backslash, and the parenthesis belongs to it. For #\a the
  // text already has two characters, so the delimiter after it is put back for the next token.
  if (n == 1 && buf[0] == '\\' && c != END_OF_INPUT)
    buf[n++] = static_cast<char>(c);
  else
    backchar(sc, c);
  buf[n] = '\0';
  return true;
}

int hex_digit(int c) {
  c = std::toupper(c);
  if (c < '0' || c > 'F') return -1;
  return c <= '9' ? c - '0' : c - 'A' + 10;
}

// A number the reader makes is a literal of the code: marked immutable, so
// that natives which change number cells in place leave it alone (a fixnum,
// as a rational of whole value reads, is immutable already).
cell* literal(cell* x) {
  if (is_number(x) && !is_fixnum(x)) set_cell_flag(x, cell_flag(x) | CELL_IMMUTABLE);
  return x;
}

// A string literal after its opening quote; NIL when it is malformed.
cell* read_string_literal(scheme* sc) {
  char* buf = sc->string_buffer;
  size_t n = 0;
  // HEX1 and HEX2 await the two digits of \x: for \x41, hex goes 0, 4, 4*16 + 1 = 65, and one byte
  // is stored.
  enum { NORMAL, ESCAPE, HEX1, HEX2 } state = NORMAL;
  int hex = 0;
  for (;;) {
    int c = inchar(sc);
    // One test covers every append below, since a pass of the loop stores at most one byte.
    if (c == END_OF_INPUT || n >= STRING_BUFFER_SIZE - 1) return sc->NIL;
    switch (state) {
      case NORMAL:
        if (c == '"') {
          // The length is passed because buf has no terminator here and \x00 can put a zero byte
          // inside the string.
          cell* s = mk_counted_string(sc, buf, static_cast<int32_t>(n));
          set_cell_flag(s, cell_flag(s) | CELL_IMMUTABLE);
          return s;
        }
        if (c == '\\')
          state = ESCAPE;
        else
          buf[n++] = static_cast<char>(c);
        break;
      case ESCAPE:
        state = NORMAL;
        switch (c) {
          case 'n': buf[n++] = '\n'; break;
          case 't': buf[n++] = '\t'; break;
          case 'r': buf[n++] = '\r'; break;
          case 'x':
          case 'X':
            state = HEX1;
            hex = 0;
            break;
          default: buf[n++] = static_cast<char>(c);
        }
        break;
      case HEX1:
      case HEX2: {
        int d = hex_digit(c);
        if (d < 0) return sc->NIL;
        hex = hex * 16 + d;
        if (state == HEX2) {
          buf[n++] = static_cast<char>(hex);
          state = NORMAL;
        } else {
          state = HEX2;
        }
        break;
      }
    }
  }
}

// A file port can be endless (/dev/zero): past the deadline the comment ends
// as the input would, and the run loop reports the overrun.
void skip_comment(scheme* sc) {
  uint32_t calls = 0;
  int c;
  do c = inchar(sc);
  while (c != '\n' && c != END_OF_INPUT && !past_deadline(sc, calls));
}

// The next token, past any comments.
int32_t next_token(scheme* sc) {
  int32_t t = token(sc);
  while (t == TOK_COMMENT) {
    skip_comment(sc);
    t = token(sc);
  }
  return t;
}

// depth is taken by value because callers pass the very counters that are cleared here. They are
// cleared so that the next read step does not report the same lists again.
cell* unmatched_parentheses(scheme* sc, int32_t depth) {
  sc->nesting = 0;
  sc->load_nesting[sc->load_index] = 0;
  sc->return_code = -1;
  return Error_1(sc, "unmatched parentheses:", mk_integer(sc, depth));
}

// Pairs head with the datum just read: after 'x, sc->value is x and the result is (quote x).
cell* wrap(scheme* sc, cell* head) { return _s_return(sc, cons(sc, head, cons(sc, sc->value, sc->NIL))); }

cell* begin_list(scheme* sc) {
  sc->last_token = next_token(sc);
  // () is complete at once, so it takes neither a frame nor a nesting count.
  if (sc->last_token == TOK_RPAREN) return _s_return(sc, sc->NIL);
  if (sc->last_token == TOK_DOT) return Error_0(sc, "syntax error: illegal dot expression");
  // Counted before the first element is read, so input that ends right after the parenthesis is
  // already an error. op_rdlist or op_rddot takes the count back at the closing parenthesis.
  sc->load_nesting[sc->load_index]++;
  push_frame(sc, OP_RDLIST, sc->NIL, sc->NIL);
  return s_goto(sc, OP_RDSEXPR);
}

cell* op_rdsexpr(scheme* sc) {
  switch (sc->last_token) {
    case TOK_EOF:
      // End of input inside an open list is an error, not a silent end.
      if (sc->load_nesting[sc->load_index] > 0) return unmatched_parentheses(sc, sc->load_nesting[sc->load_index]);
      // The end of the load port ends the run through OP_QUIT; on another port it is an ordinary
      // value for the program.
      if (sc->input_port == sc->load_port) {
        sc->args = sc->NIL;
        return s_goto(sc, OP_QUIT);
      }
      return _s_return(sc, sc->EOF_OBJ);
    // Reached when a comment follows a quote mark, as those cases call token and not next_token.
    // The frame already pushed waits for the datum after the comment.
    case TOK_COMMENT:
      skip_comment(sc);
      sc->last_token = token(sc);
      return s_goto(sc, OP_RDSEXPR);
    case TOK_VEC:
      // Lies under the frame of begin_list, so OP_RDVEC receives the finished list.
      push_frame(sc, OP_RDVEC, sc->NIL, sc->NIL);
      return begin_list(sc);
    case TOK_LPAREN: return begin_list(sc);
    case TOK_QUOTE:
      push_frame(sc, OP_RDQUOTE, sc->NIL, sc->NIL);
      sc->last_token = token(sc);
      return s_goto(sc, OP_RDSEXPR);
    case TOK_BQUOTE:
      sc->last_token = token(sc);
      if (sc->last_token == TOK_VEC) {
        push_frame(sc, OP_RDQQUOTEVEC, sc->NIL, sc->NIL);
        // token has already consumed the "#(", so the elements can be read as a plain list;
        // OP_RDQQUOTEVEC makes the vector form from it.
        sc->last_token = TOK_LPAREN;
      } else {
        push_frame(sc, OP_RDQQUOTE, sc->NIL, sc->NIL);
      }
      return s_goto(sc, OP_RDSEXPR);
    case TOK_COMMA:
    case TOK_ATMARK:
      push_frame(sc, sc->last_token == TOK_COMMA ? OP_RDUNQUOTE : OP_RDUQTSP, sc->NIL, sc->NIL);
      sc->last_token = token(sc);
      return s_goto(sc, OP_RDSEXPR);
    case TOK_ATOM: {
      if (!read_atom_text(sc)) return Error_0(sc, "syntax error: atom too long");
      // A change in error_count is the sign that mk_atom failed; calling _s_return then would
      // overwrite the step the error has set up.
      int64_t errors = sc->error_count;
      cell* x = mk_atom(sc, sc->string_buffer);
      if (sc->error_count != errors) return sc->T;  // the error routine has set up the next step
      return _s_return(sc, literal(x));
    }
    case TOK_DQUOTE: {
      cell* s = read_string_literal(sc);
      if (s == sc->NIL) return Error_0(sc, "Error reading string");
      return _s_return(sc, s);
    }
    case TOK_SHARP: {
      cell* slot = find_slot_in_env(sc, sc->envir, sc->SHARP_HOOK, 1);
      if (slot == sc->NIL) return Error_0(sc, "undefined sharp expression");
      // Forms a call without arguments to the value bound to SHARP_HOOK, and its result takes the
      // place of the datum.
      sc->code = cons(sc, cdr(slot), sc->NIL);
      return s_goto(sc, OP_EVAL);
    }
    case TOK_SHARP_CONST: {
      if (!read_atom_text(sc)) return Error_0(sc, "syntax error: atom too long");
      cell* x = mk_sharp_const(sc, sc->string_buffer);
      if (x == sc->NIL) return Error_0(sc, "undefined sharp expression");
      return _s_return(sc, literal(x));
    }
    default: return Error_0(sc, "syntax error: illegal token");
  }
}

cell* op_rdlist(scheme* sc) {
  // Elements gather in reverse order, newest first; the closing parenthesis turns them round.
  sc->args = cons(sc, sc->value, sc->args);
  port* p = input(sc);
  // For a symbol from a string port, the pair's _size records where the symbol starts: in "(+
  // abc)" curr is at 6 after abc, and 6 - 3 = 3. This has to come before next_token moves curr on.
  if (p && (p->kind & port_string) && is_symbol(sc->value))
    sc->args->_size = static_cast<uint32_t>((p->rep.string.curr - p->rep.string.start) -
                                            static_cast<ptrdiff_t>(std::strlen(symname(sc->value))));
  sc->last_token = next_token(sc);
  if (sc->last_token == TOK_RPAREN) {
    int c = inchar(sc);
    // A line break right after the list is consumed with it; anything else is put back.
    if (c != '\n') backchar(sc, c);
    sc->load_nesting[sc->load_index]--;
    return _s_return(sc, reverse_in_place(sc, sc->NIL, sc->args));
  }
  if (sc->last_token == TOK_DOT) {
    // The elements so far wait in the frame while the tail is read as one datum.
    push_frame(sc, OP_RDDOT, sc->args, sc->NIL);
    sc->last_token = next_token(sc);
    return s_goto(sc, OP_RDSEXPR);
  }
  push_frame(sc, OP_RDLIST, sc->args, sc->NIL);
  return s_goto(sc, OP_RDSEXPR);
}

cell* op_rddot(scheme* sc) {
  // Exactly one datum may follow the dot. For (a b . c), args is (b a) and value is c, which
  // reverse_in_place joins into (a b . c).
  if (next_token(sc) != TOK_RPAREN) return Error_0(sc, "syntax error: illegal dot expression");
  sc->load_nesting[sc->load_index]--;
  return _s_return(sc, reverse_in_place(sc, sc->value, sc->args));
}

// Switches to the port given as the optional argument, with a frame that
// restores the current one afterwards.
void switch_input_port(scheme* sc) {
  if (!is_pair(sc->args)) return;
  cell* given = car(sc->args);
  // Without an argument, or with the current port, nothing changes and no frame is needed.
  if (given == sc->input_port) return;
  if (is_port(sc->input_port) && (sc->input_port->_object._port->kind & port_input))
    push_frame(sc, OP_SET_INPUT_PORT, cons(sc, sc->input_port, sc->NIL), sc->NIL);
  sc->input_port = given;
}

cell* op_read_char(scheme* sc, bool peek) {
  switch_input_port(sc);
  int c = inchar(sc);
  if (c == END_OF_INPUT) return _s_return(sc, sc->EOF_OBJ);
  if (peek) backchar(sc, c);
  return _s_return(sc, mk_character(sc, c));
}

}  // namespace

// Goes round again only when a nested load has ended with no open list; the next character then
// comes from the level below.
int inchar(scheme* sc) {
  for (;;) {
    port* p = input(sc);
    if (p == nullptr) return END_OF_INPUT;
    if (p->kind & port_input) {
      if (p->kind & port_file) {
        int c = p->rep.stdio.file ? std::fgetc(p->rep.stdio.file) : EOF;
        // The cast gives file bytes the same signed range as the bytes of a string port.
        if (c != EOF) return static_cast<signed char>(c);
      } else if (p->rep.string.curr < p->rep.string.past_the_end && *p->rep.string.curr != '\0') {
        // A string port ends at past_the_end or at its first zero byte, whichever comes first.
        return static_cast<signed char>(*p->rep.string.curr++);
      }
    }
    // Only the load port drops back a level; the end of another port, or of level 0, is final.
    if (sc->input_port != sc->load_port || sc->load_index == 0) return END_OF_INPUT;
    if (!end_load_level(sc)) return END_OF_INPUT;
  }
}

void backchar(scheme* sc, int c) {
  port* p = input(sc);
  // Ignoring END_OF_INPUT lets callers hand back whatever inchar gave them.
  if (c == END_OF_INPUT || p == nullptr || !(p->kind & port_input)) return;
  if (p->kind & port_file) {
    // ungetc takes byte values as unsigned char; passed as -1, the byte 255 would look like EOF
    // and be refused.
    if (p->rep.stdio.file) std::ungetc(static_cast<unsigned char>(c), p->rep.stdio.file);
  } else if (p->rep.string.curr != p->rep.string.start) {
    p->rep.string.curr--;
  }
}

// Punctuation is consumed, while an atom is left unread from its first character, for
// read_atom_text to collect.
int32_t token(scheme* sc) {
  uint32_t calls = 0;
  int c;
  do c = inchar(sc);
  while (is_blank(c) && !past_deadline(sc, calls));
  // Endless blanks (a NUL device) end as the input would, past the deadline.
  if (c == END_OF_INPUT || is_blank(c)) return TOK_EOF;
  switch (c) {
    case '(': return TOK_LPAREN;
    case ')': return TOK_RPAREN;
    case '.': {
      int next = inchar(sc);
      // A dot stands alone only before a blank listed here or the end of input; .5 is an atom.
      if (next == ' ' || next == '\n' || next == '\t' || next == END_OF_INPUT) return TOK_DOT;
      // Last read goes back first, so that .5 is read again as the dot and then the 5.
      backchar(sc, next);
      backchar(sc, c);
      return TOK_ATOM;
    }
    case '\'': return TOK_QUOTE;
    case ';': return TOK_COMMENT;
    case '"': return TOK_DQUOTE;
    case '`': return TOK_BQUOTE;
    case ',': {
      int next = inchar(sc);
      if (next == '@') return TOK_ATMARK;
      backchar(sc, next);
      return TOK_COMMA;
    }
    case '#': {
      int next = inchar(sc);
      if (next == '(') return TOK_VEC;
      if (next == '!') return TOK_COMMENT;
      if (next == END_OF_INPUT) return TOK_SHARP_CONST;
      backchar(sc, next);
      // The # stays consumed and the character after it is read again: #t gives read_atom_text the
      // text "t".
      return std::strchr(" tfodxb\\", next) ? TOK_SHARP_CONST : TOK_SHARP;
    }
    default: backchar(sc, c); return TOK_ATOM;
  }
}

// Closes the nested files from the top down, sparing those without closeit. Level 0 is only reset,
// and its file is left open.
void close_load_levels(scheme* sc) {
  for (; sc->load_index > 0; sc->load_index--) {
    port* p = &sc->load_ports[sc->load_index];
    if ((p->kind & port_file) && p->rep.stdio.closeit && p->rep.stdio.file) std::fclose(p->rep.stdio.file);
    *p = port{};
  }
  sc->load_ports[0] = port{};
  std::memset(sc->load_nesting, 0, sizeof sc->load_nesting);
  sc->nesting = 0;
}

cell* opexe_read(scheme* sc, int32_t op) {
  // Lists left open by a load level that ended are reported here, before the step itself runs.
  if (sc->nesting != 0) return unmatched_parentheses(sc, sc->nesting);
  switch (op) {
    case OP_READ:
      if (is_pair(sc->args)) {
        cell* p = car(sc->args);
        if (!is_port(p) || !(p->_object._port->kind & port_input)) return Error_1(sc, "read: not an input port:", p);
      }
      switch_input_port(sc);
      return s_goto(sc, OP_READ_INTERNAL);
    case OP_READ_CHAR: return op_read_char(sc, false);
    case OP_PEEK_CHAR: return op_read_char(sc, true);
    case OP_CHAR_READYP: {
      cell* p = is_pair(sc->args) ? car(sc->args) : sc->input_port;
      return _s_return(sc, is_port(p) && (p->_object._port->kind & port_string) ? sc->T : sc->F);
    }
    case OP_SET_INPUT_PORT:
      sc->input_port = car(sc->args);
      // Answers the value already there, so the result of the read passes unchanged through the
      // step that restores the port.
      return _s_return(sc, sc->value);
    case OP_SET_OUTPUT_PORT:
      sc->output_port = car(sc->args);
      return _s_return(sc, sc->value);
    case OP_RDSEXPR: return op_rdsexpr(sc);
    case OP_RDLIST: return op_rdlist(sc);
    case OP_RDDOT: return op_rddot(sc);
    case OP_RDQUOTE: return wrap(sc, sc->QUOTE);
    case OP_RDQQUOTE: return wrap(sc, sc->QQUOTE);
    case OP_RDUNQUOTE: return wrap(sc, sc->UNQUOTE);
    case OP_RDUQTSP: return wrap(sc, sc->UNQUOTESP);
    case OP_RDQQUOTEVEC: {
      // Rewrites `#(1 ,x) as (apply vector (quasiquote (1 (unquote x)))), so the vector is built
      // when the code is evaluated.
      cell* quasi = cons(sc, sc->QQUOTE, cons(sc, sc->value, sc->NIL));
      // Keeps quasi reachable while the symbols and pairs below are allocated, since an allocation
      // can start a collection.
      gc_protected keep(sc, quasi);
      cell* call = cons(sc, mk_symbol(sc, "vector"), cons(sc, quasi, sc->NIL));
      return _s_return(sc, cons(sc, mk_symbol(sc, "apply"), call));
    }
    case OP_RDVEC:
      // The list read becomes the argument list of OP_VECTOR, so its elements are not evaluated.
      sc->args = sc->value;
      return s_goto(sc, OP_VECTOR);
    default: return illegal_operator(sc, op);
  }
}
