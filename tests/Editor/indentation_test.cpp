// Indentation without a display: the column Return gives a new line by the
// special-form table, and the re-indentation of the selected lines as edits.
#include <gtest/gtest.h>

#include <string>

#include "Editor/Indentation.h"

namespace {

using namespace tlv::editor;

// Each width is added to the form's column together with 1: a define in column 0 indents the next
// line by 0 + 2 + 1 = 3. A head word that is not listed, such as foo, takes the other rule.
const SpecialForms FORMS{{u"define", 2}, {u"let", 2}, {u"lambda", 2}};

TEST(Indentation, ReturnIndentsByTheFormAroundTheNewLine) {
  struct row {
    const char16_t* before;  // the text up to the line feed Return inserts
    size_t spaces;
    const char* why;
  };
  // In the second row "(" is in column 4 and bar begins in column 9, hence 9. In the third the
  // inner define is in column 4, and 4 + 2 + 1 = 7. With two tabs, bar is the character at index
  // 6, whatever width a tab is displayed with.
  const row rows[] = {
      {u"(x)\n(define (f)", 3, "a special form in column 0: its width and 1"},
      {u"(x)\n    (foo bar", 9, "any other form in column 4: under its first argument"},
      {u"(x)\n  (let ((a 1))\n    (define (g)", 7, "the innermost form counts, in its own column"},
      {u"(x)\n(foo (bar 1)", 5, "the first argument is itself a form"},
      {u"(define (f)", 3, "on the text's first line columns count from its start"},
      {u"(x)\n(a) ", 0, "outside every expression: nothing"},
      {u"(x)\n(foo\t\tbar", 6, "a tab counts one column"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    std::u16string t = r.before;
    // Taken before the line feed is appended, so p is the index of that line feed.
    const size_t p = t.size();
    t += u'\n';
    EXPECT_EQ(newline_indent(t, p, FORMS), r.spaces);
  }
}

TEST(Indentation, ReIndentingTheSelectedLines) {
  struct row {
    const char16_t* text;
    size_t from, to;  // the selection, as offsets into the text
    const char16_t* after;
    const char* why;
  };
  const std::u16string sample = u"(define (f)\n(let ((a 1))\n(+ a\n1)))";
  // Lines build on those already moved: let goes to column 3, so its body goes to 3 + 2 + 1 = 6,
  // and the last line goes under a, in column 9. In the last row the selection ends at 16, the
  // start of "(h))". Three spaces before "(g)" move that end to 19; left at 16 it would fall
  // inside the "(g)" line, and "(h))" would be missed.
  const row rows[] = {
      {u"(define (f)\n(let ((a 1))\n(+ a\n1)))", 0, sample.size(),
       u"(define (f)\n   (let ((a 1))\n      (+ a\n         1)))", "every line under its form; the end moves"},
      {u"(define (f)\n\n   \n(g))", 0, 20, u"(define (f)\n\n   \n   (g))", "blank lines stay blank"},
      {u"(define (f)\n          (g))", 0, 26, u"(define (f)\n   (g))", "indentation that shrinks"},
      {u"(define (f)\n  (g 1\n  2))", 12, 12, u"(define (f)\n   (g 1\n  2))", "an empty selection: its own line only"},
      {u"foo (  bar)\n(baz)", 0, 17, u"foo (  bar)\n(baz)", "a line in no expression is passed over whole"},
      {u"(f\n\"a (  b)\")", 0, 12, u"(f\n   \"a (  b)\")", "only leading blanks change: those inside a string stay"},
      {u"(f \"line\n      two\")", 0, 19, u"(f \"line\n      two\")", "a line that starts inside a string keeps its blanks"},
      {u"(a)\n   (b)", 0, 10, u"(a)\n   (b)", "an indented form after a closed one lies in no expression"},
      {u"(define (f)\n(g)\n(h))\n(k\n1)", 12, 16, u"(define (f)\n   (g)\n   (h))\n(k\n1)",
       "the end moves with each edit to the line it ends at; later lines stay"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    const std::u16string t = r.text;
    // The rows give two offsets, but a Range takes a location and a length, so to must not be less
    // than from.
    const FormatPlan plan = format_plan(t, {r.from, r.to - r.from}, FORMS);
    const std::u16string after = apply_edits(t, plan.edits);
    EXPECT_EQ(after, r.after);
    EXPECT_LE(plan.recolour.end(), after.size());
  }
  // A default Range means there is no selection, unlike the empty selection at 12 above, which
  // still re-indents its line.
  EXPECT_TRUE(format_plan(u"(a\nb)", {}, FORMS).edits.empty()) << "no selection: nothing";
}

TEST(Indentation, TheRecolouredRangeEndsWhereTheSelectionNowEnds) {
  const std::u16string t = u"(define (f)\n(g)\n(h))";
  const FormatPlan plan = format_plan(t, {0, t.size()}, FORMS);
  // The first line already stands right and gets no edit.
  ASSERT_EQ(plan.edits.size(), 2u);
  EXPECT_EQ(plan.recolour, (Range{0, t.size() + 6})) << "three spaces on each of two lines";
}

}  // namespace
