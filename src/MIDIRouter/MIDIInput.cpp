// Incoming MIDI as Scheme text: channel and system messages become calls of
// "io:midi-in", system-exclusive messages calls of "io:sysex" with the bytes
// as a property-list document, all handed to the receiving process.
// Thread: the back end's MIDI input thread.
#include <cstdio>
#include <string>
#include <vector>

#include "CPPBridge/CPPBridge.h"
#include "MIDIRouter/MIDIRouter.h"
#include "SchemeInterface/SchemeInterface.h"
#include "platform/plist/PropertyList.h"

namespace tlv {

namespace {

// The virtual destination's system-exclusive state, apart from every source id.
constexpr int64_t VIRTUAL_KEY = int64_t(INT32_MIN) - 1;

bool is_real_time(uint8_t b) { return b >= 0xF8; }

// "(io:midi-in src type channel data1 data2)"; a message short of its data
// bytes carries two spaces before its final 0, as the system always wrote it.
std::string midi_in_text(const std::string& src, uint8_t status, const uint8_t* data, int n) {
  char text[96];
  const int type = status >> 4, channel = status & 15;
  if (n >= 2)
    std::snprintf(text, sizeof text, "(io:midi-in %s %d %d %d %d)", src.c_str(), type, channel, data[0], data[1]);
  else
    std::snprintf(text, sizeof text, "(io:midi-in %s %d %d %d  0)", src.c_str(), type, channel, n == 1 ? data[0] : 0);
  return text;
}

// The bytes as an XML property-list document with one data element, its
// double quotes escaped for a Scheme string.
std::string sysex_text(const std::string& src, const std::vector<uint8_t>& bytes) {
  const std::string document = plist::writeXML(plist::Value(plist::Data(bytes)));
  std::string text = "(io:sysex " + src + " \"";
  for (char c : document) {
    if (c == '"') text += '\\';
    text += c;
  }
  return text + "\")";
}

void print_packet_error() {
  std::fputs("ERROR WITH MIDI PACKET DATA\n", stdout);
  std::fflush(stdout);
}

}  // namespace

// Reads the packets of one callback for one source. Sysex state lives in the
// source's SysexState across packets and callbacks; a channel message and
// its running status live within one packet.
class MIDIRouter::Parser {
 public:
  Parser(SysexState& sysex, std::string src) : sx_(sysex), src_(std::move(src)) {}

  // A connected source's packet. False: bytes no message can hold (data
  // with no status before it); the rest of the list is abandoned.
  bool sourcePacket(const midi::Packet& p, std::vector<std::string>& out) {
    status_ = 0;
    for (size_t i = 0; i < p.length; i++) {
      const uint8_t b = p.bytes[i];
      if (is_real_time(b)) {
        out.push_back(midi_in_text(src_, b, nullptr, 0));
      } else if (sx_.pending && sysexByte(b, out)) {
        continue;
      } else if (b == 0xF0) {
        finishMessage(out);
        startSysex();
      } else if (b >= 0x80) {
        finishMessage(out);
        startMessage(b, out);
      } else if (!dataByte(b, out)) {
        print_packet_error();
        return false;
      }
    }
    finishMessage(out);
    return true;
  }

  // A packet to the virtual destination: system-exclusive bytes as from a
  // source, anything else the packet holds is one message.
  void virtualPacket(const midi::Packet& p, std::vector<std::string>& out) {
    size_t i = 0;
    while (i < p.length) {
      const uint8_t b = p.bytes[i];
      if (sx_.pending && is_real_time(b)) {
        out.push_back(midi_in_text(src_, b, nullptr, 0));
        i++;
      } else if (sx_.pending && sysexByte(b, out)) {
        i++;
      } else if (b == 0xF0) {
        startSysex();
        i++;
      } else {
        out.push_back(virtualMessage(p.bytes + i, p.length - i));
        return;
      }
    }
  }

 private:
  std::string virtualMessage(const uint8_t* bytes, size_t n) {
    if (n > 3) return "(print-notification \"Received unknown MIDI Packet from Virtual MIDI Device\")";
    return midi_in_text(src_, bytes[0], bytes + 1, int(n) - 1);
  }

  void startSysex() {
    sx_.bytes.assign(1, 0xF0);
    sx_.pending = true;
    sx_.overLimit = false;
  }

  void endSysex() {
    sx_.bytes.clear();
    sx_.bytes.shrink_to_fit();
    sx_.pending = false;
    sx_.overLimit = false;
  }

  void dropSysex(const char* why) {
    const std::string line = "MIDI: system-exclusive message from " + who() + " dropped: " + why;
    CPPBridge::notification(line.c_str());
  }

  std::string who() const { return src_ == "'virtual" ? "the virtual destination" : "source " + src_; }

  // A byte while a message is pending (not real-time). True when it belongs
  // to the message; false when a status byte ended it unfinished, so the
  // caller reads that byte afresh.
  bool sysexByte(uint8_t b, std::vector<std::string>& out) {
    if (b == 0xF7) {
      if (!sx_.overLimit) {
        sx_.bytes.push_back(0xF7);
        out.push_back(sysex_text(src_, sx_.bytes));
      }
      endSysex();
      return true;
    }
    if (b < 0x80) {
      if (sx_.overLimit) return true;
      if (sx_.bytes.size() + 2 > SYSEX_LIMIT) {  // room for this byte and the F7
        dropSysex("longer than 1048576 bytes");
        sx_.bytes.clear();
        sx_.bytes.shrink_to_fit();
        sx_.overLimit = true;
        return true;
      }
      sx_.bytes.push_back(b);
      return true;
    }
    if (!sx_.overLimit) dropSysex("a status byte came before its end byte");
    endSysex();
    return false;
  }

  void startMessage(uint8_t status, std::vector<std::string>& out) {
    status_ = status;
    need_ = midi::data_bytes_of(status);
    n_ = 0;
    fresh_ = true;
    if (need_ == 0) {
      out.push_back(midi_in_text(src_, status, nullptr, 0));
      status_ = 0;
    }
  }

  // Data bytes past a complete channel message repeat its status (running
  // status); system messages have none.
  bool dataByte(uint8_t b, std::vector<std::string>& out) {
    if (status_ == 0) return false;
    data_[n_++] = b;
    if (n_ < need_) return true;
    out.push_back(midi_in_text(src_, status_, data_, n_));
    n_ = 0;
    fresh_ = false;
    if (status_ >= 0xF0) status_ = 0;
    return true;
  }

  // A message cut short by the next status or the packet's end is handed on
  // with the data bytes it has.
  void finishMessage(std::vector<std::string>& out) {
    if (status_ != 0 && (fresh_ || n_ > 0)) out.push_back(midi_in_text(src_, status_, data_, n_));
    status_ = 0;
    n_ = 0;
    fresh_ = false;
  }

  SysexState& sx_;
  const std::string src_;
  uint8_t status_ = 0;  // the message being read, or 0
  int need_ = 0;
  int n_ = 0;
  bool fresh_ = false;  // its status came and no message of it was handed on yet
  uint8_t data_[2] = {};
};

void MIDIRouter::fromSource(int32_t source, const midi::Packet* packets, size_t count) {
  const std::string process = receivingProcess();
  std::lock_guard<std::mutex> lock(inputMutex_);
  Parser parser(sysex_[source], std::to_string(source));
  for (size_t i = 0; i < count; i++) {
    std::vector<std::string> texts;
    const bool readable = parser.sourcePacket(packets[i], texts);
    deliver(process, texts);
    if (!readable) return;
  }
}

// A missing process abandons the rest of the list; its packets are still
// read, so a system-exclusive message across them is not left half-read.
void MIDIRouter::toVirtualDestination(const midi::Packet* packets, size_t count) {
  const std::string process = receivingProcess();
  std::lock_guard<std::mutex> lock(inputMutex_);
  Parser parser(sysex_[VIRTUAL_KEY], "'virtual");
  bool missing = false;
  for (size_t i = 0; i < count; i++) {
    std::vector<std::string> texts;
    parser.virtualPacket(packets[i], texts);
    if (!missing) missing = !deliver(process, texts);
  }
}

// Hands the texts of one packet on in order; false (with the error line)
// when the process does not exist, and the rest are dropped.
bool MIDIRouter::deliver(const std::string& process, const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    if (!hand(process, text)) {
      const std::string line = "Talvoro process " + process + " does not exist!\n";
      CPPBridge::append(CPPBridge::Style::error, line.c_str());
      return false;
    }
  }
  return true;
}

std::atomic<MIDIRouter::ReplWriter> MIDIRouter::SYSEX_REPL{nullptr};

bool MIDIRouter::hand(const std::string& process, const std::string& text) {
  if (text.rfind("(io:sysex ", 0) == 0)
    if (ReplWriter repl = SYSEX_REPL.load(); repl != nullptr && repl(process, text)) return true;
  if (sink_) return sink_(process, text);
  SchemeInterface* p;
  try {
    p = SchemeInterface::I(process);
  } catch (const SchemeInterfaceLookupError&) {
    return false;
  }
  p->createSchemeTask(new std::string(text), "MIDI TASK", EVAL_SILENT);
  return true;
}

}  // namespace tlv
