// The protected cells' multiset against std::map as the model: entries
// added and removed in scope order, in arrival order (a burst of released
// payloads), and at random over many cells, so the table grows, shrinks and
// shifts its runs back; counts, size, the walk over the cells and equality
// agree with the model after every step.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "scheme/protected_set.h"

namespace {

// Cells are never read: aligned made-up addresses serve.
cell* fake_cell(uint64_t i) { return reinterpret_cast<cell*>(uintptr_t(0x100000) + uintptr_t(i) * 32); }

class Model {
 public:
  void insert(cell* c) {
    set.insert(c);
    counts[c]++;
    entries++;
  }
  void remove_one(cell* c) {
    set.remove_one(c);
    auto it = counts.find(c);
    if (it == counts.end()) return;
    entries--;
    if (--it->second == 0) counts.erase(it);
  }
  void erase(cell* c) {
    const size_t expected = counts.count(c) ? counts[c] : 0;
    EXPECT_EQ(set.erase(c), expected);
    counts.erase(c);
    entries -= expected;
  }
  // Every check the set offers, against the model.
  void check(cell* touched) const {
    ASSERT_EQ(set.count(touched), counts.count(touched) ? counts.at(touched) : 0u);
    ASSERT_EQ(set.size(), entries);
    ASSERT_EQ(set.empty(), entries == 0);
  }
  void checkWalk() const {
    std::multiset<cell*> walked(set.begin(), set.end());
    std::multiset<cell*> expected;
    for (const auto& [c, n] : counts) {
      expected.insert(c);
      ASSERT_EQ(set.count(c), n);
    }
    ASSERT_EQ(walked, expected) << "each protected cell once";
  }

  protected_set set;
  std::map<cell*, size_t> counts;
  size_t entries = 0;  // the sum of the counts
};

struct order_row {
  size_t cells;
  bool fifo;  // removed in the order added; otherwise in the opposite order
  const char* why;
};

TEST(ProtectedSetTest, EntriesRemovedInEitherOrderLeaveItEmpty) {
  const order_row rows[] = {
      {10, false, "scopes: the latest entry goes first"},
      {200000, true, "a burst of payloads released in the order they ran"},
      {200000, false, "many nested scopes"},
  };
  for (const order_row& row : rows) {
    SCOPED_TRACE(row.why);
    Model m;
    cell* shared = fake_cell(0);  // every payload's environment
    for (size_t i = 1; i <= row.cells; i++) {
      m.insert(shared);
      m.insert(fake_cell(i));
    }
    m.check(shared);
    ASSERT_NO_FATAL_FAILURE(m.checkWalk());
    for (size_t k = 1; k <= row.cells; k++) {
      const size_t i = row.fifo ? k : row.cells + 1 - k;
      m.remove_one(shared);
      m.remove_one(fake_cell(i));
      if (k % 20000 == 0 || k == row.cells) {
        ASSERT_NO_FATAL_FAILURE(m.check(fake_cell(i)));
      }
    }
    EXPECT_TRUE(m.set.empty());
    EXPECT_EQ(m.set.begin(), m.set.end());
  }
}

TEST(ProtectedSetTest, RandomInsertionsAndRemovalsAgreeWithTheModel) {
  std::mt19937_64 random(43);
  Model m;
  for (int step = 0; step < 400000; step++) {
    // Few distinct cells early (many entries each), many later (growth),
    // and a phase of removals (shrinking).
    const uint64_t span = step < 100000 ? 50 : 30000;
    cell* c = fake_cell(random() % span);
    const unsigned op = unsigned(random() % 100);
    const bool removing = step >= 300000;
    if (op < (removing ? 10u : 55u))
      m.insert(c);
    else if (op < 99)
      m.remove_one(c);
    else
      m.erase(c);
    ASSERT_NO_FATAL_FAILURE(m.check(c)) << "step " << step;
    if (step % 25000 == 0) {
      ASSERT_NO_FATAL_FAILURE(m.checkWalk()) << "step " << step;
    }
  }
  ASSERT_NO_FATAL_FAILURE(m.checkWalk());
  m.remove_one(fake_cell(999999));  // a cell with no entry: nothing happens
  ASSERT_NO_FATAL_FAILURE(m.checkWalk());
}

TEST(ProtectedSetTest, EqualAsMultisetsWhateverTheOrder) {
  protected_set a, b;
  for (uint64_t i = 0; i < 1000; i++) a.insert(fake_cell(i % 300));
  for (uint64_t i = 1000; i-- > 0;) b.insert(fake_cell(i % 300));
  EXPECT_TRUE(a == b);
  b.remove_one(fake_cell(7));
  EXPECT_FALSE(a == b) << "one entry fewer of one cell";
  b.insert(fake_cell(8));
  EXPECT_FALSE(a == b) << "as many entries, but not of the same cells";
  const protected_set copy = a;
  EXPECT_TRUE(copy == a);
  a.clear();
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(a.count(fake_cell(1)), 0u);
}

}  // namespace
