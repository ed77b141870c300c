// Tab completion from the names the selected process knows: the word before
// the caret is completed to the candidates' common prefix, and further Tabs
// put each candidate in turn and finally the typed word again.
// Thread: the editor's (main); the names come as a snapshot.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Editor/Text.h"

namespace tlv::editor {

struct CompletionState {
  std::u16string lastCompleted;           // what the last completion left before the caret
  std::vector<std::u16string> candidates; // what further Tabs put, in turn
};

struct Completion {
  std::optional<Edit> edit;  // the word's replacement; none: the text stays
  std::string logLine;       // the candidates joined by spaces, when several
};

// The names in byte order (the interpreter's set), asked for only when the
// candidates are made again.
using NameSnapshot = std::function<std::vector<std::string>()>;

// Tab with the caret at `p`: none when no separator lies before the caret or
// nothing matches. The edit replaces the word from after the separator to
// the caret.
std::optional<Completion> complete(Text t, size_t p, const NameSnapshot& names, CompletionState& state);

}  // namespace tlv::editor
