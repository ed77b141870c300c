// The standard MIDI file natives through a process over TCP: the list form,
// the dictionary form as platform objects, writing a dictionary, and the
// error lines of files that cannot be read or made, of what is not a regular
// file and of paths that hold a NUL byte.
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "../ObjCBridge/BridgeFixture.h"
#include "MIDIFileFixture.h"

namespace tlv_test {
namespace {

// Scheme requests are evaluated in a running process, and both the replies and the error lines are
// compared with tables. The fixture first fills the resources folder with small MIDI files built
// byte by byte, a FIFO and a file of 100 000 notes, and defines a lookup helper in the process.
// The tests then read these files as lists and as dictionaries, write a dictionary out, and try
// paths that must be refused. Rows run in order through checkRows, so a later row may rely on a
// file that an earlier one wrote.
const unsigned char EOT[] = {0x00, 0xFF, 0x2F, 0x00};

// Takes its argument by value and returns the longer copy. The four bytes added are a delta time
// of 0 and the end-of-track meta event.
Bytes ended(Bytes events) {
  events.insert(events.end(), std::begin(EOT), std::end(EOT));
  return events;
}

struct native_row {
  std::string request;
  std::string reply;  // ending in '*': the reply only begins so
  std::string error;  // the error line written, "" for none, "*" for the evaluator's own
  const char* why;
};

class MIDIFileNativesTest : public BridgeProcessTest {
 protected:
  void SetUp() override {
    BridgeProcessTest::SetUp();
    // The process must be running before the helper at the end of this method can be defined in
    // it.
    startBridgeProcess();
    // Two notes at 384: 60 from 0 for 1/2, 62 from 1/2 for 1/4 (running status).
    write_bytes(path("two-notes.mid"),
                smf(0, 1, 384, {mtrk(ended({0, 0x90, 60, 100, 0x81, 0x40, 60, 0, 0, 62, 90, 0x60, 62, 0}))}));
    // A tempo track, a track with a program and one note, a track without events.
    write_bytes(path("three-tracks.mid"),
                smf(1, 3, 96,
                    {mtrk(ended({0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20})),
                     mtrk(ended({0, 0xC0, 7, 0, 0x90, 60, 100, 0x30, 0x80, 60, 0})), mtrk({})}));
    // Well formed apart from its division. With 0 ticks to a quarter note, no tick could be turned
    // into a time, so both reading forms must refuse it.
    write_bytes(path("division-0.mid"), smf(0, 1, 0, {mtrk(ended({}))}));
    // 100 000 note-ons in running status, none ended.
    Bytes held = {0, 0x90, 60, 100};
    // Starts at 1 because the first note is already there with its status byte. The remainder
    // keeps each pitch within 0 to 127: a byte of 128 or more would be taken for a status byte and
    // break the running status.
    for (int i = 1; i < 100000; i++) held.insert(held.end(), {0, static_cast<unsigned char>(i % 128), 100});
    // Not passed through ended, so this track also stops without an end-of-track event, and the
    // reader is still expected to accept it.
    write_bytes(path("held.mid"), smf(0, 1, 384, {mtrk(held)}));
    // Opening a FIFO for reading normally blocks until a writer appears, so a native that simply
    // opened it would hang the test instead of failing it.
    mkfifo(path("fifo").c_str(), 0600);
    // The value of a string key in an association list (the bare interpreter
    // has no assoc).
    c->eval("(define (entry key alist) (if (eq? (string->symbol key) (string->symbol (car (car alist))))"
            " (cdr (car alist)) (entry key (cdr alist))))");
  }

  std::string path(const std::string& name) const { return (resources / name).string(); }
  // Places the path in a Scheme string literal without escaping, so the path must hold no quote or
  // backslash.
  std::string quoted(const std::string& name) const { return "\"" + path(name) + "\""; }
  // The dictionary form of a file as an association list.
  std::string dictionary(const std::string& name) const {
    // A reply is text, so the dictionary is turned into a list inside the process, where entry can
    // pick out a key's value.
    return "(objc:nsdictionary->list (io:read-midi-file-data " + quoted(name) + "))";
  }

  void checkRows(const std::vector<native_row>& rows) {
    for (const native_row& row : rows) {
      SCOPED_TRACE(row.why);
      // Drops what earlier rows logged; the comparison below takes every error line in the log as
      // belonging to this row.
      LogCapture::get().clear();
      // A missing reply becomes a text that matches no row, so it fails as a mismatch and the
      // remaining rows still run.
      const std::string got = c->eval(row.request).value_or("<no reply>");
      EXPECT_TRUE(reply_matches(got, row.reply)) << row.request << " -> " << got;
      if (row.error == "*") continue;
      std::vector<std::string> errors;
      // Lines of other styles are passed over, so a note in the log does not fail a row.
      for (const auto& l : LogCapture::get().lines())
        if (l.style == CPPBridge::Style::error) errors.push_back(l.text);
      // The whole list is compared: a second error line fails the row just as a missing one does.
      // The prefix and the newline are added here, so rows hold the bare message.
      EXPECT_EQ(errors, row.error.empty() ? std::vector<std::string>{}
                                          : std::vector<std::string>{":ERROR: " + row.error + "\n"});
    }
  }
};

TEST_F(MIDIFileNativesTest, ReadingIntoTheListForm) {
  // In three-tracks.mid the division is 96 and the note lasts 0x30 = 48 ticks, hence 1/2. Its
  // three tracks give two entries: the note track, then four empty lists for the tempo track, and
  // nothing for the track without events.
  checkRows({
      {"(io:read-midi-file " + quoted("two-notes.mid") + ")", "(((0 1/2) (60 62) (100 90) (1/2 1/4)))", "",
       "one track: starts, pitches, velocities and durations as exact quarter notes"},
      {"(io:read-midi-file " + quoted("three-tracks.mid") + ")", "(((0) (60) (100) (1/2)) (NIL NIL NIL NIL))", "",
       "the last track first; a track of events without notes gives four empty lists; one without events none"},
      {"(io:read-midi-file " + quoted("missing.mid") + ")", "#f", "Bad MIDI File", "a file that is not there"},
      {"(io:read-midi-file " + quoted("division-0.mid") + ")", "#f", "Bad MIDI File", "division 0"},
      {"(io:read-midi-file \"" + resources.string() + "\")", "#f", "Bad MIDI File", "a folder"},
      {"(io:read-midi-file 5)", "toplevel::*", "*", "a path that is no string: the accessor's error"},
      {"(io:read-midi-file \"/dev/zero\")", "#f", "Bad MIDI File", "a device: refused, not read for ever"},
      {"(io:read-midi-file " + quoted("fifo") + ")", "#f", "Bad MIDI File", "a FIFO: refused, never waited on"},
      {"(io:read-midi-file \"" + path("two-notes.mid") + "\\x00.bak\")", "#f",
       "io:read-midi-file: the path holds a NUL byte", "the file before the NUL would be read"},
      {"(let ((t (car (io:read-midi-file " + quoted("held.mid") + ")))) (cons (length (car t)) (car (car (cdr (cdr (cdr t)))))))",
       "(100000 . 4)", "", "100 000 notes in running status never ended: four quarter notes each"},
  });
}

TEST_F(MIDIFileNativesTest, ReadingIntoTheDictionaryForm) {
  // The two keys run in parallel: three-tracks.mid has notes in one track only, so "trackdata"
  // holds one track and "pchangedata" one program, 7. The tempo track appears in neither.
  checkRows({
      {"(entry \"trackdata\" " + dictionary("three-tracks.mid") + ")", "(((0.000000 60 100 0.500000)))", "",
       "only tracks with notes, in file order; each note [start pitch velocity duration]"},
      {"(entry \"pchangedata\" " + dictionary("three-tracks.mid") + ")", "(7)", "", "the program of each such track"},
      {"(entry \"trackdata\" " + dictionary("two-notes.mid") + ")",
       "(((0.000000 60 100 0.500000) (0.500000 62 90 0.250000)))", "", "times as reals"},
      {"(entry \"pchangedata\" " + dictionary("two-notes.mid") + ")", "(0)", "", "no program change: 0"},
      {"(io:read-midi-file-data " + quoted("division-0.mid") + ")", "#f", "Bad MIDI File", "division 0"},
      {"(io:read-midi-file-data " + quoted("fifo") + ")", "#f", "Bad MIDI File", "a FIFO"},
      {"(io:read-midi-file-data \"" + path("two-notes.mid") + "\\x00\")", "#f",
       "io:read-midi-file-data: the path holds a NUL byte", "a path cut at its NUL"},
  });
}

// Files another tool made, in both forms: the list form as exact quarter
// notes, the last track first; the dictionary form with reals, only tracks
// with notes, and their programs.
TEST_F(MIDIFileNativesTest, FilesOfCsvmidiInBothForms) {
  // Checked in this test and not in SetUp, so that the other tests of the fixture run without the
  // tool.
  if (!midicsv_installed()) GTEST_SKIP() << "csvmidi (package midicsv) is not installed";
  TempFolder dir;
  // csvmidi works in its own temporary folder, and the bytes are then stored among the resources
  // under the name the requests use. If it fails, an empty file is stored and the rows below fail.
  write_bytes(path("f0-96.mid"), csvmidi(dir, CSV_FORMAT_0_AT_96));
  write_bytes(path("f1-384.mid"), csvmidi(dir, CSV_FORMAT_1_AT_384));
  write_bytes(path("f1-480.mid"), csvmidi(dir, CSV_FORMAT_1_AT_480));
  // The pedal makes the last note of f0-96.mid last 108 ticks, and 108 / 96 is 9/8, or 1.125 as a
  // real. In f1-384.mid the second note starts at 192 / 384 = 1/2.
  checkRows({
      {"(io:read-midi-file " + quoted("f0-96.mid") + ")", "(((0 1 2) (60 64 67) (100 90 80) (1 1 9/8)))", "",
       "format 0 at 96: the last note held by the pedal"},
      {"(entry \"trackdata\" " + dictionary("f0-96.mid") + ")",
       "(((0.000000 60 100 1.000000) (1.000000 64 90 1.000000) (2.000000 67 80 1.125000)))", "", "its notes"},
      {"(entry \"pchangedata\" " + dictionary("f0-96.mid") + ")", "(19)", "", "its program"},
      {"(io:read-midi-file " + quoted("f1-384.mid") + ")", "(((0 1/2) (48 52) (70 71) (1 1)) (NIL NIL NIL NIL))",
       "", "format 1 at 384: the note track first, then the tempo track"},
      {"(entry \"trackdata\" " + dictionary("f1-384.mid") + ")",
       "(((0.000000 48 70 1.000000) (0.500000 52 71 1.000000)))", "", "the tempo track has no notes"},
      {"(entry \"pchangedata\" " + dictionary("f1-384.mid") + ")", "(6)", "", "the last program of the track"},
      {"(io:read-midi-file " + quoted("f1-480.mid") + ")", "(((0 1/2) (72 72) (100 90) (1/2 1/2)) (NIL NIL NIL NIL))",
       "", "format 1 at 480: a track of a marker alone holds no events"},
      {"(entry \"trackdata\" " + dictionary("f1-480.mid") + ")",
       "(((0.000000 72 100 0.500000) (0.500000 72 90 0.500000)))", "", "the repeated pitch twice"},
      {"(entry \"pchangedata\" " + dictionary("f1-480.mid") + ")", "(40)", "", "its program"},
  });
}

// The system log names each dictionary made, by its address.
TEST_F(MIDIFileNativesTest, TheSystemLogNamesTheDictionary) {
  // Must exist before the request, as only output written after this point is captured.
  OutputCapture systemLog(stderr);
  EXPECT_EQ(c->eval("(objc? (io:read-midi-file-data " + quoted("two-notes.mid") + "))").value_or(""), "#t");
  // The address differs from run to run, so the pattern fixes only its form and requires the words
  // to start a line.
  EXPECT_TRUE(std::regex_search(systemLog.text(), std::regex("(^|\n)MIDI DICT 0x[0-9a-f]+\n")));
}

TEST_F(MIDIFileNativesTest, WritingTheDictionaryForm) {
  // A key's value is the rest of its list, so "trackdata" holds a list of one track with two
  // notes, and "pchangedata" a list of one program. Starts and durations are in quarter notes.
  const std::string dictionary =
      "(objc:list->nsdictionary '((\"trackdata\" ((0.0 60 100 1.0) (1.0 62 90 0.5))) (\"pchangedata\" 0)))";
  // The first row makes written.mid, which the second reads and the byte comparison below opens
  // again, so it has to stay first.
  checkRows({
      {"(io:write-midi-file-data " + dictionary + " " + quoted("written.mid") + ")", "#t", "", "written"},
      {"(io:read-midi-file " + quoted("written.mid") + ")", "(((0 1) (60 62) (100 90) (1 1/2)))", "",
       "and read back"},
      {"(io:write-midi-file-data " + dictionary + " " + quoted("no-folder/x.mid") + ")", "#f",
       "io:write-midi-file-data: cannot create " + path("no-folder/x.mid") + ": No such file or directory",
       "a file that cannot be made is a failure"},
      {"(io:write-midi-file-data (objc:string->nsstring \"notes\") " + quoted("x.mid") + ")", "#f",
       "io:write-midi-file-data: the first argument is not a dictionary", "not a dictionary"},
      {"(io:write-midi-file-data (objc:list->nsdictionary '((\"tracks\" . 1))) " + quoted("x.mid") + ")", "#f",
       "io:write-midi-file-data: the dictionary has no \"trackdata\" array", "no note tracks"},
      {"(io:write-midi-file-data (objc:list->nsdictionary '((\"trackdata\" ((0 60 100))))) " +
           quoted("x.mid") + ")",
       "#f", "io:write-midi-file-data: track 1, note 1 is not an array of four numbers", "a note of three numbers"},
      {"(io:write-midi-file-data (objc:list->nsdictionary '((\"trackdata\" ((-1 60 100 1))))) " +
           quoted("x.mid") + ")",
       "#f", "io:write-midi-file-data: track 1, note 1: its start is negative", "a negative start"},
      {"(io:write-midi-file-data 1 " + quoted("x.mid") + ")", "toplevel::*", "*", "no object: the accessor's error"},
      {"(io:write-midi-file-data " + dictionary + " " + quoted("fifo") + ")", "#f",
       "io:write-midi-file-data: cannot write " + path("fifo") + ": a FIFO, not a regular file",
       "a FIFO: refused, never waited on for a reader"},
      {"(io:write-midi-file-data " + dictionary + " \"" + path("x.mid") + "\\x00.bak\")", "#f",
       "io:write-midi-file-data: the path holds a NUL byte", "\"x.mid\" would be made"},
  });
  // Delta times are in base 128, with the high bit set on all but the last byte: 0x83 0x00 is 3 *
  // 128 = 384 ticks, one quarter, and 0x81 0x40 is 128 + 64 = 192, a half. Every note event
  // carries its own status byte, a note ends as a note-on of velocity 0, and program 0 leaves no
  // program change in the track.
  EXPECT_EQ(read_bytes(path("written.mid")),
            smf(1, 1, 384,
                {mtrk(ended({0, 0x90, 60, 100, 0x83, 0x00, 0x90, 60, 0, 0, 0x90, 62, 90, 0x81, 0x40, 0x90, 62, 0}))}));
  // Every row naming this file was refused, and a refusal must not leave a file behind. It also
  // shows that the path with the NUL byte was not cut short and used.
  EXPECT_FALSE(std::filesystem::exists(path("x.mid")));
}

}  // namespace
}  // namespace tlv_test
