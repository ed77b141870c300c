// Test support for OSC: bytes written as hex, datagrams built field by
// field, the notifications of the log bridge, and liblo's tools when present.
// Thread: the test's main thread (the log capture is entered by any thread).
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../SchemeInterface/ProcessFixture.h"
#include "OSC/OSC.h"

namespace tlv_test {

// "2f61 0000" -> the bytes; spaces are ignored.
inline std::string hex_bytes(const std::string& hex) {
  std::string out;
  std::string digits;
  for (char c : hex)
    if (c != ' ') digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) out += char(std::stoi(digits.substr(i, 2), nullptr, 16));
  return out;
}

inline std::string to_hex(const std::string& bytes) {
  static const char* H = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0 && i % 4 == 0) out += ' ';
    out += H[(unsigned char)bytes[i] >> 4];
    out += H[(unsigned char)bytes[i] & 15];
  }
  return out;
}

// A datagram field by field, for what the encoder cannot make (any tag,
// bundles, broken sizes).
struct Datagram {
  std::string bytes;
  Datagram& str(std::string_view s) {
    tlv::OSC::setOSCString(bytes, s);
    return *this;
  }
  Datagram& i32(int32_t v) {
    tlv::OSC::setOSCInt(bytes, v);
    return *this;
  }
  Datagram& i64(int64_t v) {
    tlv::OSC::setOSCLong(bytes, v);
    return *this;
  }
  Datagram& f32(float v) {
    tlv::OSC::setOSCFloat32(bytes, v);
    return *this;
  }
  Datagram& f64(double v) {
    tlv::OSC::setOSCFloat64(bytes, v);
    return *this;
  }
  Datagram& blob(std::string_view b) {
    tlv::OSC::setOSCData(bytes, b);
    return *this;
  }
  Datagram& raw(std::string_view b) {
    bytes.append(b);
    return *this;
  }
  // A bundle header: "#bundle" and a time tag of two words.
  Datagram& bundle(uint32_t seconds, uint32_t fraction) {
    str("#bundle");
    i32(int32_t(seconds));
    return i32(int32_t(fraction));
  }
  // An element: its size, then its bytes.
  Datagram& element(const std::string& e) {
    i32(int32_t(e.size()));
    return raw(e);
  }
};

// Decodes bytes from a buffer of exactly their size (so AddressSanitizer sees
// any read past the end) and answers the texts handed on.
inline std::vector<std::string> decode(const std::string& bytes) {
  std::vector<char> exact(bytes.begin(), bytes.end());
  std::vector<std::string> texts;
  tlv::osc_decode_datagram(exact.data(), exact.size(), [&](std::string&& t) { texts.push_back(std::move(t)); });
  return texts;
}

// The notification lines since the capture was last cleared.
inline std::vector<std::string> notifications() {
  std::vector<std::string> out;
  for (const auto& l : LogCapture::get().lines())
    if (l.style == CPPBridge::Style::notification) out.push_back(l.text);
  return out;
}

inline std::vector<std::string> errors() {
  std::vector<std::string> out;
  for (const auto& l : LogCapture::get().lines())
    if (l.style == CPPBridge::Style::error) out.push_back(l.text);
  return out;
}

// liblo's tools, the independent peer; empty when not installed.
inline std::string liblo_tool(const char* name) {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/"}) {
    std::string p = std::string(dir) + name;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

// Standard output of a command (run through the shell).
inline std::string command_output(const std::string& command) {
  std::string out;
  FILE* f = popen(command.c_str(), "r");
  if (f == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

}  // namespace tlv_test
