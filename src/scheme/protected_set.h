// The extra roots native code holds across allocations: a multiset of cells
// kept as a stack, since protections nearly always end in the order opposite
// to the one they began in (scopes), so adding and removing one is a push and
// a pop. The flip greys every entry.
// Thread: owner of the interpreter.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

struct cell;

class protected_set {
 public:
  void insert(cell* c) { cells_.push_back(c); }
  // Removes one entry of c, the latest; nothing when c has none.
  void remove_one(cell* c) {
    auto it = std::find(cells_.rbegin(), cells_.rend(), c);
    if (it != cells_.rend()) cells_.erase(std::next(it).base());
  }
  // Removes every entry of c; answers how many there were.
  size_t erase(cell* c) {
    const size_t before = cells_.size();
    cells_.erase(std::remove(cells_.begin(), cells_.end(), c), cells_.end());
    return before - cells_.size();
  }
  size_t count(cell* c) const { return static_cast<size_t>(std::count(cells_.begin(), cells_.end(), c)); }
  size_t size() const { return cells_.size(); }
  bool empty() const { return cells_.empty(); }
  void clear() { cells_.clear(); }
  std::vector<cell*>::const_iterator begin() const { return cells_.begin(); }
  std::vector<cell*>::const_iterator end() const { return cells_.end(); }
  // Equal as multisets: the same cells as often, in any order.
  bool operator==(const protected_set& other) const {
    return cells_.size() == other.cells_.size() && std::is_permutation(cells_.begin(), cells_.end(), other.cells_.begin());
  }

 private:
  std::vector<cell*> cells_;
};
