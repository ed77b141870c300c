// Source files as the editor writes and reads them: which form a save
// takes by the path's extension, the atomic write, the reading of a file's
// bytes as text, and the HTML form of a coloured buffer.
// Thread: main.
#pragma once

#include <string>
#include <vector>

#include "Editor/Text.h"

namespace tlv::editor {

enum class SaveKind { plain, rtfd, rtf, html };
struct SaveTarget {
  std::string path;
  SaveKind kind = SaveKind::plain;
  bool operator==(const SaveTarget&) const = default;
};
// A path without an extension, or with one other than "scm", "rtfd", "rtf"
// or "html", is saved as plain text with ".scm" appended.
SaveTarget save_target(const std::string& path);

// Writes the bytes to a new file beside `path` and renames it over `path`,
// so the file is whole or unchanged; empty on success, else why not.
std::string write_file_atomically(const std::string& path, const std::string& bytes);

// A file's bytes as text: UTF-8 (a leading byte-order mark dropped), or
// ISO Latin-1 when they are no UTF-8, so that no byte is lost.
std::u16string decode_file_text(const std::string& bytes);

// A span of the text in one colour (8-bit channels).
struct ColourSpan {
  Range range;
  int red = 0, green = 0, blue = 0;
};
// The text as an HTML page in ASCII: one <pre>, each span of a colour in its
// own <span style="color: #rrggbb">, "&<>" escaped and characters beyond
// ASCII as character references.
std::string coloured_html(const std::string& title, Text text, const std::vector<ColourSpan>& spans);

}  // namespace tlv::editor
