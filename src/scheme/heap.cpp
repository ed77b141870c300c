// The cell heap and the treadmill collector: segment and growth blocks,
// allocation, the write barrier, root greying, the collector thread's scan,
// the flip handshake and the heap verifier. The runs and the colour rule are
// stated once, in heap.h.
// Thread: owner for allocation, barrier and flip; collector for the scanner.
#include "scheme/heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "scheme/scheme_hooks.h"

namespace {

// A cycle treats the symbol table as weak once at least this many symbols
// (or half the table) were added since the last pruning.
constexpr int64_t PRUNE_SYMBOLS_AFTER = 1024;
// The longest an idle collector sleeps without a wake-up.
constexpr std::chrono::milliseconds COLLECTOR_IDLE_TIMEOUT{100};

// ---- helpers ----------------------------------------------------------------

uint8_t other_colour(const scheme* sc) { return sc->colour ? 0 : 1; }
bool is_current(const scheme* sc, cell* c) { return cell_load(c->_colour) == sc->colour; }

// The ring links; a null link names the neighbouring cell in memory (heap.h).
cell* next_of(cell* c) {
  cell* n = c->_cw;
  return n ? n : c + 1;
}
cell* prev_of(cell* c) {
  cell* p = c->_ccw;
  return p ? p : c - 1;
}

void unlink_cell(cell* c) {
  cell* prev = prev_of(c);
  cell* next = next_of(c);
  prev->_cw = next;
  next->_ccw = prev;
}

void link_after(cell* at, cell* c) {
  cell* next = next_of(at);
  c->_ccw = at;
  c->_cw = next;
  next->_ccw = c;
  at->_cw = c;
}

// Memory the C library keeps after a heap block is released goes back to the
// system (when the interpreter allocates with malloc). Not after releasing
// texts: the library reuses those pages, and handing them back would cost a
// page fault per page of every new large text.
void trim_allocator(scheme* sc) {
  if (sc->alloc_fn == std::malloc) malloc_trim(0);
}

// Asks for huge pages under a large block: the heap is touched all at once
// when it is made, and 4 KiB pages would cost a fault each.
void advise_huge_pages(void* block, size_t bytes) {
  constexpr uintptr_t HUGE_PAGE = 2u << 20;
  uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(HUGE_PAGE - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Heap blocks of an interpreter on the C library's allocator are mapped
// from the system directly: fresh pages read as zero and are brought in only
// when their cells are first handed out (the library would reuse and clear
// memory it keeps). Other allocators get a cleared block of their own.
bool maps_heap_blocks(const scheme* sc) { return sc->alloc_fn == std::malloc && sc->free_fn == std::free; }

// A zeroed block for n cells and the alignment slack, or null.
void* zeroed_block(scheme* sc, int64_t n) {
  const size_t bytes = static_cast<size_t>(n + 1) * sizeof(cell);
  if (maps_heap_blocks(sc)) {
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
  }
  void* block = sc->alloc_fn(bytes);
  if (block) std::memset(block, 0, bytes);
  return block;
}

void release_zeroed_block(scheme* sc, void* block, int64_t n) {
  if (maps_heap_blocks(sc))
    munmap(block, static_cast<size_t>(n + 1) * sizeof(cell));
  else
    sc->free_fn(block);
}

// Rounds a zeroed block up to the cell size and makes n fresh cells of it,
// linked in address order; answers the first. The last cell's _cw and the
// first's _ccw are left for the caller to close or splice. A zeroed cell is
// already fresh when the free colour is 0: every field is zero and its null
// links name its neighbours, so nothing is written.
cell* init_cells(scheme* sc, void* block, int64_t n) {
  advise_huge_pages(block, static_cast<size_t>(n + 1) * sizeof(cell));
  uintptr_t p = reinterpret_cast<uintptr_t>(block);
  uintptr_t aligned = (p + sizeof(cell) - 1) / sizeof(cell) * sizeof(cell);
  cell* cells = reinterpret_cast<cell*>(aligned);
  uint8_t free_colour = other_colour(sc);
  if (free_colour == 0) return cells;
  for (int64_t i = 0; i < n; i++) cells[i]._colour = free_colour;
  return cells;
}

// Greys c under gc_mutex. A referenced free cell is left where it is; the
// answer is false then, and only the owner outside the lock may report it
// through the error routine (the collector must never touch the registers).
//
// The collector reads tm_free only when it greys the cell at tm_bottom, so it
// does not pull the owner's allocation line at every grey; the owner also
// checks for the referenced free cell at tm_free.
bool grey_locked(scheme* sc, cell* c, bool owner = false) {
  if (c == nullptr || is_current(sc, c)) return true;
  cell* bottom = sc->tm_bottom.load(std::memory_order_relaxed);
  cell* free = owner || c == bottom ? sc->tm_free.load(std::memory_order_relaxed) : nullptr;
  bool free_empty = free == bottom;
  if (owner && c == free && !free_empty) {
    scheme_stdout("WARNING MOVING FREE POINTER BY MISTAKE: THIS IS AN ERROR!!!!!!!");
    return false;
  }
  bool grey_empty = sc->tm_scan == sc->tm_top;
  cell* next = next_of(c);
  if (c == sc->tm_top) {
    sc->tm_top = prev_of(c);  // c stays in place as the first grey cell
  } else {
    unlink_cell(c);
    link_after(sc->tm_top, c);
  }
  if (grey_empty) sc->tm_scan = c;
  cell_store(c->_colour, static_cast<uint8_t>(sc->colour));
  sc->white_cells--;
  sc->grey_cells++;
  sc->marked_cells++;
  if (sc->white_cells == 0)
    bottom = next_of(sc->tm_top);
  else if (c == bottom)
    bottom = next;
  sc->tm_bottom.store(bottom, std::memory_order_relaxed);
  if (free_empty) sc->tm_free.store(bottom, std::memory_order_relaxed);
  return true;
}

void grey_or_log(scheme* sc, cell* c) {
  if (!grey_locked(sc, c)) scheme_log_error("OUT OF MEMORY ERROR!");
}

void grey_children_of_frames(scheme* sc, cell* frames) {
  auto* block = static_cast<dump_block*>(frames->_object._cptr);
  if (block == nullptr) return;
  // The owner may be filling the block: frames up to the published count are whole.
  int64_t count = cell_load_acquire(block->count);
  for (int64_t i = 0; i < count; i++) {
    grey_or_log(sc, block->frames[i].args);
    grey_or_log(sc, block->frames[i].envir);
    grey_or_log(sc, block->frames[i].code);
  }
}

// Scans the grey cell at tm_scan: greys its children and turns it black.
// Answers the work done, in cells. `lock` is the collector's hold on gc_mutex,
// yielded inside long vectors; null when the owner drains during a flip.
int scan_one(scheme* sc, std::unique_lock<std::mutex>* lock) {
  cell* s = sc->tm_scan;
  uint32_t flag = cell_flag(s);
  int work = 1;
  switch (flag & CELL_TYPE_MASK) {
    case CELL_VECTOR: {
      cell** elems = vector_array(s);
      for (uint32_t i = 0; elems && i < s->_size; i++) {
        grey_or_log(sc, cell_load_acquire(elems[i]));
        if (lock && ++work % 1024 == 0) {
          lock->unlock();
          lock->lock();
        }
      }
      break;
    }
    case CELL_FRAMES: grey_children_of_frames(sc, s); break;
    case CELL_PORT: grey_or_log(sc, cell_load_acquire(s->_object._cons._cdr)); break;
    default: break;
  }
  if (!(flag & CELL_ATOM)) {
    if (!(flag & CELL_WEAK_CAR) || !sc->weak_symbols) grey_or_log(sc, cell_load_acquire(s->_object._cons._car));
    grey_or_log(sc, cell_load_acquire(s->_object._cons._cdr));
  }
  // Yielding above may have let the owner grey cells in front of s, never
  // behind it, so s is still the last grey cell.
  sc->tm_scan = prev_of(s);
  sc->grey_cells--;
  return work;
}

// Answers false when a buffered cell was a referenced free cell.
bool flush_grey_buffer_locked(scheme* sc) {
  bool ok = true;
  for (int32_t i = 0; i < sc->grey_buffer_len; i++) ok = grey_locked(sc, sc->grey_buffer[i], true) && ok;
  sc->grey_buffer_len = 0;
  return ok;
}

void drain_locked(scheme* sc) {
  while (sc->tm_scan != sc->tm_top) scan_one(sc, nullptr);
}

void mark_roots_locked(scheme* sc, cell* a, cell* b) {
  cell* regs[] = {sc->oblist, sc->global_env, sc->args, sc->envir, sc->code};
  for (cell* c : regs) grey_or_log(sc, c);
  for (int64_t i = 0; i < sc->dump; i++) {
    grey_or_log(sc, sc->dump_frames[i].args);
    grey_or_log(sc, sc->dump_frames[i].envir);
    grey_or_log(sc, sc->dump_frames[i].code);
  }
  cell* more[] = {sc->value,     sc->input_port, sc->saved_input_port, sc->output_port,  sc->load_port,
                  sc->T,         sc->F,          sc->NIL,              sc->EOF_OBJ,      sc->sink,
                  a,             b,              sc->call_name,        sc->LAMBDA,       sc->QUOTE,
                  sc->QQUOTE,    sc->UNQUOTE,    sc->UNQUOTESP,        sc->FEED_TO,      sc->COLON_HOOK,
                  sc->ERROR_HOOK, sc->LIVECODING_ERROR_HOOK, sc->SHARP_HOOK};
  for (cell* c : more) grey_or_log(sc, c);
  for (cell* c : sc->call_names) grey_or_log(sc, c);
  for (cell* c : sc->protected_cells) grey_or_log(sc, c);
}

// value_names is weak in its keys: an entry whose value is about to be
// reclaimed goes, and the name of a live value is kept alive. Runs after the
// drain, so white now means unreachable.
void prune_value_names_locked(scheme* sc) {
  for (auto it = sc->value_names.begin(); it != sc->value_names.end();) {
    if (!is_current(sc, it->first)) {
      it = sc->value_names.erase(it);
    } else {
      grey_or_log(sc, it->second);
      ++it;
    }
  }
  drain_locked(sc);
}

// The symbol table is weak (heap.h): symbols only the table reaches leave
// their buckets, except those that must keep their identity. Runs after the
// drain: white means unreachable.
void prune_symbols_locked(scheme* sc) {
  cell* table = sc->oblist;
  if (!sc->weak_symbols || table == nullptr || !is_vector(table)) return;
  // Keywords and symbols with a property list stay, and so does all they
  // reach (a property's key may be a symbol only its list holds).
  for (uint32_t i = 0; i < table->_size; i++)
    for (cell* x = vector_elem(table, i); is_pair(x); x = cdr(x))
      if ((cell_flag(car(x)) & CELL_SYNTAX) || cdr(car(x)) != sc->NIL) grey_or_log(sc, car(x));
  drain_locked(sc);
  for (uint32_t i = 0; i < table->_size; i++) {
    cell* prev = nullptr;
    for (cell* x = vector_elem(table, i); is_pair(x); x = cdr(x)) {
      if (is_current(sc, car(x))) {
        prev = x;
        continue;
      }
      if (prev)
        set_cdr_raw(prev, cdr(x));
      else
        cell_store(vector_array(table)[i], cdr(x));
      sc->symbol_count--;
    }
  }
}

// Whether the cycle that begins at this flip treats the table as weak.
void choose_symbol_cycle_locked(scheme* sc) {
  if (sc->weak_symbols) sc->symbols_since_prune = 0;
  sc->weak_symbols = sc->symbols_since_prune >= std::max<int64_t>(PRUNE_SYMBOLS_AFTER, sc->symbol_count / 2);
}

// A growth block, allocated and linked up but not yet in the ring.
struct growth {
  cell* first = nullptr;
  int64_t cells = 0;
};

int64_t block_bytes(int64_t cells) { return (cells + 1) * static_cast<int64_t>(sizeof(cell)); }

// A growth step: one step at most makes the heap five times as large.
int64_t growth_step(scheme* sc, int64_t g) { return std::min(g, std::max(GROWTH_CELLS, 4 * sc->total_cells)); }

// Makes a block for a growth step, or as much of it as the memory limit
// leaves room for; growth_refused tells whether the limit or the system gave
// less than the step.
growth prepare_growth(scheme* sc, int64_t g) {
  int64_t step = growth_step(sc, g);
  int64_t room = sc->memory_limit - sc->heap_bytes - sc->external_bytes;
  int64_t n = std::max<int64_t>(0, std::min(step, room / static_cast<int64_t>(sizeof(cell)) - 1));
  sc->growth_refused = n < step;
  if (n <= 0) return {};
  void* block = zeroed_block(sc, n);
  if (block == nullptr) {
    scheme_stdout("NO AVAILABLE MEMORY!");
    sc->growth_refused = true;
    return {};
  }
  sc->heap_bytes += block_bytes(n);
  cell* first = init_cells(sc, block, n);
  sc->growth_blocks.push_back({block, first, n, 0, 0});
  return {first, n};
}

// Adds a growth block to the end of the free run. Runs inside the flip.
void splice_growth(scheme* sc, const growth& g) {
  if (g.cells <= 0) return;
  sc->total_cells += g.cells;
  scheme_stdout("ALLOCATED NEW MEMORY: new_total(%lld)", static_cast<long long>(sc->total_cells));
  scheme_logf(scheme_log_notification, "ALLOCATED NEW MEMORY: new total(%lld)\n",
              static_cast<long long>(sc->total_cells));
  cell* first = g.first;
  cell* last = first + (g.cells - 1);
  cell* bottom = sc->tm_bottom.load(std::memory_order_relaxed);
  cell* before = prev_of(bottom);
  before->_cw = first;
  first->_ccw = before;
  last->_cw = bottom;
  bottom->_ccw = last;
  if (sc->tm_free.load(std::memory_order_relaxed) == bottom) sc->tm_free.store(first, std::memory_order_relaxed);
  sc->free_cells += g.cells;
}

// A cycle should hand out at least as many cells as it traced, or the
// collector spends more on retracing the live set than the program spends on
// allocating: below that the heap grows to three times the traced set (a
// cycle can use about half of what is not live). Answers the growth, or 0.
int64_t growth_needed(scheme* sc, int64_t free_after, int64_t traced) {
  int64_t need = sc->pending_growth;
  if (free_after >= std::max(LOW_WATER_CELLS, traced) && free_after >= need + LOW_WATER_CELLS) return 0;
  return std::max({need, GROWTH_CELLS, LIVE_SET_FACTOR * traced - sc->total_cells});
}

// Before the collector parks: when even all of the white run coming back
// would leave too few free cells, the flip will grow the heap, so the block
// is made now and the flip only links it in (making it is the slow part).
growth prepare_growth_early(scheme* sc) {
  int64_t white, marked;
  {
    std::lock_guard<std::mutex> lock(sc->gc_mutex);
    white = sc->white_cells;
    marked = sc->marked_cells;
  }
  int64_t g = growth_needed(sc, sc->free_cells + white, marked);
  return g > 0 ? prepare_growth(sc, g) : growth{};
}

// Turns the colour and reclaims the white run, then grows the heap when too
// few cells came back. The grey run is empty. Answers the cells the cycle
// traced, and in `grew` whether the heap grew.
int64_t reclaim_locked(scheme* sc, const growth& early, bool* grew) {
  sc->colour = other_colour(sc);
  sc->tm_bottom.store(next_of(sc->tm_top), std::memory_order_relaxed);
  sc->tm_top = sc->tm_scan = prev_of(sc->tm_free.load(std::memory_order_relaxed));
  sc->free_cells += sc->white_cells;
  sc->white_cells = sc->total_cells - sc->free_cells;
  sc->grey_cells = 0;
  const int64_t traced = sc->marked_cells;
  int64_t g = growth_needed(sc, sc->free_cells, traced);
  sc->marked_cells = 0;
  *grew = false;
  if (early.cells > 0) {
    splice_growth(sc, early);
    *grew = true;
  } else if (g > 0) {
    growth more = prepare_growth(sc, g);
    splice_growth(sc, more);
    *grew = more.cells > 0;
  } else {
    sc->growth_refused = false;
  }
  sc->pending_growth = -1;
  return traced;
}

// ---- shrinking ----------------------------------------------------------------
//
// A heap that a spike grew keeps its blocks otherwise: a flip that finds
// three quarters of the heap free picks the newest growth blocks it can do
// without and takes their free cells out of the ring. Their other cells are
// live or garbage not yet reclaimed; each later flip takes out those that
// came back, and a block is released when it holds none. A block still
// pinned after SHRINK_FLIPS flips (a long-lived cell in it) gets its cells
// back into the free run. Runs in the flip right after the reclaim, before
// the roots are greyed: a ring cell of a shrinking block that has the current
// colour then is one the reclaim just freed.

constexpr uint8_t DETACHED = 2;  // the colour of a cell out of the ring
constexpr int32_t SHRINK_FLIPS = 8;
// A heap that just grew is not shrunk again before this many flips: a growth
// for new vectors comes before the cells that fill them.
constexpr int64_t SHRINK_AFTER_GROWTH_FLIPS = 4;

void detach_free_cell(scheme* sc, heap_block& b, cell* c) {
  if (c == sc->tm_free.load(std::memory_order_relaxed)) sc->tm_free.store(next_of(c), std::memory_order_relaxed);
  unlink_cell(c);
  finalize_cell(sc, c);
  c->_cw = c->_ccw = nullptr;
  c->_colour = DETACHED;
  sc->free_cells--;
  sc->total_cells--;
  b.detached++;
}

// A shrinking block that stays pinned: its detached cells join the free run.
void reattach_block(scheme* sc, heap_block& b) {
  cell* bottom = sc->tm_bottom.load(std::memory_order_relaxed);
  for (cell* c = b.first; c < b.first + b.cells; c++) {
    if (c->_colour != DETACHED) continue;
    link_after(prev_of(bottom), c);
    c->_colour = other_colour(sc);
    c->_flag = 0;
    if (sc->tm_free.load(std::memory_order_relaxed) == bottom) sc->tm_free.store(c, std::memory_order_relaxed);
    sc->free_cells++;
    sc->total_cells++;
  }
  b.detached = 0;
  b.shrink_flips = 0;
}

void release_block(scheme* sc, size_t i) {
  const heap_block b = sc->growth_blocks[i];
  sc->growth_blocks.erase(sc->growth_blocks.begin() + static_cast<std::ptrdiff_t>(i));
  sc->heap_bytes -= block_bytes(b.cells);
  // Another allocator may keep a freed block; its pages go back to the system now.
  constexpr uintptr_t PAGE = 4096;
  uintptr_t begin = (reinterpret_cast<uintptr_t>(b.first) + PAGE - 1) & ~(PAGE - 1);
  uintptr_t end = reinterpret_cast<uintptr_t>(b.first + b.cells) & ~(PAGE - 1);
  if (!maps_heap_blocks(sc) && end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
  release_zeroed_block(sc, b.raw, b.cells);
  scheme_stdout("RELEASED MEMORY: new_total(%lld)", static_cast<long long>(sc->total_cells));
}

// Marks the newest growth blocks the heap can do without as shrinking, and
// takes their free cells out of the ring. Enough free cells stay for the
// cells in use even if every one of them lies outside the chosen blocks.
void start_shrinking(scheme* sc, int64_t traced) {
  const int64_t in_use = sc->total_cells - sc->free_cells;
  int64_t remaining = sc->total_cells;
  std::vector<std::pair<cell*, heap_block*>> chosen;
  for (auto it = sc->growth_blocks.rbegin(); it != sc->growth_blocks.rend(); ++it) {
    int64_t left = remaining - it->cells;
    if (left - in_use < std::max(LOW_WATER_CELLS, traced) || left < LIVE_SET_FACTOR * traced) break;
    it->shrink_flips = SHRINK_FLIPS;
    chosen.emplace_back(it->first, &*it);
    remaining = left;
  }
  if (chosen.empty()) return;
  std::sort(chosen.begin(), chosen.end());
  cell* bottom = sc->tm_bottom.load(std::memory_order_relaxed);
  for (cell* c = sc->tm_free.load(std::memory_order_relaxed); c != bottom;) {
    cell* next = next_of(c);
    auto at = std::upper_bound(chosen.begin(), chosen.end(), c,
                               [](cell* p, const std::pair<cell*, heap_block*>& e) { return p < e.first; });
    if (at != chosen.begin()) {
      heap_block* b = std::prev(at)->second;
      if (c < b->first + b->cells) detach_free_cell(sc, *b, c);
    }
    c = next;
  }
}

void shrink_locked(scheme* sc, int64_t traced, bool grew) {
  if (grew) sc->last_growth_flip = sc->flips;
  bool shrinking = false, released = false;
  for (size_t i = 0; i < sc->growth_blocks.size();) {
    heap_block& b = sc->growth_blocks[i];
    if (b.shrink_flips == 0) {
      i++;
      continue;
    }
    shrinking = true;
    if (grew) {
      reattach_block(sc, b);  // the heap needs its cells again
      i++;
      continue;
    }
    for (cell* c = b.first; c < b.first + b.cells; c++)
      if (c->_colour == sc->colour) detach_free_cell(sc, b, c);
    if (b.detached == b.cells) {
      release_block(sc, i);
      released = true;
      continue;
    }
    if (--b.shrink_flips == 0) reattach_block(sc, b);
    i++;
  }
  if (!shrinking && sc->flips - sc->last_growth_flip >= SHRINK_AFTER_GROWTH_FLIPS && !sc->growth_blocks.empty() &&
      sc->free_cells * 4 > sc->total_cells * 3) {
    start_shrinking(sc, traced);
    for (size_t i = sc->growth_blocks.size(); i-- > 0;) {
      if (sc->growth_blocks[i].shrink_flips != 0 && sc->growth_blocks[i].detached == sc->growth_blocks[i].cells) {
        release_block(sc, i);
        released = true;
      }
    }
  }
  if (released) trim_allocator(sc);
}

void verify_or_abort(scheme* sc, const char* when) {
  std::string fault = gc_verify(sc);
  if (fault.empty()) return;
  std::fprintf(stderr, "heap verifier (%s): %s\n", when, fault.c_str());
  std::abort();
}

// Owner side of the handshake: waits until the collector has scanned every
// grey cell and parked.
void park_collector(scheme* sc) {
  std::unique_lock<std::mutex> guard(sc->gc_guard);
  sc->flip_requested = true;
  sc->gc_wake.notify_all();
  sc->gc_wake.wait(guard, [sc] { return sc->scan_complete || !sc->gc_thread.joinable(); });
}

void release_collector(scheme* sc) {
  {
    std::lock_guard<std::mutex> guard(sc->gc_guard);
    sc->scan_complete = false;
    sc->flip_requested = false;
    sc->flip_seq++;
  }
  sc->gc_wake.notify_all();
}

// Collector side: announces the parked state and waits for the flip to end.
// Answers false when the collector must end.
bool collector_handshake(scheme* sc) {
  std::unique_lock<std::mutex> guard(sc->gc_guard);
  sc->scan_complete = true;
  sc->gc_wake.notify_all();
  uint64_t seq = sc->flip_seq;
  sc->gc_wake.wait(guard, [sc, seq] { return sc->flip_seq != seq || sc->gc_stop; });
  return !sc->gc_stop;
}

// Idle: sleeps until the owner greys cells, a flip is requested or the
// collector must end, so an idle interpreter costs no CPU. The timeout only
// bounds the sleep should a wake-up ever be missed; nothing depends on it.
void collector_idle(scheme* sc) {
  std::unique_lock<std::mutex> guard(sc->gc_guard);
  sc->gc_wake.wait_for(guard, COLLECTOR_IDLE_TIMEOUT, [sc] {
    return sc->grey_added.exchange(false) || sc->flip_requested.load() || sc->gc_stop.load();
  });
}

// Wakes an idle collector for cells the owner just greyed.
void wake_collector(scheme* sc) {
  {
    std::lock_guard<std::mutex> guard(sc->gc_guard);
    sc->grey_added = true;
  }
  sc->gc_wake.notify_all();
}

void finalize_port(scheme* sc, port* p) {
  // The record's own load levels are not the cell's to release.
  if (p == nullptr || (p >= sc->load_ports && p < sc->load_ports + LOAD_LEVELS)) return;
  if ((p->kind & port_file) && p->rep.stdio.closeit && p->rep.stdio.file) {
    p->kind &= static_cast<uint8_t>(~(port_input | port_output));
    std::fclose(p->rep.stdio.file);
    p->kind = 0;
  }
  sc->free_fn(p);
}

// The flip releases what unreachable big owners hold, and sums what the live
// ones hold. Runs after the drain: white means unreachable.
void release_unreachable_owners_locked(scheme* sc) {
  int64_t live = 0;
  auto& owners = sc->big_owners;
  for (size_t i = 0; i < owners.size();) {
    cell* c = owners[i];
    if (!is_current(sc, c)) {
      finalize_cell(sc, c);
      set_cell_flag(c, CELL_ATOM);  // what is left of it points nowhere
      owners[i] = owners.back();
      owners.pop_back();
    } else {
      live += gc_external_size(c);
      i++;
    }
  }
  sc->external_live = live;
  sc->external_since_flip = 0;
  sc->flip_due = sc->gc_torture;
}

// Allocation with at most one free cell left, or a flip due: flips when
// needed, then takes the cell under the collector's lock. Out of cells, or
// nearly so with the heap at its limit, the allocation fails.
cell* get_cell_slow(scheme* sc, cell* a, cell* b) {
  if (sc->free_cells <= 0 || sc->flip_due) {
    // At the limit, a heap that gets back less than an eighth of itself would
    // spend its time retracing the live set: that counts as exhausted too.
    auto starved = [sc] {
      return sc->free_cells <= 0 ||
             (sc->growth_refused && sc->free_cells < std::max(LOW_WATER_CELLS, sc->total_cells / 8));
    };
    treadmill_flip(sc, a, b);
    // Garbage made since the last flip is black until this one: a second
    // flip reclaims it before the heap counts as exhausted.
    if (starved()) treadmill_flip(sc, a, b);
    if (starved()) {
      scheme_stdout("Out of memory!!.  Catastrophic error!!  free cells: %lld", static_cast<long long>(sc->free_cells));
      sc->no_memory = 1;
      throw SchemeNoMemory();
    }
  }
  // With the last free cells the collector may be greying the cell right
  // after tm_free, moving both ends of the free run: step under its lock.
  std::lock_guard<std::mutex> lock(sc->gc_mutex);
  cell* c = sc->tm_free.load(std::memory_order_relaxed);
  sc->tm_free.store(next_of(c), std::memory_order_relaxed);
  return c;
}

// Finalizes every cell of a block that owns something, in address order
// (the ring holds the same cells, but walking it would read every page).
// Pages never touched hold only zeroed cells: they are skipped unread, so
// releasing the heap does not bring them in.
void finalize_block(scheme* sc, cell* first, int64_t n) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = reinterpret_cast<uintptr_t>(first) & ~(page - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(first + n);
  std::vector<unsigned char> resident((end - begin + page - 1) / page, 1);
  if (mincore(reinterpret_cast<void*>(begin), end - begin, resident.data()) != 0)
    std::fill(resident.begin(), resident.end(), 1);
  for (cell* c = first; c < first + n; c++) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(c) - begin;
    if (!(resident[at / page] & 1)) {
      c = reinterpret_cast<cell*>(begin + (at / page + 1) * page) - 1;  // the page's last cell
      continue;
    }
    if (gc_owns_something(c)) finalize_cell(sc, c);
  }
}

}  // namespace

// ---- algorithm --------------------------------------------------------------

int alloc_cellseg(scheme* sc, int n) {
  scheme_stdout("ALLOCATE MEMORY\nFCELLS: %lld", static_cast<long long>(sc->free_cells));
  if (n <= 0 || sc->last_seg >= 0) return 0;
  void* block = zeroed_block(sc, SEGMENT_CELLS);
  if (block == nullptr) return 0;
  sc->last_seg += 1;
  sc->seg_alloc[0] = block;
  sc->heap_bytes += block_bytes(SEGMENT_CELLS);
  cell* first = init_cells(sc, block, SEGMENT_CELLS);
  cell* last = first + (SEGMENT_CELLS - 1);
  last->_cw = first;
  first->_ccw = last;
  sc->seg_cells[0] = first;
  sc->total_cells = SEGMENT_CELLS;
  sc->tm_free.store(first, std::memory_order_relaxed);
  sc->tm_top = sc->tm_scan = last;
  sc->free_cells = INITIAL_FREE_CELLS;
  sc->white_cells = SEGMENT_CELLS - INITIAL_FREE_CELLS;
  sc->grey_cells = 0;
  sc->tm_bottom.store(first + INITIAL_FREE_CELLS, std::memory_order_relaxed);
  scheme_stdout("%lld number of free cells", static_cast<long long>(sc->free_cells));
  scheme_logf(scheme_log_notification, "Allocated: %d cell segements for a total of %d.  Free cells = %lld", n,
              sc->last_seg, static_cast<long long>(sc->free_cells));
  scheme_stdout("Allocated: %d Cell Segements For A Total Of %d,  Free Cells = %lld", n, sc->last_seg,
              static_cast<long long>(sc->free_cells));
  return n;
}

int64_t gc_external_size(cell* c) {
  switch (c->_flag & CELL_TYPE_MASK) {
    case CELL_VECTOR: return c->_object._cptr ? static_cast<int64_t>(std::max<uint32_t>(c->_size, 1) * sizeof(cell*)) : 0;
    case CELL_STRING:
      return c->_object._string._svalue && c->_object._string._svalue != EMPTY_TEXT ? c->_object._string._length + 1 : 0;
    default: return 0;
  }
}

void finalize_cell(scheme* sc, cell* c) {
  switch (c->_flag & CELL_TYPE_MASK) {
    case CELL_OBJC:
      if (c->_object._cptr) scheme_get_hooks().objc_release(c->_object._cptr);
      c->_object._cptr = nullptr;
      break;
    case CELL_VECTOR:
    case CELL_STRING:
      sc->external_bytes -= gc_external_size(c);
      if ((c->_flag & CELL_TYPE_MASK) == CELL_STRING) {
        if (c->_object._string._svalue && c->_object._string._svalue != EMPTY_TEXT)
          sc->free_fn(c->_object._string._svalue);
        c->_object._string._svalue = nullptr;
      } else {
        if (c->_object._cptr) sc->free_fn(c->_object._cptr);
        c->_object._cptr = nullptr;
      }
      break;
    case CELL_FRAMES:
      if (c->_object._cptr) sc->free_fn(c->_object._cptr);
      c->_object._cptr = nullptr;
      break;
    case CELL_PORT:
      finalize_port(sc, c->_object._port);
      c->_object._port = nullptr;
      break;
    default: break;
  }
  c->_flag = 0;
}

cell* get_cell(scheme* sc, cell* a, cell* b) {
  cell* c;
  if (sc->free_cells > 1 && !sc->flip_due) {
    // At least two free cells: the collector cannot be relinking the cell
    // after tm_free, so the step needs no lock.
    c = sc->tm_free.load(std::memory_order_relaxed);
    cell* next = next_of(c);
    sc->tm_free.store(next, std::memory_order_relaxed);
    // Free cells lie scattered over the heap: fetch the one after next while
    // the evaluator works, so allocation rarely waits on memory. (Not when
    // next is the last free cell, whose link the collector may be moving.)
    if (sc->free_cells > 2) __builtin_prefetch(next_of(next), 1);
  } else {
    c = get_cell_slow(sc, a, b);
  }
  sc->free_cells--;
  if (gc_owns_something(c)) finalize_cell(sc, c);
  set_cell_flag(c, 0);
  set_car_raw(c, sc->NIL);
  set_cdr_raw(c, sc->NIL);
  c->_debugger = sc->NIL;
  c->_size = 0;
  cell_store(c->_colour, static_cast<uint8_t>(sc->colour));
  return c;
}

void gc_reserve_external(scheme* sc, int64_t bytes) {
  auto fits = [sc, bytes] { return sc->heap_bytes + sc->external_bytes + bytes <= sc->memory_limit; };
  if (fits()) return;
  // Garbage made this cycle is black until the next flip: the second flip
  // finds all of it unreachable and releases what its big owners hold.
  gc_collect(sc);
  gc_collect(sc);
  if (fits()) return;
  sc->no_memory = 1;
  throw SchemeNoMemory();
}

void gc_account_external(scheme* sc, cell* c, int64_t bytes) {
  sc->external_bytes += bytes;
  sc->external_since_flip += bytes;
  if (bytes >= EAGER_FREE_BYTES) sc->big_owners.push_back(c);
  if (sc->external_since_flip > std::max(EXTERNAL_TRIGGER_BYTES, sc->external_live)) sc->flip_due = true;
}

int64_t gc_default_memory_limit() {
  if (const char* mib = std::getenv("TLV_MEMORY_LIMIT")) {
    long long n = std::atoll(mib);
    if (n > 0) return static_cast<int64_t>(n) << 20;
  }
  long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  int64_t limit = pages > 0 && page > 0 ? static_cast<int64_t>(pages) * page / 4 : INT64_MAX;
  rlimit as{};
  if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY)
    limit = std::min(limit, static_cast<int64_t>(as.rlim_cur / 2));
  return std::max(limit, MIN_MEMORY_LIMIT);
}

void insert_treadmill_slow(scheme* sc, cell* c) {
  sc->grey_buffer[sc->grey_buffer_len++] = c;
  if (sc->grey_buffer_len == static_cast<int32_t>(std::size(sc->grey_buffer))) gc_flush_grey_buffer(sc);
}

void gc_flush_grey_buffer(scheme* sc) {
  bool greyed = true, scan = false;
  {
    std::lock_guard<std::mutex> lock(sc->gc_mutex);
    greyed = flush_grey_buffer_locked(sc);
    scan = sc->tm_scan != sc->tm_top;
  }
  if (scan) wake_collector(sc);
  if (!greyed) _Error_1(sc, "OUT OF MEMORY ERROR!", nullptr, 0, 0);
}

void treadmill_mark_roots(scheme* sc, cell* a, cell* b) {
  {
    std::lock_guard<std::mutex> lock(sc->gc_mutex);
    mark_roots_locked(sc, a, b);
  }
  wake_collector(sc);
}

void treadmill_flip(scheme* sc, cell* a, cell* b) {
  growth early = prepare_growth_early(sc);
  park_collector(sc);
  {
    std::lock_guard<std::mutex> lock(sc->gc_mutex);
    // Roots are not barriered: grey and drain them before reclaiming, so a
    // cell reachable only from a register or protected_cells stays live.
    if (!flush_grey_buffer_locked(sc)) scheme_log_error("OUT OF MEMORY ERROR!");
    mark_roots_locked(sc, a, b);
    drain_locked(sc);
    prune_value_names_locked(sc);
    prune_symbols_locked(sc);
    choose_symbol_cycle_locked(sc);
    release_unreachable_owners_locked(sc);
    if (sc->verify_heap) verify_or_abort(sc, "before flip");
    bool grew = false;
    int64_t traced = reclaim_locked(sc, early, &grew);
    shrink_locked(sc, traced, grew);
    mark_roots_locked(sc, a, b);
    if (sc->verify_heap) verify_or_abort(sc, "after flip");
    sc->flips++;
  }
  release_collector(sc);
}

void treadmill_scanner(scheme* sc) {
  std::unique_lock<std::mutex> lock(sc->gc_mutex);
  for (;;) {
    while (sc->tm_scan == sc->tm_top && !sc->flip_requested) {
      lock.unlock();
      collector_idle(sc);
      if (sc->gc_stop) return;
      lock.lock();
    }
    int work = 0;
    while (sc->tm_scan != sc->tm_top) {
      work += scan_one(sc, &lock);
      if (work >= SCAN_YIELD_CELLS) {
        work = 0;
        lock.unlock();
        if (sc->gc_stop) return;
        lock.lock();
      }
    }
    if (sc->flip_requested) {
      lock.unlock();
      if (!collector_handshake(sc)) return;
      lock.lock();
    }
  }
}

// ---- entry points -----------------------------------------------------------

void gc_start(scheme* sc) {
  sc->gc_stop = false;
  sc->gc_thread = std::thread(treadmill_scanner, sc);
}

void gc_stop_thread(scheme* sc) {
  if (!sc->gc_thread.joinable()) return;
  {
    std::lock_guard<std::mutex> guard(sc->gc_guard);
    sc->gc_stop = true;
  }
  sc->gc_wake.notify_all();
  sc->gc_thread.join();
}

void gc_release_heap(scheme* sc) {
  if (sc->last_seg < 0) return;
  finalize_block(sc, sc->seg_cells[0], SEGMENT_CELLS);
  for (const heap_block& b : sc->growth_blocks) finalize_block(sc, b.first, b.cells);
  for (const heap_block& b : sc->growth_blocks) release_zeroed_block(sc, b.raw, b.cells);
  sc->growth_blocks.clear();
  sc->big_owners.clear();
  sc->heap_bytes = 0;
  release_zeroed_block(sc, sc->seg_alloc[0], SEGMENT_CELLS);
  sc->seg_alloc[0] = nullptr;
  sc->seg_cells[0] = nullptr;
  sc->last_seg = -1;
}

void gc_collect(scheme* sc) { treadmill_flip(sc, sc->NIL, sc->NIL); }

void gc_set_torture(scheme* sc, bool on) { sc->gc_torture = sc->flip_due = on; }

std::string gc_verify_now(scheme* sc) {
  park_collector(sc);
  std::string fault;
  {
    std::lock_guard<std::mutex> lock(sc->gc_mutex);
    flush_grey_buffer_locked(sc);
    fault = gc_verify(sc);
  }
  release_collector(sc);
  return fault;
}

void gc_protect(scheme* sc, cell* c) { sc->protected_cells.insert(c); }

void gc_unprotect(scheme* sc, cell* c) {
  auto it = sc->protected_cells.find(c);
  if (it != sc->protected_cells.end()) sc->protected_cells.erase(it);
}

namespace {

enum run_kind : uint8_t { RUN_NONE, RUN_FREE, RUN_WHITE, RUN_GREY, RUN_BLACK };

// The run of every heap cell, in one byte per cell of each block.
class run_table {
 public:
  explicit run_table(const scheme* sc) {
    if (sc->seg_cells[0]) ranges_.emplace_back(sc->seg_cells[0], SEGMENT_CELLS);
    for (const heap_block& b : sc->growth_blocks) ranges_.emplace_back(b.first, b.cells);
    std::sort(ranges_.begin(), ranges_.end());
    kinds_.resize(ranges_.size());
    for (size_t i = 0; i < ranges_.size(); i++) kinds_[i].assign(static_cast<size_t>(ranges_[i].second), RUN_NONE);
  }
  // The entry of a cell, or null for a pointer that is no heap cell.
  uint8_t* find(cell* c) {
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), c,
                               [](cell* p, const std::pair<cell*, int64_t>& r) { return p < r.first; });
    if (it == ranges_.begin()) return nullptr;
    --it;
    if (c >= it->first + it->second) return nullptr;
    return &kinds_[static_cast<size_t>(it - ranges_.begin())][static_cast<size_t>(c - it->first)];
  }

 private:
  std::vector<std::pair<cell*, int64_t>> ranges_;
  std::vector<std::vector<uint8_t>> kinds_;
};

template <typename F>
void for_each_child(cell* c, F&& f) {
  uint32_t flag = c->_flag;
  if ((flag & CELL_TYPE_MASK) == CELL_VECTOR && vector_array(c))
    for (uint32_t i = 0; i < c->_size; i++) f(vector_array(c)[i]);
  if ((flag & CELL_TYPE_MASK) == CELL_FRAMES && c->_object._cptr) {
    auto* block = static_cast<dump_block*>(c->_object._cptr);
    for (int64_t i = 0; i < block->count; i++) {
      f(block->frames[i].args);
      f(block->frames[i].envir);
      f(block->frames[i].code);
    }
  }
  if ((flag & CELL_TYPE_MASK) == CELL_PORT) f(c->_object._cons._cdr);
  if (!(flag & CELL_ATOM)) {
    if (!(flag & CELL_WEAK_CAR)) f(c->_object._cons._car);
    f(c->_object._cons._cdr);
  }
}

std::string describe(const char* what, int64_t i) { return std::string(what) + " (ring index " + std::to_string(i) + ")"; }

}  // namespace

std::string gc_verify(scheme* sc) {
  cell* free = sc->tm_free.load(std::memory_order_relaxed);
  cell* bottom = sc->tm_bottom.load(std::memory_order_relaxed);
  int64_t n_free = sc->free_cells, n_white = sc->white_cells, n_grey = sc->grey_cells;
  if (n_free < 0 || n_white < 0 || n_grey < 0 || n_free + n_white + n_grey > sc->total_cells)
    return "run counts out of range";
  run_table run(sc);
  cell* c = free;
  for (int64_t i = 0; i < sc->total_cells; i++, c = next_of(c)) {
    if (prev_of(next_of(c)) != c) return describe("broken ring link", i);
    if (i == n_free && c != bottom) return describe("tm_bottom is not where the free run ends", i);
    run_kind k = i < n_free ? RUN_FREE : i < n_free + n_white ? RUN_WHITE : i < n_free + n_white + n_grey ? RUN_GREY : RUN_BLACK;
    if (k == RUN_WHITE && is_current(sc, c)) return describe("white cell has the current colour", i);
    if ((k == RUN_GREY || k == RUN_BLACK) && !is_current(sc, c)) return describe("grey or black cell has the old colour", i);
    if (i == n_free + n_white - 1 && c != sc->tm_top) return describe("tm_top is not the last white cell", i);
    if (i == n_free + n_white + n_grey - 1 && c != sc->tm_scan) return describe("tm_scan is not the last grey cell", i);
    uint8_t* slot = run.find(c);
    if (slot == nullptr) return describe("a ring cell lies outside the heap blocks", i);
    if (*slot != RUN_NONE) return describe("cell appears twice in the ring", i);
    *slot = k;
  }
  if (c != free) return "the ring is longer than total_cells";
  if (n_white == 0 && bottom != next_of(sc->tm_top)) return "empty white run: tm_top is not just before tm_bottom";
  if (n_grey == 0 && sc->tm_scan != sc->tm_top) return "empty grey run: tm_scan differs from tm_top";
  std::string fault;
  c = free;
  for (int64_t i = 0; i < sc->total_cells; i++, c = next_of(c)) {
    run_kind k = static_cast<run_kind>(*run.find(c));
    if (k == RUN_FREE) continue;
    for_each_child(c, [&](cell* child) {
      if (!fault.empty() || child == nullptr) return;
      uint8_t* slot = run.find(child);
      if (slot == nullptr || *slot == RUN_NONE)
        fault = "a cell points outside the heap";
      else if (*slot == RUN_FREE)
        fault = "a live cell points to a free cell";
      else if (k == RUN_BLACK && *slot == RUN_WHITE)
        fault = "a black cell points to a white cell";
    });
    if (!fault.empty()) return fault;
  }
  auto is_free = [&](cell* r) {
    uint8_t* slot = r ? run.find(r) : nullptr;
    return slot != nullptr && *slot == RUN_FREE;
  };
  cell* roots[] = {sc->NIL,    sc->T,         sc->F,          sc->EOF_OBJ,          sc->sink,
                   sc->oblist, sc->global_env, sc->args,      sc->envir,            sc->code,
                   sc->value,  sc->call_name,  sc->input_port, sc->saved_input_port, sc->output_port,
                   sc->load_port};
  for (cell* r : roots)
    if (is_free(r)) return "a register or special cell is in the free run";
  for (int64_t i = 0; i < sc->dump; i++)
    if (is_free(sc->dump_frames[i].args) || is_free(sc->dump_frames[i].envir) || is_free(sc->dump_frames[i].code))
      return "a dump-stack frame holds a free cell";
  for (cell* p : sc->protected_cells)
    if (is_free(p)) return "a protected cell is in the free run";
  return "";
}
