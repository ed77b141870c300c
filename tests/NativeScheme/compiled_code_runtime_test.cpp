// The run-time library of compiled code, its functions called directly: the
// process-bound ones inside a test native on a process's executer and, for
// their inert answers, on a plain thread; the shared dictionary under
// concurrent readers; the bound names against the compiler's declarations.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../SchemeInterface/ProcessFixture.h"
#include "AllocationCounter.h"
#include "NativeScheme/CompiledCodeGlobals.h"
#include "NativeScheme/CompiledCodeRuntime.h"
#include "NativeScheme/VDSPBindings.h"
#include "scheme/eval.h"
#include "scheme/heap.h"

namespace tlv_test {
namespace {

using runtime_call = std::function<cell*(scheme*, cell*)>;

// What the next "(test:run ...)" runs on the executer, given its arguments;
// its answer (null: #t) is the native's value. Set before the request is
// sent, so the request's hand-over orders it before the executer reads it.
runtime_call ON_EXECUTER;

// The native that start() registers as test:run. With ON_EXECUTER empty it answers #t as well. An
// exception from the call leaves through here uncaught, so a test that expects one wraps the risky
// part in raised().
cell* run_on_executer(scheme* sc, cell* args) {
  cell* answer = ON_EXECUTER ? ON_EXECUTER(sc, args) : nullptr;
  return answer ? answer : sc->T;
}

// The reason an IncorrectSchemeOBJ gave, "" when nothing was raised.
template <typename F>
std::string raised(F&& f) {
  // The value f returns is dropped. Any other std::exception comes back with a prefix, so it can't
  // be mistaken for an expected reason; something thrown that is not a std::exception passes on to
  // the caller.
  try {
    f();
    return "";
  } catch (const IncorrectSchemeOBJ& e) {
    return e.reason();
  } catch (const std::exception& e) {
    return std::string("another exception: ") + e.what();
  }
}

// Keeps the order of the capture, so a test can compare the whole vector and thereby also count
// the lines. Earlier error lines are included until the capture is cleared.
std::vector<std::string> error_lines() {
  std::vector<std::string> out;
  for (const auto& line : LogCapture::get().lines())
    if (line.style == CPPBridge::Style::error) out.push_back(line.text);
  return out;
}

// Joins the pieces with nothing between them: a test sees the text as a reader of the log would,
// however many pieces it was written in.
std::string normal_text() {
  std::string out;
  for (const auto& line : LogCapture::get().lines())
    if (line.style == CPPBridge::Style::normal) out += line.text;
  return out;
}

// The block a text function made, all `bytes` of it (ASan fails a shorter
// block), then freed as its caller would.
std::string block_bytes(char* block, size_t bytes) {
  // Copies by count and not up to the first zero, so the terminator and any zero fill take part in
  // the comparison. The block must come from malloc, since free releases it.
  std::string out(block, bytes);
  std::free(block);
  return out;
}

// Fixture for the functions that need a process. start() makes a process that knows test:run, and
// run() has a C++ lambda executed by it inside a Scheme request, so the lambda gets the
// interpreter and evaluated arguments just as a native does.
class CompiledCodeRuntimeTest : public ProcessTest {
 protected:
  // The client goes before the base class's teardown runs, and the stored lambda goes too, because
  // it may hold references to locals of a test that has ended.
  void TearDown() override {
    c.reset();
    ON_EXECUTER = nullptr;
    ProcessTest::TearDown();
  }
  // Makes the native known while the process is being set up, so the first request can already use
  // it. Callers check the result for null before they call run().
  tlv::SchemeInterface* start(const std::string& name = "compiled code") {
    tlv::SchemeInterface* q =
        startProcess(name, false, [](tlv::SchemeInterface& s) { s.addForeignFunc("test:run", run_on_executer); });
    // The first process started gets the default client. After start("first") and start("second"),
    // c still talks to "first", and the second needs a client of its own passed to run().
    if (q != nullptr && c == nullptr) c = client(q);
    return q;
  }
  // Evaluates the request on the process; `call` runs where it says (test:run).
  std::string run(const std::string& request, runtime_call call, EvalClient* on = nullptr) {
    // Store, send, then empty: the reply carries the native's value, so once it is here the lambda
    // has done its work and the locals it captured by reference may go.
    ON_EXECUTER = std::move(call);
    // A request without a reply gives a text no test expects, so a comparison fails instead of
    // reading an empty optional.
    std::string reply = (on ? on : c.get())->eval(request).value_or("<no reply>");
    ON_EXECUTER = nullptr;
    return reply;
  }

  // Made by the first start() that succeeds; null until then, so run() without a client argument
  // needs a started process.
  std::unique_ptr<EvalClient> c;
};

// ---- the process-bound contract on a plain thread -----------------------------

TEST(LineRateLimitTest, OneLineAPeriodAndTheCountHeldBack) {
  // Times are in milliseconds and scaled to nanoseconds at the call. The held count is compared on
  // admitted rows alone.
  struct row {
    int64_t at_ms;
    bool admitted;
    uint64_t held;  // when admitted
    const char* why;
  };
  // The rows share one limiter and build on each other. The lines at 1 and 999 are refused, so the
  // one at 1000 is admitted with a count of 2. The period can't run from the last attempt, or 1000
  // would be refused after 999; exactly one period after the first line is enough.
  const row rows[] = {
      {0, true, 0, "the first line goes out"},
      {1, false, 0, "within the period"},
      {999, false, 0, "still within it"},
      {1000, true, 2, "a period later, naming the two held back"},
      {1500, false, 0, "held back again"},
      {5000, true, 1, "long after: the one held back"},
      {5001, false, 0, ""},
  };
  // One second, in nanoseconds.
  tlv::LineRateLimit limit(1000 * 1000000ll);
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    // No row expects 99, so an admit() that forgot to write the count would show.
    uint64_t held = 99;
    EXPECT_EQ(limit.admit(r.at_ms * 1000000, held), r.admitted);
    if (r.admitted) {
      EXPECT_EQ(held, r.held);
    }
  }
  // 5002 is 2 ms after the line admitted at 5000, so without the reset it would be refused. The
  // count of 0 shows that the line held back at 5001 is forgotten too.
  limit.reset();
  uint64_t held = 99;
  EXPECT_TRUE(limit.admit(5002 * 1000000ll, held)) << "reset admits at once";
  EXPECT_EQ(held, 0u);
}

// Off an executer every process-bound function answers 0, nothing or the
// inert cell, without throwing, and a burst of calls writes one line.
TEST_F(CompiledCodeRuntimeTest, ProcessBoundFunctionsOffTheExecuterAnswerInertly) {
  // One cell stands for every inert answer, which lets the rows below compare by address. It reads
  // as the integer 0 and is immutable.
  cell* inert = tlv::compiled_code_inert_cell();
  ASSERT_NE(inert, nullptr);
  EXPECT_TRUE(is_num_integer(inert));
  EXPECT_EQ(ivalue(inert), 0);
  EXPECT_TRUE(is_immutable(inert));

  // Gives functions with different return types one shape, so a single loop can call them all.
  struct row {
    const char* name;
    std::function<cell*()> call;  // a function answering no cell answers the inert cell here
  };
  // Turns a numeric answer into the comparison used for cells: 0 becomes the inert cell and
  // anything else null, which then counts as wrong.
  const auto as_cell = [inert](int64_t v) { return v == 0 ? inert : nullptr; };
  // Where a row ends in a comma and inert, as for llvm_print, the function's own answer is not
  // looked at; such a row can fail by raising but not by its value.
  const row rows[] = {
      {"llvm_true", [] { return llvm_true(); }},
      {"llvm_false", [] { return llvm_false(); }},
      {"llvm_null", [] { return llvm_null(); }},
      {"llvm_is_null", [&] { return as_cell(llvm_is_null(inert)); }},
      {"llvm_is_false", [&] { return as_cell(llvm_is_false(inert)); }},
      {"llvm_mk_integer", [] { return llvm_mk_integer(5); }},
      {"llvm_mk_real", [] { return llvm_mk_real(0.5); }},
      {"llvm_mk_string", [] { return llvm_mk_string("text"); }},
      {"llvm_mk_cptr", [] { return llvm_mk_cptr(nullptr); }},
      {"llvm_make_symbol", [] { return llvm_make_symbol("name"); }},
      {"llvm_cons", [&] { return llvm_cons(inert, inert); }},
      {"llvm_mk_vector", [] { return llvm_mk_vector(3); }},
      {"llvm_mk_closure", [&] { return llvm_mk_closure(inert); }},
      {"llvm_list_length", [&] { return as_cell(llvm_list_length(inert)); }},
      {"llvm_list_ref", [&] { return llvm_list_ref(inert, 0); }},
      {"llvm_list_reverse", [&] { return llvm_list_reverse(inert); }},
      {"llvm_make_list", [&] { return llvm_make_list(2, inert, inert); }},
      {"llvm_set_vector", [&] { return llvm_set_vector(inert, 0, inert); }},
      {"llvm_print", [&] { return llvm_print(inert), inert; }},
      {"llvm_save_scheme_stack", [] { return llvm_save_scheme_stack(); }},
      {"llvm_reset_scheme_stack", [&] { return llvm_reset_scheme_stack(inert), inert; }},
      {"llvm_find_slot", [] { return llvm_find_slot("x"); }},
      {"llvm_set_slot", [&] { return llvm_set_slot("x", inert); }},
  };
  // The limiter outlives a single test. A line admitted shortly before by another test would hold
  // back the one expected here, so it starts afresh, and so does the captured log.
  tlv::compiled_code_unbound_limit().reset();
  LogCapture::get().clear();
  // Faults are collected as texts and compared after the join, so the thread itself makes no
  // assertions. Adding a text allocates, but that happens when a row has already failed.
  std::vector<std::string> wrong;
  uint64_t allocations = 0;
  std::thread([&] {
    // The first call writes the line (the bridge may allocate for it); none after.
    llvm_null();
    // Starts after the first call, so the cost of writing the one line stays out of the count. It
    // is made on the same thread that makes the calls.
    tlv::test::AllocationCount count;
    // 50 rounds over 23 rows make 1150 calls after the first, all of which must stay silent. The
    // expectation of one line relies on the burst ending within the limiter's period.
    for (int burst = 0; burst < 50; burst++)
      for (const row& r : rows) {
        // An exception that left the thread's function would end the whole program through
        // std::terminate, so it is caught here and reported with the function's name.
        try {
          if (r.call() != inert) wrong.push_back(std::string(r.name) + ": not the inert answer");
        } catch (...) {
          wrong.push_back(std::string(r.name) + ": raised");
        }
      }
    allocations = count.allocations();
  }).join();
  EXPECT_EQ(wrong, std::vector<std::string>{});
  EXPECT_EQ(error_lines(), std::vector<std::string>{":ERROR: Error: SchemeInterface does not exist\n"})
      << "one line for the burst";
  if (tlv::test::COUNTING_ALLOCATOR) {
    EXPECT_EQ(allocations, 0u);
  }
}

// ---- constants, predicates and accessors ---------------------------------------

TEST_F(CompiledCodeRuntimeTest, ConstantsAndTheirTests) {
  ASSERT_NE(start(), nullptr);
  struct row {
    const char* value;  // the argument of test:run
    int32_t is_false, is_null;
  };
  // The two tests point opposite ways: llvm_is_false gives 0 for #f and 1 for the other values,
  // while llvm_is_null gives 1 for the empty list and 0 for the rest. The empty list, 0 and the
  // empty string do not count as false.
  const row rows[] = {{"#f", 0, 0}, {"#t", 1, 0}, {"'()", 1, 1}, {"0", 1, 0}, {"\"\"", 1, 0}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.value);
    run(std::string("(test:run ") + r.value + ")", [&](scheme* sc, cell* args) {
      EXPECT_EQ(llvm_is_false(car(args)), r.is_false);
      EXPECT_EQ(llvm_is_null(car(args)), r.is_null);
      return nullptr;
    });
  }
  // Compared by address: the three constants must be the interpreter's own cells and not
  // equal-looking new ones.
  run("(test:run)", [](scheme* sc, cell*) {
    EXPECT_EQ(llvm_true(), sc->T);
    EXPECT_EQ(llvm_false(), sc->F);
    EXPECT_EQ(llvm_null(), sc->NIL);
    return nullptr;
  });
}

TEST_F(CompiledCodeRuntimeTest, PredicatesOverEveryKindOfCell) {
  ASSERT_NE(start(), nullptr);
  // Bits: pair real integer rational string character objc vector port.
  struct row {
    // Source text put into the request, so a symbol or list needs its quote to arrive unevaluated.
    const char* value;
    const char* bits;
  };
  // The real test holds for every kind of number here: 7 sets real and integer, 1/2 sets real and
  // rational but not integer, and 2.5 sets real alone. The empty list is not a pair, and a symbol
  // sets no bit.
  const row rows[] = {
      {"'(1)", "100000000"},  {"7", "011000000"},    {"2.5", "010000000"},     {"1/2", "010100000"},
      {"\"s\"", "000010000"}, {"#\\a", "000001000"}, {"'#(1 2)", "000000010"}, {"(current-output-port)", "000000001"},
      {"'sym", "000000000"},  {"'()", "000000000"},
  };
  using predicate = int32_t (*)(cell*);
  // The order here is the order of the digits in each row; a predicate added or moved changes
  // every expected text.
  const predicate predicates[] = {compiled_is_pair,     compiled_is_real,   compiled_is_integer,
                                  compiled_is_rational, compiled_is_string, compiled_is_character,
                                  compiled_is_objc,     compiled_is_vector, compiled_is_port};
  for (const row& r : rows) {
    SCOPED_TRACE(r.value);
    run(std::string("(test:run ") + r.value + ")", [&](scheme*, cell* args) {
      std::string bits;
      for (predicate p : predicates) bits += p(car(args)) ? '1' : '0';
      EXPECT_EQ(bits, r.bits);
      return nullptr;
    });
  }
  // An object cell is made directly with mk_objc on the executer, and its bits are checked apart
  // from the rows, which are Scheme text.
  run("(test:run)", [&](scheme* sc, cell*) {
    std::string bits;
    for (predicate p : predicates) bits += p(mk_objc(sc, nullptr)) ? '1' : '0';
    EXPECT_EQ(bits, "000000100") << "an object cell";
    return nullptr;
  });
}

TEST_F(CompiledCodeRuntimeTest, AccessorsReadTheirTypeAndRaiseForAnother) {
  ASSERT_NE(start(), nullptr);
  const std::string non_number = "Attempting to return a number from a non-number obj";
  struct row {
    const char* value;
    std::function<std::string(cell*)> read;  // what the accessor read, as text
    std::string expected;                    // or, for a rejection, the reason raised
    const char* why;
  };
  // Prints through a stream, which writes the real 7.0 as "7". That is why the integer row read as
  // a real expects no decimals.
  const auto text = [](auto v) {
    std::ostringstream s;
    s << v;
    return s.str();
  };
  // Each accessor appears with a value it accepts or one it rejects, and both outcomes are texts.
  // Reading 2.75 as an integer gives 2, so the fraction is cut off and not rounded.
  const row rows[] = {
      {"7", [&](cell* x) { return text(llvm_ivalue(x)); }, "7", "integer as integer"},
      {"7", [&](cell* x) { return text(llvm_rvalue(x)); }, "7", "integer as real"},
      {"2.75", [&](cell* x) { return text(llvm_ivalue(x)); }, "2", "a real truncates"},
      {"-2.75", [&](cell* x) { return text(llvm_rvalue(x)); }, "-2.75", "real as real"},
      {"3/4", [&](cell* x) { return text(llvm_rvalue(x)); }, "0.75", "rational as real"},
      {"\"abc\"", [&](cell* x) { return text(llvm_ivalue(x)); }, non_number, "a string is no number"},
      {"'a", [&](cell* x) { return text(llvm_rvalue(x)); }, non_number, "a symbol is no number"},
      {"'(1)", [&](cell* x) { return text(llvm_ivalue(x)); }, non_number, "a pair is no number"},
      {"\"abc\"", [&](cell* x) { return std::string(llvm_string(x)); }, "abc", "the string's bytes"},
      {"1", [&](cell* x) { return std::string(llvm_string(x)); }, "Attempting to return a string from a non-string obj",
       ""},
      {"1", [&](cell* x) { return text(llvm_cptr(x)); }, "Attempting to return a cptr from a non-cptr obj", ""},
      {"'#(a b c)", [&](cell* x) { return text(llvm_vector_length(x)); }, "3", "vector length"},
      {"'#()", [&](cell* x) { return text(llvm_vector_length(x)); }, "0", "empty vector"},
      {"'(a . b)", [&](cell* x) { return std::string(symname(compiled_pair_car(x))); }, "a", ""},
      {"'(a . b)", [&](cell* x) { return std::string(symname(compiled_pair_cdr(x))); }, "b", ""},
      {"1", [&](cell* x) { return text(compiled_pair_car(x)); }, "Attempting to access the car of a primitive", ""},
      {"1", [&](cell* x) { return text(compiled_pair_cdr(x)); }, "Attempting to access the cdr of a primitive", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.value) + ": " + r.why);
    run(std::string("(test:run ") + r.value + ")", [&](scheme*, cell* args) {
      std::string got;
      // When the accessor raises, got stays empty and the reason takes its place in the
      // comparison; a row expecting a value therefore fails with the reason in its message.
      std::string reason = raised([&] { got = r.read(car(args)); });
      EXPECT_EQ(reason.empty() ? got : reason, r.expected);
      return nullptr;
    });
  }
  // These are checks of identity that the text rows can't make. The symbol b is interned, so its
  // address is known, and comparing two char pointers with EXPECT_EQ compares addresses, not
  // characters.
  run("(test:run '#(a b c) \"abc\")", [](scheme* sc, cell* args) {
    EXPECT_EQ(llvm_get_vector(car(args), 1), mk_symbol(sc, "b"));
    EXPECT_EQ(llvm_string(cadr_of(sc, args)), string_value(cadr_of(sc, args))) << "the cell's own bytes";
    int place = 0;
    // The local's address makes a round trip through a cell that is dropped before the local goes.
    EXPECT_EQ(llvm_cptr(mk_cptr(sc, &place)), &place);
    return nullptr;
  });
}

TEST_F(CompiledCodeRuntimeTest, EqvIsTheInterpretersEqv) {
  ASSERT_NE(start(), nullptr);
  struct row {
    const char* a;
    const char* b;
    int32_t eqv;
  };
  // Numbers compare by value, even an integer with a real (1 and 1.0). Symbols and the empty list
  // are single cells and so are equal. The two strings and the two lists are separate cells with
  // equal contents, which is not enough.
  const row rows[] = {{"1", "1", 1},   {"1", "1.0", 1},       {"1", "2", 0},       {"#\\a", "#\\a", 1},
                      {"'x", "'x", 1}, {"\"s\"", "\"s\"", 0}, {"'(1)", "'(1)", 0}, {"'()", "'()", 1}};
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.a) + " " + r.b);
    run(std::string("(test:run ") + r.a + " " + r.b + ")", [&](scheme* sc, cell* args) {
      EXPECT_EQ(llvm_eqv(car(args), cadr_of(sc, args)), r.eqv);
      return nullptr;
    });
  }
}

// ---- constructors, lists and vectors --------------------------------------------

TEST_F(CompiledCodeRuntimeTest, ConstructorsMakeCellsOfTheExecutersInterpreter) {
  ASSERT_NE(start(), nullptr);
  // The reply is the printed form of the returned cell, so this also shows that the interpreter
  // can go on using it.
  EXPECT_EQ(run("(test:run)", [](scheme*, cell*) { return llvm_mk_integer(-5); }), "-5");
  EXPECT_EQ(run("(test:run)", [](scheme*, cell*) { return llvm_mk_real(2.5); }), "2.500000");
  EXPECT_EQ(run("(symbol->string (test:run))", [](scheme*, cell*) { return llvm_make_symbol("made-here"); }),
            "\"made-here\"");
  EXPECT_EQ(run("(eq? (test:run) 'made-here)", [](scheme*, cell*) { return llvm_make_symbol("made-here"); }), "#t")
      << "interned";
  EXPECT_EQ(run("(test:run)", [](scheme*, cell*) { return llvm_mk_vector(2); }), "#(NIL NIL)");
  // set-car! has to succeed on the new pair: the reply (3 . 2) shows the changed first half and
  // the untouched second.
  EXPECT_EQ(run("(let ((p (test:run))) (set-car! p 3) p)",
                [](scheme* sc, cell*) { return llvm_cons(mk_integer(sc, 1), mk_integer(sc, 2)); }),
            "(3 . 2)")
      << "a mutable pair";
  EXPECT_EQ(run("(test:run)",
                [](scheme*, cell*) {
                  // The buffer changes after the cell is made. If the cell kept the pointer, the
                  // reply would read Xopied.
                  char text[] = "copied";
                  cell* s = llvm_mk_string(text);
                  text[0] = 'X';
                  return s;
                }),
            "\"copied\"");
  EXPECT_EQ(run("(test:run)",
                [](scheme* sc, cell*) {
                  // The address belongs to this call's stack, so the pointer cell is checked here
                  // and #t is returned in its place.
                  int place = 0;
                  cell* p = llvm_mk_cptr(&place);
                  EXPECT_EQ(cptr_value(p), &place);
                  return sc->T;
                }),
            "#t");
  // The closure is closed over the environment of the call: it sees x.
  EXPECT_EQ(
      run("((let ((x 41)) (test:run '(() (+ x 1)))))", [](scheme*, cell* args) { return llvm_mk_closure(car(args)); }),
      "42");
  // On the executer the inert cell is refused wherever it would be stored, because it belongs to
  // no interpreter. The rows off the executer pass the same cell and get an inert answer without a
  // raise.
  const std::string refused = "Attempting to store the inert cell of a call made off the executer thread";
  run("(test:run)", [&](scheme* sc, cell*) {
    cell* inert = tlv::compiled_code_inert_cell();
    // Both halves of a pair are tried, and in the list the last element, so a check of the first
    // argument alone would not pass.
    EXPECT_EQ(raised([&] { llvm_cons(inert, sc->NIL); }), refused);
    EXPECT_EQ(raised([&] { llvm_cons(sc->NIL, inert); }), refused);
    EXPECT_EQ(raised([&] { llvm_make_list(2, sc->NIL, inert); }), refused);
    EXPECT_EQ(raised([&] { llvm_set_slot("car", inert); }), refused);
    EXPECT_EQ(raised([&] { llvm_mk_closure(inert); }), refused);
    return nullptr;
  });
}

TEST_F(CompiledCodeRuntimeTest, ListsAndVectors) {
  ASSERT_NE(start(), nullptr);
  struct length_row {
    const char* list;
    int64_t length;
    const char* why;
  };
  // -1 stands for everything that is not a proper list. In the circular row the second pair points
  // back to the first, so a walk that merely waits for the end would never return.
  const length_row lengths[] = {
      {"'(a b c)", 3, "proper"},
      {"'()", 0, "empty"},
      {"'(a b . c)", -1, "dotted"},
      {"5", -1, "no pair"},
      {"(let ((l (cons 1 (cons 2 '())))) (set-cdr! (cdr l) l) l)", -1, "circular"},
  };
  for (const length_row& r : lengths) {
    SCOPED_TRACE(r.why);
    run(std::string("(test:run ") + r.list + ")", [&](scheme*, cell* args) {
      EXPECT_EQ(llvm_list_length(car(args)), r.length);
      return nullptr;
    });
  }
  struct ref_row {
    int32_t k;
    const char* reply;
  };
  // An index outside the list, above or below, answers the empty list and does not raise.
  // llvm_set_vector, further down, raises for the same mistake.
  for (const ref_row& r : {ref_row{0, "a"}, ref_row{2, "c"}, ref_row{3, "NIL"}, ref_row{-1, "NIL"}}) {
    SCOPED_TRACE(r.k);
    EXPECT_EQ(run("(test:run '(a b c))", [&](scheme*, cell* args) { return llvm_list_ref(car(args), r.k); }), r.reply);
  }
  // The original list becomes the tail of the reply, so both are seen at once. A reversal in place
  // would leave the first pair at the end, and the tail would be (1) instead of (1 2 3).
  EXPECT_EQ(run("(let ((l (cons 1 (cons 2 (cons 3 '()))))) (cons (test:run l) l))",
                [](scheme*, cell* args) { return llvm_list_reverse(car(args)); }),
            "((3 2 1) 1 2 3)")
      << "a new list; the old one as it was";

  struct make_row {
    int32_t count;
    const char* reply;
  };
  // Three elements are passed each time and the count decides how many are taken. Zero and
  // negative counts give the empty list.
  for (const make_row& r : {make_row{0, "NIL"}, make_row{-3, "NIL"}, make_row{1, "(a)"}, make_row{2, "(a b)"},
                            make_row{3, "(a b \"c\")"}}) {
    SCOPED_TRACE(r.count);
    EXPECT_EQ(run("(test:run 'a 'b \"c\")",
                  [&](scheme* sc, cell* args) {
                    // The elements are variable arguments that the function can't count for
                    // itself, so the count must not exceed the number passed.
                    return llvm_make_list(r.count, car(args), cadr_of(sc, args), cadr_of(sc, cdr(args)));
                  }),
              r.reply);
  }
  // Under the collector's torture mode every allocation flips: elements held
  // only by the caller must survive the making of the list.
  EXPECT_EQ(run("(test:run)",
                [](scheme* sc, cell*) {
                  // The three cells are held in C++ locals alone. They are made before torture
                  // mode begins, because under it the making of the second could already cost the
                  // first.
                  cell* one = mk_integer(sc, 1);
                  cell* two = mk_string(sc, "two");
                  cell* three = mk_real(sc, 3.5);
                  gc_set_torture(sc, true);
                  cell* list = llvm_make_list(3, one, two, three);
                  gc_set_torture(sc, false);
                  // An empty text means the heap check found nothing. It runs with torture off and
                  // before the list is returned to the interpreter.
                  EXPECT_EQ(gc_verify_now(sc), "");
                  return list;
                }),
            "(1 \"two\" 3.500000)");

  struct set_row {
    int32_t index;
    const char* value;  // the vector, or for a rejection the reason
    const char* why;
  };
  // The valid indexes of the three elements are 0 to 2. The message names both the index and the
  // length, so a wrong bound in either shows.
  const set_row sets[] = {
      {0, "#(x b c)", "first"},
      {2, "#(a b x)", "last"},
      {3, "llvm_set_vector: index 3 is outside a vector of 3 elements", "past the end"},
      {-1, "llvm_set_vector: index -1 is outside a vector of 3 elements", "negative"},
  };
  for (const set_row& r : sets) {
    SCOPED_TRACE(r.why);
    // The vector is built anew by each request, so a row does not see the element stored by the
    // one before.
    run("(test:run (vector 'a 'b 'c) 'x)", [&](scheme* sc, cell* args) {
      cell* answer = nullptr;
      // A successful call returns the stored element, not the vector; the vector itself is then
      // printed to show that the other elements stayed.
      std::string reason = raised([&] { answer = llvm_set_vector(car(args), r.index, cadr_of(sc, args)); });
      if (reason.empty()) {
        EXPECT_EQ(answer, cadr_of(sc, args));
      }
      EXPECT_EQ(reason.empty() ? value_text(sc, car(args)) : reason, r.value);
      return nullptr;
    });
  }
  // A list of one element has an index 0, so it is the type that must be refused and not the
  // index.
  run("(test:run '(a))", [](scheme* sc, cell* args) {
    EXPECT_EQ(raised([&] { llvm_set_vector(car(args), 0, sc->NIL); }),
              "Attempting to set an element of a non-vector obj");
    return nullptr;
  });
}

// ---- texts ---------------------------------------------------------------------

TEST(CompiledCodeTextsTest, NewBlocksZeroFilledOverTheirWholeSize) {
  // The size is given by hand and the contents must have that length, so a row checks the
  // terminator and the fill as well as the text.
  struct row {
    std::function<char*()> make;
    size_t bytes;          // the block's size
    std::string contents;  // all of its bytes
    const char* why;
  };
  // A substring's block follows the range asked for and not the text found: from 3 to 9 needs 9 -
  // 3 + 1 = 7 bytes, of which "lo" fills two and zeros the other five. A reversed or negative
  // range gives one zero byte. The expected strings carry a length because a plain literal would
  // end at its first zero.
  const row rows[] = {
      {[] { return llvm_string_cat("ab", "cde"); }, 6, std::string("abcde\0", 6), "len a + len b + 1"},
      {[] { return llvm_string_cat("", ""); }, 1, std::string("\0", 1), "two empty texts"},
      {[] { return llvm_string_cat(nullptr, "x"); }, 2, std::string("x\0", 2), "null counts as empty"},
      {[] { return llvm_substring("hello", 1, 3); }, 3, std::string("el\0", 3), "end - start + 1 bytes"},
      {[] { return llvm_substring("hello", 0, 5); }, 6, std::string("hello\0", 6), "the whole text"},
      {[] { return llvm_substring("hello", 2, 2); }, 1, std::string("\0", 1), "empty range"},
      {[] { return llvm_substring("hello", 3, 9); }, 7, std::string("lo\0\0\0\0\0", 7), "end past the text: zeros"},
      {[] { return llvm_substring("hi", 5, 7); }, 3, std::string("\0\0\0", 3), "start past the text"},
      {[] { return llvm_substring("hello", 3, 1); }, 1, std::string("\0", 1), "end before start: empty"},
      {[] { return llvm_substring("hello", -1, 2); }, 1, std::string("\0", 1), "negative start: empty"},
      {[] { return llvm_string_copy("copy me"); }, 8, std::string("copy me\0", 8), ""},
      {[] { return llvm_string_copy(""); }, 1, std::string("\0", 1), "empty"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(block_bytes(r.make(), r.bytes), r.contents);
  }
  struct eq_row {
    const char* a;
    const char* b;
    int32_t eq;
  };
  // Null equals the empty text, in line with llvm_string_cat, which takes null as empty. A prefix
  // (abc and ab) is not equal.
  for (const eq_row& r : {eq_row{"abc", "abc", 1}, eq_row{"abc", "abd", 0}, eq_row{"abc", "ab", 0}, eq_row{"", "", 1},
                          eq_row{nullptr, "", 1}}) {
    // Null is allowed as the first text alone: the second goes into the message without a check.
    SCOPED_TRACE(std::string(r.a ? r.a : "null") + " / " + r.b);
    EXPECT_EQ(llvm_string_eq(r.a, r.b), r.eq);
  }
  // A writable array, because llvm_string_set changes the text in place; a string literal must not
  // be modified.
  char text[] = "abc";
  EXPECT_EQ(llvm_string_ref(text, 1), 'b');
  llvm_string_set(text, 1, 'X');
  EXPECT_STREQ(text, "aXc");
}

// ---- printing --------------------------------------------------------------------

TEST_F(CompiledCodeRuntimeTest, PrintersWriteTheLogAndStandardOutput) {
  struct row {
    std::function<void()> print;
    std::string log;     // the normal-style text
    std::string output;  // standard output
  };
  // Each number goes out twice in different dress: to the log followed by a space, and to standard
  // output with a prefix and a newline. The line break goes to the log alone. 1 << 40 doesn't fit
  // in 32 bits, so a narrowed argument would show, and the pointer is printed without being
  // followed.
  const row rows[] = {
      {[] { llvm_printInt(-3); }, "-3 ", "LLVM LOG: -3\n"},
      {[] { llvm_printLong(1ll << 40); }, "1099511627776 ", "LLVM LOG: 1099511627776\n"},
      {[] { llvm_printFloat(0.25f); }, "0.250000 ", "LLVM LOG: 0.250000\n"},
      {[] { llvm_printDouble(1.5); }, "1.500000l ", "LLVM LOG: 1.500000l\n"},
      {[] { llvm_printPtr(reinterpret_cast<void*>(0x1f)); }, "0x1f ", "LLVM LOG: 0x1f\n"},
      {[] { llvm_printLineBreak(); }, "\n", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.log);
    // The captured log grows from row to row unless it is cleared. The capture of standard output
    // has to begin before the print and is ended by reading it.
    LogCapture::get().clear();
    testing::internal::CaptureStdout();
    r.print();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), r.output);
    EXPECT_EQ(normal_text(), r.log);
  }
  struct printf_row {
    std::string format, argument, log;
    const char* why;
  };
  // Long enough that formatting into a fixed buffer of a few thousand bytes would cut it short.
  const std::string long_text(5000, 'q');
  for (const printf_row& r : {printf_row{"%s=%d", "x", "x=7", "formatted"},
                              printf_row{"<%s>", long_text, "<" + long_text + ">", "longer than any buffer"},
                              printf_row{"%s", "", "", "empty"}}) {
    SCOPED_TRACE(r.why);
    LogCapture::get().clear();
    testing::internal::CaptureStdout();
    // Every format gets both arguments; C ignores those left over, so "<%s>" leaves the 7 unused.
    // The answer is the length of the text, as with printf: 3 for "x=7" and 5002 for the long row.
    EXPECT_EQ(llvm_printf(r.format.c_str(), r.argument.c_str(), 7), static_cast<int32_t>(r.log.size()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the log window only";
    EXPECT_EQ(normal_text(), r.log);
  }
  // The printers above work without a process; llvm_print needs one, because it is bound to the
  // interpreter of its executer.
  ASSERT_NE(start(), nullptr);
  LogCapture::get().clear();
  // The whole argument list is passed, not its first element. Its elements come out separated by
  // spaces, strings keep their quotes, and a newline ends them.
  run("(test:run 'a \"b\" 1.5)", [](scheme*, cell* args) { return llvm_print(args), nullptr; });
  EXPECT_EQ(normal_text(), "a \"b\" 1.500000\n") << "the cell as the print native's argument list";
}

TEST_F(CompiledCodeRuntimeTest, ClockReadsTheAudioHostsClock) {
  // The clock is a shared atomic that the test sets itself, so the expected time is exact and no
  // audio device has to run.
  tlv::AUHostClock::TIME.store(123456789);
  EXPECT_EQ(llvm_now(), 123456789);
  EXPECT_EQ(llvm_samplerate(), static_cast<double>(tlv::AUHostClock::SAMPLERATE.load()));
}

// ---- primes ----------------------------------------------------------------------

// Rows checked with coreutils factor.
TEST(CompiledCodePrimesTest, NextPrimeInsideTheWindow) {
  struct row {
    int64_t n;
    int64_t next;
    const char* why;
  };
  // The search covers the numbers above n and below n + 100000. For -99998 the top is 2, which is
  // itself excluded, so the answer is -1; for -99997 the top is 3 and 2 is found. Near INT64_MAX
  // the sum would overflow, so those rows need a top that stops at the limit.
  const row rows[] = {
      {0, 2, ""},
      {1, 2, ""},
      {-5, 2, "negative"},
      {2, 3, ""},
      {13, 17, ""},
      {7919, 7927, "the 1000th prime to the 1001st"},
      {-99998, -1, "window top n + 100000 = 2: nothing below it"},
      {-99997, 2, "window top 3"},
      {INT64_MIN, -1, "the window lies below 2, without overflow"},
      {2147483647, 2147483659, "past 32-bit int"},
      {4294967296, 4294967311, "2^32"},
      {3215031750, 3215031767, "3215031751 fools bases 2, 3, 5 and 7"},
      {1693182318746371, 1693182318747503, "a gap of 1132"},
      {1000000000000000000, 1000000000000000003, ""},
      {3825123056546413050, 3825123056546413057, "3825123056546413051 fools every base up to 23"},
      {4611686018427387904, 4611686018427388039, "2^62"},
      {9223372036854775782, 9223372036854775783, "the largest int64 prime"},
      {9223372036854775783, -1, "nothing above it: the window's top saturates"},
      {INT64_MAX, -1, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.n) + " " + r.why);
    // Begins after the trace's text is built, since building that text may allocate.
    tlv::test::AllocationCount count;
    EXPECT_EQ(llvm_get_next_prime(r.n), r.next);
    if (tlv::test::COUNTING_ALLOCATOR) {
      EXPECT_EQ(count.allocations(), 0u) << "no flags are allocated";
    }
  }
}

// Every n from -100010 to 30000 against a sieve of its own.
TEST(CompiledCodePrimesTest, SmallNumbersAgreeWithASieve) {
  // LOW lies below -WINDOW, so the walk also covers windows that end before 2. For n = HIGH the
  // window ends just below HIGH + WINDOW, the size of the sieve, so every candidate has an entry.
  constexpr int64_t LOW = -100010, HIGH = 30000, WINDOW = 100000;
  std::vector<bool> composite(HIGH + WINDOW, false);
  composite[0] = composite[1] = true;
  // Crossing out can begin at i * i because a smaller multiple of i has a smaller factor and is
  // already marked.
  for (int64_t i = 2; i * i < HIGH + WINDOW; i++)
    if (!composite[i])
      for (int64_t j = i * i; j < HIGH + WINDOW; j += i) composite[j] = true;
  int64_t next = -1;  // the smallest prime above n, found walking n down
  // Walking down, each prime overwrites the one before, so what remains is the smallest prime
  // above HIGH: the right start for the walk below.
  for (int64_t m = HIGH + WINDOW - 1; m > HIGH; m--)
    if (!composite[m]) next = m;
  int mismatches = 0;
  // Stops after five mismatches, so one systematic fault doesn't fill the report with thousands of
  // lines.
  for (int64_t n = HIGH; n >= LOW && mismatches < 5; n--) {
    // As n falls by one, n + 1 is the single new candidate; if it is prime it is now the nearest.
    // The range test keeps negative numbers from being used as indexes.
    if (n + 1 >= 0 && n + 1 < HIGH + WINDOW && !composite[n + 1]) next = n + 1;
    // The upper bound is strict. At n = -99998 the nearest prime is 2 and n + WINDOW is 2 as well,
    // so -1 is expected.
    const int64_t expected = next >= 0 && next < n + WINDOW ? next : -1;
    if (llvm_get_next_prime(n) != expected) {
      ADD_FAILURE() << "n = " << n << ": " << llvm_get_next_prime(n) << ", the sieve: " << expected;
      mismatches++;
    }
  }
}

// ---- symbol-value tables -----------------------------------------------------------

TEST(CompiledCodeSymTableTest, FirstValueStaysAndAGetEntersTheName) {
  int one = 1, two = 2;
  testing::internal::CaptureStdout();
  // Static storage also keeps the table reachable after the test returns, so a leak checker has no
  // lost block to report. The calls take the address of this variable, not the table pointer
  // itself.
  static void* table;  // never destroyed, as compiled code's tables are not
  table = llvm_init_sym_table();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "INITIALIZING THE SYM_TABLE FOR LLVM ------------------------------------------------\n");
  char pointer_one[32], pointer_two[32];
  // The addresses differ from run to run, so the expected texts are formatted with the same %p. A
  // null pointer is expected as (nil), which is how glibc prints it.
  std::snprintf(pointer_one, sizeof pointer_one, "%p", static_cast<void*>(&one));
  std::snprintf(pointer_two, sizeof pointer_two, "%p", static_cast<void*>(&two));
  struct row {
    std::function<void*()> call;
    void* answer;  // of a get
    std::string output;
    const char* why;
  };
  // The steps run in order on one table and each depends on those before. A set is announced on
  // standard output even when the name already has a value and keeps it, so the output alone does
  // not tell what is stored; the get that follows does.
  const row rows[] = {
      {[&] { return llvm_set_sym_value(&table, "a", &one), nullptr; }, nullptr,
       std::string("SETTING VALUE ") + pointer_one + "  IN SYM: a\n", "set"},
      {[&] { return llvm_get_sym_value(&table, "a"); }, &one,
       std::string("GETTING VALUE ") + pointer_one + "  FROM SYM: a\n", "get"},
      {[&] { return llvm_set_sym_value(&table, "a", &two), nullptr; }, nullptr,
       std::string("SETTING VALUE ") + pointer_two + "  IN SYM: a\n", "a second set"},
      {[&] { return llvm_get_sym_value(&table, "a"); }, &one,
       std::string("GETTING VALUE ") + pointer_one + "  FROM SYM: a\n", "the first value stays"},
      {[&] { return llvm_get_sym_value(&table, "b"); }, nullptr, "GETTING VALUE (nil)  FROM SYM: b\n",
       "a get before any set: null"},
      {[&] { return llvm_set_sym_value(&table, "b", &two), nullptr; }, nullptr,
       std::string("SETTING VALUE ") + pointer_two + "  IN SYM: b\n", "then a set"},
      {[&] { return llvm_get_sym_value(&table, "b"); }, nullptr, "GETTING VALUE (nil)  FROM SYM: b\n",
       "the get entered null first, and it stays"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    testing::internal::CaptureStdout();
    // The call runs between the start and the end of the capture, so each step is compared with
    // its own output and not with that of its neighbours.
    void* answer = r.call();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), r.output);
    EXPECT_EQ(answer, r.answer);
  }
}

// ---- the shared dictionary --------------------------------------------------------------

TEST_F(CompiledCodeRuntimeTest, DictionaryIsSharedByEveryProcessAndThread) {
  // The values are addresses of locals that are compared and not read through, so their contents
  // don't matter.
  int a = 0, b = 0;
  // The dictionary is shared by the whole program, so the names carry a prefix that keeps them
  // apart from those of other tests; this one must stay unset everywhere.
  EXPECT_EQ(tlvc_getg("dictionary.never-set"), nullptr);
  EXPECT_EQ(tlvc_getg(nullptr), nullptr);
  // A null name is refused with 0, while a stored value answers 1, whether the name is new or
  // already there. Unlike the symbol tables above, the last value wins.
  EXPECT_EQ(tlvc_setg(nullptr, &a), 0);
  EXPECT_EQ(tlvc_setg("dictionary.replaced", &a), 1);
  EXPECT_EQ(tlvc_getg("dictionary.replaced"), &a);
  EXPECT_EQ(tlvc_setg("dictionary.replaced", &b), 1);
  EXPECT_EQ(tlvc_getg("dictionary.replaced"), &b) << "replaced";

  // Set on one process's executer; read on a plain thread and on another process's executer.
  ASSERT_NE(start("first"), nullptr);
  tlv::SchemeInterface* second = start("second");
  ASSERT_NE(second, nullptr);
  auto second_client = client(second);
  run("(test:run)", [&](scheme*, cell*) { return tlvc_setg("dictionary.across", &a), nullptr; });
  void* on_thread = nullptr;
  uint64_t allocations = 0;
  // Joined at once, which makes the write on the first process's executer, the read here and the
  // checks below follow one another in order.
  std::thread([&] {
    tlv::test::AllocationCount count;
    on_thread = tlvc_getg("dictionary.across");
    allocations = count.allocations();
  }).join();
  EXPECT_EQ(on_thread, &a);
  if (tlv::test::COUNTING_ALLOCATOR) {
    EXPECT_EQ(allocations, 0u) << "a read allocates nothing";
  }
  void* on_second = nullptr;
  // The comma stores the value and then answers null, so the native returns #t and the pointer
  // doesn't have to pass through a cell.
  run(
      "(test:run)", [&](scheme*, cell*) { return on_second = tlvc_getg("dictionary.across"), nullptr; },
      second_client.get());
  EXPECT_EQ(on_second, &a);
}

// Readers probe while one writer adds enough names to grow the table many
// times: a name set before is always found with its value, and a name being
// added reads as null or as its value, never as another's.
TEST(CompiledCodeDictionaryTest, ReadersWhileAWriterGrowsTheTable) {
  // The added names outnumber the kept ones 150 to 1, so the kept ones are moved through many
  // growths.
  constexpr int KEPT = 40, ADDED = 6000, READERS = 4;
  // Each name has its own byte and the address of that byte is its value. An entry that answered
  // with another name's value would therefore be recognised.
  static char values[KEPT + ADDED];
  static int runs = 0;  // new names in every run of the test, so every run grows the table
  runs++;
  const auto name = [](const char* kind, int i) {
    return "growth." + std::to_string(runs) + "." + kind + "." + std::to_string(i);
  };
  // All names are built before a thread starts; the readers share the vectors without a lock
  // because nothing changes them afterwards.
  std::vector<std::string> kept, added;
  for (int i = 0; i < KEPT; i++) kept.push_back(name("kept", i));
  for (int i = 0; i < ADDED; i++) added.push_back(name("added", i));
  // Set before the readers exist, so from their first probe on a missing kept name is a fault.
  for (int i = 0; i < KEPT; i++) tlvc_setg(kept[i].c_str(), &values[i]);
  std::atomic<bool> writing{true};
  std::atomic<int> faults{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < READERS; r++)
    readers.emplace_back([&, r] {
      // At least two full rounds are made even if the writer finishes before a reader gets going,
      // so the last reads see the grown table as well.
      for (int round = 0; writing.load() || round < 2; round++) {
        for (int i = 0; i < KEPT; i++)
          if (tlvc_getg(kept[i].c_str()) != &values[i]) faults++;
        // Reader r probes r, r + 7, r + 14 and so on, which gives the four readers different names
        // and leaves each round short. The check after the join goes through all 6000.
        for (int i = r; i < ADDED; i += 7) {
          void* v = tlvc_getg(added[i].c_str());
          // Null is accepted because the writer may not have reached the name yet; any other
          // answer must be exactly this name's value.
          if (v != nullptr && v != &values[KEPT + i]) faults++;
        }
      }
    });
  for (int i = 0; i < ADDED; i++) tlvc_setg(added[i].c_str(), &values[KEPT + i]);
  // Cleared after the last name is in. Each reader ends the round it is in, then sees the flag and
  // leaves.
  writing = false;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(faults.load(), 0);
  // Run after the joins with no writer left, so null is no longer an excuse here.
  for (int i = 0; i < ADDED; i++)
    if (tlvc_getg(added[i].c_str()) != &values[KEPT + i]) ADD_FAILURE() << added[i] << " lost";
}

// ---- the process's global bindings ------------------------------------------------------

TEST_F(CompiledCodeRuntimeTest, GlobalSlotsFoundAndChangedButNeverMade) {
  ASSERT_NE(start(), nullptr);
  ASSERT_EQ(c->eval("(define compiled-global 5)").value_or(""), "compiled-global");
  // The change is made from compiled code's side and read back by a separate request, which shows
  // that both use the same binding. A successful set answers #t, a failed one the empty list.
  run("(test:run)", [](scheme* sc, cell*) {
    EXPECT_EQ(ivalue(llvm_find_slot("compiled-global")), 5);
    EXPECT_EQ(llvm_set_slot("compiled-global", mk_string(sc, "seven")), sc->T);
    return nullptr;
  });
  EXPECT_EQ(c->eval("compiled-global").value_or(""), "\"seven\"") << "the interpreter sees the change";
  EXPECT_EQ(error_lines(), std::vector<std::string>{});

  // The first half's lines are removed so that the errors below belong to the failed lookups
  // alone.
  LogCapture::get().clear();
  testing::internal::CaptureStdout();
  // The name is bound in the let around the call, in scope for Scheme but not global, so both the
  // lookup and the set must miss it.
  run("(let ((only-local 1)) (test:run))", [](scheme* sc, cell*) {
    EXPECT_EQ(llvm_find_slot("only-local"), sc->NIL);
    EXPECT_EQ(llvm_set_slot("only-local", mk_integer(sc, 2)), sc->NIL);
    return nullptr;
  });
  const std::string output = testing::internal::GetCapturedStdout();
  // The output is searched and not compared whole, so other text on standard output does no harm.
  // The error lines are compared exactly, including their order.
  EXPECT_NE(output.find("Failed to find slot: only-local\n"), std::string::npos) << output;
  EXPECT_EQ(error_lines(), (std::vector<std::string>{":ERROR: Error: scheme slot does not exist -> only-local\n",
                                                     ":ERROR: Error: scheme slot does not exist\n"}));
  EXPECT_EQ(c->eval("(defined? 'only-local)").value_or(""), "#f") << "no binding was made";
}

// ---- the dump stack ------------------------------------------------------------------------

// The stack is saved inside a nested evaluation, lost, and restored: the
// frames come back, the evaluation goes on from them to its right value, and
// the protections and call names are as they were.
TEST_F(CompiledCodeRuntimeTest, SavedStackRestoredAfterItWasLost) {
  ASSERT_NE(start(), nullptr);
  // The request leaves an addition and a multiplication waiting on the stack while the native
  // runs. With 20 as its answer they give 2 * 20 + 1 = 41, which comes out right if the frames are
  // whole.
  const std::string reply = run("(+ 1 (let ((y 2)) (* y (test:run))))", [](scheme* sc, cell*) {
    // Plain copies taken before anything is touched: they are the measure for the restored stack
    // and the way back if the restore fails.
    const std::vector<dump_frame> frames(sc->dump_frames, sc->dump_frames + sc->dump);
    const protected_set protections = sc->protected_cells;
    const std::vector<cell*> names = sc->call_names;
    // With fewer frames there would be next to nothing to lose and the comparison would prove
    // little.
    EXPECT_GE(frames.size(), 2u);

    cell* saved = llvm_save_scheme_stack();
    EXPECT_TRUE(is_continuation(saved));
    // Saving also protects the cell, because until the reset nothing but a C++ variable may hold
    // it.
    EXPECT_EQ(sc->protected_cells.count(saved), 1u);
    sc->call_names.push_back(sc->NIL);  // a call name the restore must leave
    // The frames are overwritten, not merely dropped. With dump set to 0 alone, the old contents
    // would still lie in the array, and a reset that put back just the number of frames would
    // pass.
    for (int64_t i = 0; i < sc->dump; i++) sc->dump_frames[i] = {OP_QUIT, sc->NIL, sc->NIL, sc->NIL};
    sc->dump = 0;
    llvm_reset_scheme_stack(saved);

    bool same = sc->dump == static_cast<int64_t>(frames.size());
    EXPECT_TRUE(same) << sc->dump << " frames";
    for (size_t i = 0; same && i < frames.size(); i++) {
      SCOPED_TRACE(i);
      const dump_frame& f = sc->dump_frames[i];
      // Operation and environment must be identical, while arguments and code are compared as
      // printed text, so restored copies of those lists are accepted. The loop ends at the first
      // frame that differs.
      same = f.op == frames[i].op && f.envir == frames[i].envir &&
             value_text(sc, f.args) == value_text(sc, frames[i].args) &&
             value_text(sc, f.code) == value_text(sc, frames[i].code);
      EXPECT_TRUE(same);
    }
    if (!same) {  // go on from the stack as it was, whatever the restore did
      std::copy(frames.begin(), frames.end(), sc->dump_frames);
      sc->dump = static_cast<int64_t>(frames.size());
    }
    // Equal to the set from before the save, so the reset has taken back the protection that the
    // save added.
    EXPECT_EQ(sc->protected_cells, protections);
    EXPECT_EQ(sc->call_names.size(), names.size() + 1) << "the call names are left as they were";
    // Removes the name pushed above, since the evaluation that continues needs the call names it
    // had.
    sc->call_names.pop_back();

    // Protected twice, one protection goes.
    cell* twice = llvm_save_scheme_stack();
    gc_protect(sc, twice);
    llvm_reset_scheme_stack(twice);
    EXPECT_EQ(sc->protected_cells.count(twice), 1u);
    gc_unprotect(sc, twice);
    // An ordinary integer cell is rejected with a reason before the stack is affected, as the
    // right reply at the end confirms.
    EXPECT_EQ(raised([&] { llvm_reset_scheme_stack(mk_integer(sc, 1)); }),
              "llvm_reset_scheme_stack: the cell is no saved stack");
    return mk_integer(sc, 20);
  });
  EXPECT_EQ(reply, "41");
}

// ---- the bound names --------------------------------------------------------------------

// Every name bound for compiled code has its declaration in code.ir and
// every declaration there is a bound name, so that compiled text calls the
// whole run-time group with code.ir alone: the group's 76 names in their
// order, the zone calls, then the vector DSP group in its table's order.
TEST(CompiledCodeBindingsTest, EveryBoundNameIsDeclaredInCodeIr) {
  // The path is joined at run time from a directory given by the build. The check that follows
  // keeps a missing file from looking like an empty one.
  std::ifstream file(std::string(TLV_RESOURCES_DIR) + "/code.ir");
  ASSERT_TRUE(file.good());
  std::vector<std::string> declared, lines;
  // "declare <type> @<name>(<types>)"
  for (std::string line; std::getline(file, line);) {
    if (line.empty()) continue;
    lines.push_back(line);
    // For "declare i8* @getg(i8*)" at is 11 and open is 17, so the name starts at 13 and has 17 -
    // 11 - 2 = 4 characters. A line of another shape is not added, and the count below then
    // disagrees.
    const size_t at = line.find(" @"), open = line.find('(');
    if (line.rfind("declare ", 0) == 0 && at != std::string::npos && open > at && line.back() == ')')
      declared.push_back(line.substr(at + 2, open - at - 2));
  }
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "%scheme_cell = type i8*");
  EXPECT_EQ(lines[1], "%objc_id = type i8*");
  // The two type lines checked above are the ones taken off.
  EXPECT_EQ(declared.size(), lines.size() - 2) << "every other line is a declaration";

  // The run-time group as the compiler's interface lists it.
  const std::vector<std::string> group = {
      "llvm_rvalue", "llvm_mk_real", "getg", "setg", "is_pair", "is_real", "is_integer", "is_rational", "is_string",
      "is_character", "is_objc", "is_vector", "is_port", "pair_car", "pair_cdr", "llvm_vector_length",
      "llvm_list_length", "llvm_cons", "llvm_eqv", "llvm_mk_objc", "llvm_ivalue", "llvm_cptr", "llvm_mk_cptr",
      "llvm_null", "llvm_true", "llvm_false", "llvm_is_false", "llvm_is_null", "llvm_mk_integer", "llvm_list_ref",
      "llvm_list_reverse", "llvm_data_to_cptr", "lockGLContext", "unlockGLContext", "llvm_objc_call",
      "llvm_objc_class", "llvm_objc", "llvm_string", "llvm_mk_closure", "llvm_mk_vector", "llvm_set_vector",
      "llvm_get_vector", "llvm_make_symbol", "llvm_find_slot", "llvm_set_slot", "llvm_string_cat", "llvm_mk_string",
      "llvm_print", "llvm_make_list", "llvm_save_scheme_stack", "llvm_reset_scheme_stack", "llvm_scheme_call",
      "llvm_scheme_apply", "llvm_now", "llvm_samplerate", "llvm_substring", "llvm_string_eq", "llvm_string_ref",
      "llvm_string_set", "llvm_printFloat", "llvm_printDouble", "llvm_printInt", "llvm_printLong", "llvm_printPtr",
      "llvm_printf", "llvm_string_copy", "llvm_objc_to_double", "llvm_objc_to_float", "llvm_objc_to_long",
      "llvm_objc_to_longlong", "llvm_objc_to_data", "llvm_get_sym_value", "llvm_init_sym_table",
      "llvm_set_sym_value", "llvm_destroy_zone_after_delay", "next_prime"};
  // Keeps the number used in the next checks tied to the list; the size check after it makes the
  // range of 76 valid to read.
  ASSERT_EQ(group.size(), 76u);
  ASSERT_GE(declared.size(), group.size());
  EXPECT_EQ(std::vector<std::string>(declared.begin(), declared.begin() + 76), group);

  // Sets drop duplicates while names counts every entry, so equal sizes at the end mean that no
  // name and no address came twice.
  std::set<std::string> bound;
  std::set<void*> addresses;
  size_t names = 0;
  for (const auto* table :
       {&tlv::compiled_code_bindings(), &tlv::compiled_code_interpreter_bindings(), &tlv::vdsp_bindings()})
    for (const tlv::CompiledCodeBinding& b : *table) {
      bound.insert(b.name);
      EXPECT_NE(b.address, nullptr) << b.name;
      addresses.insert(b.address);
      names++;
    }
  EXPECT_EQ(bound.size(), names) << "no name bound twice";
  EXPECT_EQ(addresses.size(), names) << "no two names share a function";
  // Comparing as sets finds a difference in either direction: a name bound but not declared, or
  // declared but not bound.
  EXPECT_EQ(bound, std::set<std::string>(declared.begin(), declared.end()));
  std::vector<std::string> vdsp;
  for (const tlv::CompiledCodeBinding& b : tlv::vdsp_bindings()) vdsp.push_back(b.name);
  // Must hold before the next step counts back from the end of the declarations.
  ASSERT_GE(declared.size(), vdsp.size());
  EXPECT_EQ(std::vector<std::string>(declared.end() - static_cast<ptrdiff_t>(vdsp.size()), declared.end()), vdsp)
      << "the vector DSP group closes the file, in its table's order";
}

// Where a bound name is not its function's name.
TEST(CompiledCodeBindingsTest, RenamedEntriesPointAtTheirFunctions) {
  struct row {
    const char* name;
    void* address;
  };
  // The addresses are compared as void pointers, the type the binding tables hold. A wrong
  // pairing, such as the car function under pair_cdr, would pass the checks of names and
  // uniqueness above and is caught here.
  const row rows[] = {
      {"getg", reinterpret_cast<void*>(&tlvc_getg)},
      {"setg", reinterpret_cast<void*>(&tlvc_setg)},
      {"is_pair", reinterpret_cast<void*>(&compiled_is_pair)},
      {"is_real", reinterpret_cast<void*>(&compiled_is_real)},
      {"is_integer", reinterpret_cast<void*>(&compiled_is_integer)},
      {"is_rational", reinterpret_cast<void*>(&compiled_is_rational)},
      {"is_string", reinterpret_cast<void*>(&compiled_is_string)},
      {"is_character", reinterpret_cast<void*>(&compiled_is_character)},
      {"is_objc", reinterpret_cast<void*>(&compiled_is_objc)},
      {"is_vector", reinterpret_cast<void*>(&compiled_is_vector)},
      {"is_port", reinterpret_cast<void*>(&compiled_is_port)},
      {"pair_car", reinterpret_cast<void*>(&compiled_pair_car)},
      {"pair_cdr", reinterpret_cast<void*>(&compiled_pair_cdr)},
      {"next_prime", reinterpret_cast<void*>(&llvm_get_next_prime)},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Stays null when no entry has the name, so a missing binding fails the comparison too.
    void* found = nullptr;
    for (const tlv::CompiledCodeBinding& b : tlv::compiled_code_bindings())
      if (std::strcmp(b.name, r.name) == 0) found = b.address;
    EXPECT_EQ(found, r.address);
  }
}

}  // namespace
}  // namespace tlv_test
