// Test support for standard MIDI files: files built byte by byte, a
// temporary folder, and the midicsv tools (csvmidi makes files from CSV
// text, midicsv decodes them) run as another program would.
// Thread: the test's main thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "MIDIFile/SMF.h"

namespace tlv_test {

using Bytes = std::vector<unsigned char>;

inline void put32(Bytes& b, uint32_t v) {
  for (int i = 3; i >= 0; i--) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// A chunk: its 4-character id, its length, its bytes.
inline Bytes chunk(const char* id, const Bytes& body) {
  Bytes b(id, id + 4);
  put32(b, static_cast<uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// "MThd" with length 6, then the chunks.
inline Bytes smf(int format, int tracks, int division, std::initializer_list<Bytes> chunks) {
  Bytes b = chunk("MThd", {static_cast<unsigned char>(format >> 8), static_cast<unsigned char>(format),
                           static_cast<unsigned char>(tracks >> 8), static_cast<unsigned char>(tracks),
                           static_cast<unsigned char>(division >> 8), static_cast<unsigned char>(division)});
  for (const Bytes& c : chunks) b.insert(b.end(), c.begin(), c.end());
  return b;
}

inline Bytes mtrk(const Bytes& events) { return chunk("MTrk", events); }

inline Bytes read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

inline bool midicsv_installed() {
  return std::system("command -v csvmidi >/dev/null 2>&1 && command -v midicsv >/dev/null 2>&1") == 0;
}

// A temporary folder for one test, removed with it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tlv-midifile-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::path();
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The file csvmidi makes of the CSV text; empty when it reports an error.
inline Bytes csvmidi(const TempFolder& dir, const std::string& csv) {
  std::ofstream(dir / "in.csv") << csv;
  const std::string command =
      "csvmidi -z '" + (dir / "in.csv").string() + "' '" + (dir / "made.mid").string() + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return {};
  return read_bytes(dir / "made.mid");
}

// What midicsv decodes the file to; empty when it fails.
inline std::string midicsv(const std::filesystem::path& file) {
  const std::string command = "midicsv '" + file.string() + "' 2>/dev/null";
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return "";
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  return pclose(p) == 0 ? text : "";
}

// Format 0 at 96: tempo, program, a marker and a sysex between notes, running
// status, the sustain pedal.
inline const std::string CSV_FORMAT_0_AT_96 =
    "0, 0, Header, 0, 1, 96\n"
    "1, 0, Start_track\n"
    "1, 0, Tempo, 500000\n"
    "1, 0, Program_c, 0, 19\n"
    "1, 0, Note_on_c, 0, 60, 100\n"
    "1, 48, Marker_t, \"verse\"\n"
    "1, 96, Note_on_c, 0, 60, 0\n"
    "1, 96, Note_on_c, 0, 64, 90\n"
    "1, 120, System_exclusive, 3, 126, 1, 247\n"
    "1, 192, Note_off_c, 0, 64, 0\n"
    "1, 192, Control_c, 0, 64, 127\n"
    "1, 192, Note_on_c, 0, 67, 80\n"
    "1, 216, Note_off_c, 0, 67, 0\n"
    "1, 300, Control_c, 0, 64, 0\n"
    "1, 300, End_track\n"
    "0, 0, End_of_file\n";

// Format 1 at 384: a tempo track, overlapping notes ended by note-offs, two
// programs.
inline const std::string CSV_FORMAT_1_AT_384 =
    "0, 0, Header, 1, 2, 384\n"
    "1, 0, Start_track\n"
    "1, 0, Title_t, \"two tracks\"\n"
    "1, 0, Time_signature, 4, 2, 24, 8\n"
    "1, 0, Tempo, 400000\n"
    "1, 0, End_track\n"
    "2, 0, Start_track\n"
    "2, 0, Program_c, 1, 5\n"
    "2, 0, Note_on_c, 1, 48, 70\n"
    "2, 192, Note_on_c, 1, 52, 71\n"
    "2, 384, Note_off_c, 1, 48, 0\n"
    "2, 576, Note_off_c, 1, 52, 0\n"
    "2, 576, Program_c, 1, 6\n"
    "2, 576, Pitch_bend_c, 1, 8192\n"
    "2, 576, End_track\n"
    "0, 0, End_of_file\n";

// Format 1 at 480: two tempos, a repeated pitch, a track of a marker alone.
inline const std::string CSV_FORMAT_1_AT_480 =
    "0, 0, Header, 1, 3, 480\n"
    "1, 0, Start_track\n"
    "1, 0, Tempo, 500000\n"
    "1, 960, Tempo, 250000\n"
    "1, 960, End_track\n"
    "2, 0, Start_track\n"
    "2, 0, Program_c, 2, 40\n"
    "2, 0, Note_on_c, 2, 72, 100\n"
    "2, 240, Note_on_c, 2, 72, 0\n"
    "2, 240, Note_on_c, 2, 72, 90\n"
    "2, 480, Note_on_c, 2, 72, 0\n"
    "2, 480, End_track\n"
    "3, 0, Start_track\n"
    "3, 0, Marker_t, \"only a marker\"\n"
    "3, 0, End_track\n"
    "0, 0, End_of_file\n";

// A track's notes as the reader found them, one "start pitch velocity
// duration" (ticks) per note, space-separated, then the program.
inline std::string notes_text(const tlv::SMFTrackNotes& t) {
  std::ostringstream s;
  for (const tlv::SMFTrackNote& n : t.notes)
    s << n.start << ' ' << n.pitch << ' ' << n.velocity << ' ' << n.duration << "; ";
  s << "program " << t.program;
  return s.str();
}

}  // namespace tlv_test
