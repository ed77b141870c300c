// An interpreter that evaluates texts as a process would: output into a
// buffer, a deadline per request, the reply's printed value.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "AUHost/AUHostClock.h"
#include "scheme/eval.h"
#include "scheme_fixture.h"

struct eval_result {
  std::string value;   // printed as a reply prints it (full, strings quoted)
  std::string output;  // what the evaluation wrote to its output port
  int return_code;
};

class EvalTest : public SchemeTest {
 public:
  void SetUp() override {
    SchemeTest::SetUp();
    out_.assign(1 << 16, '\0');
  }

  eval_result eval(const std::string& text, uint64_t timeout = NO_DEADLINE) {
    scheme_set_output_port_string(sc, out_.data(), out_.data() + out_.size());
    uint64_t now = tlv::AUHostClock::now();
    scheme_load_string(sc, text.c_str(), now, timeout == NO_DEADLINE ? NO_DEADLINE : now + timeout);
    port* p = sc->output_port->_object._port;
    eval_result r;
    r.output.assign(p->rep.string.start, p->rep.string.curr);
    r.value = r.output.empty() || sc->return_code == 0 ? value_text(sc, sc->value) : "";
    r.return_code = sc->return_code;
    return r;
  }

  // The value of each row's text against its `expected` form, as it
  // evaluates and again with a flip at every allocation; the heap must
  // verify afterwards.
  template <class Row, size_t N>
  void check_values_under_torture(const Row (&rows)[N]) {
    for (bool torture : {false, true}) {
      gc_set_torture(sc, torture);
      for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.why) + (torture ? ", a flip at every allocation" : ""));
        EXPECT_EQ(value(r.text), r.expected);
      }
    }
    gc_set_torture(sc, false);
    EXPECT_EQ(gc_verify_now(sc), "");
  }

  // The printed value of a text that must evaluate without error.
  std::string value(const std::string& text) {
    eval_result r = eval(text);
    EXPECT_EQ(r.return_code, 0) << text << "\n" << r.output;
    return value_text(sc, sc->value);
  }

  // What (write EXPR) prints.
  std::string written(const std::string& expr) {
    eval_result r = eval("(write " + expr + ")");
    EXPECT_EQ(r.return_code, 0) << expr << "\n" << r.output;
    return r.output;
  }

  std::string out_;
};

// "value" and "written" rows: the text, the expected form, why.
struct eval_row {
  const char* text;
  const char* expected;
  const char* why;
};

inline void check_written(EvalTest* t, std::initializer_list<eval_row> rows) {
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(t->written(r.text), r.expected) << r.text;
  }
}

// Advances the sample clock, many times faster than real time, while a test
// evaluates; puts it back where it was when the test is done, so no later
// test finds it moved.
class RunningClock {
 public:
  RunningClock() : start_(tlv::AUHostClock::TIME.load()), thread_([this] {
      while (!stop_) {
        tlv::AUHostClock::TIME.fetch_add(512);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }) {}
  ~RunningClock() {
    stop_ = true;
    thread_.join();
    tlv::AUHostClock::TIME.store(start_);
  }

 private:
  const uint64_t start_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
