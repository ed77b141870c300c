// A stack of cells for the collector's grey cells (greyed, their children
// not yet scanned). A push is a store and a compare; growing the array, the
// rare case, is out of line, so that greying a cell needs no registers saved.
// Thread: under gc_mutex (heap.h).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <new>

struct cell;

class cell_stack {
 public:
  cell_stack() = default;
  cell_stack(const cell_stack&) = delete;
  cell_stack& operator=(const cell_stack&) = delete;
  ~cell_stack() { std::free(begin_); }

  // Replaces the contents (tests build a grey stack by hand).
  cell_stack& operator=(std::initializer_list<cell*> cells) {
    clear();
    for (cell* c : cells) push_back(c);
    return *this;
  }

  void push_back(cell* c) {
    if (end_ == capacity_) grow();
    *end_++ = c;
  }
  cell* back() const { return end_[-1]; }
  void pop_back() { --end_; }
  bool empty() const { return end_ == begin_; }
  size_t size() const { return static_cast<size_t>(end_ - begin_); }
  void clear() { end_ = begin_; }
  cell* const* begin() const { return begin_; }
  cell* const* end() const { return end_; }

 private:
  // Doubles the room (realloc moves a large array by remapping its pages).
  [[gnu::noinline]] void grow() {
    const size_t n = size();
    const size_t room = capacity_ == begin_ ? 1024 : 2 * static_cast<size_t>(capacity_ - begin_);
    auto* cells = static_cast<cell**>(std::realloc(begin_, room * sizeof(cell*)));
    if (cells == nullptr) throw std::bad_alloc();
    begin_ = cells;
    end_ = cells + n;
    capacity_ = cells + room;
  }

  cell** begin_ = nullptr;
  cell** end_ = nullptr;
  cell** capacity_ = nullptr;
};
