// Runs a text with the evaluator's steps one by one (the operation log on)
// and with them joined, so tests can check that what the evaluator does
// within one step shows exactly what the steps one by one show.
#pragma once

#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>

#include "scheme/scheme_hooks.h"

#include "eval_fixture.h"

// What an evaluation shows: its printed value, what it wrote (error texts
// with their positions among it), its error lines and its return code.
struct seen {
  std::string value, output, errors;
  int return_code;
  bool operator==(const seen&) const = default;
};
inline void PrintTo(const seen& s, std::ostream* os) {
  *os << "value " << s.value << "\noutput " << s.output << "\nerrors " << s.errors << "return code " << s.return_code;
}

class JoinedStepsTest : public EvalTest {
 protected:
  void SetUp() override {
    EvalTest::SetUp();
    scheme_hooks h{};
    h.error = capture_error;
    h.notification = ignore_note;
    scheme_set_hooks(h);
  }
  void TearDown() override {
    SCHEME_OPS_LOGGING = false;
    scheme_set_hooks(scheme_hooks{});
    EvalTest::TearDown();
  }

  // With the operation log on, every step runs on its own: nothing is found
  // within a step.
  seen run(const std::string& text, bool one_by_one, bool torture) {
    {
      std::lock_guard<std::mutex> lock(lines_mutex());
      error_lines().clear();
    }
    SCHEME_OPS_LOGGING = one_by_one;
    gc_set_torture(sc, torture);
    eval_result r = eval(text);
    gc_set_torture(sc, false);
    SCHEME_OPS_LOGGING = false;
    EXPECT_EQ(gc_verify_now(sc), "");
    std::lock_guard<std::mutex> lock(lines_mutex());
    return {r.value, r.output, error_lines(), r.return_code};
  }

  // The text runs three times in one interpreter: steps one by one, steps
  // joined, and joined with a collection at every allocation (unless that
  // is left out). All must show the same and leave a sound heap; the first
  // is answered.
  seen check_alike(const std::string& text, bool torture = true) {
    const seen steps = run(text, true, false);
    EXPECT_EQ(run(text, false, false), steps) << text;
    if (torture) {
      EXPECT_EQ(run(text, false, true), steps) << text << " (under collections)";
    }
    return steps;
  }

  // Each text must end at a deadline a tenth of a second away, reporting it.
  template <size_t N>
  void check_deadline_reached(const char* const (&texts)[N]) {
    RunningClock clock;
    for (const char* text : texts) {
      SCOPED_TRACE(text);
      eval_result r = eval(text, 44100 / 10);
      EXPECT_NE(r.return_code, 0);
      EXPECT_NE(r.output.find("Exceeded maximum rumtime"), std::string::npos) << r.output;
    }
  }

 private:
  static std::mutex& lines_mutex() {
    static std::mutex m;
    return m;
  }
  static std::string& error_lines() {
    static std::string lines;
    return lines;
  }
  static void capture_error(const char* text) {
    std::lock_guard<std::mutex> lock(lines_mutex());
    error_lines() += text;
    error_lines() += '\n';
  }
  static void ignore_note(const char*) {}
};
