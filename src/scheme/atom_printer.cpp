// The printed form of atoms, and writing characters to the output port.
// Thread: owner of the interpreter.
#include <cstdio>
#include <cstring>

#include "scheme/scheme.h"

// Turns atoms into printed text and sends characters to the current output port. atom2str hands
// back a pointer and a length; the text may be a constant, sc->string_buffer or the string cell's
// own characters, so it must be used before the buffer is written again. A string in write mode is
// the exception: it goes to the port as it is escaped. All output here ends in putcharacter, which
// writes to a stdio file or a bounded memory buffer.
extern const char* const charnames[32];

namespace {

// The stored length ends the loop, not a NUL, so a zero byte inside the string is written as \x00.
void write_string_form(scheme* sc, cell* s) {
  static const char HEX[] = "0123456789ABCDEF";
  putcharacter(sc, '"');
  const char* p = s->_object._string._svalue;
  for (int32_t i = 0; i < s->_object._string._length; i++) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    // Bytes 128 to 254 pass unchanged, which keeps UTF-8 sequences whole. The unsigned copy
    // matters: as signed chars they would be negative and fail the test against 32.
    if (c != '"' && c != '\\' && c >= 32 && c != 255) {
      putcharacter(sc, c);
      continue;
    }
    putcharacter(sc, '\\');
    switch (c) {
      case '\n': putcharacter(sc, 'n'); break;
      case '\t': putcharacter(sc, 't'); break;
      case '\r': putcharacter(sc, 'r'); break;
      case '"':
      case '\\': putcharacter(sc, c); break;
      default:
        putcharacter(sc, 'x');
        // The high four bits come first: byte 27 is 0x1B and gives \x1B.
        putcharacter(sc, HEX[c >> 4]);
        putcharacter(sc, HEX[c & 15]);
    }
  }
  putcharacter(sc, '"');
}

int char_write_form(char* buf, size_t n, int64_t code) {
  switch (code) {
    case '\n': return std::snprintf(buf, n, "#\\newline");
    case '\t': return std::snprintf(buf, n, "#\\tab");
    case '\r': return std::snprintf(buf, n, "#\\return");
    case ' ': return std::snprintf(buf, n, "#\\space");
    case 127: return std::snprintf(buf, n, "#\\del");
    default:
      // Codes 9, 10 and 13 were taken by the cases above, so their table names are not printed.
      if (code >= 0 && code < 32) return std::snprintf(buf, n, "#\\%s", charnames[code]);
      return std::snprintf(buf, n, "#\\%c", static_cast<char>(code));
  }
}

}  // namespace

void putcharacter(scheme* sc, int c) {
  cell* out = sc->output_port;
  if (out == nullptr || !is_port(out)) return;
  port* p = out->_object._port;
  if (p == nullptr || !(p->kind & port_output)) return;
  if (p->kind & port_file) {
    if (p->rep.stdio.file) std::fputc(c, p->rep.stdio.file);
  } else if (p->rep.string.curr < p->rep.string.past_the_end) {
    *p->rep.string.curr++ = static_cast<char>(c);
  }
}

void putstr(scheme* sc, const char* text) {
  // The cast hands bytes above 127 on as 128 to 255 instead of negative ints.
  for (const char* p = text; *p; p++) putcharacter(sc, static_cast<unsigned char>(*p));
}

void atom2str(scheme* sc, cell* c, int mode, const char** out_text, int* out_length) {
  char* buf = sc->string_buffer;
  const size_t n = STRING_BUFFER_SIZE;
  const char* text = buf;
  // Stays -1 until a branch knows the length; the end of the function then measures the text with
  // strlen.
  int len = -1;
  if (c == sc->NIL) {
    text = "()";
  } else if (c == sc->T) {
    text = "#t";
  } else if (c == sc->F) {
    text = "#f";
  } else if (c == sc->EOF_OBJ) {
    text = "#<EOF>";
  } else {
    switch (pointer_type(c)) {
      case CELL_PORT: text = "#<PORT>"; break;
      case CELL_NUMBER: {
        const num v = nvalue(c);
        // The # flag in the real format keeps the decimal point, so 2.0 does not print as an
        // integer and classify reads it back as a real.
        if (v.num_type == NUM_INTEGER)
          len = std::snprintf(buf, n, "%lli", static_cast<long long>(v.value.ivalue));
        else if (v.num_type == NUM_RATIONAL)
          len = std::snprintf(buf, n, "%lli/%lli", static_cast<long long>(v.value.ratvalue.n),
                              static_cast<long long>(v.value.ratvalue.d));
        else
          len = std::snprintf(buf, n, "%#.20g", v.value.rvalue);
        break;
      }
      case CELL_STRING:
        if (mode) {
          // The contents are already on the port, so the returned text is empty.
          write_string_form(sc, c);
          text = "";
        } else {
          text = c->_object._string._svalue;
          // Taken from the cell because strlen would stop at an embedded NUL.
          len = c->_object._string._length;
        }
        break;
      case CELL_CHARACTER:
        if (mode) {
          len = char_write_form(buf, n, c->_object._number.ivalue);
        } else {
          buf[0] = static_cast<char>(c->_object._number.ivalue);
          buf[1] = '\0';
          // Set by hand so that character 0 still counts as one character.
          len = 1;
        }
        break;
      case CELL_SYMBOL: text = symname(c); break;
      case CELL_PROC:
        len = std::snprintf(buf, n, "#<%s PROCEDURE %lli>", procname(c), static_cast<long long>(ivalue(c)));
        break;
      case CELL_MACRO: text = "#<MACRO>"; break;
      case CELL_CLOSURE: text = "#<CLOSURE>"; break;
      case CELL_PROMISE: text = "#<PROMISE>"; break;
      case CELL_FOREIGN: len = std::snprintf(buf, n, "#<FOREIGN PROCEDURE %lli>", 0LL); break;
      case CELL_CONTINUATION: text = "#<CONTINUATION>"; break;
      case CELL_CPTR: text = "#<CPTR>"; break;
      case CELL_OBJC: text = "#<OBJC>"; break;
      // Pairs, vectors and environments have no case above and end here.
      default: text = "#<ERROR>"; break;
    }
  }
  *out_text = text;
  *out_length = len >= 0 ? len : static_cast<int>(std::strlen(text));
}
