// The talvoro program over TCP against requests whose failure was once
// answered as success or wedged what came after: one row a request, its
// answer and the line it leaves in the log. After every row the process
// answers (+ 1 2) with 3.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "TalvoroProgram.h"

namespace {

using namespace std::chrono_literals;
using namespace tlv_test;

struct request_row {
  const char* request;
  const char* answer;
  const char* log;  // text the program's output gains with the row; "": no error line
  const char* why;
  bool poll = false;  // sent again (up to a minute) until it answers so: the effect of a scheduled callback
};

class RequestFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const int port = base_port();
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
  }
  static std::string eval(const std::string& text) { return primary->eval(text, 60s).value_or("<no reply>"); }

  static running_program* program;
  static std::unique_ptr<EvalClient> primary;
};

running_program* RequestFaults::program = nullptr;
std::unique_ptr<EvalClient> RequestFaults::primary;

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
    const std::string gained = program->output().substr(before);
    if (*r.log != '\0') {
      EXPECT_NE(gained.find(r.log), std::string::npos) << gained;
    } else {
      EXPECT_EQ(gained.find(":ERROR:"), std::string::npos) << gained;
    }
    EXPECT_EQ(eval("(+ 1 2)"), "3") << "the process serves on";
  }
}

}  // namespace
