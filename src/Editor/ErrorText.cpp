// Reading error texts and finding the failing code.
// Thread: any.
#include "Editor/ErrorText.h"

#include <climits>

#include "Editor/Expressions.h"

namespace tlv::editor {

namespace {

// intValue's reading: leading blanks, an optional sign, digits; clamped.
int leading_int(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n')) i++;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  long long v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++) {
    v = v * 10 + (s[i] - '0');
    // Testing after each digit keeps `v` far below long long's limit, however many digits follow.
    if (v > INT_MAX) return negative ? INT_MIN : INT_MAX;
  }
  // Without digits `v` is still 0, so "abc" and an empty part both read as 0.
  return static_cast<int>(negative ? -v : v);
}

size_t find(Text t, const std::u16string& pattern) {
  const size_t at = t.find(pattern);
  return at == Text::npos ? NOT_FOUND : at;
}

}  // namespace

// "f::12::msg" gives name "f" and position 12; the message is dropped. A message that itself
// contains "::" makes a fourth part, so the answer is none.
std::optional<ErrorLocation> split_error_text(std::string_view text) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t at = text.find("::", start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 2;
  }
  if (parts.size() != 3) return std::nullopt;
  return ErrorLocation{std::string(parts[0]), leading_int(parts[1])};
}

// The order matters: locate_error takes the first pattern that matches, and only the first
// PATTERNS_IN_OTHER_BUFFERS in other buffers. The character after the name keeps "foo" from
// matching "foobar".
std::vector<std::u16string> definition_patterns(std::string_view name) {
  const std::u16string n = utf16(name);
  return {u"define " + n + u" ",        u"define " + n + u"\n",       u"define (" + n + u" ",
          u"define (" + n + u")",       u"define-macro (" + n + u" ", u"define-macro (" + n + u")",
          u"macro (" + n + u" "};
}

// A four-byte character takes two UTF-16 units, any other one. A count ending inside a character
// passes over it whole: in "aéb" from 0, both 2 and 3 bytes give index 2.
size_t index_after_bytes(Text t, size_t base, size_t bytes) {
  size_t i = base < t.size() ? base : t.size();
  for (size_t counted = 0; i < t.size() && counted < bytes;) {
    const size_t w = utf8_width(t, i);
    counted += w;
    i += w == 4 ? 2 : 1;
  }
  return i;
}

ErrorMark locate_error(const std::vector<Text>& buffers, size_t shown, size_t caret, const ErrorLocation& location) {
  ErrorMark mark;
  if (shown >= buffers.size()) return mark;
  const std::vector<std::u16string> patterns = definition_patterns(location.name);
  const Text here = buffers[shown];
  Range form;
  if (location.name == "toplevel") {
    // A caret at 0 or past the end is taken as the text's end.
    form = outer_expression_at(here, caret == 0 || caret > here.size() ? here.size() : caret - 1);
  } else {
    // A name defined nowhere in this buffer has no code here.
    for (const std::u16string& p : patterns)
      if (const size_t at = find(here, p); at != NOT_FOUND) {
        // The match starts at the pattern's first letter, so a "(" just before it is found by the
        // search backwards.
        form = outer_expression_at(here, at);
        break;
      }
  }
  size_t base = form.location;
  mark.buffer = shown;
  if (!form.found()) {
    base = NOT_FOUND;
    // Both loops stop at the first hit. Here an earlier buffer wins over an earlier pattern, and
    // the shown buffer is searched again in its turn.
    for (size_t b = 0; b < buffers.size() && base == NOT_FOUND; b++)
      for (size_t k = 0; k < PATTERNS_IN_OTHER_BUFFERS && base == NOT_FOUND; k++)
        if (const size_t at = find(buffers[b], patterns[k]); at != NOT_FOUND) {
          base = at;
          mark.buffer = b;
          mark.otherBuffer = true;
        }
    if (base == NOT_FOUND) return mark;  // no_function
  }
  // At least 1, because expression_at looks only at parentheses before its index: one byte past
  // the form's "(" finds the form itself.
  const size_t offset = location.position <= 0 ? 1 : static_cast<size_t>(location.position);
  const Text text = buffers[mark.buffer];
  mark.range = expression_at(text, index_after_bytes(text, base, offset));
  mark.outcome = mark.range.found() ? ErrorMark::Outcome::underline : ErrorMark::Outcome::no_expression;
  return mark;
}

// Function `cb` with text a"b gives (cb "a\"b"). Other characters, newlines included, pass
// unchanged, and `function` is inserted as it stands.
std::string callback_call(std::string_view function, std::string_view text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c;
  }
  return "(" + std::string(function) + " \"" + escaped + "\")";
}

}  // namespace tlv::editor
