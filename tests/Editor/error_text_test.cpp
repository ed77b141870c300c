// Error marking without a display: the location part of an error text,
// the definitions searched for, byte positions as the buffers' indices, and
// which buffer and expression an error underlines; and the call text that
// tells the evaluation callback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Editor/ErrorText.h"

namespace {

using namespace tlv::editor;

// Parts are separated by "::", so the single colons in the first row's message do not split it.
// Two or four parts give nullopt, which also keeps an ordinary printed value such as "#t" from
// being taken for an error. The middle part is read leniently: " 7x" gives 7, "x" gives 0 and "-3"
// stays negative, so later steps must cope with positions below 1.
TEST(ErrorText, TheTextSplitsIntoExactlyThreeParts) {
  struct row {
    const char* text;
    std::optional<ErrorLocation> location;
    const char* why;
  };
  const row rows[] = {
      {"toplevel::13::function(car): argument 1 must be: pair", ErrorLocation{"toplevel", 13}, "toplevel"},
      {"f::13::function(car): bad", ErrorLocation{"f", 13}, "a named function"},
      {"f:: 7x::m", ErrorLocation{"f", 7}, "the position reads as a leading integer"},
      {"f::x::m", ErrorLocation{"f", 0}, "no digits: 0"},
      {"f::-3::m", ErrorLocation{"f", -3}, "a sign"},
      {"f::1::m::n", std::nullopt, "four parts: no mark"},
      {"#t", std::nullopt, "a printed value"},
      {"f::1", std::nullopt, "two parts"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(split_error_text(r.text), r.location);
  }
}

// Each pattern ends in a space, a line feed or ")" right after the name, so a search for f does
// not stop at "define (foo". The vector comparison fixes the order as well as the contents.
TEST(ErrorText, TheDefinitionPatterns) {
  EXPECT_EQ(definition_patterns("f"),
            (std::vector<std::u16string>{u"define f ", u"define f\n", u"define (f ", u"define (f)", u"define-macro (f ",
                                         u"define-macro (f)", u"macro (f "}));
}

TEST(ErrorText, BytePositionsBecomeIndices) {
  struct row {
    const char16_t* text;
    size_t bytes;
    size_t index;
    const char* why;
  };
  // In the first four rows the "(" of "(car 1)" is unit 12, so the answer is 13, just after it.
  // The bytes differ by what stands before: 11 ASCII bytes plus 2, 4, 6 or 4 for the characters in
  // the quotes. A clef is one character but two units, so counting characters would give 12.
  const row rows[] = {
      {u"(begin \"ee\" (car 1))", 13, 13, "ASCII: one byte a unit"},
      {u"(begin \"éé\" (car 1))", 15, 13, "two bytes for é"},
      {u"(begin \"€€\" (car 1))", 17, 13, "three bytes for €"},
      {u"(begin \"𝄞\" (car 1))", 15, 13, "four bytes for a pair of units"},
      {u"(a)", 40, 3, "past the end: the end"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(index_after_bytes(r.text, 0, r.bytes), r.index);
  }
  // From index 2 the six bytes are "(", two for é, a space, "(" and "c": five units, and 2 + 5 =
  // 7.
  EXPECT_EQ(index_after_bytes(u"xx(é (car 1))", 2, 6), 7u) << "counted from the base";
}

TEST(ErrorText, WhereAnErrorIsUnderlined) {
  using Outcome = ErrorMark::Outcome;
  const std::u16string other = u"(define (g)\n  (car 1))";
  const std::u16string shown = u"(g)\n(define (f) (car 1))\n(begin \"éé\" (car 1))";
  struct row {
    const char* error;
    size_t caret;  // in the shown buffer, 1
    Outcome outcome;
    size_t buffer;
    const char16_t* underlined;
    const char* why;
  };
  // This caret is one past the last ")", outside the form, yet the toplevel rows still expect the
  // begin form to be found.
  const size_t after_begin = shown.size();
  // Byte 13 of f's form lies just after the "(" of "(car 1)", as does byte 15 of the begin form,
  // where each é takes two. The "(g)" in the shown buffer is a call and matches no definition
  // pattern, so g is found in buffer 0.
  const row rows[] = {
      {"f::13::m", 0, Outcome::underline, 1, u"(car 1)", "in the function's form of the buffer shown"},
      {"toplevel::15::m", after_begin, Outcome::underline, 1, u"(car 1)", "toplevel: the caret's form, by bytes"},
      {"g::16::m", 0, Outcome::underline, 0, u"(car 1)", "defined only in another buffer: found there"},
      {"nobody::3::m", 0, Outcome::no_function, 0, u"", "defined nowhere"},
      {"toplevel::0::m", after_begin, Outcome::underline, 1, u"(begin \"éé\" (car 1))", "position 0 reads as 1"},
      {"f::400::m", 0, Outcome::no_expression, 1, u"", "a position past every expression"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    const ErrorMark m = locate_error({other, shown}, 1, r.caret, *split_error_text(r.error));
    EXPECT_EQ(m.outcome, r.outcome);
    // The buffer and range are compared for underlines only; in the other rows those two columns
    // are not checked.
    if (m.outcome != Outcome::underline) continue;
    EXPECT_EQ(m.buffer, r.buffer);
    const std::u16string& t = m.buffer == 0 ? other : shown;
    EXPECT_EQ(t.substr(m.range.location, m.range.length), r.underlined);
  }
}

TEST(ErrorText, AFunctionNotDefinedInTheBufferShownIsNotLookedForThere) {
  // The buffer shown ends inside an open form: its end lies in a top-level
  // form, which is no definition of g.
  const ErrorMark m = locate_error({u"(define (g) (car 1))", u"(g)\n(open "}, 1, 3, *split_error_text("g::13::m"));
  EXPECT_EQ(m.outcome, ErrorMark::Outcome::underline);
  EXPECT_EQ(m.buffer, 0u);
  // The flag tells a caller that the mark is not in the buffer shown, here index 1.
  EXPECT_TRUE(m.otherBuffer);
}

TEST(ErrorText, TheCallbackGetsTheTextAsOneString) {
  struct row {
    const char* text;
    const char* call;
    const char* why;
  };
  // In the third row the text's own backslash and quote become two backslashes followed by an
  // escaped quote. Escaping quotes first and backslashes in a second pass would double the
  // backslashes just added and let the quote end the string.
  const row rows[] = {
      {"(+ 1 2)", "(cb \"(+ 1 2)\")", "plain"},
      {"(print \"a\")", "(cb \"(print \\\"a\\\")\")", "quotes escaped"},
      {"(print \"a\\\"b\")", "(cb \"(print \\\"a\\\\\\\"b\\\")\")", "a backslash escaped before its quote"},
      {"\\", "(cb \"\\\\\")", "a lone backslash cannot end the string"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(callback_call("cb", r.text), r.call);
  }
}

}  // namespace
