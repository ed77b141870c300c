// The talvoro program against requests that once crashed, hung or wedged a
// process, or answered a failure as success: one row for each, then both
// processes must answer and memory be back near where it was
// (RequestFaults.h). The programs run with HOME, or their user library, in
// a folder of the test's: no row touches the real home folder.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdint>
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

// mkdtemp replaces the XXXXXX in place, so it needs the mutable buffer of `pattern`, which
// afterwards names the new folder. If it fails the result is an empty path, and paths joined to
// that would be relative to the working directory.
fs::path make_folder(const std::string& tag) {
  std::string pattern = (fs::temp_directory_path() / ("tlv-faults-" + tag + "-XXXXXX")).string();
  return mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
}

// A UDP port nothing is bound to on 127.0.0.1 just now.
int free_udp_port() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  // Port 0, left so by the zeroed struct, asks the kernel to choose a free port; getsockname then
  // reads back which one it gave.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  // The socket is closed before the number is returned, so the port is not reserved: another
  // program could take it before the caller binds it.
  return ntohs(a.sin_port);
}

// The end of a long text.
std::string last(const std::string& s, size_t n) { return s.size() > n ? s.substr(s.size() - n) : s; }

// An OSC message "/flood" with one string argument of `bytes` bytes.
std::string osc_message(size_t bytes) {
  // OSC strings end in at least one NUL and fill up to a multiple of four bytes, so a text whose
  // length already is such a multiple still gets four more. "/flood" goes from 6 bytes to 8, ",s"
  // from 2 to 4, and 16000 bytes to 16004, which makes a message of 16016 bytes.
  auto padded = [](std::string s) {
    s.append(4 - s.size() % 4, '\0');
    return s;
  };
  return padded("/flood") + padded(",s") + padded(std::string(bytes, 'z'));
}

// Rows that need a home folder and a memory limit of their own. The program is started once for
// the suite, so definitions, files and memory left by one test are still there in the next.
class RequestFaultRows : public RequestFaults {
 protected:
  static void SetUpTestSuite() {
    folder = make_folder("files");
    home = folder / "home";
    // The home folder exists before the program starts with HOME pointing to it.
    fs::create_directories(home);
    launch_options o;
    o.environment = {{"TLV_MEMORY_LIMIT", std::to_string(MEMORY_LIMIT_MIB)}, {"HOME", home.string()}};
    startProgram(o);
  }
  // The program is stopped before its folder goes, so nothing still uses the files. The error_code
  // overload keeps a failed removal from throwing out of the teardown.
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
  // The FIFO has neither reader nor writer, so a plain blocking open of it, in either direction,
  // would wait without end.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string cut = (folder / "x").string();  // what a path cut at its NUL names
  { std::ofstream(home / "notes.txt") << "below the home folder"; }
  // Each turn puts the array built so far inside a new one, so after 100 000 turns the outermost
  // holds a chain that deep. The loop calls itself in tail position, so building it needs no deep
  // stack; printing and releasing it are what is tried. The reply expected below has 256 opening
  // brackets and then an array shown by its address: the printer is to stop descending there.
  const std::string chain = "(let loop ((i 0) (x (objc:make \"NSMutableArray\" \"init\")))"
                            " (if (< i 100000) (let ((y (objc:make \"NSMutableArray\" \"init\")))"
                            " (objc:call y \"addObject:\" x) (loop (+ i 1) y)) x))";
  // Nothing made while the heap has grown for the payloads outlives the
  // row: a cell that lives on would keep the grown block in memory.
  const std::string notes = "(let ((t (+ (now) 22050))) (let loop ((i 0)) (if (< i 100000) (begin"
                            " (call-cpp-at-time t 0 *note-on* (list 1 0 60 100) (current-environment))"
                            " (loop (+ i 1))))) (let wait () (if (< (now) (+ t 88200)) (wait) #t)))";
  // The order of the rows matters. One string of 2147483647 characters takes nearly 2048 MiB of
  // the 2560 MiB allowed, so the second such row can pass only if the first string was released
  // and taken off the count. A reply ending in '*' gives only the beginning, since addresses
  // differ from run to run.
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
  // Nothing in this test creates "x" itself, so its presence would mean that open-output-file took
  // the path only up to the NUL.
  EXPECT_FALSE(fs::exists(cut)) << "nothing was made at the cut path";
  EXPECT_TRUE(fs::is_directory(home));
  // Together with the check above, this shows that the refusals guard the home folder itself and
  // not what lies in it.
  EXPECT_FALSE(fs::exists(home / "notes.txt"));
}

// "-a 127.0.0.1" binds the OSC servers there too, and a flood of large
// datagrams to a slow io:osc:receive is held to the process's share.
TEST_F(RequestFaultRows, OSCServersListenWhereTheProcessesDoAndAFloodIsBounded) {
  // The number is captured by reference in both scripts, and the second floods the server that the
  // first one started, so the scripts must run in this order.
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
         // The receiver counts its calls, then spins through 20 000 empty turns so that datagrams
         // arrive faster than they are handled. The count is what later shows when the backlog has
         // run out. The closing #t gives the definition a fixed reply.
         ASSERT_EQ(eval("(begin (define *osc-calls* 0) (define (io:osc:receive . args)"
                        " (set! *osc-calls* (+ *osc-calls* 1)) (let loop ((i 0)) (if (< i 20000) (loop (+ i 1))))) #t)"),
                   "#t");
         // Output is marked here, and memory read, before the first datagram, so that the checks
         // below see only what the flood caused.
         const size_t logged = program->output().size();
         const int64_t before = program->residentBytes();
         std::atomic<int64_t> most{0};
         std::atomic<bool> flooding{true};
         // The thread uses locals of this script by reference, so it has to be joined before they
         // go out of scope. The checks before the join are EXPECTs, which do not return early and
         // so cannot skip it.
         std::thread sender([&] {
           const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
           sockaddr_in to{};
           to.sin_family = AF_INET;
           to.sin_port = htons(uint16_t(port));
           to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
           // About 1048 texts of 16 000 bytes fill 16 MiB, so the limit on bytes is reached well
           // before the one of 4096 calls.
           const std::string m = osc_message(16000);
           for (int i = 0; i < 20000; i++) {
             ::sendto(fd, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
             if (i % 8 == 0) std::this_thread::sleep_for(1ms);  // the socket's buffer is not the bound
             // Load and store are two steps, which is enough because this thread alone writes
             // `most`. It takes 40 samples over the flood.
             if (i % 500 == 0) most = std::max(most.load(), program->residentBytes());
           }
           ::close(fd);
           flooding = false;
         });
         // The sender pauses 2500 times for at least 1 ms, so it runs for 2.5 s or longer. After
         // half a second a backlog has formed and the flood is still going on when the client
         // asks.
         std::this_thread::sleep_for(500ms);
         EXPECT_EQ(eval("(+ 1 2)", 10s * SLOWDOWN), "3") << "answered while the flood is queued";
         // Joined before the log and the peak are read, so both cover the whole flood.
         sender.join();
         const std::string written = outputSince(logged);
         EXPECT_NE(written.find(" dropped on port " + std::to_string(port) +
                                ": primary process has 4096 calls or 16 MiB of them waiting already"),
                   std::string::npos)
             << written.substr(0, 2000);
         if (MEASURES_MEMORY) {
           // The whole flood carries 320 000 000 bytes of text, about 305 MiB. A process that kept
           // all of it would go past this bound, while 16 MiB of waiting calls leaves ample room
           // for other growth.
           EXPECT_LT(most.load() - before, 160 * MIB) << "the waiting calls stay bounded";
         }
         // The calls still waiting run before memory is read: the count
         // stands still for a second, then the idle executer gives back
         // the pages their texts had held.
         std::string calls = eval("*osc-calls*"), was;
         // Two equal readings a second apart end the loop. It gives up after 120 rounds, and if
         // the count is still moving then, the check below fails.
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

// The compiler's, the graph's, the scheduler's and MIDI's rows, on a program
// whose user library folder holds broken IR files besides a good one.
// A Scheme string literal of any text.
std::string lit(const std::string& text) {
  // Only the quote and the backslash are escaped; other characters, line breaks included, go into
  // the literal as they are.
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

// The temporary stream is closed at the end of the statement, so the text is written out before
// the caller goes on, for instance to start the program. Binary mode keeps the bytes of the MIDI
// file unchanged.
void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// A standard MIDI file of one track: 100 000 note-ons in running status, ten
// ticks apart, none ever ended.
std::string held_notes_file() {
  constexpr int NOTES = 100000;
  // A list of characters, not a string literal, because the first byte is zero and would end a
  // literal at once.
  std::string track = {'\x00', '\x90', '\x3c', '\x64'};
  // Later events leave out the status byte and take three bytes each. The remainder keeps the key
  // below 128, as a byte with its high bit set would be read as a new status. The track comes to 4
  // + 99999 * 3 = 300001 bytes.
  for (int i = 1; i < NOTES; i++) track += {'\x0a', static_cast<char>(i % 128), '\x64'};
  const uint32_t n = static_cast<uint32_t>(track.size());
  // The length is given because the header is full of zero bytes, at the first of which a plain
  // literal would stop: 14 bytes of header chunk and the 4 of "MTrk".
  std::string file("MThd\0\0\0\6\0\0\0\1\x01\x80MTrk", 18);
  // The track length goes in with its high byte first, as MIDI files require: 300001 becomes 00 04
  // 93 E1.
  for (int shift = 24; shift >= 0; shift -= 8) file += static_cast<char>(n >> shift);
  return file + track;
}

// The library folder is filled before the program starts, since the program is expected to load
// the IR files in it while starting. Both tests of this suite share that one program.
class LibraryRows : public RequestFaults {
 protected:
  static void SetUpTestSuite() {
    library = make_folder("library");
    write(library / "lexical.ir", "define i64 @userf() { ret i64 \"oops }");
    // 20 000 nested additions, far past the 1000 brackets allowed, while the text itself is well
    // formed.
    write(library / "deep.ir", "@deep = global i64 " + repeated("add (i64 ", 20000) + "1" + repeated(", i64 1)", 20000));
    write(library / "good.ir", "define i64 @userok() { ret i64 7 }");
    write(library / "held.mid", held_notes_file());
    // With no writer, opening this for reading would block; a row below expects it to be refused
    // instead.
    mkfifo((library / "fifo.mid").c_str(), 0600);
    launch_options o;
    o.library = library.string();
    startProgram(o);
  }
  static void TearDownTestSuite() {
    stopProgram();
    std::error_code ec;
    fs::remove_all(library, ec);
  }
  // A file of the library folder as a Scheme string.
  static std::string quoted(const char* name) { return lit((library / name).string()); }
  // The program wrote `part` since it started.
  static bool loggedSinceStart(const std::string& part) {
    // The program's output may arrive later than its first answers, so this looks up to 100 times,
    // 50 ms apart, about 5 s in all.
    for (int i = 0; i < 100; i++) {
      if (program->output().find(part) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  static fs::path library;
};

fs::path LibraryRows::library;

TEST_F(LibraryRows, EveryRequestGetsItsAnswerAndLeavesBothProcessesServing) {
  const char* const TOO_DEEP = "error: brackets nested more than 1000 deep";
  // Rows build on earlier ones: "cb" is compiled before `answer` is defined and called after it,
  // and the mixers count as nodes 2 and 3 because nothing else made nodes first. "readsbound"
  // gives 1001, the innermost 1 plus 1000 additions of 1. In the scheduler rows `early` is due at
  // 22050 and `late` at 44100 past the clock, so once `late` is set, `early` has had its chance:
  // (#f #t) shows that the clear took the earlier callback and spared the one queued after it.
  const std::vector<request_fault> rows = {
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
      {"(define m1 (au:make-node \"aumx\" \"smxr\" \"appl\"))", "m1", "", "node 2, a mixer", 60s, false, ":ERROR:"},
      {"(au:connect-node m1 0 99 0)", "#f", ":ERROR: Connection Error: -10860", "an unknown destination node"},
      {"(au:connect-node m1 9 *au:output-node* 0)", "#f", ":ERROR: Connection Error: -10877",
       "an output bus the mixer lacks"},
      {"(au:connect-node m1 0 *au:output-node* 5)", "#f", ":ERROR: Connection Error: -10877",
       "an input bus the output unit lacks"},
      {"(define m2 (au:make-node \"aumx\" \"smxr\" \"appl\"))", "m2", "", "node 3, a second mixer", 60s, false,
       ":ERROR:"},
      {"(au:connect-node m1 0 m2 0)", "#t", "", "m1 feeds m2", 60s, false, ":ERROR:"},
      {"(au:connect-node m2 0 m1 0)", "#f", ":ERROR: Connection Error: -10861",
       "m2 back into m1 would close a cycle: refused when it is made"},
      {"(au:update-graph)", "#t", "", "the refused cycle holds no later update back", 60s, false, ":ERROR:"},
      {"(begin (au:connect-node m2 0 *au:output-node* 0) (au:update-graph))", "#t", "",
       "a later connection goes through", 60s, false, ":ERROR:"},
      {"(au:print-graph)", "#t", "Connection: node 3 bus 0 => node 1 bus 0", "and the graph holds it"},
      {"(begin (define early #f) (define late #f)"
       " (callback (+ (now) 22050) (lambda () (set! early #t)))"
       " (sys:clear-scheduler)"
       " (callback (+ (now) 44100) (lambda () (set! late #t))) 'queued)",
       "queued", "", "a clear between two callbacks in one request"},
      {"(if late (list early late) 'waiting)", "(#f #t)", "",
       "the callback queued after the clear ran; the earlier one, due first, was cleared", 60s, true},

      {"(call-cpp-at-time (now) 0 *io:midi-out* (list (string->cptr \"x\") 9 0 60 100) (current-environment))",
       "#t", ":ERROR: *io:midi-out*: MIDI is not available",
       "a whole note-on to a destination goes on to be sent (this program has no MIDI back end)"},
      {"(call-cpp-at-time (now) 0 *io:midi-out* (list (string->cptr \"x\") 9 0 60) (current-environment))", "#t",
       ":ERROR: Invalid MIDI message",
       "a note-on without its velocity is refused before it is sent, not sent as two bytes", 60s, false,
       "MIDI is not available"},
      {"(io:read-midi-file \"/dev/zero\")", "#f", ":ERROR: Bad MIDI File",
       "a device is refused unopened, not read until memory runs out"},
      {"(io:read-midi-file " + quoted("fifo.mid") + ")", "#f", ":ERROR: Bad MIDI File",
       "a FIFO is refused unopened, not waited on for a writer"},
      {"(let ((t (car (io:read-midi-file " + quoted("held.mid") + ")))) "
       " (list (length (car t)) (let loop ((d (cadddr t)) (n 0)) (if (null? d) n (loop (cdr d) (if (= (car d) 4) (+ n 1) n))))))",
       "(100000 100000)", "",
       "100 000 running-status note-ons never ended, each four quarter notes: in one pass, within the deadline"},
  };  runRows(rows);
}

// A user IR file with a lexical error, or nested too deep, is reported and
// the next file loads: the program starts and serves.
TEST_F(LibraryRows, BrokenUserIRFilesLeaveTheStartServing) {
  ASSERT_GT(primaryPort, 0) << program->output();
  // Column 31 is the quote that opens "oops in lexical.ir, the string that is never closed.
  EXPECT_TRUE(loggedSinceStart("Talvoro: <string>:1:31: error:")) << program->output().substr(0, 4000);
  // In deep.ir 19 characters come before the first "add (i64 ", which is 9 long with its bracket
  // fifth. The 1001st bracket is thus at 19 + 1000 * 9 + 5 = 9024: a thousand levels pass and the
  // next one is reported.
  EXPECT_TRUE(loggedSinceStart("Talvoro: <string>:1:9024: error: brackets nested more than 1000 deep"));
  EXPECT_EQ(eval("(llvm:run (llvm:get-function \"userok\"))"), "7") << "the good file loaded";
  EXPECT_EQ(eval("(llvm:get-function \"userf\")"), "#f") << "nothing of the broken ones";
  // Sent to the utility process's port, because the other requests here show only that the primary
  // process serves.
  EXPECT_EQ(eval("(+ 1 2)", 60s, utilityPort), "3");
}

// exit() from compiled code ends the program with that status: the exit
// handlers had waited for good on the main thread's condition variable.
class ExitingProgram : public RequestFaults {
 protected:
  // exit() ends the program with its processes still running, their heaps
  // held: a sanitizer build must not count them as leaks (its report would
  // be the status).
  void SetUp() override {
    // The program is started for each test, not once for the suite, because the test here ends it.
    launch_options o;
    const char* given = std::getenv("ASAN_OPTIONS");
    // Options already in the environment are kept and the new one is joined on with a colon:
    // "halt_on_error=1" becomes "halt_on_error=1:detect_leaks=0".
    o.environment = {{"ASAN_OPTIONS", std::string(given ? given : "") + (given && *given ? ":" : "") + "detect_leaks=0"}};
    startProgram(o);
  }
  void TearDown() override { stopProgram(); }
};

TEST_F(ExitingProgram, ExitFromCompiledCodeEndsTheProgramWithItsStatus) {
  ASSERT_GT(primaryPort, 0) << program->output();
  // Compiling must succeed first, so that a failure to end the program later is not just a missing
  // function.
  EXPECT_EQ(eval("(llvm:compile \"declare void @exit(i32)\n"
                 "define i64 @leave() {\n  call void @exit(i32 3)\n  ret i64 0\n}\")"),
            "#t");
  auto c = client();
  ASSERT_TRUE(c);
  // The request is sent without waiting for its reply, since the process that would answer is the
  // one being ended.
  ASSERT_TRUE(c->request("(llvm:run (llvm:get-function \"leave\"))"));
  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 600 && ended == 0; i++) {  // 60 s
    // With WNOHANG waitpid returns 0 while the program runs, its pid once it has ended, and -1 on
    // an error. Either of the last two ends the loop, and the assertion below tells them apart.
    ended = waitpid(program->pid, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(ended, program->pid) << "the program ended";
  // A program killed by a signal has also ended, but has no exit status; this check separates a
  // crash from a real exit.
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 3) << last(program->output(), 6000);
  // If an assertion above fails before this line, the pid stays set and TearDown still stops the
  // program. Once reaped, the number may be given to another process and must not be signalled.
  program->pid = -1;  // reaped: nothing to stop
}

}  // namespace
