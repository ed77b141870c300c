// Standard MIDI files on the file system and the note walk: what is not a
// regular file is refused without blocking or reading it, a file is read
// chunk by chunk within its size, the one-pass walk gives every note the
// duration of the walk to its own end, and reading and the walk stop at the
// deadline.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "AUHost/AUHostClock.h"
#include "MIDIFileFixture.h"

namespace tlv_test {
namespace {

constexpr int64_t MIB = 1 << 20;

bool read_in_memory(tlv::SMF& file, const Bytes& bytes) { return file.readBytes(bytes.data(), bytes.size()); }

int64_t peak_resident_bytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return int64_t(u.ru_maxrss) * 1024;
}

// A file of `size` bytes that begins with `head` and is zeros after it,
// sparse, so that it takes no room.
void write_sparse(const std::filesystem::path& p, const Bytes& head, off_t size) {
  write_bytes(p, head);
  ASSERT_EQ(truncate(p.c_str(), size), 0);
}

TEST(SMFFileTest, WhatIsNotARegularFileIsRefusedUnopened) {
  TempFolder dir;
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = (dir / "folder").string();
  std::filesystem::create_directory(folder);
  struct row {
    std::string path;
    std::string readError, writeError;
    const char* why;
  };
  const row rows[] = {
      {"/dev/zero", "Unable to open /dev/zero for reading ... (a character device, not a regular file)",
       "cannot write /dev/zero: a character device, not a regular file", "endless zeros were read whole before"},
      {fifo, "Unable to open " + fifo + " for reading ... (a FIFO, not a regular file)",
       "cannot write " + fifo + ": a FIFO, not a regular file", "opening it would wait for the other end"},
      {folder, "Unable to open " + folder + " for reading ... (a folder, not a regular file)",
       "cannot write " + folder + ": a folder, not a regular file", "a folder"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    tlv::SMF file(1, 384);
    EXPECT_FALSE(file.read(r.path));
    EXPECT_EQ(file.error(), r.readError);
    ASSERT_TRUE(file.setNoteTracks({{{0, 60, 100, 1}}}));
    EXPECT_FALSE(file.write(r.path));
    EXPECT_EQ(file.error(), r.writeError);
  }
}

// A gibibyte that takes no room on the disk: a track chunk as long as the
// file is read a block at a time, and its first bad event ends the read.
TEST(SMFFileTest, ABigFileIsReadByItsChunksWithinItsSize) {
  TempFolder dir;
  const off_t GIB = off_t(1) << 30;
  Bytes wholeFileTrack = smf(0, 1, 96, {});
  for (const char c : {'M', 'T', 'r', 'k'}) wholeFileTrack.push_back(static_cast<unsigned char>(c));
  put32(wholeFileTrack, uint32_t(GIB - 22));
  Bytes pastTheEnd = smf(0, 1, 96, {});
  for (const char c : {'M', 'T', 'r', 'k'}) pastTheEnd.push_back(static_cast<unsigned char>(c));
  put32(pastTheEnd, 0xFFFFFFF0u);
  struct row {
    Bytes head;
    std::string error;
    const char* why;
  };
  const row rows[] = {
      {{}, "This is NOT a MIDI file !!!", "zeros: no header"},
      {wholeFileTrack, "track 1: a data byte with no running status at byte 23", "a track of the file's length"},
      {pastTheEnd,
       "the chunk at byte 14 has length 4294967280, past the end of the file (" + std::to_string(GIB) + " bytes)",
       "a track longer than the file: its length is checked against the file's size"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    write_sparse(dir / "big.mid", r.head, GIB);
    const int64_t before = peak_resident_bytes();
    tlv::SMF file(1, 384);
    EXPECT_FALSE(file.read((dir / "big.mid").string()));
    EXPECT_EQ(file.error(), r.error);
    EXPECT_LT(peak_resident_bytes() - before, 64 * MIB) << "the file was read whole";
  }
}

// A track of random notes, ends of notes (note-offs and note-ons of
// velocity 0), pedal changes (127 and other values) and program changes over
// a few pitches, so that notes overlap, repeat, and end under the pedal.
Bytes random_track(std::mt19937_64& rng, size_t events) {
  Bytes b;
  for (size_t i = 0; i < events; i++) {
    b.push_back(static_cast<unsigned char>(rng() % 4 == 0 ? rng() % 100 : 0));
    const unsigned char pitch = static_cast<unsigned char>(60 + rng() % 4);
    switch (rng() % 6) {
      case 0:
      case 1: b.insert(b.end(), {0x90, pitch, static_cast<unsigned char>(1 + rng() % 127)}); break;
      case 2: b.insert(b.end(), {0x80, pitch, 0}); break;
      case 3: b.insert(b.end(), {0x90, pitch, 0}); break;
      case 4: b.insert(b.end(), {0xB0, 64, static_cast<unsigned char>(rng() % 2 ? 127 : rng() % 127)}); break;
      default: b.insert(b.end(), {0xC0, static_cast<unsigned char>(rng() % 128)}); break;
    }
  }
  return b;
}

// The one pass against the walk from each note-on to its end
// (getDurationInTicks), note by note, over random tracks.
TEST(SMFNoteWalkTest, OnePassGivesEachNoteTheDurationOfItsOwnWalk) {
  std::mt19937_64 rng(0x5eed);
  for (int round = 0; round < 200; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    tlv::SMF file(1, 384);
    ASSERT_TRUE(read_in_memory(file, smf(1, 2, 96, {mtrk(random_track(rng, 1 + rng() % 300)),
                                                     mtrk(random_track(rng, rng() % 50))})));
    const std::vector<tlv::SMFTrackNotes> found = file.trackNotes();
    ASSERT_EQ(found.size(), 2u);
    for (size_t t = 0; t < found.size(); t++) {
      const tlv::Track& track = *file.getTracks()[t];
      size_t n = 0;
      bool sustain = false;
      for (size_t k = 0; k < track.size(); k++) {
        const tlv::Event& e = track.at(k);
        if (e.getId() == tlv::CChange::id && static_cast<const tlv::CChange&>(e).getControllerNum() == 64)
          sustain = static_cast<const tlv::CChange&>(e).getValue() == 127;
        if (e.getId() != tlv::NoteOn::id || static_cast<const tlv::NoteOn&>(e).getVelocity() == 0) continue;
        const int pitch = static_cast<const tlv::NoteOn&>(e).getPitch();
        ASSERT_LT(n, found[t].notes.size());
        EXPECT_EQ(found[t].notes[n].duration, file.getDurationInTicks(pitch, track, k, sustain)) << "note " << n;
        n++;
      }
      EXPECT_EQ(n, found[t].notes.size());
    }
  }
}

// 100 000 note-ons in running status and not one end: each lasts four
// quarter notes (a walk from each note to the track's end took 16 s).
TEST(SMFNoteWalkTest, RunningStatusNoteOnsWithoutEnds) {
  Bytes events = {0, 0x90, 60, 100};
  for (int i = 1; i < 100000; i++) events.insert(events.end(), {1, static_cast<unsigned char>(i % 128), 100});
  tlv::SMF file(1, 384);
  ASSERT_TRUE(read_in_memory(file, smf(0, 1, 96, {mtrk(events)})));
  const std::vector<tlv::SMFTrackNotes> found = file.trackNotes();
  ASSERT_EQ(found.size(), 1u);
  ASSERT_EQ(found[0].notes.size(), 100000u);
  for (const tlv::SMFTrackNote& n : found[0].notes) ASSERT_EQ(n.duration, 4 * 96);
  EXPECT_EQ(found[0].notes.back().start, 99999);
}

// The clock stands at 1000 and the deadline at 999: reading and the walk
// give up (each looks at the clock every 4096 steps).
TEST(SMFNoteWalkTest, ReadingAndTheWalkStopAtTheDeadline) {
  Bytes events;
  for (int i = 0; i < 10000; i++) events.insert(events.end(), {0, 0x90, 60, 100});
  const Bytes bytes = smf(0, 1, 96, {mtrk(events)});
  const uint64_t saved = tlv::AUHostClock::TIME.exchange(1000);
  tlv::SMF late(1, 384);
  late.setDeadline(999);
  EXPECT_FALSE(read_in_memory(late, bytes));
  EXPECT_TRUE(late.overran());
  EXPECT_EQ(late.error(), "the evaluation's deadline passed while the file was read");
  tlv::SMF read(1, 384);
  ASSERT_TRUE(read_in_memory(read, bytes));
  EXPECT_FALSE(read.overran());
  read.setDeadline(999);
  EXPECT_THROW(read.trackNotes(), tlv::SMF::Overrun);
  read.setDeadline(1000);
  EXPECT_EQ(read.trackNotes()[0].notes.size(), 10000u) << "the deadline itself is not past";
  tlv::AUHostClock::TIME.store(saved);
}

}  // namespace
}  // namespace tlv_test
