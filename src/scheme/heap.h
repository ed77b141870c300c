// The cell heap and its concurrent treadmill collector.
// Thread: the owner allocates, runs the write barrier and flips; the collector
// thread (one per interpreter) runs treadmill_scanner.
//
// The treadmill's runs, kept as colours. Every cell carries
// in `_colour` the number of the last cycle that reached or made it;
// `sc->colour` is the current cycle's number, one more at every flip. With k
// the current number, a cell of an allocation span (scheme.h) is
//   grey   colour k, and on the grey stack (reached, children not yet scanned)
//   black  colour k, not on the grey stack (scanned, or allocated this cycle)
//   white  colour k-1 (reached in the last cycle, not yet in this one)
//   free   any other colour (0 in a block never handed out)
// except the segment's tail (the part of its second half not yet in the
// allocation span: when a cycle gets back too few cells, the first growth
// joins as much of it as the heap needs), which is white whatever its colour
// and never handed out or reclaimed before it joins, and the
// free cells of a shrinking growth block, which are detached (heap.cpp). Allocation is a sweep cursor stepping through the
// spans in address order and taking the next free cell, which it leaves
// black; greying gives a white cell colour k and pushes it on the grey stack;
// the collector pops a grey cell and greys its children, so the cell turns
// black. A flip adds one to k: black cells turn white and white cells, all
// unreachable, turn free where they lie, without being touched. Only the
// owner hands out or frees cells and only greying changes a white cell, so
// the cursor reads colours without a lock. Cycle numbers are renumbered
// before they could wrap (gc_renumber_cycles).
//
// Colour rule: a black cell never points to a white cell. The write barrier
// (insert_treadmill) keeps it for every store into an existing cell and for
// the parts of a new compound cell; it batches the white cells it meets in
// the owner's grey buffer, which is greyed before any flip or verification,
// so the rule holds whenever the collector could reclaim. Registers, the dump stack and
// protected_cells are not barriered: the flip greys them and drains the grey
// stack before it reclaims anything, so a cell reachable only from a root is
// never freed. A fixnum (cell.h) is no cell: greying and the barrier pass it
// by. The exceptions: atoms (`CELL_ATOM`) have no traced children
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
// the last pruning, so the pruning's walk of the table is paid for by them,
// and after a forced flip (gc_collect) once any was.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "scheme/scheme.h"

constexpr int64_t SEGMENT_CELLS = 500000;
constexpr int64_t INITIAL_FREE_CELLS = 250000;
constexpr int64_t LOW_WATER_CELLS = 20000;
// While the segment's tail is out and a cycle traced less than half this
// many cells, the next one hands out at most this many before it flips, and
// its sweep starts at the segment's first cell: a program that keeps little
// touches only a few times this many cells, and the texts and saved stacks
// its garbage owns go back within as many allocations. Each such cycle still
// hands out at least twice what it traced.
constexpr int64_t SMALL_CYCLE_CELLS = 24000;
// The least growth of the heap.
constexpr int64_t GROWTH_CELLS = 50000;
// The cells the allocation spans should hold for a cycle that traced
// `traced`: one and a half times as many. A cycle then hands out a quarter of
// the traced set (heap.cpp, cycle_budget): the collector traces four cells
// for every cell allocated, on its own thread, and the heap stays close to
// the live set. Where the collector falls behind that pace, the owner scans
// beside it in short steps (heap.cpp, pace_cycle), so a flip never waits
// for the rest of a cycle's scan.
constexpr int64_t heap_target(int64_t traced) { return traced + traced / 2; }
constexpr int SCAN_YIELD_CELLS = 100;
// Cycle numbers are renumbered from 3 when they reach this.
constexpr uint32_t CYCLE_LIMIT = 0xff00u;
static_assert(CYCLE_LIMIT <= UINT16_MAX, "a cell keeps its cycle in 16 bits");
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

// The interpreter allocates with the C library's malloc and free (the
// default), whose large blocks are mapped from the system.
inline bool allocates_with_malloc(const scheme* sc) { return sc->alloc_fn == std::malloc && sc->free_fn == std::free; }

int alloc_cellseg(scheme* sc, int n);
// A fresh cell of the given flag, car and cdr, its annotation NIL and size 0;
// a and b are kept across a flip. Raises SchemeNoMemory when the heap is
// exhausted and cannot grow within the memory limit. A compound cell's parts
// must also pass the write barrier: new_compound does both.
inline cell* new_cell(scheme* sc, uint32_t flag, cell* a, cell* b);
// new_cell with NIL car and cdr and flag 0.
inline cell* get_cell(scheme* sc, cell* a, cell* b);
// The allocation off the fast path: flips when due or out of cells, then
// takes the next free cell at the cursor and releases what it still owns.
cell* take_cell_slow(scheme* sc, cell* a, cell* b);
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
// `forced`: a flip asked for (gc_collect) rather than one that came due (see
// the weak cycles above).
void treadmill_flip(scheme* sc, cell* a, cell* b, bool forced = false);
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

// Checks every cell's state against the counts, the grey stack, the spans
// and the sweep cursor, the shrinking blocks' detached cells, and the colour
// rule; answers "" when the heap is sound, else what is wrong.
// Call only while the collector is parked or stopped (tests call it through
// gc_verify_now).
std::string gc_verify(scheme* sc);
// Parks the collector, verifies, and lets it go on.
std::string gc_verify_now(scheme* sc);
// Renumbers every cell's cycle so that the current cycle is 3: colours of the
// last two cycles become 2 and 1, older ones 0, so every cell keeps its state.
// The flip calls it once the cycle number reaches `cycle_limit`; call it only
// inside a flip or with the collector stopped.
void gc_renumber_cycles(scheme* sc);
// Forces a flip now, as an allocation would with no free cell left. The
// cycle it begins is weak when any symbol was added since the table was last
// pruned, so two in a row leave no symbol that nothing refers to.
void gc_collect(scheme* sc);
// The torture mode: a flip at every allocation, so a cell that is not kept
// across an allocation is reclaimed at once (tests).
void gc_set_torture(scheme* sc, bool on);

// Extra roots kept by native code across allocations; each protect adds one
// entry, each unprotect removes one.
inline void gc_protect(scheme* sc, cell* c) { sc->protected_cells.insert(c); }
inline void gc_unprotect(scheme* sc, cell* c) { sc->protected_cells.remove_one(c); }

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
  if (!is_fixnum(c) && cell_load(c->_colour) != sc->colour) insert_treadmill_slow(sc, c);
}
// The write barrier for a reference known to be a cell, never a fixnum.
inline void insert_treadmill_cell(scheme* sc, cell* c) {
  if (cell_load(c->_colour) != sc->colour) insert_treadmill_slow(sc, c);
}

// Free in cycle k: neither k nor k-1 (above); colours are never above k.
inline bool is_free_colour(uint32_t k, uint32_t colour) { return k - colour > 1; }

// The cursor's cell when it is free and owns nothing, with no flip or
// pacing check due: the common case, taken without a call. Anything else
// goes the slow way.
inline cell* new_cell(scheme* sc, uint32_t flag, cell* a, cell* b) {
  cell* c = sc->sweep_next;
  __builtin_prefetch(c + 16, 1);  // the cursor's way ahead: each cell it meets is a miss otherwise
  if (sc->free_cells > sc->alloc_check && !sc->flip_due && c != sc->sweep_end &&
      is_free_colour(sc->colour, cell_load(c->_colour)) && !gc_owns_something(c)) {
    sc->sweep_next = c + 1;
    sc->free_cells--;
  } else {
    c = take_cell_slow(sc, a, b);
  }
  set_cell_flag(c, flag);
  set_car_raw(c, a);
  set_cdr_raw(c, b);
  c->_debugger = sc->NIL;
  c->_size = 0;
  cell_store(c->_colour, sc->colour);
  return c;
}

inline cell* get_cell(scheme* sc, cell* a, cell* b) {
  cell* c = new_cell(sc, 0, a, b);
  set_car_raw(c, sc->NIL);
  set_cdr_raw(c, sc->NIL);
  return c;
}

// A compound cell: a new cell is black, so what it holds must not stay white.
inline cell* new_compound(scheme* sc, uint32_t flag, cell* a, cell* b) {
  cell* c = new_cell(sc, flag, a, b);
  insert_treadmill(sc, a);
  insert_treadmill(sc, b);
  return c;
}

// A binding (symbol . value) of a list frame, in front of the binding `next`
// (or NIL), which the caller keeps across the allocation.
inline cell* mk_binding(scheme* sc, cell* symbol, cell* value, cell* next) {
  cell* b = new_compound(sc, CELL_PAIR | CELL_IMMUTABLE | CELL_FRAME_LINK, symbol, value);
  cell_store(b->_debugger, next);
  insert_treadmill_cell(sc, next);
  return b;
}
