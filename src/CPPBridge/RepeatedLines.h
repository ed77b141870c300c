// Log lines that may come in bursts, written once and then counted: a text
// written at time t is only counted when it comes again before t + interval;
// the count goes with its next line once the interval has passed, or alone
// through takeDue. Times are in the owner's unit (nanoseconds of a steady
// clock, samples of the sample clock); a clock that went back ends a burst.
// Thread: one at a time (the owner's thread, or under the owner's lock).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace CPPBridge {

class RepeatedLines {
 public:
  static constexpr size_t CAPACITY = 16;  // texts followed at once

  explicit RepeatedLines(uint64_t interval) : interval_(interval) {}

  // Whether a line of this text is to be written now; *repeats is then the
  // number counted since its last line (0: none). Otherwise it was counted.
  // A new text while CAPACITY texts all hold counts is written, not followed.
  bool admit(std::string_view text, uint64_t now, uint64_t* repeats);
  // One text whose count has waited out its interval, with that count, which
  // is reset as if a line had been written; false when there is none.
  bool takeDue(uint64_t now, std::string* text, uint64_t* repeats);
  // Every text with the count it holds, its interval passed or not, and the
  // table emptied: the next line of any text is written.
  template <typename F>
  void takeAll(F&& write) {
    for (const Entry& e : entries_)
      if (e.repeats != 0) write(e.text, e.repeats);
    entries_.clear();
  }
  // " (N more since the last report)", for a count line.
  static std::string countText(uint64_t repeats);

 private:
  // Entries are the texts written lately; repeats: counted since writtenAt.
  struct Entry {
    std::string text;
    uint64_t writtenAt;
    uint64_t repeats;
  };
  bool passed(const Entry& e, uint64_t now) const { return now < e.writtenAt || now - e.writtenAt >= interval_; }
  bool makeRoom(uint64_t now);

  uint64_t interval_;
  std::vector<Entry> entries_;
};

}  // namespace CPPBridge
