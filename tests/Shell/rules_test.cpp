// The shell's decisions without a display: how the program runs, the
// preferences' version rounding and migrations, the default lists, window
// frames and the splash window's place, and the help text with its HTML.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Shell/ShellRules.h"

namespace {

using namespace tlv::shell;

TEST(ShellRules, ModeIsDecidedByTheFlagsAndTheDisplay) {
  struct row {
    bool headless, windows, display;
    Mode mode;
    const char* why;
  };
  // The same missing display gives headless without a flag but refuse with --windows: the flag
  // turns a fallback into an error.
  const row rows[] = {
      {false, false, true, Mode::windowed, "a display opens: windows"},
      {false, false, false, Mode::headless, "no display: headless, as a server"},
      {true, false, true, Mode::headless, "--headless wins over a display"},
      {false, true, true, Mode::windowed, "--windows with a display"},
      {false, true, false, Mode::refuse, "--windows insists: no display is an error"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(choose_mode(r.headless, r.windows, r.display), r.mode);
  }
}

TEST(ShellRules, MigrationsByTheStoredVersion) {
  struct row {
    float stored;  // 0: no version read
    bool reaper, frames, queue, forms;
    const char* why;
  };
  // The rows pin each limit only between two versions: frames and queue stop applying somewhere
  // above 1.2 and no later than 2.4, specialForms above 2.4 and no later than 2.5.
  const row rows[] = {
      {0.0f, true, true, true, true, "no file: every migration"},
      {1.2f, false, true, true, true, "1.2: all but the one below 1.17"},
      {2.4f, false, false, false, true, "2.4: only the special forms of 14"},
      {2.4999f, false, false, false, false, "2.4999 rounds to 2.5: none"},
      {2.5f, false, false, false, false, "2.5: none"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    // Rounding has to come first: taken as it is, 2.4999 could count as older than 2.5 and bring
    // the special forms migration back.
    const Migrations m = migrations_for(rounded_version(r.stored));
    EXPECT_EQ(m.reaper, r.reaper);
    EXPECT_EQ(m.frames, r.frames);
    EXPECT_EQ(m.queue, r.queue);
    EXPECT_EQ(m.specialForms, r.forms);
  }
  // 2.5 has an exact float form, so plain equality is enough.
  EXPECT_EQ(rounded_version(2.4999f), 2.5f);
}

TEST(ShellRules, DefaultListsSplitAtEverySingleSpace) {
  // A text with n spaces gives n + 1 names, so 21 keywords mean 20 spaces. A doubled or trailing
  // space added to one of these lists changes its count.
  EXPECT_EQ(split_at_spaces(DEFAULT_SCHEME_KEYWORDS).size(), 21u);
  EXPECT_EQ(split_at_spaces(DEFAULT_SPECIAL_FORMS).size(), 13u);
  const auto migrated = split_at_spaces(MIGRATION_SPECIAL_FORMS);
  ASSERT_EQ(migrated.size(), 14u);
  EXPECT_EQ(migrated[2], "letzone");
  const auto zolt = split_at_spaces(default_zolt_keywords());
  ASSERT_EQ(zolt.size(), 172u) << "171 words and one empty name after the last space";
  EXPECT_EQ(zolt.front(), "clear-canvas");
  EXPECT_EQ(zolt.back(), "");
  EXPECT_EQ(split_at_spaces("a  b"), (std::vector<std::string>{"a", "", "b"}));
}

TEST(ShellRules, WindowFrames) {
  // The editor starts at 225, 15 past the end of the log rectangle at 10 + 200 = 210, and ends at
  // 225 + 585 = 810, within the 900.
  EXPECT_EQ(default_editor_frame(900), (Rect{10, 225, 700, 585})) << "a screen 900 points high";
  EXPECT_EQ(default_log_frame(), (Rect{10, 10, 700, 200}));
  EXPECT_EQ(log_window_frame({10, 10, 700, 200}).width, 720) << "the log window is 20 wider than its rectangle";
  // Horizontally it is centred and the half point is kept: (1440 − 507) / 2 = 466.5. Vertically it
  // is not: centring would give (900 − 276) / 2 = 312, and 357 is 45 more.
  const auto [x, y] = splash_origin(1440, 900, 507, 276);
  EXPECT_DOUBLE_EQ(x, 466.5);
  EXPECT_DOUBLE_EQ(y, 357);
}

TEST(ShellRules, HelpTextOfAnEntry) {
  HelpEntry e;
  e.name = "io:log";
  e.shortText = "writes a text";
  e.longLines = std::vector<std::string>{"one", "two"};
  // The argument with an empty name gets no line in the expected text.
  e.arguments = {{"text", "what to write"}, {"", "hidden"}};
  e.returns = "#t";
  e.examples = {"(io:log \"x\")"};
  e.related = "a b/c d?";
  std::string all;
  std::vector<std::string> links;
  // With both flags true the text ends with the examples and the way back to the index; with both
  // false, as for the bare entry below, it has neither.
  for (const HelpRun& r : help_runs(e, true, true)) {
    all += r.text;
    if (!r.link.empty()) links.push_back(r.link);
  }
  EXPECT_EQ(all,
            "io:log\nwrites a text\n\nDescription:\none\ntwo\n\nArguments:\n           text -- what to write\n"
            "\nReturns: #t\n\nRelated: a b/c d? \n\nExamples:\n(io:log \"x\")\n\n\nBack to index");
  EXPECT_EQ(links, (std::vector<std::string>{"a.html", "bdivc.html", "dqmark.html", "../func_index.html"}));

  // Only the name is set. The short text, description and return value then print (null), while a
  // missing related list drops its whole line.
  HelpEntry bare;
  bare.name = "x";
  std::string text;
  for (const HelpRun& r : help_runs(bare, false, false)) text += r.text;
  EXPECT_EQ(text, "x\n(null)\n\nDescription:\n(null)\n\nArguments:\n\nReturns: (null)\n")
      << "missing entries print the platform's text for nil; no examples unless asked";
}

TEST(ShellRules, HtmlIsAsciiWithItsSpecialCharactersEscaped) {
  struct row {
    std::string text, html;
    const char* why;
  };
  // The numbers are code points in decimal: C3 A9 is 3 · 64 + 41 = 233. A lone C3 has no second
  // byte to join, so it comes out as its own value, 195.
  const row rows[] = {
      {"a & b < c > d \"e\"", "a &amp; b &lt; c &gt; d &quot;e&quot;", "the four special characters"},
      {"caf\xC3\xA9", "caf&#233;", "two-byte UTF-8"},
      {"\xE2\x86\x92 \xF0\x9F\x8E\xB5", "&#8594; &#127925;", "three and four bytes"},
      {"\xC3", "&#195;", "a cut sequence keeps its byte"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(html_escape(r.text), r.html);
  }
  // The title is escaped, but the link goes into href with its question mark as given, so a name
  // must be turned into a file name before it gets here.
  const std::string page = help_html("a<b", {{HelpStyle::body, "x", "p?.html"}}, "#000000", "#000001", "#000002");
  EXPECT_NE(page.find("<title>a&lt;b</title>"), std::string::npos);
  EXPECT_NE(page.find("<a href=\"p?.html\">x</a>"), std::string::npos);
  // Where char is signed, a byte such as 0xC3 is negative and would pass as less than 0x80; the
  // cast makes it 195.
  for (char c : page) EXPECT_LT(static_cast<unsigned char>(c), 0x80u);
  EXPECT_EQ(help_file_name("a/b?"), "adivbqmark");
}

}  // namespace
