// The editor's searches without a display: the brace matchers, the
// innermost expression and the top-level form, and what an evaluation
// sends from the caret or the selection.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "Editor/Expressions.h"

namespace {

using namespace tlv::editor;

// A text with the caret marked by "|" (taken out): the text and the caret.
struct marked {
  // The text without its mark, so the indices are those the searches see.
  std::u16string text;
  size_t caret = 0;
};
// Only the first "|" is taken out, so a row cannot use that character as part of its text ahead of
// the caret.
marked with_caret(const char16_t* s) {
  marked m{s, 0};
  m.caret = m.text.find(u'|');
  // Erasing at npos would throw, so a text without a mark is left whole and its caret stays npos.
  if (m.caret != std::u16string::npos) m.text.erase(m.caret, 1);
  return m;
}
// The text of a range, or "none".
std::u16string text_of(const std::u16string& t, Range r) {
  // A range that was not found must not reach substr, which throws when the location is past the
  // end.
  return r.found() ? t.substr(r.location, r.length) : u"none";
}

// The start is the index of the "(" to match. An unfinished string or comment counts as a match up
// to the end of the text, while a form that merely lacks its ")" gives none. Callers therefore
// cannot take a found range as proof that the form is balanced.
TEST(Expressions, TheForwardMatcherSkipsCommentsAndStrings) {
  struct row {
    const char16_t* text;
    size_t start;
    const char16_t* match;
    const char* why;
  };
  const row rows[] = {
      {u"(a (b) c) d", 0, u"(a (b) c)", "nested"},
      {u"(a \")\" b)", 0, u"(a \")\" b)", "a \")\" in a string"},
      {u"(a ; )\n b)", 0, u"(a ; )\n b)", "a \")\" in a comment"},
      {u"(a \"\\\")\" b)", 0, u"(a \"\\\")\" b)", "an escaped quote does not end the string"},
      {u"(a #\\\" b)", 0, u"(a #\\\" b)", "a quote after a backslash starts no string"},
      {u"(a \"open", 0, u"(a \"open", "a string left open: to the end"},
      {u"(a ; open", 0, u"(a ; open", "a comment without a line feed: to the end"},
      {u"(a (b c", 0, u"none", "never closed"},
      {u"(a) (b)", 4, u"(b)", "from a later start"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    const std::u16string t = r.text;
    EXPECT_EQ(text_of(t, match_forwards(t, r.start)), r.match);
  }
}

// The second argument is the index of the ")" itself: 8 is the last character of "(a (b) c)" and 5
// closes "(b)". Going back from 8 in the third row, the two quotes raise the count of closes to
// three, and the single "(" cannot balance them. This is how the matcher differs from the forward
// one, which skips strings and comments.
TEST(Expressions, TheBackwardMatcherCountsEveryMarkAsAClose) {
  struct row {
    const char16_t* text;
    size_t at;
    const char16_t* match;
    const char* why;
  };
  const row rows[] = {
      {u"(a (b) c)", 8, u"(a (b) c)", "nested"},
      {u"(a (b) c)", 5, u"(b)", "inner"},
      {u"(a \"x\" b)", 8, u"none", "its two quotes count as closes"},
      {u"(a ; c\n b)", 9, u"none", "a \";\" counts as a close"},
      {u"a b)", 3, u"none", "no opening"},
      {u"(a)", 7, u"none", "beyond the text"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    const std::u16string t = r.text;
    EXPECT_EQ(text_of(t, match_backwards(t, r.at)), r.match);
  }
}

// The search looks at what stands before the caret, so a caret right before "(" is still outside
// that form, and one right after ")" has left it. An unclosed form gives a range that ends at the
// caret, not at the end of the text. In the last row the ";" hides "(g" from the search, so the
// outer form is the answer.
TEST(Expressions, TheInnermostExpressionAroundTheCaret) {
  struct row {
    const char16_t* text;  // "|" marks the caret
    const char16_t* expression;
    const char* why;
  };
  const row rows[] = {
      {u"(a (b|) c)", u"(b)", "inside"},
      {u"(a |(b) c)", u"(a (b) c)", "right before \"(\": the enclosing one"},
      {u"(a (b)| c)", u"(a (b) c)", "right after \")\": the enclosing one"},
      {u"(a (b) c|)", u"(a (b) c)", "right before the last \")\""},
      {u"(a b)|", u"none", "right after a top-level form: none"},
      {u"(f \"x (y\" z|)", u"(f \"x (y\" z)", "a \"(\" inside a string is skipped"},
      {u"(f \"x \\\" (y\" z|)", u"(f \"x \\\" (y\" z)", "an escaped quote does not count on the line"},
      {u"(f ; (g\n  h|)", u"(f ; (g\n  h)", "a \"(\" after \";\" is skipped and the matcher skips the line"},
      {u"(f (g x|", u"(g x", "never closed: from it to the caret"},
      {u"x|", u"none", "no \"(\" at all"},
      {u"(f \";\" (g|))", u"(f \";\" (g))", "a \";\" in a string reads as a comment on its line"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    const marked m = with_caret(r.text);
    EXPECT_EQ(text_of(m.text, expression_at(m.text, m.caret)), r.expression);
  }
  const std::u16string t = u"(a (b) c)";
  // Position 1000 is clamped to 9, the text's length, so a stale caret gives an answer instead of
  // reading outside the text.
  EXPECT_EQ(expression_at(t, 1000), expression_at(t, t.size())) << "beyond the text reads as its end";
}

// The search that keeps what it knew of the text before the caret gives
// expression_at's answers while the text is typed into, the caret moves
// and text before it changes: many random edits of random texts of the
// characters that mean something (and a few that do not).
TEST(Expressions, TheSearchAfterEachKeyGivesTheSameAnswers) {
  // Parentheses fill six of the thirteen places, so nesting turns up often in the random texts.
  const char16_t alphabet[] = u"((()))\";\n\\ a#";
  // The array also holds the terminating zero, which the 1 leaves out.
  const size_t letters = sizeof alphabet / sizeof alphabet[0] - 1;
  // A fixed seed gives the same texts and edits on each run, so a failure can be repeated.
  std::mt19937 random(48);
  for (int n = 0; n < 400; n++) {
    std::u16string t(random() % 30, u' ');
    for (char16_t& c : t) c = alphabet[random() % letters];
    // One search object lives through all 60 steps of a text, because what it keeps from one call
    // to the next is under test. Making it inside the step loop would leave nothing stale to find.
    ExpressionSearch search;
    size_t p = t.size();
    for (int step = 0; step < 60; step++) {
      // Cases 3 to 5 fall to the default, so half of the steps type at the caret, and the others
      // disturb what the search remembers.
      switch (random() % 6) {
        case 0: p = random() % (t.size() + 1); break;                  // the caret moves
        case 1: if (p > 0) t.erase(--p, 1); break;                     // backspace
        // The caret index is not adjusted, so an insertion before it changes the remembered text
        // and puts a different character at the caret.
        case 2: t.insert(random() % (t.size() + 1), 1, alphabet[random() % letters]); break;  // elsewhere
        default: t.insert(p++, 1, alphabet[random() % letters]);       // typed at the caret
      }
      if (p > t.size()) p = t.size();
      // expression_at takes no search object and serves as the reference for the same text and
      // caret.
      const Range a = search.at(t, p), b = expression_at(t, p);
      ASSERT_TRUE(a.location == b.location && a.length == b.length)
          << std::string(t.begin(), t.end()) << " at " << p;
    }
  }
  // These calls share one search, so their order matters: the text grows by "(c", shrinks again,
  // and then loses the ")" at index 2. That leaves the first "(" open, and the answer becomes the
  // seven characters up to the caret.
  ExpressionSearch search;
  EXPECT_FALSE(search.at(u"(a) (b)", 7).found());
  EXPECT_EQ(text_of(u"(a) (b) (c", search.at(u"(a) (b) (c", 10)), u"(c") << "a \"(\" typed after what it knew";
  EXPECT_FALSE(search.at(u"(a) (b) ", 8).found());
  EXPECT_EQ(text_of(u"(a (b) ", search.at(u"(a (b) ", 7)), u"(a (b) ") << "a change before what it knew";
}

// Column 0 is what makes a form top-level. When no enclosing "(" stands there, as in the third
// row, the outermost one found is used instead.
TEST(Expressions, TheTopLevelFormStartsALine) {
  struct row {
    const char16_t* text;
    const char16_t* form;
    const char* why;
  };
  const row rows[] = {
      {u"(define (f)\n  (g (h|)))", u"(define (f)\n  (g (h)))", "climbs to the form at column 0"},
      {u"(a)\n(b (c|))", u"(b (c))", "the second form of the text"},
      {u"  (a (b|))", u"(a (b))", "a \"(\" after spaces is not top-level: the outermost found"},
      {u"(a) |", u"none", "outside every form"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    const marked m = with_caret(r.text);
    EXPECT_EQ(text_of(m.text, outer_expression_at(m.text, m.caret)), r.form);
  }
}

TEST(Expressions, WhatAnEvaluationSends) {
  struct row {
    const char16_t* text;  // "|" marks the caret
    size_t selected;       // characters selected from the caret on
    bool outer;
    const char16_t* sent;
    const char* why;
  };
  // With outer set, the caret is tried first, then one place back and one place on, which covers a
  // caret touching either end of a form. The inner search has no such retry, hence none for
  // "(a)|". A selection of nonzero length skips the searches and is sent without a balance check.
  const row rows[] = {
      {u"(define (f) (car 1))|", 0, true, u"(define (f) (car 1))", "after the form's \")\": one back"},
      {u"|(define (f) 1)", 0, true, u"(define (f) 1)", "before its \"(\": one on"},
      {u"(a)\n\n  |  \n(b)", 0, true, u"none", "white space two away from any form: all three fail"},
      {u"(g (car| 1))", 0, false, u"(car 1)", "inner: the innermost expression"},
      {u"(g (car| 1))", 0, true, u"(g (car 1))", "outer: the top-level form"},
      {u"|(a) (b", 6, true, u"(a) (b", "a selection goes as it is, two forms and unbalanced"},
      {u"(a)|", 0, false, u"none", "inner after a top-level form: no retry"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    const marked m = with_caret(r.text);
    EXPECT_EQ(text_of(m.text, evaluation_range(m.text, {m.caret, r.selected}, r.outer)), r.sent);
  }
}

}  // namespace
