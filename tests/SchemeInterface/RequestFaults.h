// Regression rows against a real talvoro over TCP: each row is a request (or
// a small client script) that once crashed, hung or wedged a process, with
// the answer it must get now and the line the program must write for it.
// After every row both processes answer (+ 1 2) with 3 and the program's
// memory is back within 64 MiB of where it was before the row.
// Thread: the test's.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TalvoroProgram.h"

namespace tlv_test {

// One request and what it must get.
struct request_fault {
  std::string request;  // the text of one request on a fresh connection
  std::string answer;   // its reply; ending in '*': the reply begins so
  std::string log;      // text the program writes while the row runs, or empty
  const char* why;
  std::chrono::milliseconds deadline{60000};  // for the reply
  bool poll = false;        // sent again (until the deadline) until it answers so: a scheduled callback's effect
  std::string absent = "";  // text the program must not write while the row runs
};

// A row that is a client script: it makes its own checks.
struct script_fault {
  const char* why;
  std::function<void()> run;
};

class RequestFaults : public ::testing::Test {
 protected:
  static constexpr int64_t MIB = 1 << 20;
  // How far the program's memory may stay above where it was before a row
  // (the allocator keeps some of what it was given back).
  static constexpr int64_t SLACK_MIB = 64;
  // Memory is measured in builds without a sanitizer: the address sanitizer
  // keeps freed blocks in its quarantine, the thread sanitizer its shadow.
  // A sanitizer build runs the interpreter several times slower: deadlines
  // that wait for work to be done (not for a hang to show) are this much
  // longer there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  static constexpr bool MEASURES_MEMORY = false;
  static constexpr int SLOWDOWN = 6;
#else
  static constexpr bool MEASURES_MEMORY = true;
  static constexpr int SLOWDOWN = 1;
#endif

  // Starts the program on loopback ports; `o`'s ports are chosen here.
  static void startProgram(launch_options o) {
    o.primary = base_port();
    o.utility = o.primary + 11;
    program = new running_program(launch(o));
    primaryPort = bound_port(*program, "primary process");
    utilityPort = bound_port(*program, "utility process");
  }
  static void stopProgram() {
    if (program == nullptr) return;
    if (program->alive()) stop(*program, SIGTERM);
    std::remove(program->output_path.c_str());
    delete program;
    program = nullptr;
  }

  // A client of a process past its greeting, or null.
  static std::unique_ptr<EvalClient> client(int port = primaryPort) {
    auto c = std::make_unique<EvalClient>();
    if (!c->connectTo(port) || !c->reply(std::chrono::seconds(30)).has_value()) return nullptr;
    return c;
  }
  static std::string eval(const std::string& text, std::chrono::milliseconds wait = std::chrono::seconds(60),
                          int port = primaryPort) {
    auto c = client(port);
    if (!c) return "<no connection>";
    return c->eval(text, wait).value_or("<no reply>");
  }
  static bool answers(const std::string& got, const std::string& expected) {
    if (!expected.empty() && expected.back() == '*')
      return got.compare(0, expected.size() - 1, expected, 0, expected.size() - 1) == 0;
    return got == expected;
  }
  // The program's output written since `from` bytes.
  static std::string outputSince(size_t from) {
    const std::string all = program->output();
    return from < all.size() ? all.substr(from) : "";
  }

  // Enough allocation for several collections (two million pairs: a loop of
  // cached numbers alone allocates nothing), so what a row left unreachable
  // is given back before memory is read.
  static void settle() {
    for (int i = 0; i < 4; i++) eval("(let loop ((i 0)) (if (< i 500000) (begin (cons i i) (loop (+ i 1))) i))");
  }

  // The checks after every row: alive, both processes answer, memory back.
  static void expectServing(int64_t before) {
    ASSERT_TRUE(program->alive()) << program->output().substr(0, 20000);
    EXPECT_EQ(eval("(+ 1 2)"), "3") << "the primary process answers";
    EXPECT_EQ(eval("(+ 1 2)", std::chrono::seconds(60), utilityPort), "3") << "the utility process answers";
    settle();
    if (MEASURES_MEMORY) {
      EXPECT_LT(program->residentBytes() - before, SLACK_MIB * MIB)
          << "memory after the row: " << program->residentBytes() / MIB << " MiB, before it " << before / MIB;
    }
  }

  static void runRows(const std::vector<request_fault>& rows) {
    ASSERT_GT(primaryPort, 0) << program->output();
    ASSERT_GT(utilityPort, 0) << program->output();
    settle();
    for (const request_fault& row : rows) {
      SCOPED_TRACE(row.why);
      const int64_t before = program->residentBytes();
      const size_t logged = program->output().size();
      std::string got = eval(row.request, row.deadline);
      for (const auto until = std::chrono::steady_clock::now() + row.deadline;
           row.poll && !answers(got, row.answer) && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        got = eval(row.request, row.deadline);
      }
      EXPECT_TRUE(answers(got, row.answer)) << row.request.substr(0, 300) << "\n -> " << got.substr(0, 300);
      if (!row.log.empty()) {
        std::string written;
        for (int i = 0; i < 100 && (written = outputSince(logged)).find(row.log) == std::string::npos; i++)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the log bridge writes after the reply
        EXPECT_NE(written.find(row.log), std::string::npos) << written.substr(0, 2000);
      }
      if (!row.absent.empty()) {
        EXPECT_EQ(outputSince(logged).find(row.absent), std::string::npos) << "should not write: " << row.absent;
      }
      ASSERT_NO_FATAL_FAILURE(expectServing(before));
    }
  }

  static void runScripts(const std::vector<script_fault>& rows) {
    ASSERT_GT(primaryPort, 0) << program->output();
    settle();
    for (const script_fault& row : rows) {
      SCOPED_TRACE(row.why);
      const int64_t before = program->residentBytes();
      row.run();
      ASSERT_NO_FATAL_FAILURE(expectServing(before));
    }
  }

  static running_program* program;
  static int primaryPort, utilityPort;
};

inline running_program* RequestFaults::program = nullptr;
inline int RequestFaults::primaryPort = -1;
inline int RequestFaults::utilityPort = -1;

}  // namespace tlv_test
