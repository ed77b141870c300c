// The editor's key equivalents, the Caps Lock texts and the clock's title.
// Thread: main.
#include "Editor/Keys.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace tlv::editor {

namespace {

// Holds the editor's key tables and the small texts made from keys and from the sample clock. The
// menu builds the mark selectors from a verb and a number word, and mark_action takes them apart
// again, so both must keep the same spelling. CapsKeys remembers what each key sent when it went
// down, so that its release names the same character.
constexpr char16_t LEFT_ARROW = 0xF702, RIGHT_ARROW = 0xF703;  // the platform's function-key codes

// The index is the mark's number, both when the menu builds a selector and when mark_action reads
// one, so the order matters.
const char* const MARK_WORDS[] = {"Zero", "One", "Two", "Three", "Four", "Five", "Six", "Seven", "Eight", "Nine"};

// Only A to Z change; other characters pass through as they are.
char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

std::string caps_text(const char* which, Text character) {
  return std::string("(io:caps-key-") + which + " #\\" + utf8(character) + ")\n";
}

}  // namespace

std::vector<MenuItem> editor_menu() {
  // Alt+key unless said otherwise.
  auto alt = [](const char* title, const char* action, std::u16string key) {
    return MenuItem{title, action, std::move(key), true, false, ""};
  };
  // A capital letter as the key asks for Shift as well in the platform's menus, which keeps "e"
  // apart from "E" and "s" from "S".
  std::vector<MenuItem> items = {
      {"Evaluate Expression", "TLV_evalExpr:", u"\r", false, true, ""},
      alt("Evaluate Top-Level Form", "TLV_evalToOuterExpr:", u"\r"),
      alt("Next Process", "TLV_rotateSchemeInterpreter:", u"p"),
      alt("Reset Clock", "resetClock:", u""),
      alt("Select Expression", "TLV_selectExpr:", u"e"),
      alt("Select Top-Level Form", "TLV_selectToOuterExpr:", u"E"),
      alt("Format Code", "TLV_formatCode:", u"i"),
      alt("Plain Line Feed", "TLV_normalNewLine:", u"j"),
      alt("Complete", "TLV_complete:", u""),
      alt("Next Buffer", "TLV_nextBuffer:", std::u16string(1, RIGHT_ARROW)),
      alt("Previous Buffer", "TLV_previousBuffer:", std::u16string(1, LEFT_ARROW)),
      alt("New Buffer", "addBuffer:", u"t"),
      alt("Remove Buffer", "removeBuffer:", u""),
      alt("Open...", "open:", u"o"),
      alt("Save", "save:", u"s"),
      alt("Save As...", "saveAs:", u"S"),
      alt("Undo", "undo:", u"z"),
      alt("Cut", "cut:", u"x"),
      alt("Copy", "copy:", u"c"),
      alt("Paste", "pasteAsPlainText:", u"v"),
      alt("Select All", "selectAll:", u"a"),
  };
  // Alt+Ctrl+digit sets a mark, Ctrl+digit goes to it, Alt+digit evaluates it.
  const char* const verbs[] = {"set", "moveTo", "eval"};
  // These run parallel to `verbs`: the same index must mean the same action in both, and the flags
  // below depend on it too. Kind 0 with digit 3 gives "Set Mark 3", "TLV_setTLVMarkThree:" and the
  // key "3".
  const char* const titles[] = {"Set Mark ", "Go To Mark ", "Evaluate Mark "};
  for (int kind = 0; kind < 3; kind++)
    for (int m = 0; m < 10; m++)
      items.push_back({titles[kind] + std::to_string(m),
                       std::string("TLV_") + verbs[kind] + "TLVMark" + MARK_WORDS[m] + ":",
                       std::u16string(1, static_cast<char16_t>(u'0' + m)), kind != 1, kind != 2, "Marks"});
  return items;
}

std::optional<MarkAction> mark_action(std::string_view s) {
  const std::pair<const char*, MarkAction::Kind> verbs[] = {
      {"TLV_setTLVMark", MarkAction::Kind::set},
      {"TLV_moveToTLVMark", MarkAction::Kind::move},
      {"TLV_evalTLVMark", MarkAction::Kind::evaluate}};
  for (const auto& [prefix, kind] : verbs) {
    if (s.substr(0, std::strlen(prefix)) != prefix) continue;
    const std::string_view word = s.substr(std::strlen(prefix));
    // The whole remainder must match, colon included: "TLV_evalTLVMarkSeven:" gives evaluate and
    // 7, but without the colon it gives nothing.
    for (size_t m = 0; m < 10; m++)
      if (word == std::string(MARK_WORDS[m]) + ":") return MarkAction{kind, m};
  }
  return std::nullopt;
}

bool is_printable_character(Text s) { return s.size() == 1 && s[0] >= 0x20 && s[0] < 0x7F; }

std::optional<std::string> CapsKeys::down(unsigned keyCode, Text chars) {
  if (!is_printable_character(chars)) {
    // Forgets any earlier character of this key, so that its release cannot send a stale one.
    downs_.erase(keyCode);
    return std::nullopt;
  }
  std::u16string c(chars);
  if (c.size() == 1) c[0] = lower(c[0]);  // the platform gives Caps Lock's capital
  // A repeated key-down overwrites the entry and sends its text again; one key-up then removes it.
  downs_[keyCode] = c;
  return caps_text("down", c);
}

std::optional<std::string> CapsKeys::up(unsigned keyCode, Text chars) {
  // The remembered character wins over `chars`: a key that went down as "!" is released as "!"
  // even if the platform now reports "1".
  if (auto d = downs_.find(keyCode); d != downs_.end()) {
    const std::u16string c = d->second;
    downs_.erase(d);
    return caps_text("up", c);
  }
  // No key-down was recorded for this key, so the release has only its own character to go by.
  if (!is_printable_character(chars)) return std::nullopt;
  std::u16string c(chars);
  if (c.size() == 1) c[0] = lower(c[0]);
  return caps_text("up", c);
}

std::string clock_title(uint64_t time, uint64_t offset, uint32_t rate) {
  // `time` must not lie before `offset`, since the subtraction is unsigned. A rate of 0 shows
  // 00:00:00 instead of dividing by it. Parts of a second are dropped: at 48000, a difference of
  // 178800000 samples is 3725 seconds, shown as "01:02:05".
  const uint64_t s = rate == 0 ? 0 : (time - offset) / static_cast<uint64_t>(rate);
  char text[64];
  std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu", static_cast<unsigned long long>((s / 3600) % 24),
                static_cast<unsigned long long>((s / 60) % 60), static_cast<unsigned long long>(s % 60));
  return text;
}

}  // namespace tlv::editor
