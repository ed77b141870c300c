// The treadmill collector: the verifier at every flip under churn (also
// while cycle numbers are renumbered), what the verifier catches, allocation
// in address order, flips made due, the owner's pacing of the scan, the
// sweep's skips over live runs, roots that only native code or the
// registers hold, object release on reuse, growth, shutdown while the
// collector scans, and the bytes texts and arrays count against the limit.
#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "scheme/scheme_hooks.h"
#include "scheme_fixture.h"

namespace {

class HeapTest : public SchemeTest {
 protected:
  void SetUp() override {
    SchemeTest::SetUp();
    sc->verify_heap = true;
  }

  // A protected list of n fresh integers 0..n-1 (2n cells).
  cell* protected_ints(int64_t n) {
    cell* l = sc->NIL;
    for (int64_t i = n - 1; i >= 0; i--) {
      cell* next = cons(sc, mk_fresh_integer(sc, i), l);
      if (l != sc->NIL) gc_unprotect(sc, l);
      gc_protect(sc, next);
      l = next;
    }
    return l;
  }

  static int64_t checksum(cell* l) {
    int64_t sum = 0, i = 0;
    for (; is_pair(l); l = cdr(l), i++) sum += ivalue(car(l)) * (i % 7 + 1);
    return sum;
  }

  // Enough garbage that every free cell is handed out again.
  void churn(int64_t cells) {
    for (int64_t i = 0; i < cells; i++) mk_fresh_integer(sc, -1);
  }

  // Hands out every cell free now, with no flip on the way: the cycle's
  // reserve is set aside.
  void churn_free_cells() {
    sc->flip_reserve = 0;
    churn(sc->free_cells);
  }

  // The cells allocation hands out from: the heap but the segment's tail.
  int64_t active_cells() const { return sc->total_cells - (SEGMENT_CELLS - sc->seg_sweep_cells); }
};

TEST_F(HeapTest, ProtectedListSurvivesMillionsOfAllocations) {
  cell* l = protected_ints(100000);
  int64_t sum = checksum(l);
  churn(3000000);
  EXPECT_GE(sc->flips, 10);
  EXPECT_EQ(checksum(l), sum);
  EXPECT_EQ(list_length(sc, l), 100000);
  gc_unprotect(sc, l);
}

TEST_F(HeapTest, VerifierHoldsAtEveryFlipWhileStructuresChange) {
  struct row {
    uint32_t cycle_limit;
    const char* why;
  };
  const row rows[] = {
      {CYCLE_LIMIT, "cycle numbers count up"},
      {5, "cycle numbers are renumbered at every other flip"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    sc->cycle_limit = r.cycle_limit;
    // A protected vector of lists whose elements and links keep changing, so
    // the write barrier meets cells in every state while the collector scans.
    cell* v = mk_vector(sc, 1000);
    gc_protect(sc, v);
    cell* kept = protected_ints(20000);
    const int64_t sum = checksum(kept);
    std::mt19937 rng(7);
    int64_t flips0 = sc->flips;
    for (int step = 0; step < 400000; step++) {
    int64_t i = rng() % 1000;
    cell* old = vector_elem(v, i);
    switch (rng() % 4) {
      case 0: set_vector_elem(sc, v, i, cons(sc, mk_fresh_integer(sc, step), old)); break;
      case 1:
        if (is_pair(old)) set_car(sc, old, mk_real(sc, step));
        break;
      case 2:
        if (is_pair(old) && is_pair(cdr(old))) set_cdr(sc, old, cdr(cdr(old)));
        break;
        case 3: set_vector_elem(sc, v, i, mk_vector(sc, 3)); break;
      }
      mk_string(sc, "garbage");
    }
    EXPECT_GT(sc->flips - flips0, 2);
    if (r.cycle_limit < CYCLE_LIMIT) {
      EXPECT_LT(sc->colour, r.cycle_limit);
    }
    EXPECT_EQ(gc_verify_now(sc), "");
    EXPECT_EQ(checksum(kept), sum);
    gc_unprotect(sc, v);
    gc_unprotect(sc, kept);
  }
}

// Allocation steps through the segment in address order, taking each free
// cell and passing over live ones: cells kept alive here (every third of a
// run) are never handed out. Within a cycle the cursor goes on from where it
// was; with a live set this small, each flip starts it again at the
// segment's first cell, so the cycles take turns in the same few cells.
// (Cells made in a cycle are black until the next flip, so the span or the
// heap grows once the garbage made here is all that is left; the walk ends
// there.)
TEST_F(HeapTest, AllocationTakesFreeCellsInAddressOrderAndPassesLiveOnes) {
  constexpr int KEPT = 5000;
  cell* keep = mk_vector(sc, KEPT);
  gc_protect(sc, keep);
  for (int i = 0; i < 3 * KEPT; i++) {
    cell* c = mk_fresh_integer(sc, i);
    if (i % 3 == 0) set_vector_elem(sc, keep, i / 3, c);
  }
  gc_collect(sc);
  gc_collect(sc);
  ASSERT_TRUE(sc->growth_blocks.empty()) << "one span: a lower address means the cursor went round";
  cell* first = sc->seg_cells[0];
  const int64_t span = sc->seg_sweep_cells;
  cell* end = first + span;
  auto step = [&](cell* s) { return s + 1 == end ? first : s + 1; };
  cell* prev = get_cell(sc, sc->NIL, sc->NIL);
  int64_t flips = sc->flips, restarts = 0, passed = 0;
  cell* highest = prev;
  for (int64_t n = 0; n < 4 * span; n++) {
    cell* c = get_cell(sc, sc->NIL, sc->NIL);
    if (!sc->growth_blocks.empty() || sc->seg_sweep_cells != span) break;
    ASSERT_TRUE(c >= first && c < end);
    highest = std::max(highest, c);
    cell* from = step(prev);
    if (sc->flips != flips) {
      flips = sc->flips;
      restarts++;
      from = first;  // the flip started the cursor again at the bottom
    }
    // Every cell the cursor passed over is live: its colour is this cycle's or the last one's.
    for (cell* s = from; s != c; s = step(s)) {
      ASSERT_LE(sc->colour - cell_load(s->_colour), 1u) << "a free cell was passed over at " << (s - first);
      passed++;
    }
    prev = c;
  }
  EXPECT_GE(restarts, 10);
  EXPECT_GE(passed, KEPT) << "the kept cells lie in the cursor's way";
  EXPECT_LT(highest - first, 4 * SMALL_CYCLE_CELLS) << "the cycles take turns in the lowest cells";
  for (int i = 0; i < KEPT; i++) ASSERT_EQ(ivalue(vector_elem(keep, i)), 3 * i);
  EXPECT_EQ(gc_verify_now(sc), "");
  gc_unprotect(sc, keep);
}

// A flip made due comes with the very next allocation, wherever the cursor
// is in the free cells it is handing out in turn.
TEST_F(HeapTest, AFlipMadeDueComesWithTheNextAllocation) {
  const std::string big(EXTERNAL_TRIGGER_BYTES + 1, 'x');
  struct row {
    std::function<void()> make_due;
    std::function<void()> undo;
    const char* why;
  };
  const row rows[] = {
      {[&] { gc_set_torture(sc, true); }, [&] { gc_set_torture(sc, false); }, "the torture mode switched on"},
      {[&] { mk_counted_string(sc, big.data(), static_cast<int32_t>(big.size())); }, [] {},
       "a text past the bytes that make a flip due"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    gc_collect(sc);
    get_cell(sc, sc->NIL, sc->NIL);  // the cells after the cursor are free
    r.make_due();
    const int64_t flips = sc->flips;
    get_cell(sc, sc->NIL, sc->NIL);
    EXPECT_EQ(sc->flips, flips + 1);
    r.undo();
  }
}

// A cycle's scan keeps pace with its allocation even when the collector
// never runs: the owner scans beside it in steps, so by the time a cycle
// flips it has traced the live set, and the flip has only the last step's
// cells to drain. (A flip that waited for the rest of a cycle's scan would
// pause the owner for as long as tracing the live set takes.)
TEST_F(HeapTest, TheOwnerKeepsTheScanInPaceWhenTheCollectorLagsBehind) {
  constexpr int64_t INTS = 100000;
  cell* live = protected_ints(INTS);
  const int64_t sum = checksum(live);
  gc_stop_thread(sc);  // nothing scans but the owner
  sc->verify_heap = false;
  gc_collect(sc);
  gc_collect(sc);  // the cycle to come knows the traced set
  for (int cycle = 0; cycle < 4; cycle++) {
    SCOPED_TRACE(cycle);
    const int64_t flips = sc->flips;
    int64_t scanned = 0, grey = 0;
    while (sc->flips == flips) {
      scanned = sc->marked_cells - sc->grey_cells;
      grey = sc->grey_cells;
      mk_fresh_integer(sc, -1);
    }
    // Within a step of it: a cycle whose budget is every free cell flips
    // at its end, however far the scan is.
    EXPECT_GE(scanned, 2 * INTS * 9 / 10) << "the cycle traced the live list before it flipped";
    EXPECT_LT(grey, 2 * INTS / 10) << "and left the flip a small part of it";
    EXPECT_EQ(gc_verify_now(sc), "");
  }
  EXPECT_EQ(checksum(live), sum);
  gc_unprotect(sc, live);
}

// On a large heap the sweep jumps over the long runs of live cells that the
// owner found ahead of it, and never over a free cell: the verifier checks
// every skip at every flip, and what is kept stays whole.
TEST_F(HeapTest, TheSweepJumpsOverLongLiveRunsFoundAheadOfIt) {
  cell* live = protected_ints(1200000);  // 2.4 million cells in runs
  const int64_t sum = checksum(live);
  sc->verify_heap = false;
  churn(2 * sc->total_cells);  // the look-ahead has found the runs
  EXPECT_GT(sc->skips.size(), sc->skip_head) << "skips wait ahead of the cursor";
  sc->verify_heap = true;
  churn(sc->total_cells);  // laps with the verifier at every flip
  EXPECT_EQ(gc_verify_now(sc), "");
  EXPECT_EQ(checksum(live), sum);
  gc_unprotect(sc, live);
}

// The verifier finds each kind of damage to the heap. Each row damages a
// quiet heap (collector stopped) in one way and names the exact finding.
TEST(HeapVerifier, FindsEachKindOfDamage) {
  struct cells {
    cell* black;  // made in this cycle
    cell* white;  // made in the last cycle, unreachable
    cell* free;   // unreachable for two flips, not handed out again
  };
  struct row {
    std::function<void(scheme*, const cells&)> damage;
    std::function<std::string(scheme*, const cells&)> finding;
    const char* why;
  };
  auto at = [](scheme* sc, const char* what, cell* c) {
    return std::string(what) + " (cell " + std::to_string(c - sc->seg_cells[0]) + " of block 0)";
  };
  auto fixed = [](const char* text) { return [text](scheme*, const cells&) { return std::string(text); }; };
  const row rows[] = {
      {[](scheme*, const cells& c) { set_car_raw(c.black, c.white); },
       [&](scheme* sc, const cells& c) { return at(sc, "a black cell points to a white cell", c.black); },
       "a store that skipped the write barrier"},
      {[](scheme*, const cells& c) {
         set_cell_flag(c.black, cell_flag(c.black) | CELL_FRAME_LINK);
         cell_store(c.black->_debugger, c.white);
       },
       [&](scheme* sc, const cells& c) { return at(sc, "a black cell points to a white cell", c.black); },
       "a frame's binding linked to the next one without the write barrier"},
      {[](scheme*, const cells& c) { set_cdr_raw(c.black, c.free); },
       [&](scheme* sc, const cells& c) { return at(sc, "a live cell points to a free cell", c.black); },
       "a cell kept across a flip without protection"},
      {[](scheme* sc, const cells& c) { cell_store(c.black->_colour, sc->colour + 1); },
       [&](scheme* sc, const cells& c) { return at(sc, "a cell has the colour of a later cycle", c.black); },
       "a colour no cycle has given yet"},
      {[](scheme* sc, const cells&) { sc->free_cells--; }, fixed("free_cells differs from the free cells found"),
       "an allocation not counted"},
      {[](scheme* sc, const cells&) { sc->white_cells++; }, fixed("white_cells differs from the white cells found"),
       "a grey not counted"},
      {[](scheme* sc, const cells& c) {
         sc->grey_stack = {c.black, c.black};
         sc->grey_cells = 2;
       },
       fixed("a cell is on the grey stack twice"), "a cell pushed twice"},
      {[](scheme* sc, const cells& c) {
         sc->grey_stack = {c.white};
         sc->grey_cells = 1;
       },
       fixed("a grey-stack cell has the old colour"), "a push without the colour"},
      {[](scheme* sc, const cells&) { sc->grey_cells = 3; }, fixed("grey_cells differs from the grey stack"),
       "a grey count without its cells"},
      {[](scheme* sc, const cells&) { sc->sweep_next = sc->sweep_end + 1; },
       fixed("the sweep cursor lies outside its span"), "a cursor stepped past its span"},
      {[](scheme* sc, const cells&) { sc->spans.back().end--; },
       fixed("the spans differ from the segment and the growth blocks in use"), "a span cut short"},
      {[](scheme* sc, const cells& c) { sc->skips = {{c.free, c.free + 1, 0, sc->sweep_lap + 1, sc->colour}}; },
       fixed("a skip holds a free cell"), "a skip over a cell that came free"},
      {[](scheme* sc, const cells&) {
         sc->skips = {{sc->sweep_next + 1, sc->sweep_next + 2, sc->sweep_span, sc->sweep_lap, sc->colour}};
       },
       fixed("the sweep cursor stops neither at its span's end nor at the next skip"),
       "a skip in the cursor's span that the cursor would walk past"},
      {[](scheme* sc, const cells& c) { sc->value = c.free; }, fixed("a register or special cell is free"),
       "a register left holding a freed cell"},
      {[](scheme* sc, const cells& c) { gc_protect(sc, c.free); }, fixed("a protected cell is free"),
       "protection added after the cell was freed"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    scheme* sc = scheme_init_new();
    cells c{};
    // Garbage below it, which the cursor hands out first after a flip.
    for (int i = 0; i < 1000; i++) cons(sc, sc->NIL, sc->NIL);
    c.free = cons(sc, sc->NIL, sc->NIL);
    gc_collect(sc);
    gc_collect(sc);
    c.white = cons(sc, sc->NIL, sc->NIL);
    gc_collect(sc);
    c.black = cons(sc, sc->NIL, sc->NIL);
    ASSERT_EQ(gc_verify_now(sc), "");  // also: the collector has scanned every grey cell
    gc_stop_thread(sc);
    ASSERT_EQ(gc_verify(sc), "");
    ASSERT_EQ(sc->colour - c.free->_colour, 3u) << "the free cell was not handed out again";
    r.damage(sc, c);
    EXPECT_EQ(gc_verify(sc), r.finding(sc, c));
    sc->protected_cells.clear();
    scheme_free(sc);
  }
}

// A cell made in one cycle turns white at the next flip; if it is then held
// only by a root, the following flip must keep it.
TEST_F(HeapTest, CellHeldOnlyByARootAfterTurningWhiteSurvives) {
  sc->dump_frames = static_cast<dump_frame*>(std::calloc(1, sizeof(dump_frame)));
  sc->dump_capacity = 1;
  struct row {
    std::function<void(cell*)> hold;
    std::function<void()> release;
    bool flip_with_arg;
    const char* why;
  };
  const row rows[] = {
      {[&](cell* x) { sc->value = x; }, [&] { sc->value = sc->NIL; }, false, "value register"},
      {[&](cell* x) { sc->args = x; }, [&] { sc->args = sc->NIL; }, false, "args register"},
      {[&](cell* x) { sc->code = x; }, [&] { sc->code = sc->NIL; }, false, "code register"},
      {[&](cell* x) { sc->dump_frames[0] = {0, x, sc->global_env, sc->NIL}; sc->dump = 1; },
       [&] { sc->dump = 0; }, false, "dump-stack frame"},
      {[&](cell* x) { gc_protect(sc, x); }, [&] { sc->protected_cells.clear(); }, false, "protected cells"},
      {[&](cell*) {}, [&] {}, true, "argument of the allocation that flips"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    cell* x = cons(sc, mk_integer(sc, 123), mk_string(sc, "payload"));
    gc_collect(sc);  // x is now white and reachable from nothing
    r.hold(x);
    if (r.flip_with_arg)
      treadmill_flip(sc, x, sc->NIL);
    else
      gc_collect(sc);
    r.hold(x);
    churn_free_cells();
    ASSERT_TRUE(is_pair(x));
    EXPECT_EQ(ivalue(car(x)), 123);
    EXPECT_STREQ(string_value(cdr(x)), "payload");
    r.release();
  }
  std::free(sc->dump_frames);
  sc->dump_frames = nullptr;
  sc->dump_capacity = 0;
}

std::mutex released_mutex;
std::map<void*, int> released;
void count_release(void* object) {
  std::lock_guard<std::mutex> lock(released_mutex);
  released[object]++;
}
int releases(void* object) {
  std::lock_guard<std::mutex> lock(released_mutex);
  auto it = released.find(object);
  return it == released.end() ? 0 : it->second;
}

class ObjectReleaseTest : public HeapTest {
 protected:
  void SetUp() override {
    HeapTest::SetUp();
    released.clear();
    scheme_hooks h{};
    h.objc_release = count_release;
    scheme_set_hooks(h);
  }
  void TearDown() override {
    HeapTest::TearDown();
    scheme_set_hooks(scheme_hooks{});
  }
  static void* token(int i) { return reinterpret_cast<void*>(static_cast<uintptr_t>(0x1000 + 16 * i)); }
};

TEST_F(ObjectReleaseTest, ReleasedOnceWhenTheCellIsReused) {
  for (int i = 0; i < 1000; i++) mk_objc(sc, token(i));
  gc_collect(sc);
  gc_collect(sc);
  EXPECT_EQ(releases(token(0)), 0) << "a flip releases nothing";
  churn(sc->total_cells);
  for (int i = 0; i < 1000; i++) ASSERT_EQ(releases(token(i)), 1) << i;
  churn(sc->total_cells);
  for (int i = 0; i < 1000; i++) ASSERT_EQ(releases(token(i)), 1) << "never twice: " << i;
}

TEST_F(ObjectReleaseTest, ProtectedTwiceStaysUntilBothEntriesAreGone) {
  cell* x = mk_objc(sc, token(1));
  gc_protect(sc, x);
  gc_protect(sc, x);
  gc_unprotect(sc, x);
  for (int i = 0; i < 3; i++) {
    gc_collect(sc);
    churn(sc->total_cells);
  }
  EXPECT_EQ(releases(token(1)), 0);
  EXPECT_EQ(objc_value(x), token(1));
  gc_unprotect(sc, x);
  for (int i = 0; i < 3; i++) {
    gc_collect(sc);
    churn(sc->total_cells);
  }
  EXPECT_EQ(releases(token(1)), 1);
}

TEST_F(ObjectReleaseTest, LiveObjectsAreReleasedOnceAtShutdown) {
  cell* x = mk_objc(sc, token(2));
  gc_protect(sc, x);
  mk_objc(sc, token(3));  // garbage, never reused
  scheme_free(sc);
  sc = scheme_init_new();
  EXPECT_EQ(releases(token(2)), 1);
  EXPECT_EQ(releases(token(3)), 1);
}

// Shutdown finds every owner wherever it lies: in the segment, in a growth
// block, next to pages never handed out.
TEST_F(ObjectReleaseTest, ObjectsInEveryBlockAreReleasedOnceAtShutdown) {
  cell* live = protected_ints(1200000);  // grows the heap by several blocks
  ASSERT_FALSE(sc->growth_blocks.empty());
  for (int i = 0; i < 2000; i++) {
    cell* x = mk_objc(sc, token(100 + i));
    if (i % 2 == 0) gc_protect(sc, x);  // half live, half garbage never reused
    protected_ints(50);                 // spreads them over the blocks' cells
  }
  (void)live;
  scheme_free(sc);
  sc = scheme_init_new();
  for (int i = 0; i < 2000; i++) ASSERT_EQ(releases(token(100 + i)), 1) << i;
}

std::string barrier_out, barrier_err;

// A cell that a native kept across two flips without protection is free;
// storing it into a live cell is reported (a warning line, then the error)
// and the cell stays free, so the heap is sound again once the store is undone.
TEST(HeapBarrier, AReferencedFreeCellIsReportedAndLeftFree) {
  scheme* sc = scheme_init_new();
  cell* holder = cons(sc, sc->NIL, sc->NIL);
  gc_protect(sc, holder);
  // Garbage below it, which the cursor hands out first after a flip (the
  // report allocates).
  for (int i = 0; i < 1000; i++) cons(sc, sc->NIL, sc->NIL);
  cell* stale = cons(sc, sc->NIL, sc->NIL);
  gc_collect(sc);
  gc_collect(sc);
  barrier_out.clear();
  barrier_err.clear();
  scheme_hooks h{};
  h.error = [](const char* text) { barrier_err += std::string(text) + "\n"; };
  h.standard_output = [](const char* text) { barrier_out += std::string(text) + "\n"; };
  scheme_set_hooks(h);
  set_car(sc, holder, stale);
  gc_flush_grey_buffer(sc);
  scheme_set_hooks(scheme_hooks{});
  EXPECT_EQ(barrier_out, "WARNING MOVING FREE POINTER BY MISTAKE: THIS IS AN ERROR!!!!!!!\n");
  EXPECT_NE(barrier_err.find("OUT OF MEMORY ERROR!"), std::string::npos) << barrier_err;
  EXPECT_GT(sc->colour - cell_load(stale->_colour), 1u) << "the cell is still free";
  EXPECT_EQ(gc_verify_now(sc), "a live cell points to a free cell (cell " +
                                   std::to_string(holder - sc->seg_cells[0]) + " of block 0)");
  set_car_raw(holder, sc->NIL);
  EXPECT_EQ(gc_verify_now(sc), "");
  gc_unprotect(sc, holder);
  scheme_free(sc);
}

class GrowthTest : public HeapTest {
 protected:
  void spike_and_give_back();

  // Flips until the garbage made so far is free, then hands out every free
  // cell as garbage, so that the next flip gets back next to none.
  void use_every_free_cell() {
    gc_collect(sc);
    gc_collect(sc);
    churn_free_cells();
  }
};

// Fewer free cells than the low-water mark after a flip grow the heap by the
// least step, also when a vector made the pending growth zero: out of the
// segment's tail while it lasts, then by a block of its own.
TEST_F(GrowthTest, BelowTheLowWaterMarkTheHeapGrowsByTheLeastStep) {
  for (bool vector : {false, true}) {
    SCOPED_TRACE(vector ? "a one-element vector made since the last flip" : "no vector");
    while (sc->growth_blocks.empty()) {
      const int64_t active = active_cells(), tail = SEGMENT_CELLS - sc->seg_sweep_cells;
      use_every_free_cell();
      if (vector) mk_vector(sc, 1);  // the pending growth becomes 0
      gc_collect(sc);
      ASSERT_EQ(active_cells() - active, GROWTH_CELLS);
      EXPECT_EQ(SEGMENT_CELLS - sc->seg_sweep_cells, std::max<int64_t>(0, tail - GROWTH_CELLS))
          << "the tail comes in first";
      EXPECT_GE(sc->free_cells, GROWTH_CELLS);
    }
  }
}

// A live set grows the heap to one and a half times the cells a cycle traced,
// and brings in only as much of the segment's tail as that needs.
TEST_F(GrowthTest, ALiveSetGrowsTheHeapToHalfAsMuchAgain) {
  struct row {
    int64_t ints;  // the live list: twice as many cells
    bool blocks;   // beyond the segment
  } rows[] = {{120000, false}, {200000, true}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.ints);
    cell* live = protected_ints(r.ints);
    gc_collect(sc);
    gc_collect(sc);
    const int64_t target = heap_target(2 * r.ints);
    EXPECT_GE(active_cells(), target);
    EXPECT_LT(active_cells(), target + GROWTH_CELLS);
    EXPECT_EQ(sc->seg_sweep_cells < SEGMENT_CELLS, !r.blocks) << "only the part of the tail that was needed";
    EXPECT_EQ(!sc->growth_blocks.empty(), r.blocks);
    gc_unprotect(sc, live);
  }
}

// A program that keeps a live set and makes garbage steadily gets cycles of
// about the same length, each handing out about half of what is not live: a
// cycle does not take every free cell and leave the next one next to none.
TEST_F(GrowthTest, SteadyGarbageGetsCyclesOfEvenLength) {
  cell* live = protected_ints(100000);
  sc->verify_heap = false;
  std::vector<int64_t> budgets;
  int64_t flips = sc->flips;
  while (budgets.size() < 24) {
    mk_fresh_integer(sc, -1);
    if (sc->flips == flips) continue;
    flips = sc->flips;
    budgets.push_back(sc->free_cells - sc->flip_reserve);
  }
  const int64_t not_live = active_cells() - 200000;
  for (size_t i = budgets.size() - 8; i < budgets.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_GT(budgets[i], not_live * 4 / 10);
    EXPECT_LT(budgets[i], not_live * 6 / 10);
  }
  gc_unprotect(sc, live);
}

TEST_F(GrowthTest, VectorElementsMadeSinceTheLastFlipSetTheGrowth) {
  gc_collect(sc);
  int64_t before = sc->total_cells;
  for (int i = 0; i < 10; i++) mk_vector(sc, 100000);
  gc_collect(sc);
  EXPECT_EQ(sc->total_cells - before, 999999);
  int64_t after = sc->total_cells;
  gc_collect(sc);
  EXPECT_EQ(sc->total_cells, after) << "plenty free and no vectors: no growth";
}

// A spike grows the heap; once it is garbage, the blocks it grew are given
// back within a few flips, a small live set survives them, and the heap
// verifier holds at every flip on the way down.
TEST_F(GrowthTest, ASpikeIsGivenBackOnceItIsGarbage) {
  for (uint32_t limit : {CYCLE_LIMIT, 6u}) {
    SCOPED_TRACE(limit == CYCLE_LIMIT ? "cycle numbers count up" : "cycle numbers are renumbered as blocks shrink");
    sc->cycle_limit = limit;
    spike_and_give_back();
  }
}

void GrowthTest::spike_and_give_back() {
  cell* keep = protected_ints(1000);
  int64_t sum = checksum(keep);
  cell* spike = protected_ints(1500000);
  EXPECT_GT(sc->total_cells, 3 * SEGMENT_CELLS);
  const int64_t grown = sc->heap_bytes;
  gc_unprotect(sc, spike);
  sc->verify_heap = false;  // the churn below flips often; the verifier runs on the way down only
  for (int round = 0; round < 20 && sc->total_cells > SEGMENT_CELLS; round++) {
    churn(200000);
    sc->verify_heap = true;
    gc_collect(sc);
    sc->verify_heap = false;
  }
  EXPECT_EQ(sc->total_cells, SEGMENT_CELLS) << "every growth block was given back";
  EXPECT_LT(sc->heap_bytes, grown / 3);
  EXPECT_EQ(checksum(keep), sum);
  EXPECT_EQ(gc_verify_now(sc), "");
  gc_unprotect(sc, keep);
}

TEST_F(GrowthTest, SmallLiveSetNeverGrowsTheHeap) {
  cell* l = protected_ints(1000);
  churn(2000000);
  EXPECT_EQ(sc->total_cells, SEGMENT_CELLS);
  EXPECT_EQ(sc->seg_sweep_cells, INITIAL_FREE_CELLS) << "nor brings the segment's tail into use";
  gc_unprotect(sc, l);
}

// The pages of the segment's cells that were never handed out stay out of
// memory through start-up and collections, so a small program stays small,
// also when it is not the process's first interpreter; the verifier still
// finds a sound heap there.
TEST(HeapFootprint, CellsNeverHandedOutAreNotBroughtIntoMemory) {
  scheme_free(scheme_init_new());
  scheme* sc = scheme_init_new();
  for (int i = 0; i < 4; i++) gc_collect(sc);
  for (int i = 0; i < 1000000; i++) cons(sc, sc->NIL, sc->NIL);  // garbage only: the tail stays out
  const long page = sysconf(_SC_PAGESIZE);
  auto begin = reinterpret_cast<uintptr_t>(sc->seg_cells[0]) & ~static_cast<uintptr_t>(page - 1);
  auto end = reinterpret_cast<uintptr_t>(sc->seg_cells[0] + SEGMENT_CELLS);
  std::vector<unsigned char> resident((end - begin + page - 1) / page);
  ASSERT_EQ(mincore(reinterpret_cast<void*>(begin), end - begin, resident.data()), 0);
  int64_t in_memory = 0;
  for (unsigned char r : resident) in_memory += r & 1;
  // The span's last huge page may reach into the tail.
  constexpr int64_t HUGE_PAGE = 2 << 20;
  EXPECT_LT(in_memory * page, INITIAL_FREE_CELLS * static_cast<int64_t>(sizeof(cell)) + HUGE_PAGE)
      << "the segment's tail is never brought in";
  EXPECT_EQ(gc_verify_now(sc), "");
  scheme_free(sc);
}

TEST(HeapShutdown, DeinitWhileTheCollectorScansAHugeLiveSet) {
  for (int round = 0; round < 5; round++) {
    scheme* sc = scheme_init_new();
    cell* v = mk_vector(sc, 200000);
    gc_protect(sc, v);
    for (int i = 0; i < 200000; i++) set_vector_elem(sc, v, i, cons(sc, sc->NIL, sc->NIL));
    gc_collect(sc);  // the collector starts on 200 000 grey cells
    scheme_free(sc);
  }
}

}  // namespace

namespace {

// Fails every block the size of a heap growth step or more, once armed.
std::atomic<bool> refuse_growth{false};
void* growth_refusing_alloc(size_t n) {
  if (refuse_growth && n >= static_cast<size_t>(GROWTH_CELLS) * sizeof(cell)) return nullptr;
  return std::malloc(n);
}

// A heap that may not grow: building a list until the cells run out fails
// the allocation that finds none, and the interpreter goes on once the list
// is dropped.
TEST(HeapExhaustion, AnAllocationWithNoCellLeftFailsAndTheHeapRecovers) {
  refuse_growth = false;
  scheme* sc = scheme_init_new_custom_alloc(growth_refusing_alloc, std::free);
  refuse_growth = true;
  cell* l = sc->NIL;
  auto build = [&] {
    for (;;) {
      cell* next = cons(sc, sc->NIL, l);
      gc_unprotect(sc, l);
      gc_protect(sc, next);
      l = next;
    }
  };
  gc_protect(sc, l);
  EXPECT_THROW(build(), SchemeNoMemory);
  EXPECT_TRUE(sc->no_memory);
  EXPECT_EQ(sc->total_cells, SEGMENT_CELLS);
  gc_unprotect(sc, l);
  sc->no_memory = 0;
  for (int i = 0; i < 2 * SEGMENT_CELLS; i++) cons(sc, sc->NIL, sc->NIL);
  EXPECT_EQ(gc_verify_now(sc), "");
  refuse_growth = false;
  scheme_free(sc);
}

// Text the system cannot give fails the allocation; no string is ever made
// shorter than asked.
TEST(HeapExhaustion, TextThatCannotBeAllocatedFailsTheAllocation) {
  refuse_growth = false;
  scheme* sc = scheme_init_new_custom_alloc(growth_refusing_alloc, std::free);
  refuse_growth = true;
  std::string big(static_cast<size_t>(GROWTH_CELLS) * sizeof(cell), 'x');
  int64_t external = sc->external_bytes;
  EXPECT_THROW(mk_string(sc, big.c_str()), SchemeNoMemory);
  EXPECT_TRUE(sc->no_memory);
  EXPECT_EQ(sc->external_bytes, external);
  refuse_growth = false;
  EXPECT_EQ(std::string(string_value(mk_string(sc, "after"))), "after");
  scheme_free(sc);
}

// What a text or an element array counts against the memory limit, up to
// the longest a cell can hold: what the constructors add, the release takes
// away, so the count comes back to where it was.
TEST(HeapAccounting, TextsAndArraysCountTheirBytesUpToTheLongest) {
  struct row {
    uint16_t tag;
    int64_t length;  // the text's length or the array's elements
    bool owns;       // the cell holds a block of its own
    int64_t bytes;
    const char* why;
  };
  const row rows[] = {
      {CELL_STRING, 0, true, 1, "an empty text of its own: its NUL"},
      {CELL_STRING, 0, false, 0, "the shared empty text"},
      {CELL_STRING, 10, true, 11, "a short text and its NUL"},
      {CELL_STRING, INT32_MAX, true, int64_t(INT32_MAX) + 1, "the longest text: its length + 1 passes 32 bits"},
      {CELL_VECTOR, 0, true, 8, "an empty vector keeps one element"},
      {CELL_VECTOR, INT32_MAX, true, int64_t(INT32_MAX) * 8, "the longest vector"},
      {CELL_VECTOR, 5, false, 0, "a vector whose elements were never allocated"},
  };
  char block[1] = {0};  // never read
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    cell c{};
    c._flag = r.tag;
    if (r.tag == CELL_STRING) {
      c._object._string._svalue = r.owns ? block : EMPTY_TEXT;
      c._object._string._length = int32_t(r.length);
    } else {
      c._object._cptr = r.owns ? block : nullptr;
      c._size = uint32_t(r.length);
    }
    EXPECT_EQ(gc_external_size(&c), r.bytes);
  }
}

}  // namespace
