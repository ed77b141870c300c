// The three searches over the buffer's characters.
// Thread: any.
#include "Editor/Expressions.h"


namespace tlv::editor {

namespace {

bool is_brace(char16_t c) { return c == u'(' || c == u')' || c == u';' || c == u'"'; }

// Whether the "(" at `o` lies after a ";" of its line.
bool in_comment(Text t, size_t o) {
  const size_t k = last_before(t, o, [](char16_t c) { return c == LF || c == u';'; });
  return k != NOT_FOUND && t[k] == u';';
}

// Whether the "(" at `o` lies after an odd number of double quotes of its
// line. The walk looks at positions o - 1 down to 1: a quote after a
// backslash is passed over with its backslash.
bool in_string(Text t, size_t o) {
  size_t quotes = 0;
  for (size_t i = o; i-- > 1;) {
    if (t[i] == LF) break;
    if (t[i] != u'"') continue;
    if (t[i - 1] == u'\\') {
      i--;
      continue;
    }
    quotes++;
  }
  return quotes % 2 == 1;
}

}  // namespace

size_t closing_quote(Text t, size_t q) {
  for (size_t i = q + 1; i < t.size(); i++)
    if (t[i] == u'"' && t[i - 1] != u'\\') return i;
  return NOT_FOUND;
}

namespace {

// match_forwards, telling whether it ran to the text's end in a comment or
// string left open (it then read the text past its start to the end).
Range match_to(Text t, size_t a, bool* toEnd) {
  int depth = -1;
  for (size_t p = a;;) {
    const size_t q = first_from(t, p, is_brace);
    if (q == NOT_FOUND) return {};
    switch (t[q]) {
      case u';': {
        const size_t lf = first_from(t, q + 1, [](char16_t c) { return c == LF; });
        if (lf == NOT_FOUND) return *toEnd = true, Range{a, t.size() - a};
        p = lf + 1;
        break;
      }
      case u'"': {
        if (!is_string_quote(t, q)) {  // #\" and the like
          p = q + 1;
          break;
        }
        const size_t close = closing_quote(t, q);
        if (close == NOT_FOUND) return *toEnd = true, Range{a, t.size() - a};
        p = close + 1;
        break;
      }
      case u')':
        if (depth == 0) return {a, q - a + 1};
        depth--;
        p = q + 1;
        break;
      default:  // "("
        depth++;
        p = q + 1;
    }
  }
}

// expression_at looking only at the "(" from `floor` on; `toEnd` tells
// whether a match it made ran to the text's end.
Range expression_from(Text t, size_t p, size_t floor, bool* toEnd) {
  for (size_t c = p;;) {
    const size_t o = last_before(t, c, [](char16_t ch) { return ch == u'('; });
    if (o == NOT_FOUND || o < floor) return {};
    c = o;
    if (in_comment(t, o) || in_string(t, o)) continue;
    const Range r = match_to(t, o, toEnd);
    if (!r.found()) return {o, p - o};
    if (p < r.end()) return r;
  }
}

}  // namespace

Range match_forwards(Text t, size_t a) {
  bool toEnd = false;
  return match_to(t, a, &toEnd);
}

Range match_backwards(Text t, size_t a) {
  if (a >= t.size()) return {};
  int depth = -1;
  for (size_t q = a + 1; q-- > 0;) {
    if (!is_brace(t[q])) continue;
    if (t[q] != u'(') {
      depth++;
    } else if (depth == 0) {
      return {q, a - q + 1};
    } else {
      depth--;
    }
  }
  return {};
}

Range expression_at(Text t, size_t p) {
  if (p > t.size()) p = t.size();
  bool toEnd = false;
  return expression_from(t, p, 0, &toEnd);
}

Range ExpressionSearch::at(Text t, size_t p) {
  if (p > t.size()) p = t.size();
  size_t floor = 0;
  if (known_ && p >= before_.size() && t.substr(0, before_.size()) == Text(before_)) floor = before_.size();
  bool toEnd = false;
  const Range r = expression_from(t, p, floor, &toEnd);
  known_ = !r.found() && !toEnd;
  if (!known_) {
    before_.clear();
  } else if (floor > 0) {
    before_.append(t.substr(floor, p - floor));
  } else {
    before_.assign(t.substr(0, p));
  }
  return r;
}

Range outer_expression_at(Text t, size_t p) {
  Range best;
  for (;;) {
    const Range r = expression_at(t, p);
    if (!r.found()) return best;
    if (r.location == 0 || t[r.location - 1] == LF) return r;
    best = r;
    p = r.location - 1;
  }
}

Range evaluation_range(Text t, Range selection, bool outer) {
  if (!selection.found()) return {};
  if (selection.length != 0) return selection;
  const size_t p = selection.location;
  if (!outer) return expression_at(t, p);
  Range r = outer_expression_at(t, p);
  if (!r.found() && p > 0) r = outer_expression_at(t, p - 1);
  if (!r.found()) r = outer_expression_at(t, p + 1);
  return r;
}

}  // namespace tlv::editor
