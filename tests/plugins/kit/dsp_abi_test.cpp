// The DSP call forms: the output limiter narrows before it tests (1e39 is
// an infinity as a float, so silence), and the arena hands out aligned
// blocks until it is full, all of them again after a reset. Each row runs
// through the header in C++ and through a caller compiled as plain C.
// Thread: the test's own.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/audiounit/dsp_abi.h"

extern "C" {
float dsp_abi_c_sanity(double x);
void* dsp_abi_c_alloc(tlv_zone* zone, uint64_t size);
void dsp_abi_c_reset(tlv_zone* zone);
void dsp_abi_c_init(tlv_zone* zone, void* memory, uint64_t capacity);
uint64_t dsp_abi_c_block_size(void);
}

namespace {

TEST(DspAbiTest, AudioSanityNarrowsThenSilencesNonFiniteAndLimits) {
  constexpr double INF = std::numeric_limits<double>::infinity();
  struct row {
    double x;
    float y;
    const char* why;
  };
  const row rows[] = {
      {0.5, 0.5f, "within the limits"},
      {2.0, 0.99f, "above"},
      {-5.0, -0.99f, "below"},
      {0.99, 0.99f, "the upper limit itself"},
      {-0.99, -0.99f, "the lower limit itself"},
      {std::nan(""), 0.0f, "NaN"},
      {INF, 0.0f, "infinity"},
      {-INF, 0.0f, "minus infinity"},
      {1e39, 0.0f, "finite as a double, infinite as a float"},
      {-1e39, 0.0f, "the same below"},
      {3.0e38, 0.99f, "the largest floats are finite"},
      {1e-40, float(1e-40), "a subnormal float passes"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(audio_sanity(r.x), r.y);
    EXPECT_EQ(dsp_abi_c_sanity(r.x), r.y) << "compiled as C";
  }
}

TEST(DspAbiTest, TheZoneHandsOutAlignedBlocksUntilFullAndAllAgainAfterReset) {
  alignas(16) unsigned char memory[64];
  tlv_zone zone;
  dsp_abi_c_init(&zone, memory, sizeof memory);
  struct row {
    uint64_t size;
    long offset;  // of the block from the memory, -1: none
    const char* why;
  };
  const row rows[] = {
      {10, 0, "the first block"},
      {1, 16, "the next, aligned to 16"},
      {40, -1, "past the end"},
      {32, 32, "exactly the rest"},
      {0, -1, "full: a block of no bytes still takes one"},
      {std::numeric_limits<uint64_t>::max(), -1, "a size that would wrap"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    void* block = dsp_abi_c_alloc(&zone, r.size);
    EXPECT_EQ(block == nullptr ? -1L : long(static_cast<unsigned char*>(block) - memory), r.offset);
  }
  dsp_abi_c_reset(&zone);
  EXPECT_EQ(zone.alloc(&zone, 64), memory) << "the whole arena after a reset";
  tlv_zone none;
  tlv_zone_init(&none, nullptr, 100);
  EXPECT_EQ(none.alloc(&none, 1), nullptr) << "no memory, no blocks";
  EXPECT_EQ(dsp_abi_c_block_size(), 80u) << "ten doubles, then the user bytes";
}

}  // namespace
