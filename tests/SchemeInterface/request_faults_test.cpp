// The talvoro program over TCP against requests whose failure was once
// answered as success or wedged what came after: one row a request, its
// answer and the line it leaves in the log. After every row the process
// answers (+ 1 2) with 3.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "TalvoroProgram.h"

namespace {

using namespace std::chrono_literals;
using namespace tlv_test;

struct request_row {
  std::string request;
  std::string answer;
  std::string log;  // text the program's output gains with the row (waited for: a task's line comes after the
                    // answer); "": no error line
  std::string why;
  bool poll = false;       // sent again (up to a minute) until it answers so: the effect of a scheduled callback
  std::string absent = "";  // text the output must not gain with the row
};

// A standard MIDI file of one track: 100 000 note-ons in running status, ten
// ticks apart, none ever ended.
std::string held_notes_file() {
  constexpr int NOTES = 100000;
  std::string track = {'\x00', '\x90', '\x3c', '\x64'};
  for (int i = 1; i < NOTES; i++) track += {'\x0a', static_cast<char>(i % 128), '\x64'};
  const uint32_t n = static_cast<uint32_t>(track.size());
  std::string file("MThd\0\0\0\6\0\0\0\1\x01\x80MTrk", 18);
  for (int shift = 24; shift >= 0; shift -= 8) file += static_cast<char>(n >> shift);
  return file + track;
}

class RequestFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const int port = base_port();
    files = std::filesystem::temp_directory_path() / ("tlv-request-faults-" + std::to_string(getpid()));
    std::filesystem::create_directories(files);
    std::ofstream(files / "held.mid", std::ios::binary) << held_notes_file();
    mkfifo((files / "fifo.mid").c_str(), 0600);
    program = new running_program(launch(port, port + 13));
    primary = connect_when_up(*program, "primary process");
    if (primary && !primary->reply(30s).has_value()) primary.reset();  // the greeting
  }
  static void TearDownTestSuite() {
    primary.reset();
    stop(*program, SIGTERM);
    std::remove(program->output_path.c_str());
    delete program;
    program = nullptr;
    std::filesystem::remove_all(files);
  }
  // A file of the test's folder as a Scheme string.
  static std::string quoted(const char* name) { return "\"" + (files / name).string() + "\""; }
  static std::string eval(const std::string& text) { return primary->eval(text, 60s).value_or("<no reply>"); }

  static running_program* program;
  static std::unique_ptr<EvalClient> primary;
  static std::filesystem::path files;  // what the MIDI file rows read
};

running_program* RequestFaults::program = nullptr;
std::unique_ptr<EvalClient> RequestFaults::primary;
std::filesystem::path RequestFaults::files;

TEST_F(RequestFaults, EachRequestAnswersWithItsLineAndTheProcessServesOn) {
  ASSERT_TRUE(primary) << program->output();
  const request_row rows[] = {
      {"(au:connect-node 99 0 *au:output-node* 0)", "#f", ":ERROR: Connection Error: -10860",
       "an unknown source node: #f, not #t"},
      {"(define m1 (au:make-node \"aumx\" \"smxr\" \"appl\"))", "m1", "", "node 2, a mixer"},
      {"(au:connect-node m1 0 99 0)", "#f", ":ERROR: Connection Error: -10860", "an unknown destination node"},
      {"(au:connect-node m1 9 *au:output-node* 0)", "#f", ":ERROR: Connection Error: -10877",
       "an output bus the mixer lacks"},
      {"(au:connect-node m1 0 *au:output-node* 5)", "#f", ":ERROR: Connection Error: -10877",
       "an input bus the output unit lacks"},
      {"(define m2 (au:make-node \"aumx\" \"smxr\" \"appl\"))", "m2", "", "node 3, a second mixer"},
      {"(au:connect-node m1 0 m2 0)", "#t", "", "m1 feeds m2"},
      {"(au:connect-node m2 0 m1 0)", "#f", ":ERROR: Connection Error: -10861",
       "m2 back into m1 would close a cycle: refused when it is made"},
      {"(au:update-graph)", "#t", "", "the refused cycle holds no later update back"},
      {"(begin (au:connect-node m2 0 *au:output-node* 0) (au:update-graph))", "#t", "",
       "a later connection goes through"},
      {"(au:print-graph)", "#t", "Connection: node 3 bus 0 => node 1 bus 0", "and the graph holds it"},
      {"(begin (define early #f) (define late #f)"
       " (callback (+ (now) 22050) (lambda () (set! early #t)))"
       " (sys:clear-scheduler)"
       " (callback (+ (now) 44100) (lambda () (set! late #t))) 'queued)",
       "queued", "", "a clear between two callbacks in one request"},
      {"(if late (list early late) 'waiting)", "(#f #t)", "",
       "the callback queued after the clear ran; the earlier one, due first, was cleared", true},
      {"(call-cpp-at-time (now) 0 *io:midi-out* (list (string->cptr \"x\") 9 0 60 100) (current-environment))",
       "#t", ":ERROR: *io:midi-out*: MIDI is not available",
       "a whole note-on to a destination goes on to be sent (this program has no MIDI back end)"},
      {"(call-cpp-at-time (now) 0 *io:midi-out* (list (string->cptr \"x\") 9 0 60) (current-environment))", "#t",
       ":ERROR: Invalid MIDI message",
       "a note-on without its velocity is refused before it is sent, not sent as two bytes", false,
       "MIDI is not available"},
      {"(io:read-midi-file \"/dev/zero\")", "#f", ":ERROR: Bad MIDI File",
       "a device is refused unopened, not read until memory runs out"},
      {"(io:read-midi-file " + quoted("fifo.mid") + ")", "#f", ":ERROR: Bad MIDI File",
       "a FIFO is refused unopened, not waited on for a writer"},
      {"(let ((t (car (io:read-midi-file " + quoted("held.mid") + ")))) "
       " (list (length (car t)) (let loop ((d (cadddr t)) (n 0)) (if (null? d) n (loop (cdr d) (if (= (car d) 4) (+ n 1) n))))))",
       "(100000 100000)", "",
       "100 000 running-status note-ons never ended, each four quarter notes: in one pass, within the deadline"},
  };
  for (const request_row& r : rows) {
    SCOPED_TRACE(r.why);
    const size_t before = program->output().size();
    std::string got = eval(r.request);
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (r.poll && got != r.answer && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(20ms);
      got = eval(r.request);
    }
    EXPECT_EQ(got, r.answer) << r.request;
    std::string gained = program->output().substr(before);
    while (!r.log.empty() && gained.find(r.log) == std::string::npos && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(20ms);
      gained = program->output().substr(before);
    }
    if (!r.log.empty()) {
      EXPECT_NE(gained.find(r.log), std::string::npos) << gained;
    } else {
      EXPECT_EQ(gained.find(":ERROR:"), std::string::npos) << gained;
    }
    if (!r.absent.empty()) {
      EXPECT_EQ(gained.find(r.absent), std::string::npos) << gained;
    }
    EXPECT_EQ(eval("(+ 1 2)"), "3") << "the process serves on";
  }
}

}  // namespace
