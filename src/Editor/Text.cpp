// Conversions between the view's UTF-16 and UTF-8.
// Thread: any.
#include "Editor/Text.h"

namespace tlv::editor {

namespace {

// Converts text between UTF-16 and UTF-8 by way of code points, and tells how many UTF-8 bytes
// each UTF-16 unit accounts for. Malformed input never stops a conversion: the offending unit or
// byte becomes U+FFFD and reading resumes right after it. utf8_width must follow the same pairing
// rule as utf8, or byte offsets summed from it would drift from the real output.
bool high(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool low(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Expects a code point up to 0x10FFFF that is no surrogate, which utf8 ensures. U+20AC comes out
// as E2 82 AC.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void append_utf16(std::u16string& out, uint32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    // What is left after the subtraction fits 20 bits, ten for each surrogate: U+1F600 leaves
    // 0xF600, giving D83D DE00.
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 | (cp >> 10));
    out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
  }
}

}  // namespace

std::string utf8(Text t) {
  std::string out;
  out.reserve(t.size());
  for (size_t i = 0; i < t.size(); i++) {
    const char16_t c = t[i];
    if (high(c) && i + 1 < t.size() && low(t[i + 1])) {
      // The reverse of append_utf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      append_utf8(out, 0x10000 + ((uint32_t(c) - 0xD800) << 10) + (uint32_t(t[i + 1]) - 0xDC00));
      i++;
    } else if (high(c) || low(c)) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, c);
    }
  }
  return out;
}

std::u16string utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    uint32_t cp = c;
    // `n` counts the continuation bytes and `least` is the smallest code point that needs that
    // many; NOT_FOUND marks a byte that cannot start a sequence.
    uint32_t least = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1, cp = c & 0x1F, least = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2, cp = c & 0x0F, least = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3, cp = c & 0x07, least = 0x10000;
    } else if (c >= 0x80) {
      n = NOT_FOUND;
    }
    if (n == 0) {
      out += c;
      i++;
      continue;
    }
    bool ok = n != NOT_FOUND;
    for (size_t k = 1; ok && k <= n; k++) {
      if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    // Refuses overlong forms, values beyond Unicode and encoded surrogates. E0 80 80 decodes to 0,
    // below 0x800, so its three bytes become three U+FFFD.
    if (ok && (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      out += char16_t(0xFFFD);
      i++;
      continue;
    }
    append_utf16(out, cp);
    i += n + 1;
  }
  return out;
}

size_t utf8_width(Text t, size_t i) {
  const char16_t c = t[i];
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (high(c) && i + 1 < t.size() && low(t[i + 1])) return 4;
  // The pair's first unit already counted all 4 bytes, so the widths of a text's units add up to
  // the size of its utf8 form.
  if (low(c) && i > 0 && high(t[i - 1])) return 0;
  return 3;  // a lone surrogate goes out as U+FFFD
}

}  // namespace tlv::editor
