// The talvoro program against single requests that once crashed, hung or
// wedged a process, or answered a failure as success: one row each, with
// the whole answer it must get and a part of the log line it must write.
// After every row the process answers (+ 1 2) and the other process too.
// And the start-up row: broken IR files in the user library folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TalvoroProgram.h"

namespace {

using namespace std::chrono_literals;
using namespace tlv_test;

// How long a row's answer may take to come: past it the row has hung.
constexpr std::chrono::milliseconds DEADLINE = 60s;

struct request_row {
  std::string request;
  std::string answer;  // the whole reply
  std::string log;     // a part of what the program writes for the request; empty: nothing checked
  const char* why;
  bool poll = false;        // sent again (up to the deadline) until it answers so: a scheduled callback's effect
  std::string absent = "";  // text the program must not write for the request
};

// A Scheme string literal of any text.
std::string lit(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "\"";
}

std::string compile(const std::string& ir) { return "(llvm:compile " + lit(ir) + ")"; }

std::string repeated(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; i++) r += s;
  return r;
}

void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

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
    library = std::filesystem::temp_directory_path() / ("tlv-request-faults-" + std::to_string(getpid()));
    std::filesystem::create_directories(library);
    write(library / "lexical.ir", "define i64 @userf() { ret i64 \"oops }");
    write(library / "deep.ir", "@deep = global i64 " + repeated("add (i64 ", 20000) + "1" + repeated(", i64 1)", 20000));
    write(library / "good.ir", "define i64 @userok() { ret i64 7 }");
    write(library / "held.mid", held_notes_file());
    mkfifo((library / "fifo.mid").c_str(), 0600);
    launch_options o;
    o.primary = base_port();
    o.utility = o.primary + 13;
    o.library = library.string();
    program = new running_program(launch(o));
    primaryPort = bound_port(*program, "primary process");
    utilityPort = bound_port(*program, "utility process");
  }
  static void TearDownTestSuite() {
    stop(*program, SIGTERM);
    std::remove(program->output_path.c_str());
    delete program;
    program = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(library, ec);
  }

  // The reply to one request on a new connection, past its greeting.
  static std::string eval(const std::string& text, int port = primaryPort) {
    EvalClient c;
    if (!c.connectTo(port) || !c.reply(30s).has_value()) return "<no connection>";
    return c.eval(text, DEADLINE).value_or("<no reply>");
  }

  // A file of the test's folder as a Scheme string.
  static std::string quoted(const char* name) { return lit((library / name).string()); }

  // The program wrote `part` after the first `from` bytes of its output;
  // the log reaches the file a little after the reply, so it is waited for.
  static bool loggedSince(size_t from, const std::string& part) {
    for (int i = 0; i < 100; i++) {
      const std::string out = program->output();
      if (out.size() > from && out.find(part, from) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  static std::filesystem::path library;
  static running_program* program;
  static int primaryPort, utilityPort;
};

std::filesystem::path RequestFaults::library;
running_program* RequestFaults::program = nullptr;
int RequestFaults::primaryPort = -1;
int RequestFaults::utilityPort = -1;

TEST_F(RequestFaults, EveryRowAnswersAndBothProcessesServeAfterIt) {
  ASSERT_GT(primaryPort, 0) << program->output();
  ASSERT_GT(utilityPort, 0) << program->output();
  const char* const TOO_DEEP = "error: brackets nested more than 1000 deep";
  const std::vector<request_row> rows = {
      {"(llvm:compile \"@.nm = private constant [7 x i8] c\\\"answer\\\\00\\\" define %scheme_cell @cb() { "
       "%n = call %scheme_cell @llvm_null() %r = call %scheme_cell @llvm_scheme_call(i8* @.nm, %scheme_cell %n) "
       "ret %scheme_cell %r }\")",
       "#t", "", "a callback that calls llvm_scheme_call, declared by code.ir alone"},
      {"(define (answer) 42)", "answer", "", "the procedure the callback calls"},
      {"(+ 1 ((llvm:ffi \"cb\" #t #f 92)))", "43", "", "the callback answers 42 and the pending sum goes on"},
      {compile("target datalayout = \"e-p:32:32\"\ntarget triple = \"i386-pc-linux-gnu\"\n"
               "define i64 @psize() { ret i64 ptrtoint (ptr getelementptr (ptr, ptr null, i64 1) to i64) }"),
       "#t", "", "a text opening with target lines compiles"},
      {"(llvm:run (llvm:get-function \"psize\"))", "8", "", "and pointers stay 8 bytes"},
      {"(error \"my own error\" 42)", " my own error 42 \n", "", "error from Scheme code shows its message"},
      {"(error \"only a message\")", " only a message \n", "", "and a message alone"},
      {compile("\"abc"), "#f", "Talvoro: <string>:1:1: error:", "a string without its end once crashed both processes"},
      {compile("i99999999"), "#f", "Talvoro: <string>:1:1: error:", "an integer type too wide"},
      {compile("@\""), "#f", "Talvoro: <string>:1:1: error:", "a quoted name without its end"},
      // Texts too long for a string literal (the reader takes 256 000
      // bytes), so made by the process: `rep` joins n copies of a text.
      {"(define (rep s n) (cond ((= n 0) \"\") ((even? n) (let ((h (rep s (quotient n 2)))) (string-append h h)))"
       " (else (string-append s (rep s (- n 1))))))",
       "rep", "", "a helper for the deep texts"},
      {"(llvm:compile (string-append \"define i64 @f() { %a = alloca \" (rep \"{\" 50000) \"i8\" (rep \"}\" 50000)"
       " \" ret i64 0 }\"))",
       "#f", TOO_DEEP, "struct types 50 000 deep once overflowed the executer's stack"},
      {"(llvm:compile (string-append \"define i64 @f() { %a = alloca \" (rep \"[1 x \" 50000) \"i8\""
       " (rep \"]\" 50000) \" ret i64 0 }\"))",
       "#f", TOO_DEEP, "arrays 50 000 deep"},
      {"(llvm:compile (string-append \"@g = global i64 \" (rep \"add (i64 \" 20000) \"1\" (rep \", i64 1)\" 20000)))",
       "#f", TOO_DEEP, "constant expressions 20 000 deep"},
      {"(llvm:compile (string-append \"!0 = \" (rep \"!{\" 100000) \"!\\\"x\\\"\" (rep \"}\" 100000)))", "#f",
       TOO_DEEP, "metadata 100 000 deep"},
      {"(llvm:compile (string-append \"declare void @h(\" (rep \"void (\" 10000) \"i8\" (rep \")*\" 10000) \")\"))",
       "#f", TOO_DEEP, "function types 10 000 deep"},
      {"(llvm:compile (string-append \"@atbound = global i64 \" (rep \"add (i64 \" 1000) \"1\" (rep \", i64 1)\" 1000)"
       " \" define i64 @readsbound() { %v = load i64, ptr @atbound ret i64 %v }\"))",
       "#t", "", "constant expressions 1 000 deep, the costliest kind, are within what the executer's stack holds"},
      {"(llvm:run (llvm:get-function \"readsbound\"))", "1001", "", "and get machine code there"},
      {compile("define i8388608 @hi() { ret i8388608 1 }"), "#t", "", "a huge integer type compiles"},
      {"(llvm:run (llvm:get-function \"hi\"))", "#f", "LLVM: cannot call i8388608 ()",
       "but running it is refused before machine code that once held the executer for minutes"},

      {"(au:connect-node 99 0 *au:output-node* 0)", "#f", ":ERROR: Connection Error: -10860",
       "an unknown source node: #f, not #t"},
      {"(define m1 (au:make-node \"aumx\" \"smxr\" \"appl\"))", "m1", "", "node 2, a mixer", false, ":ERROR:"},
      {"(au:connect-node m1 0 99 0)", "#f", ":ERROR: Connection Error: -10860", "an unknown destination node"},
      {"(au:connect-node m1 9 *au:output-node* 0)", "#f", ":ERROR: Connection Error: -10877",
       "an output bus the mixer lacks"},
      {"(au:connect-node m1 0 *au:output-node* 5)", "#f", ":ERROR: Connection Error: -10877",
       "an input bus the output unit lacks"},
      {"(define m2 (au:make-node \"aumx\" \"smxr\" \"appl\"))", "m2", "", "node 3, a second mixer", false,
       ":ERROR:"},
      {"(au:connect-node m1 0 m2 0)", "#t", "", "m1 feeds m2", false, ":ERROR:"},
      {"(au:connect-node m2 0 m1 0)", "#f", ":ERROR: Connection Error: -10861",
       "m2 back into m1 would close a cycle: refused when it is made"},
      {"(au:update-graph)", "#t", "", "the refused cycle holds no later update back", false, ":ERROR:"},
      {"(begin (au:connect-node m2 0 *au:output-node* 0) (au:update-graph))", "#t", "",
       "a later connection goes through", false, ":ERROR:"},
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
  for (const request_row& row : rows) {
    SCOPED_TRACE(row.why);
    const size_t logged = program->output().size();
    std::string got = eval(row.request);
    for (const auto until = std::chrono::steady_clock::now() + DEADLINE;
         row.poll && got != row.answer && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(20ms);
      got = eval(row.request);
    }
    EXPECT_EQ(got, row.answer) << row.request.substr(0, 200);
    if (!row.log.empty()) {
      EXPECT_TRUE(loggedSince(logged, row.log)) << "should log: " << row.log;
    }
    if (!row.absent.empty()) {
      EXPECT_EQ(program->output().find(row.absent, logged), std::string::npos) << "should not log: " << row.absent;
    }
    ASSERT_TRUE(program->alive()) << program->output().substr(0, 20000);
    EXPECT_EQ(eval("(+ 1 2)"), "3");
    EXPECT_EQ(eval("(+ 1 2)", utilityPort), "3") << "the utility process";
  }
}

// A user IR file with a lexical error, or nested too deep, is reported and
// the next file loads: the program starts and serves.
TEST_F(RequestFaults, BrokenUserIRFilesLeaveTheStartServing) {
  ASSERT_GT(primaryPort, 0) << program->output();
  EXPECT_TRUE(loggedSince(0, "Talvoro: <string>:1:31: error:")) << program->output().substr(0, 4000);
  EXPECT_TRUE(loggedSince(0, "Talvoro: <string>:1:9024: error: brackets nested more than 1000 deep"));
  EXPECT_EQ(eval("(llvm:run (llvm:get-function \"userok\"))"), "7") << "the good file loaded";
  EXPECT_EQ(eval("(llvm:get-function \"userf\")"), "#f") << "nothing of the broken ones";
  EXPECT_EQ(eval("(+ 1 2)", utilityPort), "3");
}

}  // namespace
