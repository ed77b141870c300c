// Key decisions: which editor action a key with its modifiers sends, the
// texts Caps Lock sends the primary process for a key, and the clock's title.
// Thread: main.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "Editor/Text.h"

namespace tlv::editor {

// The modifiers the editor tells apart (Alt is the platform's Command key).
struct Modifiers {
  bool command = false;
  bool control = false;
  bool shift = false;
};

// The editor's own key equivalents: the action's selector name, or empty
// for a key the text view handles.
std::string key_action(Modifiers m, Text characters);

// Caps Lock keys: down and up each send one text, "(io:caps-key-down #\x)"
// or "(io:caps-key-up #\x)" and a line feed, where x is the key's character
// without Caps Lock. A key-up sends the character of its key-down (the
// platform gives the unshifted one then). A key that gives no single
// printable character (arrows, function keys, several characters) sends
// nothing.
class CapsKeys {
 public:
  std::optional<std::string> down(unsigned keyCode, Text characters);
  std::optional<std::string> up(unsigned keyCode, Text characters);

 private:
  std::map<unsigned, std::u16string> downs_;  // key code to its key-down's character
};
// One character that a Scheme character literal can hold: no control
// character, no private-use code (the platform's function keys), no lone
// surrogate.
bool is_printable_character(Text characters);

// The clock's title: the sample clock's time since `offset` at `rate` as
// hours (mod 24), minutes and seconds, "%02llu:%02llu:%02llu".
std::string clock_title(uint64_t time, uint64_t offset, uint32_t rate);

}  // namespace tlv::editor
