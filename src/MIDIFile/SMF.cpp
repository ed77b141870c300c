// Standard MIDI files: reading a file into tracks (chunk by chunk, each by
// its declared length within the file's size), the note walk and the Scheme
// list form, note tracks for writing and the file's bytes, and the native
// "io:read-midi-file".
// Thread: a file object is used by one thread at a time; the native runs on
// the executer of the calling process.
#include "MIDIFile/SMF.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "AUHost/AUHostClock.h"
#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/PathArguments.h"
#include "scheme/heap.h"
#include "scheme/native_args.h"

namespace tlv {

// Where a file's bytes come from: the file itself, read a piece at a time,
// or bytes in memory. Every read lies within size().
class SMFSource {
 public:
  virtual ~SMFSource() = default;
  virtual size_t size() const = 0;
  // Exactly n bytes at pos; false (with the reason) when the source gives
  // fewer, as a file that shrank or cannot be read does.
  virtual bool read(size_t pos, size_t n, unsigned char* out, std::string* why) = 0;
};

namespace {

// ---- types ------------------------------------------------------------------

constexpr const char* RULE = "================================================";

// A malformed file: what is wrong and where. Caught by readBytes.
struct Malformed {
  std::string reason;
};

[[noreturn]] void malformed(const std::string& reason) { throw Malformed{reason}; }

std::string at_byte(size_t pos) { return " at byte " + std::to_string(pos); }

// Every 4096th step of a loop whose length the file sets looks at the clock.
bool past(uint64_t deadline, uint32_t& steps) {
  return (++steps & 4095) == 0 && deadline < tlv::AUHostClock::now();
}

// What a path names when it is not a regular file: reading a FIFO or a
// device could wait for ever or never end, and neither holds a MIDI file.
std::string kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

class MemorySource final : public SMFSource {
 public:
  MemorySource(const unsigned char* bytes, size_t size) : bytes_(bytes), size_(size) {}
  size_t size() const override { return size_; }
  bool read(size_t pos, size_t n, unsigned char* out, std::string*) override {
    std::memcpy(out, bytes_ + pos, n);
    return true;
  }

 private:
  const unsigned char* bytes_;
  size_t size_;
};

// Owns the descriptor. Opened without blocking, though only regular files
// are read, which never block.
class FileSource final : public SMFSource {
 public:
  FileSource(int fd, size_t size) : fd_(fd), size_(size) {}
  ~FileSource() override { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  size_t size() const override { return size_; }
  bool read(size_t pos, size_t n, unsigned char* out, std::string* why) override {
    for (size_t done = 0; done < n;) {
      const ssize_t got = ::pread(fd_, out + done, n - done, off_t(pos + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        *why = got < 0 ? std::strerror(errno) : "the file is shorter than it was";
        return false;
      }
      done += size_t(got);
    }
    return true;
  }

 private:
  int fd_;
  size_t size_;
};

void read_exactly(SMFSource& source, size_t pos, size_t n, unsigned char* out) {
  std::string why;
  if (!source.read(pos, n, out, &why)) malformed("the file cannot be read" + at_byte(pos) + ": " + why);
}

// One protected pair whose car holds a list under construction, so it
// survives the allocations that extend it.
class Root {
 public:
  explicit Root(scheme* sc) : sc_(sc), pair_(cons(sc, sc->NIL, sc->NIL)) { gc_protect(sc_, pair_); }
  ~Root() { gc_unprotect(sc_, pair_); }
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;
  cell* get() const { return car(pair_); }
  void push(cell* value) { set_car(sc_, pair_, cons(sc_, value, car(pair_))); }

 private:
  scheme* sc_;
  cell* pair_;
};

// ---- helpers: reading ---------------------------------------------------------

// Reads one track chunk's events, bytes [pos, end) of the file, a block at
// a time: a chunk as long as the file takes no more memory than its events.
// Every read is checked against the chunk's end. Past the deadline it
// throws SMF::Overrun.
//
// Running status is set by each channel event's status byte, cleared by a
// system-exclusive or other system event, and left as it is by a meta event
// (a later data byte continues the last channel event's kind). The delta of
// an event that is not kept is added to the next kept event's, so kept
// events keep their times.
class TrackReader {
 public:
  static constexpr size_t BLOCK = 64 * 1024;

  TrackReader(SMFSource& source, size_t pos, size_t end, int number, uint64_t deadline)
      : source_(source), block_(std::min(BLOCK, end - pos)), blockStart_(pos), blockEnd_(pos), pos_(pos), end_(end),
        number_(number), deadline_(deadline) {}

  std::unique_ptr<Track> read() {
    auto track = std::make_unique<Track>();
    unsigned char running = 0;
    long delta = 0;
    uint32_t steps = 0;
    while (pos_ < end_) {
      if (past(deadline_, steps)) throw SMF::Overrun{};
      delta += static_cast<long>(varLength());
      const size_t at = pos_;
      unsigned char status = byte();
      if (status < 0x80) {
        if (running == 0) malformed(where("a data byte with no running status", at));
        pos_--;  // the byte is the event's first data byte
        status = running;
      }
      if (status == 0xFF) {
        if (metaEvent(*track, delta)) delta = 0;
      } else if (status >= 0xF0) {
        skip(varLength());
        running = 0;
        std::cerr << "WARNING: No such event type ..." << std::endl;
      } else {
        track->add(channelEvent(status, delta));
        delta = 0;
        running = status;
      }
    }
    return track;
  }

 private:
  std::string where(const std::string& what, size_t at) const {
    return "track " + std::to_string(number_) + ": " + what + at_byte(at);
  }

  // The block holds [blockStart_, blockEnd_); a step back by one byte (a
  // data byte read as a status byte) stays inside it.
  unsigned char byte() {
    if (pos_ >= end_) malformed(where("an event runs past the end of its chunk", pos_));
    if (pos_ >= blockEnd_) {
      const size_t n = std::min(block_.size(), end_ - pos_);
      read_exactly(source_, pos_, n, block_.data());
      blockStart_ = pos_;
      blockEnd_ = pos_ + n;
    }
    return block_[pos_++ - blockStart_];
  }

  unsigned char dataByte() {
    const size_t at = pos_;
    const unsigned char b = byte();
    if (b & 0x80) malformed(where("a status byte where a data byte belongs", at));
    return b;
  }

  uint32_t varLength() {
    const size_t at = pos_;
    uint32_t value = 0;
    for (int i = 0; i < 4; i++) {
      const unsigned char b = byte();
      value = (value << 7) | (b & 0x7F);
      if ((b & 0x80) == 0) return value;
    }
    malformed(where("a variable-length quantity longer than 4 bytes", at));
  }

  void skip(uint32_t n) {
    if (end_ - pos_ < n) malformed(where("an event runs past the end of its chunk", pos_));
    pos_ += n;
  }

  // True when a tempo event was kept.
  bool metaEvent(Track& track, long delta) {
    const unsigned char type = dataByte();
    const size_t at = pos_;
    const uint32_t length = varLength();
    if (end_ - pos_ < length) malformed(where("an event runs past the end of its chunk", pos_));
    if (type == 0x51) {
      if (length < 3) malformed(where("a tempo event of " + std::to_string(length) + " bytes", at));
      const unsigned char tempo[3] = {byte(), byte(), byte()};
      track.add(std::make_unique<Tempo>(delta, static_cast<int32_t>(SMF::bytesToIntMsb(tempo, 3))));
      pos_ += length - 3;
      return true;
    }
    if (type == 0x2F) std::cout << "End of track ..." << std::endl;
    pos_ += length;
    std::cerr << "WARNING: No such event type ..." << std::endl;
    return false;
  }

  std::unique_ptr<Event> channelEvent(unsigned char status, long delta) {
    const unsigned char channel = status & 0x0F;
    const unsigned char a = dataByte();
    switch (status & 0xF0) {
      case 0x80: return std::make_unique<NoteOff>(a, dataByte(), channel, delta);
      case 0x90: return std::make_unique<NoteOn>(a, dataByte(), channel, delta);
      case 0xA0: return std::make_unique<ATouch>(a, dataByte(), channel, delta);
      case 0xB0: return std::make_unique<CChange>(a, dataByte(), channel, delta);
      case 0xC0: return std::make_unique<PChange>(a, channel, delta);
      case 0xD0: return std::make_unique<CPres>(a, channel, delta);
      default: return std::make_unique<PWheel>(dataByte(), channel, delta);  // `a` was the fine part
    }
  }

  SMFSource& source_;
  std::vector<unsigned char> block_;
  size_t blockStart_, blockEnd_;  // file positions of the bytes in block_
  size_t pos_;                    // a file position
  size_t end_;
  int number_;  // from 1, for the messages
  uint64_t deadline_;
};

// ---- helpers: writing ---------------------------------------------------------

// One note-on to write: a note's start, or its end as velocity 0. At equal
// ticks an end of an earlier note comes before any start, so a repeated
// pitch is released before it is struck again; the end of a note of no
// length comes after its own start. Otherwise the notes' order is kept.
struct Item {
  int64_t tick;
  int rank;  // 0: end of an earlier note, 1: start, 2: end of a note starting at this tick
  unsigned char pitch;
  unsigned char velocity;
};

unsigned char midi_value(double v) { return static_cast<unsigned char>(std::clamp<double>(std::lround(v), 0, 127)); }

// A time in quarter notes as the tick it rounds to; throws Malformed with
// what is wrong with it.
int64_t tick_of(double quarters, int division, const char* what) {
  if (!std::isfinite(quarters)) malformed(std::string("its ") + what + " is not a finite number");
  if (quarters < 0) malformed(std::string("its ") + what + " is negative");
  const double tick = std::round(quarters * division);
  if (tick > static_cast<double>(SMF::MAX_TICK))
    malformed(std::string("its ") + what + " lies past tick " + std::to_string(SMF::MAX_TICK));
  return static_cast<int64_t>(tick);
}

std::unique_ptr<Track> note_track(const std::vector<SMFNote>& notes, unsigned char channel, int division) {
  std::vector<Item> items;
  for (size_t j = 0; j < notes.size(); j++) {
    const SMFNote& n = notes[j];
    try {
      if (!std::isfinite(n.pitch) || !std::isfinite(n.velocity))
        malformed("its pitch or velocity is not a finite number");
      if (!std::isfinite(n.duration)) malformed("its duration is not a finite number");
      if (n.duration < 0) malformed("its duration is negative");
      const int64_t on = tick_of(n.start, division, "start");
      const int64_t off = tick_of(n.start + n.duration, division, "end");
      items.push_back({on, 1, midi_value(n.pitch), midi_value(n.velocity)});
      items.push_back({off, off == on ? 2 : 0, midi_value(n.pitch), 0});
    } catch (const Malformed& m) {
      malformed("track " + std::to_string(channel + 1) + ", note " + std::to_string(j + 1) + ": " + m.reason);
    }
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.tick != b.tick ? a.tick < b.tick : a.rank < b.rank; });
  auto track = std::make_unique<Track>();
  int64_t previous = 0;
  for (const Item& item : items) {
    track->add(std::make_unique<NoteOn>(item.pitch, item.velocity, channel, static_cast<long>(item.tick - previous)));
    previous = item.tick;
  }
  return track;
}

// A rational of ticks over the division as Scheme divides: an integer when
// the division goes into it.
cell* quarters(scheme* sc, int64_t ticks, int division) {
  return ticks % division == 0 ? mk_integer(sc, ticks / division) : mk_rational(sc, ticks, division);
}

template <typename F>
cell* list_of(scheme* sc, const std::vector<SMFTrackNote>& notes, F element) {
  Root list(sc);
  for (size_t i = notes.size(); i-- > 0;) list.push(element(notes[i]));
  return list.get();
}

}  // namespace

// ---- algorithm: reading ---------------------------------------------------------

void Track::print() const { std::printf("------------------\nTrack\nTrack Event Number = %zu\n\n", events.size()); }

SMF::SMF(unsigned char format, int division) : format_(format), division_(division) {}

bool SMF::fail(const std::string& reason) {
  tracks_.clear();
  error_ = reason;
  std::cout << reason << std::endl;
  return false;
}

// A path that is not a regular file is refused before it is opened, and
// again after (it may have changed in between): opening a FIFO would wait
// for a writer, and a device's bytes never end.
bool SMF::read(const std::string& path) {
  tracks_.clear();
  overran_ = false;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return fail("Unable to open " + path + " for reading ... (" + std::strerror(errno) + ")");
  if (!S_ISREG(st.st_mode)) return fail("Unable to open " + path + " for reading ... (" + kind_of(st.st_mode) + ", not a regular file)");
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail("Unable to open " + path + " for reading ... (" + std::strerror(errno) + ")");
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("Unable to open " + path + " for reading ... (not a regular file)");
  }
  FileSource source(fd, size_t(st.st_size));
  return parse(source);
}

bool SMF::readBytes(const unsigned char* bytes, size_t size) {
  overran_ = false;
  MemorySource source(bytes, size);
  return parse(source);
}

// The header's length is honoured (a longer header's extra bytes are
// skipped) and chunks other than "MTrk" are skipped unread, as the format
// allows. A chunk is read only once its length is known to lie within the
// file.
bool SMF::parse(SMFSource& source) {
  tracks_.clear();
  error_.clear();
  const size_t size = source.size();
  unsigned char head[8];
  std::string why;
  if (size < 4 || !source.read(0, 4, head, &why) || std::memcmp(head, "MThd", 4) != 0)
    return fail("This is NOT a MIDI file !!!");
  try {
    size_t pos = readHeader(source);
    while (tracks_.size() < numberOfTracks_) {
      if (size - pos < 8)
        malformed("the file ends after " + std::to_string(tracks_.size()) + " of " + std::to_string(numberOfTracks_) +
                  " tracks" + at_byte(size));
      read_exactly(source, pos, 8, head);
      const uint32_t length = bytesToIntMsb(head + 4, 4);
      if (length > size - pos - 8)
        malformed("the chunk" + at_byte(pos) + " has length " + std::to_string(length) +
                  ", past the end of the file (" + std::to_string(size) + " bytes)");
      if (std::memcmp(head, "MTrk", 4) != 0) {
        std::cout << "Skipping a chunk of " << length << " bytes" << at_byte(pos) << std::endl;
      } else {
        std::cout << "Reading Track .......... " << std::endl;
        TrackReader reader(source, pos + 8, pos + 8 + length, static_cast<int>(tracks_.size()) + 1, deadline_);
        tracks_.push_back(reader.read());
      }
      pos += 8 + size_t(length);
    }
  } catch (const Malformed& m) {
    return fail(m.reason);
  } catch (const Overrun&) {
    overran_ = true;
    return fail("the evaluation's deadline passed while the file was read");
  }
  return true;
}

size_t SMF::readHeader(SMFSource& source) {
  const size_t size = source.size();
  if (size < 8) malformed("the header ends" + at_byte(size));
  unsigned char field[6];
  read_exactly(source, 4, 4, field);
  const uint32_t length = bytesToIntMsb(field, 4);
  if (length < 6) malformed("the header's length is " + std::to_string(length) + ", less than 6");
  if (length > size - 8)
    malformed("the header's length " + std::to_string(length) + " runs past the end of the file (" +
              std::to_string(size) + " bytes)");
  read_exactly(source, 8, 6, field);
  format_ = static_cast<int16_t>(bytesToIntMsb(field, 2));
  numberOfTracks_ = static_cast<uint16_t>(bytesToIntMsb(field + 2, 2));
  division_ = static_cast<int32_t>(bytesToIntMsb(field + 4, 2));
  std::cout << RULE << "\nMIDI file type:\t\t" << format_ << "\nNumber of tracks:\t" << numberOfTracks_
            << "\nPPQN:\t\t\t" << division_ << "\n"
            << RULE << std::endl;
  if (division_ == 0) malformed("the division is 0 ticks per quarter note");
  return 8 + size_t(length);
}

// ---- algorithm: the note walk ---------------------------------------------------

int64_t SMF::getDurationInTicks(int pitch, const Track& track, size_t index, bool sustain) const {
  int64_t total = 0;
  bool releasedWhileHeld = false;
  for (size_t i = index + 1; i < track.size(); i++) {
    const Event& e = track.at(i);
    const int id = e.getId();
    const bool ends = (id == NoteOff::id && static_cast<const NoteOff&>(e).getPitch() == pitch) ||
                      (id == NoteOn::id && static_cast<const NoteOn&>(e).getPitch() == pitch &&
                       static_cast<const NoteOn&>(e).getVelocity() == 0);
    if (ends) {
      if (!sustain) return total + e.getTime();
      releasedWhileHeld = true;
    } else if (id == CChange::id && static_cast<const CChange&>(e).getControllerNum() == 64) {
      sustain = static_cast<const CChange&>(e).getValue() == 127;
      if (!sustain && releasedWhileHeld) return total + e.getTime();
    }
    total += e.getTime();
  }
  return 4 * int64_t(division_);
}

double SMF::getDuration(int pitch, const Track& track, size_t index, bool sustain) const {
  return double(getDurationInTicks(pitch, track, index, sustain)) / division_;
}

// One pass over a track gives every note the duration getDurationInTicks
// finds for it: a note is open from its note-on; an end of its pitch (a
// note-off, or a note-on of velocity 0) ends every open note of that pitch
// while the pedal is up, and while it is held moves them to the held notes,
// which the pedal's release ends, whatever their pitch. Only the controller
// value 127 holds the pedal; it starts released in every track. A note that
// never ends lasts four quarter notes. Each note is moved at most twice, so
// the walk is linear in the track's events.
std::vector<SMFTrackNotes> SMF::trackNotes() const {
  std::vector<SMFTrackNotes> result;
  uint32_t steps = 0;
  std::vector<size_t> open[256];  // by pitch: indexes into t.notes
  std::vector<size_t> held;
  for (const auto& track : tracks_) {
    SMFTrackNotes t;
    t.hasEvents = track->size() > 0;
    int64_t now = 0;
    bool sustain = false;
    const auto end_all = [&](std::vector<size_t>& notes) {
      for (size_t i : notes) t.notes[i].duration = now - t.notes[i].start;
      notes.clear();
    };
    for (size_t k = 0; k < track->size(); k++) {
      if (past(deadline_, steps)) throw Overrun{};
      const Event& e = track->at(k);
      now += e.getTime();
      const int id = e.getId();
      int endsPitch = -1;
      if (id == NoteOff::id) endsPitch = static_cast<const NoteOff&>(e).getPitch();
      if (id == NoteOn::id && static_cast<const NoteOn&>(e).getVelocity() == 0)
        endsPitch = static_cast<const NoteOn&>(e).getPitch();
      if (endsPitch >= 0) {
        std::vector<size_t>& notes = open[endsPitch];
        if (!sustain) {
          end_all(notes);
        } else {
          held.insert(held.end(), notes.begin(), notes.end());
          notes.clear();
        }
      } else if (id == CChange::id && static_cast<const CChange&>(e).getControllerNum() == 64) {
        sustain = static_cast<const CChange&>(e).getValue() == 127;
        if (!sustain) end_all(held);
      } else if (id == PChange::id) {
        t.program = static_cast<const PChange&>(e).getProgram();
      } else if (id == NoteOn::id) {
        const auto& on = static_cast<const NoteOn&>(e);
        open[on.getPitch()].push_back(t.notes.size());
        t.notes.push_back({now, on.getPitch(), on.getVelocity(), 4 * int64_t(division_)});
      }
    }
    for (std::vector<size_t>& notes : open) notes.clear();
    held.clear();
    result.push_back(std::move(t));
  }
  return result;
}

cell* SMF::getSchemeData(scheme* sc) const {
  const int d = division_;
  Root result(sc);
  for (const SMFTrackNotes& t : trackNotes()) {
    if (!t.hasEvents) continue;
    Root entry(sc);
    entry.push(list_of(sc, t.notes, [&](const SMFTrackNote& n) { return quarters(sc, n.duration, d); }));
    entry.push(list_of(sc, t.notes, [&](const SMFTrackNote& n) { return mk_integer(sc, n.velocity); }));
    entry.push(list_of(sc, t.notes, [&](const SMFTrackNote& n) { return mk_integer(sc, n.pitch); }));
    entry.push(list_of(sc, t.notes, [&](const SMFTrackNote& n) { return quarters(sc, n.start, d); }));
    result.push(entry.get());
  }
  return result.get();
}

// ---- algorithm: writing ---------------------------------------------------------

bool SMF::setNoteTracks(const std::vector<std::vector<SMFNote>>& tracks) {
  tracks_.clear();
  error_.clear();
  try {
    if (tracks.size() > 16)
      malformed(std::to_string(tracks.size()) + " tracks, but each track takes one of the 16 MIDI channels");
    for (size_t i = 0; i < tracks.size(); i++)
      tracks_.push_back(note_track(tracks[i], static_cast<unsigned char>(i), division_));
  } catch (const Malformed& m) {
    tracks_.clear();
    error_ = m.reason;
    return false;
  }
  return true;
}

std::vector<unsigned char> SMF::bytes() const {
  std::vector<unsigned char> out = {'M', 'T', 'h', 'd'};
  writeIntMsb(out, 6, 4);
  writeIntMsb(out, static_cast<uint16_t>(format_), 2);
  writeIntMsb(out, static_cast<uint32_t>(tracks_.size()), 2);
  writeIntMsb(out, static_cast<uint32_t>(division_), 2);
  for (const auto& track : tracks_) {
    std::vector<unsigned char> events;
    unsigned char data[8];
    for (const auto& e : track->events) {
      assert(e->getTime() >= 0 && e->getTime() <= MAX_TICK);
      writeVarLength(events, static_cast<uint32_t>(e->getTime()));
      const int n = e->data(data);
      events.insert(events.end(), data, data + n);
    }
    events.insert(events.end(), {0x00, 0xFF, 0x2F, 0x00});
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    writeIntMsb(out, static_cast<uint32_t>(events.size()), 4);
    out.insert(out.end(), events.begin(), events.end());
  }
  return out;
}

// Something other than a regular file at the path is refused before it is
// opened and again after; the file is emptied only once it is known to be
// one (truncating on open would act before the check).
bool SMF::write(const std::string& path) {
  std::printf("Writing SMF.......\n");
  numberOfTracks_ = static_cast<uint16_t>(tracks_.size());
  for (size_t i = 0; i < tracks_.size(); i++) std::printf("New Track to write\n");
  const std::vector<unsigned char> out = bytes();
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    error_ = "cannot write " + path + ": " + kind_of(st.st_mode) + ", not a regular file";
    return false;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    error_ = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error_ = "cannot write " + path + ": not a regular file";
    return false;
  }
  bool written = ::ftruncate(fd, 0) == 0;
  for (size_t done = 0; written && done < out.size();) {
    const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += size_t(n);
  }
  const int saved = errno;
  if (::close(fd) != 0 || !written) {
    error_ = "cannot write " + path + ": " + std::strerror(written ? errno : saved);
    return false;
  }
  error_.clear();
  return true;
}

void SMF::print() const {
  for (const auto& track : tracks_) track->print();
}

// ---- byte operations ---------------------------------------------------------------

uint32_t SMF::bytesToIntMsb(const unsigned char* bytes, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; i++) v = (v << 8) | bytes[i];
  return v;
}

uint32_t SMF::bytesToIntLsb(const unsigned char* bytes, int n) {
  uint32_t v = 0;
  for (int i = n; i-- > 0;) v = (v << 8) | bytes[i];
  return v;
}

void SMF::writeIntMsb(std::vector<unsigned char>& out, uint32_t value, int n) {
  for (int i = n; i-- > 0;) out.push_back(static_cast<unsigned char>(i < 4 ? value >> (8 * i) : 0));
}

int SMF::varLengthBytes(uint32_t value) {
  int n = 1;
  while (value >>= 7) n++;
  return n;
}

void SMF::writeVarLength(std::vector<unsigned char>& out, uint32_t value) {
  for (int i = varLengthBytes(value); i-- > 0;)
    out.push_back(static_cast<unsigned char>(((value >> (7 * i)) & 0x7F) | (i ? 0x80 : 0)));
}

// ---- entry points ---------------------------------------------------------------

// A deadline passed while reading is the evaluation's overrun, which its
// run loop reports: no "Bad MIDI File" then.
cell* SMF::readMIDIFile(scheme* sc, cell* args) {
  const std::optional<std::string> path = plain_path_argument(args, 0, "io:read-midi-file");
  if (!path) return sc->F;
  SMF file(1, 384);
  file.setDeadline(sc->deadline);
  if (!file.read(*path)) {
    if (!file.overran()) CPPBridge::error("Bad MIDI File");
    return sc->F;
  }
  try {
    return file.getSchemeData(sc);
  } catch (const Overrun&) {
    return sc->F;
  }
}

}  // namespace tlv
