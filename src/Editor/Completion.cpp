// Tab completion's candidates and cycling.
// Thread: main.
#include "Editor/Completion.h"

namespace tlv::editor {

namespace {

char16_t folded(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// The common prefix of a and b, compared without regard to (ASCII) case,
// in a's letters.
std::u16string common_prefix_folded(const std::u16string& a, const std::u16string& b) {
  size_t n = 0;
  while (n < a.size() && n < b.size() && folded(a[n]) == folded(b[n])) n++;
  return a.substr(0, n);
}

}  // namespace

// Either continues a cycle held in `state` or searches the names afresh. With "abc" and "abd"
// known, Tab after "ab" leaves "ab"; further Tabs put "abc", "abd" and "ab" again.
std::optional<Completion> complete(Text t, size_t p, const NameSnapshot& names, CompletionState& state) {
  if (p > t.size()) p = t.size();
  // With the separator at 4 and the caret at 7, the word is the 2 units from 5.
  const size_t w = last_before(t, p, is_separator);
  if (w == NOT_FOUND) return std::nullopt;
  const std::u16string prefix(t.substr(w + 1, p - w - 1));
  auto replace = [&](const std::u16string& with) { return Edit{w + 1, prefix.size(), with}; };

  // Cycling goes on only while the word is still what the last completion left; a changed word
  // starts a new search.
  if (prefix == state.lastCompleted && !state.candidates.empty()) {
    const std::u16string next = state.candidates.front();
    state.candidates.erase(state.candidates.begin());
    state.lastCompleted = next;
    return Completion{replace(next), {}};
  }

  const std::string key = utf8(prefix);
  state.candidates.clear();
  std::vector<std::string> matching;
  for (const std::string& name : names ? names() : std::vector<std::string>{})
    if (name.compare(0, key.size(), key) == 0) matching.push_back(name);
  for (const std::string& name : matching) state.candidates.push_back(utf16(name));

  if (state.candidates.size() > 1) {
    // The names are in byte order, so the first and last bound what all of them share.
    const std::u16string common = common_prefix_folded(state.candidates.front(), state.candidates.back());
    bool all = true;
    // The folded prefix has the first candidate's letters, which others may not: "foo-Bar" and
    // "foo-bar" give "foo-Bar", so the text stays and only the log line is returned.
    for (const std::u16string& c : state.candidates) all = all && c.compare(0, common.size(), common) == 0;
    state.lastCompleted = common;
    Completion done;
    for (size_t i = 0; i < matching.size(); i++) done.logLine += (i ? " " : "") + matching[i];
    if (all) done.edit = replace(common);
    // The typed word goes last, which ends the cycle and empties the list.
    state.candidates.push_back(prefix);
    return done;
  }
  if (state.candidates.size() == 1) {
    const std::u16string only = state.candidates.front();
    state.candidates.clear();
    return Completion{replace(only), {}};
  }
  return std::nullopt;
}

}  // namespace tlv::editor
