// The two programs' command lines as a user meets them: tlvscheme's options,
// library folders and exit statuses; talvoro's help and unknown options; the
// line naming the clock's device and the one refusing an unknown driver; the
// block size both take from the environment.
// Thread: the test's; the programs run as child processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TalvoroProgram.h"

namespace {

namespace fs = std::filesystem;
using namespace tlv_test;

// Runs tlvscheme and talvoro as child processes and compares their exit statuses and output with
// tables. Commands that end by themselves go through run, which keeps the two output streams
// apart, and check_rows compares all three results. Tests of a serving talvoro use launch instead,
// wait until a port is bound, stop the program with SIGTERM and only then read its output. A
// variable for tlvscheme is set in the test's own environment and inherited; one for talvoro is
// set in the child alone.
struct finished {
  int status = -1;  // the exit status; -1 when the program did not exit
  std::string out, err;
};

// A file that is missing or empty reads as an empty string, which is what a row expecting no
// output compares with.
std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a program to its end with its standard output and error kept apart.
finished run(const std::string& program, const std::vector<std::string>& args) {
  // The process id keeps test programs running side by side apart. Calls within one program reuse
  // the same two names, which works because each call waits for its child and removes both files
  // before it returns.
  const fs::path base = fs::temp_directory_path() / ("tlv-cmdline-" + std::to_string(getpid()));
  const fs::path out = base.string() + ".out", err = base.string() + ".err";
  const pid_t pid = fork();
  if (pid == 0) {
    // The child leaves by _exit, so it neither runs the test program's exit handlers nor flushes
    // its copied stdio buffers a second time. Status 126 means the redirection failed, 127 below
    // that the program could not be executed.
    if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) _exit(126);
    // argv[0] is the program itself, so rows list only the arguments after it. The pointers borrow
    // from program and args, which live until execv replaces the process; the list must end in a
    // null pointer.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  // The files are read only after the child has ended, when everything it wrote is in them.
  waitpid(pid, &status, 0);
  finished f;
  // A child ended by a signal leaves the status at -1, which no row expects, so a crash fails its
  // row.
  if (WIFEXITED(status)) f.status = WEXITSTATUS(status);
  f.out = read_file(out);
  f.err = read_file(err);
  fs::remove(out);
  fs::remove(err);
  return f;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string TLVSCHEME = TLVSCHEME_BINARY;
const std::string RESOURCES = TLV_RESOURCES_DIR;

// Output expected on one stream: exactly `text`, or (when `part` is set)
// containing it.
struct expected {
  std::string text;
  bool part = false;
  // The checks are non-fatal, so a mismatch on one stream still lets the other be reported; the
  // stream's name tells them apart in the message.
  void check(const std::string& got, const char* stream) const {
    if (part)
      EXPECT_TRUE(contains(got, text)) << stream << " lacks \"" << text << "\": " << got;
    else
      EXPECT_EQ(got, text) << stream;
  }
};
expected exactly(const std::string& t) { return {t, false}; }
expected having(const std::string& t) { return {t, true}; }
// An empty part is found at the start of every text, so this accepts whatever a stream holds,
// nothing included.
const expected ANYTHING = having("");

struct command_row {
  std::vector<std::string> args;
  int status;
  expected out, err;
  const char* why;
};

void check_rows(const std::string& program, const std::vector<command_row>& rows) {
  for (const command_row& row : rows) {
    SCOPED_TRACE(row.why);
    const finished f = run(program, row.args);
    EXPECT_EQ(f.status, row.status) << "stdout: " << f.out << "\nstderr: " << f.err;
    row.out.check(f.out, "standard output");
    row.err.check(f.err, "standard error");
  }
}

TEST(Tlvscheme, OptionsLibraryAndStatus) {
  const std::string unbound = "toplevel::1::eval: unbound variable: sorted? \n";
  const std::string car_error =
      "toplevel::1::function(car): argument 1 must be: pair\nargument values: (1) #<PROC car> \n";
  // Status 2 stands for a command line that is refused, 1 for a failed request or a missing
  // library folder, 0 for success. A Scheme error is expected on standard output, even without -v,
  // while the program's own complaints go to standard error. Values appear only with -v: the row
  // that adds 1 and 1 without it expects an empty standard output.
  const std::vector<command_row> rows = {
      {{"-h"}, 0, having("usage: tlvscheme"), exactly(""), "-h prints the usage on standard output"},
      {{"--help"}, 0, having("\n  -n "), exactly(""), "--help is -h, and lists -n"},
      {{"-h"}, 0, having("TLV_AUDIO_FRAMES sets the clock's block size (16 to 8192 samples)"), exactly(""),
       "-h names the block size's variable"},
      {{"-x"}, 2, exactly(""), having("usage: tlvscheme"), "an unknown option: the usage on standard error"},
      {{"-t", "0", "-e", "1"}, 2, exactly(""), having("tlvscheme: the deadline must be positive\n"),
       "a deadline that is not positive"},
      {{"-n", "-l", RESOURCES, "-e", "1"}, 2, exactly(""),
       having("tlvscheme: -n (no library) and -l " + RESOURCES + " exclude each other\n"), "-n with -l"},
      {{"-v", "-e", "(sorted? (list 1 2 3) <)"}, 0, exactly("#t\n"), ANYTHING,
       "the library loads by default; -v prints the request's value, none of the library's"},
      {{"-l", RESOURCES, "-v", "-e", "(+ 1 2)"}, 0, exactly("3\n"), ANYTHING, "-l names the library folder"},
      {{"-n", "-e", "(sorted? (list 1 2) <)"}, 1, exactly(unbound), ANYTHING,
       "-n: a bare interpreter, without the library's procedures"},
      {{"-l", "/nonexistent-library", "-v", "-e", "(+ 1 2)"}, 1, exactly(""),
       exactly("tlvscheme: the library folder /nonexistent-library does not exist\n"),
       "a library folder that does not exist: nothing runs"},
      {{"-n", "-v", "-e", "(define x 2)", "-e", "(* x 21)"}, 0, exactly("x\n42\n"), ANYTHING,
       "every request succeeds: status 0, each value in turn"},
      {{"-n", "-v", "-e", "(car 1)", "-e", "(+ 1 1)"}, 1, exactly(car_error + "2\n"), ANYTHING,
       "an earlier failure decides the status, and the later requests still run"},
      {{"-n", "-e", "(+ 1 1)", "/nonexistent.scm"}, 1, exactly(""),
       having("tlvscheme: cannot open /nonexistent.scm: No such file or directory\n"),
       "a file that cannot be opened is a failed request"},
      {{"-n", "-v", "-e", "(begin (display \"hi\") 5)"}, 0, exactly("hi5\n"), ANYTHING,
       "what a request writes comes before its value"},
  };
  check_rows(TLVSCHEME, rows);
}

// -c runs the clock in blocks of $TLV_AUDIO_FRAMES; a value that is no
// block size is one error line (and blocks of 512), and the requests run.
TEST(Tlvscheme, TheClocksBlockSizeFromTheEnvironment) {
  // The common tail of both error lines; it starts with a space because the quoted value comes
  // directly before it.
  const std::string refused = " is not a block size from 16 to 8192 frames: blocks are 512 frames\n";
  struct row {
    const char* frames;  // null: unset
    std::string error;   // empty: none
    const char* why;
  };
  const row rows[] = {
      {nullptr, "", "unset"},
      {"64", "", "a block size"},
      {"8193", ":ERROR: TLV_AUDIO_FRAMES \"8193\"" + refused, "too large: the error line"},
      {"x", ":ERROR: TLV_AUDIO_FRAMES \"x\"" + refused, "no number: the error line"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    // run takes no environment, so the variable is set here and reaches the child through fork and
    // execv. It is unset right after the run, so that neither the next row nor a later test
    // inherits it.
    if (r.frames != nullptr) setenv("TLV_AUDIO_FRAMES", r.frames, 1);
    const finished f = run(TLVSCHEME, {"-n", "-c", "-v", "-e", "(+ 1 2)"});
    unsetenv("TLV_AUDIO_FRAMES");
    // A refused block size is reported but is no failed request: the status stays 0 and the value
    // is still printed.
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(f.out, "3\n");
    if (r.error.empty())
      EXPECT_FALSE(contains(f.err, "TLV_AUDIO_FRAMES")) << f.err;
    else
      EXPECT_TRUE(contains(f.err, r.error)) << f.err;
  }
}

// A copy of the program with a resources folder beside it loads that folder
// rather than the source tree's.
TEST(Tlvscheme, PrefersTheResourcesFolderNextToIt) {
  const fs::path dir = fs::temp_directory_path() / ("tlv-beside-" + std::to_string(getpid()));
  // Clears what an earlier run with the same process id may have left, since copy_file fails when
  // its target exists.
  fs::remove_all(dir);
  fs::create_directories(dir / "resources");
  fs::copy_file(TLVSCHEME, dir / "tlvscheme");
  // Each Scheme file of the source library gets an empty namesake here: a file loaded by name is
  // found but defines nothing. Opening the stream creates the file, and the temporary closes it at
  // once.
  for (const auto& entry : fs::directory_iterator(RESOURCES))
    if (entry.path().extension() == ".scm") std::ofstream(dir / "resources" / entry.path().filename());
  // Written after the loop, which would otherwise truncate it to nothing if the source folder has
  // a file of this name.
  std::ofstream(dir / "resources" / "talvoro.scm") << "(define where-from 'beside-the-program)\n";

  // No -l is given, so the program's own choice of folder is under test. The symbol is defined
  // only in the copy's library, so its value shows which folder was loaded.
  const finished beside = run((dir / "tlvscheme").string(), {"-v", "-e", "where-from"});
  EXPECT_EQ(beside.status, 0) << beside.err;
  EXPECT_EQ(beside.out, "beside-the-program\n");
  const finished built = run(TLVSCHEME, {"-v", "-e", "(procedure? sorted?)"});
  EXPECT_EQ(built.out, "#t\n") << "no folder beside the built program: the source tree's library";
  fs::remove_all(dir);
}

TEST(Talvoro, HelpAndUnknownOptions) {
  // Every row is a command line that talvoro answers by exiting, which run depends on because it
  // waits for the end of the child.
  const std::vector<command_row> rows = {
      {{"-h"}, 0, having("  -r, --resources DIR"), exactly(""), "-h lists the options on standard output"},
      {{"-h"}, 0, having("TLV_AUDIO_FRAMES the block size in frames (16 to 8192; over the \"audio_frames\""), exactly(""),
       "-h names the environment variables, the block size's among them"},
      {{"--help"}, 0, having("usage: talvoro"), exactly(""), "--help is -h"},
      {{"-x"}, 2, exactly(""), having("usage: talvoro"), "an unknown option: the usage on standard error"},
      {{"--headless", "stray.scm"}, 2, exactly(""),
       having("talvoro: \"stray.scm\": files open in the editor, which a run without windows has not\n"),
       "a file to open, and no windows"},
  };
  check_rows(TALVORO_BINARY, rows);
}

// The one line naming the clock's device, and the error line before it when
// TLV_AUDIO_DRIVER names no driver. The library's own probing lines (ALSA's
// "cannot find card") never reach the output.
TEST(Talvoro, SaysWhichDeviceTheClockRunsOn) {
  // The leading newline requires the text to begin a line, rather than appear somewhere inside
  // one.
  const std::string on_timer = "\nThe sample clock runs on Null Output (null, a timer at the real rate), 256 frames";
  const std::string refused =
      ":ERROR: TLV_AUDIO_DRIVER \"bogus\" is not an output driver (auto, null, rtaudio, jack, offline): the clock "
      "runs on the null device\n";
  struct row {
    const char* driver;
    std::string clock_line;
    bool refused;
    const char* why;
  };
  // The auto row checks only the start of the line, because the device depends on the machine; the
  // other two name the timer in full.
  const row rows[] = {
      {"bogus", on_timer, true, "an unknown driver: the error line, then the timer"},
      {"null", on_timer, false, "the timer, chosen"},
      {"auto", "\nThe sample clock runs on ", false, "whatever this machine has, said in one line"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    launch_options o;
    o.primary = base_port();
    o.utility = o.primary + 11;
    // launch sets the driver to null first and applies these pairs afterwards with overwriting on,
    // so the row's value wins.
    o.environment = {{"TLV_AUDIO_DRIVER", r.driver}};
    running_program prog = launch(o);
    // Waits up to a minute (1200 looks, 50 ms apart) for the utility process to report its port,
    // so the program is not stopped while still starting.
    EXPECT_GT(bound_port(prog, "utility process"), 0);
    stop(prog, SIGTERM);
    const std::string out = prog.output();
    EXPECT_TRUE(contains(out, r.clock_line)) << out.substr(0, 4000);
    // Compares two truth values, so the rows with a known driver also check that the error line is
    // absent.
    EXPECT_EQ(contains(out, refused), r.refused) << out.substr(0, 4000);
    EXPECT_FALSE(contains(out, "ALSA lib")) << out.substr(0, 4000);
    // Counts each occurrence by searching on from one character past the last. A second clock
    // line, for instance one per attempted device, would give 2 and fail.
    size_t lines = 0;
    for (size_t at = out.find("The sample clock runs on "); at != std::string::npos;
         at = out.find("The sample clock runs on ", at + 1))
      lines++;
    EXPECT_EQ(lines, 1u);
    std::remove(prog.output_path.c_str());
  }
}

// The block size from $TLV_AUDIO_FRAMES, said in the clock's line; a value
// that is no block size is one error line before it, and the preference's
// 256. The audio-unit queue is on, as for talvoro-render.
TEST(Talvoro, TakesItsBlockSizeFromTheEnvironment) {
  struct row {
    const char* frames;
    const char* clock_line;
    std::string error;  // empty: none
    const char* why;
  };
  // 16 is the lowest size accepted and 15 the first below it, so the pair fixes the limit. Every
  // clock line names the null timer because launch selects that driver and these rows do not
  // replace it.
  const row rows[] = {
      {"128", "(null, a timer at the real rate), 128 frames a block", "", "128"},
      {"16", "(null, a timer at the real rate), 16 frames a block", "", "the smallest"},
      {"abc", "(null, a timer at the real rate), 256 frames a block",
       ":ERROR: TLV_AUDIO_FRAMES \"abc\" is not a block size from 16 to 8192 frames: blocks are 256 frames\n",
       "not a number"},
      {"15", "(null, a timer at the real rate), 256 frames a block",
       ":ERROR: TLV_AUDIO_FRAMES \"15\" is not a block size from 16 to 8192 frames: blocks are 256 frames\n",
       "too small"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    launch_options o;
    o.primary = base_port();
    o.utility = o.primary + 11;
    o.environment = {{"TLV_AUDIO_FRAMES", r.frames}};
    running_program prog = launch(o);
    auto c = connect_when_up(prog, "primary process");
    ASSERT_NE(c, nullptr);
    // The greeting has to be taken off the connection first, or the next eval would return it as
    // the answer to its own request.
    ASSERT_TRUE(c->reply(std::chrono::seconds(30)).has_value()) << "the greeting";
    EXPECT_EQ(c->eval("*au:audiounit-queue*").value_or("none"), "1");
    c.reset();
    stop(prog, SIGTERM);
    // Read after stop has waited for the program's end, so the file is complete.
    const std::string out = prog.output();
    EXPECT_TRUE(contains(out, r.clock_line)) << out.substr(0, 4000);
    if (!r.error.empty()) {
      EXPECT_TRUE(contains(out, r.error)) << out.substr(0, 4000);
    } else {
      // An accepted size must not be mentioned at all: the name of the variable may appear nowhere
      // in the output.
      EXPECT_FALSE(contains(out, "TLV_AUDIO_FRAMES")) << out.substr(0, 4000);
    }
    std::remove(prog.output_path.c_str());
  }
}

}  // namespace
