// The system, file, clock, memory-zone and log natives through evaluation
// requests, as tables of calls and results.
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>

#include "../SchemeInterface/ProcessFixture.h"
#include "AUHost/AUHost.h"
#include "NativeScheme/NativeScheme.h"
#include "platform/memzone/MemoryZone.h"

namespace tlv_test {
namespace {

// A block of a zone of its own holding "zone bytes", for the copy native.
cell* zone_block(scheme* sc, cell*) {
  // Eleven bytes are the ten characters of "zone bytes" and the closing NUL, which block_text
  // needs to find the end of the text.
  auto* block = static_cast<char*>(tlv::MemoryZone::create()->allocate(11));
  std::memcpy(block, "zone bytes", 11);
  return mk_cptr(sc, block);
}
// Reads the block as a C string up to its NUL, so a copy that lost the terminator or changed a
// character would not give the expected text.
cell* block_text(scheme* sc, cell* args) { return mk_string(sc, static_cast<char*>(cptr_value(car(args)))); }

// The natives' "~" is a folder of the test's: no test touches the real home.
class SystemNativesTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    folder = make_temp_dir("files");
    // The home folder sits one level down so that a test can ask to delete the folder holding it,
    // and can name a move target beside it, while staying inside folders made for the test.
    homeParent = make_temp_dir("home");
    home = homeParent / "home";
    std::filesystem::create_directories(home);
    const char* real = std::getenv("HOME");
    // The value is copied because setenv may invalidate the pointer getenv returned. An unset HOME
    // is kept apart from an empty one, so TearDown can restore either state exactly.
    savedHome = real ? std::optional<std::string>(real) : std::nullopt;
    setenv("HOME", home.c_str(), 1);  // before the process's threads start
    // The offset is static and outlives a process, so it is zeroed before each test and again
    // afterwards; the clock test expects to start from 0.
    tlv::NativeScheme::CLOCK_OFFSET.store(0.0);
    // The two helper natives are added in the start-up callback, so requests can use them as soon
    // as the client is connected.
    p = startProcess("natives process", false, [](tlv::SchemeInterface& q) {
      q.addForeignFunc("test:zone-block", zone_block);
      q.addForeignFunc("test:block-text", block_text);
    });
    ASSERT_NE(p, nullptr);
    c = client(p);
  }
  void TearDown() override {
    c.reset();
    tlv::NativeScheme::CLOCK_OFFSET.store(0.0);
    ProcessTest::TearDown();  // the process's threads end first
    if (savedHome)
      setenv("HOME", savedHome->c_str(), 1);
    else
      unsetenv("HOME");
    // The error_code overload reports a failed removal through ec instead of throwing out of
    // TearDown.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::filesystem::remove_all(homeParent, ec);
  }
  void check(const std::vector<call_row>& rows) { check_calls(*c, rows); }
  // A Scheme string literal of a path in the test's folder.
  std::string in(const std::string& name) const { return "\"" + (folder / name).string() + "\""; }

  std::filesystem::path folder, homeParent, home;  // home: inside homeParent, a folder of its own
  // Empty when HOME was not set before the test.
  std::optional<std::string> savedHome;
  tlv::SchemeInterface* p = nullptr;
  std::unique_ptr<EvalClient> c;
};

TEST_F(SystemNativesTest, BinaryOperationsNamesAndBuffers) {
  char host[HOST_NAME_MAX + 1] = {};
  // One byte less than the zeroed buffer is offered, so the name ends in a NUL even if gethostname
  // cuts it short.
  gethostname(host, sizeof host - 1);
  // The operands are taken as 32-bit integers. 12 and 10 are 1100 and 1010 in binary, so "and"
  // gives 1000, which is 8, and "or" with 1 gives 1111, which is 15. 4294967296 is 2^32, whose low
  // 32 bits are all zero, while 2147483648 is 2^31, the sign bit alone, and so comes back
  // negative. With no arguments each operation answers its neutral value.
  check({
      {"(io:binary-or)", "0", "no arguments: 0"},
      {"(io:binary-and)", "-1", "no arguments: all 32 bits"},
      {"(io:binary-and 12 10)", "8", ""},
      {"(io:binary-or 12 10 1)", "15", "any number of arguments"},
      {"(io:binary-or -1 0)", "-1", "the sign is kept"},
      {"(io:binary-or 4294967296)", "0", "bits above 32 are lost"},
      {"(io:binary-or 2147483648)", "-2147483648", "bit 31 widens as the sign"},
      {"(io:binary-and 7.9 3)", "3", "a real counts truncated"},
      {"(io:binary-or \"x\")", "toplevel::*", "not a number: the accessor's error"},
      {"(sys:hostname)", std::string("\"") + host + "\"", "the host's name"},
      {"(string? (sys:get-scheme-str-buffer))", "#t", "the buffer's text"},
      {"(sys:run-applescript \"beep\")", "#f", "no AppleScript here"},
  });
  EXPECT_TRUE(LogCapture::get().waitFor("sys:run-applescript: AppleScript is not available on this platform"));
}

TEST_F(SystemNativesTest, FileNativesOnAFolder) {
  write_file(folder / "a.txt", "alpha");
  write_file(folder / "b.txt", "beta");
  write_file(folder / "full" / "inner.txt", "x");
  std::filesystem::create_directory(folder / "empty");
  // The rows share one folder and depend on their order. The refused move must leave a.txt in
  // place for the rename to c.txt, which is then deleted once with success and once without;
  // likewise "made" is created before the second attempt finds it there.
  check({
      {"(io:file-exists? " + in("a.txt") + ")", "#t", "a file"},
      {"(io:file-exists? " + in("full") + ")", "#t", "a directory"},
      {"(io:file-exists? " + in("none") + ")", "#f", "nothing there"},
      {"(io:directory-list " + in("empty") + ")", "\"\"", "empty: the empty string"},
      {"(io:directory-list " + in("full") + ")", "\"inner.txt\"", "one name, no line end after it"},
      {"(io:directory-list " + in("a.txt") + ")", "#f", "a plain file is no directory"},
      {"(io:directory-list " + in("none") + ")", "#f", "no such directory"},
      {"(io:move-file " + in("a.txt") + " " + in("b.txt") + ")", "#f", "the destination exists"},
      {"(io:move-file " + in("a.txt") + " " + in("c.txt") + ")", "#t", "renamed"},
      {"(io:move-file " + in("none") + " " + in("d.txt") + ")", "#f", "no source"},
      {"(io:make-directory " + in("made") + ")", "#t", "one directory"},
      {"(io:make-directory " + in("made") + ")", "#f", "it exists"},
      {"(io:make-directory " + in("no/parent") + ")", "#f", "its parent does not exist"},
      {"(io:delete-file " + in("full") + ")", "#t", "a directory with its contents"},
      {"(io:delete-file " + in("c.txt") + ")", "#t", "a file"},
      {"(io:delete-file " + in("c.txt") + ")", "#f", "already gone"},
      {"(io:file-exists? 5)", "toplevel::*", "not a string: the accessor's error"},
  });
  // Reads the whole file back: a move that replaced its destination would leave "alpha" here.
  std::ifstream b(folder / "b.txt");
  std::string kept((std::istreambuf_iterator<char>(b)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "beta") << "a refused move leaves the destination as it was";
  EXPECT_FALSE(std::filesystem::exists(folder / "full"));
  EXPECT_TRUE(std::filesystem::is_directory(folder / "made"));
  EXPECT_TRUE(LogCapture::get().waitFor("Directory does not exist"));
}

// Every path native refuses a path holding a NUL byte with an error line and
// #f, touching nothing: the system calls would act on the part before the NUL.
TEST_F(SystemNativesTest, PathsHoldingANulByteAreRefused) {
  // Empties the folder and builds it anew, so damage done by one failing row cannot make the
  // following rows fail or pass wrongly.
  const auto lay_out = [this] {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) std::filesystem::remove_all(entry.path());
    write_file(folder / "victim", "keep");
    write_file(folder / "dir" / "inner", "");
  };
  // Sums up the folder as a set of relative paths plus one entry for the victim's text: here
  // "dir", "dir/inner", "victim" and "victim holds keep". One comparison then catches a deletion,
  // a move, a new entry or changed contents. If the victim were gone, its path would be missing
  // and the last entry would end after "holds ".
  const auto tree = [this] {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
      names.insert(std::filesystem::relative(entry.path(), folder).string());
    std::ifstream victim(folder / "victim");
    names.insert("victim holds " + std::string(std::istreambuf_iterator<char>(victim), {}));
    return names;
  };
  lay_out();
  const std::set<std::string> before = tree();
  const std::filesystem::path here = std::filesystem::current_path();
  struct row {
    std::string request;
    const char* native;
    const char* why;
  };
  // The doubled backslash leaves the escape in the request text, and the Scheme reader turns it
  // into the NUL, so the request itself holds none. Each path is chosen so that the part before
  // the NUL would work: "victim\x00.bak" cut short names the existing file, and the last row's
  // path cut short names the test folder itself, which io:cwd could enter.
  const row rows[] = {
      {"(io:delete-file " + in("victim\\x00.bak") + ")", "io:delete-file", "the victim would be deleted"},
      {"(io:file-exists? " + in("victim\\x00.bak") + ")", "io:file-exists?", "the victim would be found"},
      {"(io:move-file " + in("victim\\x00.bak") + " " + in("moved") + ")", "io:move-file", "source: the victim would move"},
      {"(io:move-file " + in("victim") + " " + in("moved\\x00.bak") + ")", "io:move-file",
       "destination: the victim would move to \"moved\""},
      {"(io:directory-list " + in("dir\\x00.bak") + ")", "io:directory-list", "the folder would be listed"},
      {"(io:make-directory " + in("made\\x00.bak") + ")", "io:make-directory", "\"made\" would be made"},
      {"(io:cwd " + in("\\x00.bak") + ")", "io:cwd", "the working directory would change"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    lay_out();
    // The working directory belongs to the whole program, so it is put back before each row in
    // case an earlier one changed it.
    std::filesystem::current_path(here);
    // Cleared after the folder is laid out and just before the request, so the error lines
    // gathered below belong to this row.
    LogCapture::get().clear();
    EXPECT_EQ(c->eval(r.request).value_or("<no reply>"), "#f") << r.request;
    std::vector<std::string> errors;
    for (const auto& line : LogCapture::get().lines())
      if (line.style == CPPBridge::Style::error) errors.push_back(line.text);
    // Comparing the whole list demands exactly one error line, with the right native's name in it;
    // a second line would fail as surely as none.
    EXPECT_EQ(errors, std::vector<std::string>{":ERROR: " + std::string(r.native) + ": the path holds a NUL byte\n"});
    EXPECT_EQ(tree(), before);
    EXPECT_EQ(std::filesystem::current_path(), here);
  }
  // The last row is the io:cwd one, so the loop's own reset would come too late if that row
  // changed the directory.
  std::filesystem::current_path(here);
}

// "/" becomes "div" and then "?" becomes "qmark", over every byte of the
// string. The replies are the byte values, so NUL bytes show (the empty list
// prints as NIL).
TEST_F(SystemNativesTest, ValidateFilenameMapsEveryByte) {
  // Walks from the last index down to 0 and puts each value at the front, which leaves the list in
  // string order: "ab" gives (97 98). The reply to a define is the defined name.
  ASSERT_EQ(c->eval("(define (bytes s) (let loop ((i (- (string-length s) 1)) (out '()))"
                    " (if (< i 0) out (loop (- i 1) (cons (char->integer (string-ref s i)) out)))))"),
            "bytes");
  struct row {
    const char* name;  // Scheme string literal text
    std::string mapped;
    const char* why;
  };
  // The results holding NUL bytes are built with an explicit length, since a string made from a
  // bare literal would stop at the first NUL. For a, NUL, slash, b, question mark that is 1 + 1 +
  // 3 + 1 + 5 = 11 bytes.
  const row rows[] = {
      {"a/b?c", "adivbqmarkc", "slash, then question mark"},
      {"//??", "divdivqmarkqmark", "every occurrence"},
      {"", "", "empty"},
      {"///", "divdivdiv", "only slashes"},
      {"/?", "divqmark", "adjacent, slash first"},
      {"plain.txt", "plain.txt", "nothing to replace"},
      {"a\\x00/b?", std::string("a\0divbqmark", 11), "after a NUL byte the name goes on"},
      {"\\x00\\x00", std::string("\0\0", 2), "only NUL bytes"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    std::string expected = "(";
    // Builds the list as Scheme prints it. A space goes before every number but the first, which
    // is the one added while the text is still just "(". The row "/?" becomes (100 105 118 113 109
    // 97 114 107). Reading the bytes as unsigned keeps them in 0 to 255, as char->integer is
    // expected to give them.
    for (const unsigned char ch : r.mapped) expected += (expected.size() > 1 ? " " : "") + std::to_string(ch);
    expected = r.mapped.empty() ? "NIL" : expected + ")";
    EXPECT_EQ(c->eval(std::string("(bytes (io:validate-filename \"") + r.name + "\"))").value_or("<no reply>"), expected);
  }
  // A million characters: 400000 slashes, 200000 question marks, 400000 others.
  const std::string million = "(string-length (io:validate-filename (string-append (make-string 400000 #\\/)"
                              " (make-string 200000 #\\?) (make-string 400000 #\\a))))";
  // The name grows from 1000000 to 2600000 characters: 1200000 from the slashes, 1000000 from the
  // question marks and the 400000 that stay.
  EXPECT_EQ(c->eval(million).value_or("<no reply>"), std::to_string(400000 * 3 + 200000 * 5 + 400000));
}

TEST_F(SystemNativesTest, DirectoryListNamesEveryEntryOnce) {
  for (const char* name : {"one", "two", "three"}) write_file(folder / name, "");
  std::string got = c->eval("(io:directory-list " + in("") + ")").value_or("");
  // The reply is a printed string with its quotes. Without this check an empty reply would make
  // the length below wrap round; "#f" passes it but leaves no names and fails the comparison.
  ASSERT_GE(got.size(), 2u);
  std::istringstream lines(got.substr(1, got.size() - 2));
  // A directory is listed in no fixed order, so the names are compared as a set.
  std::set<std::string> names;
  for (std::string line; std::getline(lines, line);) names.insert(line);
  EXPECT_EQ(names, (std::set<std::string>{"one", "two", "three"})) << got;
}

TEST_F(SystemNativesTest, TildeIsTheHomeFolder) {
  const std::filesystem::path made = home / ("tlv-tilde-" + std::to_string(getpid()));
  // The request keeps the tilde as typed, so the native has to expand it, while the test looks at
  // the same place through the full path in made.
  const std::string name = "\"~/" + made.filename().string() + "\"";
  check({
      {"(io:make-directory " + name + ")", "#t", "made under the home folder"},
      {"(io:file-exists? " + name + ")", "#t", ""},
      {"(io:delete-file " + name + ")", "#t", ""},
  });
  EXPECT_FALSE(std::filesystem::exists(made));
}

// A delete or move of a folder that holds the user's files as a whole is
// refused with an error line naming the path, however the path spells it;
// everything below those folders, and a link to one, may go.
TEST_F(SystemNativesTest, TheHomeAndLibraryFoldersAreNeverRemovedOrMovedWhole) {
  write_file(home / "notes.txt", "keep");
  write_file(home / "Library" / "prefs" / "one", "keep");
  write_file(userLibrary / "code.scm", "keep");
  // The expected lines spell the path with the tilde expanded but otherwise as it was given: "~/"
  // is reported with its trailing slash and "~/Library/prefs/.." with its dots, not in a resolved
  // form.
  const std::string h = home.string(), lib = home.string() + "/Library";
  struct row {
    std::string request;
    std::string error;  // the error line, or empty when the call succeeds
    const char* why;
  };
  const auto refused = [](const char* native, const std::string& path, const char* what) {
    return ":ERROR: " + std::string(native) + ": refused: " + path + " is " + what + "\n";
  };
  // The refusals come first, while everything they name still exists. The last three rows succeed
  // and change the folders: they delete prefs, which the ".." row passes through, delete
  // notes.txt, and move code.scm out of the library.
  const row rows[] = {
      {"(io:delete-file \"~\")", refused("io:delete-file", h, "the home folder"), "\"~\": a typo away"},
      {"(io:delete-file \"~/\")", refused("io:delete-file", h + "/", "the home folder"), "a trailing slash"},
      {"(io:delete-file \"~/Library/prefs/..\")", refused("io:delete-file", lib + "/prefs/..", "the user's library folder"),
       "a way round through a folder below it"},
      {"(io:delete-file \"" + userLibrary.string() + "\")",
       refused("io:delete-file", userLibrary.string(), "the user's library folder"), "the process's library folder"},
      {"(io:delete-file \"" + homeParent.string() + "\")",
       refused("io:delete-file", homeParent.string(), "a folder holding the home folder"), "what holds the home folder"},
      // Only a move of the root: the system refuses it too, so no fault
      // here could remove anything.
      {"(io:move-file \"//\" \"" + (folder / "root").string() + "\")", refused("io:move-file", "//", "the root folder"),
       "the root, spelt twice"},
      {"(io:move-file \"~\" \"" + (homeParent / "moved").string() + "\")", refused("io:move-file", h, "the home folder"),
       "moved away whole"},
      {"(io:move-file \"~/Library\" \"~/Old\")", refused("io:move-file", lib, "the user's library folder"),
       "the library moved away"},
      {"(io:delete-file \"~/Library/prefs\")", "", "a folder below the library"},
      {"(io:delete-file \"~/notes.txt\")", "", "a file in the home folder"},
      {"(io:move-file \"" + (userLibrary / "code.scm").string() + "\" \"~/code.scm\")", "", "a file out of the library"},
  };
  // The link stands in the test's folder, outside the home folder it points to, and is used after
  // the table has run.
  std::filesystem::create_directory_symlink(home, folder / "link");
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    LogCapture::get().clear();
    EXPECT_EQ(c->eval(r.request).value_or("<no reply>"), r.error.empty() ? "#t" : "#f") << r.request;
    std::vector<std::string> errors;
    for (const auto& line : LogCapture::get().lines())
      if (line.style == CPPBridge::Style::error) errors.push_back(line.text);
    // A row that succeeds must log no error line at all, and a refused one exactly its own.
    EXPECT_EQ(errors, r.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.error});
    // Checked after every row, so a folder lost by a wrongly accepted request is reported under
    // the row that did it.
    EXPECT_TRUE(std::filesystem::is_directory(home / "Library"));
    EXPECT_TRUE(std::filesystem::is_directory(userLibrary));
  }
  // The three accepted requests must have taken effect, not merely answered #t: prefs went with
  // the file inside it, and code.scm arrived under its new path.
  EXPECT_FALSE(std::filesystem::exists(home / "Library" / "prefs"));
  EXPECT_FALSE(std::filesystem::exists(home / "notes.txt"));
  EXPECT_TRUE(std::filesystem::exists(home / "code.scm"));
  EXPECT_EQ(c->eval("(io:delete-file \"" + (folder / "link").string() + "\")").value_or(""), "#t")
      << "a link to the home folder goes, not what it names";
  // The moved file is still reached through the real home path, so deleting the link did not
  // follow it into the folder.
  EXPECT_TRUE(std::filesystem::exists(home / "code.scm"));
}

TEST_F(SystemNativesTest, WorkingDirectory) {
  const std::filesystem::path before = std::filesystem::current_path();
  // The search for the shown directory below must see lines from this test's own requests.
  LogCapture::get().clear();
  check({
      {"(io:cwd)", "#t", "shows it, changes nothing"},
      {"(io:cwd " + in("") + ")", "#t", "changed"},
      {"(io:cwd " + in("none") + ")", "#f", "no such folder"},
  });
  // Read after the refused change to "none", so it also shows that a failed io:cwd leaves the
  // directory set by the row before.
  const std::filesystem::path after = std::filesystem::current_path();
  // Restored before anything is compared: TearDown removes the test's folder, and the program must
  // not be left standing in it.
  std::filesystem::current_path(before);
  // Both sides are resolved because the temporary folder may be reached through a link, and the
  // system reports the real path.
  EXPECT_EQ(std::filesystem::canonical(after), std::filesystem::canonical(folder));
  bool shown = false;
  // The text must equal the path exactly, so a line end or any prefix would fail, as would another
  // style.
  for (const auto& line : LogCapture::get().lines())
    shown |= line.style == CPPBridge::Style::notification && line.text == before.string();
  EXPECT_TRUE(shown) << "the directory, in the notification colour, no line end";
}

TEST_F(SystemNativesTest, ClockWithAFixedOffsetAndDateTexts) {
  // tm_year counts from 1900 and tm_mon from 0, so this is midnight on 2 January 2001 in local
  // time; -1 lets mktime work out daylight saving. Taking off the 978307200 seconds between 1970
  // and 2001 gives 86400 in a UTC zone and 82800 one hour east of it, so the expected value is
  // computed, not fixed.
  tm local{};
  local.tm_year = 101;
  local.tm_mon = 0;
  local.tm_mday = 2;
  local.tm_isdst = -1;
  const double localDay = double(mktime(&local)) - 978307200.0;
  char day[32];
  // Printed with six decimals, the form in which the replies show a real.
  std::snprintf(day, sizeof day, "%f", localDay);
  // The rows build on each other: 5 is set, then -2.5 is added, leaving 2.5. The date rows after
  // that still answer 10 and 86400, since the offset does not enter into a date text; 01:00 at
  // +0100 is midnight UTC, one whole day after the start of 2001. The final, failing set must
  // leave 2.5 in place, because the comparison with the wall clock counts on it.
  check({
      {"(clock:get-offset)", "0.000000", "no offset yet"},
      {"(clock:set-offset 5)", "5", "answers its argument itself"},
      {"(clock:get-offset)", "5.000000", "read back as a real"},
      {"(clock:adjust-offset -2.5)", "2.500000", "the new offset"},
      {"(au:clock:get-offset)", "0.000000", "the audio host's offset is another"},
      {"(clock \"2001-01-01 00:00:10 +0000\")", "10.000000", "25 characters: the fixed form, no offset"},
      {"(clock:clock \"2001-01-02 01:00:00 +0100\")", "86400.000000", "the zone counts"},
      {"(clock \"2001-01-01 00:00:10+00\")", "#f", "22 characters: not read as the fixed form"},
      {"(clock \"2001-01-02\")", day, "a short text is a local date"},
      {"(clock \"next tuesday at noon\")", "#f", "not a date: an error line and #f"},
      {"(clock:set-offset \"x\")", "toplevel::*", "not a number"},
  });
  EXPECT_TRUE(LogCapture::get().waitFor("clock:clock: cannot read the date \"next tuesday at noon\""));
  const double before = tlv::AUHost::wallClock();
  // The reading is taken between two wall-clock readings, so its bounds hold however long the
  // request takes. The thousandth more than covers rounding to six decimals, and a missing reply
  // becomes 0, which falls below the lower bound.
  const double clock = std::stod(c->eval("(clock)").value_or("0"));
  const double after = tlv::AUHost::wallClock();
  EXPECT_GE(clock, before + 2.5 - 0.001);
  EXPECT_LE(clock, after + 2.5 + 0.001) << "the wall clock plus the offset";
  // Both names must apply the same offset: if one left it out, they would differ by about 2.5.
  // Half a second allows for the two being read one after the other.
  EXPECT_EQ(c->eval("(< -0.5 (- (clock) (clock:clock)) 0.5)").value_or(""), "#t");
}

// The argument counts seconds from 2001, so -978307200.5 + 978307200 is -0.5 in Unix time. 1e300
// fits no 64-bit count of seconds and ends in a Scheme error, where a refusal by the system
// answers #f.
TEST_F(SystemNativesTest, SystemTimeThatCannotBeSetIsReported) {
  // Half a second before 1970: the clock refuses it whatever the privilege.
  check({{"(sys:set-system-time -978307200.5)", "#f", "refused"},
         {"(sys:set-system-time 1e300)", "toplevel::*", "out of range"}});
  EXPECT_TRUE(LogCapture::get().waitFor("Error setting system time: "));
}

TEST_F(SystemNativesTest, MemoryZones) {
  // *objc-release* serves as a C pointer that is neither a zone nor a block. A pointer of the
  // wrong kind answers #f, while a value that is no pointer at all raises the accessor's error.
  // The copy is read back as text, so its contents are checked as well as the call's success.
  check({
      {"(cptr? (sys:create-mzone))", "#t", "a zone"},
      {"(sys:destrop-mzone (sys:create-mzone))", "#t", "destroyed"},
      {"(let ((z (sys:create-mzone))) (sys:destrop-mzone z) (sys:destrop-mzone z))", "#f", "twice: refused"},
      {"(sys:destrop-mzone (sys:default-mzone))", "#f", "the default zone stays"},
      {"(sys:destrop-mzone *objc-release*)", "#f", "a pointer that is no zone"},
      {"(sys:copy-to-dmzone *objc-release*)", "#f", "a pointer that is no block"},
      {"(test:block-text (sys:copy-to-dmzone (test:zone-block)))", "\"zone bytes\"", "copied"},
      {"(sys:destrop-mzone 5)", "toplevel::*", "not a C pointer"},
  });
  // Refusals all answer #f, so the log lines are what tell the default zone, a pointer that is no
  // zone and a pointer that is no block apart.
  EXPECT_TRUE(LogCapture::get().waitFor("sys:destrop-mzone: the default zone cannot be destroyed"));
  EXPECT_TRUE(LogCapture::get().waitFor("sys:destrop-mzone: the pointer is no memory zone"));
  EXPECT_TRUE(LogCapture::get().waitFor("sys:copy-to-dmzone: the pointer is no block of a memory zone"));
}

// A log window that records what it was asked.
class RecordingLogView : public CPPBridge::LogWindow {
 public:
  void clear() override { cleared++; }
  // Keeps the path as received and writes no file, so the test can see whether the native changed
  // it on the way.
  void writeToFile(const std::string& path) override { written.push_back(path); }
  int cleared = 0;
  std::vector<std::string> written;
};

TEST_F(SystemNativesTest, LogNatives) {
  // The text holds %s and %d on purpose: used as a format string it would not come out as written.
  // Standard error is captured around this one request, and the search includes the line end added
  // after the text.
  testing::internal::CaptureStderr();
  EXPECT_EQ(c->eval("(io:log \"100% of %s and %d\")").value_or(""), "#t");
  const std::string developerLog = testing::internal::GetCapturedStderr();
  EXPECT_NE(developerLog.find("100% of %s and %d\n"), std::string::npos) << "the text unchanged";

  // Runs while LOGVIEW is still null, the state of a run without a window.
  check({{"(sys:clear-log-view)", "#f", "headless: no window"}, {"(sys:write-log-view \"x.log\")", "#f", ""}});
  EXPECT_TRUE(LogCapture::get().waitFor("sys:clear-log-view: there is no log window in this run"));

  RecordingLogView view;
  tlv::NativeScheme::LOGVIEW.store(&view);
  check({{"(sys:clear-log-view)", "#t", "emptied"},
         {"(sys:write-log-view \"~/x.log\")", "#t", "written"},
         {"(sys:write-log-view \"x.log\\x00.bak\")", "#f", "a path holding a NUL byte"}});
  // The view lives on this test's stack, so the shared pointer must be cleared before the function
  // returns.
  tlv::NativeScheme::LOGVIEW.store(nullptr);
  // One call to clear and one path: the requests made before the view was set did not reach it,
  // and the path with the NUL was refused before the window was asked.
  EXPECT_EQ(view.cleared, 1);
  EXPECT_EQ(view.written, std::vector<std::string>{"~/x.log"}) << "the path is not expanded, nor one with a NUL used";
  EXPECT_TRUE(LogCapture::get().waitFor("sys:write-log-view: the path holds a NUL byte"));
}

}  // namespace
}  // namespace tlv_test
