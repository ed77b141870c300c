// The standard MIDI file reader and writer at the byte level: files built
// byte by byte read into notes, the malformed-file table and every
// truncation and corruption of a file (clean under AddressSanitizer), and
// the writer's bytes, time rounding, note order and refusals.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "MIDIFileFixture.h"

namespace tlv_test {
namespace {

// Exercises tlv::SMF on byte vectors held in memory, first its reading and then its writing. Most
// tests loop over a table whose rows pair an input with the exact notes, bytes or error text
// expected, and SCOPED_TRACE names the row when a check fails. Reading goes through read_exact,
// and the outcome is compared as note text, printed events or the message in error(). Writing goes
// from setNoteTracks to bytes(), compared with a file assembled by smf and mtrk. Two of the
// writing tests also read bytes back, so reader and writer are checked against each other.
constexpr unsigned char EOT[] = {0x00, 0xFF, 0x2F, 0x00};

// The list is taken by value, so the caller's own bytes stay as they were. The appended event has
// delta 0 and therefore adds no time to the track; rows that test a missing end of track call mtrk
// without this helper.
Bytes with_eot(Bytes events) {
  events.insert(events.end(), std::begin(EOT), std::end(EOT));
  return events;
}

// Reads a copy of exactly the bytes, so a read past them is a heap error.
bool read_exact(tlv::SMF& file, const Bytes& bytes) {
  auto* copy = new unsigned char[bytes.size() ? bytes.size() : 1];
  std::copy(bytes.begin(), bytes.end(), copy);
  const bool ok = file.readBytes(copy, bytes.size());
  // The copy is freed before the caller looks at the object. If the reader kept a pointer into its
  // input, a later trackNotes() or getTracks() would touch freed memory, which AddressSanitizer
  // reports.
  delete[] copy;
  return ok;
}

// A track without notes still gives a string, "program 0", so comparing the whole vector also
// checks the number and order of the tracks.
std::vector<std::string> notes_of(const tlv::SMF& file) {
  std::vector<std::string> tracks;
  for (const tlv::SMFTrackNotes& t : file.trackNotes()) tracks.push_back(notes_text(t));
  return tracks;
}

// In the expected text each note is its start, pitch, velocity and duration, with times in ticks,
// and the track's program comes last. "384 62 90 192" is pitch 62 at velocity 90, starting at tick
// 384 and lasting 192.
struct read_row {
  Bytes file;
  std::vector<std::string> tracks;  // notes_text of each track
  const char* why;
};

TEST(SMFReadTest, FilesIntoNotes) {
  // The header's body holds format 0, one track and division 96, then two more bytes. A reader
  // that assumed a 6-byte body would look for the first chunk at 0xAA instead of at "MTrk".
  Bytes longHeader = chunk("MThd", {0, 0, 0, 1, 0, 96, 0xAA, 0xBB});
  // One complete track chunk, used by several inputs: pitch 60 starts at tick 0 and is released
  // 0x60 = 96 ticks later.
  const Bytes note = mtrk(with_eot({0, 0x90, 60, 100, 0x60, 0x80, 60, 0}));
  longHeader.insert(longHeader.end(), note.begin(), note.end());
  // Expected ticks follow from the deltas: 0x83 0x00 is 3 x 128 = 384 and 0x81 0x40 is 128 + 64 =
  // 192. In the first pedal row the release comes at tick 96 but the pedal lifts at 192, so the
  // note lasts 192. A note that never ends gets four times the file's own division, which is 1536
  // ticks at 384 and 384 ticks at 96.
  const std::vector<read_row> rows = {
      {smf(0, 1, 384, {mtrk(with_eot({0, 0x90, 60, 100, 0x83, 0x00, 60, 0, 0, 62, 90, 0x81, 0x40, 62, 0}))}),
       {"0 60 100 384; 384 62 90 192; program 0"}, "running status: data bytes continue the note-ons"},
      {smf(0, 1, 96,
           {mtrk(with_eot({0, 0x90, 60, 100, 0x60, 0xFF, 0x06, 1, 'm', 0x60, 0x80, 60, 0, 0, 0x90, 62, 90, 0x60,
                           0x80, 62, 0}))}),
       {"0 60 100 192; 192 62 90 96; program 0"}, "a marker between two notes keeps the second at its time"},
      {smf(0, 1, 96, {mtrk(with_eot({0, 0x90, 60, 100, 0x60, 0xFF, 0x06, 1, 'm', 0x60, 60, 0}))}),
       {"0 60 100 192; program 0"}, "running status goes on after a meta event"},
      {smf(0, 1, 96,
           {mtrk(with_eot({0, 0x90, 60, 100, 0x10, 0xF0, 0x02, 0x7E, 0xF7, 0x10, 0xF7, 0x01, 0x05, 0x10, 0x80, 60,
                           0}))}),
       {"0 60 100 48; program 0"}, "system-exclusive events skipped, their deltas kept"},
      {smf(0, 1, 96, {mtrk(with_eot({0, 0xB0, 64, 127, 0, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x60, 0xB0, 64, 0}))}),
       {"0 60 100 192; program 0"}, "released while the pedal is held: the note lasts until the pedal lifts"},
      {smf(0, 1, 96, {mtrk(with_eot({0, 0xB0, 64, 126, 0, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x60, 0xB0, 64, 0}))}),
       {"0 60 100 96; program 0"}, "only the value 127 holds the pedal"},
      {smf(0, 1, 384, {mtrk(with_eot({0, 0x90, 60, 100}))}), {"0 60 100 1536; program 0"},
       "a note-on without an end lasts four quarter notes"},
      {smf(0, 1, 96, {mtrk(with_eot({0, 0xC0, 5, 0, 0x90, 60, 100, 0x60, 0xC1, 7, 0, 0x80, 60, 0}))}),
       {"0 60 100 96; program 7"}, "the last program change counts"},
      {smf(1, 2, 96,
           {mtrk(with_eot({0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20})), mtrk(with_eot({0, 0x90, 60, 1, 1, 60, 0}))}),
       {"program 0", "0 60 1 1; program 0"}, "a tempo track has events but no notes"},
      {smf(1, 2, 96, {chunk("XFIH", {1, 2, 3}), note, chunk("junk", {}), note}),
       {"0 60 100 96; program 0", "0 60 100 96; program 0"}, "unknown chunks before and between tracks are skipped"},
      {longHeader, {"0 60 100 96; program 0"}, "a header of 8 bytes: its two extra bytes are skipped"},
      {smf(1, 1, 96, {mtrk(with_eot({0, 0x90, 60, 100, 0x60, 0x90, 60, 0, 0x60, 0xFF, 0x2F, 0, 0, 0x90, 62, 9}))}),
       {"0 60 100 96; 192 62 9 384; program 0"}, "events after an end of track are read on to the chunk's end"},
      {smf(0, 1, 96, {mtrk({0, 0x90, 60, 100, 0x60, 0x80, 60, 0})}), {"0 60 100 96; program 0"},
       "a track without its end-of-track event"},
      {smf(0, 1, 0x8000 | 96, {mtrk(with_eot({0, 0x90, 60, 100, 0x60, 0x80, 60, 0}))}),
       {"0 60 100 96; program 0"}, "a division with its top bit set is read as ticks"},
  };
  for (const read_row& row : rows) {
    SCOPED_TRACE(row.why);
    // The object starts with division 384 while most rows carry 96. The unended note after the end
    // of track must last 4 x 96 = 384, so a division left over from the constructor would show up
    // as 1536.
    tlv::SMF file(1, 384);
    ASSERT_TRUE(read_exact(file, row.file)) << file.error();
    EXPECT_EQ(file.error(), "");
    EXPECT_EQ(notes_of(file), row.tracks);
  }
}

TEST(SMFReadTest, EventsKeepTheirFields) {
  // The low half of each status byte is the channel counted from 0, so 0xE3 prints as channel 3.
  // The tempo bytes 07 A1 20 are 500000 microseconds per quarter note, which is 120 beats per
  // minute. Of the pitch wheel's two data bytes only the second, 0x40 = 64, appears in the value.
  // The end-of-track event produces no line.
  const Bytes file = smf(0, 1, 96,
                         {mtrk(with_eot({0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20, 5, 0xE3, 0x11, 0x40, 1, 0xA2, 60, 33, 2,
                                         0xD4, 90, 3, 0xB5, 7, 100, 4, 0xC6, 9, 5, 0x87, 60, 64}))});
  tlv::SMF reader(1, 384);
  ASSERT_TRUE(read_exact(reader, file)) << reader.error();
  // This has to be an ASSERT, because the loop below indexes track 0 and would go out of bounds if
  // no track had been read.
  ASSERT_EQ(reader.getTracks().size(), 1u);
  std::string lines;
  for (const auto& e : reader.getTracks()[0]->events) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    e->print(out);
    // The memory stream sets text and size reliably only once it is flushed or closed, so the
    // close must come before the append. The buffer then belongs to the caller and is released
    // with free.
    std::fclose(out);
    lines.append(text, size);
    std::free(text);
  }
  EXPECT_EQ(lines,
            "Tempo(008): [time = 0][temp(bpm) = 120\n"
            "Pitch Wheel(006): [time = 5][midiChannel = 3][value = 64\n"
            "After Touch(001): [time = 1][midiChannel = 2][pitch = 60][pressure = 33]\n"
            "Channel Pressure(002): [time = 2][midiChannel = 4][pressure = 90\n"
            "Control Change(003): [time = 3][midiChannel = 5][controller_num = 7][value = 100]\n"
            "Program Change(007): [time = 4][midiChannel = 6][value = 9\n"
            "Note Off(004): [time = 5][midiChannel = 7][pitch = 60][velocity = 64]\n");
  EXPECT_EQ(reader.getFormat(), 0);
  EXPECT_EQ(reader.getDivision(), 96);
}

// The message is compared whole, so the byte offsets and sizes in it are part of what is tested.
// Changing a row's bytes usually means working out its offset again.
struct malformed_row {
  Bytes file;
  std::string error;
  const char* why;
};

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(SMFReadTest, MalformedFilesAreRefused) {
  // The stored length, 5, matches the body, so nothing runs past the end here. It is refused
  // because format, track count and division need 6 bytes.
  Bytes shortHeader = chunk("MThd", {0, 0, 0, 1, 0});
  Bytes longHeader = bytes_of("MThd");
  // The length claims 100 bytes but only 10 follow, which makes the file 4 + 4 + 10 = 18 bytes
  // long, the size named in the message.
  put32(longHeader, 100);
  longHeader.insert(longHeader.end(), {0, 0, 0, 1, 0, 96, 0, 0, 0, 0});
  // The header promises one track and none is added, so the file is 14 bytes long and the chunk
  // appended next begins at byte 14. Its 8-byte head and 4 event bytes bring the total to 26.
  Bytes pastTheEnd = smf(0, 1, 96, {});
  const Bytes trackHead = bytes_of("MTrk");
  pastTheEnd.insert(pastTheEnd.end(), trackHead.begin(), trackHead.end());
  put32(pastTheEnd, 100);
  pastTheEnd.insert(pastTheEnd.end(), {0, 0x90, 60, 100});
  Bytes unknownPastTheEnd = smf(0, 1, 96, {});
  unknownPastTheEnd.insert(unknownPastTheEnd.end(), {'X', 'X', 'X', 'X'});
  put32(unknownPastTheEnd, 50);
  // With one track, the events begin at byte 22: 14 bytes of header chunk and 8 of track head. In
  // {0, 60, 100} the delta is byte 22 and the stray data byte is 23. An overlong quantity is
  // reported at its first byte, and a short tempo event at its length byte. In the last row the
  // first track takes 12 bytes, so the second track's events begin at 34 and the bad byte is 35.
  const std::vector<malformed_row> rows = {
      {{}, "This is NOT a MIDI file !!!", "an empty file"},
      {bytes_of("RIFF....WAVE"), "This is NOT a MIDI file !!!", "another kind of file"},
      {{'M', 'T', 'h', 'd', 0, 0}, "the header ends at byte 6", "the header's length cut short"},
      {shortHeader, "the header's length is 5, less than 6", "a header too short for its fields"},
      {longHeader, "the header's length 100 runs past the end of the file (18 bytes)", "a header longer than the file"},
      {smf(0, 1, 0, {mtrk(with_eot({}))}), "the division is 0 ticks per quarter note",
       "division 0 would divide every time by zero"},
      {smf(1, 2, 96, {mtrk(with_eot({}))}), "the file ends after 1 of 2 tracks at byte 26",
       "fewer tracks than the header says"},
      {pastTheEnd, "the chunk at byte 14 has length 100, past the end of the file (26 bytes)",
       "a track's length beyond the file"},
      {unknownPastTheEnd, "the chunk at byte 14 has length 50, past the end of the file (22 bytes)",
       "an unknown chunk's length beyond the file"},
      {smf(0, 1, 96, {mtrk({0x81, 0x80, 0x80, 0x80, 0x00, 0x90, 60, 100})}),
       "track 1: a variable-length quantity longer than 4 bytes at byte 22", "a delta time of five bytes"},
      {smf(0, 1, 96, {mtrk({0x81, 0x80})}), "track 1: an event runs past the end of its chunk at byte 24",
       "the chunk ends inside a delta time"},
      {smf(0, 1, 96, {mtrk({0, 0x90, 60})}), "track 1: an event runs past the end of its chunk at byte 25",
       "the chunk ends inside a note-on"},
      {smf(0, 1, 96, {mtrk({0, 60, 100})}), "track 1: a data byte with no running status at byte 23",
       "a data byte before any status byte"},
      {smf(0, 1, 96, {mtrk({0, 0x90, 60, 100, 0, 0xF0, 1, 0xF7, 0, 60, 0})}),
       "track 1: a data byte with no running status at byte 31", "a system-exclusive event ends running status"},
      {smf(0, 1, 96, {mtrk({0, 0x90, 0x90, 100})}), "track 1: a status byte where a data byte belongs at byte 24",
       "a status byte in a note-on's data"},
      {smf(0, 1, 96, {mtrk({0, 0xFF, 0x06, 0x10, 'a'})}),
       "track 1: an event runs past the end of its chunk at byte 26", "a meta event longer than its chunk"},
      {smf(0, 1, 96, {mtrk({0, 0xFF, 0x06, 0x81, 0x80, 0x80, 0x80, 0x01})}),
       "track 1: a variable-length quantity longer than 4 bytes at byte 25", "a meta length of five bytes"},
      {smf(0, 1, 96, {mtrk({0, 0xFF, 0x51, 0x02, 0x07, 0xA1})}), "track 1: a tempo event of 2 bytes at byte 25",
       "a tempo event too short for its value"},
      {smf(0, 1, 96, {mtrk({0, 0xF0, 0x7F})}), "track 1: an event runs past the end of its chunk at byte 25",
       "a system-exclusive event longer than its chunk"},
      {smf(1, 2, 96, {mtrk(with_eot({})), mtrk({0, 60})}), "track 2: a data byte with no running status at byte 35",
       "the message names the track"},
  };
  for (const malformed_row& row : rows) {
    SCOPED_TRACE(row.why);
    tlv::SMF file(1, 384);
    EXPECT_FALSE(read_exact(file, row.file));
    EXPECT_EQ(file.error(), row.error);
    // A refusal must leave no partial result. The rows with two tracks matter most here, since
    // their first track is well formed and is read before the fault is met.
    EXPECT_TRUE(file.getTracks().empty());
  }
}

// A file with every kind of event: each shorter prefix of it is refused,
// and no change of any one byte reads outside it.
TEST(SMFReadTest, TruncationsAndCorruptionsStayInsideTheFile) {
  // The last chunk ends exactly where the file ends and the header counts both tracks. Any shorter
  // prefix therefore cuts into something the file has promised, and none can pass as a complete
  // file.
  const Bytes good =
      smf(1, 2, 96,
          {mtrk(with_eot({0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20, 0, 0xFF, 0x06, 2, 'm', 'k'})),
           mtrk(with_eot({0, 0xC0, 5, 0, 0x90, 60, 100, 0x60, 60, 0, 0x81, 0x00, 0xF0, 2, 1, 0xF7, 0, 0xB0, 64, 127,
                          0, 0xE0, 0, 64, 0, 0xA0, 60, 1, 0, 0xD0, 3, 0x83, 0xFF, 0xFF, 0x7F, 0x80, 60, 0}))});
  // The same object takes every read in this test, unlike in the tables, so each read starts from
  // whatever the previous one left, whether it succeeded or failed.
  tlv::SMF file(1, 384);
  ASSERT_TRUE(read_exact(file, good)) << file.error();
  for (size_t n = 0; n < good.size(); n++) {
    SCOPED_TRACE("the first " + std::to_string(n) + " bytes");
    EXPECT_FALSE(read_exact(file, Bytes(good.begin(), good.begin() + long(n))));
    EXPECT_NE(file.error(), "");
  }
  // No fixed outcome is expected, since some changes leave a valid file, such as another velocity
  // or a byte set to the value it already had. The values try each position as a small data byte,
  // a continuation byte and a status byte. A refusal must come with a reason, and AddressSanitizer
  // watches the reads.
  for (size_t i = 0; i < good.size(); i++)
    for (unsigned char b : {0x00, 0x01, 0x7F, 0x80, 0x90, 0xF0, 0xFF}) {
      Bytes changed = good;
      changed[i] = b;
      if (!read_exact(file, changed)) {
        EXPECT_NE(file.error(), "") << "byte " << i << " as " << int(b);
      }
    }
}

// ---- writing ---------------------------------------------------------------

struct write_row {
  // Each note is its start, pitch, velocity and duration, with times in quarter notes. At division
  // 384 a duration of 0.5 becomes 192 ticks, written 0x81 0x40.
  std::vector<std::vector<tlv::SMFNote>> tracks;
  Bytes file;
  const char* why;
};

TEST(SMFWriteTest, NoteTracksAsBytes) {
  // The writer ends a note with a note-on of velocity 0 and writes the status byte for every
  // event, without running status. At one tick, ends of earlier notes come first, then starts,
  // then ends of notes with no length. In the clamping row 130 and 300 become 127, -3 becomes 0
  // and 64.6 becomes 65.
  const std::vector<write_row> rows = {
      {{{{0.0, 60, 100, 1.0}, {1.0, 62, 90, 0.5}}},
       smf(1, 1, 384,
           {mtrk(with_eot({0, 0x90, 60, 100, 0x83, 0x00, 0x90, 60, 0, 0, 0x90, 62, 90, 0x81, 0x40, 0x90, 62, 0}))}),
       "at a shared time the end of 60 comes before the start of 62"},
      {{{{0.0, 60, 100, 1.0}, {1.0, 60, 80, 1.0}}},
       smf(1, 1, 384,
           {mtrk(with_eot({0, 0x90, 60, 100, 0x83, 0x00, 0x90, 60, 0, 0, 0x90, 60, 80, 0x83, 0x00, 0x90, 60, 0}))}),
       "a repeated pitch is released before it is struck again"},
      {{{{0.0, 60, 100, 0.0}, {0.0, 62, 90, 1.0}}},
       smf(1, 1, 384, {mtrk(with_eot({0, 0x90, 60, 100, 0, 0x90, 62, 90, 0, 0x90, 60, 0, 0x83, 0x00, 0x90, 62, 0}))}),
       "a note of no length ends after its own start"},
      {{{{0.0, 62, 90, 1.0}, {0.0, 60, 100, 1.0}}},
       smf(1, 1, 384, {mtrk(with_eot({0, 0x90, 62, 90, 0, 0x90, 60, 100, 0x83, 0x00, 0x90, 62, 0, 0, 0x90, 60, 0}))}),
       "a chord keeps the order of its notes"},
      {{{{0.0, 130, 300, 0.25}}, {{0.5, -3, 64.6, 0.25}}},
       smf(1, 2, 384,
           {mtrk(with_eot({0, 0x90, 127, 127, 96, 0x90, 127, 0})),
            mtrk(with_eot({0x81, 0x40, 0x91, 0, 65, 96, 0x91, 0, 0}))}),
       "pitch and velocity rounded and clamped to 0-127; track i on channel i"},
      {{{}}, smf(1, 1, 384, {mtrk(with_eot({}))}), "a track without notes"},
      {{}, smf(1, 0, 384, {}), "no tracks"},
  };
  for (const write_row& row : rows) {
    SCOPED_TRACE(row.why);
    tlv::SMF file(1, 384);
    ASSERT_TRUE(file.setNoteTracks(row.tracks)) << file.error();
    EXPECT_EQ(file.bytes(), row.file);
  }
}

// Deltas come from rounded absolute ticks, so they add up to the rounded
// end: 70 notes of 1/7 quarter end at tick 3840 (10 quarters), not at 70 x 54.
TEST(SMFWriteTest, SeventyNotesOfASeventhEndAtTick3840) {
  std::vector<tlv::SMFNote> notes;
  // One pitch: each note ends as the next starts.
  for (int k = 0; k < 70; k++) notes.push_back({k / 7.0, 60, 100, 1 / 7.0});
  tlv::SMF file(1, 384);
  ASSERT_TRUE(file.setNoteTracks({notes}));
  long end = 0;
  // Adding up all the deltas gives the tick of the track's last event, so an error in any single
  // delta would move this total.
  for (const auto& e : file.getTracks()[0]->events) end += e->getTime();
  EXPECT_EQ(end, 3840);
  tlv::SMF back(1, 384);
  ASSERT_TRUE(read_exact(back, file.bytes())) << back.error();
  const std::vector<tlv::SMFTrackNotes> read = back.trackNotes();
  ASSERT_EQ(read.size(), 1u);
  ASSERT_EQ(read[0].notes.size(), 70u);
  for (int k = 0; k < 70; k++) {
    SCOPED_TRACE("note " + std::to_string(k));
    // A seventh of a quarter is about 54.86 ticks. The rounded starts run 0, 55, 110, 165, 219,
    // 274, 329, 384, so six notes of every seven last 55 ticks and one lasts 54. Rounding each
    // duration by itself would give 70 x 55 = 3850.
    const int64_t start = std::llround(k * 384 / 7.0), next = std::llround((k + 1) * 384 / 7.0);
    EXPECT_EQ(read[0].notes[size_t(k)].start, start);
    EXPECT_EQ(read[0].notes[size_t(k)].duration, next - start);
  }
}

// Messages count tracks and notes from 1. An empty first track still counts, so a bad note in the
// second vector is reported as "track 2, note 1".
struct refused_row {
  std::vector<std::vector<tlv::SMFNote>> tracks;
  std::string error;
  const char* why;
};

TEST(SMFWriteTest, NotesThatCannotBeWrittenAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The limit 268435455 is 2^28 - 1, the most that four groups of 7 bits can hold. A start of 1e6
  // quarters is tick 384000000, well past it. Limiting absolute ticks is enough, because a delta
  // is never larger than the tick it leads to. The 17 tracks are refused for their number alone,
  // though all are empty.
  const std::vector<refused_row> rows = {
      {{{{-0.5, 60, 100, 1}}}, "track 1, note 1: its start is negative", "a negative start"},
      {{{{0, 60, 100, 1}, {1, 60, 100, -1}}}, "track 1, note 2: its duration is negative", "a negative duration"},
      {{{}, {{nan, 60, 100, 1}}}, "track 2, note 1: its start is not a finite number", "a start that is no number"},
      {{{{0, 60, 100, inf}}}, "track 1, note 1: its duration is not a finite number", "an endless duration"},
      {{{{0, nan, 100, 1}}}, "track 1, note 1: its pitch or velocity is not a finite number",
       "a pitch that is no number"},
      {{{{1e6, 60, 100, 1}}}, "track 1, note 1: its start lies past tick 268435455",
       "a start too late for a 4-byte delta"},
      {{{{0, 60, 100, 1e6}}}, "track 1, note 1: its end lies past tick 268435455", "an end too late"},
      {std::vector<std::vector<tlv::SMFNote>>(17), "17 tracks, but each track takes one of the 16 MIDI channels",
       "more tracks than channels"},
  };
  for (const refused_row& row : rows) {
    SCOPED_TRACE(row.why);
    tlv::SMF file(1, 384);
    EXPECT_FALSE(file.setNoteTracks(row.tracks));
    EXPECT_EQ(file.error(), row.error);
    // Nothing is kept even when earlier notes were good, as in the row whose first note is valid
    // and whose second has a negative duration.
    EXPECT_TRUE(file.getTracks().empty());
  }
}

TEST(SMFWriteTest, AFileThatCannotBeMadeIsAFailure) {
  TempFolder dir;
  tlv::SMF file(1, 384);
  ASSERT_TRUE(file.setNoteTracks({{{0, 60, 100, 1}}}));
  // The folder "missing" is never created, so making the file fails with the system's "No such
  // file or directory", which the message has to carry after the path.
  const std::string path = (dir / "missing" / "x.mid").string();
  EXPECT_FALSE(file.write(path));
  EXPECT_EQ(file.error(), "cannot create " + path + ": No such file or directory");
  // The same object is written again to a folder that exists, which shows that a failed write does
  // not lose the notes.
  EXPECT_TRUE(file.write((dir / "x.mid").string())) << file.error();
  EXPECT_EQ(read_bytes(dir / "x.mid"), file.bytes());
}

struct vlq_row {
  uint32_t value;
  Bytes bytes;
};

// Each quantity as written, and read back as a note's start.
TEST(SMFWriteTest, VariableLengthQuantities) {
  // After 0, the values sit on the edges between lengths: 0x7F is the last to fit one byte and
  // 0x80 the first to need two, written 0x81 0x00 because 1 x 128 + 0 = 128. The final value fills
  // all four bytes.
  const std::vector<vlq_row> rows = {
      {0, {0x00}},
      {0x7F, {0x7F}},
      {0x80, {0x81, 0x00}},
      {0x3FFF, {0xFF, 0x7F}},
      {0x4000, {0x81, 0x80, 0x00}},
      {0x1FFFFF, {0xFF, 0xFF, 0x7F}},
      {0x200000, {0x81, 0x80, 0x80, 0x00}},
      {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const vlq_row& row : rows) {
    SCOPED_TRACE(row.value);
    Bytes out;
    tlv::SMF::writeVarLength(out, row.value);
    EXPECT_EQ(out, row.bytes);
    EXPECT_EQ(tlv::SMF::varLengthBytes(row.value), int(row.bytes.size()));
    // The encoded quantity becomes the delta of the track's first event, a note-on, so the note's
    // start equals the value read. The release follows with delta 0, so no further time is added,
    // even to the largest value.
    Bytes events = row.bytes;
    events.insert(events.end(), {0x90, 60, 100, 0, 0x90, 60, 0});
    tlv::SMF file(1, 384);
    ASSERT_TRUE(read_exact(file, smf(0, 1, 96, {mtrk(with_eot(events))}))) << file.error();
    EXPECT_EQ(file.trackNotes()[0].notes.at(0).start, int64_t(row.value));
  }
}

}  // namespace
}  // namespace tlv_test
