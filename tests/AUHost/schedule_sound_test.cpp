// "*au:schedule-sound*": a buffer list plays whole on the scheduled-sound
// player. Given by a pointer, the task's payload (with the environment it
// keeps protected) is released once the slice has played, or once the
// player lets it go; given as an array object, the sound is copied and the
// payload released at once, and a badly made array is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "../MIDIRouter/DataObjects.h"
#include "../SchemeInterface/ProcessFixture.h"
#include "HostCapture.h"
#include "ObjCBridge/BridgeInit.h"
#include "SoundObjects.h"

namespace tlv_test {
namespace {

// The buffer sizes, the row that expects the whole sound and the count of samples heard all derive
// from this one length. The run must go on for longer than this after the start, or the end of the
// sound is missed.
constexpr uint32_t SOUND_FRAMES = 1024;

// Two channels of 1024 frames: 0.5 on the left, -0.25 on the right.
struct Sound {
  // Each buffer is one channel of 1024 * 4 = 4096 bytes. The list points into this same object, so
  // a copied or moved Sound would still refer to the arrays of the first one.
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

// Exposes the size of the interpreter's protected cell list to Scheme. The tests compare
// differences, never absolute sizes, because a running process already protects cells of its own.
cell* protected_count(scheme* sc, cell*) { return mk_integer(sc, int64_t(sc->protected_cells.size())); }

class ScheduleSoundTest : public ProcessTest {
 protected:
  void SetUp() override {
    tlv_bridge_init();     // data and array objects
    ProcessTest::SetUp();  // the log hooks after the bridge's: its object hooks stay
    copyResources(TLV_RESOURCES_DIR);
  }
  // Steps blocks until the clock reaches `until`, letting the process finish
  // what each block gave it.
  void runTo(tlv::SchemeInterface* p, uint64_t until) {
    // The clock moves in whole blocks, so it may stop up to a block less one sample past `until`.
    // Waiting for idle after each block keeps the process's reactions, such as releasing a
    // payload, from lagging behind the clock.
    while (tlv::AUHost::now() < until) {
      ASSERT_TRUE(HostOver::host().runBlocks(1));
      while (!p->isIdle()) std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  }
  // A failed evaluation gives -1, which is no possible size, so it shows up as a mismatch instead
  // of an exception.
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
    // The process gets only the address of the list and the player reads the samples through it,
    // so the sound must outlive both. Static storage also lets the setup lambda use it without a
    // capture.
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
    // Taken after the player and graph are set up, so that a later difference comes from the
    // scheduled task alone.
    const int64_t before = protections(*c);
    const auto start = c->eval(
        "(define start (+ (now) 2048))"
        "(call-cpp-at-time start 0 *au:schedule-sound* (list player test:sound) (current-environment)) start");
    ASSERT_TRUE(start.has_value());
    // No block has run since the task was queued 2048 samples ahead, so the offline clock stands
    // still and the task is surely waiting.
    EXPECT_EQ(protections(*c), before + 2) << "the payload keeps its value and environment while it waits";
    runTo(p, std::stoull(*start) + 8192);
    if (!row.connected) {
      // The clock is now at least 8192 samples past the start, so the task itself has run. What
      // still holds the two protections is the slice, which nothing has pulled.
      EXPECT_EQ(protections(*c), before + 2) << "the slice waits in the player with its payload";
      ASSERT_EQ(c->eval("(au:clear-graph)").value_or("none"), "#t");
    }
    size_t heard = 0;
    // Counts only left channel frames: the right channel's -0.25 and silence never equal 0.5. The
    // value is exact in a float, so a plain comparison works as long as the sound arrives
    // unscaled.
    for (float s : tap.samples()) heard += s == 0.5f;
    EXPECT_EQ(heard, row.heard);
    // The release may need further rendering to come through, so each try steps the device on by
    // 256 samples, one block, and stops as soon as the count is back.
    for (int i = 0; i < 200 && protections(*c) != before; ++i) runTo(p, tlv::AUHost::now() + 256);
    EXPECT_EQ(protections(*c), before) << "the payload was released";
    // The client and the process go while the host still stands; the host goes at the end of the
    // iteration, before the tap it writes to, being declared after it.
    c.reset();
    processes.clear();
  }
}

TEST_F(ScheduleSoundTest, AnArrayObjectsSoundIsCopiedAndPlayedAndABadOneIsRefused) {
  // The messages are compared whole, so a change of wording in the program has to be repeated
  // here.
  const std::string outside =
      "*au:schedule-sound*: a buffer of the list lies outside the array's data objects, or is no channel of 32-bit "
      "floats; nothing was scheduled";
  // By this rule a list of two buffers takes 8 + 2 * 16 = 40 bytes, so the "cut" row's list has
  // 39.
  const std::string noList =
      "*au:schedule-sound*: element 0 is no audio buffer list (1 to 64 buffers, 16 bytes each after 8)";
  const std::string noElement =
      "*au:schedule-sound*: element 0 of the array must be a data object holding an audio buffer list";
  // `sound` is pasted into the expression that builds the payload, so it is evaluated in the
  // process before the task is queued.
  struct Row {
    const char* why;
    const char* sound;  // Scheme text of the payload's second element
    uint32_t frames;    // of the ramp heard; 0: nothing
    std::string error;  // the one error line; empty: none
  } rows[] = {
      {"list and samples apart: the ramp, whole", "(test:sound \"apart\" 1024 2)", 1024, ""},
      {"the samples after the list in element 0", "(test:sound \"together\" 1000 1)", 1000, ""},
      {"a number", "5", 0, "*au:schedule-sound*: the payload must be (node array-object)"},
      {"a data object, not an array", "(test:data 1 2 3)", 0,
       "*au:schedule-sound*: the sound must be an array object; nothing was scheduled"},
      {"an empty array", "(test:sound \"empty\" 0 0)", 0, noElement},
      {"element 0 a string", "(test:sound \"no-data\" 0 0)", 0, noElement},
      {"a list of no buffer", "(test:sound \"apart\" 16 0)", 0, noList},
      {"a list one byte short of its buffers", "(test:sound \"cut\" 16 2)", 0, noList},
      {"samples in memory the array does not hold", "(test:sound \"outside\" 16 2)", 0, outside},
      {"a buffer running one float past its data", "(test:sound \"beyond\" 16 2)", 0, outside},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    OutputTap tap(44100);
    auto host = std::make_unique<HostOver>("offline", 256, &tap);
    tlv::SchemeInterface* p = startProcess("sound objects", true, [](tlv::SchemeInterface& q) {
      q.addForeignFunc("test:protected", protected_count);
      q.addForeignFunc("test:data", test_data_object);
      q.addForeignFunc("test:sound", test_sound);
    });
    ASSERT_NE(p, nullptr);
    auto c = client(p);
    ASSERT_EQ(c->eval("(define player (au:make-node \"augn\" \"sspl\" \"appl\"))"
                      "(au:connect-node player 0 *au:output-node* 0) (au:update-graph)")
                  .value_or("none"),
              "#t");
    const int64_t before = protections(*c);
    // Drops what startup and graph building logged, so the error check below sees this row's lines
    // only.
    LogCapture::get().clear();
    const auto start = c->eval(std::string("(define start (+ (now) 512))"
                                           "(call-cpp-at-time start 0 *au:schedule-sound* (list player ") +
                               row.sound + ") (current-environment)) start");
    ASSERT_TRUE(start.has_value());
    // Stops at most 511 samples past the start, with a good part of the 1000 or 1024 frames still
    // to play.
    runTo(p, std::stoull(*start) + 256);
    // Sleeps without rendering, unlike the pointer test: the release must come while the sound is
    // unfinished, so it cannot depend on the slice having played. Refused payloads must be
    // released here too.
    for (int i = 0; i < 200 && protections(*c) != before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(protections(*c), before) << "the payload released once the task has run, while the sound plays";
    // Far enough for the longest sound to end, so that stray samples after it would be caught as
    // well.
    runTo(p, std::stoull(*start) + 4096);
    std::vector<std::string> errors;
    for (const auto& l : LogCapture::get().lines())
      if (l.style == CPPBridge::Style::error) errors.push_back(l.text);
    // Compares the whole vector: a refused row must log its one line and no other, and a row that
    // plays must log no error.
    EXPECT_EQ(errors, row.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{":ERROR: " + row.error + "\n"});
    // With a threshold of zero the ramp's quietest sample counts too; it starts at 1/1024 or
    // 1/1000, not at 0, so the number of peaks equals the number of frames.
    const auto peaks = tap.peaks(0.0f);
    ASSERT_EQ(peaks.size(), row.frames) << "the ramp's samples, and nothing else";
    for (uint32_t i = 0; i < row.frames; ++i) {
      // Positions are relative to the first peak, which checks that the ramp has no gap rather
      // than where it starts. A refused row has zero frames and never reaches `peaks[0]`.
      ASSERT_EQ(peaks[i].first, peaks[0].first + i) << "frame " << i;
      ASSERT_EQ(peaks[i].second, float(i + 1) / float(row.frames)) << "frame " << i;
    }
    c.reset();
    processes.clear();
  }
}

}  // namespace
}  // namespace tlv_test
