// An evaluation's error text as the editor reads it: the location part the
// interpreter writes ("name::position::message"), where the failing code is
// (the definition of the named function in the buffer shown or, failing
// that, in any buffer), and the expression to underline there. Positions
// count UTF-8 bytes of the text the interpreter read; the buffers count
// UTF-16 units.
// Thread: any (no shared state).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Editor/Text.h"

namespace tlv::editor {

struct ErrorLocation {
  std::string name;  // the function's name, or "toplevel"
  int position = 0;  // as the interpreter recorded it
  bool operator==(const ErrorLocation&) const = default;
};
// The text split on "::": exactly three parts, or none. The position reads
// as a leading integer (blanks, a sign, digits; anything else: 0).
std::optional<ErrorLocation> split_error_text(std::string_view text);

// The seven places a definition of `name` is looked for, in order; the
// other buffers are searched for the first four only.
std::vector<std::u16string> definition_patterns(std::string_view name);
constexpr size_t PATTERNS_IN_OTHER_BUFFERS = 4;

// The index `bytes` UTF-8 bytes on from `base` (the end of the text at most).
size_t index_after_bytes(Text t, size_t base, size_t bytes);

struct ErrorMark {
  enum class Outcome { underline, no_function, no_expression } outcome = Outcome::no_function;
  size_t buffer = 0;          // where the code was found
  Range range;                // what to underline
  bool otherBuffer = false;   // found by the search of every buffer
};
// Where the error of `location` is: in buffer `shown` at the form of the
// caret (for "toplevel", the caret's form, by the character before it) or of
// the name's first definition there; otherwise at the first of the first
// four definitions in the buffers from 0 on. The position (0 read as 1)
// counts from the form's start, or from the definition found elsewhere.
ErrorMark locate_error(const std::vector<Text>& buffers, size_t shown, size_t caret, const ErrorLocation& location);

// The call that tells the evaluation callback of an evaluated text: the
// text as one Scheme string, its backslashes and double quotes escaped.
std::string callback_call(std::string_view function, std::string_view text);

}  // namespace tlv::editor
