// Key decisions: the Editor menu with its key equivalents, the mark actions,
// the
// texts Caps Lock sends the primary process for a key, and the clock's title.
// Thread: main.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Editor/Text.h"

namespace tlv::editor {

// The Editor menu: every action of the editor with its key equivalent, as
// the platform's menu matches them (Alt is the platform's Command key).
struct MenuItem {
  std::string title;
  std::string action;      // the selector's name
  std::u16string key;      // empty: none
  bool command = true;     // with Alt
  bool control = false;    // with Ctrl
  std::string submenu;     // empty: the Editor menu itself
};
std::vector<MenuItem> editor_menu();

// The thirty mark actions, "TLV_setTLVMarkThree:" and the like: what and
// which mark, or none for any other selector.
struct MarkAction {
  enum class Kind { set, move, evaluate } kind;
  size_t mark;
  bool operator==(const MarkAction&) const = default;
};
std::optional<MarkAction> mark_action(std::string_view selector);

// Caps Lock keys: down and up each send one text, "(io:caps-key-down #\x)"
// or "(io:caps-key-up #\x)" and a line feed, where x is the key's character
// without Caps Lock. A key-up sends the character of its key-down (the
// platform gives the unshifted one then). A key that gives no single
// character the reader takes after "#\" (arrows' private-use codes,
// function keys, several characters, letters beyond ASCII) sends nothing.
class CapsKeys {
 public:
  std::optional<std::string> down(unsigned keyCode, Text characters);
  std::optional<std::string> up(unsigned keyCode, Text characters);

 private:
  std::map<unsigned, std::u16string> downs_;  // key code to its key-down's character
};
// One printable ASCII character, space included: what the reader takes in a
// character literal.
bool is_printable_character(Text characters);

// The clock's title: the sample clock's time since `offset` at `rate` as
// hours (mod 24), minutes and seconds, "%02llu:%02llu:%02llu".
std::string clock_title(uint64_t time, uint64_t offset, uint32_t rate);

}  // namespace tlv::editor
