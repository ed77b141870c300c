// Standard MIDI files: the file object with its header values and tracks,
// reading a file into tracks of MIDI events, the note lists made from them
// (a Scheme list, or a platform dictionary), and writing note tracks as a
// file; the natives "io:read-midi-file", "io:read-midi-file-data" and
// "io:write-midi-file-data".
// Thread: a file object is used by one thread at a time; the natives run on
// the executer of the calling process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MIDIFile/MIDIEvents.h"
#include "scheme/scheme.h"

#ifdef __OBJC__
@class NSDictionary;
@class NSMutableDictionary;
#endif

namespace tlv {

class SMFSource;

// A track's events in time order (each event's time is its delta from the
// one before); the track owns them.
class Track {
 public:
  void add(std::unique_ptr<Event> event) { events.push_back(std::move(event)); }
  size_t size() const { return events.size(); }
  const Event& at(size_t i) const { return *events[i]; }
  // "Track", the event count, an empty line, on standard output.
  void print() const;

  std::vector<std::unique_ptr<Event>> events;
};

// A note to write, as the dictionary form gives it: times in quarter notes.
struct SMFNote {
  double start;
  double pitch;
  double velocity;
  double duration;
};

// A note found in a track: times in ticks of the file's division.
struct SMFTrackNote {
  int64_t start;
  int pitch;
  int velocity;
  int64_t duration;
};

// What one held track gives the note-list forms.
struct SMFTrackNotes {
  bool hasEvents = false;
  std::vector<SMFTrackNote> notes;  // note-ons of velocity above 0, in track order
  int program = 0;                  // of the track's last program change; 0 without one
};

class SMF {
 public:
  SMF(unsigned char format, int division);

  // ---- reading ----
  // Replaces the held tracks by the file's. False, with the reason in
  // error() and on standard output, when the path is not a regular file (a
  // FIFO or a device is refused before it is opened), the file cannot be
  // opened or is malformed, or the deadline passed; the held tracks are then
  // empty. The file is read a chunk at a time, each by its declared length
  // once that is known to lie within the file's size.
  bool read(const std::string& path);
  // The same for bytes in memory.
  bool readBytes(const unsigned char* bytes, size_t size);
  // Why the last read or write failed ("" after a success).
  const std::string& error() const { return error_; }

  // What reading and the note walk throw once the deadline has passed.
  struct Overrun {};
  // The sample time of the audio host's clock past which reading and the
  // note walk give up: a read then fails with overran() true, the note walk
  // throws Overrun. The natives give their evaluation's deadline.
  void setDeadline(uint64_t deadline) { deadline_ = deadline; }
  bool overran() const { return overran_; }

  // ---- the note-list forms ----
  // For every held track, in file order, its notes and program, in one pass
  // over each track. Throws Overrun past the deadline.
  std::vector<SMFTrackNotes> trackNotes() const;
  // The Scheme list form: one entry (starts pitches velocities durations)
  // per track with events, the last track first; times are exact quarter
  // notes. Thread: executer of the interpreter's process.
  cell* getSchemeData(scheme* sc) const;
  // Duration in ticks of the note-on at `index` of `track`, `sustain` being
  // the pedal's state at the note-on; four quarter notes when it never ends.
  // A walk to the note's end: trackNotes finds every note's at once.
  int64_t getDurationInTicks(int pitch, const Track& track, size_t index, bool sustain) const;
  // The same in quarter notes.
  double getDuration(int pitch, const Track& track, size_t index, bool sustain) const;

  // ---- writing ----
  // Replaces the held tracks by one track of note-ons per entry, entry i on
  // channel i. False, with the reason in error(), for a note that cannot be
  // written (a negative or not finite time, or one past MAX_TICK), or more
  // tracks than channels; the held tracks are then empty.
  bool setNoteTracks(const std::vector<std::vector<SMFNote>>& tracks);
  // The file's bytes: the header and every held track.
  std::vector<unsigned char> bytes() const;
  // Writes bytes() to the path, replacing a regular file there. False, with
  // the reason in error(), when the file cannot be made or written, or the
  // path names something else (a FIFO or a device is refused, never opened
  // to wait for a reader).
  bool write(const std::string& path);

  // The latest tick a note may start or end at: every delta then fits a
  // variable-length quantity of 4 bytes.
  static constexpr int64_t MAX_TICK = 0x0FFFFFFF;

  // ---- byte operations ----
  static uint32_t bytesToIntMsb(const unsigned char* bytes, int n);
  static uint32_t bytesToIntLsb(const unsigned char* bytes, int n);
  static void writeIntMsb(std::vector<unsigned char>& out, uint32_t value, int n);
  static int varLengthBytes(uint32_t value);
  static void writeVarLength(std::vector<unsigned char>& out, uint32_t value);

#ifdef __OBJC__
  // The dictionary form: a new dictionary the caller owns. Thread: one with
  // an autorelease pool.
  NSMutableDictionary* getNSDictionary() const;
  // Builds note tracks from the dictionary form and writes them to the
  // path. False, with the reason in error().
  bool writeNSDictionary(NSDictionary* dictionary, const char* path);
#endif

  // Each track's diagnostic lines, on standard output.
  void print() const;

  int getFormat() const { return format_; }
  int getNumberOfTracks() const { return numberOfTracks_; }
  int getDivision() const { return division_; }
  const std::vector<std::unique_ptr<Track>>& getTracks() const { return tracks_; }

  // ---- natives (Thread: executer of the calling process) ----
  // (io:read-midi-file path): the Scheme list form, or #f with "Bad MIDI File".
  static cell* readMIDIFile(scheme* sc, cell* args);
  // (io:read-midi-file-data path): the dictionary form in an object cell.
  static cell* readMIDIFileData(scheme* sc, cell* args);
  // (io:write-midi-file-data dictionary path): #t, or #f with an error line.
  static cell* writeMIDIFile(scheme* sc, cell* args);

 private:
  bool fail(const std::string& reason);
  bool parse(SMFSource& source);
  // Reads the header's values; answers where the chunk after it begins.
  // Throws what is wrong with it.
  size_t readHeader(SMFSource& source);

  int16_t format_;
  uint16_t numberOfTracks_ = 0;  // from the header when read; the held tracks' count when written
  int32_t division_;             // ticks per quarter note
  std::vector<std::unique_ptr<Track>> tracks_;
  std::string error_;
  uint64_t deadline_ = ~uint64_t{0};  // samples; none by default
  bool overran_ = false;
};

}  // namespace tlv
