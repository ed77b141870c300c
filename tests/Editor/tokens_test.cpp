// Colouring and completion without a display: the runs of colour a
// stretch of text takes, the number test, what a key recolours, and Tab's
// candidates in turn.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Editor/Completion.h"
#include "Editor/Tokens.h"

namespace {

using namespace tlv::editor;

// The lambdas hold their own copies of the sets, so the tables stay usable after the arguments are
// gone. Each lookup builds a string from the view because the sets are keyed by std::u16string.
TokenTables tables(std::set<std::u16string> keywords, std::set<std::u16string> known) {
  return {[keywords](Text w) { return keywords.count(std::u16string(w)) > 0; },
          [known](Text w) { return known.count(std::u16string(w)) > 0; }};
}

// The runs as "kind:text" in order, for reading the table below.
std::vector<std::string> shown(const std::u16string& t, const std::vector<ColourRun>& runs) {
  // Indexed by the numeric value of the run's kind, so the order must follow the enumerators, and
  // a new kind needs a name here.
  static const char* const names[] = {"keyword", "known", "number", "string", "comment"};
  std::vector<std::string> out;
  for (const ColourRun& r : runs)
    out.push_back(std::string(names[int(r.kind)]) + ":" + utf8(Text(t).substr(r.range.location, r.range.length)));
  return out;
}

TEST(Tokens, EachTokenTakesTheFirstColourThatFits) {
  // define is in both tables on purpose, to show that the keyword table wins. Only "#t" is listed,
  // so "#f" stays uncoloured.
  const TokenTables t = tables({u"define", u"#t"}, {u"car", u"define"});
  struct row {
    const char16_t* text;
    std::vector<std::string> runs;
    const char* why;
  };
  // Words that no table or rule claims, such as f and display, give no run at all. Strings and
  // comments are coloured only once their closing quote or line feed is there, so unfinished ones
  // leave no run.
  const row rows[] = {
      {u"(define (f) (car 1))", {"keyword:define", "known:car", "number:1"}, "keyword before known name"},
      {u"1/3 #x1F 42 4.5 +4 -.5 1e3", {"number:1/3", "number:#x1F", "number:42", "number:4.5", "number:+4",
                                       "number:-.5", "number:1e3"}, "ratios, hex and decimals"},
      {u"12abc 1.2.3 #f #\\a + .", {}, "no numbers, and #f is no keyword here"},
      {u"#t", {"keyword:#t"}, "#t is in the keyword table"},
      {u"(display \"a (b) c\" x)", {"string:\"a (b) c\""}, "a string with spaces is one run"},
      {u"(display \"open", {}, "a string left open takes no colour"},
      {u"(a) ; note (b)\n(c)", {"comment:; note (b)"}, "a comment runs to its line feed"},
      {u"(a) ; last line", {}, "a comment on the last line without a line feed"},
      {u"\"a\\\"b\" 1", {"string:\"a\\\"b\"", "number:1"}, "an escaped quote stays inside"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    const std::u16string text = r.text;
    EXPECT_EQ(shown(text, colour_runs(text, {0, text.size()}, t)), r.runs);
  }
}

TEST(Tokens, OnlyTokensStartingInTheRangeAreColoured) {
  const std::u16string text = u"12 \"ab cd\" 34";
  // The range covers indices 3 and 4. The string starts at 3 and is coloured whole, up to its
  // closing quote at 9, while 12 starts before the range and 34 after it.
  const auto runs = colour_runs(text, {3, 2}, tables({}, {}));
  EXPECT_EQ(shown(text, runs), std::vector<std::string>{"string:\"ab cd\""}) << "a string runs past the range";
  EXPECT_TRUE(colour_runs(text, {100, 5}, tables({}, {})).empty()) << "a range beyond the text";
}

TEST(Tokens, WhatAKeyRecolours) {
  const std::u16string t = u"(a)\n(foo bar ; x\n  baz)";
  const size_t caret = t.find(u"bar");
  // The last argument is the start of the expression around the caret, here 4. The line feed at 3
  // comes first and the ";" is at 13, so the stretch is ten characters long and stops before the
  // comment.
  EXPECT_EQ(recolour_stretch(t, caret, 4), (Range{3, t.find(u';') - 3})) << "from the line feed to the \";\"";
  const size_t inside = t.find(u"baz");
  EXPECT_EQ(recolour_stretch(t, inside, 4), (Range{t.rfind(u'\n'), t.size() - t.rfind(u'\n')}))
      << "the last line to the end of the text";
  // With no line feed before the caret, the expression's start at 0 is used, and with no mark
  // after it the stretch runs to the end of the text.
  EXPECT_EQ(recolour_stretch(u"(a b", 2, 0), (Range{0, 4})) << "no mark before: from the expression's start";
  // The comment starts at 4 and its eight characters reach the caret at 12. The next text has no
  // ";" on the line, so nothing is found.
  EXPECT_EQ(typed_comment(u"(a)\n; typing", 12), (Range{4, 8})) << "typing inside a comment";
  EXPECT_FALSE(typed_comment(u"(a)\n typing", 11).found());
  EXPECT_EQ(std::u16string(operator_word(u"(define (f) 1)", {0, 14})), u"define");
  EXPECT_EQ(std::u16string(operator_word(u"(now)", {0, 5})), u"now") << "a word that ends the form";
}

std::vector<std::string> NAMES = {"car", "cdr", "def", "define", "define-macro", "definec", "display"};

// Types Tab over `text` with the caret at its end as often as `tabs` and
// answers the words before the caret after each.
std::vector<std::u16string> tabs(std::u16string text, int count, const std::vector<std::string>& names,
                                 std::vector<std::string>* logs = nullptr) {
  // One state serves the whole series of Tabs; with a fresh one each time, the cycle could not
  // move on.
  CompletionState state;
  std::vector<std::u16string> words;
  for (int i = 0; i < count; i++) {
    auto c = complete(text, text.size(), [&] { return names; }, state);
    // The edit must go into the text before the next Tab, since that call works on the text as it
    // now stands.
    if (c && c->edit) text.replace(c->edit->location, c->edit->length, c->edit->text);
    if (c && logs) logs->push_back(c->logLine);
    // The word is whatever follows the last "(", so these texts need the word to stand right after
    // one.
    words.push_back(text.substr(text.rfind(u'(') + 1));
  }
  return words;
}

TEST(Completion, TabCompletesThenCyclesThroughTheCandidates) {
  const std::vector<std::string> names = {"car", "define", "define-macro", "definec", "display"};
  std::vector<std::string> logs;
  // The first Tab puts the common prefix, which happens to be a whole name. The next three go
  // through the candidates, the fifth restores the typed "def", and the sixth begins again.
  EXPECT_EQ(tabs(u"(def", 6, names, &logs),
            (std::vector<std::u16string>{u"define", u"define", u"define-macro", u"definec", u"def", u"define"}));
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs[0], "define define-macro definec") << "the candidates go to the log";
}

TEST(Completion, EdgeCases) {
  struct row {
    const char16_t* text;
    std::vector<std::string> names;
    std::vector<std::u16string> after;  // the word after each Tab
    const char* why;
  };
  // An empty prefix has nothing in common to put, so the first Tab leaves the word alone and the
  // second gives the first name. The typed word comes back after the last candidate.
  const row rows[] = {
      {u"(cd", {"car", "cdr"}, {u"cdr", u"cdr"}, "one candidate: put, and then nothing more"},
      {u"(", {"a", "b"}, {u"", u"a", u"b", u""}, "an empty prefix offers every name"},
      {u"(Ab", {"Abc", "Abd"}, {u"Ab", u"Abc", u"Abd", u"Ab"}, "the common prefix is the typed word"},
      {u"(x", {"xAb", "xab"}, {u"x", u"x"}, "a common prefix only without case: the word stays"},
      {u"(zz", {"car"}, {u"zz"}, "nothing matches"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    // The length of the expected list decides how often Tab is pressed.
    EXPECT_EQ(tabs(r.text, static_cast<int>(r.after.size()), r.names), r.after);
  }
  CompletionState state;
  EXPECT_FALSE(complete(u"def", 3, [] { return NAMES; }, state)) << "a word that starts the text is not completed";
}

TEST(Completion, TheNamesAreReadOnlyWhenTheCandidatesAreMadeAgain) {
  CompletionState state;
  int reads = 0;
  // Completion gets a function instead of a list, so the test can count how often the names are
  // fetched.
  const NameSnapshot names = [&] {
    reads++;
    return NAMES;
  };
  std::u16string text = u"(def";
  for (int i = 0; i < 5; i++) {
    auto c = complete(text, text.size(), names, state);
    // Each Tab must answer with a completion, even one without an edit, or the count of reads
    // below would prove nothing about cycling.
    ASSERT_TRUE(c);
    if (c->edit) text.replace(c->edit->location, c->edit->length, c->edit->text);
  }
  EXPECT_EQ(reads, 1) << "cycling uses the candidates kept";
}

}  // namespace
