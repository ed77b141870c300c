// The cell heap and its concurrent treadmill collector.
// Thread: the owner allocates, runs the write barrier and flips; the collector
// thread (one per interpreter) runs treadmill_scanner.
//
// The treadmill. Every cell is linked through `_cw` (next) and `_ccw`
// (previous) into one ring; a null link names the cell's neighbour in memory,
// so a zeroed block is a linked run without being written. Walking forward from `tm_free` the ring has four
// runs:
//   free   tm_free .. the cell before tm_bottom   colour unspecified
//   white  tm_bottom .. tm_top                     colour != sc->colour
//   grey   after tm_top .. tm_scan                 colour == sc->colour
//   black  after tm_scan .. the cell before tm_free colour == sc->colour
// Allocation takes tm_free and leaves the cell black; greying unlinks a white
// cell and relinks it just after tm_top; scanning takes the grey cell at
// tm_scan, greys its children and steps tm_scan back, so the cell turns black.
// A flip swaps the colour: black turns white, and the white run, all garbage,
// joins the free run.
//
// Colour rule: a black cell never points to a white cell. The write barrier
// (insert_treadmill) keeps it for every store into an existing cell and for
// the parts of a new compound cell; it batches the white cells it meets in
// the owner's grey buffer, which is greyed before any flip or verification,
// so the rule holds whenever the collector could reclaim. Registers, the dump stack and
// protected_cells are not barriered: the flip greys them and drains the grey
// run before it reclaims anything, so a cell reachable only from a root is
// never freed. The exceptions: atoms (`CELL_ATOM`) have no traced children
// but three kinds of atom are traced through their own fields (vector
// elements, the frames of a saved stack, and the string a port cell keeps in
// its `_cdr`); and a cell's `_debugger` annotation is not a reference (the
// cell it names may be reused; it is only read for a source position); and
// the symbol table is weak in some cycles: there the pairs of its buckets
// (`CELL_WEAK_CAR`) do not trace their symbol, a black bucket pair may point
// to a white symbol, and the flip that ends the cycle takes every symbol
// found unreachable out of its bucket before it reclaims (symbols that are
// syntax keywords, carry a property list, or are held by the record's own
// symbol registers stay). A cycle is weak once many symbols were added since
// the last pruning, so the pruning's walk of the table is paid for by them.
#pragma once

#include <cstdint>
#include <string>

#include "scheme/scheme.h"

constexpr int64_t SEGMENT_CELLS = 500000;
constexpr int64_t INITIAL_FREE_CELLS = 250000;
constexpr int64_t LOW_WATER_CELLS = 20000;
constexpr int64_t GROWTH_CELLS = 100000;
// When a cycle frees fewer cells than it traced, the heap grows to this many
// times the traced set.
constexpr int64_t LIVE_SET_FACTOR = 3;
constexpr int SCAN_YIELD_CELLS = 100;
// A cell owning this many bytes or more is a big owner (scheme.h).
constexpr int64_t EAGER_FREE_BYTES = 1024;
// Texts and arrays made since the last flip bring the next flip forward once
// they pass this many bytes, or the bytes the big owners held after the last
// flip when that is more.
constexpr int64_t EXTERNAL_TRIGGER_BYTES = 64ll << 20;
// The memory limit when TLV_MEMORY_LIMIT (MiB) does not set one: a quarter of
// the machine's memory (half the address-space limit when that is lower), and
// never below this.
constexpr int64_t MIN_MEMORY_LIMIT = 256ll << 20;

// The text of a string cell whose own text could not be allocated.
extern char EMPTY_TEXT[1];

int alloc_cellseg(scheme* sc, int n);
// A fresh cell; a and b are kept across a flip. Raises SchemeNoMemory when the
// heap is exhausted and cannot grow within the memory limit.
cell* get_cell(scheme* sc, cell* a, cell* b);
// Makes room for an owned text or array of `bytes` within the memory limit,
// collecting first when needed; raises SchemeNoMemory when there is none.
// Call before allocating the bytes and before taking the cell that will own
// them (a flip may run).
void gc_reserve_external(scheme* sc, int64_t bytes);
// Counts `bytes` just allocated for cell c (a text or element array).
void gc_account_external(scheme* sc, cell* c, int64_t bytes);
// Bytes c owns outside the heap (its text or element array).
int64_t gc_external_size(cell* c);
// Whether finalize_cell has anything to release for c.
inline bool gc_owns_something(cell* c) {
  constexpr uint32_t OWNERS = 1u << CELL_OBJC | 1u << CELL_VECTOR | 1u << CELL_STRING | 1u << CELL_FRAMES |
                              1u << CELL_PORT;
  return (OWNERS >> (c->_flag & CELL_TYPE_MASK)) & 1u;
}
// The memory limit that applies when none is set.
int64_t gc_default_memory_limit();
// The write barrier: greys c when it is white.
inline void insert_treadmill(scheme* sc, cell* c);
void insert_treadmill_slow(scheme* sc, cell* c);
// Greys the cells the barrier has buffered. Owner only.
void gc_flush_grey_buffer(scheme* sc);
void treadmill_flip(scheme* sc, cell* a, cell* b);
void treadmill_mark_roots(scheme* sc, cell* a, cell* b);
void treadmill_scanner(scheme* sc);
void finalize_cell(scheme* sc, cell* c);

// Starts the collector thread; called once by initialisation.
void gc_start(scheme* sc);
// Ends the collector thread and waits for it; returns promptly even while the
// collector is scanning.
void gc_stop_thread(scheme* sc);
// Releases every heap block, after finalizing every cell that still owns
// something (each owned resource is released exactly once).
void gc_release_heap(scheme* sc);

// Checks the ring links, the order of the four runs, the counts, the colours
// and the colour rule; answers "" when the heap is sound, else what is wrong.
// Call only while the collector is parked or stopped (tests call it through
// gc_verify_now).
std::string gc_verify(scheme* sc);
// Parks the collector, verifies, and lets it go on.
std::string gc_verify_now(scheme* sc);
// Forces a flip now, as an allocation would on an empty free run.
void gc_collect(scheme* sc);
// The torture mode: a flip at every allocation, so a cell that is not kept
// across an allocation is reclaimed at once (tests).
void gc_set_torture(scheme* sc, bool on);

// Extra roots kept by native code across allocations; each protect adds one
// entry, each unprotect removes one.
void gc_protect(scheme* sc, cell* c);
void gc_unprotect(scheme* sc, cell* c);

// Keeps a cell protected for the life of a C++ scope.
class gc_protected {
 public:
  gc_protected(scheme* sc, cell* c) : sc_(sc), c_(c) { gc_protect(sc, c); }
  ~gc_protected() { gc_unprotect(sc_, c_); }
  gc_protected(const gc_protected&) = delete;
  gc_protected& operator=(const gc_protected&) = delete;

 private:
  scheme* sc_;
  cell* c_;
};

inline void insert_treadmill(scheme* sc, cell* c) {
  if (cell_load(c->_colour) != sc->colour) insert_treadmill_slow(sc, c);
}
