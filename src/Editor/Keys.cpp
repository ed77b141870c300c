// The editor's key equivalents, the Caps Lock texts and the clock's title.
// Thread: main.
#include "Editor/Keys.h"

#include <cstdio>

namespace tlv::editor {

namespace {

constexpr char16_t LEFT_ARROW = 0xF702, RIGHT_ARROW = 0xF703;  // the platform's function-key codes

const char* const MARK_WORDS[] = {"Zero", "One", "Two", "Three", "Four", "Five", "Six", "Seven", "Eight", "Nine"};

bool is_return(char16_t c) { return c == u'\r' || c == u'\n' || c == 0x03; }

char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

std::string caps_text(const char* which, Text character) {
  return std::string("(io:caps-key-") + which + " #\\" + utf8(character) + ")\n";
}

}  // namespace

std::string key_action(Modifiers m, Text chars) {
  if (chars.size() != 1) return {};
  const char16_t c = chars[0];
  if (is_return(c)) {
    if (m.command && !m.control) return "TLV_evalToOuterExpr:";
    if (m.control && !m.command) return "TLV_evalExpr:";
    return {};
  }
  if (c >= u'0' && c <= u'9') {
    const std::string word = MARK_WORDS[c - u'0'];
    if (m.command && m.control) return "TLV_setTLVMark" + word + ":";
    if (m.control) return "TLV_moveToTLVMark" + word + ":";
    if (m.command) return "TLV_evalTLVMark" + word + ":";
    return {};
  }
  if (!m.command || m.control) return {};
  if (c == RIGHT_ARROW) return "TLV_nextBuffer:";
  if (c == LEFT_ARROW) return "TLV_previousBuffer:";
  if (c == u'o') return "open:";
  if (c == u'S' || (c == u's' && m.shift)) return "saveAs:";
  if (c == u's') return "save:";
  return {};
}

bool is_printable_character(Text s) {
  if (s.empty()) return false;
  const char16_t c = s[0];
  if (c >= 0xD800 && c <= 0xDBFF)  // a pair is one character
    return s.size() == 2 && s[1] >= 0xDC00 && s[1] <= 0xDFFF;
  if (s.size() != 1) return false;
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;
  if (c >= 0xDC00 && c <= 0xDFFF) return false;
  if (c >= 0xE000 && c <= 0xF8FF) return false;  // private use: arrows and function keys
  return true;
}

std::optional<std::string> CapsKeys::down(unsigned keyCode, Text chars) {
  if (!is_printable_character(chars)) {
    downs_.erase(keyCode);
    return std::nullopt;
  }
  std::u16string c(chars);
  if (c.size() == 1) c[0] = lower(c[0]);  // the platform gives Caps Lock's capital
  downs_[keyCode] = c;
  return caps_text("down", c);
}

std::optional<std::string> CapsKeys::up(unsigned keyCode, Text chars) {
  if (auto d = downs_.find(keyCode); d != downs_.end()) {
    const std::u16string c = d->second;
    downs_.erase(d);
    return caps_text("up", c);
  }
  if (!is_printable_character(chars)) return std::nullopt;
  std::u16string c(chars);
  if (c.size() == 1) c[0] = lower(c[0]);
  return caps_text("up", c);
}

std::string clock_title(uint64_t time, uint64_t offset, uint32_t rate) {
  const uint64_t s = rate == 0 ? 0 : (time - offset) / static_cast<uint64_t>(rate);
  char text[64];
  std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu", static_cast<unsigned long long>((s / 3600) % 24),
                static_cast<unsigned long long>((s / 60) % 60), static_cast<unsigned long long>(s % 60));
  return text;
}

}  // namespace tlv::editor
