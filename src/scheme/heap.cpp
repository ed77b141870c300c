// The cell heap and the treadmill collector: segment and growth blocks,
// allocation by the sweep cursor, the write barrier, root greying, the
// collector thread's scan of the grey stack, the flip handshake and the heap
// verifier. The cell states and the colour rule are stated once, in heap.h.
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
#include <thread>

#include "scheme/analysis.h"
#include "scheme/scheme_hooks.h"

namespace {

// A cycle treats the symbol table as weak once at least this many symbols
// (or half the table) were added since the last pruning.
constexpr int64_t PRUNE_SYMBOLS_AFTER = 1024;
// The longest an idle collector sleeps without a wake-up.
constexpr std::chrono::milliseconds COLLECTOR_IDLE_TIMEOUT{100};
// A cycle whose budget is spent while its collector still has grey cells
// goes on in steps (pace_cycle): the owner scans this many cells, then
// hands out a quarter as many before it looks again, the ratio of tracing
// to allocation that heap_target gives a cycle. A step is short (some tens
// of microseconds), where waiting for the collector to finish the cycle
// would take as long as the rest of its scan.
constexpr int PACE_SCAN_CELLS = 4096;
// The collector brings a growth block's pages in this many bytes at a time
// (a huge page), after every POPULATE_EVERY_YIELDS of its scan's yields and
// whenever it has nothing to scan.
constexpr size_t POPULATE_STEP_BYTES = 2u << 20;
constexpr int POPULATE_EVERY_YIELDS = 64;
// The owner looks ahead of the sweep (look_ahead) once the spans hold this
// many cells: below it a walk past every live cell of the heap takes well
// under a millisecond. It walks this many cells at each pacing check, and
// notes runs of at least SKIP_MIN_CELLS that hold no free cell.
constexpr int64_t LOOK_AHEAD_MIN_CELLS = 2000000;
constexpr int64_t LOOK_STEP_CELLS = 32768;
constexpr int64_t SKIP_MIN_CELLS = 4096;
constexpr int64_t PACE_STEP_CELLS = PACE_SCAN_CELLS / 4;

// ---- helpers ----------------------------------------------------------------

// The segment's cells not yet in its span (heap.h).
int64_t segment_tail(const scheme* sc) { return SEGMENT_CELLS - sc->seg_sweep_cells; }

// The cells of the allocation spans and of shrinking blocks: all but the tail.
int64_t active_cells(const scheme* sc) { return sc->total_cells - segment_tail(sc); }

// The cells the ending cycle has handed out. Only allocation changes
// free_cells between flips.
int64_t cycle_handout(const scheme* sc) { return sc->free_after_flip - sc->free_cells; }

bool is_current(const scheme* sc, cell* c) { return cell_load(c->_colour) == sc->colour; }

// A live set small enough for the short cycles of heap.h.
bool small_live_set(int64_t traced) { return traced * 2 < SMALL_CYCLE_CELLS; }

// The cells the next cycle hands out, of those free now. Garbage made in a
// cycle is black until the next flip and comes back only at the one after,
// so a cycle that took every free cell would leave the next one next to
// none, and the cycles after would go on alternating long and short. Each
// cycle takes the mean of what is free and what the last one took
// (`handed`), which shares what is not live evenly between two cycles. A
// small live set takes fewer while the segment's tail is out (heap.h).
int64_t cycle_budget(const scheme* sc, int64_t traced, int64_t handed) {
  const int64_t free = sc->free_cells;
  if (small_live_set(traced) && segment_tail(sc) > 0) return std::min(free / 2, SMALL_CYCLE_CELLS);
  return std::min(free, (free + handed) / 2);
}

// Starts a cycle on the cells free now: it flips once it has handed out its
// budget, or later while its collector still scans, but keeps at least half
// of the cells the budget leaves for the next cycle.
void begin_cycle(scheme* sc, int64_t traced, int64_t handed) {
  sc->cycle_budget_cells = cycle_budget(sc, traced, handed);
  sc->cycle_trace_cells = traced;
  sc->flip_reserve = sc->free_cells - sc->cycle_budget_cells;
  sc->flip_floor = sc->flip_reserve / 2;
  sc->alloc_check = std::max(sc->flip_reserve, sc->free_cells - PACE_STEP_CELLS);
  sc->free_after_flip = sc->free_cells;
}

// The owner's hold on gc_mutex (see owner_waiting).
class owner_lock {
 public:
  explicit owner_lock(scheme* sc) : sc_(sc) {
    sc_->owner_waiting.fetch_add(1, std::memory_order_relaxed);
    sc_->gc_mutex.lock();
    sc_->owner_waiting.fetch_sub(1, std::memory_order_relaxed);
  }
  ~owner_lock() { sc_->gc_mutex.unlock(); }
  owner_lock(const owner_lock&) = delete;
  owner_lock& operator=(const owner_lock&) = delete;

 private:
  scheme* sc_;
};

// The collector lets go of gc_mutex for a moment, and first to an owner
// that waits for it.
void collector_yield(scheme* sc, std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  while (sc->owner_waiting.load(std::memory_order_relaxed) != 0) std::this_thread::yield();
  lock.lock();
}

// The cursor stops at the end of its span, or at the next skip when that
// lies in its span.
void set_sweep_end(scheme* sc) {
  sc->sweep_end = sc->spans[sc->sweep_span].end;
  if (sc->skip_head == sc->skips.size()) return;
  const sweep_skip& k = sc->skips[sc->skip_head];
  if (k.lap == sc->sweep_lap && k.span == sc->sweep_span) sc->sweep_end = k.from;
}

void clear_skips(scheme* sc) {
  sc->skips.clear();
  sc->skip_head = sc->look_skip = 0;
  sc->look_next = sc->look_run = nullptr;
}

// At a flip: skips whose cells the flip may have freed go, and those in
// spans that stay take their spans' new places; a new cursor place drops
// them all. The look-ahead starts again at the cursor, so the runs whose
// skips went are found again, as this cycle's colours say.
void keep_skips(scheme* sc, const std::vector<heap_span>& before, bool cursor_moved) {
  if (cursor_moved) return clear_skips(sc);
  auto place = [&](size_t old) -> size_t {
    for (size_t i = 0; i < sc->spans.size(); i++)
      if (sc->spans[i].first == before[old].first && sc->spans[i].end == before[old].end) return i;
    return SIZE_MAX;
  };
  size_t kept = 0;
  for (size_t i = sc->skip_head; i < sc->skips.size(); i++) {
    sweep_skip k = sc->skips[i];
    k.span = place(k.span);
    if (k.span == SIZE_MAX || k.through < sc->colour) continue;
    sc->skips[kept++] = k;
  }
  sc->skips.resize(kept);
  sc->skip_head = sc->look_skip = 0;
  sc->look_next = sc->look_run = nullptr;
}

// The allocation spans in sweep order: the segment (its first
// INITIAL_FREE_CELLS until a cycle needs its tail) and every growth block that is
// not shrinking. The cursor keeps its place when its span is still one of
// them, else it starts again at the segment; `from_start` starts it again at
// the segment's first cell (heap.h). Runs at a flip.
void rebuild_spans(scheme* sc, bool from_start) {
  auto at = reinterpret_cast<uintptr_t>(sc->sweep_next);
  const std::vector<heap_span> before = sc->spans;
  sc->spans.clear();
  sc->spans.push_back({sc->seg_cells[0], sc->seg_cells[0] + sc->seg_sweep_cells});
  for (const heap_block& b : sc->growth_blocks)
    if (b.shrink_flips == 0) sc->spans.push_back({b.first, b.first + b.cells});
  size_t i = 0;
  while (i < sc->spans.size() && !(at >= reinterpret_cast<uintptr_t>(sc->spans[i].first) &&
                                   at <= reinterpret_cast<uintptr_t>(sc->spans[i].end)))
    i++;
  const bool moved = i == sc->spans.size() || from_start;
  if (moved) {
    i = 0;
    sc->sweep_next = sc->spans[0].first;
  }
  sc->sweep_span = i;
  keep_skips(sc, before, moved);
  set_sweep_end(sc);
}

// The cursor reached the end of its span: it goes on at the next one, after
// the last at the first. free_cells promises a free cell within one lap;
// a second lap means the counts are wrong, and handing out a live cell
// would corrupt the heap, so the process ends.
cell* next_span(scheme* sc, int* wraps) {
  sc->sweep_span = (sc->sweep_span + 1) % sc->spans.size();
  if (sc->sweep_span == 0) {
    sc->sweep_lap++;
    if (++*wraps > 2) {
      std::fprintf(stderr, "heap: %lld cells counted free but the sweep found none\n",
                   static_cast<long long>(sc->free_cells));
      std::abort();
    }
  }
  set_sweep_end(sc);
  return sc->spans[sc->sweep_span].first;
}

// Takes the next free cell at or after the cursor. free_cells is positive.
cell* take_free_cell(scheme* sc) {
  const uint32_t k = sc->colour;
  cell* c = sc->sweep_next;
  cell* end = sc->sweep_end;
  int wraps = 0;
  for (;;) {
    for (; c != end; c++) {
      __builtin_prefetch(c + 16, 1);
      if (is_free_colour(k, cell_load(c->_colour))) {
        sc->sweep_next = c + 1;
        return c;
      }
    }
    if (c != sc->spans[sc->sweep_span].end) {  // a skip begins here
      c = sc->skips[sc->skip_head++].to;
      sc->sweep_next = c;
      set_sweep_end(sc);
    } else {
      c = next_span(sc, &wraps);
    }
    end = sc->sweep_end;
  }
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
bool maps_heap_blocks(const scheme* sc) { return allocates_with_malloc(sc); }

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

// Rounds a zeroed block up to the cell size; answers its first cell. A
// zeroed cell is a free cell (colour 0 is never a cycle's current or white
// colour), so nothing is written and a page is brought in only when its
// cells are first handed out.
cell* init_cells(void* block, int64_t n) {
  advise_huge_pages(block, static_cast<size_t>(n + 1) * sizeof(cell));
  uintptr_t p = reinterpret_cast<uintptr_t>(block);
  uintptr_t aligned = (p + sizeof(cell) - 1) / sizeof(cell) * sizeof(cell);
  return reinterpret_cast<cell*>(aligned);
}

// No cell, or one the current cycle reached or made: nothing to grey.
inline bool needs_no_grey(const scheme* sc, cell* c) {
  return c == nullptr || is_fixnum(c) || cell_load(c->_colour) == sc->colour;
}

// A referenced free cell met while greying (see grey_locked).
[[gnu::cold, gnu::noinline]] bool met_free_cell(scheme* sc, bool owner) {
  if (owner)
    scheme_stdout("WARNING MOVING FREE POINTER BY MISTAKE: THIS IS AN ERROR!!!!!!!");
  else
    sc->free_refs_met++;
  return false;
}

// grey_locked for a cell the current cycle has not reached.
bool grey_unreached(scheme* sc, cell* c, bool owner) {
  if (cell_load(c->_colour) != sc->colour - 1) return met_free_cell(sc, owner);
  cell_store(c->_colour, sc->colour);
  sc->grey_stack.push_back(c);
  sc->white_cells--;
  sc->grey_cells++;
  sc->marked_cells++;
  return true;
}

// Greys c under gc_mutex: a white cell takes the current colour and goes on
// the grey stack. A referenced free cell is left as it is and the answer is
// false; only the owner outside the lock may report it through the error
// routine (the collector must never touch the registers), so the collector
// only counts it for the next flip to report. Most cells need no greying:
// those are answered inline, without a call.
inline bool grey_locked(scheme* sc, cell* c, bool owner = false) {
  return needs_no_grey(sc, c) || grey_unreached(sc, c, owner);
}

// grey_locked for a child or a root: its referenced free cells are counted.
inline void grey_or_log(scheme* sc, cell* c) { grey_locked(sc, c); }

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

// Pops a grey cell and greys its children; the cell is black from then on.
// Answers the work done, in cells. `lock` is the collector's hold on gc_mutex,
// yielded inside long vectors (the owner may push meanwhile; the cell is off
// the stack already); null when the owner drains during a flip.
int scan_one(scheme* sc, std::unique_lock<std::mutex>* lock) {
  cell* s = sc->grey_stack.back();
  sc->grey_stack.pop_back();
  sc->grey_cells--;
  // The children's colours are the misses of a scan: fetch those of the
  // next grey cell while this one is scanned.
  if (!sc->grey_stack.empty()) {
    cell* next = sc->grey_stack.back();
    if (!(cell_flag(next) & CELL_ATOM)) {
      __builtin_prefetch(cell_load(next->_object._cons._car));
      __builtin_prefetch(cell_load(next->_object._cons._cdr));
    }
  }
  uint32_t flag = cell_flag(s);
  int work = 1;
  switch (flag & CELL_TYPE_MASK) {
    case CELL_VECTOR: {
      cell** elems = vector_array(s);
      for (uint32_t i = 0; elems && i < s->_size; i++) {
        grey_or_log(sc, cell_load_acquire(elems[i]));
        if (lock && ++work % 1024 == 0) collector_yield(sc, *lock);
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
    if (flag & CELL_FRAME_LINK) grey_or_log(sc, cell_load_acquire(s->_debugger));
  }
  return work;
}

// Free cells the collector met while scanning, reported by the owner.
void report_free_refs_locked(scheme* sc) {
  if (sc->free_refs_met == 0) return;
  sc->free_refs_met = 0;
  scheme_log_error("OUT OF MEMORY ERROR!");
}

// Answers false when a buffered cell was a referenced free cell.
bool flush_grey_buffer_locked(scheme* sc) {
  bool ok = true;
  for (int32_t i = 0; i < sc->grey_buffer_len; i++) ok = grey_locked(sc, sc->grey_buffer[i], true) && ok;
  sc->grey_buffer_len = 0;
  return ok;
}

void drain_locked(scheme* sc) {
  while (!sc->grey_stack.empty()) scan_one(sc, nullptr);
}

void mark_roots_locked(scheme* sc, cell* a, cell* b) {
  cell* regs[] = {sc->oblist, sc->global_env, sc->args, sc->envir, sc->code};
  for (cell* c : regs) grey_or_log(sc, c);
  // A deep stack's cells lie far apart: fetch the colours a few frames ahead.
  constexpr int64_t AHEAD = 8;
  for (int64_t i = 0; i < sc->dump; i++) {
    if (i + AHEAD < sc->dump) {
      const dump_frame& f = sc->dump_frames[i + AHEAD];
      __builtin_prefetch(f.args);
      __builtin_prefetch(f.envir);
      __builtin_prefetch(f.code);
    }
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
  for (size_t i = 0; i < sc->call_names.size(); i++) {
    if (i + AHEAD < sc->call_names.size()) __builtin_prefetch(sc->call_names[i + AHEAD]);
    grey_or_log(sc, sc->call_names[i]);
  }
  for (cell* c : sc->protected_cells) grey_or_log(sc, c);
  for (int32_t i = 0; i < sc->direct_count; i++) grey_or_log(sc, sc->direct_values[i]);
  for (an_root* r = sc->an_top; r != nullptr; r = r->prev) {
    grey_or_log(sc, r->key);
    grey_or_log(sc, r->held);
    for (int i = 0; i < r->count; i++) grey_or_log(sc, r->values[i]);
  }
  grey_or_log(sc, sc->reusable_env);
  grey_or_log(sc, sc->toplevel_form);
  grey_or_log(sc, sc->small_values);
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

// Whether the cycle that begins at this flip treats the table as weak. Such
// a cycle prunes the symbols added before it began; those added while it
// runs are new to it, and count toward the next pruning.
void choose_symbol_cycle_locked(scheme* sc, bool forced) {
  const int64_t due = forced ? 1 : std::max<int64_t>(PRUNE_SYMBOLS_AFTER, sc->symbol_count / 2);
  sc->weak_symbols = sc->symbols_since_prune >= due;
  if (sc->weak_symbols) sc->symbols_since_prune = 0;
}

// A growth block, allocated but not yet part of the heap.
struct growth {
  void* raw = nullptr;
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
  return {block, init_cells(block, n), n};
}

// Adds a growth block to the heap as the last span; all its cells are free.
// Runs inside the flip.
void splice_growth(scheme* sc, const growth& g) {
  if (g.cells <= 0) return;
  sc->growth_blocks.push_back({g.raw, g.first, g.cells, 0, 0});
  if (maps_heap_blocks(sc)) {
    sc->populate_next = reinterpret_cast<char*>(g.first);
    sc->populate_end = reinterpret_cast<char*>(g.first + g.cells);
  }
  sc->total_cells += g.cells;
  scheme_stdout("ALLOCATED NEW MEMORY: new_total(%lld)", static_cast<long long>(sc->total_cells));
  scheme_logf(scheme_log_notification, "ALLOCATED NEW MEMORY: new total(%lld)\n",
              static_cast<long long>(sc->total_cells));
  sc->free_cells += g.cells;
}

// The heap grows when its `active` cells are fewer than heap_target of the
// traced set (each cycle would hand out less than a quarter of it, and the
// collector would spend more on retracing the live set than it does now),
// or when fewer than LOW_WATER_CELLS came back. It grows to the target, by
// at least GROWTH_CELLS and at least the vector elements made since the
// last flip. Answers the growth, or 0.
int64_t growth_needed(scheme* sc, int64_t active, int64_t free_after, int64_t traced) {
  const int64_t need = sc->pending_growth;
  const int64_t short_of = heap_target(traced) - active;
  if (short_of <= 0 && free_after >= LOW_WATER_CELLS && free_after >= need + LOW_WATER_CELLS) return 0;
  return std::max({need, GROWTH_CELLS, short_of});
}

// Before the collector parks: when even all of the white cells coming back
// would leave too few free cells, the flip will grow the heap, so the block
// is made now and the flip only links it in (making it is the slow part).
growth prepare_growth_early(scheme* sc) {
  int64_t white, marked;
  {
    owner_lock lock(sc);
    white = sc->white_cells;
    marked = sc->marked_cells;
  }
  // The segment's tail counts as white but is not given back: it is the
  // first growth, and a block is needed only beyond it.
  const int64_t tail = segment_tail(sc);
  const int64_t active = active_cells(sc);
  const int64_t back = sc->free_cells + white - tail;
  int64_t g = growth_needed(sc, active, back, marked);
  if (g <= 0) return {};
  const int64_t join = std::min(tail, g);
  g = growth_needed(sc, active + join, back + join, marked);
  return g > 0 ? prepare_growth(sc, g) : growth{};
}

// Turns the colour, so the white cells are free, then grows the heap when
// too few cells came back. The grey stack is empty. Answers the cells the
// cycle traced, and in `grew` whether the heap grew.
int64_t reclaim_locked(scheme* sc, const growth& early, bool* grew) {
  sc->colour++;
  if (sc->colour >= sc->cycle_limit) gc_renumber_cycles(sc);
  const int64_t tail = segment_tail(sc);
  sc->free_cells += sc->white_cells - tail;
  sc->white_cells = sc->total_cells - sc->free_cells;
  sc->grey_cells = 0;
  const int64_t traced = sc->marked_cells;
  int64_t g = growth_needed(sc, active_cells(sc), sc->free_cells, traced);
  if (g > 0 && tail > 0) {
    // The segment's tail is the first growth: a program that keeps little
    // never needs it, and keeps to the part of it that it needs, and its pages.
    const int64_t join = std::min(tail, g);
    sc->seg_sweep_cells += join;
    sc->free_cells += join;
    sc->white_cells -= join;
    g = growth_needed(sc, active_cells(sc), sc->free_cells, traced);
  }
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
// without and takes them out of the spans, so nothing is handed out there;
// their free cells are detached (no longer counted in the heap). Their other
// cells are live or white; each later flip detaches those it frees, and a
// block is released when all of its cells are detached. A block still pinned
// after SHRINK_FLIPS flips (a long-lived cell in it) gets its detached cells
// back as free cells and is a span again. Runs in the flip right after the
// reclaim, before the roots are greyed: a cell of a shrinking block whose
// colour is two cycles old then is one the reclaim just freed, and older
// colours are cells detached before.

constexpr int32_t SHRINK_FLIPS = 8;
// A heap that just grew is not shrunk again before this many flips: a growth
// for new vectors comes before the cells that fill them.
constexpr int64_t SHRINK_AFTER_GROWTH_FLIPS = 4;

void detach_free_cell(scheme* sc, heap_block& b, cell* c) {
  if (gc_owns_something(c)) finalize_cell(sc, c);
  sc->free_cells--;
  sc->total_cells--;
  b.detached++;
}

// A shrinking block that stays pinned: its detached cells are free again.
void reattach_block(scheme* sc, heap_block& b) {
  sc->free_cells += b.detached;
  sc->total_cells += b.detached;
  b.detached = 0;
  b.shrink_flips = 0;
}

void release_block(scheme* sc, size_t i) {
  const heap_block b = sc->growth_blocks[i];
  if (sc->populate_end == reinterpret_cast<char*>(b.first + b.cells)) sc->populate_next = sc->populate_end = nullptr;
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
// detaches their free cells. Enough free cells stay for the
// cells in use even if every one of them lies outside the chosen blocks.
void start_shrinking(scheme* sc, int64_t traced) {
  const int64_t in_use = sc->total_cells - sc->free_cells;
  int64_t remaining = sc->total_cells;
  std::vector<heap_block*> chosen;
  for (auto it = sc->growth_blocks.rbegin(); it != sc->growth_blocks.rend(); ++it) {
    int64_t left = remaining - it->cells;
    if (left - in_use < std::max(LOW_WATER_CELLS, traced) || left < heap_target(traced)) break;
    it->shrink_flips = SHRINK_FLIPS;
    chosen.push_back(&*it);
    remaining = left;
  }
  for (heap_block* b : chosen)
    for (cell* c = b->first; c < b->first + b->cells; c++)
      if (is_free_colour(sc->colour, c->_colour)) detach_free_cell(sc, *b, c);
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
      if (c->_colour == sc->colour - 2) detach_free_cell(sc, b, c);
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

// Owner side of the handshake: waits until the collector has finished the
// cell it scans and parked. A sleeping collector is parked where it sleeps.
void park_collector(scheme* sc) {
  std::unique_lock<std::mutex> guard(sc->gc_guard);
  sc->flip_requested = true;
  if (sc->collector_waiting) {
    sc->parked_idle = true;
    return;
  }
  sc->gc_wake.notify_all();
  sc->gc_wake.wait(guard, [sc] { return sc->scan_complete || !sc->gc_thread.joinable(); });
}

void release_collector(scheme* sc) {
  {
    std::lock_guard<std::mutex> guard(sc->gc_guard);
    sc->scan_complete = false;
    sc->flip_requested = false;
    sc->parked_idle = false;
    sc->flip_seq++;
    // The flip greyed the roots: a collector parked in its sleep wakes to
    // scan them, as one that took the hand-over goes on to.
    sc->grey_added = true;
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
  sc->collector_waiting = true;
  sc->gc_wake.wait_for(guard, COLLECTOR_IDLE_TIMEOUT, [sc] {
    return sc->grey_added.exchange(false) || sc->flip_requested.load() || sc->gc_stop.load();
  });
  // A flip that began while it slept ends before it may scan again.
  sc->gc_wake.wait(guard, [sc] { return !sc->parked_idle || sc->gc_stop.load(); });
  sc->collector_waiting = false;
}

// Wakes an idle collector for cells the owner just greyed.
void wake_collector(scheme* sc) {
  {
    std::lock_guard<std::mutex> guard(sc->gc_guard);
    sc->grey_added = true;
  }
  sc->gc_wake.notify_all();
}

// Collector, holding no lock: brings the next step of the newest growth
// block's pages in. A page the sweep has reached already is left as it is.
void populate_step(scheme* sc) {
  char* from = sc->populate_next;
  const size_t bytes = std::min<size_t>(POPULATE_STEP_BYTES, static_cast<size_t>(sc->populate_end - from));
  const uintptr_t page = 4096;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(from) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(from) + bytes + page - 1) & ~(page - 1);
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
  sc->populate_next = from + bytes == sc->populate_end ? nullptr : from + bytes;
  if (sc->populate_next == nullptr) sc->populate_end = nullptr;
}

bool populate_pending(const scheme* sc) { return sc->populate_next != nullptr; }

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

// The look-ahead's place comes before the cursor's in sweep order.
bool look_behind_cursor(const scheme* sc) {
  if (sc->look_lap != sc->sweep_lap) return sc->look_lap < sc->sweep_lap;
  if (sc->look_span != sc->sweep_span) return sc->look_span < sc->sweep_span;
  return sc->look_next < sc->sweep_next;
}

// Ends the look-ahead's run of cells that hold no free cell at `end`, noting
// it as a skip when it is long, from the cursor on should the cursor be in it.
void end_look_run(scheme* sc, cell* end) {
  cell* from = sc->look_run;
  sc->look_run = nullptr;
  if (from == nullptr) return;
  if (sc->look_lap == sc->sweep_lap && sc->look_span == sc->sweep_span && from < sc->sweep_next)
    from = sc->sweep_next;
  if (end - from < SKIP_MIN_CELLS) return;
  sc->skips.insert(sc->skips.begin() + static_cast<std::ptrdiff_t>(sc->look_skip),
                   {from, end, sc->look_span, sc->look_lap, sc->look_run_through});
  sc->look_skip++;
}

// Owner, at a pacing check on a large heap: walks a step of the spans ahead
// of the cursor, at most a lap ahead of it, and notes the long runs of
// cells that hold no free cell as skips. A cell reached or made this cycle
// stays out of use through the next cycle, one of the last cycle's only
// through this one (heap.h): a run's skip lasts as long as its shortest-
// lived cell. Cells never become free between flips, and a run holds none,
// so the cursor never jumps over a free cell.
void look_ahead(scheme* sc) {
  if (active_cells(sc) < LOOK_AHEAD_MIN_CELLS) return;
  const uint32_t k = sc->colour;
  if (sc->look_next == nullptr || look_behind_cursor(sc)) {
    sc->look_next = sc->sweep_next;
    sc->look_span = sc->sweep_span;
    sc->look_lap = sc->sweep_lap;
    sc->look_skip = sc->skip_head;
    sc->look_run = nullptr;
  }
  for (int64_t budget = LOOK_STEP_CELLS; budget > 0;) {
    const bool next_lap = sc->look_lap > sc->sweep_lap;
    if (next_lap && (sc->look_span > sc->sweep_span ||
                     (sc->look_span == sc->sweep_span && sc->look_next >= sc->sweep_next)))
      break;  // a lap ahead
    const heap_span& span = sc->spans[sc->look_span];
    cell* c = sc->look_next;
    cell* stop = span.end - c > budget ? c + budget : span.end;
    if (next_lap && sc->look_span == sc->sweep_span) stop = std::min(stop, sc->sweep_next);
    // A skip kept from the last cycle: its cells are known, and passed.
    const sweep_skip* kept = sc->look_skip < sc->skips.size() ? &sc->skips[sc->look_skip] : nullptr;
    if (kept != nullptr && (kept->lap != sc->look_lap || kept->span != sc->look_span)) kept = nullptr;
    if (kept != nullptr && kept->from == c) {
      end_look_run(sc, c);  // inserts before it
      sc->look_next = sc->skips[sc->look_skip++].to;
      if (sc->look_next != span.end) continue;
      c = stop = sc->look_next;
    } else if (kept != nullptr) {
      stop = std::min(stop, kept->from);
    }
    budget -= stop - c;
    for (; c != stop; c++) {
      const uint32_t colour = cell_load(c->_colour);
      if (is_free_colour(k, colour)) {
        if (sc->look_run != nullptr) end_look_run(sc, c);
        continue;
      }
      if (sc->look_run == nullptr) {
        sc->look_run = c;
        sc->look_run_through = k + 1;
      }
      if (colour != k) sc->look_run_through = k;
    }
    sc->look_next = c;
    if (c != span.end) continue;
    end_look_run(sc, c);
    sc->look_span = (sc->look_span + 1) % sc->spans.size();
    if (sc->look_span == 0) sc->look_lap++;
    sc->look_next = sc->spans[sc->look_span].first;
  }
  set_sweep_end(sc);
}

// Every PACE_STEP_CELLS cells a cycle hands out, and at the end of its
// budget. Within the budget, when the scan has traced less of what the last
// cycle traced than the cycle has handed out of its budget, the owner scans
// a step itself. Past the budget, while grey cells are left and the floor
// is not reached, it scans a step at every check. Answers false when the
// flip should come now: it then waits only for the collector's last cells,
// not for the rest of a cycle's scan.
bool pace_cycle(scheme* sc) {
  const bool spent = sc->free_cells <= sc->flip_reserve;
  if (spent && sc->free_cells <= sc->flip_floor) return false;
  bool scanning = false;
  {
    owner_lock lock(sc);
    if (spent && sc->grey_stack.empty()) return false;
    const int64_t scanned = sc->marked_cells - sc->grey_cells;
    const int64_t handed = cycle_handout(sc);
    const bool behind = sc->cycle_budget_cells > 0 &&
                        static_cast<double>(scanned) * static_cast<double>(sc->cycle_budget_cells) <
                            static_cast<double>(sc->cycle_trace_cells) * static_cast<double>(handed);
    if (spent || behind)
      for (int work = 0; work < PACE_SCAN_CELLS && !sc->grey_stack.empty();) work += scan_one(sc, nullptr);
    scanning = (spent || behind) && !sc->grey_stack.empty();
  }
  if (scanning) wake_collector(sc);  // the cells this step greyed, should it sleep
  if (spent) sc->flip_reserve = std::max(sc->flip_floor, sc->free_cells - PACE_STEP_CELLS);
  sc->alloc_check = std::max(sc->flip_reserve, sc->free_cells - PACE_STEP_CELLS);
  look_ahead(sc);
  return true;
}

// Allocation with no free cell left, or a flip due: flips. Out of cells, or
// nearly so with the heap at its limit, the allocation fails.
void get_cell_slow(scheme* sc, cell* a, cell* b) {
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

// Finalizes every cell of a block that owns something, in address order.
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
  sc->seg_cells[0] = init_cells(block, SEGMENT_CELLS);
  sc->total_cells = SEGMENT_CELLS;
  sc->seg_sweep_cells = INITIAL_FREE_CELLS;
  sc->sweep_next = sc->seg_cells[0];
  rebuild_spans(sc, true);
  sc->free_cells = INITIAL_FREE_CELLS;
  begin_cycle(sc, 0, 0);
  sc->white_cells = SEGMENT_CELLS - INITIAL_FREE_CELLS;
  sc->grey_cells = 0;
  scheme_stdout("%lld number of free cells", static_cast<long long>(sc->free_cells));
  scheme_logf(scheme_log_notification, "Allocated: %d cell segements for a total of %d.  Free cells = %lld", n,
              sc->last_seg, static_cast<long long>(sc->free_cells));
  scheme_stdout("Allocated: %d Cell Segements For A Total Of %d,  Free Cells = %lld", n, sc->last_seg,
              static_cast<long long>(sc->free_cells));
  return n;
}

int64_t gc_external_size(cell* c) {
  switch (c->_flag & CELL_TYPE_MASK) {
    // In 64 bits, as mk_vector and mk_string_cell counted them: the longest
    // text's length + 1 does not fit 32.
    case CELL_VECTOR:
      return c->_object._cptr ? std::max<int64_t>(c->_size, 1) * static_cast<int64_t>(sizeof(cell*)) : 0;
    case CELL_STRING:
      return c->_object._string._svalue && c->_object._string._svalue != EMPTY_TEXT
                 ? static_cast<int64_t>(c->_object._string._length) + 1
                 : 0;
    case CELL_FRAMES: {
      auto* block = static_cast<dump_block*>(c->_object._cptr);
      return block ? static_cast<int64_t>(dump_block_bytes(block->count)) : 0;
    }
    default: return 0;
  }
}

void finalize_cell(scheme* sc, cell* c) {
  switch (c->_flag & CELL_TYPE_MASK) {
    case CELL_OBJC:
      if (c->_object._cptr) scheme_get_hooks().objc_release(c->_object._cptr);
      c->_object._cptr = nullptr;
      break;
    case CELL_STRING:
      sc->external_bytes -= gc_external_size(c);
      if (c->_object._string._svalue && c->_object._string._svalue != EMPTY_TEXT)
        sc->free_fn(c->_object._string._svalue);
      c->_object._string._svalue = nullptr;
      break;
    case CELL_VECTOR:
    case CELL_FRAMES:
      sc->external_bytes -= gc_external_size(c);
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

cell* take_cell_slow(scheme* sc, cell* a, cell* b) {
  if (sc->flip_due || (sc->free_cells <= sc->alloc_check && !pace_cycle(sc))) get_cell_slow(sc, a, b);
  cell* c = take_free_cell(sc);
  sc->free_cells--;
  if (gc_owns_something(c)) finalize_cell(sc, c);
  return c;
}

void gc_reserve_external(scheme* sc, int64_t bytes) {
  auto fits = [sc, bytes] { return sc->heap_bytes + sc->external_bytes + bytes <= sc->memory_limit; };
  if (fits()) return;
  // Garbage made this cycle is black until the next flip: the second flip
  // finds all of it unreachable and releases what its big owners hold. The
  // heap gives back the blocks it can do without now, not only some flips
  // after it last grew: the limit needs their bytes.
  sc->last_growth_flip = std::min(sc->last_growth_flip, sc->flips - SHRINK_AFTER_GROWTH_FLIPS);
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
    owner_lock lock(sc);
    greyed = flush_grey_buffer_locked(sc);
    scan = !sc->grey_stack.empty();
  }
  if (scan) wake_collector(sc);
  if (!greyed) _Error_1(sc, "OUT OF MEMORY ERROR!", nullptr, 0, 0);
}

void treadmill_mark_roots(scheme* sc, cell* a, cell* b) {
  {
    owner_lock lock(sc);
    mark_roots_locked(sc, a, b);
  }
  wake_collector(sc);
}

void treadmill_flip(scheme* sc, cell* a, cell* b, bool forced) {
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
    an_prune_locked(sc);
    prune_symbols_locked(sc);
    choose_symbol_cycle_locked(sc, forced);
    release_unreachable_owners_locked(sc);
    if (sc->verify_heap) verify_or_abort(sc, "before flip");
    report_free_refs_locked(sc);
    const int64_t handed = cycle_handout(sc);
    bool grew = false;
    int64_t traced = reclaim_locked(sc, early, &grew);
    shrink_locked(sc, traced, grew);
    begin_cycle(sc, traced, handed);
    // A small live set: the sweep starts again at the bottom, so the cycles
    // take turns in the same few cells. A larger one would be swept past
    // again at each start.
    rebuild_spans(sc, segment_tail(sc) > 0 && small_live_set(traced));
    mark_roots_locked(sc, a, b);
    if (sc->verify_heap) verify_or_abort(sc, "after flip");
    sc->flips++;
  }
  release_collector(sc);
}

void treadmill_scanner(scheme* sc) {
  std::unique_lock<std::mutex> lock(sc->gc_mutex);
  for (;;) {
    while (sc->grey_stack.empty() && !sc->flip_requested) {
      lock.unlock();
      if (populate_pending(sc))
        populate_step(sc);
      else
        collector_idle(sc);
      if (sc->gc_stop) return;
      lock.lock();
    }
    // A flip asked for parks the collector at its next yield, between two
    // cells: the flip drains what is left, which pacing keeps small.
    int work = 0, yields = 0;
    while (!sc->grey_stack.empty()) {
      work += scan_one(sc, &lock);
      if (work >= SCAN_YIELD_CELLS) {
        work = 0;
        if (sc->gc_stop) return;
        if (sc->flip_requested) break;
        if (++yields % POPULATE_EVERY_YIELDS == 0 && populate_pending(sc)) {
          lock.unlock();
          populate_step(sc);
          lock.lock();
        } else {
          collector_yield(sc, lock);
        }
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
  sc->populate_next = sc->populate_end = nullptr;
  clear_skips(sc);
  sc->spans.clear();
  sc->grey_stack.clear();
  sc->big_owners.clear();
  sc->heap_bytes = 0;
  release_zeroed_block(sc, sc->seg_alloc[0], SEGMENT_CELLS);
  sc->seg_alloc[0] = nullptr;
  sc->seg_cells[0] = nullptr;
  sc->last_seg = -1;
}

void gc_collect(scheme* sc) { treadmill_flip(sc, sc->NIL, sc->NIL, true); }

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


namespace {

enum run_kind : uint8_t { RUN_NONE, RUN_FREE, RUN_WHITE, RUN_GREY, RUN_BLACK, RUN_DETACHED };

// The state of every heap cell, in one byte per cell of each block.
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
    if (is_fixnum(c)) return nullptr;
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

// A block as the verifier walks it: its first `swept` cells are in a span
// (the segment's tail is white until it joins the span); a shrinking
// block's free cells are detached.
struct block_view {
  cell* first;
  int64_t cells;
  int64_t swept;
  const heap_block* shrinking;
};

std::vector<block_view> heap_blocks(const scheme* sc) {
  std::vector<block_view> blocks;
  if (sc->seg_cells[0]) blocks.push_back({sc->seg_cells[0], SEGMENT_CELLS, sc->seg_sweep_cells, nullptr});
  for (const heap_block& b : sc->growth_blocks)
    blocks.push_back({b.first, b.cells, b.cells, b.shrink_flips != 0 ? &b : nullptr});
  return blocks;
}

std::string describe(const char* what, size_t block, int64_t i) {
  return std::string(what) + " (cell " + std::to_string(i) + " of block " + std::to_string(block) + ")";
}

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
    if (flag & CELL_FRAME_LINK) f(c->_debugger);
  }
}

// The spans are the segment's swept part and the growth blocks that are not
// shrinking, in order, and the cursor lies within its span.
std::string check_spans(const scheme* sc) {
  std::vector<heap_span> want;
  for (const block_view& b : heap_blocks(sc))
    if (!b.shrinking) want.push_back({b.first, b.first + b.swept});
  bool same = want.size() == sc->spans.size();
  for (size_t i = 0; same && i < want.size(); i++)
    same = want[i].first == sc->spans[i].first && want[i].end == sc->spans[i].end;
  if (!same) return "the spans differ from the segment and the growth blocks in use";
  if (sc->sweep_span >= sc->spans.size() || sc->sweep_next < sc->spans[sc->sweep_span].first ||
      sc->sweep_next > sc->sweep_end || sc->sweep_end > sc->spans[sc->sweep_span].end)
    return "the sweep cursor lies outside its span";
  const bool at_skip = sc->skip_head < sc->skips.size() && sc->skips[sc->skip_head].lap == sc->sweep_lap &&
                       sc->skips[sc->skip_head].span == sc->sweep_span;
  if (sc->sweep_end != (at_skip ? sc->skips[sc->skip_head].from : sc->spans[sc->sweep_span].end))
    return "the sweep cursor stops neither at its span's end nor at the next skip";
  return "";
}

// The skips lie in their spans in sweep order, from the cursor on and
// within a lap of it, and hold no free cell.
std::string check_skips(const scheme* sc) {
  uint64_t lap = sc->sweep_lap;
  size_t span = sc->sweep_span;
  const cell* at = sc->sweep_next;
  for (size_t i = sc->skip_head; i < sc->skips.size(); i++) {
    const sweep_skip& k = sc->skips[i];
    if (k.span >= sc->spans.size() || k.from < sc->spans[k.span].first || k.to > sc->spans[k.span].end ||
        k.from >= k.to)
      return "a skip lies outside its span";
    if (k.lap < lap || (k.lap == lap && (k.span < span || (k.span == span && k.from < at))) ||
        k.lap > sc->sweep_lap + 1)
      return "a skip lies behind the cursor or out of its order";
    for (const cell* c = k.from; c < k.to; c++)
      if (is_free_colour(sc->colour, c->_colour)) return "a skip holds a free cell";
    lap = k.lap, span = k.span, at = k.to;
  }
  return "";
}

// Puts the grey stack's cells into the table.
std::string check_grey_stack(const scheme* sc, run_table& run) {
  if (static_cast<int64_t>(sc->grey_stack.size()) != sc->grey_cells) return "grey_cells differs from the grey stack";
  for (cell* g : sc->grey_stack) {
    uint8_t* slot = run.find(g);
    if (slot == nullptr) return "a grey-stack entry is no heap cell";
    if (*slot == RUN_GREY) return "a cell is on the grey stack twice";
    if (!is_current(sc, g)) return "a grey-stack cell has the old colour";
    *slot = RUN_GREY;
  }
  return "";
}

// Gives every cell its state from its colour and counts the states.
std::string classify_cells(const scheme* sc, run_table& run, int64_t (&found)[RUN_DETACHED + 1]) {
  const uint32_t k = sc->colour;
  const std::vector<block_view> blocks = heap_blocks(sc);
  for (size_t bi = 0; bi < blocks.size(); bi++) {
    const block_view& b = blocks[bi];
    uint8_t* kinds = run.find(b.first);
    int64_t detached = 0;
    for (int64_t i = 0; i < b.cells; i++) {
      const uint32_t colour = cell_load(b.first[i]._colour);
      if (colour > k) return describe("a cell has the colour of a later cycle", bi, i);
      uint8_t& kind = kinds[i];
      if (kind != RUN_GREY) {
        kind = colour == k       ? RUN_BLACK
               : colour == k - 1 ? RUN_WHITE
               : b.shrinking     ? RUN_DETACHED
               : i >= b.swept    ? RUN_WHITE
                                 : RUN_FREE;
      } else if (b.shrinking == nullptr && i >= b.swept) {
        return describe("a grey cell lies in the segment's unused half", bi, i);
      }
      found[kind]++;
      detached += kind == RUN_DETACHED;
    }
    if (b.shrinking && detached != b.shrinking->detached)
      return describe("a shrinking block's detached count differs from its free cells", bi, 0);
  }
  return "";
}

// The colour rule, and no reachable cell free.
std::string check_references(const scheme* sc, run_table& run) {
  const std::vector<block_view> blocks = heap_blocks(sc);
  std::string fault;
  for (size_t bi = 0; bi < blocks.size(); bi++) {
    const block_view& b = blocks[bi];
    for (int64_t i = 0; i < b.cells && fault.empty(); i++) {
      const auto k = static_cast<run_kind>(*run.find(b.first + i));
      if (k == RUN_FREE || k == RUN_DETACHED) continue;
      for_each_child(b.first + i, [&](cell* child) {
        if (!fault.empty() || child == nullptr || is_fixnum(child)) return;
        uint8_t* slot = run.find(child);
        if (slot == nullptr || *slot == RUN_NONE)
          fault = describe("a cell points outside the heap", bi, i);
        else if (*slot == RUN_FREE || *slot == RUN_DETACHED)
          fault = describe("a live cell points to a free cell", bi, i);
        else if (k == RUN_BLACK && *slot == RUN_WHITE)
          fault = describe("a black cell points to a white cell", bi, i);
      });
    }
  }
  return fault;
}

std::string check_roots(scheme* sc, run_table& run) {
  auto is_free = [&](cell* r) {
    uint8_t* slot = r ? run.find(r) : nullptr;
    return slot != nullptr && (*slot == RUN_FREE || *slot == RUN_DETACHED);
  };
  cell* roots[] = {sc->NIL,    sc->T,         sc->F,          sc->EOF_OBJ,          sc->sink,
                   sc->oblist, sc->global_env, sc->args,      sc->envir,            sc->code,
                   sc->value,  sc->call_name,  sc->input_port, sc->saved_input_port, sc->output_port,
                   sc->load_port, sc->reusable_env, sc->toplevel_form, sc->small_values};
  for (cell* r : roots)
    if (is_free(r)) return "a register or special cell is free";
  for (int64_t i = 0; i < sc->dump; i++)
    if (is_free(sc->dump_frames[i].args) || is_free(sc->dump_frames[i].envir) || is_free(sc->dump_frames[i].code))
      return "a dump-stack frame holds a free cell";
  for (cell* p : sc->protected_cells)
    if (is_free(p)) return "a protected cell is free";
  for (int32_t i = 0; i < sc->direct_count; i++)
    if (is_free(sc->direct_values[i])) return "a value made within a step is free";
  return "";
}

}  // namespace

std::string gc_verify(scheme* sc) {
  const int64_t n_free = sc->free_cells, n_white = sc->white_cells, n_grey = sc->grey_cells;
  if (n_free < 0 || n_white < 0 || n_grey < 0 || n_free + n_white + n_grey > sc->total_cells)
    return "counts out of range";
  if (sc->seg_cells[0] == nullptr) return "";
  std::string fault = check_spans(sc);
  if (fault.empty()) fault = check_skips(sc);
  if (!fault.empty()) return fault;
  run_table run(sc);
  fault = check_grey_stack(sc, run);
  if (!fault.empty()) return fault;
  int64_t found[RUN_DETACHED + 1] = {};
  fault = classify_cells(sc, run, found);
  if (!fault.empty()) return fault;
  if (found[RUN_FREE] != n_free) return "free_cells differs from the free cells found";
  if (found[RUN_WHITE] != n_white) return "white_cells differs from the white cells found";
  if (found[RUN_FREE] + found[RUN_WHITE] + found[RUN_GREY] + found[RUN_BLACK] != sc->total_cells)
    return "total_cells differs from the cells in the heap";
  fault = check_references(sc, run);
  if (!fault.empty()) return fault;
  return check_roots(sc, run);
}

void gc_renumber_cycles(scheme* sc) {
  const uint32_t k = sc->colour;
  auto renumber = [k](cell* first, int64_t n) {
    for (cell* c = first; c < first + n; c++) {
      const uint32_t colour = c->_colour;
      const uint32_t to = colour == k ? 3 : colour == k - 1 ? 2 : colour == k - 2 ? 1 : 0;
      if (to != colour) cell_store(c->_colour, to);
    }
  };
  if (sc->seg_cells[0]) renumber(sc->seg_cells[0], sc->seg_sweep_cells);  // the tail was never handed out
  for (const heap_block& b : sc->growth_blocks) renumber(b.first, b.cells);
  sc->colour = 3;
  clear_skips(sc);  // their cycles are of the old numbers
}
