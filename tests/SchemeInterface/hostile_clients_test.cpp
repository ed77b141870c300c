// The talvoro program against hostile and clumsy clients: one row for each
// way a request or a client once crashed, hung or wedged a process. After
// every row the process answers (+ 1 2), the other process is alive, and the
// program's memory is back near where it was.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "TalvoroProgram.h"

namespace {

using namespace std::chrono_literals;
using namespace tlv_test;

constexpr int64_t MIB = 1 << 20;
// The program's memory limit in this test, in MiB (each interpreter's own).
constexpr int MEMORY_LIMIT_MIB = 160;
// How far the program's memory may stay above where it was before a row
// (the allocator keeps some of what it was given back), in MiB.
constexpr int64_t SLACK_MIB = 64;
// Memory is measured in builds without a sanitizer: the address sanitizer
// keeps freed blocks in its quarantine, the thread sanitizer its shadow.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool MEASURES_MEMORY = false;
#else
constexpr bool MEASURES_MEMORY = true;
#endif
// Descriptors the program may hold in this test.
constexpr rlim_t OPEN_FILES = 256;

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class HostileClients : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    launch_options o;
    o.primary = base_port();
    o.utility = o.primary + 11;
    o.environment = {{"TLV_MEMORY_LIMIT", std::to_string(MEMORY_LIMIT_MIB)}};
    o.openFiles = OPEN_FILES;
    program = new running_program(launch(o));
    primaryPort = bound_port(*program, "primary process");
    utilityPort = bound_port(*program, "utility process");
  }
  static void TearDownTestSuite() {
    stop(*program, SIGTERM);
    std::remove(program->output_path.c_str());
    delete program;
    program = nullptr;
  }

  // A client of the primary process past its greeting.
  static std::unique_ptr<EvalClient> client(int port = primaryPort) {
    auto c = std::make_unique<EvalClient>();
    if (!c->connectTo(port) || !c->reply(30s).has_value()) return nullptr;
    return c;
  }

  static std::string eval(const std::string& text, std::chrono::milliseconds wait = 60s) {
    auto c = client();
    if (!c) return "<no connection>";
    return c->eval(text, wait).value_or("<no reply>");
  }

  // Enough allocation for several collections, so what a row left
  // unreachable is given back before memory is read.
  static void settle() {
    eval("(let loop ((i 0)) (if (< i 500000) (loop (+ i 1)) i))");
    eval("(let loop ((i 0)) (if (< i 500000) (loop (+ i 1)) i))");
  }

  static running_program* program;
  static int primaryPort, utilityPort;
};

running_program* HostileClients::program = nullptr;
int HostileClients::primaryPort = -1;
int HostileClients::utilityPort = -1;

struct fault_row {
  const char* why;
  std::function<void()> run;  // the request or client script, with its own expectations
  int64_t slack_mib;          // how far above the starting memory the program may stay after it
};

TEST_F(HostileClients, EveryRowLeavesBothProcessesServing) {
  ASSERT_GT(primaryPort, 0) << program->output();
  ASSERT_GT(utilityPort, 0) << program->output();
  const std::string circle = "(define c (list 1 2 3)) (set-cdr! (cddr c) c) ";
  const std::string deep = "(let loop ((i 0) (x '())) (if (< i 1700) (loop (+ i 1) (list x)) x))";
  const std::filesystem::path victim = std::filesystem::temp_directory_path() /
                                       ("tlv-victim-" + std::to_string(getpid()));
  const std::filesystem::path blank = std::filesystem::temp_directory_path() /
                                      ("tlv-blank-" + std::to_string(getpid()));

  const fault_row rows[] = {
      {"call/cc over a 300-frame stack while the collector runs",
       [&] {
         EXPECT_EQ(eval("(define (deep n) (if (= n 0)"
                        "  (let loop ((i 0)) (if (< i 2000) (begin (call/cc (lambda (k) (k i))) (loop (+ i 1))) i))"
                        "  (+ 1 (deep (- n 1)))))"
                        "(deep 300)"),
                   "2300");
       },
       SLACK_MIB},
      {"a value nested 1 700 deep: reply, error irritant, sexpr->string and print",
       [&] {
         EXPECT_EQ(eval(deep).substr(0, 4), "((((");
         EXPECT_NE(eval("(car (vector-ref " + deep + " 0))").find("argument 1 must be: vector"), std::string::npos);
         EXPECT_EQ(eval("(string? (sexpr->string " + deep + "))"), "#t");
         EXPECT_EQ(eval("(print " + deep + ")"), "#t");
         EXPECT_EQ(eval(std::string(1800, '\'') + "a").substr(0, 14), "(quote (quote ");
       },
       SLACK_MIB},
      {"a failed allocation answers \"No memory!\" and leaves nothing set",
       [&] {
         EXPECT_TRUE(ends_with(eval("(make-vector 2147483647)"), "No memory!"));
         EXPECT_EQ(eval("(vector-length (make-vector 10))"), "10");
       },
       SLACK_MIB},
      {"procedures that walk a circular list refuse it",
       [&] {
         for (const char* walk : {"(reverse c)", "(append c '(1))", "(apply list* 1 c)", "(eval (cons '+ c))",
                                  "(length c)"}) {
           SCOPED_TRACE(walk);
           EXPECT_NE(eval(circle + walk).find("#<CYCLE>"), std::string::npos);
         }
       },
       SLACK_MIB},
      {"endless blank input stops at the deadline",
       [&] {
         // 64 GiB of NUL bytes that take no room: longer than any deadline to read.
         { std::ofstream(blank.string()).close(); }
         ASSERT_EQ(::truncate(blank.c_str(), 64ll << 30), 0);
         auto c = client();
         ASSERT_TRUE(c);
         EXPECT_EQ(c->eval("(sys:set-default-timeout 44100)").value_or(""), "#t");
         EXPECT_NE(c->eval("(load \"" + blank.string() + "\")", 60s).value_or("").find("Exceeded maximum rumtime"),
                   std::string::npos);
         std::filesystem::remove(blank);
         EXPECT_EQ(c->eval("(sys:set-default-timeout (* 60 44100))").value_or(""), "#t");
       },
       SLACK_MIB},
      {"a heap that fills up fails the request, not the program",
       [&] { EXPECT_TRUE(ends_with(eval("(let loop ((l '())) (loop (cons 1 l)))"), "No memory!")); },
       MEMORY_LIMIT_MIB + SLACK_MIB},
      {"1 000 temporary strings of 1 MB",
       [&] {
         EXPECT_EQ(eval("(let loop ((i 0)) (if (< i 1000) (begin (make-string 1000000 #\\a) (loop (+ i 1))) i))"),
                   "1000");
       },
       MEMORY_LIMIT_MIB + SLACK_MIB},
      {"a value too large to make or print gets an error reply",
       [&] { EXPECT_TRUE(ends_with(eval("(make-string 2147483647 #\\a)"), "No memory!")); },
       MEMORY_LIMIT_MIB + SLACK_MIB},
      {"a reply of 20 MB reaches a client that reads slowly",
       [&] {
         EvalClient c;
         ASSERT_TRUE(c.connectTo(primaryPort, 16384));
         ASSERT_TRUE(c.reply(30s).has_value());
         auto r = c.eval("(make-string 20000000 #\\a)", 120s);
         ASSERT_TRUE(r.has_value());
         EXPECT_EQ(r->size(), 20000002u);
       },
       MEMORY_LIMIT_MIB + SLACK_MIB},
      {"running out of descriptors: the server waits without spinning and serves again",
       [&] {
         // Clients until the program has no descriptor left: the last ones
         // get no greeting (they are turned away, or wait).
         std::vector<std::unique_ptr<EvalClient>> idle;
         for (rlim_t i = 0; i < OPEN_FILES + 20; i++) {
           auto c = std::make_unique<EvalClient>();
           if (!c->connectTo(primaryPort) || !c->reply(500ms).has_value()) break;
           idle.push_back(std::move(c));
         }
         EXPECT_LT(idle.size(), OPEN_FILES) << "the limit was reached";
         double cpu = program->cpuSeconds();
         std::this_thread::sleep_for(1s);
         EXPECT_LT(program->cpuSeconds() - cpu, 0.5) << "no busy loop on the listening socket";
         idle.clear();
         std::this_thread::sleep_for(200ms);
         EXPECT_EQ(eval("(+ 2 2)"), "4");
         std::string out = program->output();
         size_t lines = 0;
         for (size_t at = 0; (at = out.find("Bad Accept in Server Socket Handling", at)) != std::string::npos; at++)
           lines++;
         EXPECT_LT(lines, 100u) << "the accept failure is reported, not repeated without end";
       },
       SLACK_MIB},
      {"a flood of requests does not starve another client, and a client that goes takes its requests",
       [&] {
         EXPECT_EQ(eval("(define flood 0)"), "flood");
         auto flooder = client();
         ASSERT_TRUE(flooder);
         std::string burst;
         for (int i = 0; i < 5000; i++) burst += "(begin (set! flood (+ flood 1)) (let loop ((j 0)) (if (< j 300) (loop (+ j 1)))))\x17";
         ASSERT_TRUE(flooder->sendRaw(burst));
         EXPECT_EQ(eval("(+ 1 2)", 10s), "3") << "answered while the flood is queued";
         flooder->closeNow();
         std::this_thread::sleep_for(300ms);
         int ran = std::atoi(eval("flood").c_str());
         std::this_thread::sleep_for(300ms);
         EXPECT_EQ(std::atoi(eval("flood").c_str()), ran) << "nothing of the departed client runs any more";
         EXPECT_LT(ran, 5000);
       },
       SLACK_MIB},
      {"a client that half-closes after its request gets its reply",
       [&] {
         auto c = client();
         ASSERT_TRUE(c);
         ASSERT_TRUE(c->request("(+ 40 2)"));
         ASSERT_EQ(::shutdown(c->fd(), SHUT_WR), 0);
         EXPECT_EQ(c->reply(10s).value_or("<no reply>"), "42");
       },
       SLACK_MIB},
      {"a NUL in a path never cuts it",
       [&] {
         { std::ofstream(victim.string()) << "keep"; }
         EXPECT_EQ(eval("(io:delete-file \"" + victim.string() + "\\x00.bak\")"), "#f");
         EXPECT_TRUE(std::filesystem::exists(victim));
         std::filesystem::remove(victim);
       },
       SLACK_MIB},
      {"io:validate-filename of a million characters",
       [&] { EXPECT_EQ(eval("(string-length (io:validate-filename (make-string 1000000 #\\/)))"), "3000000"); },
       SLACK_MIB},
  };

  settle();
  const int64_t start = program->residentBytes();
  for (const fault_row& row : rows) {
    SCOPED_TRACE(row.why);
    const int64_t before = program->residentBytes();
    row.run();
    ASSERT_TRUE(program->alive()) << program->output().substr(0, 20000);
    EXPECT_EQ(eval("(+ 1 2)"), "3");
    auto other = client(utilityPort);
    ASSERT_TRUE(other) << "the utility process is alive";
    EXPECT_EQ(other->eval("(+ 1 2)").value_or("<no reply>"), "3");
    settle();
    if (MEASURES_MEMORY) {
      EXPECT_LT(program->residentBytes() - before, row.slack_mib * MIB)
          << "memory after the row: " << program->residentBytes() / MIB << " MiB, before it " << before / MIB;
    }
  }
  if (MEASURES_MEMORY) {
    EXPECT_LT(program->residentBytes() - start, 2 * SLACK_MIB * MIB)
        << "after every row: " << program->residentBytes() / MIB << " MiB, at the start " << start / MIB;
  }
}

}  // namespace
