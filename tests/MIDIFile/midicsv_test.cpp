// Standard MIDI files against another tool: files csvmidi makes from CSV
// text read into notes, and the files we write decoded by midicsv and read
// back by our reader.
#include <cmath>
#include <string>
#include <vector>

#include "MIDIFileFixture.h"

namespace tlv_test {
namespace {

// The reader and the writer are each held against the midicsv tools. In one direction CSV text
// passes through csvmidi, and tlv::SMF turns the bytes into notes or tempo events; in the other,
// notes are written to a file that midicsv decodes and a second tlv::SMF reads back. The tests
// share no files, since each gets its own temporary folder, and SetUp skips a test before its body
// runs when the tools are absent.
class MidicsvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!midicsv_installed()) GTEST_SKIP() << "csvmidi and midicsv (package midicsv) are not installed";
  }
  TempFolder dir;
};

struct csv_row {
  std::string csv;
  int format;
  int division;
  std::vector<std::string> tracks;  // notes_text of each track
  const char* why;
};

TEST_F(MidicsvTest, FilesItMakesReadIntoNotes) {
  // In the first row the last note starts at 192 and its note-off comes at 216, but the pedal is
  // down from 192 to 300, so the note lasts 300 - 192 = 108 ticks.
  const std::vector<csv_row> rows = {
      {CSV_FORMAT_0_AT_96,
       0, 96, {"0 60 100 96; 96 64 90 96; 192 67 80 108; program 19"},
       "format 0 at 96: tempo, program, a marker and a sysex between notes, running status, the sustain pedal"},
      {CSV_FORMAT_1_AT_384,
       1, 384, {"program 0", "0 48 70 384; 192 52 71 384; program 6"},
       "format 1 at 384: a tempo track, overlapping notes ended by note-offs, the last program counts"},
      {CSV_FORMAT_1_AT_480,
       1, 480, {"program 0", "0 72 100 240; 240 72 90 240; program 40", "program 0"},
       "format 1 at 480: two tempos, a repeated pitch, a track of a marker alone"},
  };
  for (const csv_row& row : rows) {
    SCOPED_TRACE(row.why);
    const Bytes made = csvmidi(dir, row.csv);
    ASSERT_FALSE(made.empty()) << "csvmidi refused the text";
    // Built with format 1 and division 384, so the first row's 0 and 96 can only come from the
    // file's header.
    tlv::SMF file(1, 384);
    ASSERT_TRUE(file.readBytes(made.data(), made.size())) << file.error();
    EXPECT_EQ(file.getFormat(), row.format);
    EXPECT_EQ(file.getDivision(), row.division);
    std::vector<std::string> tracks;
    for (const tlv::SMFTrackNotes& t : file.trackNotes()) tracks.push_back(notes_text(t));
    EXPECT_EQ(tracks, row.tracks);
  }
}

TEST_F(MidicsvTest, TemposAsWritten) {
  const Bytes made = csvmidi(dir,
                             "0, 0, Header, 1, 1, 480\n1, 0, Start_track\n1, 0, Tempo, 500000\n"
                             "1, 960, Tempo, 250000\n1, 960, End_track\n0, 0, End_of_file\n");
  tlv::SMF file(1, 384);
  ASSERT_TRUE(file.readBytes(made.data(), made.size())) << file.error();
  const auto& events = file.getTracks().at(0)->events;
  // The end of the track is not kept as an event, so two tempos make two events. A wrong count
  // must stop the test here, before the indexing below.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]->getId(), tlv::Tempo::id);
  EXPECT_EQ(static_cast<const tlv::Tempo&>(*events[0]).getTempo(), 500000);
  EXPECT_EQ(static_cast<const tlv::Tempo&>(*events[1]).getTempo(), 250000);
  EXPECT_EQ(events[1]->getTime(), 960);
}

struct written_row {
  std::vector<std::vector<tlv::SMFNote>> tracks;
  std::string csv;                  // what midicsv decodes
  // Left empty, it skips the reading back and only the decoded CSV is compared.
  std::vector<std::string> notes;   // what our reader reads back
  const char* why;
};

// The CSV of 70 back-to-back notes of a seventh of a quarter, each at its
// own rounded tick.
std::string seventh_notes_csv() {
  std::string csv = "0, 0, Header, 1, 1, 384\n1, 0, Start_track\n";
  for (int k = 0; k < 70; k++) {
    // Each tick is rounded from the exact time, not summed from rounded steps: k = 1 gives 54.86,
    // so 55, and k = 2 gives 109.71, so 110. Adding 55 seventy times would end at 3850 instead of
    // 3840.
    const long on = std::lround(k * 384 / 7.0), off = std::lround((k + 1) * 384 / 7.0);
    // The previous note ends at the tick where this one starts, and its end must come first, as
    // both have the same pitch.
    if (k > 0) csv += "1, " + std::to_string(on) + ", Note_on_c, 0, 60, 0\n";
    csv += "1, " + std::to_string(on) + ", Note_on_c, 0, 60, 100\n";
    // No later note follows to write the end of the last one.
    if (k == 69) csv += "1, " + std::to_string(off) + ", Note_on_c, 0, 60, 0\n";
  }
  return csv + "1, 3840, End_track\n0, 0, End_of_file\n";
}

TEST_F(MidicsvTest, WhatWeWriteDecodesAndReadsBack) {
  std::vector<tlv::SMFNote> sevenths;
  for (int k = 0; k < 70; k++) sevenths.push_back({k / 7.0, 60, 100, 1 / 7.0});
  // Times are in quarter notes and become ticks at 384: the note at 0.5 lasting 1/3 runs from 192
  // to 192 + 128 = 320.
  const std::vector<written_row> rows = {
      {{{{0, 60, 100, 1}, {1, 60, 80, 0.5}, {1, 64, 90, 0.25}}, {{0.5, 67, 70, 1 / 3.0}}},
       "0, 0, Header, 1, 2, 384\n"
       "1, 0, Start_track\n"
       "1, 0, Note_on_c, 0, 60, 100\n"
       "1, 384, Note_on_c, 0, 60, 0\n"
       "1, 384, Note_on_c, 0, 60, 80\n"
       "1, 384, Note_on_c, 0, 64, 90\n"
       "1, 480, Note_on_c, 0, 64, 0\n"
       "1, 576, Note_on_c, 0, 60, 0\n"
       "1, 576, End_track\n"
       "2, 0, Start_track\n"
       "2, 192, Note_on_c, 1, 67, 70\n"
       "2, 320, Note_on_c, 1, 67, 0\n"
       "2, 320, End_track\n"
       "0, 0, End_of_file\n",
       {"0 60 100 384; 384 60 80 192; 384 64 90 96; program 0", "192 67 70 128; program 0"},
       "two tracks on channels 0 and 1; the repeated 60 ends before it starts again"},
      {{sevenths}, seventh_notes_csv(), {}, "70 notes of 1/7 quarter end at tick 3840"},
  };
  for (const written_row& row : rows) {
    SCOPED_TRACE(row.why);
    tlv::SMF file(1, 384);
    ASSERT_TRUE(file.setNoteTracks(row.tracks)) << file.error();
    // Every row writes the same file name, so a failed write must stop the test; otherwise the
    // previous row's file would be decoded.
    ASSERT_TRUE(file.write((dir / "ours.mid").string())) << file.error();
    EXPECT_EQ(midicsv(dir / "ours.mid"), row.csv);
    if (row.notes.empty()) continue;
    // A separate object, so that the notes can only come from the file and not from what was set
    // above.
    tlv::SMF back(1, 384);
    ASSERT_TRUE(back.read((dir / "ours.mid").string())) << back.error();
    std::vector<std::string> tracks;
    for (const tlv::SMFTrackNotes& t : back.trackNotes()) tracks.push_back(notes_text(t));
    EXPECT_EQ(tracks, row.notes);
  }
}

}  // namespace
}  // namespace tlv_test
