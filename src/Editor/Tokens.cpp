// Token decisions for the colouring.
// Thread: any.
#include "Editor/Tokens.h"

#include <optional>
#include <utility>

#include "Editor/Expressions.h"

namespace tlv::editor {

namespace {

// Splits text into tokens at separators and gives each a colour or none, and finds the ranges an
// editor needs around the caret. colour_runs walks the text and asks decide about one token at a
// time; decide answers with an optional run and the position to go on from, which for closed
// strings and comments can lie past the token's own end. No state is kept between calls.
bool is_digit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool is_mark(char16_t c) { return c == u';' || c == LF; }

// The run of a token at `p` ending at `q` (the next separator), and where
// the scan goes on; no run when it takes none.
std::pair<std::optional<ColourRun>, size_t> decide(Text t, size_t p, size_t q, const TokenTables& tables) {
  // The caller passes p < q, so the token has a first unit to test. The table lookups come first:
  // a word found there keeps that colour even if it also reads as a number.
  const Text token = t.substr(p, q - p);
  const Range whole{p, q - p};
  if (tables.isKeyword && tables.isKeyword(token)) return {ColourRun{whole, TokenKind::keyword}, q};
  if (tables.isKnown && tables.isKnown(token)) return {ColourRun{whole, TokenKind::known}, q};
  if (is_number(token)) return {ColourRun{whole, TokenKind::number}, q};
  if (token[0] == u'#') {
    if (token.size() >= 2 && token[1] == u'x') return {ColourRun{whole, TokenKind::number}, q};
    return {std::nullopt, q};
  }
  if (token[0] == u'"') {
    // A string may hold separators, so its end comes from the quote search and not from q. For "a
    // b" at 0, q is 2 but close is 4: the run has length 5 and the scan resumes at 5.
    const size_t close = closing_quote(t, p);
    if (close == NOT_FOUND) return {std::nullopt, q};
    return {ColourRun{{p, close - p + 1}, TokenKind::string}, close + 1};
  }
  if (token[0] == u';') {
    const size_t lf = first_from(t, p, [](char16_t c) { return c == LF; });
    if (lf == NOT_FOUND) return {std::nullopt, q};
    return {ColourRun{{p, lf - p}, TokenKind::comment}, lf};
  }
  if (token.find(u'/') != Text::npos) return {ColourRun{whole, TokenKind::number}, q};
  return {std::nullopt, q};
}

}  // namespace

std::vector<ColourRun> colour_runs(Text t, Range range, const TokenTables& tables) {
  std::vector<ColourRun> runs;
  if (!range.found() || range.location >= t.size()) return runs;
  const size_t end = range.end() < t.size() ? range.end() : t.size();
  for (size_t p = range.location; p < end;) {
    if (is_separator(t[p])) {
      p++;
      continue;
    }
    // The search runs to the end of the text, not of the range, so a token cut by the range's end
    // is still judged whole.
    size_t q = first_from(t, p, is_separator);
    if (q == NOT_FOUND) q = t.size();
    auto [run, next] = decide(t, p, q, tables);
    if (run) runs.push_back(*run);
    p = next;
  }
  return runs;
}

bool is_number(Text s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) i++;
  size_t digits = 0;
  for (; i < s.size() && is_digit(s[i]); i++) digits++;
  if (i < s.size() && s[i] == u'.') {
    i++;
    for (; i < s.size() && is_digit(s[i]); i++) digits++;
  }
  // Digits on both sides of the point share one count, so "5." and ".5" pass.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
    i++;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) i++;
    size_t exponent = 0;
    for (; i < s.size() && is_digit(s[i]); i++) exponent++;
    if (exponent == 0) return false;
  }
  return i == s.size();
}

Range recolour_stretch(Text t, size_t p, size_t start) {
  if (p > t.size()) p = t.size();
  size_t from = last_before(t, p, is_mark);
  if (from == NOT_FOUND) from = start;
  size_t to = first_from(t, p, is_mark);
  if (to == NOT_FOUND) to = t.size();
  // When start lies after the mark that ends the stretch, the subtraction would wrap, so the
  // answer is a range that is not found.
  return from <= to ? Range{from, to - from} : Range{};
}

Range typed_comment(Text t, size_t p) {
  if (p > t.size()) p = t.size();
  const size_t k = last_before(t, p, is_mark);
  if (k == NOT_FOUND || t[k] != u';') return {};
  return {k, p - k};
}

Text operator_word(Text t, Range r) {
  // A location on the last unit gives from equal to the text's size, which substr accepts and
  // answers with an empty word.
  if (!r.found() || r.location + 1 > t.size()) return {};
  const size_t from = r.location + 1;
  const size_t end = r.end() < t.size() ? r.end() : t.size();
  size_t to = from;
  while (to < end && !is_separator(t[to])) to++;
  return t.substr(from, to - from);
}

}  // namespace tlv::editor
