// The native compiler's natives through evaluation requests: IR text joins
// the shared module, stubs convert every type code, failing texts leave the
// module as it was, compiled code shares globals between processes, and a
// stand-in render thread calls compiled code while others compile.
#include <atomic>
#include <thread>
#include <vector>

#include "../SchemeInterface/ProcessFixture.h"
#include "NativeScheme/CompiledCodeRuntime.h"
#include "NativeScheme/NativeScheme.h"
#include "platform/jit/JITEngine.h"

namespace tlv_test {
namespace {

tlv::platform::JITEngine& engine() { return *tlv::NativeScheme::SINGLETON.engine.load(); }

// A Scheme string literal of IR text (no quotes or backslashes inside).
std::string ir(const std::string& text) { return "\"" + text + "\""; }

class CompilerNativesTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    // One engine for the program: the first test's set-up makes it.
    tlv::NativeScheme::SINGLETON.initLLVM(TLV_RESOURCES_DIR, (resources / "no-user-library").string());
    ASSERT_NE(tlv::NativeScheme::SINGLETON.engine.load(), nullptr);
    tlv::NativeScheme::OPTIMIZE_COMPILES.store(false);
    p = startProcess("compiler process");
    ASSERT_NE(p, nullptr);
    c = client(p);
  }
  void TearDown() override {
    c.reset();
    if (HasFailure())
      for (const LogCapture::line& l : LogCapture::get().lines()) std::fprintf(stderr, "log: %s", l.text.c_str());
    ProcessTest::TearDown();
  }
  void check(const std::vector<call_row>& rows) { check_calls(*c, rows); }
  bool notified(const std::string& part) {
    for (const LogCapture::line& l : LogCapture::get().lines())
      if (l.style == CPPBridge::Style::notification && l.text.find(part) != std::string::npos) return true;
    return false;
  }

  tlv::SchemeInterface* p = nullptr;
  std::unique_ptr<EvalClient> c;
};

TEST_F(CompilerNativesTest, CompiledFunctionBecomesAProcedure) {
  check({{"(llvm:compile " + ir("define i64 @add1(i64 %x) { %y = add i64 %x, 1 ret i64 %y }") + ")", "#t", ""},
         {"(define add1 (llvm:ffi \"add1\" #f #f 2 2))", "add1", ""},
         {"(add1 41)", "42", ""},
         {"(llvm:compile " + ir("define i64 @add1(i64 %x) { ret i64 %x }") + ")", "#f", "add1 again"}});
  EXPECT_TRUE(notified("Talvoro: <string>:1:12: error: invalid redefinition of function 'add1'"));
  check({{"(llvm:compile " + ir("define i64 @nd(i64 %x) { %y = add i64 %z, 1 %z = add i64 %x, 1 ret i64 %y }") + ")",
          "#f", "a use that does not dominate"},
         {"(llvm:compile " + ir("define i64 @nd(i64 %x) { ret i64 %x }") + ")", "#t", "the next compile works"},
         {"(add1 \"x\")", "toplevel::1::Attempting to return a number from a non-number obj*", "an error raised in compiled code"},
         {"(add1 1)", "2", "the process goes on"}});
  EXPECT_TRUE(notified("Parsed, but not valid!\n\nInstruction does not dominate all uses!"));
}

// Every return and argument code, and the refusals.
TEST_F(CompilerNativesTest, StubsConvertEveryTypeCode) {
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
  EXPECT_TRUE(notified("Type codes 0 (0 0) do not match twoargs: i64 (i64, i64)"));
  EXPECT_TRUE(notified("Type code 91 needs platform objects, which are not available"));
  EXPECT_TRUE(notified("Type code 15 needs platform objects, which are not available"));
  EXPECT_TRUE(notified("Unknown type code 55"));
  EXPECT_TRUE(notified("No such function\n"));
  EXPECT_TRUE(notified("invalid redefinition of function 'id8_stub'"));
}

TEST_F(CompilerNativesTest, SavedStackLeavesTheCallingEvaluationIntact) {
  check({{"(llvm:compile " + ir("define i64 @sq(i64 %x) { %y = mul i64 %x, %x ret i64 %y }") + ")", "#t", ""},
         {"(define sq (llvm:ffi \"sq\" #t #f 2 2))", "sq", ""},
         {"(+ 1 (sq 6) (let loop ((i 3) (acc 0)) (if (= i 0) acc (loop (- i 1) (+ acc (sq i))))))", "51",
          "pending frames survive the saved-stack calls"}});
}

// Each failing text answers #f with its notification and leaves the
// function count as it was; the next text compiles.
TEST_F(CompilerNativesTest, FailingTextsLeaveTheModuleAsItWas) {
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
  ASSERT_EQ(c->eval("(llvm:compile " + ir("define i64 @kept() { ret i64 1 }") + ")").value_or(""), "#t");
  int n = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    LogCapture::get().clear();
    size_t before = engine().functionCount();
    EXPECT_EQ(c->eval("(llvm:compile " + ir(r.text) + ")").value_or(""), "#f");
    EXPECT_TRUE(notified(r.notification));
    EXPECT_EQ(engine().functionCount(), before);
    std::string good = "good" + std::to_string(n++);
    EXPECT_EQ(c->eval("(llvm:compile " + ir("define i64 @" + good + "() { ret i64 5 }") + ")").value_or(""), "#t");
    EXPECT_EQ(c->eval("((llvm:ffi \"" + good + "\" #f #f 2))").value_or(""), "5");
  }
  EXPECT_FALSE(engine().holds("ok1")) << "nothing of a failed text stays";
}

TEST_F(CompilerNativesTest, DeclarationDefinedLaterAndGlobalsSharedByProcesses) {
  check({{"(llvm:compile " + ir("declare i64 @later(i64) define i64 @uses(i64 %x) { %y = call i64 @later(i64 %x) ret i64 %y }") + ")",
          "#t", "a declaration to be defined later"},
         {"(llvm:get-function-pointer \"uses\")", "#f", "unresolved: no code"},
         {"(llvm:compile " + ir("define i64 @later(i64 %x) { %y = add i64 %x, 100 ret i64 %y }") + ")", "#t", ""},
         {"((llvm:ffi \"uses\" #f #f 2 2) 1)", "101", "defined now"},
         {"(cptr? (llvm:get-function-pointer \"uses\"))", "#t", ""},
         {"(llvm:get-function-pointer \"nowhere\")", "#f", "no such function"}});
  EXPECT_TRUE(notified("LLVM: Unresolved symbols: later"));

  const std::string globals =
      "@key = private constant [7 x i8] c\\\"shared\\\\00\\\" "
      "define i64 @put(i64 %v) { %p = inttoptr i64 %v to i8* "
      "%k = getelementptr [7 x i8], [7 x i8]* @key, i64 0, i64 0 %r = call i32 @setg(i8* %k, i8* %p) ret i64 0 } "
      "define i64 @get() { %k = getelementptr [7 x i8], [7 x i8]* @key, i64 0, i64 0 "
      "%p = call i8* @getg(i8* %k) %v = ptrtoint i8* %p to i64 ret i64 %v }";
  check({{"(llvm:compile \"" + globals + "\")", "#t", ""}, {"((llvm:ffi \"put\" #f #f 2 2) 77)", "0", "setg in one process"}});
  tlv::SchemeInterface* other = startProcess("other compiler process");
  ASSERT_NE(other, nullptr);
  auto oc = client(other);
  EXPECT_EQ(oc->eval("((llvm:ffi \"get\" #f #f 2))").value_or(""), "77") << "getg in the other";
}

TEST_F(CompilerNativesTest, OptimiseSwitchAnswersItsArgument) {
  check({{"(llvm:optimize? 1)", "1", "a true value other than #t clears it"},
         {"(cons (llvm:optimize? #t) (quote ()))", "(#t)", ""}});
  EXPECT_TRUE(tlv::NativeScheme::OPTIMIZE_COMPILES.load());
  check({{"(llvm:compile " + ir("define i64 @opt(i64 %x) { %a = add i64 %x, 0 %b = mul i64 %a, 1 ret i64 %b }") + ")", "#t", ""},
         {"((llvm:ffi \"opt\" #f #f 2 2) 9)", "9", "optimised code runs"},
         {"(llvm:optimize? (quote ()))", "NIL", ""}});
  EXPECT_FALSE(tlv::NativeScheme::OPTIMIZE_COMPILES.load());
  EXPECT_EQ(engine().printed("opt").find("add i64"), std::string::npos) << "the passes ran on the text";
}

// A stand-in render thread calls compiled code by its address, including a
// process-bound run-time function, while four threads compile and ask for
// addresses.
TEST_F(CompilerNativesTest, RenderThreadCallsCompiledCodeWhileOthersCompile) {
  check({{"(llvm:compile " + ir("define %scheme_cell @dsp(i64 %x) { %n = call i64 @llvm_now() "
                                "%c = call %scheme_cell @llvm_mk_integer(i64 %x) ret %scheme_cell %c }") + ")",
          "#t", ""},
         {"(define dsp-address (llvm:get-function-pointer \"dsp\"))", "dsp-address", ""}});
  std::string error;
  auto dsp = reinterpret_cast<cell* (*)(int64_t)>(engine().address("dsp", error));
  ASSERT_NE(dsp, nullptr) << error;
  std::atomic<bool> stop{false};
  std::atomic<int64_t> calls{0}, wrong{0};
  std::thread render([&] {
    while (!stop.load()) {
      if (dsp(calls.load()) != tlv::compiled_code_inert_cell()) wrong++;
      calls++;
    }
  });
  std::vector<std::thread> compilers;
  for (int t = 0; t < 4; t++)
    compilers.emplace_back([t] {
      for (int i = 0; i < 25; i++) {
        std::string name = "f" + std::to_string(t) + "_" + std::to_string(i);
        tlv::NativeScheme::SINGLETON.compileText("define i64 @" + name + "(i64 %x) { %y = mul i64 %x, " +
                                                     std::to_string(i) + " ret i64 %y }",
                                                 false);
        std::string e;
        auto f = reinterpret_cast<int64_t (*)(int64_t)>(engine().address(name, e));
        if (f == nullptr || f(2) != 2 * i) ADD_FAILURE() << name << ": " << e;
      }
    });
  for (std::thread& t : compilers) t.join();
  stop = true;
  render.join();
  EXPECT_GT(calls.load(), 0);
  EXPECT_EQ(wrong.load(), 0) << "off an executer a cell result is the inert cell";
  EXPECT_TRUE(LogCapture::get().waitFor("Error: SchemeInterface does not exist"));
}

}  // namespace
}  // namespace tlv_test

namespace tlv_test {
namespace {

TEST_F(CompilerNativesTest, LibraryHelpersWriteAndCallIR) {
  check({{"(load \"" TLV_RESOURCES_DIR "/llvmir.scm\")", "*", ""},
         {"(llvm:ir-lines \"a\" \"b\")", "\"a\nb\n\"", "one line end after each line"},
         {"(llvm:compile-lines \"define double @twice(double %x) {\" \"%y = fmul double %x, 2.0\" \"ret double %y\" \"}\")",
          "#t", ""},
         {"((llvm:procedure \"twice\" 0 0) 1.25)", "2.500000", ""},
         {"(llvm:procedure \"twice\" 2 2)", "#f", "codes that do not match"}});
}

}  // namespace
}  // namespace tlv_test
