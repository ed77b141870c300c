// The extra roots native code holds across allocations: a multiset of cells,
// kept as a count of entries per cell in an open-addressing table, so that
// adding and removing an entry take constant time whatever the order of
// removal (a burst of released payloads removes its entries in the order the
// tasks ran, not opposite to it) and allocate only when the table resizes.
// A cell is a root while its count is above zero. The flip greys every cell
// with an entry, once.
// Thread: owner of the interpreter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

struct cell;

class protected_set {
  // A slot holds a cell and its count, or is empty (null cell, count 0).
  // Cells sit at their hash slot or after it, with no empty slot between:
  // linear probing, and removal shifts the slots after it back so that no
  // marker of a removed cell is needed. The table is at most half full and,
  // past its smallest size, at least an eighth full.
  struct slot {
    cell* c = nullptr;
    size_t count = 0;
  };
  static constexpr size_t SMALLEST = 64;  // slots

 public:
  // Walks the protected cells, each once however many entries it has.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = cell*;
    using difference_type = std::ptrdiff_t;
    using pointer = cell* const*;
    using reference = cell*;

    const_iterator(const slot* at, const slot* end) : at_(at), end_(end) { skipEmpty(); }
    cell* operator*() const { return at_->c; }
    const_iterator& operator++() {
      ++at_;
      skipEmpty();
      return *this;
    }
    bool operator==(const const_iterator& other) const { return at_ == other.at_; }

   private:
    void skipEmpty() {
      while (at_ != end_ && at_->c == nullptr) ++at_;
    }
    const slot* at_;
    const slot* end_;
  };

  protected_set() : slots_(SMALLEST) {}

  void insert(cell* c) {
    slot& s = slots_[find(c)];
    entries_++;
    if (s.count++ > 0) return;
    s.c = c;
    if (++cells_ * 2 > slots_.size()) resize(slots_.size() * 2);
  }
  // Removes one entry of c; nothing when c has none.
  void remove_one(cell* c) {
    const size_t at = find(c);
    if (slots_[at].c == nullptr) return;
    entries_--;
    if (--slots_[at].count == 0) vacate(at);
  }
  // Removes every entry of c; answers how many there were.
  size_t erase(cell* c) {
    const size_t at = find(c);
    if (slots_[at].c == nullptr) return 0;
    const size_t n = slots_[at].count;
    entries_ -= n;
    vacate(at);
    return n;
  }
  size_t count(cell* c) const { return slots_[find(c)].count; }
  // Entries, not cells: a cell protected twice counts twice.
  size_t size() const { return entries_; }
  bool empty() const { return entries_ == 0; }
  void clear() {
    slots_.assign(SMALLEST, slot{});
    cells_ = entries_ = 0;
  }
  const_iterator begin() const { return {slots_.data(), slots_.data() + slots_.size()}; }
  const_iterator end() const { return {slots_.data() + slots_.size(), slots_.data() + slots_.size()}; }
  // Equal as multisets: the same cells as often.
  bool operator==(const protected_set& other) const {
    if (entries_ != other.entries_ || cells_ != other.cells_) return false;
    for (const slot& s : slots_)
      if (s.c != nullptr && other.count(s.c) != s.count) return false;
    return true;
  }

 private:
  size_t home(const cell* c) const {
    // Fibonacci hashing of the address; its low bits are alignment.
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(c) >> 4) * 0x9E3779B97F4A7C15ull) & (slots_.size() - 1);
  }
  // The slot holding c, or the empty slot where it would go.
  size_t find(const cell* c) const {
    const size_t mask = slots_.size() - 1;
    size_t i = home(c);
    while (slots_[i].c != nullptr && slots_[i].c != c) i = (i + 1) & mask;
    return i;
  }
  // Empties the slot and moves back each later cell of the run that may sit
  // there: one whose home is not cyclically within (at, j].
  void vacate(size_t at) {
    const size_t mask = slots_.size() - 1;
    for (size_t j = (at + 1) & mask; slots_[j].c != nullptr; j = (j + 1) & mask) {
      const size_t h = home(slots_[j].c);
      const bool stays = at <= j ? (at < h && h <= j) : (at < h || h <= j);
      if (stays) continue;
      slots_[at] = slots_[j];
      at = j;
    }
    slots_[at] = slot{};
    if (--cells_ * 8 < slots_.size() && slots_.size() > SMALLEST) resize(slots_.size() / 2);
  }
  void resize(size_t n) {
    std::vector<slot> old(n);
    old.swap(slots_);
    for (const slot& s : old)
      if (s.c != nullptr) slots_[find(s.c)] = s;
  }

  std::vector<slot> slots_;  // a power of two of them
  size_t cells_ = 0;         // slots in use
  size_t entries_ = 0;       // the sum of the counts
};
