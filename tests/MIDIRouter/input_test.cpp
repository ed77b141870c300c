// Incoming MIDI as Scheme text on the loopback back end: the parse table, each
// source's own system-exclusive message and its limit, and a receiving
// process that does not exist.
// Thread: the test's, delivering input as the MIDI input thread would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "RouterFixture.h"
#include "platform/plist/PropertyList.h"

namespace tlv_test {
namespace {

using tlv::midi::LoopbackMIDI;

constexpr int32_t SRC = 123;

// The exact document of a message's bytes, quotes escaped as in the text.
std::string sysex_text(const std::string& src, const std::string& base64) {
  return "(io:sysex " + src +
         " \"<?xml version=\\\"1.0\\\" encoding=\\\"UTF-8\\\"?>\n"
         "<!DOCTYPE plist PUBLIC \\\"-//Apple//DTD PLIST 1.0//EN\\\" "
         "\\\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\\\">\n"
         "<plist version=\\\"1.0\\\">\n<data>\n" +
         base64 + "\n</data>\n</plist>\n\")";
}

struct input_row {
  Packets packets;
  bool toVirtual;                  // to the virtual destination, else from source 123
  std::vector<std::string> texts;  // handed on, in order
  bool packetError;                // "ERROR WITH MIDI PACKET DATA" on standard output
  const char* why;
};

class InputTest : public RouterTest {};

TEST_F(InputTest, PacketsBecomeTheseTexts) {
  const std::string note = "(io:midi-in 123 9 0 60 100)";
  const input_row rows[] = {
      {{{0x90, 60, 100}}, false, {note}, false, "a three-byte note-on"},
      {{{0x90, 60, 100, 0x80, 60, 0}}, false, {note, "(io:midi-in 123 8 0 60 0)"}, false,
       "two messages in one packet, in order"},
      {{{0xC3, 5}}, false, {"(io:midi-in 123 12 3 5  0)"}, false, "a program change: two spaces before the last 0"},
      {{{0xD0, 64}}, false, {"(io:midi-in 123 13 0 64  0)"}, false, "channel pressure: one data byte"},
      {{{0xE1, 0, 64}}, false, {"(io:midi-in 123 14 1 0 64)"}, false, "pitch wheel"},
      {{{0x90}}, false, {"(io:midi-in 123 9 0 0  0)"}, false, "a status alone"},
      {{{0x90, 60}}, false, {"(io:midi-in 123 9 0 60  0)"}, false, "a note-on short of its velocity"},
      {{{0x90, 60, 100}, {0x91, 61, 101}}, false, {note, "(io:midi-in 123 9 1 61 101)"}, false, "two packets"},
      {{{0x90, 60, 100, 62, 90}}, false, {note, "(io:midi-in 123 9 0 62 90)"}, false,
       "running status: the data bytes repeat the note-on"},
      {{{0xC3, 5, 6}}, false, {"(io:midi-in 123 12 3 5  0)", "(io:midi-in 123 12 3 6  0)"}, false,
       "running status of program changes"},
      {{{0x90, 60, 100, 62}}, false, {note, "(io:midi-in 123 9 0 62  0)"}, false,
       "running status cut short at the packet's end"},
      {{{0x90, 60, 0xF8, 100}}, false, {"(io:midi-in 123 15 8 0  0)", note}, false,
       "a clock byte inside a note-on is its own message and leaves the note whole"},
      {{{0xFE}}, false, {"(io:midi-in 123 15 14 0  0)"}, false, "active sensing alone"},
      {{{0xF2, 1, 2}}, false, {"(io:midi-in 123 15 2 1 2)"}, false, "song position"},
      {{{0xF2, 1, 2, 3}}, false, {"(io:midi-in 123 15 2 1 2)"}, true,
       "system messages have no running status: the extra data byte is an error"},
      {{{60, 100}, {0x90, 60, 100}}, false, {}, true,
       "data bytes with no status: an error, and the rest of the list is abandoned"},
      {{{0xF0, 0x7E, 0x7F}, {0x09, 0x01}, {0xF7}}, false, {sysex_text("123", "8H5/CQH3")}, false,
       "a system-exclusive message over three packets: one io:sysex after the F7"},
      {{{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0x90, 60, 100}}, false, {sysex_text("123", "8H5/CQH3"), note}, false,
       "a message after the F7 in the same packet is read"},
      {{{0x90, 60, 100, 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}}, false, {note, sysex_text("123", "8H5/CQH3")}, false,
       "an F0 inside a packet starts a system-exclusive message"},
      {{{0xF0, 0x7E, 0xF8, 0x7F}, {0x09, 0x01, 0xF7}}, false,
       {"(io:midi-in 123 15 8 0  0)", sysex_text("123", "8H5/CQH3")}, false,
       "a clock byte inside a system-exclusive message leaves it whole"},
      {{{0x90, 60, 100}}, true, {"(io:midi-in 'virtual 9 0 60 100)"}, false, "virtual: three bytes"},
      {{{0xC3, 5}}, true, {"(io:midi-in 'virtual 12 3 5  0)"}, false, "virtual: two bytes"},
      {{{0xF8}}, true, {"(io:midi-in 'virtual 15 8 0  0)"}, false, "virtual: one byte"},
      {{{0x90, 60, 100, 0}}, true,
       {"(print-notification \"Received unknown MIDI Packet from Virtual MIDI Device\")"}, false,
       "virtual: a packet of four bytes is not a MIDI text"},
      {{{0xF0, 0x7E, 0x7F}, {0x09, 0x01, 0xF7}}, true, {sysex_text("'virtual", "8H5/CQH3")}, false,
       "virtual: a system-exclusive message over two packets"},
  };
  for (const input_row& row : rows) {
    SCOPED_TRACE(row.why);
    install(std::make_unique<LoopbackMIDI>());
    clearTexts();
    recordTexts();
    openInput({SRC});
    std::string printed;
    bool delivered;
    {
      OutputCapture out(stdout);  // ends before any failure is printed
      delivered = row.toVirtual ? loop->toVirtualDestination(row.packets) : loop->fromSource(SRC, row.packets);
      printed = out.text();
    }
    ASSERT_TRUE(delivered);
    EXPECT_EQ(texts(), row.texts);
    EXPECT_EQ(printed.find("ERROR WITH MIDI PACKET DATA\n") != std::string::npos, row.packetError) << printed;
  }
}

// The platform's own property-list reader finds the message's bytes in the
// document, F0 and F7 included.
TEST_F(InputTest, TheSysexDocumentReadsBackAsTheBytes) {
  recordTexts();
  openInput({SRC});
  const Bytes message = {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};
  ASSERT_TRUE(loop->fromSource(SRC, {{message.begin(), message.begin() + 4}, {message.begin() + 4, message.end()}}));
  ASSERT_EQ(texts().size(), 1u);
  Bytes read;
  ASSERT_TRUE(platform_plist_data(sysex_document(texts()[0]), &read)) << texts()[0];
  EXPECT_EQ(read, message);
}

// System-exclusive texts go through the receiving process's REPL connection
// when it has one; channel messages, and sysex for a process without one,
// go as before.
TEST_F(InputTest, SysexGoesThroughTheReceivingProcesssRepl) {
  static std::vector<std::string> through_repl;
  static bool has_repl;
  through_repl.clear();
  recordTexts();
  openInput({SRC});
  tlv::MIDIRouter::SYSEX_REPL.store([](const std::string& process, const std::string& text) {
    if (!has_repl) return false;
    through_repl.push_back(process + ": " + text.substr(0, 13));
    return true;
  });
  has_repl = true;
  ASSERT_TRUE(loop->fromSource(SRC, {{0xF0, 0x01, 0xF7}, {0x90, 60, 100}}));
  EXPECT_EQ(through_repl, std::vector<std::string>{"primary process: (io:sysex 123"});
  EXPECT_EQ(texts(), std::vector<std::string>{"(io:midi-in 123 9 0 60 100)"});
  has_repl = false;
  ASSERT_TRUE(loop->fromSource(SRC, {{0xF0, 0x02, 0xF7}}));
  EXPECT_EQ(through_repl.size(), 1u) << "no connection: not sent to another";
  ASSERT_EQ(texts().size(), 2u) << "it goes as the other texts do";
  tlv::MIDIRouter::SYSEX_REPL.store(nullptr);
}

// An unfinished message from one source neither swallows another source's
// packets nor mixes with its message.
TEST_F(InputTest, EachSourceHasItsOwnSysexMessage) {
  recordTexts();
  openInput({SRC, 456});
  ASSERT_TRUE(loop->fromSource(SRC, {{0xF0, 0x01}}));
  ASSERT_TRUE(loop->fromSource(456, {{0xF0, 0x09}}));
  ASSERT_TRUE(loop->fromSource(456, {{0x90, 60, 100}}));  // ends 456's message: dropped
  ASSERT_TRUE(loop->fromSource(SRC, {{0x02, 0xF7}}));
  ASSERT_TRUE(loop->toVirtualDestination({{0xF0, 0x05, 0xF7}}));
  const std::vector<std::string> got = texts();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "(io:midi-in 456 9 0 60 100)");
  Bytes a, v;
  ASSERT_TRUE(platform_plist_data(sysex_document(got[1]), &a));
  EXPECT_EQ(a, (Bytes{0xF0, 0x01, 0x02, 0xF7}));
  EXPECT_EQ(got[1].rfind("(io:sysex 123 \"", 0), 0u);
  ASSERT_TRUE(platform_plist_data(sysex_document(got[2]), &v));
  EXPECT_EQ(v, (Bytes{0xF0, 0x05, 0xF7}));
  EXPECT_EQ(lines(CPPBridge::Style::notification),
            std::vector<std::string>{
                "MIDI: system-exclusive message from source 456 dropped: a status byte came before its end byte\n"});
}

// A message of 1 MiB is taken whole; one byte more is dropped with a
// notification, its remaining data up to the F7 is read as nothing, and
// the source's next message comes through.
TEST_F(InputTest, SysexMessagesAreLimitedToOneMebibyte) {
  recordTexts();
  openInput({SRC});
  const size_t limit = tlv::MIDIRouter::SYSEX_LIMIT;
  Bytes whole(limit, 0x11);
  whole.front() = 0xF0;
  whole.back() = 0xF7;
  ASSERT_TRUE(loop->fromSource(SRC, {{whole.begin(), whole.begin() + limit / 2}, {whole.begin() + limit / 2, whole.end()}}));
  ASSERT_EQ(texts().size(), 1u);
  Bytes read;
  ASSERT_TRUE(platform_plist_data(sysex_document(texts()[0]), &read));
  EXPECT_EQ(read, whole);

  clearTexts();
  Bytes over(limit + 1, 0x22);
  over.front() = 0xF0;
  over.back() = 0xF7;
  std::string printed;
  {
    OutputCapture out(stdout);
    loop->fromSource(SRC, {{over.begin(), over.end() - 1}, {0x22, 0x22, 0xF7, 0x90, 60, 100}});
    printed = out.text();
  }
  EXPECT_EQ(texts(), std::vector<std::string>{"(io:midi-in 123 9 0 60 100)"});
  EXPECT_EQ(lines(CPPBridge::Style::notification),
            std::vector<std::string>{"MIDI: system-exclusive message from source 123 dropped: longer than 1048576 bytes\n"});
  EXPECT_EQ(printed.find("ERROR WITH MIDI PACKET DATA"), std::string::npos);
}

// Seeded random packets, biased to status, F0 and F7 bytes, from two
// sources and to the virtual destination: a source's texts name only status
// bytes (type 8 to 15), and every system-exclusive message reads back as F0,
// data bytes, F7.
TEST_F(InputTest, RandomPacketsGiveOnlyWellFormedTexts) {
  recordTexts();
  openInput({SRC, 456});
  std::mt19937 random(20261216);
  const uint8_t favoured[] = {0xF0, 0xF7, 0xF8, 0x90, 0xC3};
  std::vector<std::string> faults;
  {
    OutputCapture out(stdout);  // the packet error lines of bad lists
    for (int list = 0; list < 3000; list++) {
      Packets packets(1 + random() % 3);
      for (Bytes& p : packets) {
        p.resize(random() % 9);
        for (uint8_t& b : p) b = random() % 4 == 0 ? favoured[random() % 5] : uint8_t(random());
      }
      const int to = int(random() % 3);
      if (to == 2)
        loop->toVirtualDestination(packets);
      else
        loop->fromSource(to == 0 ? SRC : 456, packets);
    }
    out.text();
  }
  size_t sysex = 0;
  for (const std::string& t : texts()) {
    if (t.rfind("(io:sysex ", 0) == 0) {
      sysex++;
      Bytes b;
      if (!platform_plist_data(sysex_document(t), &b) || b.size() < 2 || b.front() != 0xF0 || b.back() != 0xF7 ||
          std::any_of(b.begin() + 1, b.end() - 1, [](uint8_t x) { return x >= 0x80; }))
        faults.push_back(t);
    } else if (t.rfind("(io:midi-in 'virtual ", 0) == 0 || t.rfind("(print-notification ", 0) == 0) {
      continue;
    } else {
      int type = 0, channel = 0, d1 = 0, d2 = 0, src = 0;
      if (std::sscanf(t.c_str(), "(io:midi-in %d %d %d %d %d)", &src, &type, &channel, &d1, &d2) != 5 || type < 8 ||
          type > 15 || channel > 15 || d1 > 127 || d2 > 127)
        faults.push_back(t);
    }
  }
  EXPECT_GT(texts().size(), 1000u);
  EXPECT_GT(sysex, 50u) << "too few system-exclusive messages to show anything";
  EXPECT_EQ(faults, std::vector<std::string>{});
}

// From a source the rest of that packet is skipped and the next packet
// tried; on the virtual destination the rest of the list is abandoned.
TEST_F(InputTest, AReceivingProcessThatDoesNotExist) {
  struct row {
    bool toVirtual;
    size_t errorLines;
    const char* why;
  };
  const row rows[] = {
      {false, 2, "a source: one error line for each packet"},
      {true, 1, "the virtual destination: one error line for the list"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    LogCapture::get().clear();
    install(std::make_unique<LoopbackMIDI>());
    router->setReceivingProcess("nobody");
    openInput({SRC});
    const Packets packets = {{0x90, 60, 100}, {0x90, 61, 100}};
    ASSERT_TRUE(r.toVirtual ? loop->toVirtualDestination(packets) : loop->fromSource(SRC, packets));
    EXPECT_EQ(lines(CPPBridge::Style::error),
              std::vector<std::string>(r.errorLines, "Talvoro process nobody does not exist!\n"));
  }
}

}  // namespace
}  // namespace tlv_test
