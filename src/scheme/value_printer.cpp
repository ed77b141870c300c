// The system's printed form of values, as performers see them in replies,
// log lines and error texts: angle-bracket forms for procedures and foreign
// objects, abbreviated long lists and vectors, and the full form that shows
// the insides of closures, environments and continuations. A structure that
// contains itself prints "#<CYCLE>" where it comes round again. The printer
// keeps its own stack of what is left to print, so no nesting can exhaust
// the C stack.
// Thread: owner of the interpreter (or any thread holding it).
#include <cinttypes>
#include <cstdio>
#include <unordered_set>
#include <vector>

#include "scheme/eval.h"
#include "scheme/scheme_hooks.h"

namespace {

constexpr int32_t ABBREVIATE_ABOVE = 1000;
constexpr int MAX_DEPTH = 2000;

// One piece of the printed form still to come.
struct piece {
  enum kind_t : uint8_t {
    VALUE,     // print c
    TEXT,      // the fixed text
    LEAVE,     // c's insides are done: it leaves the path
    ELEMENTS,  // the list elements from c on (index 0: the first, no space before it)
    VECTOR,    // the vector c's elements from index on
    FRAMES,    // the saved frames of the frames cell c from index on
    BINDINGS,  // a list frame's bindings from c on, printed as the list of them
  } kind;
  bool full;
  cell* c;
  int64_t index;
  const char* text;
};

struct value_printer {
  value_printer(scheme* s, std::string& o, bool q, size_t l)
      : sc(s), out(o), quotes(q), limit(l > SIZE_MAX - o.size() ? SIZE_MAX : o.size() + l) {}
  scheme* sc;
  std::string& out;
  bool quotes;
  size_t limit;          // bytes of out past which printing stops with "..."
  bool precise = false;  // full form switches reals to 23 digits for the rest of the text
  std::unordered_set<cell*> path;  // compound cells being printed
  std::vector<piece> todo;         // what is left, the next piece last

  void push(piece::kind_t k, cell* c, bool full, int64_t index = 0) { todo.push_back({k, full, c, index, nullptr}); }
  void text(const char* t) { todo.push_back({piece::TEXT, false, nullptr, 0, t}); }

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

  void run(cell* c, bool full) {
    push(piece::VALUE, c, full);
    while (!todo.empty()) {
      if (out.size() >= limit) {
        out.resize(limit);
        out += "...";
        return;
      }
      piece p = todo.back();
      todo.pop_back();
      step(p);
    }
  }

  void step(const piece& p) {
    switch (p.kind) {
      case piece::VALUE: value(p.c, p.full); return;
      case piece::TEXT: out += p.text; return;
      case piece::LEAVE: path.erase(p.c); return;
      case piece::ELEMENTS:
        if (!is_pair(p.c)) return;
        if (p.index) out += ' ';
        push(piece::ELEMENTS, cdr(p.c), p.full, 1);
        push(piece::VALUE, car(p.c), p.full);
        return;
      case piece::VECTOR:
        if (p.index >= static_cast<int64_t>(p.c->_size)) return;
        if (p.index) out += ' ';
        push(piece::VECTOR, p.c, p.full, p.index + 1);
        push(piece::VALUE, vector_elem(p.c, p.index), p.full);
        return;
      case piece::FRAMES: frame(p); return;
      case piece::BINDINGS:
        if (!is_pair(p.c)) return;
        if (p.index) out += ' ';
        push(piece::BINDINGS, next_binding(p.c), p.full, 1);
        push(piece::VALUE, p.c, p.full);
        return;
    }
  }

  void frame(const piece& p) {
    auto* block = static_cast<dump_block*>(p.c->_object._cptr);
    if (p.index >= block->count) return;
    const dump_frame& fr = block->frames[p.index];
    out += "\n\nFRAME(" + std::to_string(p.index) + ")--------------------------\nOPCODE: " + std::to_string(fr.op);
    out += "\nARGS: ";
    push(piece::FRAMES, p.c, p.full, p.index + 1);
    push(piece::VALUE, fr.envir, p.full);
    text("\nENVIR: ");
    push(piece::VALUE, fr.code, p.full);
    text("\nCODE: ");
    push(piece::VALUE, fr.args, p.full);
  }

  // The opening of a compound form; what follows it is pushed, last first.
  void compound(cell* c, bool full) {
    switch (pointer_type(c)) {
      case CELL_ENVIRONMENT:
        out += "#<ENVIRONMENT ";
        address(c);
        out += ' ';
        text(">");
        if (full) {
          push(piece::VALUE, cdr(c), true);
          text(" ");
          cell* frame = car(c);
          if (is_vector(frame)) {
            text("<VECTOR-FRAME>");
          } else if (is_pair(frame)) {
            text(")");
            push(piece::BINDINGS, frame, true);
            text("(");
          } else {
            push(piece::VALUE, frame, true);
          }
        }
        return;
      case CELL_CLOSURE:
        out += "#<<CLOSURE ";
        address(c);
        out += '>';
        if (full) {
          out += "<CODE ";
          text(">>");
          push(piece::VALUE, cdr(c), true);
          text("> ");
          push(piece::VALUE, car(c), true);
        }
        return;
      case CELL_CONTINUATION: {
        out += "#<<CONTINUATION ";
        address(c);
        out += '>';
        text("\n>>");
        cell* f = cdr(c);
        if (full && pointer_type(f) == CELL_FRAMES && f->_object._cptr != nullptr) push(piece::FRAMES, f, true);
        return;
      }
      case CELL_VECTOR:
        out += "#(";
        if (c->_size > static_cast<uint32_t>(ABBREVIATE_ABOVE) && !full) {
          out += " -- " + std::to_string(c->_size) + " elements -- )";
          return;
        }
        text(")");
        push(piece::VECTOR, c, full);
        return;
      default: {  // pair
        int32_t n = list_length(sc, c);
        if (n < 0) {
          out += '(';
          text(")");
          push(piece::VALUE, cdr(c), full);
          text(" . ");
          push(piece::VALUE, car(c), full);
        } else if (n > ABBREVIATE_ABOVE && !full) {
          out += "( -- " + std::to_string(n) + " elements -- )";
        } else {
          out += '(';
          text(")");
          push(piece::ELEMENTS, c, full);
        }
      }
    }
  }

  void value(cell* c, bool full) {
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
      case CELL_CHARACTER: out += std::to_string(c->_object._number.ivalue); return;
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
        const num v = nvalue(c);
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
    if (path.size() >= static_cast<size_t>(MAX_DEPTH)) {
      out += "...";
      return;
    }
    path.insert(c);
    push(piece::LEAVE, c, full);
    compound(c, full);
  }
};

}  // namespace

void print_value(scheme* sc, std::string& out, cell* c, bool full, bool quotes, size_t limit) {
  value_printer p(sc, out, quotes, limit);
  p.run(c, full);
}

std::string value_text(scheme* sc, cell* c, bool full, bool quotes, size_t limit) {
  std::string s;
  print_value(sc, s, c, full, quotes, limit);
  return s;
}
