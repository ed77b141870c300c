// scripts/send.sh as a newcomer types into it: standard input cut into
// top-level forms as the reader reads them, one request and one reply line
// each; and a file sent whole.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "TalvoroProgram.h"

namespace {

using namespace tlv_test;

// Runs send.sh with ARGS and INPUT on its standard input; what it printed.
std::string run_send(const std::string& args, const std::string& input) {
  // The process id keeps two runs of the tests apart. Within one run every call uses the same
  // name, so calls must not overlap.
  const std::string in_path = "/tmp/send-script-test-" + std::to_string(getpid()) + ".in";
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the shell opens it.
  std::ofstream(in_path) << input;
  // Standard error is joined to the output, so a caller can match the script's complaints too.
  // ARGS goes to the shell unquoted and must hold no character special to it.
  const std::string command = "bash " TLV_SOURCE_DIR "/scripts/send.sh " + args + " < " + in_path + " 2>&1";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // Waits for the shell to end, so the input file is removed only after the script is done with
    // it.
    pclose(p);
  }
  std::remove(in_path.c_str());
  return out;
}

TEST(SendScript, StandardInputGoesFormByForm) {
  int port = base_port();
  running_program prog = launch(port, port + 11);
  const int primary = bound_port(prog, "primary process");
  ASSERT_GT(primary, 0);
  const std::string p = std::to_string(primary);

  struct row {
    const char* input;
    const char* printed;
    const char* why;
  };
  // All rows talk to one process, so definitions last: x is still 5 when the row with 'x runs, and
  // the reply "x" shows that the quote was sent along with the symbol.
  const row rows[] = {
      {"(+ 1 2)\n(define x 5)\n(* x 2)\n", "3\nx\n10\n", "one reply line per form"},
      {"(string-append \"a)\"\n  \"b\")\n", "\"a)b\"\n", "a form over two lines, a string holding \")\""},
      {"(list 1 ; a ) in a comment\n 2)\n", "(1 2)\n", "a comment's parenthesis does not count"},
      {"(char->integer #\\))\n(char->integer #\\()\n", "41\n40\n", "character parentheses do not count"},
      {"\"a;b\" 7 '(1 2)\n", "\"a;b\"\n7\n(1 2)\n", "atoms and quoted forms at top level, three on a line"},
      {"(+ 1 2) (+ 3 4)", "3\n7\n", "two forms on a last line without its newline"},
      {"#! a whole-line comment (\n'x\n", "x\n", "a #! comment, then a quoted symbol"},
      {"(ipc-no-such 1)\n(+ 2 2)\n",
       "toplevel::1::eval: unbound variable: ipc-no-such \n\n4\n",
       "an (ipc request that fails shows its error, and the next reply is the next form's"},
      {"(+ 1\n", "toplevel::0::unmatched parentheses: 1 \n\n", "an unfinished form at the end is sent as it is"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(run_send("- " + p, r.input), r.printed);
  }

  const std::string file = "/tmp/send-script-test-" + std::to_string(getpid()) + ".scm";
  std::ofstream(file) << "(define y 2)\n(* y 21)\n";
  // One request gives one reply, the last form's. Sent form by form, the same text would print "y"
  // before "42", as the define in the first row prints "x".
  EXPECT_EQ(run_send(file + " " + p, ""), "42\n") << "a file goes as one request";
  std::remove(file.c_str());

  stop(prog, SIGTERM);
  std::remove(prog.output_path.c_str());
}

TEST(SendScript, NoProcessOnThePortSaysSo) {
  EXPECT_NE(run_send("- 1", "(+ 1 2)\n").find("no talvoro process answers on port 1"), std::string::npos);
}

}  // namespace
