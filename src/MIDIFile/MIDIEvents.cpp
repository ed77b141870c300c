// MIDI events: class ids, diagnostic lines and MIDI bytes.
// Thread: any.
#include "MIDIFile/MIDIEvents.h"

namespace tlv {

// Turns each event object into either a line of text or raw MIDI bytes, reading its fields and
// changing nothing. The channel events pass their kind's high nibble and their fields to two
// shared helpers, which build the status byte and answer the length; Tempo writes its bytes
// itself. The delta time appears only in the printed line, so a caller of data() has to write it
// separately. The ids match the numbers in parentheses in those lines.
const int ATouch::id = 1;
const int CPres::id = 2;
const int CChange::id = 3;
const int NoteOff::id = 4;
const int NoteOn::id = 5;
const int PWheel::id = 6;
const int PChange::id = 7;
const int Tempo::id = 8;

namespace {

constexpr int32_t MICROSECONDS_PER_MINUTE = 60000000;

// The kind fills the high four bits and the channel the low four: 0x90 with channel 2 gives 0x92,
// and channel 17 wraps to 1.
unsigned char status(unsigned char kind, unsigned char channel) {
  return static_cast<unsigned char>(kind | (channel & 0x0F));
}

// The data bytes are stored as given, without a mask, so callers must keep them within 0 to 127; a
// set high bit would read as a status byte.
int three_bytes(unsigned char* bytes, unsigned char kind, unsigned char channel, unsigned char a, unsigned char b) {
  bytes[0] = status(kind, channel);
  bytes[1] = a;
  bytes[2] = b;
  return 3;
}

int two_bytes(unsigned char* bytes, unsigned char kind, unsigned char channel, unsigned char a) {
  bytes[0] = status(kind, channel);
  bytes[1] = a;
  return 2;
}

}  // namespace

void ATouch::print(FILE* out) const {
  std::fprintf(out, "After Touch(001): [time = %ld][midiChannel = %d][pitch = %d][pressure = %d]\n", time_, channel_,
               pitch_, pressure_);
}
int ATouch::data(unsigned char* bytes) const { return three_bytes(bytes, 0xA0, channel_, pitch_, pressure_); }

void CPres::print(FILE* out) const {
  std::fprintf(out, "Channel Pressure(002): [time = %ld][midiChannel = %d][pressure = %d\n", time_, channel_,
               pressure_);
}
int CPres::data(unsigned char* bytes) const { return two_bytes(bytes, 0xD0, channel_, pressure_); }

void CChange::print(FILE* out) const {
  std::fprintf(out, "Control Change(003): [time = %ld][midiChannel = %d][controller_num = %d][value = %d]\n", time_,
               channel_, controller_, value_);
}
int CChange::data(unsigned char* bytes) const { return three_bytes(bytes, 0xB0, channel_, controller_, value_); }

void NoteOff::print(FILE* out) const {
  std::fprintf(out, "Note Off(004): [time = %ld][midiChannel = %d][pitch = %d][velocity = %d]\n", time_, channel_,
               pitch_, velocity_);
}
int NoteOff::data(unsigned char* bytes) const { return three_bytes(bytes, 0x80, channel_, pitch_, velocity_); }

void NoteOn::print(FILE* out) const {
  std::fprintf(out, "Note On(005): [time = %ld][midiChannel = %d][pitch = %d][velocity = %d]\n", time_, channel_,
               pitch_, velocity_);
}
int NoteOn::data(unsigned char* bytes) const { return three_bytes(bytes, 0x90, channel_, pitch_, velocity_); }

void PWheel::print(FILE* out) const {
  std::fprintf(out, "Pitch Wheel(006): [time = %ld][midiChannel = %d][value = %u\n", time_, channel_, value_);
}
// MIDI sends the fine seven bits first, hence the 0 before the value: 64 on channel 0 gives E0 00
// 40, the centre position. The mask drops higher bits, so 128 becomes 0.
int PWheel::data(unsigned char* bytes) const {
  return three_bytes(bytes, 0xE0, channel_, 0, static_cast<unsigned char>(value_ & 0x7F));
}

void PChange::print(FILE* out) const {
  std::fprintf(out, "Program Change(007): [time = %ld][midiChannel = %d][value = %d\n", time_, channel_, program_);
}
int PChange::data(unsigned char* bytes) const { return two_bytes(bytes, 0xC0, channel_, program_); }

// Integer division drops the fraction: 500000 prints 120, and 700000 prints 85. The zero test
// prevents a division by zero.
void Tempo::print(FILE* out) const {
  std::fprintf(out, "Tempo(008): [time = %ld][temp(bpm) = %d\n", time_,
               tempo_ == 0 ? 0 : MICROSECONDS_PER_MINUTE / tempo_);
}
int Tempo::data(unsigned char* bytes) const {
  bytes[0] = 0xFF;
  bytes[1] = 0x51;
  bytes[2] = 0x03;
  // Most significant byte first, as the file format requires: 500000 is 0x07A120, written 07 A1
  // 20. Bits above the low 24 are lost.
  bytes[3] = static_cast<unsigned char>(tempo_ >> 16);
  bytes[4] = static_cast<unsigned char>(tempo_ >> 8);
  bytes[5] = static_cast<unsigned char>(tempo_);
  return 6;
}

}  // namespace tlv
