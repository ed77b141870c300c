// The talvoro program against requests that once crashed, hung or wedged a
// process: one row for each, then both processes must answer and memory be
// back near where it was (RequestFaults.h). The program runs with HOME in a
// folder of the test's: no row touches the real home folder.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "RequestFaults.h"

namespace {

using namespace std::chrono_literals;
using namespace tlv_test;
namespace fs = std::filesystem;

// The program's own memory limit here, in MiB: room for the longest string.
constexpr int MEMORY_LIMIT_MIB = 2560;

fs::path make_folder(const std::string& tag) {
  std::string pattern = (fs::temp_directory_path() / ("tlv-faults-" + tag + "-XXXXXX")).string();
  return mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
}

// A UDP port nothing is bound to on 127.0.0.1 just now.
int free_udp_port() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

// The end of a long text.
std::string last(const std::string& s, size_t n) { return s.size() > n ? s.substr(s.size() - n) : s; }

// An OSC message "/flood" with one string argument of `bytes` bytes.
std::string osc_message(size_t bytes) {
  auto padded = [](std::string s) {
    s.append(4 - s.size() % 4, '\0');
    return s;
  };
  return padded("/flood") + padded(",s") + padded(std::string(bytes, 'z'));
}

class RequestFaultRows : public RequestFaults {
 protected:
  static void SetUpTestSuite() {
    folder = make_folder("files");
    home = folder / "home";
    fs::create_directories(home);
    launch_options o;
    o.environment = {{"TLV_MEMORY_LIMIT", std::to_string(MEMORY_LIMIT_MIB)}, {"HOME", home.string()}};
    startProgram(o);
  }
  static void TearDownTestSuite() {
    stopProgram();
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  static fs::path folder, home;  // home: inside folder
};

fs::path RequestFaultRows::folder, RequestFaultRows::home;

TEST_F(RequestFaultRows, EveryRequestGetsItsAnswerAndLeavesBothProcessesServing) {
  const std::string fifo = (folder / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string cut = (folder / "x").string();  // what a path cut at its NUL names
  { std::ofstream(home / "notes.txt") << "below the home folder"; }
  const std::string chain = "(let loop ((i 0) (x (objc:make \"NSMutableArray\" \"init\")))"
                            " (if (< i 100000) (let ((y (objc:make \"NSMutableArray\" \"init\")))"
                            " (objc:call y \"addObject:\" x) (loop (+ i 1) y)) x))";
  // Nothing made while the heap has grown for the payloads outlives the
  // row: a cell that lives on would keep the grown block in memory.
  const std::string notes = "(let ((t (+ (now) 22050))) (let loop ((i 0)) (if (< i 100000) (begin"
                            " (call-cpp-at-time t 0 *note-on* (list 1 0 60 100) (current-environment))"
                            " (loop (+ i 1))))) (let wait () (if (< (now) (+ t 88200)) (wait) #t)))";
  const std::vector<request_fault> rows = {
      {"(string-length (make-string 2147483647 #\\a))", "2147483647", "",
       "the longest string: its bytes counted in 64 bits when it is made"},
      {"(string-length (make-string 2147483647 #\\a))", "2147483647", "",
       "and again, once the first is released: the count came back down"},
      {"(string-length (make-string 10 #\\a))", "10", "", "texts are made after both"},
      {notes, "#t", "", "100 000 note-ons come due at one time and their payloads go"},
      {"(> (now) 0)", "#t", "", "the process answers at once after the payloads' releases", 5s},
      {"(define a (objc:make \"NSMutableArray\" \"init\")) (objc:call a \"addObject:\" a) a",
       "#<OBJC: (<GSMutableArray: 0x*", "", "printing an array that holds itself"},
      {"(define d (objc:make \"NSMutableDictionary\" \"init\"))"
       " (objc:call d \"setObject:forKey:\" d (objc:string->nsstring \"me\")) (objc:nsstring->string d)",
       "\"{me = <GSMutableDictionary: 0x*", "", "the description of a dictionary that holds itself"},
      {chain, "#<OBJC: " + std::string(256, '(') + "<GSMutableArray: 0x*", "",
       "printing 100 000 nested arrays; the chain is released whole afterwards"},
      {"(load \"" + fifo + "\")", "toplevel::1::load: not a regular file*", "", "a FIFO with no writer: load does not block"},
      {"(open-input-file \"" + fifo + "\")", "#f", "open-input-file: not a regular file", "nor does a port on it"},
      {"(open-output-file \"" + fifo + "\")", "#f", "open-output-file: not a regular file", "waiting for a reader"},
      {"(open-input-file \"/dev/zero\")", "#f", "open-input-file: not a regular file", "a device never ends"},
      {"(open-output-file \"" + cut + "\\x00.bak\")", "#f", "open-output-file: the path holds a NUL byte",
       "a NUL would cut the path to \"x\""},
      {"(load \"" + cut + "\\x00.bak\")", "toplevel::1::load: the path holds a NUL byte*", "", "so would it for load"},
      {"(io:delete-file \"~\")", "#f", "io:delete-file: refused: " + home.string() + " is the home folder",
       "\"~\" is the whole home folder"},
      {"(io:move-file \"~/\" \"" + (folder / "moved").string() + "\")", "#f",
       "io:move-file: refused: " + home.string() + "/ is the home folder", "nor is it moved away"},
      {"(io:delete-file \"/\")", "#f", "io:delete-file: refused: / is the root folder", "the root"},
      {"(io:delete-file \"~/notes.txt\")", "#t", "", "what lies below the home folder may go"},
  };
  runRows(rows);
  EXPECT_FALSE(fs::exists(cut)) << "nothing was made at the cut path";
  EXPECT_TRUE(fs::is_directory(home));
  EXPECT_FALSE(fs::exists(home / "notes.txt"));
}

// "-a 127.0.0.1" binds the OSC servers there too, and a flood of large
// datagrams to a slow io:osc:receive is held to the process's share.
TEST_F(RequestFaultRows, OSCServersListenWhereTheProcessesDoAndAFloodIsBounded) {
  const int port = free_udp_port();
  const std::vector<script_fault> scripts = {
      {"the OSC server binds 127.0.0.1 only",
       [&] {
         ASSERT_EQ(eval("(io:osc:start-server " + std::to_string(port) + ")"), "NIL");
         const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
         sockaddr_in other{};
         other.sin_family = AF_INET;
         other.sin_port = htons(uint16_t(port));
         other.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1);  // 127.0.0.2
         EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&other), sizeof other), 0) << std::strerror(errno);
         ::close(fd);
       }},
      {"20 000 datagrams of 16 KB to a slow receiver: at most 16 MiB of calls wait, a client keeps its turn",
       [&] {
         ASSERT_EQ(eval("(begin (define *osc-calls* 0) (define (io:osc:receive . args)"
                        " (set! *osc-calls* (+ *osc-calls* 1)) (let loop ((i 0)) (if (< i 20000) (loop (+ i 1))))) #t)"),
                   "#t");
         const size_t logged = program->output().size();
         const int64_t before = program->residentBytes();
         std::atomic<int64_t> most{0};
         std::atomic<bool> flooding{true};
         std::thread sender([&] {
           const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
           sockaddr_in to{};
           to.sin_family = AF_INET;
           to.sin_port = htons(uint16_t(port));
           to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
           const std::string m = osc_message(16000);
           for (int i = 0; i < 20000; i++) {
             ::sendto(fd, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
             if (i % 8 == 0) std::this_thread::sleep_for(1ms);  // the socket's buffer is not the bound
             if (i % 500 == 0) most = std::max(most.load(), program->residentBytes());
           }
           ::close(fd);
           flooding = false;
         });
         std::this_thread::sleep_for(500ms);
         EXPECT_EQ(eval("(+ 1 2)", 10s * SLOWDOWN), "3") << "answered while the flood is queued";
         sender.join();
         const std::string written = outputSince(logged);
         EXPECT_NE(written.find(" dropped on port " + std::to_string(port) +
                                ": primary process has 4096 calls or 16 MiB of them waiting already"),
                   std::string::npos)
             << written.substr(0, 2000);
         if (MEASURES_MEMORY) {
           EXPECT_LT(most.load() - before, 160 * MIB) << "the waiting calls stay bounded";
         }
         // The calls still waiting run before memory is read: the count
         // stands still for a second, then the idle executer gives back
         // the pages their texts had held.
         std::string calls = eval("*osc-calls*"), was;
         for (int i = 0; i < 120 && calls != was; i++) {
           std::this_thread::sleep_for(1s);
           was = calls;
           calls = eval("*osc-calls*");
         }
         EXPECT_EQ(calls, was) << "the waiting calls ran";
         std::this_thread::sleep_for(3s);
       }},
  };
  runScripts(scripts);
}

// exit() from compiled code ends the program with that status: the exit
// handlers had waited for good on the main thread's condition variable.
class ExitingProgram : public RequestFaults {
 protected:
  // exit() ends the program with its processes still running, their heaps
  // held: a sanitizer build must not count them as leaks (its report would
  // be the status).
  void SetUp() override {
    launch_options o;
    const char* given = std::getenv("ASAN_OPTIONS");
    o.environment = {{"ASAN_OPTIONS", std::string(given ? given : "") + (given && *given ? ":" : "") + "detect_leaks=0"}};
    startProgram(o);
  }
  void TearDown() override { stopProgram(); }
};

TEST_F(ExitingProgram, ExitFromCompiledCodeEndsTheProgramWithItsStatus) {
  ASSERT_GT(primaryPort, 0) << program->output();
  EXPECT_EQ(eval("(llvm:compile \"declare void @exit(i32)\n"
                 "define i64 @leave() {\n  call void @exit(i32 3)\n  ret i64 0\n}\")"),
            "#t");
  auto c = client();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->request("(llvm:run (llvm:get-function \"leave\"))"));
  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 600 && ended == 0; i++) {  // 60 s
    ended = waitpid(program->pid, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(ended, program->pid) << "the program ended";
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 3) << last(program->output(), 6000);
  program->pid = -1;  // reaped: nothing to stop
}

}  // namespace
