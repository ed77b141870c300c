// A fresh interpreter per test, and a printer for expected texts.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "scheme/heap.h"
#include "scheme/scheme.h"

class SchemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sc = scheme_init_new();
    ASSERT_NE(sc, nullptr);
  }
  void TearDown() override { scheme_free(sc); }

  // The write form (mode 1) or display form (mode 0) of a value: atoms through
  // atom2str (strings in write form go through the output port), lists and
  // vectors element by element.
  std::string show(cell* c, int mode = 1) {
    if (is_pair(c)) {
      std::string s = "(";
      cell* x = c;
      for (; is_pair(x); x = cdr(x)) {
        s += show(car(x), mode);
        if (is_pair(cdr(x))) s += " ";
      }
      if (x != sc->NIL) s += " . " + show(x, mode);
      return s + ")";
    }
    if (is_vector(c)) {
      std::string s = "#(";
      for (uint32_t i = 0; i < c->_size; i++) s += (i ? " " : "") + show(vector_elem(c, i), mode);
      return s + ")";
    }
    char buf[1024];
    cell* saved = sc->output_port;
    scheme_set_output_port_string(sc, buf, buf + sizeof buf);
    const char* text;
    int len;
    atom2str(sc, c, mode, &text, &len);
    std::string out(buf, static_cast<size_t>(sc->output_port->_object._port->rep.string.curr - buf));
    sc->output_port = saved;
    return out + std::string(text, static_cast<size_t>(len));
  }

  // A list of the given cells.
  cell* list(std::initializer_list<cell*> items) {
    cell* r = sc->NIL;
    for (auto it = std::rbegin(items); it != std::rend(items); ++it) r = cons(sc, *it, r);
    return r;
  }

  scheme* sc = nullptr;
};

// Captures the interpreter's error lines while alive.
class ErrorLines {
 public:
  ErrorLines();
  ~ErrorLines();
  const std::string& text() const;
};
