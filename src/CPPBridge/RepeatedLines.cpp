// Repeated log lines: the table of texts written lately and their counts.
// Thread: see RepeatedLines.h.
#include "CPPBridge/RepeatedLines.h"

#include <algorithm>

namespace CPPBridge {

bool RepeatedLines::admit(std::string_view text, uint64_t now, uint64_t* repeats) {
  *repeats = 0;
  for (Entry& e : entries_) {
    if (e.text != text) continue;
    if (!passed(e, now)) {
      e.repeats++;
      return false;
    }
    *repeats = e.repeats;
    e.repeats = 0;
    e.writtenAt = now;
    return true;
  }
  if (makeRoom(now)) entries_.push_back(Entry{std::string(text), now, 0});
  return true;
}

// A text that holds no count can go: the quiet ones whose interval has
// passed first, then the one written longest ago.
bool RepeatedLines::makeRoom(uint64_t now) {
  std::erase_if(entries_, [&](const Entry& e) { return e.repeats == 0 && passed(e, now); });
  if (entries_.size() < CAPACITY) return true;
  auto quiet = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (it->repeats == 0 && (quiet == entries_.end() || it->writtenAt < quiet->writtenAt)) quiet = it;
  if (quiet == entries_.end()) return false;
  entries_.erase(quiet);
  return true;
}

bool RepeatedLines::takeDue(uint64_t now, std::string* text, uint64_t* repeats) {
  for (Entry& e : entries_) {
    if (e.repeats == 0 || !passed(e, now)) continue;
    *text = e.text;
    *repeats = e.repeats;
    e.repeats = 0;
    e.writtenAt = now;
    return true;
  }
  return false;
}

std::string RepeatedLines::countText(uint64_t repeats) {
  return " (" + std::to_string(repeats) + " more since the last report)";
}

}  // namespace CPPBridge
