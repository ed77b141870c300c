// The talvoro program headless: start-up in its order with and without
// "startup.scm", the preferences' settings in the audio host, the
// inter-process natives over the REPL connections both ways (the faults they
// once had among the rows), the registry kept aligned, and --windows
// without a display; the help natives with and without the documentation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/JackServer.h"
#include "ShellProgram.h"

namespace tlv_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Takes the rest of each line after the key, in the order printed: "Start-up: done" gives "done".
// On a last line still without its newline, the length computed from npos is larger than what is
// left, so substr takes all of it.
std::vector<std::string> startup_steps(const std::string& out) {
  std::vector<std::string> steps;
  const std::string key = "Start-up: ";
  for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1))
    steps.push_back(out.substr(at + key.size(), out.find('\n', at) - at - key.size()));
  return steps;
}

// The resources folder with a "startup.scm" of the test's beside the real files.
fs::path resources_with_startup(const std::string& startup) {
  // The process id keeps runs apart, and a folder left by an earlier process with the same id is
  // cleared first.
  fs::path dir = fs::temp_directory_path() / ("tlv-startup-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Links leave the real files untouched. The real folder must hold no "startup.scm" of its own,
  // or the write below would go through the link and change it.
  for (const auto& e : fs::directory_iterator(TLV_RESOURCES_DIR)) fs::create_symlink(e.path(), dir / e.path().filename());
  std::ofstream(dir / "startup.scm") << startup;
  return dir;
}

TEST(ShellProgram, StartUpRunsInItsOrderWithAndWithoutStartupScm) {
  // The steps both kinds of run share. The lists are compared as a whole, so an added, missing or
  // moved step fails the test.
  const std::vector<std::string> common = {"MIDI router", "preferences",  "native compiler", "defaults and migrations",
                                           "documentation", "audio host settings", "audio host", "primary process",
                                           "utility process"};
  struct row {
    bool startup;
    const char* why;
  };
  const row rows[] = {{false, "the editor comes after both processes"}, {true, "startup.scm: no editor"}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    // The library folder does not exist, so no preferences saved on this machine can change the
    // run.
    std::vector<std::string> extra = {"-l", "/nonexistent", "--headless"};
    fs::path res;
    if (r.startup) {
      res = resources_with_startup("(print 'from-startup)\n");
      // launch_shell adds the real resources folder only when it finds no "-r" here, so this one
      // replaces it.
      extra.insert(extra.end(), {"-r", res.string()});
    }
    const int port = random_base_port();
    auto prog = launch_shell(port, extra);
    ASSERT_TRUE(prog->waitFor("Start-up: done")) << prog->output();
    std::vector<std::string> expected = common;
    if (!r.startup) expected.push_back("editor");
    expected.push_back("off-screen bitmap");
    expected.push_back("done");
    EXPECT_EQ(startup_steps(prog->output()), expected);
    if (r.startup) {
      // Waited for separately, because the script's own output may arrive after the "done" line.
      EXPECT_TRUE(prog->waitFor("from-startup\n", 20s)) << "Scheme's lines reach standard output, not nowhere";
    }
    // stop() returns once the program has ended, so the output read next holds the shut-down lines
    // to the last one.
    prog->stop();
    const std::string out = prog->output();
    // Shut-down: the graph, the host, then each process once.
    const size_t host = out.find("STOPPING AUHOST"), first = out.find("Stop Scheme Interface");
    // Needed for the order check to mean something. If the host's line is missing, its position is
    // npos. If the interface's line is missing, the comparison below would pass, and the count
    // after it catches that.
    EXPECT_NE(host, std::string::npos);
    EXPECT_LT(host, first);
    EXPECT_EQ(count_of(out, "Stop Scheme Interface"), 2u);
    EXPECT_NE(out.find("Terminate...."), std::string::npos);
    EXPECT_EQ(out.find("closed due to communications error"), std::string::npos) << "stopping is no error";
    if (!res.empty()) fs::remove_all(res);
  }
}

TEST(ShellProgram, ThePreferencesReachTheAudioHostHeadless) {
  const int port = random_base_port();
  auto prog = launch_shell(port, {"-l", "/nonexistent"});
  auto c = connect_to(*prog, port);
  ASSERT_TRUE(c) << prog->output();
  // The defaults reach Scheme as plain numbers, and a request that gets no reply becomes an empty
  // string, which matches none of them.
  EXPECT_EQ(c->eval("*au:block-size*").value_or(""), "256") << "audio_frames";
  EXPECT_EQ(c->eval("*au:audiounit-queue*").value_or(""), "1") << "the audio-unit queue is on";
  EXPECT_NE(prog->output().find("REAPER TIME: 143325\n"), std::string::npos) << "3.25 x 44100 samples";
  EXPECT_FALSE(fs::exists("/nonexistent")) << "reading the preferences makes no folder";
  // Buffer records are a windowed run's; the pasteboard works headless.
  EXPECT_EQ(c->eval("(sys:get-text-buffer 0)").value_or(""), "#f");
  // The reply and the error line travel separately, one over the socket and one through the output
  // file, so the line is waited for.
  EXPECT_TRUE(prog->waitFor(":ERROR: sys:get-text-buffer: there are no editor buffers in this run\n"));
  EXPECT_EQ(c->eval("(sys:set-pasteboard \"from talvoro\")", 20s).value_or(""), "#t");
  EXPECT_EQ(c->eval("(begin (ipc:get-process-name))").value_or(""), "\"primary process\"");
}

// The reaper's samples come from the host's rate before it starts, not
// from the device's.
TEST(ShellProgram, A48000HzDeviceStillReapsAt3Point25Times44100) {
  if (!JackServer::available()) GTEST_SKIP() << "jackd or jack_wait is missing";
  JackServer jack;
  // The server must be up before talvoro looks for it. Being declared first, it is also destroyed
  // last, after the program that uses it.
  const auto failure = jack.start(48000, 256);
  ASSERT_FALSE(failure.has_value()) << *failure;
  const int port = random_base_port();
  // launch_shell sets the null driver first and then applies these pairs, so "jack" wins.
  auto prog = launch_shell(port, {"-l", "/nonexistent"}, {{"TLV_AUDIO_DRIVER", "jack"}});
  ASSERT_TRUE(prog->waitFor("Start-up: done")) << prog->output();
  EXPECT_NE(prog->output().find("SAMPLERATE = 48000\n"), std::string::npos) << "the device runs at 48000 Hz";
  // 3.25 x 44100 is 143325. Had the device's rate been used, the line would show 3.25 x 48000,
  // which is 156000.
  EXPECT_NE(prog->output().find("REAPER TIME: 143325\n"), std::string::npos);
  prog->stop();
}

// What one process sends another arrives as the same value, both ways.
TEST(ShellProgram, InterProcessNativesCarryValuesBothWays) {
  const int port = random_base_port();
  auto prog = launch_shell(port, {"-l", "/nonexistent"});
  auto primary = connect_to(*prog, port);
  auto utility = connect_to(*prog, port + 11);
  ASSERT_TRUE(primary && utility) << prog->output();
  // The double quote is part of the file name, to make the path need escaping inside a Scheme
  // string.
  const fs::path quoted = fs::temp_directory_path() / ("tlv-ipc-\"" + std::to_string(getpid()) + ".scm");
  std::ofstream(quoted) << "(define loaded-x 7)\n";
  struct row {
    std::string send;     // evaluated in the sender
    std::string sent;     // its answer there
    std::string check;    // evaluated in the target until it answers
    std::string expected;
    const char* why;
  };
  // Builds the rows for one target. Their order matters: keep! must be defined before the calls
  // that use it, and the character row expects kept to hold still what the earlier call stored.
  // For the path, the text is split at its first double quote and a backslash is put in:
  // tlv-ipc-"12.scm is written tlv-ipc-\"12.scm. The temporary folder's own path must therefore
  // hold no quote.
  auto rows_to = [&](const std::string& target) {
    const std::string t = "\"" + target + "\"";
    return std::vector<row>{
        {"(ipc:define " + t + " 'v \"a\\\"b\\\\c\")", "#t", "(equal? v \"a\\\"b\\\\c\")", "#t",
         "a string with a quote and a backslash arrives whole"},
        {"(ipc:define " + t + " 'w \"x\\\") (define injected 1) (\\\"\")", "#t",
         "(equal? w \"x\\\") (define injected 1) (\\\"\")", "#t", "a string cannot break out into code"},
        {"(ipc:define " + t + " 'r 1e-30)", "#t", "(= r 1e-30)", "#t", "a real arrives as the same double"},
        {"(ipc:define " + t + " 'third (/ 1.0 3))", "#t", "(= third (/ 1.0 3))", "#t", "17 significant digits"},
        {"(ipc:define " + t + " 'f (lambda (a . rest) rest))", "#t", "(f 1 2 3)", "(2 3)", "a closure as lambda text"},
        {"(ipc:eval-string " + t + " \"(begin (define kept #f) (define (keep! x) (set! kept x)))\")", "#t", "(procedure? keep!)", "#t",
         "text sent as it is"},
        {"(ipc:call-async " + t + " 'keep! '(\"q\\\"\" 2.5 #(1 x)))", "#t", "(equal? kept '(\"q\\\"\" 2.5 #(1 x)))", "#t",
         "a list of a string, a real and a vector"},
        {"(ipc:load " + t + " \"" + quoted.string().substr(0, quoted.string().find('"')) + "\\\"" +
             quoted.string().substr(quoted.string().find('"') + 1) + "\")",
         "#t", "loaded-x", "7", "a path with a double quote loads"},
        {"(ipc:call-async " + t + " 'keep! 1 #\\a)", "#f", "(equal? kept '(\"q\\\"\" 2.5 #(1 x)))", "#t",
         "a character has no source form: nothing at all is sent"},
        {"(ipc:eval-string \"nobody\" \"(+ 1 1)\")", "#f", "(+ 1 1)", "2", "an unknown process is an error, not a crash"},
    };
  };
  // Each process is the sender once and the target once, through the same two clients.
  const struct {
    EvalClient* from;
    EvalClient* to;
    const char* target;
  } ways[] = {{primary.get(), utility.get(), "utility process"}, {utility.get(), primary.get(), "primary process"}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.target);
    for (const row& r : rows_to(way.target)) {
      SCOPED_TRACE(r.why);
      // A request that begins "(ipc" gets no reply unless it fails.
      EXPECT_EQ(way.from->eval("(begin " + r.send + ")").value_or("<none>"), r.sent) << r.send;
      // The sender's answer can come before the target has handled the text, so the target is
      // asked repeatedly until it gives the expected value or the time runs out. The whole output
      // is added to a failure, since the reason is often printed there.
      EXPECT_EQ(eval_until(*way.to, r.check, r.expected), r.expected) << r.check << "\n" << prog->output();
    }
    // Shows that the client is joined to the process the rows were meant for, and that it still
    // answers after the row with the unknown name.
    EXPECT_EQ(way.to->eval("(begin (ipc:get-process-name))").value_or(""), std::string("\"") + way.target + "\"");
  }
  EXPECT_TRUE(prog->waitFor(":ERROR: ipc:eval-string: no process named \"nobody\"\n"));
  EXPECT_NE(prog->output().find("IPC does not support type."), std::string::npos);
  fs::remove(quoted);
}

TEST(ShellProgram, NewProcessesRefuseWhatTheShellWouldNotMake) {
  const int port = random_base_port();
  auto prog = launch_shell(port, {"-l", "/nonexistent"});
  auto c = connect_to(*prog, port);
  ASSERT_TRUE(c) << prog->output();
  struct row {
    std::string request, reply;
    const char* why;
  };
  // One of the offsets random_base_port has checked, along with 0, 1 and 11, so the new process
  // should find it free.
  const int third = port + 5;
  const row rows[] = {
      {"(ipc:new-process \"low\" 1024)", "#f", "1024: the shell makes no process there, so no #t"},
      {"(ipc:new-process \"high\" 65000)", "#f", "65000 is out of range"},
      {"(ipc:new-process \"third\" " + std::to_string(third) + ")", "#t", "a process started"},
      {"(ipc:eval-string \"third\" \"(define made-here 1)\")", "#t", "its REPL connection is there"},
  };
  // The rows run in order: the last one sends to the process that the third one started.
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    // The reply to a new process may have to wait for its start, hence the longer limit.
    EXPECT_EQ(c->eval("(begin " + r.request + ")", 60s).value_or("<none>"), r.reply);
  }
  // One line each for 1024 and 65000: both ends of the range are refused themselves.
  EXPECT_EQ(count_of(prog->output(), "Port number must be between 1024 and 65000"), 2u);
  auto t = connect_to(*prog, third);
  ASSERT_TRUE(t);
  // The definition went from the primary process to the new one, while this client asks the new
  // one directly, so the two may cross and the question is repeated.
  EXPECT_EQ(eval_until(*t, "made-here", "1"), "1");
  EXPECT_NE(prog->output().find("Created Process: third"), std::string::npos);
}

// [p0, p1, p0]: a connection to the primary process's own port is a
// placeholder; texts sent by its name reach p0, and p0 stops once.
TEST(ShellProgram, APlaceholderComesWithItsConnectionAndEachProcessStopsOnce) {
  const int port = random_base_port();
  auto prog = launch_shell(port, {"-l", "/nonexistent"});
  auto c = connect_to(*prog, port);
  ASSERT_TRUE(c) << prog->output();
  // Nothing is expected to listen on port 1000. The answer is #t all the same, so it does not tell
  // whether a connection was made; only the output line does.
  EXPECT_EQ(c->eval("(begin (ipc:connect-to-process \"loop\" \"127.0.0.1\" 1000))").value_or(""), "#t");
  EXPECT_TRUE(prog->waitFor("No connection to process \"loop\" on host \"127.0.0.1\" port 1000"));
  EXPECT_EQ(
      c->eval("(begin (ipc:connect-to-process \"loop\" \"127.0.0.1\" " + std::to_string(port) + "))").value_or(""),
      "#t");
  // Must come before the next request, since the name "loop" can be used only once its connection
  // is there.
  ASSERT_TRUE(prog->waitFor("Process loop connected to host 127.0.0.1 on port " + std::to_string(port)));
  EXPECT_EQ(c->eval("(begin (ipc:eval-string \"loop\" \"(define via-loop 5)\"))").value_or(""), "#t");
  // Asked of the primary process itself, which shows that the text sent to "loop" was evaluated
  // there and not in another process.
  EXPECT_EQ(eval_until(*c, "via-loop", "5"), "5");
  // This is the raw wait status. Zero means a normal exit with status 0, as death by a signal
  // would leave a nonzero value.
  EXPECT_EQ(prog->stop(), 0);
  EXPECT_EQ(count_of(prog->output(), "Stop Scheme Interface"), 2u) << "[p0, p1, p0] stops two";
}

// The help natives over the documentation among the resources, and without it.
TEST(ShellProgram, HelpPrintsAnEntryItsNearMatchesOrNothing) {
  const fs::path html = fs::temp_directory_path() / ("tlv-help-" + std::to_string(getpid()));
  fs::remove_all(html);
  fs::create_directories(html);
  // A second resources folder, linked like the real one but for the documentation file, so that
  // the missing documentation is the only difference.
  const fs::path bare = fs::temp_directory_path() / ("tlv-nodoc-" + std::to_string(getpid()));
  fs::remove_all(bare);
  fs::create_directories(bare);
  for (const auto& e : fs::directory_iterator(TLV_RESOURCES_DIR))
    if (e.path().filename() != "documentation.plist") fs::create_symlink(e.path(), bare / e.path().filename());
  struct row {
    bool documented;
    std::string request, answer;
    std::vector<std::string> printed;  // in the output, in this order
    const char* why;
  };
  // The rows name the program they use: true runs with the full resources, false with the bare
  // folder.
  const row rows[] = {
      {true, "(vector-length (sys:help-entries))", "21", {}, "every documented name is an entry"},
      {true, "(sys:talvoro-help 'io:log)", "#t",
       {"io:log\nWrites a text to the developer log.\n", "\nDescription:\n", "\nArguments:\n",
        "           text -- the message (string)\n", "\nReturns: #t\n", "\nRelated: sys:clear-log-view \n"},
       "the entry in its sections, the argument right-aligned in 15 columns"},
      {true, "(sys:talvoro-help 'io:log #t)", "#t", {"\nExamples:\n(io:log \"tempo now 120\")\n"},
       "examples only when asked for"},
      {true, "(sys:talvoro-help 'log-view)", "#t", {"List of possible function matches\n", "sys:clear-log-view"},
       "a part of names is a list of near matches"},
      {true, "(sys:talvoro-help 'zzzz)", "#f", {"No documentation found for zzzz\n"}, "nothing near is #f"},
      {false, "(vector-length (sys:help-entries))", "0", {"Error loading dictionary"},
       "no documentation file: one notification, no entries"},
      {false, "(sys:talvoro-help 'io:log)", "#f", {"No documentation found for io:log\n"}, "and no help"},
  };
  // Indexed by the bool: 0 is the program without documentation, 1 the one with it. Both stay up
  // for all the rows.
  std::unique_ptr<shell_program> progs[2];
  std::unique_ptr<EvalClient> clients[2];
  // Each program is up and connected before the next port is chosen, so the port check sees the
  // ports of the first one as taken.
  for (const bool documented : {true, false}) {
    std::vector<std::string> extra = {"-l", "/nonexistent"};
    if (!documented) extra.insert(extra.end(), {"-r", bare.string()});
    const int port = random_base_port();
    progs[documented] = launch_shell(port, extra);
    clients[documented] = connect_to(*progs[documented], port);
    ASSERT_TRUE(clients[documented]) << progs[documented]->output();
  }
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    // Marks where this request's output begins. The entry for io:log is printed by more than one
    // row, and the ordered search must not find an earlier copy.
    const size_t before = progs[r.documented]->output().size();
    EXPECT_EQ(clients[r.documented]->eval(r.request).value_or("<none>"), r.answer) << r.request;
    for (const std::string& p : r.printed) EXPECT_TRUE(progs[r.documented]->waitFor(p, 5s)) << p;
    const std::string out = progs[r.documented]->output();
    // Without documentation the search starts at the beginning, because the loading error may have
    // been printed before the first request.
    size_t at = r.documented ? before : 0;
    for (const std::string& p : r.printed) {
      // The next search starts at the part just found and not behind it, because neighbours may
      // share a newline: one part ends in "\n" and the next begins with it.
      at = out.find(p, at);
      EXPECT_NE(at, std::string::npos) << "in order: " << p << "\n" << out.substr(before);
      // From npos every later search would fail too and bury the first missing part under repeated
      // reports.
      if (at == std::string::npos) break;
    }
  }
  // With a folder: the page of the entry, ASCII, its markup escaped.
  EXPECT_EQ(clients[true]->eval("(sys:talvoro-help 'io:log #t \"" + html.string() + "\")").value_or(""), "#t");
  // The page is named after the entry, colon included, and lies directly in the folder given.
  std::ifstream in(html / "io:log.html");
  std::stringstream page;
  page << in.rdbuf();
  const std::string text = page.str();
  for (const char* part : {"<title>io:log</title>", "(io:log &quot;tempo now 120&quot;)",
                           "<a href=\"sys:clear-log-view.html\">sys:clear-log-view</a>",
                           "<a href=\"../func_index.html\">Back to index</a>"})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  // Read as unsigned, since with a signed char a byte above 127 would be negative and pass the
  // comparison.
  for (unsigned char c : text) EXPECT_LT(c, 128u);
  EXPECT_EQ(progs[true]->output().find("Error loading dictionary"), std::string::npos);
  // The programs end before the folders go, as one of them runs from the linked resources.
  for (auto& p : progs) p->stop();
  fs::remove_all(html);
  fs::remove_all(bare);
}

TEST(ShellProgram, WindowsWithoutADisplayIsStatusTwo) {
  // launch_shell removes DISPLAY from the child's environment and then sets it from these pairs,
  // so the program sees this display and not that of the person running the tests.
  auto prog = launch_shell(random_base_port(), {"--windows"}, {{"DISPLAY", ":1999"}});
  // Only waits and sends no signal: the program has to give up by itself, and a signal could hide
  // the status it chose.
  const int status = prog->wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_NE(prog->output().find("talvoro: --windows: cannot open the X display \":1999\""), std::string::npos)
      << prog->output();
}

}  // namespace
}  // namespace tlv_test
