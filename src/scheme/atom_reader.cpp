// The lexical level of the reader that turns text into values: atoms (numbers,
// rationals, symbols, colon-hook forms) and the constants written after "#".
// Thread: owner of the interpreter.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "scheme/scheme.h"

// Control-character names, indexed by code.
extern const char* const charnames[32];
// The position is the code, for the printer and mk_char_name alike: entry 27 is "esc", so #\esc
// reads as 27 and 27 prints as #\esc. The extern declaration gives this const array the external
// linkage the printer needs.
const char* const charnames[32] = {"nul", "soh", "stx", "etx", "eot", "enq", "ack", "bel", "bs",  "ht", "lf",
                                   "vt",  "ff",  "cr",  "so",  "si",  "dle", "dc1", "dc2", "dc3", "dc4", "nak",
                                   "syn", "etb", "can", "em",  "sub", "esc", "fs",  "gs",  "rs",  "us"};

namespace {

enum atom_syntax { ATOM_SYMBOL, ATOM_INTEGER, ATOM_RATIONAL, ATOM_REAL };

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decides from the spelling alone, before any conversion: "-3/4" is rational, ".5" and "1e5" are
// real, and "1+" is a symbol.
atom_syntax classify(const char* p) {
  if (*p == '+' || *p == '-') p++;
  bool dot = false, slash = false, exponent = false;
  if (*p == '.') {
    dot = true;
    p++;
  }
  // A digit must follow the optional sign and dot, which leaves "+", "-" and "..." as symbols.
  if (!is_digit(*p)) return ATOM_SYMBOL;
  for (p++; *p; p++) {
    char c = *p;
    if (is_digit(c)) continue;
    if (c == '.') {
      if (dot) return ATOM_SYMBOL;
      dot = true;
    } else if (c == '/') {
      if (slash) return ATOM_SYMBOL;
      slash = true;
    } else if ((c == 'e' || c == 'E') && (p[1] == '+' || p[1] == '-' || is_digit(p[1]))) {
      exponent = true;
      // Steps over the sign or first digit of the exponent; a sign left for the next round would
      // turn the atom into a symbol.
      p++;
    } else {
      return ATOM_SYMBOL;
    }
  }
  if (dot || exponent) return ATOM_REAL;
  return slash ? ATOM_RATIONAL : ATOM_INTEGER;
}

cell* mk_integer_text(scheme* sc, const char* text) {
  // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would be
  // taken for one.
  errno = 0;
  long long v = std::strtoll(text, nullptr, 10);
  // Beyond 64 bits the nearest real is the honest reading.
  if (errno == ERANGE) return mk_real(sc, std::strtod(text, nullptr));
  return mk_fresh_integer(sc, v);
}

cell* mk_rational_text(scheme* sc, const char* text) {
  char* slash = nullptr;
  errno = 0;
  // The text must have been classified as rational: parsing then stops at the slash, and the
  // denominator starts one past it.
  long long n = std::strtoll(text, &slash, 10);
  long long d = std::strtoll(slash + 1, nullptr, 10);
  // One test covers both conversions, since errno is not cleared between them. If either half
  // overflows, the quotient is taken in reals.
  if (errno == ERANGE) return mk_real(sc, std::strtod(text, nullptr) / std::strtod(slash + 1, nullptr));
  return mk_rational(sc, n, d);
}

// Leading digits of a base, read into 32 bits as the reader always has; false
// when there are none.
bool parse_radix(const char* text, int base, int64_t* out) {
  char* end = nullptr;
  errno = 0;
  // Parsing stops at the first character that is no digit of the base. The caller gets the low 32
  // bits as a signed value, so #xFFFFFFFF reads as -1.
  long long v = std::strtoll(text, &end, base);
  if (end == text) return false;
  *out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(v)));
  return true;
}

cell* mk_char_name(scheme* sc, const char* name) {
  static const struct {
    const char* name;
    int code;
  } NAMED[] = {{"space", ' '}, {"newline", '\n'}, {"return", '\r'}, {"tab", '\t'}, {"del", 127}};
  for (const auto& n : NAMED)
    if (strcasecmp(name, n.name) == 0) return mk_fresh_character(sc, n.code);
  size_t len = std::strlen(name);
  // The length test lets a lone "x" fall through to the single-character case. Otherwise the rest
  // must be hex up to 255: "x41" gives 65.
  if ((name[0] == 'x' || name[0] == 'X') && len > 1) {
    char* end = nullptr;
    unsigned long v = std::strtoul(name + 1, &end, 16);
    // strtoul would also accept leading blanks or a sign, so the first character is checked to be
    // a hex digit.
    if (*end == '\0' && std::isxdigit(static_cast<unsigned char>(name[1])) && v <= 255)
      return mk_fresh_character(sc, static_cast<int>(v));
    return sc->NIL;
  }
  for (int i = 0; i < 32; i++)
    if (strcasecmp(name, charnames[i]) == 0) return mk_fresh_character(sc, i);
  // A byte above 127 becomes a negative code, 0xC8 giving -56; the printer narrows it back to the
  // same byte.
  if (len == 1) return mk_fresh_character(sc, static_cast<signed char>(name[0]));
  return sc->NIL;
}

}  // namespace

cell* mk_atom(scheme* sc, const char* text) {
  // Splits at the first "::" and recurses on the right: "a::b" becomes (COLON_HOOK (QUOTE b) a),
  // and in "a::b::c" the quoted part is itself the form for "b::c".
  if (const char* colons = std::strstr(text, "::")) {
    std::string before(text, colons);
    std::string after(colons + 2);
    cell* object = mk_symbol(sc, before.c_str());
    cell* rest = mk_atom(sc, after.c_str());
    cell* quoted = cons(sc, sc->QUOTE, cons(sc, rest, sc->NIL));
    return cons(sc, sc->COLON_HOOK, cons(sc, quoted, cons(sc, object, sc->NIL)));
  }
  // Also ends the recursion for text that finishes in "::", where the right side is empty.
  if (*text == '\0') return sc->NIL;
  switch (classify(text)) {
    case ATOM_REAL: return mk_real(sc, std::strtod(text, nullptr));
    case ATOM_RATIONAL: return mk_rational_text(sc, text);
    case ATOM_INTEGER: return mk_integer_text(sc, text);
    case ATOM_SYMBOL: break;
  }
  return mk_symbol(sc, text);
}

// Takes the text after the "#" and answers NIL when it names no constant. "t" and "f" must match
// whole.
cell* mk_sharp_const(scheme* sc, const char* text) {
  if (std::strcmp(text, "t") == 0) return sc->T;
  if (std::strcmp(text, "f") == 0) return sc->F;
  int64_t v = 0;
  switch (text[0]) {
    case 'o': return parse_radix(text + 1, 8, &v) ? mk_fresh_integer(sc, v) : sc->NIL;
    case 'd': return parse_radix(text + 1, 10, &v) ? mk_fresh_integer(sc, v) : sc->NIL;
    case 'x': return parse_radix(text + 1, 16, &v) ? mk_fresh_integer(sc, v) : sc->NIL;
    case 'b': {
      uint32_t bits = 0;
      // Each digit shifts the earlier ones up, so 101 goes through 1, 2 and 5. Past 32 digits the
      // leading ones fall off, and bit 31 becomes the sign.
      for (const char* p = text + 1; *p == '0' || *p == '1'; p++) bits = (bits << 1) | static_cast<uint32_t>(*p - '0');
      return mk_fresh_integer(sc, static_cast<int32_t>(bits));
    }
    case '\\': return mk_char_name(sc, text + 1);
    default: return sc->NIL;
  }
}
