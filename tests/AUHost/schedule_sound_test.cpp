// "*au:schedule-sound*": a buffer list plays whole on the scheduled-sound
// player, and the task's payload (with the environment it keeps protected)
// is released once the slice has played, or once the player lets it go.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "../SchemeInterface/ProcessFixture.h"
#include "HostCapture.h"

namespace tlv_test {
namespace {

constexpr uint32_t SOUND_FRAMES = 1024;

// Two channels of 1024 frames: 0.5 on the left, -0.25 on the right.
struct Sound {
  Sound() {
    std::fill(std::begin(left), std::end(left), 0.5f);
    std::fill(std::begin(right), std::end(right), -0.25f);
    list.numberBuffers = 2;
    list.buffers[0] = {1, SOUND_FRAMES * 4, left};
    list.buffers[1] = {1, SOUND_FRAMES * 4, right};
  }
  float left[SOUND_FRAMES], right[SOUND_FRAMES];
  tlv::au::AudioBufferListN<2> list;
};

cell* protected_count(scheme* sc, cell*) { return mk_integer(sc, int64_t(sc->protected_cells.size())); }

class ScheduleSoundTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    copyResources(TLV_RESOURCES_DIR);
  }
  // Steps blocks until the clock reaches `until`, letting the process finish
  // what each block gave it.
  void runTo(tlv::SchemeInterface* p, uint64_t until) {
    while (tlv::AUHost::now() < until) {
      ASSERT_TRUE(HostOver::host().runBlocks(1));
      while (!p->isIdle()) std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  }
  int64_t protections(EvalClient& c) { return std::stoll(c.eval("(test:protected)").value_or("-1")); }
};

TEST_F(ScheduleSoundTest, APlayedOrDroppedSliceReleasesItsPayload) {
  struct Row {
    const char* why;
    bool connected;  // a player nothing pulls never plays its slice
    size_t heard;    // frames of the sound on the output
  } rows[] = {
      {"played through: the whole buffer (bytes / 4 frames) is heard", true, SOUND_FRAMES},
      {"never played, then the graph cleared: the player lets the slice go", false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    static Sound sound;
    OutputTap tap(44100 * 2);
    auto host = std::make_unique<HostOver>("offline", 256, &tap);
    tlv::SchemeInterface* p = startProcess(std::string("sound ") + (row.connected ? "a" : "b"), true,
                                           [](tlv::SchemeInterface& q) {
                                             q.addForeignFunc("test:protected", protected_count);
                                             q.addGlobalCptr("test:sound", &sound.list);
                                           });
    ASSERT_NE(p, nullptr);
    auto c = client(p);
    ASSERT_EQ(c->eval(std::string("(define player (au:make-node \"augn\" \"sspl\" \"appl\"))") +
                      (row.connected ? "(au:connect-node player 0 *au:output-node* 0)" : "") + "(au:update-graph)")
                  .value_or("none"),
              "#t");
    const int64_t before = protections(*c);
    const auto start = c->eval(
        "(define start (+ (now) 2048))"
        "(call-cpp-at-time start 0 *au:schedule-sound* (list player test:sound) (current-environment)) start");
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(protections(*c), before + 2) << "the payload keeps its value and environment while it waits";
    runTo(p, std::stoull(*start) + 8192);
    if (!row.connected) {
      EXPECT_EQ(protections(*c), before + 2) << "the slice waits in the player with its payload";
      ASSERT_EQ(c->eval("(au:clear-graph)").value_or("none"), "#t");
    }
    size_t heard = 0;
    for (float s : tap.samples()) heard += s == 0.5f;
    EXPECT_EQ(heard, row.heard);
    for (int i = 0; i < 200 && protections(*c) != before; ++i) runTo(p, tlv::AUHost::now() + 256);
    EXPECT_EQ(protections(*c), before) << "the payload was released";
    c.reset();
    processes.clear();
  }
}

}  // namespace
}  // namespace tlv_test
