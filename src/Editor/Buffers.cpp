// Marks, removals and replacement checks.
// Thread: main.
#include "Editor/Buffers.h"

namespace tlv::editor {

// `index` is the buffer's index before its removal: removing 2 leaves a mark in 1 alone and moves
// one in 4 to 3.
void MarkTable::bufferRemoved(size_t index) {
  for (Mark& m : marks_) {
    if (m.buffer == index)
      m = Mark{};
    else if (m.buffer > index)
      m.buffer--;
  }
}

std::optional<Removal> plan_removal(size_t count, size_t shown) {
  if (count <= 1 || shown >= count) return std::nullopt;
  // `shownAfter` counts in the shortened list: removing 3 shows 2, removing 0 shows the former
  // buffer 1.
  return Removal{shown, shown > 0 ? shown - 1 : 0};
}

std::optional<std::string> replacement_error(size_t count, int64_t index, int64_t location, int64_t length,
                                             size_t textLength) {
  if (index < 0 || static_cast<uint64_t>(index) >= count)
    return "there is no buffer " + std::to_string(index) + " (the editor has " + std::to_string(count) + ")";
  const auto text = static_cast<int64_t>(textLength);
  // Subtracting avoids overflow in location + length. With 10 units, (10, 0) passes and (8, 3)
  // fails, since 3 > 2.
  if (location < 0 || length < 0 || location > text || length > text - location)
    return "the range (" + std::to_string(location) + ", " + std::to_string(length) + ") lies outside buffer " +
           std::to_string(index) + " of " + std::to_string(textLength) + " characters";
  return std::nullopt;
}

}  // namespace tlv::editor
