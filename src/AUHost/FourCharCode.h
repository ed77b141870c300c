// Four-character codes as Scheme code writes them and as listings show
// them: four characters, each plain or a backslash, "x" and two hex digits;
// the first is the most significant byte.
// Thread: any.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tlv {

// False when the text does not give exactly four characters.
inline bool fourcc_from_text(const std::string& text, uint32_t* code) {
  uint32_t v = 0;
  int n = 0;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); ++n) {
    if (n == 4) return false;
    uint32_t byte;
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && hex(text[i + 2]) >= 0 &&
        hex(text[i + 3]) >= 0) {
      byte = uint32_t(hex(text[i + 2]) * 16 + hex(text[i + 3]));
      i += 4;
    } else {
      byte = uint8_t(text[i]);
      i += 1;
    }
    v = (v << 8) | byte;
  }
  if (n != 4) return false;
  *code = v;
  return true;
}

// Printable bytes other than a backslash as themselves, others as "\x%02x".
inline std::string fourcc_text(uint32_t code) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned char c = static_cast<unsigned char>(code >> shift);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      s += char(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      s += hex;
    }
  }
  return s;
}

}  // namespace tlv
