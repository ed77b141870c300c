// The native compiler's natives through evaluation requests: IR text joins
// the shared module, stubs convert every type code, failing texts leave the
// module as it was, compiled code shares globals between processes, and a
// stand-in render thread calls compiled code while others compile.
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "../SchemeInterface/ProcessFixture.h"
#include "NativeScheme/CompiledCodeRuntime.h"
#include "NativeScheme/NativeScheme.h"
#include "platform/jit/JITEngine.h"
#include "platform/memzone/MemoryZone.h"
#include "scheme/heap.h"

namespace tlv_test {
namespace {

// The pointer is loaded on each use and dereferenced without a check, so this works only once a
// fixture's SetUp has made the engine and asserted that it is not null.
tlv::platform::JITEngine& engine() { return *tlv::NativeScheme::SINGLETON.engine.load(); }

// A Scheme string literal of IR text (no quotes or backslashes inside).
std::string ir(const std::string& text) { return "\"" + text + "\""; }

// Fixture for tests that send Scheme requests to one running process. Tests that run in the same
// program share the engine's module, so a function defined by one test is still there for the
// next. A new test therefore needs function names no other test has defined, or its compile
// answers #f as a redefinition.
class CompilerNativesTest : public ProcessTest {
 protected:
  // The engine is made before the process starts, so the process finds it in place from its first
  // request. A failed ASSERT here makes GoogleTest skip the test body but still run TearDown,
  // which is why TearDown has to cope with a null client.
  void SetUp() override {
    ProcessTest::SetUp();
    // One engine for the program: the first test's set-up makes it.
    tlv::NativeScheme::SINGLETON.initLLVM(TLV_RESOURCES_DIR, (resources / "no-user-library").string());
    ASSERT_NE(tlv::NativeScheme::SINGLETON.engine.load(), nullptr);
    // The switch is shared by the program and outlives a test. Clearing it here keeps a test that
    // stopped between switching optimisation on and off from changing how the next test's texts
    // are compiled.
    tlv::NativeScheme::OPTIMIZE_COMPILES.store(false);
    p = startProcess("compiler process");
    ASSERT_NE(p, nullptr);
    c = client(p);
  }
  // The client is dropped before the base class tears down, since it talks to the process in p. On
  // failure the captured log goes to stderr. Tests that clear the log before each row leave only
  // the lines written since the last clear, so the printout may not reach back to the row that
  // failed.
  void TearDown() override {
    c.reset();
    if (HasFailure())
      for (const LogCapture::line& l : LogCapture::get().lines()) std::fprintf(stderr, "log: %s", l.text.c_str());
    ProcessTest::TearDown();
  }
  void check(const std::vector<call_row>& rows) { check_calls(*c, rows); }
  // Searches what has been captured since the last clear, and accepts the part anywhere in a line
  // of notification style. It does not wait, so it suits lines written before the evaluation's
  // reply arrives. For lines from other threads the tests use LogCapture's waitFor.
  bool notified(const std::string& part) {
    for (const LogCapture::line& l : LogCapture::get().lines())
      if (l.style == CPPBridge::Style::notification && l.text.find(part) != std::string::npos) return true;
    return false;
  }

  // A plain pointer that this fixture never deletes. It is null until SetUp has started the
  // process.
  tlv::SchemeInterface* p = nullptr;
  // The client that check, checkLogged and most tests evaluate through. TearDown resets it while
  // the process still exists.
  std::unique_ptr<EvalClient> c;
};

// The arguments of llvm:ffi are the function's name, the save-stack flag, the rest-argument flag,
// the result's type code and then one code for each parameter. Here 2 2 describes an i64 function
// of one i64. The last row shows that a defined name cannot be defined again, even with a valid
// body.
TEST_F(CompilerNativesTest, CompiledFunctionBecomesAProcedure) {
  check({{"(llvm:compile " + ir("define i64 @add1(i64 %x) { %y = add i64 %x, 1 ret i64 %y }") + ")", "#t", ""},
         {"(define add1 (llvm:ffi \"add1\" #f #f 2 2))", "add1", ""},
         {"(add1 41)", "42", ""},
         {"(llvm:compile " + ir("define i64 @add1(i64 %x) { ret i64 %x }") + ")", "#f", "add1 again"}});
  EXPECT_TRUE(notified("Talvoro: <string>:1:12: error: invalid redefinition of function 'add1'"));
  // %y reads %z before %z is defined. The parser accepts such a forward reference, so the text
  // fails only when the parsed result is verified. Compiling the same name again right after shows
  // that the failed text did not keep @nd. The last two rows show that an error raised under
  // compiled code ends that request and not the process.
  check({{"(llvm:compile " + ir("define i64 @nd(i64 %x) { %y = add i64 %z, 1 %z = add i64 %x, 1 ret i64 %y }") + ")",
          "#f", "a use that does not dominate"},
         {"(llvm:compile " + ir("define i64 @nd(i64 %x) { ret i64 %x }") + ")", "#t", "the next compile works"},
         {"(add1 \"x\")", "toplevel::1::Attempting to return a number from a non-number obj*", "an error raised in compiled code"},
         {"(add1 1)", "2", "the process goes on"}});
  EXPECT_TRUE(notified("Parsed, but not valid!\n\nInstruction does not dominate all uses!"));
}

// Every return and argument code, and the refusals.
TEST_F(CompilerNativesTest, StubsConvertEveryTypeCode) {
  // One text holds every function of this test, so a single parse error would fail all the rows.
  // IR separates instructions by tokens and not by line ends, which is why several can stand on
  // one line. %scheme_cell is used without a definition, so the type must be known to the compile
  // from elsewhere.
  const char* functions =
      "define i32 @m1_32() { ret i32 -1 }\n"
      "define i8 @m1_8() { ret i8 -1 }\n"
      "define i8 @id8(i8 %x) { ret i8 %x }\n"
      "define float @idf(float %x) { ret float %x }\n"
      "define i64 @id64(i64 %x) { ret i64 %x }\n"
      "define i32 @id32(i32 %x) { ret i32 %x }\n"
      "define double @half(double %x) { %h = fmul double %x, 0.5 ret double %h }\n"
      "define i1 @neg(i64 %x) { %c = icmp slt i64 %x, 0 ret i1 %c }\n"
      "define i8* @sid(i8* %s) { ret i8* %s }\n"
      "define %scheme_cell @cid(%scheme_cell %c) { ret %scheme_cell %c }\n"
      "define %scheme_cell @restf(double %a, %scheme_cell %r) { ret %scheme_cell %r }\n"
      "define void @nop() { ret void }\n"
      "define i8* @nullp() { ret i8* null }\n"
      "define double @mix(float %a, i32 %b, double %c) { %x = fpext float %a to double %y = sitofp i32 %b to double "
      "%s = fadd double %x, %y %t = fadd double %s, %c ret double %t }\n"
      "define i64 @twoargs(i64 %a, i64 %b) { %s = sub i64 %a, %b ret i64 %s }";
  // Narrow values are cut to their low bits and come back without a sign: 300 - 256 = 44 for i8,
  // and 4294967296 - 7 = 4294967289 for i32. For restf, code 0 consumes the 1.0 and the remaining
  // arguments go as one list to the last parameter. The mix row adds 0.5, 2 and 0.25. The refusals
  // come from llvm:ffi itself, before there is a procedure to call.
  check({{"(llvm:compile " + ir(functions) + ")", "#t", "the functions"},
         {"((llvm:ffi \"m1_32\" #f #f 4))", "4294967295", "a 32-bit -1 comes back zero-extended"},
         {"((llvm:ffi \"m1_8\" #f #f 6))", "255", "an 8-bit -1 likewise"},
         {"((llvm:ffi \"id8\" #f #f 7 6) 300)", "44", "an 8-bit argument is truncated"},
         {"((llvm:ffi \"idf\" #f #f 1 1) 3)", "3.000000", "a float argument from an integer"},
         {"((llvm:ffi \"id64\" #f #f 3 2) 2.7)", "2", "an integer argument from a real, truncated"},
         {"((llvm:ffi \"id32\" #f #f 5 4) -7)", "4294967289", "i32 in and out"},
         {"((llvm:ffi \"half\" #f #f 0 0) 3)", "1.500000", "double"},
         {"((llvm:ffi \"neg\" #f #f 8 2) -4)", "1", "i1"},
         {"((llvm:ffi \"sid\" #f #f 90 90) \"abc\")", "\"abc\"", "a C string both ways"},
         {"((llvm:ffi \"cid\" #f #f 92 92) '(1 2))", "(1 2)", "a cell both ways"},
         {"(define restf (llvm:ffi \"restf\" #f #t 92 0 92))", "restf", ""},
         {"(restf 1.0 2 3)", "(2 3)", "the rest of the argument list"},
         {"(restf 1.0)", "toplevel::1::Attempting to access the car of a primitive*", "the rest position needs an argument"},
         {"((llvm:ffi \"nop\" #f #f -1))", "#t", "no result answers #t"},
         {"(cptr? ((llvm:ffi \"nullp\" #f #f 15)))", "#t", "a pointer result is a C pointer"},
         {"(define mix (llvm:ffi \"mix\" #f #f 0 1 4 0))", "mix", "temporaries numbered by one counter"},
         {"(mix 0.5 2 0.25)", "2.750000", ""},
         {"(mix 0.5)", "toplevel::1::Attempting to access the car of a primitive*", "too few arguments"},
         {"((llvm:ffi \"twoargs\" #f #f 2 2 2) 10 3 99)", "7", "extra arguments are ignored"},
         {"(llvm:ffi \"id64\" #f #f 2 -1)", "#f", "an argument code of -1"},
         {"(llvm:ffi \"twoargs\" #f #f 0 0 0)", "#f", "codes of other types"},
         {"(llvm:ffi \"twoargs\" #f #f 2 2)", "#f", "too few codes"},
         {"(llvm:ffi \"cid\" #f #f 92 91)", "#f", "an object argument"},
         {"(llvm:ffi \"sid\" #f #f 90 15)", "#f", "a data argument"},
         {"(llvm:ffi \"id64\" #f #f 2 55)", "#f", "a code outside the table"},
         {"(llvm:ffi \"nosuch\" #f #f 2)", "#f", "no such function"},
         {"(llvm:ffi \"id8\" #f #f 6 6)", "#f", "a second stub of the same name"}});
  // The message gives the result's code first and then the argument codes in brackets, followed by
  // the function's own type. twoargs already has a stub from an earlier row, yet the complaint is
  // about the codes, so the codes are checked before the stub's name can clash.
  EXPECT_TRUE(notified("Type codes 0 (0 0) do not match twoargs: i64 (i64, i64)"));
  EXPECT_TRUE(notified("Type code 91 needs platform objects, which are not available"));
  EXPECT_TRUE(notified("Type code 15 needs platform objects, which are not available"));
  EXPECT_TRUE(notified("Unknown type code 55"));
  EXPECT_TRUE(notified("No such function\n"));
  // A stub is itself a function in the module, named after its target with _stub added. A function
  // can therefore have one stub at a time, and a test that needs two different flag settings needs
  // two functions.
  EXPECT_TRUE(notified("invalid redefinition of function 'id8_stub'"));
}

TEST_F(CompilerNativesTest, SavedStackLeavesTheCallingEvaluationIntact) {
  // The sum is 1 + 36 + (9 + 4 + 1) = 51. While sq runs, the outer + and, inside the loop, the
  // inner + are still waiting for their operands. If a call lost those frames, the reply would be
  // a partial value and not 51.
  check({{"(llvm:compile " + ir("define i64 @sq(i64 %x) { %y = mul i64 %x, %x ret i64 %y }") + ")", "#t", ""},
         {"(define sq (llvm:ffi \"sq\" #t #f 2 2))", "sq", ""},
         {"(+ 1 (sq 6) (let loop ((i 3) (acc 0)) (if (= i 0) acc (loop (- i 1) (+ acc (sq i))))))", "51",
          "pending frames survive the saved-stack calls"}});
}

// Each failing text answers #f with its notification and leaves the
// function count as it was; the next text compiles.
TEST_F(CompilerNativesTest, FailingTextsLeaveTheModuleAsItWas) {
  // One failing text and a part of the notification it must cause. The four rows fail at different
  // points: while parsing, while verifying, on a name already defined and on an unknown type.
  struct row {
    const char* why;
    std::string text;
    const char* notification;
  } rows[] = {
      {"parse error in the second function",
       "define i64 @ok1(i64 %x) { ret i64 %x } define i64 @bad1(i64 %x) { ret i64 %nope }",
       "use of undefined value '%nope'"},
      {"non-dominating use", "define i64 @bad2(i64 %x) { %y = add i64 %z, 1 %z = add i64 %x, 1 ret i64 %y }",
       "Parsed, but not valid!"},
      {"redefinition of a defined function", "define i64 @kept() { ret i64 0 }",
       "invalid redefinition of function 'kept'"},
      {"undefined type", "define void @bad3(%nosuch* %p) { ret void }", "use of undefined type named 'nosuch'"},
  };
  // The redefinition row needs @kept to exist already. Without it that text would compile and the
  // row would test nothing, so a failure here ends the test.
  ASSERT_EQ(c->eval("(llvm:compile " + ir("define i64 @kept() { ret i64 1 }") + ")").value_or(""), "#t");
  int n = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    LogCapture::get().clear();
    // The count is read again in each round because the good function compiled at the end of the
    // round before has changed it.
    size_t before = engine().functionCount();
    EXPECT_EQ(c->eval("(llvm:compile " + ir(r.text) + ")").value_or(""), "#f");
    EXPECT_TRUE(notified(r.notification));
    EXPECT_EQ(engine().functionCount(), before);
    // Each round needs a name of its own, good0 to good3, since a second definition of the same
    // name would be refused. Running the function as well as compiling it shows that the module
    // can still produce code after the failure.
    std::string good = "good" + std::to_string(n++);
    EXPECT_EQ(c->eval("(llvm:compile " + ir("define i64 @" + good + "() { ret i64 5 }") + ")").value_or(""), "#t");
    EXPECT_EQ(c->eval("((llvm:ffi \"" + good + "\" #f #f 2))").value_or(""), "5");
  }
  // @ok1 is valid and stands before the error in its text. It would be present if functions joined
  // the module one by one, so its absence shows that a text is taken whole or not at all.
  EXPECT_FALSE(engine().holds("ok1")) << "nothing of a failed text stays";
}

TEST_F(CompilerNativesTest, DeclarationDefinedLaterAndGlobalsSharedByProcesses) {
  // A text that only declares a function compiles, but asking for the address of a caller fails
  // while the callee has no body. That failure does not stick: once @later is defined, the same
  // @uses gives 1 + 100 = 101 without being compiled again.
  check({{"(llvm:compile " + ir("declare i64 @later(i64) define i64 @uses(i64 %x) { %y = call i64 @later(i64 %x) ret i64 %y }") + ")",
          "#t", "a declaration to be defined later"},
         {"(llvm:get-function-pointer \"uses\")", "#f", "unresolved: no code"},
         {"(llvm:compile " + ir("define i64 @later(i64 %x) { %y = add i64 %x, 100 ret i64 %y }") + ")", "#t", ""},
         {"((llvm:ffi \"uses\" #f #f 2 2) 1)", "101", "defined now"},
         {"(cptr? (llvm:get-function-pointer \"uses\"))", "#t", ""},
         {"(llvm:get-function-pointer \"nowhere\")", "#f", "no such function"}});
  EXPECT_TRUE(notified("LLVM: Unresolved symbols: later"));

  // This text is already escaped for a Scheme string, so it is wrapped in bare quotes below. The
  // reader turns c\"shared\\00\" into c"shared\00", whose \00 is the IR escape for the closing
  // null: six letters and the null fill [7 x i8]. The value travels as the bits of a pointer,
  // which put and get only convert and never follow.
  const std::string globals =
      "@key = private constant [7 x i8] c\\\"shared\\\\00\\\" "
      "define i64 @put(i64 %v) { %p = inttoptr i64 %v to i8* "
      "%k = getelementptr [7 x i8], [7 x i8]* @key, i64 0, i64 0 %r = call i32 @setg(i8* %k, i8* %p) ret i64 0 } "
      "define i64 @get() { %k = getelementptr [7 x i8], [7 x i8]* @key, i64 0, i64 0 "
      "%p = call i8* @getg(i8* %k) %v = ptrtoint i8* %p to i64 ret i64 %v }";
  check({{"(llvm:compile \"" + globals + "\")", "#t", ""}, {"((llvm:ffi \"put\" #f #f 2 2) 77)", "0", "setg in one process"}});
  // The second process compiles nothing itself. It finds get because the module is shared, and it
  // reads 77 because the value put stored under the key is shared too.
  tlv::SchemeInterface* other = startProcess("other compiler process");
  ASSERT_NE(other, nullptr);
  auto oc = client(other);
  EXPECT_EQ(oc->eval("((llvm:ffi \"get\" #f #f 2))").value_or(""), "77") << "getg in the other";
}

TEST_F(CompilerNativesTest, OptimiseSwitchAnswersItsArgument) {
  // Only #t itself switches optimisation on; other values, including the otherwise true 1, switch
  // it off. The reply is the argument in both cases, so it does not tell which state was set, and
  // the flag is checked directly.
  check({{"(llvm:optimize? 1)", "1", "a true value other than #t clears it"},
         {"(cons (llvm:optimize? #t) (quote ()))", "(#t)", ""}});
  EXPECT_TRUE(tlv::NativeScheme::OPTIMIZE_COMPILES.load());
  // The text has to be compiled while the flag is set. Adding 0 and multiplying by 1 change
  // nothing, so the passes can reduce the function to returning %x, and 9 must still come back as
  // 9.
  check({{"(llvm:compile " + ir("define i64 @opt(i64 %x) { %a = add i64 %x, 0 %b = mul i64 %a, 1 ret i64 %b }") + ")", "#t", ""},
         {"((llvm:ffi \"opt\" #f #f 2 2) 9)", "9", "optimised code runs"},
         {"(llvm:optimize? (quote ()))", "NIL", ""}});
  EXPECT_FALSE(tlv::NativeScheme::OPTIMIZE_COMPILES.load());
  // The search is in the module's stored IR and not in machine code, so it shows that the
  // optimised form is what the module keeps. Clearing the flag just before does not matter, as
  // @opt was compiled earlier.
  EXPECT_EQ(engine().printed("opt").find("add i64"), std::string::npos) << "the passes ran on the text";
}

// A stand-in render thread calls compiled code by its address, including a
// process-bound run-time function, while four threads compile and ask for
// addresses.
TEST_F(CompilerNativesTest, RenderThreadCallsCompiledCodeWhileOthersCompile) {
  // @dsp calls two run-time functions that normally need a Scheme process: one for the time, whose
  // result is ignored, and one that makes an integer cell. On a thread that is no executer there
  // is no process to make the cell in.
  check({{"(llvm:compile " + ir("define %scheme_cell @dsp(i64 %x) { %n = call i64 @llvm_now() "
                                "%c = call %scheme_cell @llvm_mk_integer(i64 %x) ret %scheme_cell %c }") + ")",
          "#t", ""},
         {"(define dsp-address (llvm:get-function-pointer \"dsp\"))", "dsp-address", ""}});
  std::string error;
  // The C++ type has to match the IR signature by hand: %scheme_cell is a cell pointer and i64 an
  // int64_t. Nothing checks the cast, so change both together. On failure the address is null and
  // error holds the reason.
  auto dsp = reinterpret_cast<cell* (*)(int64_t)>(engine().address("dsp", error));
  ASSERT_NE(dsp, nullptr) << error;
  // The render thread writes the counters while the test thread may read them, and stop goes the
  // other way, so they are atomic.
  std::atomic<bool> stop{false};
  std::atomic<int64_t> calls{0}, wrong{0};
  // The loop calls the raw address without going through Scheme or asking the engine for anything.
  // Wrong answers are counted here and judged after the join, so a repeated fault gives one
  // failure and not one for every call.
  std::thread render([&] {
    while (!stop.load()) {
      // The comparison is by address: off an executer the integer passed in is dropped and the
      // same inert cell comes back whatever the argument was.
      if (dsp(calls.load()) != tlv::compiled_code_inert_cell()) wrong++;
      calls++;
    }
  });
  std::vector<std::thread> compilers;
  // Four threads of 25 rounds make 100 functions, f0_0 to f3_24, with no name used twice. t is
  // captured by value, because the loop changes it while the threads are running.
  for (int t = 0; t < 4; t++)
    compilers.emplace_back([t] {
      for (int i = 0; i < 25; i++) {
        std::string name = "f" + std::to_string(t) + "_" + std::to_string(i);
        tlv::NativeScheme::SINGLETON.compileText("define i64 @" + name + "(i64 %x) { %y = mul i64 %x, " +
                                                     std::to_string(i) + " ret i64 %y }",
                                                 false);
        std::string e;
        // The address is asked for right after the thread's own compile, so code generation for
        // one function overlaps with the other threads' compiles. The check uses the factor in the
        // body: for i = 3, f(2) must be 6.
        auto f = reinterpret_cast<int64_t (*)(int64_t)>(engine().address(name, e));
        if (f == nullptr || f(2) != 2 * i) ADD_FAILURE() << name << ": " << e;
      }
    });
  // The compiling threads are joined before stop is set, so the render loop keeps calling for the
  // whole time they work. The render thread is joined next, before the locals it holds by
  // reference go out of scope.
  for (std::thread& t : compilers) t.join();
  stop = true;
  render.join();
  // Guards against an empty success: with no calls made, the count of wrong answers would be 0 as
  // well.
  EXPECT_GT(calls.load(), 0);
  EXPECT_EQ(wrong.load(), 0) << "off an executer a cell result is the inert cell";
  // The line comes from calls on the render thread and not from an evaluation that has already
  // replied, so the test waits for it.
  EXPECT_TRUE(LogCapture::get().waitFor("Error: SchemeInterface does not exist"));
}

}  // namespace
}  // namespace tlv_test

namespace tlv_test {
namespace {

TEST_F(CompilerNativesTest, LibraryHelpersWriteAndCallIR) {
  // llvm:compile-lines takes the text as separate strings, which spares the caller from building
  // one long literal. llvm:procedure takes the name and the type codes without the two flags of
  // llvm:ffi. Here 0 0 fits double to double and gives 2.5, while 2 2 is refused for the same
  // function.
  check({{"(load \"" TLV_RESOURCES_DIR "/llvmir.scm\")", "*", ""},
         {"(llvm:ir-lines \"a\" \"b\")", "\"a\nb\n\"", "one line end after each line"},
         {"(llvm:compile-lines \"define double @twice(double %x) {\" \"%y = fmul double %x, 2.0\" \"ret double %y\" \"}\")",
          "#t", ""},
         {"((llvm:procedure \"twice\" 0 0) 1.25)", "2.500000", ""},
         {"(llvm:procedure \"twice\" 2 2)", "#f", "codes that do not match"}});
}

}  // namespace
}  // namespace tlv_test

// ---- running compiled code, calls into Scheme, inspecting and managing the module ----

namespace tlv_test {
namespace {

// A Scheme string literal of any text.
std::string lit(const std::string& text) {
  // Quotes and backslashes each get a backslash in front, and other characters, line ends
  // included, pass unchanged. An IR constant such as c"x\00" becomes c\"x\\00\" and is read back
  // as written, which ir cannot do because it escapes nothing.
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "\"";
}

// Builds the request only; nothing is compiled until a client evaluates it.
std::string compile(const std::string& text) { return "(llvm:compile " + lit(text) + ")"; }

// A request, its reply, and a log line it must add (empty: none checked).
struct logged_row {
  std::string request;
  std::string reply;
  // A part of a line is enough, and unlike notified the search accepts a line of any style.
  std::string log;
  const char* why;
};

// Adds checks that tie a log line to the single request that caused it. Set-up, tear-down and the
// process are those of the base fixture.
class CompiledCodeTest : public CompilerNativesTest {
 protected:
  // The log is cleared before each request, so a line left by an earlier row cannot satisfy a
  // later one. Rows run in order and go on after a failure, and many depend on definitions made by
  // the rows before them. A request without a reply shows up as <no reply>, not as an empty
  // string.
  void checkLogged(const std::vector<logged_row>& rows) {
    for (const logged_row& r : rows) {
      SCOPED_TRACE(r.why);
      LogCapture::get().clear();
      const std::string got = c->eval(r.request).value_or("<no reply>");
      EXPECT_TRUE(reply_matches(got, r.reply)) << r.request << " -> " << got;
      // An empty text would be found in whatever line happened to be there, and in none if the log
      // were empty, so such rows skip the search.
      if (!r.log.empty()) {
        EXPECT_TRUE(logged(r.log)) << r.request << " should log: " << r.log;
      }
    }
  }
  bool logged(const std::string& text) {
    for (const LogCapture::line& l : LogCapture::get().lines())
      if (l.text.find(text) != std::string::npos) return true;
    return false;
  }
  // A failed ASSERT leaves only this helper and not the test that called it, so the test's later
  // rows still run and will probably fail for lack of the functions.
  void compileOrFail(const std::string& text) { ASSERT_EQ(c->eval(compile(text)).value_or(""), "#t") << text; }
};

TEST_F(CompiledCodeTest, RunConvertsArgumentsAndResultsByTheFunctionType) {
  compileOrFail(
      "define void @rv() { ret void }\n"
      "define i8 @r8(i8 %x) { ret i8 %x }\n"
      "define i32 @rm1() { ret i32 -1 }\n"
      "define i1 @rt() { ret i1 true }\n"
      "define double @rd(double %x) { ret double %x }\n"
      "define float @rf(float %x) { ret float %x }\n"
      "define i64 @ri(i64 %x) { ret i64 %x }\n"
      "define i64 @rfirst(ptr %s) { %c = load i8, ptr %s %w = zext i8 %c to i64 ret i64 %w }\n"
      "define ptr @rp(ptr %p) { ret ptr %p }\n"
      "define fastcc i64 @rfast(i64 %a, i64 %b) { %s = sub i64 %a, %b ret i64 %s }\n"
      "define i64 @rsum(i64 %n, ...) { ret i64 %n }\n"
      "define i8388608 @rhuge() { ret i8388608 1 }\n"
      "define i64 @rwide(i128 %x) { ret i64 0 }\n"
      "define { i64, i64 } @rpair() { ret { i64, i64 } zeroinitializer }");
  // Taken after the compile and before the first run, so the comparison at the end covers the runs
  // alone. llvm:run calls a function without defining another, where llvm:ffi adds a stub to the
  // module.
  const size_t functions = engine().functionCount();
  // llvm:run is stricter than a stub. It refuses a real for an i64, where a stub truncates 2.7 to
  // 2, and an integer for a double, where a stub converts it. It also refuses extra arguments,
  // which a stub ignores. The position in "Bad argument type" counts from 0, so the string in
  // second place is reported as 1.
  checkLogged({
      {"(llvm:run (llvm:get-function \"rv\"))", "#t", "", "a void function answers #t"},
      {"(llvm:run (llvm:get-function \"r8\") 300)", "44", "", "an i8 keeps the low 8 bits"},
      {"(llvm:run (llvm:get-function \"rm1\"))", "4294967295", "", "an i32 result is zero-extended"},
      {"(llvm:run (llvm:get-function \"rt\"))", "1", "", "an i1 true"},
      {"(llvm:run (llvm:get-function \"rd\") 1/2)", "0.500000", "", "a rational for a double"},
      {"(llvm:run (llvm:get-function \"rf\") 0.25)", "0.250000", "", "a float both ways"},
      {"(llvm:run (llvm:get-function \"rfirst\") \"A\")", "65", "", "a string passes its own text"},
      {"(cptr? (llvm:run (llvm:get-function \"rp\") (llvm:get-function \"rp\")))", "#t", "", "a C pointer both ways"},
      {"(llvm:run (llvm:get-function \"rfast\") 10 3)", "7", "", "the fast convention with register arguments"},
      {"(llvm:get-function-calling-conv \"rfast\")", "8", "", "fastcc is 8"},
      {"(llvm:run (llvm:get-function \"rsum\") 5)", "5", "", "a variadic function with its fixed arguments"},
      {"(llvm:run (llvm:get-function \"ri\") 1.5)", "#f", "Bad argument type 0\n", "a real for an integer"},
      {"(llvm:run (llvm:get-function \"rd\") 2)", "#f", "Bad argument type 0\n", "an integer for a double"},
      {"(llvm:run (llvm:get-function \"rfast\") 1 \"x\")", "#f", "Bad argument type 1\n", "a string for an integer"},
      {"(llvm:run (llvm:get-function \"ri\") 'a)", "#f", "Bad scheme argument\n", "a symbol has no conversion"},
      {"(llvm:run (llvm:get-function \"ri\"))", "#f", "Wrong number of arguments for function!\n", "too few"},
      {"(llvm:run (llvm:get-function \"ri\") 1 2)", "#f", "Wrong number of arguments for function!\n", "too many"},
      {"(llvm:run (llvm:get-globalvar \"nosuch\"))", "*", "", "#f is no C pointer: a cell-type error"},
      {"(llvm:run (sys:default-mzone) 1)", "#f", "No such function\n", "a pointer that is no function handle"},
      // LLVM would take minutes over the machine code of the first.
      {"(llvm:run (llvm:get-function \"rhuge\"))", "#f",
       "LLVM: cannot call i8388608 () of calling convention 0 with generic arguments\n",
       "a result libffi has no type for: refused before any machine code"},
      {"(llvm:run (llvm:get-function \"rpair\"))", "#f",
       "LLVM: cannot call { i64, i64 } () of calling convention 0 with generic arguments\n", "a structure result"},
      {"(llvm:run (llvm:get-function \"rwide\") 1)", "#f", "Bad argument type 0\n", "an i128 parameter"},
  });
  EXPECT_EQ(engine().functionCount(), functions) << "no extra function is made";

}

TEST_F(CompiledCodeTest, ClosuresRunOnlyThroughTheCodeOfLiveFunctions) {
  // A plain closure record holds the environment and then the code, as in @clo. A named one holds
  // the function's name and then the environment, as in @named3. The environment @cenv contains
  // 40. @records maps 0 to @clo through the default branch, and 1 to 5 to @cbad, @named3,
  // @namedvoid, @namednoenv and @namednone in that order.
  compileOrFail(
      "define i64 @cadd(ptr %env, i64 %n) { %v = load i64, ptr %env %s = add i64 %v, %n ret i64 %s }\n"
      "define i64 @cadd3(ptr %env, i64 %a, i64 %b) { %v = load i64, ptr %env %s = add i64 %v, %a "
      "%t = add i64 %s, %b ret i64 %t }\n"
      "define void @cvoid(ptr %env) { ret void }\n"
      "define i64 @cnoenv(i64 %a, i64 %b) { ret i64 %a }\n"
      "@cenv = global i64 40\n"
      "@clo = global [2 x ptr] [ptr @cenv, ptr @cadd]\n"
      "@cbad = global [2 x ptr] [ptr @cenv, ptr @cenv]\n"
      "@n3 = private constant [6 x i8] c\"cadd3\\00\"\n"
      "@nvoid = private constant [6 x i8] c\"cvoid\\00\"\n"
      "@nnoenv = private constant [7 x i8] c\"cnoenv\\00\"\n"
      "@nnone = private constant [6 x i8] c\"nonex\\00\"\n"
      "@named3 = global [2 x ptr] [ptr @n3, ptr @cenv]\n"
      "@namedvoid = global [2 x ptr] [ptr @nvoid, ptr @cenv]\n"
      "@namednoenv = global [2 x ptr] [ptr @nnoenv, ptr @cenv]\n"
      "@namednone = global [2 x ptr] [ptr @nnone, ptr @cenv]\n"
      "define ptr @records(i64 %i) { switch i64 %i, label %a [ i64 1, label %b i64 2, label %c i64 3, label %d "
      "i64 4, label %e i64 5, label %f ] a: ret ptr @clo b: ret ptr @cbad c: ret ptr @named3 d: ret ptr @namedvoid "
      "e: ret ptr @namednoenv f: ret ptr @namednone }");
  check({{"(define (record i) (llvm:run (llvm:get-function \"records\") i))", "record", ""}});
  // The environment's 40 shows in the results: 40 + 2 = 42, 40 + 5 = 45 and 40 + 1 + 2 = 43. The
  // two messages of llvm:run-closure count differently. "should take: 2" leaves out the
  // environment, while "Bad argument type 2" counts it as position 0, which puts the 2.5 at
  // position 2.
  checkLogged({
      {"(llvm:callClosure (record 0) 2)", "42", "", "environment and integer reach the code"},
      {"(define pair (llvm:get-closure-pair (record 0)))", "pair", "", ""},
      {"(llvm:run (cdr pair) (car pair) 5)", "45", "", "the pair's function runs with its environment"},
      {"(llvm:callClosure (record 1) 2)", "#f", "No such function\n", "code that starts no function is not called"},
      {"(llvm:run (cdr (llvm:get-closure-pair (record 1))) 1)", "#f", "No such function\n",
       "the pair of such a closure holds a null function"},
      {"(llvm:run-closure (record 2) 1 2)", "43", "", "a named closure"},
      {"(llvm:run-closure (record 2) 1)", "#f",
       "Wrong number of arguments supplied to native closure - should take: 2\n", "one argument short"},
      {"(llvm:run-closure (record 2) 1 2.5)", "#f", "Bad argument type 2\n", "counted in the whole list"},
      {"(llvm:run-closure (record 3))", "#f", "", "a void closure answers #f"},
      {"(llvm:run-closure (record 4) 1)", "#f", "Error: closure must have an environment!\n", "no pointer first"},
      {"(llvm:run-closure (record 5))", "#f", "No such function\n", "no function of that name"},
  });
}

TEST_F(CompiledCodeTest, DynamicCallSeesTheCallersBindings) {
  // show-x was defined where x is 1, so an ordinary call answers 1 wherever it is made.
  // sys:dynamic-call makes it see the x around the call, for that call only. In the fourth row the
  // lambda gives 7 + 2 = 9, and the waiting + 1 makes it 10.
  check({{"(define x 1)", "x", ""},
         {"(define (show-x) x)", "show-x", ""},
         {"(let ((x 5)) (sys:dynamic-call show-x))", "5", "the x where the call is evaluated"},
         {"(show-x)", "1", "the closure itself is unchanged"},
         {"(let ((x 7)) (+ 1 (sys:dynamic-call (lambda (y) (+ x y)) 2)))", "10", "arguments and pending frames"},
         {"(sys:dynamic-call + 1 2)", "3", "a primitive as it is"}});
}

// The callback returns 42 through llvm_scheme_call; with the save-stack flag
// the pending (+ 1 ...) still runs. The texts declare none of the run-time
// names they call: code.ir does.
TEST_F(CompiledCodeTest, CompiledCodeCallsSchemeProcedures) {
  compileOrFail(
      "@.nm = private constant [7 x i8] c\"answer\\00\" define %scheme_cell @cb() { %n = call %scheme_cell "
      "@llvm_null() %r = call %scheme_cell @llvm_scheme_call(i8* @.nm, %scheme_cell %n) ret %scheme_cell %r }");
  // The names the functions below pass to llvm_scheme_call, as C strings. The array sizes count
  // the closing null: six letters of answer make 7 bytes, seven of failing and unbound make 8.
  const std::string call =
      "@answer = private constant [7 x i8] c\"answer\\00\"\n"
      "@failing = private constant [8 x i8] c\"failing\\00\"\n"
      "@unbound = private constant [8 x i8] c\"unbound\\00\"\n";
  // @cbflat has the same work as @cb under another name, because a function has one stub and the
  // two are called with different save-stack flags. @locks adds the answers of both context locks
  // so that one integer checks them together: 10004 twice is 20008.
  compileOrFail(call +
                "define %scheme_cell @applies(%scheme_cell %f, %scheme_cell %a) { "
                "%r = call %scheme_cell @llvm_scheme_apply(%scheme_cell %f, %scheme_cell %a) ret %scheme_cell %r }\n"
                "define i32 @locks(%scheme_cell %view) { %r = call i32 @lockGLContext(%scheme_cell %view) "
                "%u = call i32 @unlockGLContext(%scheme_cell %view) %s = add i32 %r, %u ret i32 %s }\n"
                "define %scheme_cell @cbflat() { %n = call %scheme_cell @llvm_null() "
                "%r = call %scheme_cell @llvm_scheme_call(ptr @answer, %scheme_cell %n) ret %scheme_cell %r }\n"
                "define %scheme_cell @cbfail() { %n = call %scheme_cell @llvm_null() "
                "%r = call %scheme_cell @llvm_scheme_call(ptr @failing, %scheme_cell %n) ret %scheme_cell %r }\n"
                "define %scheme_cell @cbnone() { %n = call %scheme_cell @llvm_null() "
                "%r = call %scheme_cell @llvm_scheme_call(ptr @unbound, %scheme_cell %n) ret %scheme_cell %r }");
  // The message about the missing slot is written to standard output and not to the log, so it has
  // to be captured here. GoogleTest allows one such capture at a time, and GetCapturedStdout below
  // ends it.
  testing::internal::CaptureStdout();
  // With the flag set, the callback's 42 returns to the waiting + and the reply is 43. Without it
  // the evaluation started by the callback replaces the pending frames, the + never runs and the
  // reply is 42.
  checkLogged({
      {"(define (answer) 42)", "answer", "", ""},
      {"(define (failing) (car 1))", "failing", "", ""},
      {"(+ 1 ((llvm:ffi \"cb\" #t #f 92)))", "43", "", "the calling evaluation goes on"},
      {"(+ 1 ((llvm:ffi \"cbflat\" #f #f 92)))", "42", "", "without the flag its frames are gone"},
      {"(+ 1 ((llvm:ffi \"cbfail\" #t #f 92)) 0)", "*", "Error in llvm scheme call\n", "an error inside"},
      {"((llvm:ffi \"cbnone\" #t #f 92))", "NIL", "Error: scheme slot does not exist\n", "an unbound name"},
      {"((llvm:ffi \"applies\" #t #f 92 92 92) + '(40 2))", "42", "", "llvm_scheme_apply"},
      {"((llvm:ffi \"locks\" #f #f 4 92) 1)", "20008", "lockGLContext: OpenGL canvases are not available",
       "no canvases yet: both context locks answer the code of a bad context"},
  });
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Cannot find slot nameunbound\n"), std::string::npos);
}

// The callback collects while the native's argument list is held only by
// the stub: it must survive the call.
TEST_F(CompiledCodeTest, CallbackKeepsTheNativesArgumentsFromTheCollector) {
  // A process of its own, so that the native that forces a collection exists only here. It is
  // registered through the function passed to startProcess and runs two collections in a row on
  // the calling process's heap.
  tlv::SchemeInterface* q = startProcess("collecting process", false, [](tlv::SchemeInterface& process) {
    process.addForeignFunc("test:collect", [](scheme* sc, cell*) -> cell* {
      gc_collect(sc);
      gc_collect(sc);
      return sc->T;
    });
  });
  ASSERT_NE(q, nullptr);
  auto qc = client(q);
  ASSERT_EQ(qc->eval(compile("declare %scheme_cell @llvm_scheme_call(ptr, %scheme_cell)\n"
                             "@churn = private constant [6 x i8] c\"churn\\00\"\n"
                             "define %scheme_cell @keeps(%scheme_cell %x) { %n = call %scheme_cell @llvm_null() "
                             "%r = call %scheme_cell @llvm_scheme_call(ptr @churn, %scheme_cell %n) ret %scheme_cell %x }"))
                .value_or(""),
            "#t");
  // churn first collects and then makes 300000 pairs, so cells freed by mistake would very likely
  // be reused and overwritten. The argument is built with cons inside the call, so no variable or
  // quoted constant keeps it alive. @keeps returns it after the callback, where damage would show
  // in the printed list.
  check_calls(*qc, {{"(define (churn) (test:collect) (let loop ((i 0) (l '())) (if (< i 300000) (loop (+ i 1) (cons i i)))))",
                     "churn", ""},
                    {"(define keeps (llvm:ffi \"keeps\" #t #f 92 92))", "keeps", ""},
                    {"(keeps (cons 1 (cons (cons 2 3) (cons \"four\" '()))))", "(1 (2 . 3) \"four\")",
                     "the argument outlives the call"}});
}

TEST_F(CompiledCodeTest, ZoneHandedOverIsDestroyedAtTheNextIdleTurn) {
  // @zlive finds out whether a zone still exists by asking it for 8 bytes: a null answer gives 0
  // and anything else 1. It must not crash on a destroyed zone, since the rows call it with one on
  // purpose.
  compileOrFail(
      "declare void @llvm_destroy_zone_after_delay(ptr, double)\n"
      "declare ptr @malloc_zone_malloc(ptr, i64)\n"
      "define i64 @zdrop(ptr %z, double %s) { call void @llvm_destroy_zone_after_delay(ptr %z, double %s) ret i64 0 }\n"
      "define i64 @zlive(ptr %z) { %p = call ptr @malloc_zone_malloc(ptr %z, i64 8) %l = icmp ne ptr %p, null "
      "%r = zext i1 %l to i64 ret i64 %r }");
  // Destruction waits for the process to be idle, so begin keeps the handover and the check inside
  // one evaluation and the zone still answers. The next request comes after an idle turn and finds
  // it gone. Two separate requests in place of the begin would lose the first half of the test.
  checkLogged({
      {"(define (zlive z) (llvm:run (llvm:get-function \"zlive\") z))", "zlive", "", ""},
      {"(define (zdrop z s) (llvm:run (llvm:get-function \"zdrop\") z s))", "zdrop", "", ""},
      {"(define z (sys:create-mzone))", "z", "", ""},
      {"(begin (zdrop z 0.0) (zlive z))", "1", "", "not destroyed during the call"},
      {"(zlive z)", "0", "", "destroyed at the idle turn after it"},
      {"(zdrop (sys:default-mzone) 0.0)", "0", "is no zone that can be destroyed", "the default zone stays"},
      {"(zlive (sys:default-mzone))", "1", "", ""},
      {"(zdrop (llvm:get-function \"zlive\") 0.0)", "0", "is no zone that can be destroyed", "no zone at all"},
      {"(define z2 (sys:create-mzone))", "z2", "", ""},
      {"(begin (zdrop z2 0.2) (zlive z2))", "1", "", "a later timer"},
  });
  bool destroyed = false;
  // Polls up to 100 times with 20 ms between tries, which is two seconds for a timer of 0.2 s. The
  // loop ends at the first 0, so the usual run is much shorter.
  for (int i = 0; i < 100 && !destroyed; i++) {
    destroyed = c->eval("(zlive z2)").value_or("") == "0";
    if (!destroyed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(destroyed) << "the delayed zone goes within two seconds";

  // Handed over on a thread that is no executer: nothing will destroy it.
  tlv::MemoryZone* off = tlv::MemoryZone::create();
  llvm_destroy_zone_after_delay(off, 0.0);
  // The request is made for the idle turn that comes with it and not for its answer, as z was
  // destroyed earlier. If the handover from this thread had been queued for the process, the zone
  // would be gone by the check that follows.
  EXPECT_EQ(c->eval("(zlive z)").value_or(""), "0") << "an idle turn of the process";
  EXPECT_TRUE(tlv::MemoryZone::isZone(off));
  // The zone was not taken over, so this test still owns it and has to destroy it.
  tlv::MemoryZone::destroy(off);
}

TEST_F(CompiledCodeTest, InspectionAnswersTypesHandlesAndText) {
  compileOrFail(
      "define double @fa(i64 %n, ptr %v) { ret double 0.0 }\n"
      "@gd = global double 0.0\n"
      "@gi = internal global i64 0\n"
      "define i64 @usesgi() { %v = load i64, ptr @gi ret i64 %v }\n"
      "define weak i64 @wk() { ret i64 3 }\n"
      "@gunused = global i64 1\n"
      "@gused = global i64 2\n"
      "define i64 @usesgused() { %v = load i64, ptr @gused ret i64 %v }");
  // Rows that remove something come before the rows that look for it. A function with external
  // linkage is refused even though nothing calls @fa, while the weak @wk may go. For globals what
  // counts is use: @gused is refused because @usesgused reads it, and @gunused is removed although
  // it is external.
  checkLogged({
      {"(llvm:get-function-args \"fa\")", "(\"double\" \"i64\" \"ptr\")", "", "result, then each parameter"},
      {"(llvm:get-function-type \"fa\")", "\"double (i64, ptr)\"", "", ""},
      {"(llvm:get-function-calling-conv \"fa\")", "0", "", "the C convention"},
      {"(llvm:get-global-variable-type \"gd\")", "\"double*\"", "", "value type and *"},
      {"(llvm:get-global-variable-type \"gi\")", "\"i64*\"", "", "internal globals have a type"},
      {"(llvm:get-globalvar \"gi\")", "#f", "", "but no handle"},
      {"(cptr? (llvm:get-globalvar \"gd\"))", "#t", "", ""},
      {"(cptr? (llvm:get-function \"fa\"))", "#t", "", ""},
      {"(llvm:print)", "#t", "define double @fa(i64 %n, ptr %v)", "the whole module"},
      {"(llvm:print \"gd\")", "#t", "AtAddress: 0x", "one value with its address"},
      {"(llvm:print-function \"fa\")", "#t", "define double @fa(i64 %n, ptr %v) {", ""},
      {"(llvm:remove-function \"fa\")", "#f", "Cannot remove function with dependencies", "external linkage"},
      {"(llvm:remove-function \"wk\")", "#t", "", "weak and unused"},
      {"(llvm:get-function \"wk\")", "#f", "", "gone"},
      {"(llvm:remove-globalvar \"gused\")", "#f", "Cannot remove function with dependencies", "still read"},
      {"(llvm:remove-globalvar \"gunused\")", "#t", "", ""},
      {"(llvm:get-globalvar \"gunused\")", "#f", "", "gone"},
  });
  // Unknown names: #f, and a message only where one is due.
  for (const char* native : {"llvm:get-function", "llvm:get-globalvar", "llvm:get-function-args",
                             "llvm:get-function-type", "llvm:get-function-calling-conv",
                             "llvm:get-global-variable-type", "llvm:get-function-pointer",
                             "llvm:jit-compile-function", "llvm:erase-function", "llvm:remove-function",
                             "llvm:remove-globalvar", "llvm:print", "llvm:print-function"}) {
    SCOPED_TRACE(native);
    LogCapture::get().clear();
    EXPECT_EQ(c->eval(std::string("(") + native + " \"nosuch\")").value_or(""), "#f");
    // The equality below checks both directions: the two printing natives must report the unknown
    // name, and the others must answer #f without that message.
    const bool printing = std::string(native).find("print") != std::string::npos;
    EXPECT_EQ(logged("No such value found in LLVM Module"), printing);
  }
  // @fa can still be used here, because its removal was refused above.
  checkLogged({{"(llvm:bind-global-var \"nosuch\" (llvm:get-function \"fa\"))", "#f",
                "Attempting to bind to a non-existant global LLVM variable", "binding an unknown name"},
               {"(llvm:get-function-args 1)", "toplevel::1::*", "", "a name that is no string"}});
}

TEST_F(CompiledCodeTest, FloatConstantsCounterAndRunTimeCode) {
  // LLVM accepts a decimal float constant only if the float type holds it exactly. 0.5 qualifies
  // and stays decimal. 0.1 does not, so it is rounded to float, widened to double and written as
  // that double's bits, 0x3FB99999A0000000. Infinities and not-a-number have no decimal form and
  // are written as bits too.
  struct row {
    const char* text;
    const char* constant;
    const char* why;
  } rows[] = {
      {"0.5", "5.000000e-01", "exact in six decimals"},
      {"-2", "-2.000000e+00", "a sign"},
      {"1e10", "1.000000e+10", "a large power of ten"},
      {"0.1", "0x3FB99999A0000000", "the float widened to double, as bits"},
      {"inf", "0x7FF0000000000000", "infinity"},
      {"-inf", "0xFFF0000000000000", "negative infinity"},
      {"nan", "0x7FF8000000000000", "not a number"},
      {"abc", "0.000000e+00", "no number reads as 0"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(c->eval(std::string("(llvm:convert-float \"") + r.text + "\")").value_or(""),
              std::string("\"") + r.constant + "\"");
  }

  // code-gen reports the length of the code it made on standard output, so the call runs inside a
  // capture. The value is the first argument minus the second: 7 - 10 = -3.
  testing::internal::CaptureStdout();
  const std::string difference = c->eval("(code-gen 7 10)").value_or("");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(difference, "-3");
  EXPECT_NE(out.find("stream length: 16, value: -3\n"), std::string::npos) << out;
  // 5000000000 - 4294967296 = 705032704, and subtracting 1 gives 705032703.
  EXPECT_EQ(c->eval("(code-gen 5000000000 1)").value_or(""), "705032703") << "the low 32 bits of each";

  // Two processes count at once: no number comes twice, and the count ends
  // where the increments say.
  tlv::SchemeInterface* other = startProcess("counting process");
  ASSERT_NE(other, nullptr);
  auto oc = client(other);
  // Read before the second thread starts, so that the final count can be compared with exactly 400
  // increments. A missing reply would read as -1.
  const int64_t start = std::stoll(c->eval("(llvm:count)").value_or("-1"));
  // Each thread appends to its own vector and uses its own client, and theirs is read only after
  // the join, so no lock is needed.
  std::vector<std::string> mine, theirs;
  std::thread counting([&] {
    for (int i = 0; i < 200; i++) theirs.push_back(oc->eval("(llvm:count++)").value_or(""));
  });
  for (int i = 0; i < 200; i++) mine.push_back(c->eval("(llvm:count++)").value_or(""));
  counting.join();
  std::set<std::string> seen(mine.begin(), mine.end());
  seen.insert(theirs.begin(), theirs.end());
  // Two processes given the same number would make the set smaller than 400. Missing replies would
  // also show, since they are empty strings and collapse into one entry.
  EXPECT_EQ(seen.size(), 400u) << "every answer is new";
  EXPECT_EQ(c->eval("(llvm:count)").value_or(""), std::to_string(start + 400));
}

TEST_F(CompiledCodeTest, BoundNamesReachTheGivenPointers) {
  // @gpis and @gqis answer 1 when the global holds exactly the pointer passed in. There are two
  // globals because binding has two cases: a global whose code does not exist yet and one already
  // in use by compiled code.
  compileOrFail(
      "define i64 @seven() { ret i64 7 }\n"
      "define i64 @bound() { ret i64 1 }\n"
      "define i64 @callsbound() { %r = call i64 @bound() ret i64 %r }\n"
      "@gp = global ptr null\n"
      "@gq = global ptr null\n"
      "define i64 @gpis(ptr %q) { %p = load ptr, ptr @gp %e = icmp eq ptr %p, %q %r = zext i1 %e to i64 ret i64 %r }\n"
      "define i64 @gqis(ptr %q) { %p = load ptr, ptr @gq %e = icmp eq ptr %p, %q %r = zext i1 %e to i64 ret i64 %r }");
  // The order of the runs decides what is tested. callsbound runs before its binding so that an
  // existing caller has to be redirected. gpis first runs after gp is bound, and gqis runs before
  // gq is bound, which brings gq into use with its null still in it.
  checkLogged({
      {"(define seven (llvm:get-function-pointer \"seven\"))", "seven", "", ""},
      {"(llvm:run (llvm:get-function \"callsbound\"))", "1", "", "compiled before the binding"},
      {"(llvm:bind-global-var \"bound\" seven)", "#t", "", "a function's slot enters the pointer"},
      {"(llvm:run (llvm:get-function \"callsbound\"))", "7", "", "callers already compiled reach it"},
      {"(llvm:bind-global-var \"gp\" seven)", "#t", "", "a global not compiled yet"},
      {"(llvm:run (llvm:get-function \"gpis\") seven)", "1", "", "code loading it reads the pointer"},
      {"(llvm:run (llvm:get-function \"gqis\") seven)", "0", "", "a global compiled already"},
      {"(llvm:bind-global-var \"gq\" seven)", "#t", "", ""},
      {"(llvm:run (llvm:get-function \"gqis\") seven)", "1", "", "the pointer is stored into it"},
      {"(llvm:bind-global-var \"gp\" 7)", "toplevel::1::*", "", "the pointer must be a C pointer"},
  });
}

// A performer's sequence from a client: a function erased while another
// calls it, compiled anew and relinked.
TEST_F(CompiledCodeTest, ErasedFunctionIsCompiledAgainAndRelinked) {
  // @eg calls @ef, so erasing @ef leaves a caller behind. That caller is what keeps a declaration
  // of the name in the module.
  compileOrFail("define i64 @ef() { ret i64 1 }\ndefine i64 @eg() { %r = call i64 @ef() ret i64 %r }");
  // Three ways of reaching @ef behave differently once it is erased. The handle and the stub
  // refuse at once, while the compiled caller goes on with the old code, so (gs) still answers 1
  // if the rows between run within the grace period. After the new body is compiled and
  // jit-compiled, caller and stub both answer 2. Erasing the stub itself is final: a later
  // jit-compile of @ef does not revive it.
  checkLogged({
      {"(define gs (llvm:ffi \"eg\" #f #f 2))", "gs", "", ""},
      {"(define fs (llvm:ffi \"ef\" #f #f 2))", "fs", "", ""},
      {"(define eh (llvm:get-function \"ef\"))", "eh", "", ""},
      {"(llvm:run eh)", "1", "", "the handle while ef lives"},
      {"(gs)", "1", "", ""},
      {"(llvm:remove-function \"ef\")", "#f", "Cannot remove function with dependencies", "still called"},
      {"(llvm:erase-function \"ef\")", "#t", "", ""},
      {"(llvm:get-function \"ef\")", "#f", "", "the declaration kept for eg is hidden"},
      {"(llvm:get-function-args \"ef\")", "#f", "", ""},
      {"(llvm:erase-function \"ef\")", "#f", "", "erased already"},
      {"(llvm:run eh)", "#f", "No such function\n", "a handle to an erased function"},
      {"(llvm:get-function-pointer \"ef\")", "#f", "", ""},
      {"(fs)", "#f", "Compiled function ef was erased: compile it again to call it\n", "its native stub"},
      {"(gs)", "1", "", "callers run the old code during the grace period"},
      {compile("define i64 @ef() { ret i64 2 }"), "#t", "", "the name is free for a new body"},
      {"(cptr? (llvm:jit-compile-function \"ef\"))", "#t", "", ""},
      {"(gs)", "2", "", "callers reach the new code"},
      {"(fs)", "2", "", "the native stub has its function back"},
      {"(llvm:erase-function \"eg\")", "#t", "", "nothing calls eg but its stub"},
      {"(gs)", "#f", "Compiled function eg was erased", ""},
      {"(llvm:erase-function \"ef_stub\")", "#t", "", "a native stub erased itself"},
      {"(fs)", "#f", "Compiled function ef was erased", "answers as its function's would"},
      {"(cptr? (llvm:jit-compile-function \"ef\"))", "#t", "", ""},
      {"(fs)", "#f", "Compiled function ef was erased", "an erased native stub does not come back"},
  });
}

// A stand-in render thread calls a DSP function by its address while the
// function is erased, compiled and jit-compiled.
TEST_F(CompiledCodeTest, RenderThreadRunsThroughEraseAndRecompile) {
  compileOrFail("define double @dspr(double %x) { ret double 1.0 }");
  std::string error;
  // The address is fetched once and kept through the erase and the recompile. It must lead to the
  // old body, the trap and the new body in turn, so it has to be an entry that is redirected and
  // not the address of one body.
  auto dsp = reinterpret_cast<double (*)(double)>(engine().address("dspr", error));
  ASSERT_NE(dsp, nullptr) << error;
  // A short grace period brings the trap into place quickly. The engine outlives this test, so the
  // period is set to two seconds again once the render thread has stopped.
  engine().setGracePeriod(std::chrono::milliseconds(20));
  // The counter belongs to the shared engine and may already hold calls trapped in earlier tests,
  // so only its growth from here counts.
  const uint64_t trappedBefore = engine().trappedCalls();
  std::atomic<bool> stop{false};
  std::atomic<int64_t> ones{0}, zeros{0}, twos{0}, other{0};
  // Each result tells which code answered: 1.0 the old body, 0.0 the trap and 2.0 the new body.
  // Anything else lands in other, which must stay at 0 and would show a call that went astray
  // during a switch.
  std::thread render([&] {
    while (!stop.load()) {
      const double v = dsp(0.0);
      (v == 1.0 ? ones : v == 0.0 ? zeros : v == 2.0 ? twos : other)++;
    }
  });
  EXPECT_EQ(c->eval("(llvm:erase-function \"dspr\")").value_or(""), "#t");
  // Past the grace period, the next use of the engine points the slot at the trap.
  for (int i = 0; i < 500 && engine().trappedCalls() == trappedBefore; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The count is ignored; the call is made because using the engine is what carries out the
    // overdue switch to the trap. Sleeping alone would leave the slot on the old code, and the
    // loop would run through its 2.5 s for nothing.
    engine().functionCount();
  }
  EXPECT_GT(engine().trappedCalls(), trappedBefore) << "the trap counts";
  EXPECT_EQ(c->eval(compile("define double @dspr(double %x) { ret double 2.0 }")).value_or(""), "#t");
  EXPECT_EQ(c->eval("(cptr? (llvm:jit-compile-function \"dspr\"))").value_or(""), "#t");
  // Stopping straight after the jit-compile could end the render loop before it has made one call
  // to the new body. The wait lasts at most 500 times 2 ms, one second, and the check on twos
  // below decides.
  for (int i = 0; i < 500 && twos.load() == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  stop = true;
  render.join();
  engine().setGracePeriod(std::chrono::milliseconds(2000));
  EXPECT_GT(ones.load(), 0);
  EXPECT_GT(zeros.load(), 0) << "trapped calls answer 0";
  EXPECT_GT(twos.load(), 0) << "the new code is reached";
  EXPECT_EQ(other.load(), 0);
  EXPECT_TRUE(LogCapture::get().waitFor("calls reached erased compiled functions and answered 0"))
      << "an executer reports the trapped calls";
}

// This program links no Objective-C bridge: compiled code's functions on
// platform objects reach the stand-ins, which answer 0, null or #f and write
// one line a second for all of them, so each row calls until its own line is
// admitted (every call must answer, and write that line or nothing).
TEST_F(CompiledCodeTest, PlatformObjectFunctionsAnswerNothingWithoutTheBridge) {
  // The functions pass a null object, so no real platform object is needed. Pointer results are
  // turned into integers so that null reads as 0, and @pn_cell_is_false compares inside compiled
  // code whether the cell is the one llvm_false answers.
  compileOrFail(
      "define i64 @pn_class(i8* %name) { %c = call %objc_id @llvm_objc_class(i8* %name) "
      "%i = ptrtoint %objc_id %c to i64 ret i64 %i }\n"
      "define i64 @pn_call(i8* %sel) { %r = call %objc_id (%objc_id, i8*, ...) @llvm_objc_call(%objc_id null, "
      "i8* %sel, i64 1) %i = ptrtoint %objc_id %r to i64 ret i64 %i }\n"
      "define double @pn_double() { %v = call double @llvm_objc_to_double(%objc_id null) ret double %v }\n"
      "define i64 @pn_longlong() { %v = call i64 @llvm_objc_to_longlong(%objc_id null) ret i64 %v }\n"
      "define i64 @pn_cell_is_false() { %c = call %scheme_cell @llvm_mk_objc(%objc_id null) "
      "%f = call %scheme_cell @llvm_false() %e = icmp eq %scheme_cell %c, %f %i = zext i1 %e to i64 ret i64 %i }");
  // Reply and line are compared for equality here, not as a pattern or a part, so line is the
  // whole text including its line end.
  struct row {
    std::string request;
    std::string reply;
    std::string line;
    const char* why;
  };
  const std::string UNAVAILABLE = ": platform objects are not available in this program\n";
  const row rows[] = {
      {"(llvm:run (llvm:get-function \"pn_class\") \"NSObject\")", "0", ":ERROR: llvm_objc_class" + UNAVAILABLE,
       "a class by name is null"},
      {"(llvm:run (llvm:get-function \"pn_call\") \"description\")", "0", ":ERROR: llvm_objc_call" + UNAVAILABLE,
       "a send with variable arguments answers null"},
      {"(llvm:run (llvm:get-function \"pn_double\"))", "0.000000", ":ERROR: llvm_objc_to_double" + UNAVAILABLE,
       "a number's value is 0.0"},
      {"(llvm:run (llvm:get-function \"pn_longlong\"))", "0", ":ERROR: llvm_objc_to_longlong" + UNAVAILABLE,
       "a 64-bit value is 0"},
      {"(llvm:run (llvm:get-function \"pn_cell_is_false\"))", "1", ":ERROR: llvm_mk_objc" + UNAVAILABLE,
       "an object cell is #f"},
  };
  // Joins the text of the error lines captured since the last clear and leaves out other styles.
  // Two error lines from one call would give a longer text that no longer equals the expected one.
  auto errors = [] {
    std::string text;
    for (const LogCapture::line& l : LogCapture::get().lines())
      if (l.style == CPPBridge::Style::error) text += l.text;
    return text;
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    std::string written;
    // The line of the row before can use up the current second, so the first tries may write
    // nothing. Sixty tries with 50 ms between them span about 3 s, well past that limit, and the
    // loop ends with the first line written.
    for (int tries = 0; tries < 60 && written.empty(); tries++) {
      if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // Clearing before each try makes written the output of this one call.
      LogCapture::get().clear();
      ASSERT_EQ(c->eval(r.request).value_or("<no reply>"), r.reply) << r.request;
      written = errors();
      // Nothing written is fine while the limit holds lines back, but a line naming another
      // function is a failure at once, even if the right one would come later.
      EXPECT_TRUE(written.empty() || written == r.line) << r.request << " wrote: " << written;
    }
    EXPECT_EQ(written, r.line) << r.request << ": no line within 3 s";
  }
}

}  // namespace
}  // namespace tlv_test
