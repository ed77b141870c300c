// Source forms of values for the inter-process natives.
// Thread: executer of the calling process.
#include "NativeScheme/IpcSourceForm.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace tlv {

const char* const IPC_UNSUPPORTED_TYPE =
    "IPC does not support type.\nThis maybe related to the return type as well as the arguments if calling from "
    "ipc:call.\nIn particular remember that objc objects cannot be passed natively (you can turn them into strings "
    "though by calling objc:string-encode and then on the other end use objc:string-decode to reconstitute an "
    "object\n";

namespace {

// Deeper or larger data than this is refused rather than walked: a cyclic
// list has no source form either.
constexpr int MAX_DEPTH = 10000;
constexpr size_t MAX_CELLS = 1u << 22;

struct writer {
  scheme* sc;
  std::string out;
  size_t cells = 0;

  bool number(cell* c) {
    char buf[64];
    const num n = nvalue(c);
    switch (n.num_type) {
      case NUM_INTEGER: std::snprintf(buf, sizeof buf, "%" PRId64, n.value.ivalue); break;
      case NUM_RATIONAL:
        std::snprintf(buf, sizeof buf, "%" PRId64 "/%" PRId64, n.value.ratvalue.n, n.value.ratvalue.d);
        break;
      default: {
        const double d = n.value.rvalue;
        if (d != d || d - d != 0) return false;  // NaN and the infinities read back as no number
        std::snprintf(buf, sizeof buf, "%.17g", d);
        out += buf;
        // Without a point or an exponent the reader would make an integer.
        if (std::strpbrk(buf, ".e") == nullptr) out += ".0";
        return true;
      }
    }
    out += buf;
    return true;
  }

  // A datum inside a quote: lists, vectors, symbols, strings, numbers,
  // booleans and the empty list.
  bool datum(cell* c, int depth) {
    if (depth > MAX_DEPTH || ++cells > MAX_CELLS) return false;
    if (c == sc->NIL) return out += "()", true;
    if (c == sc->T) return out += "#t", true;
    if (c == sc->F) return out += "#f", true;
    if (is_string(c)) return out += ipc_string_literal(string_value(c)), true;
    if (is_number(c)) return number(c);
    if (is_symbol(c)) return out += symname(c), true;
    if (is_vector(c)) {
      out += "#(";
      for (uint32_t i = 0; i < c->_size; i++) {
        if (i) out += ' ';
        if (!datum(vector_elem(c, i), depth + 1)) return false;
      }
      return out += ')', true;
    }
    if (!is_pair(c)) return false;
    out += '(';
    for (bool first = true;; first = false) {
      if (!first) out += ' ';
      if (!datum(car(c), depth + 1)) return false;
      c = cdr(c);
      if (c == sc->NIL) break;
      if (!is_pair(c)) {
        out += " . ";
        if (!datum(c, depth + 1)) return false;
        break;
      }
      if (++cells > MAX_CELLS) return false;
    }
    return out += ')', true;
  }
};

}  // namespace

std::string ipc_string_literal(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '\\' || ch == '"') out += '\\';
    out += ch;
  }
  return out + '"';
}

std::optional<std::string> ipc_source_form(scheme* sc, cell* value) {
  writer w{sc, " "};
  bool ok;
  if (value == sc->NIL) {
    w.out += "'()";
    ok = true;
  } else if (is_pair(value) || is_vector(value) || is_symbol(value)) {
    w.out += '\'';
    ok = w.datum(value, 0);
  } else if (is_closure(value)) {
    // The code is (parameters . body): "(lambda " then the code less its "(".
    w.out += "(lambda ";
    const size_t at = w.out.size();
    ok = w.datum(closure_code(value), 0);
    if (ok) w.out.erase(at, 1);
  } else if (value == sc->T || value == sc->F || is_string(value) || is_number(value)) {
    ok = w.datum(value, 0);
  } else {
    ok = false;
  }
  if (!ok) return std::nullopt;
  return w.out;
}

}  // namespace tlv
