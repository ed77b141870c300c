// A bare interpreter with the numeric natives bound, as a process binds them,
// the error lines they write, and a compact printer for expected values.
// Thread: the test's main thread (the interpreter's owner).
#pragma once

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "../scheme/eval_fixture.h"
#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/NativeRegistry.h"
#include "NativeScheme/NativeScheme.h"

namespace tlv_test {

// The text of every error line of the log bridge, without its ":ERROR: "
// prefix and line feed.
class ErrorCapture {
 public:
  ErrorCapture() { CPPBridge::setSink(&ErrorCapture::sink); }
  ~ErrorCapture() { CPPBridge::setSink(nullptr); }
  static std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex());
    std::vector<std::string> out;
    out.swap(lines());
    return out;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
  }
  static void sink(CPPBridge::Style style, const char* text, size_t n) {
    if (style != CPPBridge::Style::error) return;
    std::string line(text, n);
    if (line.rfind(":ERROR: ", 0) == 0) line.erase(0, 8);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    std::lock_guard<std::mutex> lock(mutex());
    lines().push_back(line);
  }
};

// One request and what it must give.
struct numeric_row {
  std::string request;
  std::string reply;  // the value as `shown`; an interpreter error: the start of its text, ending in '*'
  std::string error;  // the one error line written, "" for none
  const char* why;
};

class NumericTest : public EvalTest {
 protected:
  void SetUp() override {
    EvalTest::SetUp();
    // As a process starts: the natives, then the first library file (list,
    // length, numerator where no native is bound, ...).
    for (const tlv::NativeRow& row : tlv::native_rows())
      scheme_define(sc, sc->global_env, mk_symbol(sc, row.name), mk_foreign_func(sc, row.native));
    load(TLV_RESOURCES_DIR "/talvoro.scm");
    tlv::NativeScheme::RECYCLE_CELLS.store(false);
    ErrorCapture::take();
  }
  void TearDown() override {
    tlv::NativeScheme::RECYCLE_CELLS.store(false);
    EvalTest::TearDown();
  }

  // Reals always show a point or an exponent, in their shortest exact form.
  static std::string real_text(double d) {
    if (std::isnan(d)) return "+nan.0";
    if (std::isinf(d)) return d > 0 ? "+inf.0" : "-inf.0";
    char buf[64];
    auto end = std::to_chars(buf, buf + sizeof buf, d).ptr;
    std::string s(buf, end);
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
  }

  std::string shown(cell* c) {
    if (c == sc->NIL) return "()";
    if (c == sc->T) return "#t";
    if (c == sc->F) return "#f";
    if (is_number(c)) {
      const num n = nvalue(c);
      if (n.num_type == NUM_REAL) return real_text(n.value.rvalue);
      if (n.num_type == NUM_RATIONAL)
        return std::to_string(n.value.ratvalue.n) + "/" + std::to_string(n.value.ratvalue.d);
      return std::to_string(n.value.ivalue);
    }
    if (is_character(c)) return std::string("#\\") + static_cast<char>(c->_object._number.ivalue);
    if (is_vector(c)) {
      std::string s = "#(";
      for (uint32_t i = 0; i < c->_size; i++) s += (i ? " " : "") + shown(vector_elem(c, i));
      return s + ")";
    }
    if (is_pair(c)) {
      std::string s = "(";
      for (cell* x = c; is_pair(x); x = cdr(x)) s += shown(car(x)) + (is_pair(cdr(x)) ? " " : "");
      return s + ")";
    }
    return value_text(sc, c);
  }

  // The value of a request as `shown`, or the error text of a failed one.
  std::string reply(const std::string& request) {
    eval_result r = eval(request);
    return r.return_code == 0 ? shown(sc->value) : r.output;
  }

  void check(const std::vector<numeric_row>& rows) {
    for (const numeric_row& row : rows) {
      SCOPED_TRACE(row.why);
      ErrorCapture::take();
      const std::string got = reply(row.request);
      if (!row.reply.empty() && row.reply.back() == '*')
        EXPECT_EQ(got.substr(0, row.reply.size() - 1), row.reply.substr(0, row.reply.size() - 1)) << row.request;
      else
        EXPECT_EQ(got, row.reply) << row.request;
      const std::vector<std::string> errors = ErrorCapture::take();
      EXPECT_EQ(errors, row.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.error})
          << row.request;
    }
  }

  void load(const char* path) {
    FILE* f = std::fopen(path, "r");
    ASSERT_NE(f, nullptr) << path;
    scheme_load_file(sc, f);
    std::fclose(f);
    ASSERT_EQ(sc->return_code, 0) << path;
  }

  // Calls a native directly on an argument list.
  cell* call(foreign_func native, std::initializer_list<cell*> args) { return native(sc, list(args)); }

  ErrorCapture errors_;
};

}  // namespace tlv_test
