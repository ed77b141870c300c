// Buffers, marks, keys and files without a display: marks follow their
// buffers, the last buffer is kept, Scheme code's replacements are checked,
// the key equivalents and Caps Lock texts, the clock, and saving and
// reading files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Editor/Buffers.h"
#include "Editor/Files.h"
#include "Editor/Keys.h"

namespace {

using namespace tlv::editor;
namespace fs = std::filesystem;

TEST(Marks, MarksFollowTheirBuffersWhenOneIsRemoved) {
  struct row {
    Mark before;
    size_t removed;
    Mark after;
    const char* why;
  };
  // Removing buffer 0 shifts buffer 2 to index 1, and the position 17 stays since the text is the
  // same. When the mark's own buffer goes, its position means nothing any more and is reset with
  // the index.
  const row rows[] = {
      {{2, 17}, 0, {1, 17}, "a later buffer moves down one: the mark shows the same code"},
      {{2, 17}, 2, {0, 0}, "the mark's own buffer: back to the start of buffer 0"},
      {{1, 5}, 3, {1, 5}, "an earlier buffer is untouched"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    MarkTable marks;
    // Only mark 3 is set; mark 4 keeps its default, to show that a removal leaves it valid.
    marks.set(3, r.before);
    marks.bufferRemoved(r.removed);
    EXPECT_EQ(marks.get(3), r.after);
    // In the first row buffer 0 itself is removed while mark 4 points there: its index must stay 0
    // and not drop below it.
    EXPECT_EQ(marks.get(4), Mark{}) << "untouched marks stay at the start of buffer 0";
  }
}

TEST(Buffers, RemovingShowsTheNeighbourAndKeepsTheLast) {
  struct row {
    size_t count, shown;
    // An index into the list after the removal, or nothing when the removal is refused.
    std::optional<size_t> after;
    const char* why;
  };
  // With three buffers and the first shown, index 0 afterwards is the former buffer 1. With the
  // last shown, index 2 no longer exists, so the view steps back to 1.
  const row rows[] = {
      {3, 2, 1, "the last of three: the one before"},
      {3, 0, 0, "the first: the one that moves into its place"},
      {1, 0, std::nullopt, "the only buffer stays"},
      {2, 5, std::nullopt, "no such buffer shown"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    const auto plan = plan_removal(r.count, r.shown);
    // Both must agree on whether there is a plan before either value is read; a refused removal
    // has nothing more to compare.
    ASSERT_EQ(plan.has_value(), r.after.has_value());
    if (plan) {
      EXPECT_EQ(plan->shownAfter, *r.after);
    }
  }
}

TEST(Buffers, ReplacementsAreChecked) {
  struct row {
    // Signed, so that a negative number from Scheme code reaches the check as it is and can be
    // quoted in the message.
    int64_t index, location, length;
    const char* error;  // empty: accepted
    const char* why;
  };
  // A range is accepted when it ends at or before the text's length: 10 + 0 = 10 passes, 8 + 3 =
  // 11 does not. With two buffers the indices are 0 and 1, so 2 is already too many.
  const row rows[] = {
      {0, 0, 3, "", "the first three characters"},
      {0, 10, 0, "", "an insertion at the end"},
      {1, 5, 2, "", "characters 5 and 6 of the second buffer"},
      {2, 0, 0, "there is no buffer 2 (the editor has 2)", "a buffer beyond the list"},
      {-1, 0, 0, "there is no buffer -1 (the editor has 2)", "a negative index"},
      {0, 11, 0, "the range (11, 0) lies outside buffer 0 of 10 characters", "beyond the text"},
      {0, 8, 3, "the range (8, 3) lies outside buffer 0 of 10 characters", "running past the end"},
      {0, -1, 1, "the range (-1, 1) lies outside buffer 0 of 10 characters", "a negative location"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(replacement_error(2, r.index, r.location, r.length, 10).value_or(""), r.error);
  }
}

// The item of the Editor menu that sends `action`.
const MenuItem* item_for(const std::vector<MenuItem>& menu, const std::string& action) {
  // The result points into the caller's list and is valid only as long as that list is.
  for (const MenuItem& i : menu)
    if (i.action == action) return &i;
  return nullptr;
}

TEST(Keys, TheEditorMenusKeyEquivalents) {
  // Held in a variable because item_for returns pointers into it; a temporary would be gone before
  // the checks.
  const std::vector<MenuItem> menu = editor_menu();
  struct row {
    const char* action;
    const char16_t* key;
    bool command, control;
    const char* why;
  };
  // The command flag stands for Alt and the control flag for Ctrl. Shift has no flag: it shows in
  // the key's case, so save has a small s and saveAs a capital one.
  const row rows[] = {
      {"TLV_evalToOuterExpr:", u"\r", true, false, "Alt+Return: the top-level form"},
      {"TLV_evalExpr:", u"\r", false, true, "Ctrl+Return: the innermost expression"},
      {"TLV_setTLVMarkThree:", u"3", true, true, "Alt+Ctrl+3 sets mark 3"},
      {"TLV_moveToTLVMarkZero:", u"0", false, true, "Ctrl+0 goes to mark 0"},
      {"TLV_evalTLVMarkNine:", u"9", true, false, "Alt+9 evaluates mark 9"},
      {"TLV_nextBuffer:", u"\uF703", true, false, "Alt+Right"},
      {"TLV_previousBuffer:", u"\uF702", true, false, "Alt+Left"},
      {"open:", u"o", true, false, "Alt+O"},
      {"save:", u"s", true, false, "Alt+S"},
      {"saveAs:", u"S", true, false, "Alt+Shift+S"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    const MenuItem* i = item_for(menu, r.action);
    // The item is dereferenced below, so an absent one must end the test.
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->key, r.key);
    EXPECT_EQ(i->command, r.command);
    EXPECT_EQ(i->control, r.control);
  }
  // These actions need only be present; their keys are covered by the search for duplicates below.
  for (const char* action : {"TLV_rotateSchemeInterpreter:", "resetClock:", "TLV_selectExpr:", "TLV_selectToOuterExpr:",
                             "TLV_formatCode:", "TLV_normalNewLine:", "TLV_complete:", "addBuffer:", "removeBuffer:",
                             "copy:", "pasteAsPlainText:"})
    EXPECT_NE(item_for(menu, action), nullptr) << action << " is in the menu";
  // Compares each pair of items once. Two items clash only if key, command and control are all
  // equal, so Alt+3 and Ctrl+3 may stand side by side, and so may s and S. Items without a key are
  // passed over.
  for (size_t a = 0; a < menu.size(); a++) {
    for (size_t b = a + 1; b < menu.size(); b++) {
      const bool same = !menu[a].key.empty() && menu[a].key == menu[b].key && menu[a].command == menu[b].command &&
                        menu[a].control == menu[b].control;
      EXPECT_FALSE(same) << menu[a].action << " and " << menu[b].action << " share a key";
    }
  }
}

TEST(Keys, TheThirtyMarkActions) {
  size_t marks = 0;
  // Walks the whole menu and counts the items whose action mark_action recognises: set, move to
  // and evaluate for marks 0 to 9 make 3 x 10 = 30.
  for (const MenuItem& i : editor_menu())
    if (auto m = mark_action(i.action)) {
      marks++;
      // The key is the mark's own digit: mark 7 gives u'0' + 7 = u'7'.
      EXPECT_EQ(i.key, std::u16string(1, static_cast<char16_t>(u'0' + m->mark))) << i.action;
    }
  EXPECT_EQ(marks, 30u);
  EXPECT_EQ(mark_action("TLV_evalTLVMarkSeven:"), (MarkAction{MarkAction::Kind::evaluate, 7}));
  EXPECT_EQ(mark_action("TLV_setTLVMarkZero:"), (MarkAction{MarkAction::Kind::set, 0}));
  // Marks end at Nine, and the closing colon belongs to the action's name, so both of these are
  // refused.
  EXPECT_FALSE(mark_action("TLV_setTLVMarkTen:"));
  EXPECT_FALSE(mark_action("TLV_setTLVMarkZero"));
}

TEST(Keys, CapsLockTextsAreSchemeCharacters) {
  struct row {
    unsigned key;
    const char16_t* down;  // the characters of the key-down
    const char16_t* up;    // and of the key-up
    const char* downText;  // empty: nothing sent
    const char* upText;
    const char* why;
  };
  // In the second row the key gives an opening parenthesis going down and a 9 coming up, as when
  // Shift is let go first. The key-up must still name the parenthesis, or the Scheme code would
  // see a release of a character that was never pressed.
  const row rows[] = {
      {38, u"A", u"A", "(io:caps-key-down #\\a)\n", "(io:caps-key-up #\\a)\n", "a, as the key gives it without Caps Lock"},
      {18, u"(", u"9", "(io:caps-key-down #\\()\n", "(io:caps-key-up #\\()\n", "the key-up sends the key-down's character"},
      {114, u"\uF703", u"\uF703", "", "", "an arrow's private-use code sends nothing"},
      {30, u"ab", u"ab", "", "", "several characters send nothing"},
      {9, u"\x1b", u"\x1b", "", "", "Escape sends nothing"},
      {47, u"é", u"é", "", "", "a letter beyond ASCII, which the reader refuses after #\\"},
      {65, u" ", u" ", "(io:caps-key-down #\\ )\n", "(io:caps-key-up #\\ )\n", "the space bar"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    // A new object for each row, so that no key-down remembered from an earlier row can answer for
    // this one.
    CapsKeys keys;
    EXPECT_EQ(keys.down(r.key, r.down).value_or(""), r.downText);
    // Must come after the down call, whose character it repeats.
    EXPECT_EQ(keys.up(r.key, r.up).value_or(""), r.upText);
  }
}

TEST(Keys, TheClockShowsHoursMinutesAndSecondsOfTheSampleClock) {
  struct row {
    // Both count samples, not seconds; the offset is the time of the last reset.
    uint64_t time, offset;
    const char* title;
    const char* why;
  };
  const uint64_t rate = 44100;
  // First row: 25 x 3600 + 61 = 90061 seconds are 25 h 1 min 1 s, and 25 wraps to 01. Second row:
  // 3601.5 seconds less the offset of 3600 leave 1.5, shown as one whole second.
  const row rows[] = {
      {(25 * 3600 + 61) * rate, 0, "01:01:01", "25 h 1 min 1 s: the hours wrap at 24"},
      {(3600 + 1) * rate + rate / 2, 3600 * rate, "00:00:01", "since the last reset, whole seconds"},
      {0, 0, "00:00:00", "at the start"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(clock_title(r.time, r.offset, rate), r.title);
  }
  // A rate of 0 cannot be divided by, so the title stays at zero whatever the time is.
  EXPECT_EQ(clock_title(100, 0, 0), "00:00:00") << "no rate yet";
}

TEST(Files, TheSaveFormIsChosenByTheExtension) {
  struct row {
    const char* path;
    SaveTarget target;
    const char* why;
  };
  // The path can change along with the form: an unknown extension is kept and .scm added, so b.txt
  // becomes b.txt.scm. Only the part after the last slash is searched, so the dot in /a.d/b does
  // not count.
  const row rows[] = {
      {"/a/b.scm", {"/a/b.scm", SaveKind::plain}, "scm"},
      {"/a/b", {"/a/b.scm", SaveKind::plain}, "no extension: scm"},
      {"/a/b.txt", {"/a/b.txt.scm", SaveKind::plain}, "another extension: .scm appended"},
      {"/a/b.rtf", {"/a/b.rtf", SaveKind::rtf}, "rtf"},
      {"/a/b.rtfd", {"/a/b.rtfd", SaveKind::rtfd}, "rtfd"},
      {"/a/b.html", {"/a/b.html", SaveKind::html}, "html"},
      {"/a.d/b", {"/a.d/b.scm", SaveKind::plain}, "a dot in a folder's name is no extension"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(save_target(r.path), r.target);
  }
}

std::string read(const fs::path& p) {
  // Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty
  // string, the same as an empty file.
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Files, WritesAreWholeOrNothing) {
  // A writable array, because mkdtemp puts the folder's real name in place of the X's.
  char folder[] = "/tmp/tlv-editor-files-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const fs::path file = fs::path(folder) / "a.scm";
  // An empty answer means success; otherwise it is the error's text.
  EXPECT_EQ(write_file_atomically(file, "(car 1)\n"), "");
  EXPECT_EQ(read(file), "(car 1)\n");
  // Changes the mode between the two writes, so that the second one has permissions to carry over
  // to the replaced file.
  chmod(file.c_str(), 0640);
  const std::string utf8 = "caf\xC3\xA9 \xCE\xBB";
  EXPECT_EQ(write_file_atomically(file, utf8), "");
  EXPECT_EQ(read(file), utf8) << "replaced whole";
  struct stat st {};
  stat(file.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the file keeps its permissions";
  // The parent folder does not exist, so the write must fail, and its message must name the path.
  const std::string refused = write_file_atomically(fs::path(folder) / "no-such-folder" / "b.scm", "x");
  EXPECT_NE(refused.find("no-such-folder"), std::string::npos) << refused;
  size_t left = 0;
  // Each entry other than a.scm adds 1, so a temporary file left in this folder by any of the
  // writes is counted.
  for (auto& e : fs::directory_iterator(folder)) left += e.path().filename() != "a.scm";
  EXPECT_EQ(left, 0u) << "no temporary file is left";
  fs::remove_all(folder);
}

TEST(Files, FileBytesAsText) {
  struct row {
    std::string bytes;
    std::u16string text;
    const char* why;
  };
  // In the last row E9 would begin a longer UTF-8 sequence but the text ends there, so the bytes
  // are no UTF-8 and each is taken as one Latin-1 character, E9 as U+00E9.
  const row rows[] = {
      {"(a)", u"(a)", "ASCII"},
      {"caf\xC3\xA9 \xCE\xBB", u"café λ", "UTF-8"},
      {"\xEF\xBB\xBF(a)", u"(a)", "a byte-order mark is dropped"},
      {"caf\xE9", u"café", "no UTF-8: Latin-1, no byte lost"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(decode_file_text(r.bytes), r.text);
  }
}

TEST(Files, TheHtmlFormEscapesAndColours) {
  const std::u16string text = u"(define x \"<é&>\")";
  // Each run is a start and a length in the source text, then red, green and blue. Start 1, length
  // 6 is define; start 10, length 6 is the string with its quotes. The positions count characters
  // before escaping, though a single & grows to five in the output.
  const std::string html = coloured_html("a.html", text, {{{1, 6}, 153, 0, 0}, {{10, 6}, 128, 0, 255}});
  // The colours appear in hexadecimal: 153, 0, 0 becomes 990000 and 128, 0, 255 becomes 8000ff.
  // Text outside the runs stays without a span, and the letter beyond ASCII is written by its
  // number, 233.
  EXPECT_NE(html.find("<pre>(<span style=\"color: #990000\">define</span> x "
                      "<span style=\"color: #8000ff\">&quot;&lt;&#233;&amp;&gt;&quot;</span>)</pre>"),
            std::string::npos)
      << html;
}

}  // namespace
