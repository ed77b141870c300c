// tlvscheme: a small front end to one interpreter. Each argument (or each
// white-space separated word of standard input when there are none) is read as
// an atom, or as a constant when it starts with "#", and printed back in write
// form with its kind.
// Thread: main only.
#include <cstdio>
#include <iostream>
#include <string>

#include "scheme/scheme.h"

namespace {

const char* kind_name(cell* c, scheme* sc) {
  if (c == sc->NIL) return "empty list";
  switch (pointer_type(c)) {
    case CELL_NUMBER:
      return is_integer(c) ? "integer" : is_rational(c) ? "rational" : "real";
    case CELL_SYMBOL: return "symbol";
    case CELL_CHARACTER: return "character";
    case CELL_PAIR: return "list";
    default: return c == sc->T || c == sc->F ? "boolean" : "value";
  }
}

void print(scheme* sc, cell* c) {
  if (is_pair(c)) {
    std::fputc('(', stdout);
    for (cell* x = c; is_pair(x); x = cdr(x)) {
      print(sc, car(x));
      if (is_pair(cdr(x))) std::fputc(' ', stdout);
    }
    std::fputc(')', stdout);
    return;
  }
  const char* text;
  int len;
  atom2str(sc, c, 1, &text, &len);
  std::fwrite(text, 1, static_cast<size_t>(len), stdout);
}

void show(scheme* sc, const std::string& word) {
  cell* c = word[0] == '#' ? mk_sharp_const(sc, word.c_str() + 1) : mk_atom(sc, word.c_str());
  if (word[0] == '#' && c == sc->NIL) {
    std::printf("%s: undefined sharp expression\n", word.c_str());
    return;
  }
  std::printf("%s => ", word.c_str());
  print(sc, c);
  std::printf("  (%s)\n", kind_name(c, sc));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  scheme* sc = scheme_init_new();
  if (sc == nullptr) {
    std::fprintf(stderr, "tlvscheme: cannot create the interpreter\n");
    return 1;
  }
  scheme_set_output_port_file(sc, stdout);
  if (argc > 1) {
    for (int i = 1; i < argc; i++) show(sc, argv[i]);
  } else {
    std::string word;
    while (std::cin >> word) show(sc, word);
  }
  scheme_free(sc);
  return 0;
}
