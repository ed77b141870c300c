// The indentation rule and the re-indentation plan.
// Thread: any.
#include "Editor/Indentation.h"

#include "Editor/Expressions.h"

namespace tlv::editor {

namespace {

// Computes the column for a line inside an expression and applies that rule over a selection.
// format_plan edits a private copy line by line, so each line is measured against the indentation
// already given to the lines above it. Its edits therefore hold positions in the partly edited
// text, and apply_edits must replay them in the same order.
bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }

// Whether `pos` lies inside a string that opened after `from` (a form's
// start), reading as the forward matcher does.
bool inside_string(Text t, size_t from, size_t pos) {
  for (size_t p = from; p < pos; p++) {
    if (t[p] == u';') {
      const size_t lf = first_from(t, p, [](char16_t c) { return c == LF; });
      if (lf == NOT_FOUND || lf >= pos) return false;
      p = lf;
    } else if (is_string_quote(t, p)) {
      const size_t close = closing_quote(t, p);
      // A string that closes exactly at `pos` still counts as around it; past the close, scanning
      // resumes after the quote.
      if (close == NOT_FOUND || close >= pos) return true;
      p = close;
    }
  }
  return false;
}

}  // namespace

size_t indent_column(Text t, Range r, const SpecialForms& forms) {
  if (!r.found() || r.location >= t.size()) return 0;
  const size_t l = r.location;
  size_t w = first_from(t, l + 1, is_separator);
  if (w == NOT_FOUND) w = t.size();
  const Text word = t.substr(l + 1, w - (l + 1));
  size_t g = first_from(t, w, [](char16_t c) { return !is_white(c); });
  if (g == NOT_FOUND) g = t.size();
  const size_t n = last_before(t, l, [](char16_t c) { return c == LF; });
  const size_t column = n == NOT_FOUND ? l : l - n - 1;  // of the "("
  // A "(" at column 4 whose word has width 1 in the table gives 4 + 1 + 1 = 6.
  if (!word.empty())
    if (auto f = forms.find(word); f != forms.end()) return column + 1 + static_cast<size_t>(f->second);
  // For "(foo bar" at the start of the text, `g` is 5 and so is the column. With nothing after the
  // word, `g` is the end of the text: "(foo" gives 4.
  return g - (n == NOT_FOUND ? 0 : n + 1);
}

size_t newline_indent(Text t, size_t p, const SpecialForms& forms) {
  return indent_column(t, expression_at(t, p), forms);
}

FormatPlan format_plan(Text original, Range selection, const SpecialForms& forms) {
  FormatPlan plan;
  if (!selection.found() || selection.location > original.size()) return plan;
  std::u16string t(original);
  const size_t l = selection.location;
  size_t e = l + selection.length;
  const size_t before = last_before(t, l, [](char16_t c) { return c == LF; });
  size_t line = before == NOT_FOUND ? 0 : before + 1;
  // The end is inclusive, so an empty selection still handles its line, and a selection ending
  // right at a line's start handles that line too.
  while (line <= e) {
    const size_t f = first_from(t, line, [](char16_t c) { return !is_blank(c); });
    if (f == NOT_FOUND) break;
    if (t[f] == LF) {  // a blank line stays blank
      line = f + 1;
      continue;
    }
    size_t next_from = f;
    const Range r = expression_at(t, f);
    const Range top = r.found() ? outer_expression_at(t, line) : Range{};
    // `line - 1` is the line feed before this line; the form's "(" must lie before it, so the form
    // began on an earlier line.
    if (top.found() && line >= 2 && line - 1 > top.location && !inside_string(t, top.location, line)) {
      const std::u16string indent(indent_column(t, r, forms), u' ');
      if (Text(t).substr(line, f - line) != indent) {
        plan.edits.push_back({line, f - line, indent});
        t.replace(line, f - line, indent);
        const size_t grown = indent.size(), shrunk = f - line;
        // Adding before subtracting keeps the unsigned sum from wrapping: an end at 20 with 2
        // blanks replaced by 5 moves to 23.
        e = e + grown >= shrunk ? e + grown - shrunk : 0;
        // `f` is stale after the replacement; the line's first non-blank character now sits here.
        next_from = line + grown;
      }
    }
    const size_t lf = first_from(t, next_from, [](char16_t c) { return c == LF; });
    if (lf == NOT_FOUND) break;
    line = lf + 1;
  }
  const size_t end = e < t.size() ? e : t.size();
  // `l` stays put while the end moves, so a caret inside shrinking indentation can end up past it;
  // the length is then 0.
  plan.recolour = {l, end >= l ? end - l : 0};
  return plan;
}

std::u16string apply_edits(Text t, const std::vector<Edit>& edits) {
  std::u16string out(t);
  for (const Edit& e : edits) out.replace(e.location, e.length, e.text);
  return out;
}

}  // namespace tlv::editor
