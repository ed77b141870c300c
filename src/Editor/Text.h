// The editor's text as its view holds it: UTF-16 code units, ranges of
// (location, length) in those units, NOT_FOUND where there is no range, and
// the conversions to and from the UTF-8 the processes and files use.
// Thread: any (no shared state).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace tlv::editor {

using Text = std::u16string_view;

constexpr size_t NOT_FOUND = std::numeric_limits<size_t>::max();

struct Range {
  size_t location = NOT_FOUND;
  size_t length = 0;
  bool found() const { return location != NOT_FOUND; }
  size_t end() const { return location + length; }
  bool operator==(const Range&) const = default;
};

// One replacement, at its location in the text as the edits before it left it.
struct Edit {
  size_t location = 0;
  size_t length = 0;
  std::u16string text;
  bool operator==(const Edit&) const = default;
};

constexpr char16_t LF = u'\n';

// Space, line feed, tab.
inline bool is_white(char16_t c) { return c == u' ' || c == LF || c == u'\t'; }
// "(", ")", space, line feed, tab: what ends a word.
inline bool is_separator(char16_t c) { return c == u'(' || c == u')' || is_white(c); }

// The last index before `before` (indices 0 to before - 1) whose unit
// satisfies `test`, or NOT_FOUND.
template <typename F>
size_t last_before(Text t, size_t before, F test) {
  for (size_t i = before < t.size() ? before : t.size(); i > 0; i--)
    if (test(t[i - 1])) return i - 1;
  return NOT_FOUND;
}
// The first index from `from` on whose unit satisfies `test`, or NOT_FOUND.
template <typename F>
size_t first_from(Text t, size_t from, F test) {
  for (size_t i = from; i < t.size(); i++)
    if (test(t[i])) return i;
  return NOT_FOUND;
}

// UTF-8 from UTF-16; a lone surrogate becomes U+FFFD.
std::string utf8(Text text);
// UTF-16 from UTF-8; a malformed byte becomes U+FFFD.
std::u16string utf16(std::string_view text);
// How many UTF-8 bytes the unit at `i` begins (4 for a surrogate pair,
// whose second unit then counts 0).
size_t utf8_width(Text text, size_t i);

}  // namespace tlv::editor
