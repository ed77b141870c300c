// MIDI events: each class's id, diagnostic line and MIDI bytes, as one table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "MIDIFile/MIDIEvents.h"

namespace tlv_test {
namespace {

// A table of events drives one loop: each row makes an event, and its id, its printed line and its
// MIDI bytes are compared with literals. The line is caught by letting print write into a memory
// stream, so no file on disk is needed. Rows at the edges hold a channel of 16, a tempo of 0 and
// the largest tempo three bytes can carry.
std::string line_of(const tlv::Event& e) {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  e.print(out);
  // Closing flushes the stream and brings text and size up to date; only then may they be read.
  std::fclose(out);
  std::string line(text, size);
  // The stream's buffer comes from malloc and belongs to the caller, who frees it once the string
  // holds a copy.
  std::free(text);
  return line;
}

struct event_row {
  // A factory, because an initializer list copies its rows and a unique_ptr cannot be copied.
  std::function<std::unique_ptr<tlv::Event>()> make;
  int id;
  std::string line;
  std::vector<unsigned char> bytes;
  const char* why;
};

TEST(MIDIEventsTest, IdsLinesAndBytes) {
  // The printed tempo is 60000000 divided by the microseconds, cut to a whole number: 500000 gives
  // 120, and 16777215 gives 3.58, printed as 3.
  const std::vector<event_row> rows = {
      {[] { return std::make_unique<tlv::ATouch>(60, 33, 2, 7); }, 1,
       "After Touch(001): [time = 7][midiChannel = 2][pitch = 60][pressure = 33]\n", {0xA2, 60, 33}, "key pressure"},
      {[] { return std::make_unique<tlv::CPres>(90, 15, 0); }, 2,
       "Channel Pressure(002): [time = 0][midiChannel = 15][pressure = 90\n", {0xDF, 90}, "channel pressure"},
      {[] { return std::make_unique<tlv::CChange>(64, 127, 1, 384); }, 3,
       "Control Change(003): [time = 384][midiChannel = 1][controller_num = 64][value = 127]\n", {0xB1, 64, 127},
       "control change: the sustain pedal held"},
      {[] { return std::make_unique<tlv::NoteOff>(61, 64, 9, 96); }, 4,
       "Note Off(004): [time = 96][midiChannel = 9][pitch = 61][velocity = 64]\n", {0x89, 61, 64}, "note off"},
      {[] { return std::make_unique<tlv::NoteOn>(60, 100, 3, 0); }, 5,
       "Note On(005): [time = 0][midiChannel = 3][pitch = 60][velocity = 100]\n", {0x93, 60, 100},
       "note on, channel 3: 0x93 60 100"},
      {[] { return std::make_unique<tlv::NoteOn>(60, 100, 16, 0); }, 5,
       "Note On(005): [time = 0][midiChannel = 16][pitch = 60][velocity = 100]\n", {0x90, 60, 100},
       "a channel past 15 keeps the kind: 0x90, never key pressure 0xA0"},
      {[] { return std::make_unique<tlv::PWheel>(64, 4, 12); }, 6,
       "Pitch Wheel(006): [time = 12][midiChannel = 4][value = 64\n", {0xE4, 0, 64},
       "pitch wheel: the coarse part kept, the fine part 0"},
      {[] { return std::make_unique<tlv::PChange>(5, 0, 0); }, 7,
       "Program Change(007): [time = 0][midiChannel = 0][value = 5\n", {0xC0, 5}, "program change 5, channel 0"},
      {[] { return std::make_unique<tlv::Tempo>(0, 500000); }, 8, "Tempo(008): [time = 0][temp(bpm) = 120\n",
       {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}, "500000 us a quarter is 120 bpm; the meta event whole"},
      {[] { return std::make_unique<tlv::Tempo>(3, 0); }, 8, "Tempo(008): [time = 3][temp(bpm) = 0\n",
       {0xFF, 0x51, 0x03, 0, 0, 0}, "tempo 0 prints 0 instead of dividing by zero"},
      {[] { return std::make_unique<tlv::Tempo>(0, 16777215); }, 8, "Tempo(008): [time = 0][temp(bpm) = 3\n",
       {0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF}, "the largest tempo three bytes hold"},
  };
  for (const event_row& row : rows) {
    SCOPED_TRACE(row.why);
    std::unique_ptr<tlv::Event> e = row.make();
    EXPECT_EQ(e->getId(), row.id);
    EXPECT_EQ(line_of(*e), row.line);
    // Eight bytes cover the longest row, the six of a tempo; data is not told the size, so a
    // longer event needs a larger buffer here.
    unsigned char bytes[8] = {};
    const int n = e->data(bytes);
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + n), row.bytes);
  }
}

}  // namespace
}  // namespace tlv_test
