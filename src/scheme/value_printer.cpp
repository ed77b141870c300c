// The system's printed form of values, as performers see them in replies,
// log lines and error texts: angle-bracket forms for procedures and foreign
// objects, abbreviated long lists and vectors, and the full form that shows
// the insides of closures, environments and continuations. A structure that
// contains itself prints "#<CYCLE>" where it comes round again.
// Thread: owner of the interpreter (or any thread holding it).
#include <cinttypes>
#include <cstdio>
#include <unordered_set>

#include "scheme/eval.h"
#include "scheme/scheme_hooks.h"

namespace {

constexpr int32_t ABBREVIATE_ABOVE = 1000;
constexpr int MAX_DEPTH = 2000;

struct value_printer {
  value_printer(scheme* s, std::string& o, bool q) : sc(s), out(o), quotes(q) {}
  scheme* sc;
  std::string& out;
  bool quotes;
  bool precise = false;  // full form switches reals to 23 digits for the rest of the text
  std::unordered_set<cell*> path;  // compound cells being printed
  int depth = 0;

  void address(cell* c) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", static_cast<void*>(c));
    out += buf;
  }

  void real(double d, bool full) {
    if (full) precise = true;
    char buf[512];
    std::snprintf(buf, sizeof buf, "%#.*f", precise ? 23 : 6, d);
    out += buf;
  }

  void elements(cell* list, bool full) {
    bool first = true;
    for (cell* x = list; is_pair(x); x = cdr(x)) {
      if (!first) out += ' ';
      first = false;
      print(car(x), full);
    }
  }

  void frames(cell* k, bool full) {
    cell* f = cdr(k);
    if (pointer_type(f) != CELL_FRAMES || f->_object._cptr == nullptr) return;
    auto* block = static_cast<dump_block*>(f->_object._cptr);
    for (int64_t i = 0; i < block->count; i++) {
      const dump_frame& fr = block->frames[i];
      out += "\n\nFRAME(" + std::to_string(i) + ")--------------------------\nOPCODE: " + std::to_string(fr.op);
      out += "\nARGS: ";
      print(fr.args, full);
      out += "\nCODE: ";
      print(fr.code, full);
      out += "\nENVIR: ";
      print(fr.envir, full);
    }
  }

  void compound(cell* c, bool full) {
    switch (pointer_type(c)) {
      case CELL_ENVIRONMENT:
        out += "#<ENVIRONMENT ";
        address(c);
        out += ' ';
        if (full) {
          if (is_vector(car(c)))
            out += "<VECTOR-FRAME>";
          else
            print(car(c), true);
          out += ' ';
          print(cdr(c), true);
        }
        out += '>';
        return;
      case CELL_CLOSURE:
        out += "#<<CLOSURE ";
        address(c);
        out += '>';
        if (full) {
          out += "<CODE ";
          print(car(c), true);
          out += "> ";
          print(cdr(c), true);
          out += ">>";
        }
        return;
      case CELL_CONTINUATION:
        out += "#<<CONTINUATION ";
        address(c);
        out += '>';
        if (full) frames(c, true);
        out += "\n>>";
        return;
      case CELL_VECTOR: {
        out += "#(";
        if (c->_size > static_cast<uint32_t>(ABBREVIATE_ABOVE) && !full) {
          out += " -- " + std::to_string(c->_size) + " elements -- )";
          return;
        }
        for (uint32_t i = 0; i < c->_size; i++) {
          if (i) out += ' ';
          print(vector_elem(c, i), full);
        }
        out += ')';
        return;
      }
      default: {  // pair
        int32_t n = list_length(sc, c);
        if (n < 0) {
          out += '(';
          print(car(c), full);
          out += " . ";
          print(cdr(c), full);
          out += ')';
        } else if (n > ABBREVIATE_ABOVE && !full) {
          out += "( -- " + std::to_string(n) + " elements -- )";
        } else {
          out += '(';
          elements(c, full);
          out += ')';
        }
      }
    }
  }

  void print(cell* c, bool full) {
    if (c == nullptr) {
      out += "-ERROR BAD POINTER-";
      scheme_system_log("Bad NULL pointer arg passed to printSchemeCell");
      return;
    }
    uint32_t tag = pointer_type(c);
    if (tag > CELL_OBJC && tag != CELL_FRAMES) {
      scheme_log_error("Bad cell type - not printing");
      return;
    }
    switch (tag) {
      case CELL_STRING:
        if (quotes) out += '"';
        out.append(c->_object._string._svalue, static_cast<size_t>(c->_object._string._length));
        if (quotes) out += '"';
        return;
      case CELL_SYMBOL: out += symname(c); return;
      case CELL_CHARACTER: out += std::to_string(c->_object._number.value.ivalue); return;
      case CELL_PROC: out += std::string("#<PROC ") + procname(c) + ">"; return;
      case CELL_FOREIGN: out += "#<FOREIGN>"; return;
      case CELL_MACRO: out += "#<MACRO>"; return;
      case CELL_CPTR: {
        char buf[48];
        std::snprintf(buf, sizeof buf, "#<CPTR: %p>", c->_object._cptr);
        out += buf;
        return;
      }
      case CELL_OBJC: {
        if (c->_object._cptr == nullptr) {
          out += "#<OBJC: NULL>";
          return;
        }
        char buf[4096];
        size_t n = scheme_get_hooks().objc_describe(c->_object._cptr, buf, sizeof buf);
        out += "#<OBJC: ";
        out.append(buf, n);
        out += '>';
        return;
      }
      case CELL_PORT:
        out += "#<PORT";
        address(c);
        out += '>';
        return;
      case CELL_NUMBER: {
        const num& v = c->_object._number;
        if (v.num_type == NUM_INTEGER)
          out += std::to_string(v.value.ivalue);
        else if (v.num_type == NUM_RATIONAL)
          out += std::to_string(v.value.ratvalue.n) + "/" + std::to_string(v.value.ratvalue.d);
        else
          real(v.value.rvalue, full);
        return;
      }
      case CELL_ENVIRONMENT:
      case CELL_CLOSURE:
      case CELL_CONTINUATION:
      case CELL_VECTOR:
      case CELL_PAIR: break;
      default:
        if (c == sc->NIL) {
          out += "NIL";
        } else if (c == sc->T) {
          out += "#t";
        } else if (c == sc->F) {
          out += "#f";
        } else if (c == sc->EOF_OBJ) {
          out += "#<EOF>";  // a value, not a collected cell
        } else {
          out += "UNKOWN VALUE: ";
          address(c);
          out += " (GC'd?) ";
        }
        return;
    }
    if (path.count(c)) {
      out += "#<CYCLE>";
      return;
    }
    if (depth >= MAX_DEPTH) {
      out += "...";
      return;
    }
    path.insert(c);
    depth++;
    compound(c, full);
    depth--;
    path.erase(c);
  }
};

}  // namespace

void print_value(scheme* sc, std::string& out, cell* c, bool full, bool quotes) {
  value_printer p(sc, out, quotes);
  p.print(c, full);
}

std::string value_text(scheme* sc, cell* c, bool full, bool quotes) {
  std::string s;
  print_value(sc, s, c, full, quotes);
  return s;
}
