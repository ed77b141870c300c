// How the editor finds expressions without parsing: a forward brace matcher
// that skips comments and strings, a backward one that does not, the
// innermost expression around a position and the top-level form around it.
// Only "(", ")", ";" (a comment to the line's end) and the double quote (a
// string; one after a backslash neither ends nor starts one) mean anything;
// the comment and string tests of expression_at look only at the line of
// the "(" they test, as the performer sees it.
// Thread: any (no shared state).
#pragma once

#include <string>

#include "Editor/Text.h"

namespace tlv::editor {

// From the "(" at `a` to its ")", inclusive. A comment or string left open
// matches to the end of the text; a "(" never closed gives no range. A
// start that is no "(" is searched from all the same (the caller reports it).
Range match_forwards(Text t, size_t a);
// From the "(" to the ")" at `a`, inclusive; every ";", double quote and ")"
// before `a` counts as a ")" (no comment or string is skipped).
Range match_backwards(Text t, size_t a);
// The innermost expression around `p` (beyond the text: its end): its "("
// lies before `p`, and `p` is not past its ")". A "(" never closed gives the
// range from it to `p`.
Range expression_at(Text t, size_t p);

// expression_at for the caret after each typed key: the same answers, but
// where one search found no expression it keeps the text before the caret
// (every "(" there closes before it, each match reading only text before
// it), and a later search whose text still begins with that text, at or
// after its end, looks only at the "(" after it. At top level at the end
// of a long buffer a key then costs what it types, not the buffer.
class ExpressionSearch {
 public:
  Range at(Text t, size_t p);

 private:
  std::u16string before_;
  bool known_ = false;
};
// The top-level form around `p`: the first enclosing expression whose "("
// starts a line, else the outermost one found.
Range outer_expression_at(Text t, size_t p);

// What an evaluation sends when nothing else decides: the selection when
// there is one; else, for `outer`, the top-level form at the caret, tried
// at the caret, one before it and one after it; else the innermost
// expression at the caret.
Range evaluation_range(Text t, Range selection, bool outer);

// Whether the double quote at `q` ends or starts a string (none before it
// is a backslash).
inline bool is_string_quote(Text t, size_t q) { return t[q] == u'"' && (q == 0 || t[q - 1] != u'\\'); }
// The first string quote after `q`, or NOT_FOUND.
size_t closing_quote(Text t, size_t q);

}  // namespace tlv::editor
