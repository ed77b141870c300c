// The host's note, MIDI, system-exclusive, bypass and parameter tasks from Scheme on the offline
// host, through both queues: where they land, what sends nothing, malformed
// payloads reported and released, cleared nodes, a process that ends.
// Thread: the test's (it renders the blocks); tasks on the queue thread
// (kind 0) or the render thread (kind 1).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../MIDIRouter/DataObjects.h"
#include "../SchemeInterface/ProcessFixture.h"
#include "HostCapture.h"
#include "ObjCBridge/BridgeInit.h"
#include "scheme/scheme.h"

namespace tlv_test {
namespace {

using tlv::AUHost;

// The system's own resources (its library defines list and the rest), found
// beside this file.
const std::filesystem::path RESOURCES = std::filesystem::path(__FILE__).parent_path() / "../../resources";

// The delays in the tables below count on this block size. From a clock on a block boundary, 511
// is the next block's last sample, 612 is sample 100 of the block after it, and 1124 (2 * 512 +
// 100) is sample 100 of the third.
constexpr int FRAMES = 512;
constexpr int KINDS[] = {0, 1};  // the main queue, the audio-unit queue

// The interpreter's protection entries: two for each payload alive.
cell* protections(scheme* sc, cell*) { return mk_integer(sc, static_cast<int64_t>(sc->protected_cells.size())); }

// "{t}" in an expected text stands for the row's due sample.
std::string with_time(std::string text, uint64_t t) {
  // Replaces every marker, searching again from the start each time. It ends because the digits
  // put in can't form a new marker; 3 is the marker's length.
  for (size_t at; (at = text.find("{t}")) != std::string::npos;) text.replace(at, 3, std::to_string(t));
  return text;
}

// One entry of the instrument's log as text: "90 60 100 @2148" for a MIDI
// message (status in hex, data bytes in decimal), "start #1 60 100 @t" and
// "stop #1 @t" for extended notes.
std::string entry_text(const TestInstrument::Received& r) {
  char line[96];
  // A zero status marks an extended note, and then data1, the pitch, tells a start from a stop. A
  // start with pitch 0 would therefore read as a stop, so the tests start notes only at pitches
  // above 0.
  if (r.status != 0)
    std::snprintf(line, sizeof line, "%02x %u %u @%llu", r.status, r.data1, r.data2,
                  static_cast<unsigned long long>(r.sampleTime));
  else if (r.data1 != 0)
    std::snprintf(line, sizeof line, "start #%u %u %u @%llu", r.instance, r.data1, r.data2,
                  static_cast<unsigned long long>(r.sampleTime));
  else
    std::snprintf(line, sizeof line, "stop #%u @%llu", r.instance, static_cast<unsigned long long>(r.sampleTime));
  return line;
}

// Gives each test its own offline host, a Scheme process with its client, and a graph whose
// instrument plays straight into the output. The clock moves only as far as run() renders, so a
// test can queue a task, look at the state while it waits, then render past its due sample and
// read the instrument's log, the tap and the error lines.
class NoteTasksTest : public ProcessTest {
 protected:
  void SetUp() override {
    tlv_bridge_init();     // data objects
    ProcessTest::SetUp();  // the log hooks after the bridge's: its object hooks stay
    copyResources(RESOURCES);
    host = std::make_unique<HostOver>("offline", FRAMES, &tap);
    // The lambda gives this process the two helpers the tests call from Scheme: test:protections
    // for the count of protection entries and test:data to build a data object from byte values. A
    // process started without it lacks them.
    p = startProcess("note tasks", true, [](tlv::SchemeInterface& q) {
      q.addForeignFunc("test:protections", protections);
      q.addForeignFunc("test:data", test_data_object);
    });
    ASSERT_NE(p, nullptr);
    c = client(p);
    // The node number is checked, not just read: later code asks for node 2 by number, here and in
    // the clearing test, and the ending process writes a literal 2 in its payloads.
    ASSERT_EQ(eval("(begin (define inst (au:make-node \"aumu\" \"test\" \"tlvt\")) inst)"), "2");
    ASSERT_EQ(eval("(begin (define mix (au:make-node \"aumx\" \"smxr\" \"appl\")) mix)"), "3");
    ASSERT_EQ(eval("(begin (au:connect-node inst 0 *au:output-node* 0) (au:update-graph))"), "#t");
    // This shared pointer keeps the unit alive on its own account, so inst stays valid even after
    // a test clears the graph and the host lets go of the node.
    held = AUHost::singleton.nodeUnit(2);
    inst = dynamic_cast<TestInstrument*>(held.get());
    ASSERT_NE(inst, nullptr);
    // Eight blocks move the clock on by 4096 samples, which leaves room for the row that is due
    // 1000 samples before now: its unsigned due time doesn't wrap below 0.
    ASSERT_TRUE(run(8));  // the clock well past 0, so a late task has a past to be due in
  }
  void TearDown() override {
    // The client goes before the process it was made for, and the host before the instrument held
    // here. Once held is reset, inst dangles and must not be used.
    c.reset();
    processes.clear();
    host.reset();
    held.reset();
    ProcessTest::TearDown();
  }
  // A missing reply becomes a text that no test expects, so it shows up as a plain mismatch
  // instead of an access to an empty optional.
  std::string eval(const std::string& text) { return c->eval(text).value_or("<no reply>"); }
  // A row's lines on their own: the host writes a line that repeats within
  // a second only once, so it forgets the earlier rows' lines first.
  void beginRow() {
    // The flush comes before the clear, so a line written by the flush can't be taken for the
    // coming row's.
    AUHost::singleton.flushRepeatedLines();
    LogCapture::get().clear();
  }
  bool run(int blocks) { return HostOver::host().runBlocks(uint64_t(blocks)); }
  // Queues `op` with its payload at sample `t` on queue `kind`.
  std::string schedule(uint64_t t, int kind, const std::string& op, const std::string& payload) {
    // The payload is Scheme source, evaluated as the request is made. For example, sample 4196,
    // kind 1, *note-on* and (list inst 0 60 100) give (call-cpp-at-time 4196 1 *note-on* (list
    // inst 0 60 100) (current-environment)). A reply of #t says the task was queued, not that it
    // has run or succeeded.
    return eval("(call-cpp-at-time " + std::to_string(t) + " " + std::to_string(kind) + " " + op + " " + payload +
                " (current-environment))");
  }
  // `from` is a receivedCount() taken before the step under test. The log is never emptied between
  // rows, so this is how a row sees only its own entries.
  std::vector<std::string> receivedSince(uint32_t from) {
    std::vector<std::string> out;
    for (uint32_t i = from; i < inst->receivedCount(); ++i) out.push_back(entry_text(inst->received(i)));
    return out;
  }
  // Lists each sample in [from, to) above the threshold with its position, counted on the host's
  // clock. The quietest impulse expected is 40/127, about 0.31, far above 1e-4; negative samples
  // are not listed.
  std::vector<std::pair<size_t, float>> peaksBetween(uint64_t from, uint64_t to) {
    std::vector<std::pair<size_t, float>> out;
    for (uint64_t s = from; s < to; ++s)
      if (tap.samples()[s] > 1e-4f) out.push_back({size_t(s), tap.samples()[s]});
    return out;
  }
  // Keeps the error lines in the order they were logged and drops other styles, so ordinary output
  // can't upset the exact comparisons in the tests.
  std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (const auto& l : LogCapture::get().lines())
      if (l.style == CPPBridge::Style::error) out.push_back(l.text);
    return out;
  }
  // Waits (a bounded number of round trips) until the payloads released on
  // the queue or render thread have given their protection back.
  std::string protectionsBackTo(const std::string& baseline) {
    // The last count read is returned whether or not it got back to the baseline. The caller
    // compares it, so a payload that is never released fails with the actual number after 200
    // tries, a millisecond apart, rather than hanging.
    std::string now;
    for (int i = 0; i < 200 && now != baseline; ++i) {
      now = eval("(test:protections)");
      if (now != baseline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return now;
  }

  // Declared before the host, which is given its address, so that it is also destroyed after it.
  OutputTap tap{1 << 20};
  std::unique_ptr<HostOver> host;
  tlv::SchemeInterface* p = nullptr;
  std::unique_ptr<EvalClient> c;
  std::shared_ptr<tlv::au::Unit> held;
  TestInstrument* inst = nullptr;  // held above
};

// Each row runs on both queues and is checked four ways: the reply to the request, the
// instrument's log with the time the message carried, the impulse in the rendered output, and the
// error lines.
TEST_F(NoteTasksTest, EachMessageReachesTheUnitAtItsDueSampleAndLandsThere) {
  struct row {
    const char* op;
    const char* payload;                // after the node
    // Signed, because one row is due in the past.
    int64_t delay;                      // the due sample, from the clock when queued
    std::vector<std::string> received;  // what the instrument logs ({t}: the due sample)
    int64_t landsAt;                    // its impulse, from the clock when queued; -1: none
    // The velocity divided by 127, so 100 gives about 0.787 and 127 gives 1.
    float amplitude;
    const char* why;
    const char* error = "";  // the refusal's line, if any
  };
  // Two kinds of refusal are told apart: a note's pitch or velocity out of range, or 0, sends
  // nothing and logs nothing, while a bad channel logs an error. Channel 112 matters because it is
  // 0x70, and 0x90 | 0x70 is 0xF0. For *au:midi* the status is the type in the high four bits and
  // the channel in the low four: 11 and 2 give 0xb2, 14 and 15 give 0xef.
  const row rows[] = {
      {"*note-on*", "0 60 100", 100, {"90 60 100 @{t}"}, 100, 100 / 127.0f, "100 samples into the next block"},
      {"*note-on*", "0 60 90", 0, {"90 60 90 @{t}"}, 0, 90 / 127.0f, "the next block's first sample"},
      {"*note-on*", "0 60 80", 511, {"90 60 80 @{t}"}, 511, 80 / 127.0f, "its last sample"},
      {"*note-on*", "0 60 70", 612, {"90 60 70 @{t}"}, 612, 70 / 127.0f, "a block ahead: the unit holds it"},
      {"*note-on*", "0 60 60", 1124, {"90 60 60 @{t}"}, 1124, 60 / 127.0f, "two blocks ahead"},
      {"*note-on*", "0 60 50", -1000, {"90 60 50 @{t}"}, 0, 50 / 127.0f, "late: its own time, played at once"},
      {"*note-on*", "3 61 127", 200, {"93 61 127 @{t}"}, 200, 1.0f, "channel 3"},
      {"*note-on*", "15 62 40", 200, {"9f 62 40 @{t}"}, 200, 40 / 127.0f, "channel 15"},
      {"*note-on*", "0 60 0", 100, {}, -1, 0, "velocity 0: nothing sent"},
      {"*note-on*", "0 0 100", 100, {}, -1, 0, "pitch 0: nothing sent"},
      {"*note-on*", "0 128 100", 100, {}, -1, 0, "pitch 128: nothing sent"},
      {"*note-on*", "0 60 128", 100, {}, -1, 0, "velocity 128: nothing sent"},
      {"*note-on*", "0 -60 100", 100, {}, -1, 0, "a negative pitch: nothing sent"},
      {"*note-on*", "16 60 100", 100, {}, -1, 0, "channel 16: refused, nothing sent", "*note-on*: the channel must be from 0 to 15, not 16"},
      {"*note-on*", "112 60 100", 100, {}, -1, 0, "channel 112 (a system-exclusive status): refused",
       "*note-on*: the channel must be from 0 to 15, not 112"},
      {"*note-off*", "-1 60", 300, {}, -1, 0, "a negative channel: refused", "*note-off*: the channel must be from 0 to 15, not -1"},
      {"*au:midi*", "7 0 1 2", 50, {}, -1, 0, "type 7 is no status: refused", "*au:midi*: type must be 8..15, channel 0..15 and both data bytes 0..127"},
      {"*au:midi*", "11 16 7 100", 50, {}, -1, 0, "channel 16: refused", "*au:midi*: type must be 8..15, channel 0..15 and both data bytes 0..127"},
      {"*au:midi*", "11 0 128 100", 50, {}, -1, 0, "a data byte past 127: refused", "*au:midi*: type must be 8..15, channel 0..15 and both data bytes 0..127"},
      {"*note-off*", "2 60", 300, {"82 60 0 @{t}"}, -1, 0, "a note-off: velocity 0, no impulse"},
      {"*note-off*", "0 0", 300, {}, -1, 0, "pitch 0: nothing sent"},
      {"*au:midi*", "11 2 7 100", 50, {"b2 7 100 @{t}"}, -1, 0, "type 11 on channel 2: a controller, 0xb2"},
      {"*au:midi*", "9 1 64 127", 50, {"91 64 127 @{t}"}, 50, 1.0f, "type 9: a note-on, played"},
      {"*au:midi*", "14 15 0 64", 50, {"ef 0 64 @{t}"}, -1, 0, "pitch bend on channel 15"},
  };
  for (int kind : KINDS) {
    for (const row& r : rows) {
      SCOPED_TRACE(std::string(r.why) + (kind == 1 ? " (audio-unit queue)" : " (main queue)"));
      beginRow();
      const uint64_t base = AUHost::now();
      // A negative delay is converted to unsigned and the sum wraps back to the right value: 4096
      // and -1000 give 3096. This needs a clock of at least 1000.
      const uint64_t due = base + r.delay;
      const uint32_t before = inst->receivedCount();
      ASSERT_EQ(schedule(due, kind, r.op, std::string("(list inst ") + r.payload + ")"), "#t");
      // Three blocks are 1536 samples, enough for the furthest row at 1124.
      ASSERT_TRUE(run(3));
      std::vector<std::string> want;
      for (const std::string& w : r.received) want.push_back(with_time(w, due));
      EXPECT_EQ(receivedSince(before), want);
      // The window covers all that was rendered for this row, so an impulse at a wrong place or a
      // second one is caught too.
      const auto peaks = peaksBetween(base, base + 3 * FRAMES);
      if (r.landsAt < 0) {
        // The text after << is evaluated only when the check fails, so front() is never called on
        // an empty vector; the same holds for the errors below.
        EXPECT_TRUE(peaks.empty()) << peaks.front().first;
      } else {
        // Must be an ASSERT: the next lines index the first peak.
        ASSERT_EQ(peaks.size(), 1u);
        // For the late row this differs from the logged time: the log shows the due sample 1000
        // before base, the sound starts at base itself.
        EXPECT_EQ(peaks[0].first, size_t(base + r.landsAt));
        EXPECT_NEAR(peaks[0].second, r.amplitude, 1e-6);
      }
      if (*r.error == '\0')
        EXPECT_TRUE(errors().empty()) << errors().front();
      else
        EXPECT_EQ(errors(), std::vector<std::string>{":ERROR: " + std::string(r.error) + "\n"});
    }
  }
}

// The bytes in the payloads are decimal: 240 is F0, 247 is F7 and 67 is 43 in hex. Refused
// messages are held to the same release rule as delivered ones.
TEST_F(NoteTasksTest, ASystemExclusiveDataObjectReachesTheUnitByteForByteOrIsRefused) {
  const std::string framing = "*au:sysex*: a system-exclusive message runs from F0 to F7; nothing was sent";
  struct row {
    const char* payload;
    Bytes received;     // the instrument's one message; empty: none
    std::string error;  // the one error line; empty: none
    const char* why;
  };
  const row rows[] = {
      {"(list inst (test:data 240 67 16 0 127 247))", {0xF0, 0x43, 0x10, 0x00, 0x7F, 0xF7}, "", "whole, as it is"},
      {"(list inst (test:data 240 247))", {0xF0, 0xF7}, "", "no body: the unit judges it"},
      {"(list inst (test:data 240 67 16))", {}, framing, "no F7 at the end"},
      {"(list inst (test:data 67 16 247))", {}, framing, "no F0 at the start"},
      {"(list inst (test:data 247))", {}, framing, "one byte"},
      {"(list inst (test:data))", {}, "*au:sysex*: the data object is empty; nothing was sent", "empty"},
      {"(list inst \"F0 F7\")", {}, "*au:sysex*: the message must be a data object; nothing was sent", "a string"},
      {"(list inst)", {}, "*au:sysex*: the payload must be (node data-object)", "no data"},
      {"(list *au:output-node* (test:data 240 1 247))", {}, "Error sending MIDI Sys Ex Message: -10879",
       "the output unit is no instrument"},
  };
  // Read before anything is queued; each row must come back to this count, so one row's leak can't
  // pass unseen.
  const std::string baseline = eval("(test:protections)");
  for (int kind : KINDS) {
    for (const row& r : rows) {
      SCOPED_TRACE(std::string(r.why) + (kind == 1 ? " (audio-unit queue)" : " (main queue)"));
      beginRow();
      // The instrument's list grows across rows and queues, so a row is judged by how much it
      // adds.
      const size_t before = inst->sysExReceived().size();
      ASSERT_EQ(schedule(AUHost::now() + 100, kind, "*au:sysex*", r.payload), "#t");
      ASSERT_TRUE(run(3));
      const auto got = inst->sysExReceived();
      EXPECT_EQ(got.size(), before + (r.received.empty() ? 0 : 1));
      // The EXPECT above doesn't stop the test, so back() is guarded against a list that did not
      // grow.
      if (!r.received.empty() && got.size() > before) {
        EXPECT_EQ(got.back(), r.received);
      }
      EXPECT_EQ(errors(), r.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{":ERROR: " + r.error + "\n"});
      EXPECT_EQ(protectionsBackTo(baseline), baseline) << "the payload released";
    }
  }
}

// Two starts share id 7 at pitches 60 and 62. The stop names pitch 60 yet must end instance 2, the
// later one, which shows that the id picks the note and not the pitch; instance 1 gets no stop.
TEST_F(NoteTasksTest, ANoteIdStartedTwiceKeepsItsSecondInstanceAndOneStopStopsOnlyThat) {
  for (int kind : KINDS) {
    SCOPED_TRACE(kind == 1 ? "audio-unit queue" : "main queue");
    // A fresh instrument for each queue: its instances count from 1.
    const std::string made = eval("(begin (set! inst (au:make-node \"aumu\" \"test\" \"tlvt\")) inst)");
    // The reply to au:make-node is the node's number. Scheme's inst now names this new node, while
    // the fixture's C++ inst still points to the first, so the log is read through `fresh`; `unit`
    // keeps that alive.
    auto unit = AUHost::singleton.nodeUnit(std::stoi(made));
    auto* fresh = dynamic_cast<TestInstrument*>(unit.get());
    ASSERT_NE(fresh, nullptr);
    const uint64_t t = AUHost::now();
    ASSERT_EQ(schedule(t + 10, kind, "*note-start*", "(list inst 0 60 100 7)"), "#t");
    ASSERT_EQ(schedule(t + 20, kind, "*note-start*", "(list inst 0 62 90 7)"), "#t");
    ASSERT_EQ(schedule(t + 30, kind, "*note-stop*", "(list inst 0 60 7)"), "#t");
    ASSERT_TRUE(run(2));
    std::vector<std::string> got;
    for (uint32_t i = 0; i < fresh->receivedCount(); ++i) got.push_back(entry_text(fresh->received(i)));
    EXPECT_EQ(got,
              (std::vector<std::string>{with_time("start #1 60 100 @{t}", t + 10),
                                        with_time("start #2 62 90 @{t}", t + 20), with_time("stop #2 @{t}", t + 30)}));
  }
}

TEST_F(NoteTasksTest, TheOutputNodeHasNoNoteMapAndIsNoInstrument) {
  struct row {
    const char* op;
    const char* payload;
    // A null pointer means that no error line may appear at all.
    const char* error;  // the one error line, or none
    const char* why;
  };
  const row rows[] = {
      {"*note-start*", "(list *au:output-node* 0 60 100 1)", nullptr, "no note map: nothing sent"},
      {"*note-stop*", "(list *au:output-node* 0 60 1)", nullptr, "no note map: nothing sent"},
      {"*note-on*", "(list *au:output-node* 0 60 100)", ":ERROR: Error sending MIDI Event: -10879,invalid property\n",
       "a note-on reaches the unit, which refuses it"},
  };
  for (int kind : KINDS) {
    for (const row& r : rows) {
      SCOPED_TRACE(std::string(r.why) + (kind == 1 ? " (audio-unit queue)" : " (main queue)"));
      beginRow();
      ASSERT_EQ(schedule(AUHost::now() + 100, kind, r.op, r.payload), "#t");
      ASSERT_TRUE(run(3));
      EXPECT_EQ(errors(), r.error ? std::vector<std::string>{r.error} : std::vector<std::string>{});
    }
  }
}

// Follows the count of one repeated line through a full cycle: first failure written, the next
// ones only counted, the count written once the interval is over, then a new failure counted
// against that later line.
TEST_F(NoteTasksTest, ABurstOfOneFailureWritesItsLineOnceAndThenHowOftenItCame) {
  const std::string line = ":ERROR: Error sending MIDI Event: -10879,invalid property";
  const std::string baseline = eval("(test:protections)");
  for (int kind : KINDS) {
    SCOPED_TRACE(kind == 1 ? "audio-unit queue" : "main queue");
    beginRow();
    // The thousand tasks are queued in a single request and share one due sample, so their
    // failures fall together well inside one interval. The loop's value, 1000, confirms that it
    // ran to the end.
    const std::string burst = "(let loop ((i 0)) (if (< i 1000) (begin (call-cpp-at-time " +
                              std::to_string(AUHost::now() + 100) + " " + std::to_string(kind) +
                              " *note-on* (list *au:output-node* 0 60 100) (current-environment)) (loop (+ i 1))) i))";
    ASSERT_EQ(eval(burst), "1000");
    ASSERT_TRUE(run(3));
    EXPECT_EQ(errors(), std::vector<std::string>{line + "\n"}) << "one line for the thousand failures";
    // The division rounds down, so one block is added to get past the interval. With an interval
    // of 44100 samples, say, 86 + 1 blocks make 44544.
    ASSERT_TRUE(run(int(AUHost::REPEAT_INTERVAL / FRAMES) + 1));
    // The first failure had its own line, which leaves 999 of the 1000 for the count.
    EXPECT_EQ(errors(), (std::vector<std::string>{line + "\n", line + " (999 more since the last report)\n"}))
        << "the count once its second has passed";
    ASSERT_EQ(schedule(AUHost::now() + 100, kind, "*note-on*", "(list *au:output-node* 0 60 100)"), "#t");
    ASSERT_TRUE(run(3));
    // The count line starts a new interval of its own, so this failure adds no line yet and comes
    // out below as "1 more".
    EXPECT_EQ(errors().size(), 2u) << "within a second of the count line: counted again";
    ASSERT_TRUE(run(int(AUHost::REPEAT_INTERVAL / FRAMES) + 1));
    EXPECT_EQ(errors().back(), line + " (1 more since the last report)\n");
    EXPECT_EQ(protectionsBackTo(baseline), baseline) << "every payload released";
  }
}

// The rows cover wrong types, short lists and a payload that is no list. Each must give one line
// naming the expected form, send nothing and still release its payload.
TEST_F(NoteTasksTest, AMalformedPayloadIsReportedAndReleased) {
  struct row {
    const char* op;
    const char* payload;
    const char* error;
    const char* why;
  };
  const row rows[] = {
      {"*note-on*", "(list inst 0 \"sixty\" 100)",
       ":ERROR: *note-on*: the payload must be (node channel pitch velocity)\n", "a string pitch"},
      {"*note-on*", "(list inst 0 60)", ":ERROR: *note-on*: the payload must be (node channel pitch velocity)\n",
       "too short"},
      {"*note-on*", "(list 'inst 0 60 100)", ":ERROR: *note-on*: the payload must be (node channel pitch velocity)\n",
       "a symbol for the node"},
      {"*note-on*", "60", ":ERROR: *note-on*: the payload must be (node channel pitch velocity)\n", "no list"},
      {"*note-off*", "(list inst 0)", ":ERROR: *note-off*: the payload must be (node channel pitch)\n", "too short"},
      {"*note-start*", "(list inst 0 60 100)",
       ":ERROR: *note-start*: the payload must be (node channel pitch velocity note-id)\n", "no note id"},
      {"*note-stop*", "(list inst 0 60 \"seven\")",
       ":ERROR: *note-stop*: the payload must be (node channel pitch note-id)\n", "a string note id"},
      {"*au:midi*", "(list inst 11 2 7)", ":ERROR: *au:midi*: the payload must be (node type channel data1 data2)\n",
       "no second data byte"},
      {"*au:set-param*", "(list mix 0 1 0)",
       ":ERROR: *au:set-param*: the payload must be (node parameter-id scope element value)\n", "no value"},
      {"*au:set-bypass*", "(list mix)", ":ERROR: *au:set-bypass*: the payload must be (node flag)\n", "no flag"},
  };
  const std::string baseline = eval("(test:protections)");
  for (int kind : KINDS) {
    for (const row& r : rows) {
      SCOPED_TRACE(std::string(r.why) + " " + r.op + (kind == 1 ? " (audio-unit queue)" : " (main queue)"));
      beginRow();
      const uint32_t before = inst->receivedCount();
      ASSERT_EQ(schedule(AUHost::now() + 100, kind, r.op, r.payload), "#t");
      // Has to be read before the blocks are rendered: the task is due 100 samples on, so its
      // payload is still held here, and running it gives the protection back.
      EXPECT_NE(eval("(test:protections)"), baseline) << "the queued payload is protected";
      ASSERT_TRUE(run(3));
      EXPECT_EQ(errors(), std::vector<std::string>{r.error});
      EXPECT_EQ(inst->receivedCount(), before) << "nothing sent";
      EXPECT_EQ(protectionsBackTo(baseline), baseline) << "both protection entries given back";
    }
  }
}

// These rows depend on their order, since each starts from the state the last one left. The bypass
// value 1 proves something only because the row before left bypass on, and the refused 1.5 must
// leave the 0.5 that an earlier row set.
TEST_F(NoteTasksTest, BypassAndParametersOfAMixerLand) {
  // The mixer renders (its timed changes land in its render): the instrument
  // through it to the output.
  ASSERT_EQ(eval("(begin (au:disconnect-node *au:output-node* 0) (au:connect-node inst 0 mix 0) "
                 "(au:connect-node mix 0 *au:output-node* 0) (au:update-graph))"),
            "#t");
  struct row {
    const char* op;
    const char* payload;
    int kind;
    // A Scheme expression that reads the value back from the unit after the task has run; `reply`
    // is its printed form.
    const char* check;
    const char* reply;
    const char* error;
    const char* why;
  };
  const row rows[] = {
      {"*au:set-bypass*", "(list mix #t)", 0, "(au:get-bypass mix)", "#t", nullptr, "bypassed"},
      {"*au:set-bypass*", "(list mix #f)", 1, "(au:get-bypass mix)", "#f", nullptr, "and back, on the render thread"},
      {"*au:set-bypass*", "(list mix #t)", 1, "(au:get-bypass mix)", "#t", nullptr, "bypassed on the render thread"},
      {"*au:set-bypass*", "(list mix 1)", 0, "(au:get-bypass mix)", "#f", nullptr, "only #t turns it on"},
      {"*au:set-param*", "(list mix 0 1 0 0.5)", 0, "(au:get-param mix 0 1 0)", "0.500000", nullptr, "bus 0's volume"},
      {"*au:set-param*", "(list mix 1 1 3 -0.5)", 1, "(au:get-param mix 1 1 3)", "-0.500000", nullptr,
       "bus 3's pan, on the render thread"},
      {"*au:set-param*", "(list mix 0 2 0 0.25)", 1, "(au:get-param mix 0 2 0)", "0.250000", nullptr,
       "the master volume"},
      {"*au:set-param*", "(list mix 0 1 0 1.5)", 0, "(au:get-param mix 0 1 0)", "0.500000",
       ":ERROR: Error setting AudioUnit param\n", "out of range: refused, the value stays"},
      {"*au:set-param*", "(list mix 0 1 0 1.5)", 1, "(au:get-param mix 0 1 0)", "0.500000",
       ":ERROR: Error setting AudioUnit param\n", "refused on the render thread"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    beginRow();
    ASSERT_EQ(schedule(AUHost::now() + 100, r.kind, r.op, r.payload), "#t");
    // Rendering comes before the read-back because a timed change takes effect only in the mixer's
    // own render.
    ASSERT_TRUE(run(3));
    EXPECT_EQ(eval(r.check), r.reply);
    EXPECT_EQ(errors(), r.error ? std::vector<std::string>{r.error} : std::vector<std::string>{});
  }
}

TEST_F(NoteTasksTest, TasksForNodesThatWereClearedSendNothing) {
  const uint32_t before = inst->receivedCount();
  for (int kind : KINDS) {
    for (int i = 0; i < 20; ++i) {
      // The due samples run from 200 to 2104 past the clock, all in the future when the graph is
      // cleared and all within the ten blocks rendered afterwards. A task that survived would
      // therefore have had its chance to run.
      const uint64_t t = AUHost::now() + 200 + 100 * uint64_t(i);
      ASSERT_EQ(schedule(t, kind, "*note-on*", "(list inst 0 60 100)"), "#t");
      ASSERT_EQ(schedule(t + 1, kind, "*note-off*", "(list inst 0 60)"), "#t");
      ASSERT_EQ(schedule(t + 2, kind, "*note-start*", "(list inst 0 60 100 1)"), "#t");
      ASSERT_EQ(schedule(t + 3, kind, "*note-stop*", "(list inst 0 60 1)"), "#t");
      ASSERT_EQ(schedule(t + 4, kind, "*au:midi*", "(list inst 11 0 7 100)"), "#t");
    }
  }
  ASSERT_EQ(eval("(au:clear-graph)"), "#t");
  ASSERT_FALSE(AUHost::singleton.nodeUnit(2)) << "the instrument's node is gone";
  ASSERT_TRUE(run(10));
  // Reading the count is still valid here only because the fixture holds the unit itself.
  EXPECT_EQ(inst->receivedCount(), before) << "nothing reached the unit the graph let go of";
  // Empty queues show that the tasks are gone and not merely waiting.
  EXPECT_EQ(HostOver::host().mainQueueSize(), 0u);
  EXPECT_EQ(HostOver::host().audioUnitQueueSize(), 0u);
}

TEST_F(NoteTasksTest, AClearTakesTheNotesQueuedBeforeItAndANoteQueuedRightAfterStillSounds) {
  const std::string baseline = eval("(test:protections)");
  for (int kind : KINDS) {
    SCOPED_TRACE(kind == 1 ? "audio-unit queue" : "main queue");
    const uint64_t due = AUHost::now() + 100;
    const uint32_t before = inst->receivedCount();
    ASSERT_EQ(schedule(due, kind, "*note-on*", "(list inst 0 61 100)"), "#t");
    // A second note well after the first, so the clear is seen to take later tasks as well; at
    // 1100 samples on, it would still sound within the four blocks rendered.
    ASSERT_EQ(schedule(due + 1000, kind, "*note-on*", "(list inst 0 63 100)"), "#t");
    // The clear and the new note go in one request, with no block rendered between them, and the
    // new note has the same due sample as a cleared one. A clear that took effect late would
    // remove pitch 62 too; one that missed something would let 61 or 63 through.
    ASSERT_EQ(eval("(begin (sys:clear-scheduler) (call-cpp-at-time " + std::to_string(due) + " " +
                   std::to_string(kind) + " *note-on* (list inst 0 62 100) (current-environment)))"),
              "#t");
    ASSERT_TRUE(run(4));
    EXPECT_EQ(receivedSince(before), std::vector<std::string>{with_time("90 62 100 @{t}", due)});
    const auto peaks = peaksBetween(due - 100, due + 2000);
    ASSERT_EQ(peaks.size(), 1u);
    EXPECT_EQ(peaks[0].first, size_t(due));
    EXPECT_EQ(protectionsBackTo(baseline), baseline) << "the cleared payloads released";
  }
}

TEST_F(NoteTasksTest, AProcessThatEndsLeavesNoTaskBehind) {
  tlv::SchemeInterface* q = startProcess("ending", true);
  ASSERT_NE(q, nullptr);
  auto other = client(q);
  // A hundred blocks ahead, so nothing comes due while the queue sizes are compared.
  const uint64_t far = AUHost::now() + 100 * FRAMES;
  const size_t mainBefore = HostOver::host().mainQueueSize(), unitBefore = HostOver::host().audioUnitQueueSize();
  for (int kind : KINDS) {
    ASSERT_EQ(schedule(far, kind, "*note-on*", "(list inst 0 60 100)"), "#t") << "the staying process's";
    // The node is the literal 2 because inst was defined only in the other process. One payload
    // serves all five operations, whatever form each expects, since these tasks must never run.
    for (const char* op : {"*note-on*", "*note-off*", "*au:midi*", "*au:set-param*", "*au:sysex*"}) {
      const std::string request = "(call-cpp-at-time " + std::to_string(far) + " " + std::to_string(kind) + " " + op +
                                  " (list 2 0 60 100 1) (current-environment))";
      ASSERT_EQ(other->eval(request).value_or("<no reply>"), "#t") << op;
    }
  }
  // One task from the staying process and five from the ending one, on each queue.
  EXPECT_EQ(HostOver::host().mainQueueSize(), mainBefore + 6);
  EXPECT_EQ(HostOver::host().audioUnitQueueSize(), unitBefore + 6);
  other.reset();
  // Erasing the entry destroys the process, so q must not be used after this. Its client was
  // released first.
  processes.erase(std::remove_if(processes.begin(), processes.end(), [&](const auto& x) { return x.get() == q; }),
                  processes.end());
  EXPECT_EQ(HostOver::host().mainQueueSize(), mainBefore + 1) << "only the staying process's task";
  EXPECT_EQ(HostOver::host().audioUnitQueueSize(), unitBefore + 1);
  const uint32_t received = inst->receivedCount();
  // The notes are due at the first sample of the 101st block: 100 * 512 = 51200 samples after the
  // clock was read.
  ASSERT_TRUE(run(101));
  // Two equal entries, one from each queue, because both tasks have the same due sample.
  EXPECT_EQ(receivedSince(received),
            (std::vector<std::string>{with_time("90 60 100 @{t}", far), with_time("90 60 100 @{t}", far)}))
      << "the staying process's tasks still run";
}

}  // namespace
}  // namespace tlv_test
