// Atoms made from text and printed back: mk_atom, mk_sharp_const, atom2str.
#include <cstring>

#include "scheme_fixture.h"

namespace {

// Turns text into cells and cells back into text, and compares both with fixed tables. Plain text
// goes through mk_atom and the text after a "#" through mk_sharp_const; show then prints the cell,
// and kind_of tells apart values whose printed forms look the same. Two loops walk the byte codes
// instead of chosen samples, one for characters and one for strings. The last test writes straight
// to a string port and inspects its buffer.
class AtomTest : public SchemeTest {};

// One text with its expected reading. Both written and kind are needed, because a symbol spelled
// 1/2 would print exactly like the rational 1/2.
struct atom_row {
  const char* text;
  const char* written;  // write form of the value read
  const char* kind;     // "integer", "real", "rational", "symbol", "list", "nil"
  const char* why;
};

// The order of the tests decides the answer: rational is asked before integer, and a number that
// is neither counts as real. A character falls through to "other", since is_number refuses it even
// though is_integer accepts it.
std::string kind_of(scheme* sc, cell* c) {
  if (c == sc->NIL) return "nil";
  if (is_pair(c)) return "list";
  if (is_symbol(c)) return "symbol";
  if (is_number(c)) return is_rational(c) ? "rational" : is_integer(c) ? "integer" : "real";
  return "other";
}

TEST_F(AtomTest, AtomTextReadsAsNumberSymbolOrColonForm) {
  // The colon form splits at the first pair of colons and quotes the rest after reading it as an
  // atom. So "a::b::c" becomes a with the quoted form of "b::c", which is split in the same way.
  const atom_row rows[] = {
      {"-5", "-5", "integer", "signed integer"},
      {"-", "-", "symbol", "a lone sign is a symbol"},
      {"-a", "-a", "symbol", "sign then a letter"},
      {"+.5", "0.50000000000000000000", "real", "sign then dot then digit"},
      {".5", "0.50000000000000000000", "real", "leading dot needs a digit after it"},
      {"...", "...", "symbol", "dots without digits"},
      {"1.", "1.0000000000000000000", "real", "trailing dot"},
      {"1e3", "1000.0000000000000000", "real", "exponent"},
      {"1E-2", "0.010000000000000000208", "real", "negative exponent"},
      {"1e", "1e", "symbol", "exponent without digits"},
      {"3/6", "1/2", "rational", "reduced"},
      {"-3/6", "-1/2", "rational", "sign on the numerator"},
      {"4/2", "2/1", "rational", "a denominator of 1 stays rational"},
      {"0/5", "0", "integer", "zero numerator"},
      {"1/2/3", "1/2/3", "symbol", "two slashes"},
      {"1.5/2", "1.5000000000000000000", "real", "a dot makes the whole text a real"},
      {"1..2", "1..2", "symbol", "two dots"},
      {"12abc", "12abc", "symbol", "digits then letters"},
      {"9223372036854775807", "9223372036854775807", "integer", "largest integer"},
      {"-9223372036854775808", "-9223372036854775808", "integer", "smallest integer"},
      {"9223372036854775808", "9223372036854775808.0", "real", "past 64 bits reads as the nearest real"},
      {"Foo", "Foo", "symbol", "no case folding"},
      {"a::b", "(*colon-hook* (quote b) a)", "list", "colon form"},
      {"a::b::c", "(*colon-hook* (quote (*colon-hook* (quote c) b)) a)", "list", "colon forms nest to the right"},
      {"a::5", "(*colon-hook* (quote 5) a)", "list", "the part after the colons is an atom"},
      {"", "()", "nil", "empty text"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    cell* c = mk_atom(sc, row.text);
    // EXPECT lets the loop go on after a mismatch, so one run shows each row that differs.
    EXPECT_EQ(show(c), row.written) << row.text;
    EXPECT_EQ(kind_of(sc, c), row.kind) << row.text;
  }
}

TEST_F(AtomTest, ZeroDenominatorIsReportedAndReadsAsNil) {
  // Must exist before the mk_atom call, since lines are collected only while an ErrorLines object
  // is alive.
  ErrorLines errors;
  EXPECT_EQ(mk_atom(sc, "3/0"), sc->NIL);
  EXPECT_NE(errors.text().find("Cannot make rational with 0 denominator"), std::string::npos);
}

TEST_F(AtomTest, SymbolsAreInterned) {
  // Compares the pointers, not the spelling: equal text must give the very same cell, and a
  // difference in case must give another one.
  EXPECT_EQ(mk_atom(sc, "abc"), mk_atom(sc, "abc"));
  EXPECT_NE(mk_atom(sc, "abc"), mk_atom(sc, "ABC"));
}

// A constant and its expected write form. The text starts after the "#", which mk_sharp_const does
// not take.
struct sharp_row {
  const char* text;  // after the "#"
  const char* written;
  const char* why;
};

TEST_F(AtomTest, SharpConstants) {
  // Two rows depend on how digits are consumed. The 32 bits of FFFFFFFF are taken as a signed
  // number, hence -1, and "b102" stops at the 2, leaving binary 10, which is 2.
  const sharp_row rows[] = {
      {"t", "#t", "true"},
      {"f", "#f", "false"},
      {"x1F", "31", "hexadecimal"},
      {"xFFFFFFFF", "-1", "hexadecimal is read into 32 bits"},
      {"o17", "15", "octal"},
      {"d-12", "-12", "decimal"},
      {"b102", "2", "binary takes the leading run of 0 and 1"},
      {"b", "0", "binary without digits"},
      {"\\space", "#\\space", "named character"},
      {"\\SPACE", "#\\space", "names ignore case"},
      {"\\x41", "#\\A", "hexadecimal character"},
      {"\\x", "#\\x", "a lone x is the letter"},
      {"\\lf", "#\\newline", "control-character name"},
      {"\\bel", "#\\bel", "bell"},
      {"\\del", "#\\del", "delete"},
      {"\\a", "#\\a", "single character"},
      {"\\(", "#\\(", "single punctuation"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(show(mk_sharp_const(sc, row.text)), row.written) << row.text;
  }
}

TEST_F(AtomTest, UnknownSharpConstantsAreNil) {
  // Each entry sits just beyond an accepted form. For example, hexadecimal 100 is 256, one more
  // than the largest code a character constant may name.
  const char* rejected[] = {
      "\\x100",   // above 255
      "\\xyz",    // x followed by no hexadecimal digits
      "\\abc",    // longer than one character and no name
      "q",        // no such constant
      "xg",       // hexadecimal without digits
      "true",     // only t and f
  };
  for (const char* text : rejected) EXPECT_EQ(mk_sharp_const(sc, text), sc->NIL) << text;
}

TEST_F(AtomTest, EveryCharacterCodeRoundTripsThroughItsWriteForm) {
  for (int code = 0; code < 256; code++) {
    SCOPED_TRACE(code);
    // Codes from 128 up turn negative: 200 becomes -56 and 255 becomes -1. The value read back is
    // compared in this signed form.
    int read_code = static_cast<signed char>(code);  // the reader's bytes are signed
    std::string written = show(mk_character(sc, read_code));
    // Checks the prefix first, because the next step skips one byte of the text without looking at
    // it.
    ASSERT_EQ(written.substr(0, 2), "#\\");
    // Skips the "#" and passes the backslash and what follows, the form mk_sharp_const takes.
    cell* back = mk_sharp_const(sc, written.c_str() + 1);
    ASSERT_TRUE(is_character(back)) << written;
    EXPECT_EQ(charvalue(back), read_code) << written;
  }
}

TEST_F(AtomTest, StringWriteFormEscapesEveryByteThatNeedsIt) {
  // Starts at 1 because a 0 byte would end the C string and leave it empty.
  for (int code = 1; code < 256; code++) {
    SCOPED_TRACE(code);
    char text[2] = {static_cast<char>(code), 0};
    std::string expected;
    switch (code) {
      case '\n': expected = "\\n"; break;
      case '\t': expected = "\\t"; break;
      case '\r': expected = "\\r"; break;
      case '"': expected = "\\\""; break;
      case '\\': expected = "\\\\"; break;
      default: {
        // Newline, tab and return are also below 32 but were taken by the cases above. The rest
        // become two upper-case hexadecimal digits: 1 gives \x01 and 255 gives \xFF. Code 127 and
        // the codes 128 to 254 are expected unchanged.
        if (code < 32 || code == 255) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02X", code);
          expected = buf;
        } else {
          expected = text;
        }
      }
    }
    EXPECT_EQ(show(mk_string(sc, text)), "\"" + expected + "\"");
    // With 0 as its second argument show gives the raw text, without quotes or escapes, so the
    // same string is checked in both forms.
    EXPECT_EQ(show(mk_string(sc, text), 0), text);
  }
}

TEST_F(AtomTest, PrintedFormsOfOtherCells) {
  struct row {
    cell* value;
    const char* written;
    const char* why;
  };
  // The slot found in the global frame pairs the name with its value, so cdr yields the procedure
  // itself.
  cell* car_proc = cdr(find_slot_in_frame(sc, sc->global_env, mk_symbol(sc, "car")));
  // The numbers in the procedure forms are the primitives' own indexes. Renumbering the primitives
  // changes the expected text for car, and the cell tests use the same 73.
  const row rows[] = {
      {sc->NIL, "()", "empty list"},
      {sc->EOF_OBJ, "#<EOF>", "end of file"},
      {mk_real(sc, 100.0), "100.00000000000000000", "twenty significant digits"},
      {mk_real(sc, 1.5), "1.5000000000000000000", "decimal point kept"},
      {car_proc, "#<car PROCEDURE 73>", "primitive"},
      {mk_proc(sc, 1), "#<ILLEGAL! PROCEDURE 1>", "state without a name"},
      {mk_foreign_func(sc, nullptr), "#<FOREIGN PROCEDURE 0>", "native procedure"},
      {mk_closure(sc, sc->NIL, sc->NIL), "#<CLOSURE>", "closure"},
      {mk_cptr(sc, nullptr), "#<CPTR>", "C pointer"},
      {mk_objc(sc, nullptr), "#<OBJC>", "object"},
      {mk_character(sc, 7), "#\\bel", "control character"},
      {mk_string(sc, "a\"b\n"), "\"a\\\"b\\n\"", "string write form"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(show(r.value), r.written);
  }
  EXPECT_EQ(show(mk_string(sc, "a\"b\n"), 0), "a\"b\n");
}

TEST_F(AtomTest, FullStringPortDropsTheRest) {
  char buf[256];
  std::memset(buf, '-', sizeof buf);
  // The end pointer is one past the last byte, so the port may fill all 256 bytes.
  scheme_set_output_port_string(sc, buf, buf + sizeof buf);
  // Writes 44 characters more than the port can hold; these must vanish without moving the write
  // position past the end.
  for (int i = 0; i < 300; i++) putcharacter(sc, 'a' + i % 26);
  EXPECT_EQ(sc->output_port->_object._port->rep.string.curr, buf + sizeof buf);
  // The first 256 characters are the ones kept. The last byte is 'a' + 255 % 26 = 'a' + 21, which
  // is 'v'; had the port wrapped round, the front of the buffer would differ.
  for (int i = 0; i < 256; i++) ASSERT_EQ(buf[i], 'a' + i % 26);
}

}  // namespace
