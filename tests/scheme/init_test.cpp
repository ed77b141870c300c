// Making and shutting down interpreters: the initial heap, the bound
// primitives and keywords, leaks, and a failing allocator.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "AUHost/AUHostClock.h"
#include "scheme/opcodes.h"
#include "scheme_fixture.h"

namespace {

class InitTest : public SchemeTest {};

TEST_F(InitTest, FreshInterpreterState) {
  EXPECT_EQ(sc->total_cells, SEGMENT_CELLS);
  EXPECT_LT(sc->free_cells, INITIAL_FREE_CELLS);
  EXPECT_GT(sc->free_cells, INITIAL_FREE_CELLS - 5000) << "initialisation takes only a few thousand cells";
  EXPECT_EQ(sc->deadline, NO_DEADLINE);
  // The timeout is counted in samples, not seconds: 60 seconds at the current rate, so 2646000 at
  // 44100.
  EXPECT_EQ(sc->default_timeout, 60u * static_cast<uint64_t>(tlv::AUHostClock::SAMPLERATE.load()));
  EXPECT_EQ(sc->error_position, -1);
  EXPECT_EQ(car(sc->NIL), sc->NIL);
  EXPECT_EQ(cdr(sc->T), sc->T);
  EXPECT_EQ(gc_verify_now(sc), "");
}

TEST_F(InitTest, KeywordsAndPrimitivesAreBound) {
  for (const char* k : {"lambda", "quote", "define", "if", "begin", "set!", "let", "let*", "letrec", "cond", "delay",
                        "and", "or", "cons-stream", "macro", "case"}) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(is_syntax(mk_symbol(sc, k)));
    EXPECT_TRUE(sc->known_names.count(k));
  }
  int primitives = 0;
  for (int op = 0; op < OP_MAXDEFINED; op++) {
    // An opcode without a name has no global binding to look up.
    if (!OPCODE_NAMES[op].name) continue;
    primitives++;
    SCOPED_TRACE(OPCODE_NAMES[op].name);
    // The slot is a pair whose cdr holds the bound value. A missing name gives NIL, so the
    // assertion must come before cdr(slot) is read.
    cell* slot = find_slot_in_frame(sc, sc->global_env, mk_symbol(sc, OPCODE_NAMES[op].name));
    ASSERT_NE(slot, sc->NIL);
    EXPECT_TRUE(is_proc(cdr(slot)));
    // A primitive carries its own index in OPCODE_NAMES as its integer value.
    EXPECT_EQ(ivalue(cdr(slot)), op);
    EXPECT_TRUE(sc->known_names.count(OPCODE_NAMES[op].name));
  }
  // An exact count: giving a name to another opcode, or taking one away, means changing this
  // number too.
  EXPECT_EQ(primitives, 124);
  EXPECT_EQ(cdr(find_slot_in_frame(sc, sc->global_env, mk_symbol(sc, "else"))), sc->T);
  EXPECT_EQ(sc->ERROR_HOOK, mk_symbol(sc, "*error-hook*"));
  EXPECT_FALSE(is_syntax(mk_symbol(sc, "car")));
}

TEST_F(InitTest, SegmentIsMadeOnce) {
  EXPECT_EQ(alloc_cellseg(sc, 1), 0);
  EXPECT_EQ(alloc_cellseg(sc, 0), 0);
  EXPECT_EQ(sc->total_cells, SEGMENT_CELLS);
}

// An allocator that counts what is live and can be told to fail.
std::atomic<int64_t> live_blocks{0};
// Negative never fails, 0 fails each call, and n above 0 lets n calls through, counting down to 0
// and staying there.
std::atomic<int> fail_after{-1};
void* counting_alloc(size_t n) {
  if (fail_after.load() == 0) return nullptr;
  if (fail_after.load() > 0) fail_after--;
  live_blocks++;
  return std::malloc(n);
}
void counting_free(void* p) {
  // Null was never counted as live, so freeing it must not lower the count.
  if (p) live_blocks--;
  std::free(p);
}

TEST(InitLifecycle, RepeatedInitAndDeinitReleasesEverything) {
  for (int i = 0; i < 100; i++) {
    scheme* sc = scheme_init_new_custom_alloc(counting_alloc, counting_free);
    ASSERT_NE(sc, nullptr);
    // Cells that own memory, some live and some garbage.
    cell* keep = cons(sc, mk_string(sc, "kept"), mk_vector(sc, 10));
    // Protected, so this pair is still live at scheme_free, while nothing refers to the strings
    // made in the loop.
    gc_protect(sc, keep);
    for (int j = 0; j < 100; j++) mk_string(sc, "garbage");
    scheme_set_output_port_string(sc, sc->string_buffer, sc->string_buffer + 10);
    scheme_free(sc);
    // The count carries over between cycles, so stop at the first one that leaks.
    ASSERT_EQ(live_blocks.load(), 0) << "cycle " << i;
  }
}

TEST(InitLifecycle, FailingAllocatorGivesNoInterpreter) {
  fail_after = 1;  // the record itself, then nothing
  EXPECT_EQ(scheme_init_new_custom_alloc(counting_alloc, counting_free), nullptr);
  // The counter is shared by the whole program; left at 0 it would fail each later counting_alloc.
  fail_after = -1;
  EXPECT_EQ(live_blocks.load(), 0);
}

TEST(InitLifecycle, DefaultTimeoutFollowsTheSampleRate) {
  // Set before the interpreter is made, since initialisation derives the timeout from it: 60 *
  // 48000 = 2880000.
  tlv::AUHostClock::SAMPLERATE = 48000;
  scheme* sc = scheme_init_new();
  EXPECT_EQ(sc->default_timeout, 60u * 48000u);
  scheme_free(sc);
  tlv::AUHostClock::SAMPLERATE = 44100;
}

}  // namespace
