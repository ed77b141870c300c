// A headless talvoro started for one test, with a connection to its
// primary process: requests and their replies, and the lines the program's
// output gains on the way.
// Thread: the test's.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TalvoroProgram.h"

namespace tlv_test {

// The numbers of a reply such as #(0.5 1.000000 ...), up to the first word
// that is no number.
inline std::vector<double> numbers_in(const std::string& reply) {
  std::string text = reply;
  for (char& ch : text)
    if (ch == '#' || ch == '(' || ch == ')') ch = ' ';
  std::istringstream in(text);
  std::vector<double> out;
  double v;
  while (in >> v) out.push_back(v);
  return out;
}

struct tcp_row {
  std::string request;
  std::string reply;
  std::string output;  // a text the program's output gains, or nothing
  const char* why;
};

class TalvoroSession : public ::testing::Test {
 protected:
  // Starts the program (on free loopback ports unless `o` names them) and
  // connects once its primary process answers.
  void start(launch_options o = {}) {
    if (o.primary == 0) {
      o.primary = base_port();
      o.utility = o.primary + 1;
    }
    program = launch(o);
    c = connect_when_up(program, "primary process");
    ASSERT_NE(c, nullptr) << program.output();
    ASSERT_TRUE(c->reply().has_value()) << "greeting";
  }
  void TearDown() override {
    c.reset();
    if (program.alive()) stop(program, SIGTERM);
    std::remove(program.output_path.c_str());
  }
  std::string eval(const std::string& request) {
    return c->eval(request, std::chrono::seconds(30)).value_or("<no reply>");
  }
  void check(const std::vector<tcp_row>& rows) {
    for (const tcp_row& r : rows) {
      SCOPED_TRACE(r.why);
      const size_t before = program.output().size();
      EXPECT_EQ(eval(r.request), r.reply) << r.request;
      if (!r.output.empty()) {
        EXPECT_NE(program.output().find(r.output, before), std::string::npos) << r.request;
      }
    }
  }

  running_program program;
  std::unique_ptr<EvalClient> c;
};

}  // namespace tlv_test
