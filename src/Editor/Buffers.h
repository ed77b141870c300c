// The buffer list's index rules: the ten marks and how they follow their
// buffers, which buffer a removal shows (the last one is kept), and the
// checks on a replacement Scheme code asks for.
// Thread: main (the marks are the editors' shared table).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "Editor/Text.h"

namespace tlv::editor {

struct Mark {
  size_t buffer = 0;
  size_t location = 0;
  bool operator==(const Mark&) const = default;
};

// Marks 0 to 9, all at the start of buffer 0 at first. A mark names its
// buffer by index, so a removal renumbers the marks of the buffers after it
// and sends those of the removed one back to the start of buffer 0.
class MarkTable {
 public:
  static constexpr size_t COUNT = 10;
  void set(size_t mark, Mark m) { marks_.at(mark) = m; }
  const Mark& get(size_t mark) const { return marks_.at(mark); }
  void bufferRemoved(size_t index);

 private:
  std::array<Mark, COUNT> marks_{};
};

// What removing buffer `shown` of `count` does: none when it is the only
// one (the list keeps it).
struct Removal {
  size_t removed = 0;
  size_t shownAfter = 0;  // the index shown afterwards
};
std::optional<Removal> plan_removal(size_t count, size_t shown);

// Why Scheme code's replacement of (location, length) in buffer `index`
// cannot be made, or none: the buffer must exist and the range lie in its
// text of `textLength` units.
std::optional<std::string> replacement_error(size_t count, int64_t index, int64_t location, int64_t length,
                                             size_t textLength);

// The caret kept within a text: `location` clipped to `length`.
inline size_t clipped(size_t location, size_t length) { return location < length ? location : length; }

}  // namespace tlv::editor
