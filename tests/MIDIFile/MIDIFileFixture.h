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
