// Capture, speech and input in the talvoro program: over TCP to headless
// talvoro on the null device, a synth note through the mixer captured and
// read back by ffprobe, sndfile-info and sox; the refusals and the kinds
// by extension; two processes starting at once; "hello world" spoken ahead
// of time, in the null device's tap and in a capture; talvoro-render's
// capture whole; on a JACK server's dummy device at 48 kHz a 44100 Hz
// capture of the right length, and jack_metro's clicks through the
// device input.
// Thread: the test's; the talvoro programs and JACK's are processes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../SchemeInterface/TalvoroProgram.h"
#include "JackServer.h"
#include "SoundFiles.h"

namespace tlv_test {
namespace {

using namespace std::chrono_literals;

// A synth note sounding through the mixer, from a tenth of a second on.
const char* const NOTE = R"(
(define synth (au:make-node "aumu" "dls " "appl"))
(define mixer (au:make-node "aumx" "smxr" "appl"))
(au:connect-node synth 0 mixer 0)
(au:connect-node mixer 0 *au:output-node* 0)
(au:update-graph)
(call-cpp-at-time (+ (now) 4410) 0 *note-on* (list synth 0 60 110) (current-environment))
)";

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// A field of a tool's "name: value" lines, or "" without it.
std::string field(const std::string& text, const std::string& name) {
  const size_t at = text.find(name);
  if (at == std::string::npos) return "";
  size_t from = text.find(':', at + name.size());
  if (from == std::string::npos) return "";
  from = text.find_first_not_of(" \t", from + 1);
  return text.substr(from, text.find('\n', from) - from);
}

class TalvoroCapture : public ::testing::Test {
 protected:
  void SetUp() override { dir = make_dir(); }
  void TearDown() override {
    if (program.alive()) stop(program, SIGTERM);
    std::filesystem::remove_all(dir);
  }
  static std::filesystem::path make_dir() {
    char pattern[] = "/tmp/tlv-capture-talvoro-XXXXXX";
    return mkdtemp(pattern);
  }
  std::string file(const std::string& name) const { return (dir / name).string(); }

  // talvoro on the null device (or as `environment` says), its primary
  // process connected; false with its output otherwise.
  ::testing::AssertionResult start(std::vector<std::pair<std::string, std::string>> environment = {}) {
    const int base = base_port();
    launch_options o;
    o.primary = base;
    o.utility = base + 1;
    o.environment = std::move(environment);
    program = launch(o);
    primary = connect_when_up(program, "primary process");
    if (primary == nullptr || !primary->reply(30s).has_value())
      return ::testing::AssertionFailure() << "talvoro did not come up: " << program.output();
    return ::testing::AssertionSuccess();
  }
  std::string eval(EvalClient& c, const std::string& text) { return c.eval(text, 20s).value_or("(no reply)"); }
  std::string eval(const std::string& text) { return eval(*primary, text); }
  // Waits until the program's output holds `line` `count` times.
  bool logged(const std::string& line, int count = 1) {
    for (int i = 0; i < 250; ++i) {
      const std::string out = program.output();
      int n = 0;
      for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++n;
      if (n >= count) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // Sleeps until the program's clock passes `sample`.
  void waitForSample(uint64_t sample) {
    for (int i = 0; i < 1000; ++i) {
      if (std::stoull("0" + eval("(now)")) > sample) return;
      std::this_thread::sleep_for(20ms);
    }
  }

  std::filesystem::path dir;
  running_program program;
  std::unique_ptr<EvalClient> primary;
};

// The issue's table, in order, on one running talvoro.
TEST_F(TalvoroCapture, TheCaptureTableOverTcp) {
  ASSERT_TRUE(start());
  ASSERT_EQ(eval(NOTE).find("::"), std::string::npos);
  const std::string a = file("a.aif");
  EXPECT_EQ(eval("(au:start-audio-capture " + quoted(a) + " 1)"), "#t");
  EXPECT_EQ(eval("(au:start-audio-capture " + quoted(file("second.aif")) + " 1)"), "#f");
  EXPECT_TRUE(logged("Stop Current Dump Before Starting New Dump!"));
  std::this_thread::sleep_for(400ms);  // the note sounds meanwhile
  EXPECT_EQ(eval("(au:stop-audio-capture)"), "#t");
  EXPECT_EQ(eval("(au:stop-audio-capture)"), "#f") << "nothing runs any more";
  {
    SCOPED_TRACE("the AIFF as three tools read it");
    const Probe p = probe(a);
    EXPECT_EQ(p.codec + " " + std::to_string(p.rate) + " " + std::to_string(p.channels) + " " + p.format,
              "pcm_s16be 44100 1 aiff");
    const std::string info = command_output("sndfile-info " + a + " 2>&1");
    const std::string stat = command_output("sox " + a + " -n stat 2>&1");
    const Sound s = read_sound(a);
    EXPECT_GT(s.length(), 44100 * 3 / 10);
    EXPECT_EQ(field(info, "Frames"), std::to_string(s.length())) << info;
    EXPECT_EQ(field(info, "Sample Rate"), "44100");
    EXPECT_EQ(std::stoll("0" + field(stat, "Samples read")), s.length()) << stat;
    EXPECT_GT(std::stod("0" + field(stat, "Maximum amplitude")), 0.01) << "the note: " << stat;
    EXPECT_GT(s.sounding(), 44100 / 10);
  }
  const struct {
    std::string request;
    std::string reply;
    std::string line;
    const char* why;
  } refusals[] = {
      {"(au:start-audio-capture " + quoted(a) + " 1)", "#f", "This file already exists", "the same path again"},
      {"(au:start-audio-capture " + quoted(file("no/such/folder.aif")) + " 1)", "#f", "Error Creating New File",
       "a missing folder"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(eval(r.request), r.reply);
    EXPECT_TRUE(logged(r.line));
  }
  const struct {
    const char* name;
    const char* codec;
    int channels;
    const char* format;
    const char* brand;
    const char* why;
  } kinds[] = {
      {"b.m4a", "aac", 2, "mov,mp4,m4a,3gp,3g2,mj2", "M4A ", "MPEG-4 audio"},
      {"c.aac", "aac", 2, "aac", "", "ADTS"},
      {"d.AAC", "pcm_s16be", 2, "aiff", "", "the extension's case matters: AIFF"},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(std::string(k.name) + ": " + k.why);
    ASSERT_EQ(eval("(au:start-audio-capture " + quoted(file(k.name)) + ")"), "#t");
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(eval("(au:stop-audio-capture)"), "#t");
    const Probe p = probe(file(k.name));
    EXPECT_EQ(p.codec, k.codec);
    EXPECT_EQ(p.rate, 44100);
    EXPECT_EQ(p.channels, k.channels);
    EXPECT_EQ(p.format, k.format);
    EXPECT_EQ(p.brand, k.brand);
    EXPECT_GT(p.duration, 0.1);
  }
  EXPECT_EQ(eval("(+ 1 2)"), "3");
  EXPECT_EQ(program.output().find("dropped"), std::string::npos) << "the null device's captures drop nothing";
}

// The primary and the utility process start captures at the same moment,
// round after round: exactly one answers #t each time.
TEST_F(TalvoroCapture, TwoProcessesStartingAtOnceOneWins) {
  ASSERT_TRUE(start());
  auto utility = connect_when_up(program, "utility process");
  ASSERT_NE(utility, nullptr);
  ASSERT_TRUE(utility->reply(30s).has_value());
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string replies[2];
    std::atomic<int> ready{0};
    auto race = [&](EvalClient* c, int k) {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      replies[k] = eval(*c, "(au:start-audio-capture " + quoted(file(std::to_string(round) + "-" +
                                                                       std::to_string(k) + ".aif")) + ")");
    };
    std::thread one(race, primary.get(), 0), two(race, utility.get(), 1);
    one.join();
    two.join();
    EXPECT_EQ(int(replies[0] == "#t") + int(replies[1] == "#t"), 1) << replies[0] << " " << replies[1];
    EXPECT_EQ(int(replies[0] == "#f") + int(replies[1] == "#f"), 1);
    EXPECT_EQ(eval("(au:stop-audio-capture)"), "#t");
    EXPECT_FALSE(std::filesystem::exists(file(std::to_string(round) + (replies[0] == "#t" ? "-1" : "-0") + ".aif")))
        << "the loser made no file";
  }
  EXPECT_TRUE(logged("Stop Current Dump Before Starting New Dump!"));
}

// Three channels speak a second apart from one second ahead: the default,
// 'rate' 350 and 'volm' 0; the null device's tap and a capture hear them.
TEST_F(TalvoroCapture, SpeechSoundsFromItsDueSampleInTheTapAndTheCapture) {
  const std::string tap = file("tap.wav");
  ASSERT_TRUE(start({{"TLV_NULL_TAP", tap}}));
  const std::string captured = file("speech.aif");
  ASSERT_EQ(eval("(au:start-audio-capture " + quoted(captured) + " 1)"), "#t");
  ASSERT_EQ(eval("(begin (define v (au:new-speech-channel)) (define fast (au:new-speech-channel)) "
                 "(define mute (au:new-speech-channel)) (cptr? mute))"),
            "#t");
  eval("(call-cpp-at-time (now) 0 *au:set-speech-info* (list fast \"rate\" 350) (current-environment))");
  eval("(call-cpp-at-time (now) 0 *au:set-speech-info* (list mute \"volm\" 0) (current-environment))");
  const uint64_t due = std::stoull("0" + eval(
                                             "(let ((due (+ (now) 44100)))"
                                             "(call-cpp-at-time due 0 *au:speak-string* (list v \"hello world\") "
                                             "(current-environment))"
                                             "(call-cpp-at-time (+ due 44100) 0 *au:speak-string* (list fast \"hello "
                                             "world\") (current-environment))"
                                             "(call-cpp-at-time (+ due 88200) 0 *au:speak-string* (list mute \"hello "
                                             "world\") (current-environment))"
                                             "due)"));
  ASSERT_GT(due, 44100u);
  waitForSample(due + 3 * 44100);
  ASSERT_EQ(eval("(au:stop-audio-capture)"), "#t");
  stop(program, SIGTERM);
  const Sound t = read_sound(tap);
  ASSERT_GE(t.length(), int64_t(due + 3 * 44100)) << "the tap: " << program.output();
  // Sounding frames of channel 0 in [from, to): the first, the last.
  auto span = [&](const Sound& s, int64_t from, int64_t to) {
    std::pair<int64_t, int64_t> found{-1, -1};
    for (int64_t i = std::max<int64_t>(from, 0); i < std::min(to, s.length()); ++i) {
      if (std::fabs(s.at(i, 0)) < 1e-3f) continue;
      if (found.first < 0) found.first = i;
      found.second = i;
    }
    return found;
  };
  EXPECT_EQ(span(t, 0, int64_t(due)).first, -1) << "silence before the due sample";
  const struct {
    int64_t from;
    double seconds;  // 0: silent
    const char* why;
  } rows[] = {
      {int64_t(due), 0.734, "175 words per minute: 0.73 s"},
      {int64_t(due) + 44100, 0.355, "'rate' 350: half that"},
      {int64_t(due) + 88200, 0, "'volm' 0: silent"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    const auto [first, last] = span(t, r.from, r.from + 44100);
    if (r.seconds == 0) {
      EXPECT_EQ(first, -1);
      continue;
    }
    ASSERT_GE(first, r.from);
    EXPECT_LT(first - r.from, 4410) << "sound within 100 ms of the due sample";
    EXPECT_NEAR(double(last - first) / 44100, r.seconds, 0.06);
  }
  // The capture: the same two utterances, a second apart.
  const Sound c = read_sound(captured);
  ASSERT_EQ(c.channels, 1);
  const auto [first, last] = span(c, 0, c.length());
  ASSERT_GE(first, 0) << "the capture holds the speech";
  const auto spoken = span(c, first, first + 44100 * 9 / 10);
  EXPECT_NEAR(double(spoken.second - spoken.first) / 44100, 0.734, 0.06);
  EXPECT_NEAR(double(last - first) / 44100, 1.0 + 0.355, 0.08) << "the fast one a second later";
}

// A talvoro-render script captures from its start: offline, blocks as fast
// as the machine renders, and the capture holds every one, the samples the
// renderer wrote.
TEST_F(TalvoroCapture, TalvoroRenderCapturesEveryBlock) {
  const std::string script = file("capture.scm"), out = file("render.wav"), captured = file("render.aif");
  std::ofstream(script) << NOTE << "(au:start-audio-capture " << quoted(captured) << " 2)\n";
  const std::string command = std::string(TALVORO_RENDER_BINARY) + " -r " + TLV_RESOURCES_DIR + " -b 64 " + script +
                              " " + out + " 30 > " + file("render.log") + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command_output("cat " + file("render.log"));
  const Sound w = read_sound(out), c = read_sound(captured);
  ASSERT_EQ(w.channels, 2);
  ASSERT_EQ(c.channels, 2);
  const std::string log = command_output("cat " + file("render.log"));
  EXPECT_EQ(log.find("dropped"), std::string::npos) << log;
  ASSERT_GT(c.length(), 44100 * 29);
  ASSERT_LE(c.length(), w.length());
  // The capture ends with the render: its samples are the file's last ones.
  const int64_t offset = w.length() - c.length();
  int64_t differing = 0;
  for (int64_t i = 0; i < c.length(); ++i)
    differing += std::fabs(c.at(i, 0) - w.at(offset + i, 0)) > 2.0f / 32767 ||
                 std::fabs(c.at(i, 1) - w.at(offset + i, 1)) > 2.0f / 32767;
  EXPECT_EQ(differing, 0) << "offset " << offset;
  EXPECT_GT(c.sounding(), 44100) << "the note";
}

class JackCapture : public TalvoroCapture {
 protected:
  void SetUp() override {
    if (!JackServer::available() || !on_path("jack_metro") || !on_path("jack_connect"))
      GTEST_SKIP() << "jackd, jack_wait, jack_metro or jack_connect is missing";
    TalvoroCapture::SetUp();
  }
  void TearDown() override {
    stop_child(metro);
    if (program.alive()) stop(program, SIGTERM);
    jack.stop();
    std::filesystem::remove_all(dir);
  }
  // talvoro's audio client ("Talvoro-01": its MIDI client holds "Talvoro").
  std::string audio_client() {
    for (int i = 0; i < 100; ++i) {
      std::istringstream ports(command_output("jack_lsp 2>/dev/null"));
      for (std::string port; std::getline(ports, port);)
        if (port.rfind("Talvoro", 0) == 0 && port.size() > 9 && port.compare(port.size() - 9, 9, ":inport 0") == 0)
          return port.substr(0, port.size() - 9);
      std::this_thread::sleep_for(50ms);
    }
    return "";
  }

  JackServer jack;
  pid_t metro = -1;
};

// At 48 kHz the file is still 44100 Hz, as long as the blocks captured.
TEST_F(JackCapture, A48kHzDeviceGivesA44100HzFileOfTheRightLength) {
  const auto failure = jack.start(48000, 512);
  ASSERT_FALSE(failure.has_value()) << *failure;
  ASSERT_TRUE(start({{"TLV_AUDIO_DRIVER", "jack"}}));
  ASSERT_EQ(eval("*au:samplerate*"), "48000");
  ASSERT_EQ(eval(NOTE).find("::"), std::string::npos);
  const std::string m4a = file("jack.m4a");
  const uint64_t from = std::stoull("0" + eval("(begin (au:start-audio-capture " + quoted(m4a) + ") (now))"));
  std::this_thread::sleep_for(1s);
  const std::string stopped = eval("(let ((r (au:stop-audio-capture))) (if r (now) 0))");
  const uint64_t to = std::stoull("0" + stopped);
  ASSERT_GT(to, from) << stopped;
  const Probe p = probe(m4a);
  EXPECT_EQ(p.codec, "aac");
  EXPECT_EQ(p.rate, 44100);
  EXPECT_EQ(p.channels, 2);
  // Between the start's next block and the stop's: within two blocks of
  // the clock's span, and the encoder's last frame.
  const double span = double(to - from) / 48000;
  EXPECT_NEAR(p.duration, span, 2 * 512.0 / 48000 + 1024.0 / 44100) << "the clock ran " << span << " s";
}

// jack_metro into talvoro's inputs, the device input (*au:input-node* bus 1)
// through the mixer to the output: the clicks are in the capture.
TEST_F(JackCapture, TheDeviceInputReachesACapture) {
  const auto failure = jack.start(44100, 512);
  ASSERT_FALSE(failure.has_value()) << *failure;
  ASSERT_TRUE(start({{"TLV_AUDIO_DRIVER", "jack"}}));
  const std::string client = audio_client();
  ASSERT_FALSE(client.empty()) << "talvoro's input ports";
  metro = spawn({"jack_metro", "-b", "480", "-D", "20", "-n", "metro"});
  ASSERT_GT(metro, 0);
  bool connected = false;
  for (int i = 0; i < 100 && !connected; ++i) {
    connected = run("jack_connect metro:480_bpm '" + client + ":inport 0'");
    if (!connected) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(connected);
  ASSERT_EQ(eval("(begin (define mixer (au:make-node \"aumx\" \"smxr\" \"appl\")) "
                 "(au:connect-node *au:input-node* 1 mixer 0) (au:connect-node mixer 0 *au:output-node* 0) "
                 "(au:update-graph))"),
            "#t");
  const std::string captured = file("input.aif");
  ASSERT_EQ(eval("(au:start-audio-capture " + quoted(captured) + " 1)"), "#t");
  std::this_thread::sleep_for(500ms);  // four clicks at 480 beats a minute
  ASSERT_EQ(eval("(au:stop-audio-capture)"), "#t");
  const Sound s = read_sound(captured);
  ASSERT_GT(s.length(), 44100 / 4);
  EXPECT_GT(s.sounding(), 100) << "the clicks";
  float peak = 0;
  for (int64_t i = 0; i < s.length(); ++i) peak = std::max(peak, std::fabs(s.at(i, 0)));
  EXPECT_GT(peak, 0.1f);
}

}  // namespace
}  // namespace tlv_test
