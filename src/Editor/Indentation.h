// Indentation: the column of a new line inside an expression, by the
// special-form table, and the re-indentation of the selected lines as a plan
// of edits the view applies in order.
// Thread: any (no shared state).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Editor/Text.h"

namespace tlv::editor {

// Special-form name to its indentation width.
using SpecialForms = std::map<std::u16string, int, std::less<>>;

// The column for a new line inside the expression `r` (none: 0). A special
// form's lines go its width past the "("; any other form's go under its
// first argument. Columns count from the line feed before the "(", or from
// the start of the text on its first line.
size_t indent_column(Text t, Range r, const SpecialForms& forms);

// The spaces Return puts after the line feed it inserted at `p`.
size_t newline_indent(Text t, size_t p, const SpecialForms& forms);

struct FormatPlan {
  std::vector<Edit> edits;
  Range recolour;  // the selection's lines as they end, clipped to the text
};

// Re-indents the lines of the selection: each line that starts inside a
// form that began on an earlier line gets that form's column in place of
// its leading spaces and tabs; blank lines, lines in no expression, lines
// that start inside a string and top-level lines keep theirs. The end of the
// selection moves with each edit. An empty selection re-indents its line.
FormatPlan format_plan(Text t, Range selection, const SpecialForms& forms);

// The plan's edits applied to `t`.
std::u16string apply_edits(Text t, const std::vector<Edit>& edits);

}  // namespace tlv::editor
