// Scheduled MIDI lands on its sample: talvoro on a private JACK server (dummy
// driver) as its audio device and its MIDI, at periods of 64, 256 and 512
// frames with blocks of the sample clock as long, and at 512 with blocks of
// 256 (two a cycle), sends notes scheduled on the sample clock, and a JACK
// client of the test hears each at the frame of its sample. Where the
// sample clock's zero lies on the server's frames is read from talvoro's own
// audio: a test unit's output steps up at a scheduled sample, exact to the
// sample as notes to our units are. Skipped without jackd.
// Thread: the test's; the capture's JACK process thread.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ostream>
#include <string>

#include "../SchemeInterface/TalvoroProgram.h"
#include "JackFrameCapture.h"
#include "JackServer.h"

namespace tlv_test {
namespace {

constexpr uint32_t RATE = 44100;
constexpr int NOTES = 200;
// Samples between notes: odd, so that over 200 notes the offsets within a
// cycle take every value of 64 and 256 frames and 200 of 512 (a tenth of a
// second, 4410, even, would take only even offsets, and need 20 s a period).
constexpr int SPACING = 441;
constexpr int LEAD = 22050;         // samples from "now" to the first note
constexpr int STEP_BEFORE = 4410;   // the audio's step comes this long before the first note
// Frames a MIDI message leaves after the audio of its sample: none, as both
// leave talvoro's clients in the cycle that holds the sample, and the test's
// client reads both in that cycle.
constexpr int64_t MIDI_AFTER_AUDIO = 0;

// The test unit's second output (its notes' levels) is the device's input,
// stepping up to 1 at the sample `step`; the notes follow on the virtual
// source. Answers the first note's sample.
std::string score(int64_t step) {
  return "(define probe (au:make-node \"aufx\" \"tprb\" \"TLVO\"))"
         "(au:connect-node probe 1 *au:output-node* 0)"
         "(au:update-graph)"
         "(define t0 (+ (now) " + std::to_string(LEAD) + "))"
         "(call-cpp-at-time (- t0 " + std::to_string(step) + ") 0 *note-start* (list probe 0 60 127 1)"
         " (current-environment))"
         "(let loop ((k 0))"
         "  (if (< k " + std::to_string(NOTES) + ")"
         "      (begin (call-cpp-at-time (+ t0 (* k " + std::to_string(SPACING) + ")) 0 *io:midi-out*"
         "               (list *io:midi-virtual-device* 9 0 (+ 20 (modulo k 100)) (+ 1 (quotient k 100)))"
         "               (current-environment))"
         "             (loop (+ k 1)))))"
         "t0";
}

struct Outcome {
  std::string failure;  // "" when every note landed on its frame
  uint32_t xruns = 0;   // cycles the server dropped from the audio's step to the last note
};

// A server's period and talvoro's block size (TLV_AUDIO_FRAMES).
struct Periods {
  uint32_t period, frames;
  const char* why;
};

void PrintTo(const Periods& p, std::ostream* os) { *os << p.period << " frames, blocks of " << p.frames; }

Outcome run_at(const Periods& p) {
  Outcome o;
  JackServer jack;
  if (const auto failure = jack.start(RATE, p.period)) return {*failure, 0};
  JackFrameCapture capture;
  if (!capture.open("tlvframes", 0.5f)) return {"the capture client did not open", 0};
  launch_options options;
  options.primary = base_port();
  options.utility = options.primary + 1;
  options.environment = {{"TLV_AUDIO_DRIVER", "jack"},
                         {"TLV_AUDIO_FRAMES", std::to_string(p.frames)},
                         {"TLV_PLUGIN_PATH", TLV_PROBE_PLUGIN_DIR}};
  struct stat st {};
  if (stat("/dev/snd/seq", &st) == 0) options.environment.push_back({"TLV_MIDI_BACKEND", "jack"});
  running_program program = launch(options);
  uint32_t xrunsBefore = 0;
  const auto finish = [&](const std::string& failure) {
    o.failure = failure.empty() ? "" : failure + "\n" + program.output();
    o.xruns = capture.xruns() - xrunsBefore;
    stop(program, SIGTERM);
    std::remove(program.output_path.c_str());
    return o;
  };
  auto c = connect_when_up(program, "primary process");
  if (c == nullptr || !c->reply().has_value()) return finish("talvoro did not serve");
  // The MIDI client opens first at start-up and takes the name; the audio
  // client's may be JACK's next ("Talvoro-01").
  const std::string midi = capture.findPort("^Talvoro.*:Talvoro Virtual Output$", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
  const std::string audio = capture.findPort("^Talvoro.*:outport 0$", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
  if (midi.empty() || audio.empty()) return finish("talvoro's JACK ports are missing");
  if (!capture.connectMidiFrom(midi) || !capture.connectAudioFrom(audio)) return finish("cannot connect to talvoro");

  xrunsBefore = capture.xruns();
  const std::string t0text = c->eval(score(STEP_BEFORE), std::chrono::seconds(20)).value_or("<no reply>");
  const int64_t t0 = std::atoll(t0text.c_str());
  if (t0 <= STEP_BEFORE) return finish("the score answered " + t0text);
  if (!capture.waitForMessages(NOTES, std::chrono::seconds(10))) return finish("not every note arrived");
  uint32_t stepFrame = 0;
  if (!capture.audioReached(&stepFrame)) return finish("the audio never stepped up");
  // The server's frame at the sample clock's zero.
  const uint32_t zero = stepFrame - uint32_t(t0 - STEP_BEFORE);
  const std::vector<JackFrameCapture::Heard> heard = capture.heard();
  std::string wrong;
  for (int k = 0; k < NOTES; k++) {
    const JackFrameCapture::Heard& h = heard[size_t(k)];
    const int64_t due = t0 + int64_t(k) * SPACING;
    const int64_t off = int64_t(int32_t(h.frame - zero - uint32_t(due))) - MIDI_AFTER_AUDIO;
    const bool bytes = h.length == 3 && h.bytes[0] == 0x90 && h.bytes[1] == 20 + k % 100 && h.bytes[2] == 1 + k / 100;
    if ((off != 0 || !bytes) && wrong.size() < 2000)
      wrong += "note " + std::to_string(k) + " (sample " + std::to_string(due) + "): " +
               (bytes ? "" : "other bytes, ") + std::to_string(off) + " frames off\n";
  }
  return finish(wrong);
}

// One period a test. A cycle the server drops (a machine too loaded for a
// server without real-time priority, mostly at 64 frames) can move its
// frames against the sample clock, which no sending can make up: a run that
// missed and saw one while the notes played is tried again; if every try
// did, the machine cannot show the timing and the test says so.
class JackTimingTest : public ::testing::TestWithParam<Periods> {};

TEST_P(JackTimingTest, ScheduledNotesLandOnTheirSamples) {
  if (!JackServer::available()) GTEST_SKIP() << "jackd is not installed";
  SCOPED_TRACE(GetParam().why);
  constexpr int TRIES = 3;
  Outcome o;
  for (int i = 0; i < TRIES; i++) {
    o = run_at(GetParam());
    if (o.failure.empty() || o.xruns == 0) break;
  }
  if (!o.failure.empty() && o.xruns > 0)
    GTEST_SKIP() << "the server dropped cycles (" << o.xruns << " in the last) in each of " << TRIES
                 << " runs: " << o.failure.substr(0, o.failure.find("\n\n"));
  EXPECT_EQ(o.failure, "");
}

// The name keeps its period's form where the blocks are as long.
INSTANTIATE_TEST_SUITE_P(
    Periods, JackTimingTest,
    ::testing::Values(Periods{64, 64, "blocks as long as the cycles"}, Periods{256, 256, "blocks as long as the cycles"},
                      Periods{512, 512, "blocks as long as the cycles"},
                      Periods{512, 256, "two blocks a cycle: a message due in the second goes out in its cycle too"}),
    [](const ::testing::TestParamInfo<Periods>& i) {
      const std::string name = "Frames" + std::to_string(i.param.period);
      return i.param.frames == i.param.period ? name : name + "Blocks" + std::to_string(i.param.frames);
    });

}  // namespace
}  // namespace tlv_test
