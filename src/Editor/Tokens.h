// Syntax colouring as token decisions: which stretch of the text takes which
// colour, the number test, the stretch recoloured after a key, and the word
// whose help the message board shows.
// Thread: any; the lookups the caller passes say where they read from.
#pragma once

#include <functional>
#include <vector>

#include "Editor/Text.h"

namespace tlv::editor {

enum class TokenKind { keyword, known, number, string, comment };

struct ColourRun {
  Range range;
  TokenKind kind;
  bool operator==(const ColourRun&) const = default;
};

// What the colouring looks words up in: the keyword table and the names
// the selected process knows (null: none is coloured as known).
struct TokenTables {
  std::function<bool(Text)> isKeyword;
  std::function<bool(Text)> isKnown;
};

// The runs of the tokens that start in `range`, in text order. A string
// runs from quote to quote and a comment to its line feed, past the range
// if need be; one left open takes no colour.
std::vector<ColourRun> colour_runs(Text t, Range range, const TokenTables& tables);

// A number by our own locale-free reading: an optional sign, digits with at
// most one decimal point (a digit on one side of it at least), and an
// optional exponent. "12abc", "1.2.3", "+" and "." are none.
bool is_number(Text token);

// What a key recolours around the caret `p` inside the expression that
// starts at `start`: from the last ";" or line feed before `p` (else from
// `start`) to the first ";" or line feed from `p` on (else the end).
Range recolour_stretch(Text t, size_t p, size_t start);
// Typing inside a comment outside any expression: from its ";" to `p`, when
// the last ";" or line feed before `p` is a ";".
Range typed_comment(Text t, size_t p);
// The operator word of the expression `r`: from after its "(" to the first
// separator.
Text operator_word(Text t, Range r);

}  // namespace tlv::editor
