// The engine alone: texts join the module whole or not at all, addresses
// come from stubs after everything reached is compiled, names resolve to
// bindings or stay unresolved, and errors unwind through compiled frames.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/jit/JITEngine.h"

namespace {

using tlv::platform::IRKind;
using tlv::platform::JITEngine;

// C linkage gives the host function the plain C calling convention that the IR's call uses.
// Compiled code reaches it only through an address a test hands to bind or bindWhenDeclared.
extern "C" int64_t test_twice(int64_t x) { return 2 * x; }
// Throws for a negative argument and otherwise passes it on, so one compiled caller shows both the
// normal return and an exception that has to cross its frame.
extern "C" int64_t test_raise(int64_t x) {
  if (x < 0) throw std::runtime_error("negative");
  return x;
}

// Kept on one line, because the redefinition row below counts on @add1 standing at column 12, and
// that row compiles this same text a second time.
constexpr const char* ADD1 = "define i64 @add1(i64 %x) { %y = add i64 %x, 1 ret i64 %y }";

// Nothing checks F against the function's IR type. The caller must name the signature the text
// defines, or the call passes its arguments and result wrongly.
template <typename F>
F as(void* p) {
  return reinterpret_cast<F>(p);
}

TEST(JITEngineTest, CompiledFunctionRunsThroughItsStub) {
  JITEngine jit;
  ASSERT_TRUE(jit.compile(ADD1, false).ok());
  std::string error;
  void* add1 = jit.address("add1", error);
  ASSERT_NE(add1, nullptr) << error;
  EXPECT_EQ(as<int64_t (*)(int64_t)>(add1)(41), 42);
  EXPECT_EQ(jit.address("add1", error), add1) << "the stub is permanent";
  // The signature comes back as something testable, since a name may have none; an erased function
  // is such a case further down. It must be tested before the fields are read.
  auto sig = jit.signature("add1");
  ASSERT_TRUE(sig);
  EXPECT_EQ(sig->result, IRKind::Int64);
  EXPECT_EQ(sig->parameters, std::vector<IRKind>{IRKind::Int64});
  EXPECT_EQ(sig->printed, "i64 (i64)");
}

// Each failing text leaves the module as it was, and the next text works.
TEST(JITEngineTest, FailedTextsLeaveTheModuleAsItWas) {
  struct row {
    const char* why;
    const char* text;
    // Tells a text the parser refuses from one that parses but breaks the rules of IR. In the
    // dominance row every name in the text is defined, so the order of use and definition shows up
    // only when the function is verified: Invalid, not Parse.
    JITEngine::Failure failure;
    const char* message;  // a part of the diagnostic
  } rows[] = {
      {"parse error in the second function",
       "define i64 @one(i64 %x) { ret i64 %x }\ndefine i64 @two(i64 %x) { ret i64 %nope }", JITEngine::Failure::Parse,
       "Talvoro: <string>:2:"},
      {"use that does not dominate", "define i64 @d(i64 %x) {\n %y = add i64 %z, 1\n %z = add i64 %x, 1\n ret i64 %y }",
       JITEngine::Failure::Invalid, "Instruction does not dominate all uses!"},
      {"redefinition", ADD1, JITEngine::Failure::Parse, "Talvoro: <string>:1:12: error: invalid redefinition of function 'add1'"},
      {"undefined type", "define void @u(%nosuch* %p) { ret void }", JITEngine::Failure::Parse,
       "use of undefined type named 'nosuch'"},
      {"declaration of another type", "declare double @add1(double)", JITEngine::Failure::Parse,
       "'@add1' has the type double (double) but the module's is i64 (i64)"},
  };
  // One engine serves all rows. The redefinition and the conflicting declaration fail only because
  // @add1 is already there, and a leftover of one refused text would disturb the rows after it.
  JITEngine jit;
  ASSERT_TRUE(jit.compile(ADD1, false).ok());
  int next = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    // Taken anew for each row, since the valid text at the end of the loop adds a function each
    // time round.
    size_t before = jit.functionCount();
    JITEngine::Outcome outcome = jit.compile(r.text, false);
    EXPECT_EQ(outcome.failure, r.failure);
    EXPECT_NE(outcome.message.find(r.message), std::string::npos) << outcome.message;
    EXPECT_EQ(jit.functionCount(), before);
    // @one in the first row is correct by itself and is parsed before the error in @two, so its
    // absence shows that a text is not taken in part.
    EXPECT_FALSE(jit.holds("one"));
    // The texts gather in one module, so each follow-up function needs a name of its own: next0,
    // next1 and so on. A repeated name would itself be refused as a redefinition.
    std::string name = "next" + std::to_string(next++);
    ASSERT_TRUE(jit.compile("define i64 @" + name + "() { ret i64 7 }", false).ok());
    std::string error;
    void* f = jit.address(name, error);
    ASSERT_NE(f, nullptr) << error;
    EXPECT_EQ(as<int64_t (*)()>(f)(), 7);
  }
}

// n must not be negative: the cast to size_t would turn it into a huge reserve, which throws
// before the loop is reached.
std::string repeated(const std::string& s, int n) {
  std::string r;
  r.reserve(s.size() * static_cast<size_t>(n));
  for (int i = 0; i < n; i++) r += s;
  return r;
}

// Nesting of each kind that recurses in LLVM's parser, `levels` deep
// (counting the function body's brace where there is one); each function
// @f answers 1 + its level count where it can, else 0.
std::string nested(int kind, int levels) {
  // levels must be at least 1, since several kinds repeat their bracket levels - 1 times to leave
  // room for one enclosing bracket. Each kind also defines @f, so the caller can ask for its
  // address and run it whichever kind it chose.
  switch (kind) {
    // With levels at 1000 this writes 999 struct braces; the open brace of the function body is
    // the thousandth.
    case 0: return "define i64 @f() { %a = alloca " + repeated("{", levels - 1) + "i8" + repeated("}", levels - 1) +
                   " ret i64 0 }";
    case 1: return "define i64 @f() { %a = alloca " + repeated("[1 x ", levels - 1) + "i8" +
                   repeated("]", levels - 1) + " ret i64 0 }";
    // Each level adds 1 to the innermost 1, so 1000 levels give 1001. The prefix is 16 characters
    // long and each repeat 9, with its parenthesis fifth, so parenthesis 1001 stands at column 16
    // + 9 * 1000 + 5 = 9021, where the row one level past the bound expects the error.
    case 2: return "@g = global i64 " + repeated("add (i64 ", levels) + "1" + repeated(", i64 1)", levels) +
                   "\ndefine i64 @f() { %v = load i64, ptr @g ret i64 %v }";
    // The !named line refers to the node, so the nesting is reachable from the module and not just
    // a numbered node that nothing uses.
    case 3: return "!0 = " + repeated("!{", levels) + "!\"x\"" + repeated("}", levels) +
                   "\n!named = !{!0}\ndefine i64 @f() { ret i64 0 }";
    // The parenthesis of @h's own parameter list is the first level, so only levels - 1 function
    // types are written inside it.
    default: return "declare void @h(" + repeated("void (", levels - 1) + "i8" + repeated(")*", levels - 1) +
                    ")\ndefine i64 @f() { ret i64 0 }";
  }
}

// A chain of `n` definitions, each naming the one before: named types,
// numbered metadata nodes, or aliases.
std::string chain(char kind, int n) {
  std::string text;
  for (int i = 0; i < n; i++) {
    // For i = 0 the second string is "-1", but it goes unused: the first link takes the base form
    // in each of the three kinds.
    const std::string me = std::to_string(i), before = std::to_string(i - 1);
    if (kind == '%') text += "%c" + me + " = type { " + (i ? "%c" + before : std::string("i8")) + " }\n";
    if (kind == '!') text += "!" + me + " = !{" + (i ? "!" + before : std::string("!\"x\"")) + "}\n";
    // The chain starts from a real global, as an alias must lead to one in the end. That global is
    // no alias and adds no depth, so @a1001 is the first past the bound, while types and metadata
    // pass it at number 1000, their link 0 already counting as one.
    if (kind == '@') text += "@a" + me + (i ? " = alias i64, ptr @a" + before : std::string(" = global i64 1")) + "\n";
  }
  return text;
}

// Texts that once ended the program: lexical errors (the lexer reported
// them through a source manager without the text), and nesting past what
// the stack holds, in brackets or in chains of definitions (LLVM's linker
// follows named types, its parser and verifier metadata, its verifier
// aliases, each by recursion). Each is refused with its diagnostic, and
// the engine goes on.
TEST(JITEngineTest, HostileTextsAreRefusedWithTheirDiagnostic) {
  // Leaves out line and column so that rows of different shapes can share it; a row that pins the
  // position spells out its own message.
  const char* const TOO_DEEP = "error: brackets nested more than 1000 deep";
  struct row {
    const char* why;
    std::string text;
    // Where a row gives a position, it is that of the token at fault: in the body of @userf the
    // opening quote is the 31st character, hence 1:31. The last row is past the bound through its
    // real brackets alone, as 600 times "<{" makes 1200 levels when both characters count.
    const char* message;  // a part of the diagnostic
  } rows[] = {
      {"a string without its end", "\"abc", "Talvoro: <string>:1:1: error:"},
      {"an integer type too wide", "i99999999", "Talvoro: <string>:1:1: error:"},
      {"a quoted name without its end", "@\"", "Talvoro: <string>:1:1: error:"},
      {"a string without its end in a body", "define i64 @userf() { ret i64 \"oops }", "Talvoro: <string>:1:31: error:"},
      {"struct types 50 000 deep", nested(0, 50000), TOO_DEEP},
      {"arrays 50 000 deep", nested(1, 50000), TOO_DEEP},
      {"constant expressions 20 000 deep", nested(2, 20000), TOO_DEEP},
      {"metadata 100 000 deep", nested(3, 100000), TOO_DEEP},
      {"function types 10 000 deep", nested(4, 10000), TOO_DEEP},
      {"one level past the bound", nested(2, 1001), "Talvoro: <string>:1:9021: error: brackets nested"},
      {"open brackets that never close", std::string(1 << 20, '('), TOO_DEEP},
      {"named types 50 000 deep in a chain", chain('%', 50000) + "define i64 @f() { %a = alloca %c49999 ret i64 0 }",
       "Talvoro: <string>:1001:1: error: '%c1000' nested more than 1000 deep"},
      {"metadata nodes 100 000 deep in a chain", chain('!', 100000), "error: '!1000' nested more than 1000 deep"},
      {"aliases 50 000 deep in a chain", chain('@', 50000), "error: '@a1001' nested more than 1000 deep"},
      {"brackets in a string or a comment count for nothing, the real ones do",
       "; " + std::string(5000, '{') + "\n@s = constant [3 x i8] c\"{{{\" " + repeated("<{", 600), TOO_DEEP},
  };
  // The same engine takes all the rows in turn, so each refusal must leave it able to give the
  // next text its proper diagnostic. The function count stays 0 even though several of the texts
  // end in a valid @f.
  JITEngine jit;
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    JITEngine::Outcome outcome = jit.compile(r.text, false);
    EXPECT_EQ(outcome.failure, JITEngine::Failure::Parse);
    // Only the start of the message is shown on a failure, since the texts run to a megabyte and a
    // diagnostic can quote the line it is about.
    EXPECT_NE(outcome.message.find(r.message), std::string::npos) << outcome.message.substr(0, 300);
    EXPECT_EQ(jit.functionCount(), 0u);
  }
  // Up to the bound every kind compiles, runs and prints.
  for (int kind = 0; kind < 5; kind++) {
    SCOPED_TRACE(kind);
    // A new engine for each kind, because all five texts define @f and a second one in the same
    // module would be a redefinition.
    JITEngine at_bound;
    // The constant expressions alone are compiled with optimisation on, which takes the nested
    // expression through the optimiser as well.
    JITEngine::Outcome outcome = at_bound.compile(nested(kind, 1000), kind == 2);
    ASSERT_TRUE(outcome.ok()) << outcome.message.substr(0, 300);
    std::string error;
    auto f = as<int64_t (*)()>(at_bound.address("f", error));
    ASSERT_NE(f, nullptr) << error;
    EXPECT_EQ(f(), kind == 2 ? 1001 : 0);
    // Writing the module out as text has to walk the same nesting again, so the bound must leave
    // enough stack for printing as well as for parsing and code generation.
    EXPECT_FALSE(at_bound.printedModule().empty());
  }
}

// Chains up to the bound compile, across texts too, and cycles that LLVM
// takes (behind pointers, among metadata nodes) count once. A type whose
// definition spans lines stays whole in the header of later texts.
TEST(JITEngineTest, ChainsOfDefinitionsUpToTheBound) {
  JITEngine jit;
  // The 1000 metadata nodes reach the bound exactly, while the types stop at %c599, 600 deep, to
  // leave room for the next text to go on from them.
  JITEngine::Outcome outcome = jit.compile(chain('%', 600) + chain('!', 1000), false);
  ASSERT_TRUE(outcome.ok()) << outcome.message.substr(0, 300);
  std::string more;
  for (int i = 600; i < 1001; i++)
    more += "%c" + std::to_string(i) + " = type { %c" + std::to_string(i - 1) + " }\n";
  outcome = jit.compile(more + "define i64 @f() { %a = alloca %c1000 ret i64 0 }", false);
  EXPECT_NE(outcome.message.find("Talvoro: <string>:401:1: error: '%c1000' nested more than 1000 deep"),
            std::string::npos)
      << "the chain goes on from the types of the text before: " << outcome.message.substr(0, 300);
  // Defines @f again, which works because the refused text left none behind, and uses %c599, which
  // must have outlived that refusal.
  outcome = jit.compile("define i64 @f() { %a = alloca %c599 ret i64 0 }", false);
  ASSERT_TRUE(outcome.ok()) << outcome.message.substr(0, 300);
  std::string error;
  ASSERT_NE(jit.address("f", error), nullptr) << error;

  // %node reaches itself through a pointer, and !0 and !1 name each other, so a depth count that
  // followed each reference without noting where it had been would not end. %pair is broken after
  // "[2 x", so keeping just the first line of its definition would leave later texts with a broken
  // type.
  outcome = jit.compile("%node = type { i64, %node* }\n%pair = type [2 x\n  %node]\n"
                        "!0 = distinct !{!0, !1}\n!1 = !{!0}\n!named = !{!0}\n"
                        "define i64 @g() { %a = alloca %pair ret i64 0 }",
                        false);
  ASSERT_TRUE(outcome.ok()) << outcome.message;
  outcome = jit.compile("define i64 @h() { %a = alloca %pair ret i64 16 }", false);
  ASSERT_TRUE(outcome.ok()) << "the two-line type is whole in the header: " << outcome.message;
}

// Target and source file lines are ignored wherever they stand, the header
// of named types before them or not: the module keeps its own layout.
TEST(JITEngineTest, TargetLinesAreIgnoredAndTheLayoutStays) {
  JITEngine jit;
  // Types named here are put before each later text. A target line at the very top of a row's text
  // therefore still comes after other definitions by the time it is parsed.
  ASSERT_TRUE(jit.compile("%pair = type { i64, i64 }", false).ok()) << "the header of later texts is not empty";
  // The address one pointer past null equals the pointer size of the layout in force. It is 8 with
  // the engine's own 64-bit layout, but would be 4 if the first row's p:32:32 took effect and 2
  // under the last row's p:16:16.
  const char* const POINTER_SIZE = "ptrtoint (ptr getelementptr (ptr, ptr null, i64 1) to i64)";
  struct row {
    const char* why;
    std::string text;
  } rows[] = {
      {"target lines at the top, another machine's",
       "target datalayout = \"e-p:32:32-i64:32\"\ntarget triple = \"i386-pc-linux-gnu\"\n"
       "define i64 @p0() { ret i64 " + std::string(POINTER_SIZE) + " }"},
      {"a source file line first, as a C compiler writes it",
       "; ModuleID = 'x.c'\nsource_filename = \"x.c\"\ntarget triple = \"x86_64-pc-linux-gnu\"\n"
       "define i64 @p1() { %s = getelementptr %pair, ptr null, i64 1 %n = ptrtoint ptr %s to i64 ret i64 %n }"},
      {"a target line after a definition", "define i64 @p2() { ret i64 " + std::string(POINTER_SIZE) +
                                               " }\ntarget datalayout = \"e-p:16:16\""},
  };
  // In the order of the rows, whose functions are named p0, p1 and p2 to match. The middle one
  // measures %pair, two i64 fields, hence 16.
  const int64_t expected[] = {8, 16, 8};
  int i = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    JITEngine::Outcome outcome = jit.compile(r.text, false);
    ASSERT_TRUE(outcome.ok()) << outcome.message;
    std::string error;
    auto f = as<int64_t (*)()>(jit.address("p" + std::to_string(i), error));
    ASSERT_NE(f, nullptr) << error;
    // The index moves on here, after the function's name has been built from it. The macro
    // evaluates its arguments once, so this is a single step.
    EXPECT_EQ(f(), expected[i++]) << "pointers are 8 bytes, the pair 16";
  }
  // In LLVM's layout strings m:e stands for ELF symbol names, so this check expects an engine that
  // targets an ELF system.
  EXPECT_NE(jit.printedModule().find("target datalayout = \"e-m:e-p270:32:32"), std::string::npos)
      << "the module's own layout";
  JITEngine::Outcome misplaced = jit.compile("define i64 @p9() { ret i64 0 }\ntarget triple = 5", false);
  EXPECT_EQ(misplaced.failure, JITEngine::Failure::Parse) << "a target line that is none is still an error";
  EXPECT_NE(misplaced.message.find("Talvoro: <string>:2:1: error:"), std::string::npos) << misplaced.message;
}

TEST(JITEngineTest, TextsShareTypesDeclarationsAndDefineWhatWasDeclared) {
  JITEngine jit;
  // LLVM keeps names for struct types only, and a name for i8* vanishes once its text is parsed.
  // The second text can use %cell only because the engine carries type definitions over from one
  // text to the next.
  ASSERT_TRUE(jit.compile("%cell = type i8*\n%pair = type { i64, double }\ndeclare i64 @later(i64)\n"
                          "define i64 @caller(i64 %x) { %y = call i64 @later(i64 %x) ret i64 %y }",
                          false)
                  .ok());
  ASSERT_TRUE(jit.compile("declare double @only_declared(double)", false).ok());
  EXPECT_TRUE(jit.holds("only_declared")) << "a text of declarations alone is kept";
  std::string error;
  // @caller itself is complete, but it reaches @later, which has neither a body nor a binding yet.
  // The request fails as a whole and names the missing function, and must leave @caller fit to be
  // asked for again once @later is defined.
  EXPECT_EQ(jit.address("caller", error), nullptr);
  EXPECT_NE(error.find("later"), std::string::npos) << error;
  // The second text uses the first's named types without defining them.
  auto outcome = jit.compile("define i64 @later(i64 %x) { %p = alloca %pair\n %c = bitcast %pair* %p to %cell\n"
                             " %y = mul i64 %x, 3 ret i64 %y }",
                             false);
  ASSERT_TRUE(outcome.ok()) << outcome.message;
  void* caller = jit.address("caller", error);
  ASSERT_NE(caller, nullptr) << error;
  EXPECT_EQ(as<int64_t (*)(int64_t)>(caller)(5), 15);
}

TEST(JITEngineTest, BoundNamesResolveAndErrorsUnwindThroughCompiledCode) {
  JITEngine jit;
  ASSERT_TRUE(jit.compile("declare i64 @twice(i64)\ndeclare i64 @raise(i64)\n"
                          "define i64 @f(i64 %x) { %a = call i64 @raise(i64 %x) %b = call i64 @twice(i64 %a) ret i64 %b }",
                          false)
                  .ok());
  EXPECT_TRUE(jit.bind("twice", reinterpret_cast<void*>(&test_twice)));
  EXPECT_TRUE(jit.bind("raise", reinterpret_cast<void*>(&test_raise)));
  // bind takes only names that some text has declared and answers false for others;
  // bindWhenDeclared is the call for a name that is still to come.
  EXPECT_FALSE(jit.bind("not_declared", reinterpret_cast<void*>(&test_twice)));
  std::string error;
  auto f = as<int64_t (*)(int64_t)>(jit.address("f", error));
  ASSERT_NE(f, nullptr) << error;
  EXPECT_EQ(f(4), 8);
  // raise throws beneath the compiled frame of @f, so the unwinder needs frame information for the
  // generated code. Without it the exception would end the program instead of reaching this check.
  EXPECT_THROW(f(-1), std::runtime_error);
  // A bound name answers with the very address it was bound to, with no stub in between.
  EXPECT_EQ(jit.address("twice", error), reinterpret_cast<void*>(&test_twice));
  EXPECT_EQ(jit.address("nothing", error), nullptr);
  EXPECT_EQ(error, "No such function");
}

TEST(JITEngineTest, GlobalsAndRecursionAcrossTexts) {
  JITEngine jit;
  ASSERT_TRUE(jit.compile("@counter = global i64 10\n"
                          "define i64 @bump() { %v = load i64, i64* @counter %w = add i64 %v, 1 store i64 %w, i64* @counter ret i64 %w }",
                          false)
                  .ok());
  // Calls @bump without declaring it, as the function comes from the earlier text. This text is
  // optimised and that one is not, so the call crosses between the two.
  ASSERT_TRUE(jit.compile("define i64 @fact(i64 %n) {\n %z = icmp sle i64 %n, 1\n br i1 %z, label %one, label %more\n"
                          "one:\n ret i64 1\nmore:\n %m = sub i64 %n, 1\n %r = call i64 @fact(i64 %m)\n"
                          " %p = mul i64 %n, %r\n %b = call i64 @bump()\n ret i64 %p }",
                          true)
                  .ok());
  std::string error;
  auto fact = as<int64_t (*)(int64_t)>(jit.address("fact", error));
  ASSERT_NE(fact, nullptr) << error;
  EXPECT_EQ(fact(10), 3628800);
  auto bump = as<int64_t (*)()>(jit.address("bump", error));
  // The counter starts at 10. fact(10) bumps it for n = 10 down to 2 and returns early for n = 1,
  // which makes 19, and this call adds one more.
  EXPECT_EQ(bump(), 20) << "fact(10) bumped the one counter nine times";

  // A table of function pointers reaches its functions through their stubs.
  ASSERT_TRUE(jit.compile("define internal i64 @triple(i64 %x) { %y = mul i64 %x, 3 ret i64 %y }\n"
                          "@table = global [2 x i64 (i64)*] [i64 (i64)* @fact, i64 (i64)* @triple]\n"
                          "define i64 @through(i64 %i, i64 %x) { %p = getelementptr [2 x i64 (i64)*], [2 x i64 (i64)*]* @table, i64 0, i64 %i\n"
                          " %f = load i64 (i64)*, i64 (i64)** %p\n %y = call i64 %f(i64 %x)\n ret i64 %y }",
                          false)
                  .ok());
  auto through = as<int64_t (*)(int64_t, int64_t)>(jit.address("through", error));
  ASSERT_NE(through, nullptr) << error;
  // Entry 0 is @fact, defined by an earlier text, giving 5! = 120. Entry 1 is @triple, internal to
  // this text, giving 3 * 5 = 15.
  EXPECT_EQ(through(0, 5), 120);
  EXPECT_EQ(through(1, 5), 15);
}

// Machine code for a definition reaches everything it names however long
// the chain: 50 000 globals each pointing one byte into the one before
// once overflowed the walk that gathers them.
TEST(JITEngineTest, LongChainsOfReferencesGetMachineCode) {
  const int n = 50000;
  std::string text = "@g0 = global i64 42\n";
  for (int i = 1; i < n; i++)
    text += "@g" + std::to_string(i) + " = global ptr getelementptr (i8, ptr @g" + std::to_string(i - 1) + ", i64 1)\n";
  // @f loads the pointer held in the last global, which is the address of the one before plus 1,
  // and subtracts that address, so the answer is 1. Although it names two globals only, each
  // initialiser names the previous global, so all 50 000 need storage before @f can run.
  const std::string last = "@g" + std::to_string(n - 1), before = "@g" + std::to_string(n - 2);
  text += "define i64 @f() { %p = load ptr, ptr " + last + " %a = ptrtoint ptr %p to i64 %b = ptrtoint ptr " + before +
          " to i64 %d = sub i64 %a, %b ret i64 %d }";
  JITEngine jit;
  ASSERT_TRUE(jit.compile(text, false).ok());
  std::string error;
  auto f = as<int64_t (*)()>(jit.address("f", error));
  ASSERT_NE(f, nullptr) << error;
  EXPECT_EQ(f(), 1);
}

}  // namespace

// ---- erasing, traps, handles and bindings ----

namespace {

// An erased function of each result type and convention: its stub runs the
// old code through the grace period, then a trap that counts the call and
// answers zero of the result type, whatever the arguments.
TEST(JITEngineTest, ErasedFunctionsEnterTrapsOfTheirType) {
  JITEngine jit;
  // With no grace period an erased function is due for its trap at once, so the test need not
  // wait.
  jit.setGracePeriod(std::chrono::milliseconds(0));
  ASSERT_TRUE(jit.compile("define i64 @ti(i64 %a) { ret i64 7 }\n"
                          "define double @td(double %a, i64 %b) { ret double 7.0 }\n"
                          "define float @tf() { ret float 7.0 }\n"
                          "define ptr @tp() { ret ptr inttoptr (i64 7 to ptr) }\n"
                          "define void @tv(ptr %p) { store i64 7, ptr %p ret void }\n"
                          "define { i64, i64 } @ts() { ret { i64, i64 } { i64 7, i64 7 } }\n"
                          "define fastcc i64 @tfast(i64 %a, i64 %b, i64 %c, i64 %d, i64 %e, i64 %f, i64 %g, i64 %h) "
                          "{ ret i64 %h }\n"
                          "define i64 @tfastcaller() { %r = tail call fastcc i64 @tfast(i64 1, i64 2, i64 3, i64 4, "
                          "i64 5, i64 6, i64 7, i64 8) ret i64 %r }",
                          false)
                  .ok());
  std::string error;
  void* at[7];
  // The order fixes the indexes into at. The last entry is the caller of @tfast, not @tfast
  // itself, whose fast convention a C++ function pointer cannot express; the erase loop further
  // down names @tfast in its place.
  const char* names[7] = {"ti", "td", "tf", "tp", "tv", "ts", "tfastcaller"};
  for (int i = 0; i < 7; i++) ASSERT_NE(at[i] = jit.address(names[i], error), nullptr) << names[i] << error;
  // Has the shape of the { i64, i64 } that @ts returns, so the cast call reads both halves of the
  // result.
  struct pair64 {
    int64_t a, b;
  };
  int64_t word = 0;
  EXPECT_EQ(as<int64_t (*)()>(at[6])(), 8) << "eight arguments, two on the stack";
  for (const char* name : {"ti", "td", "tf", "tp", "tv", "ts", "tfast"})
    EXPECT_EQ(jit.erase(name), JITEngine::Removal::Done) << name;
  jit.functionCount();  // past the grace period: the next use points the stubs at the traps
  // The baseline for the count at the end: six direct calls to erased functions and two through
  // @tfastcaller make 8.
  const uint64_t before = jit.trappedCalls();
  EXPECT_EQ(as<int64_t (*)(int64_t)>(at[0])(3), 0);
  EXPECT_EQ(as<double (*)(double, int64_t)>(at[1])(1.5, 2), 0.0);
  EXPECT_EQ(as<float (*)()>(at[2])(), 0.0f);
  EXPECT_EQ(as<void* (*)()>(at[3])(), nullptr);
  as<void (*)(int64_t*)>(at[4])(&word);
  EXPECT_EQ(word, 0) << "the void trap does nothing";
  pair64 p = as<pair64 (*)()>(at[5])();
  EXPECT_EQ(p.a + p.b, 0);
  // @tfastcaller was compiled for a callee that removes its own stack arguments. A trap that left
  // them there would shift the caller's stack, and the second call would show the damage.
  EXPECT_EQ(as<int64_t (*)()>(at[6])(), 0) << "the fast convention's trap pops its stack arguments";
  EXPECT_EQ(as<int64_t (*)()>(at[6])(), 0) << "and the caller's frame is intact";
  EXPECT_EQ(jit.trappedCalls() - before, 8u);
}

TEST(JITEngineTest, ErasedFunctionsCalledElsewhereAreHiddenUntilDefinedAgain) {
  JITEngine jit;
  ASSERT_TRUE(jit.compile("define i64 @callee() { ret i64 1 }\n"
                          "define i64 @caller() { %r = call i64 @callee() ret i64 %r }\n"
                          "define i64 @alone() { ret i64 3 }",
                          false)
                  .ok());
  std::string error;
  auto caller = as<int64_t (*)()>(jit.address("caller", error));
  ASSERT_NE(caller, nullptr) << error;
  JITEngine::Handle handle = jit.functionHandle("callee");
  // This is the stub's address, not that of the body behind it, which is why it can still be
  // compared after the function has been erased, defined again and recompiled.
  const void* calleeCode = jit.address("callee", error);
  EXPECT_EQ(jit.functionNamed(handle), "callee");
  EXPECT_EQ(jit.functionAtCode(calleeCode), "callee");
  // remove refuses while @caller still calls the function, whereas erase below goes ahead in the
  // same situation.
  EXPECT_EQ(jit.remove("callee"), JITEngine::Removal::InUse);

  EXPECT_EQ(jit.erase("callee"), JITEngine::Removal::Done);
  EXPECT_FALSE(jit.holds("callee"));
  EXPECT_FALSE(jit.signature("callee"));
  EXPECT_EQ(jit.functionHandle("callee"), nullptr);
  EXPECT_EQ(jit.functionNamed(handle), "") << "the handle no longer counts";
  EXPECT_EQ(jit.functionAtCode(calleeCode), "");
  EXPECT_EQ(jit.address("callee", error), nullptr);
  EXPECT_EQ(jit.erase("callee"), JITEngine::Removal::Absent);
  EXPECT_EQ(caller(), 1) << "within the grace period the old code runs";
  EXPECT_TRUE(jit.compile("define i64 @other() { %r = call i64 @callee() ret i64 %r }", false).ok())
      << "texts still see the declaration";
  // The declaration left for the callers keeps its type, i64 (), so a definition that takes a
  // parameter conflicts with it and is refused.
  EXPECT_FALSE(jit.compile("define i64 @callee(i64 %x) { ret i64 %x }", false).ok()) << "of the callers' type";

  ASSERT_TRUE(jit.compile("define i64 @callee() { ret i64 2 }", false).ok());
  EXPECT_TRUE(jit.holds("callee"));
  EXPECT_EQ(caller(), 1) << "callers keep the old code until the new body is compiled";
  // A new definition alone does not change what callers run. recompile makes its machine code and
  // points the existing stub at it, so the address stays the same while @caller's answer goes from
  // 1 to 2.
  EXPECT_EQ(jit.recompile("callee", error), calleeCode) << "the stub stays where it was";
  EXPECT_EQ(caller(), 2);
  EXPECT_EQ(jit.functionAtCode(calleeCode), "callee");

  const size_t functions = jit.functionCount();
  EXPECT_EQ(jit.erase("alone"), JITEngine::Removal::Done);
  EXPECT_EQ(jit.functionCount(), functions - 1) << "an erased function nothing calls leaves the module";
  EXPECT_EQ(jit.recompile("nosuch", error), nullptr);
  EXPECT_EQ(error, "No such function");
}

TEST(JITEngineTest, RemovedGlobalsAndLateBindings) {
  JITEngine jit;
  ASSERT_TRUE(jit.compile("@g = global i64 5\ndefine i64 @readg() { %v = load i64, ptr @g ret i64 %v }", false).ok());
  std::string error;
  auto readg = as<int64_t (*)()>(jit.address("readg", error));
  ASSERT_NE(readg, nullptr) << error;
  // @readg loads from the global, so it cannot go yet. Once its one user is erased the same
  // request succeeds.
  EXPECT_EQ(jit.removeGlobal("g"), JITEngine::Removal::InUse);
  EXPECT_EQ(jit.erase("readg"), JITEngine::Removal::Done);
  EXPECT_EQ(jit.removeGlobal("g"), JITEngine::Removal::Done);
  // Uses the old name with another value: reading 5 here would mean that the new global shares the
  // storage of the removed one.
  ASSERT_TRUE(jit.compile("@g = global i64 9\ndefine i64 @readg2() { %v = load i64, ptr @g ret i64 %v }", false).ok());
  auto readg2 = as<int64_t (*)()>(jit.address("readg2", error));
  ASSERT_NE(readg2, nullptr) << error;
  EXPECT_EQ(readg2(), 9) << "a new definition has storage and a value of its own";

  // Registered before any text mentions the name, so the address has to be kept until the
  // declaration below arrives.
  jit.bindWhenDeclared("test_twice", reinterpret_cast<void*>(&test_twice));
  ASSERT_TRUE(jit.compile("declare i64 @test_twice(i64)\n"
                          "define i64 @usetwice(i64 %x) { %y = call i64 @test_twice(i64 %x) ret i64 %y }",
                          false)
                  .ok());
  auto usetwice = as<int64_t (*)(int64_t)>(jit.address("usetwice", error));
  ASSERT_NE(usetwice, nullptr) << error;
  EXPECT_EQ(usetwice(21), 42) << "bound once a text declared it";
}

}  // namespace

// With optimisation on, a block loop is widened to the processor's vectors
// and gives the scalar loop's samples, including the tails a vector leaves
// and an unaligned start; without it the loop stays scalar.
TEST(JITEngineTest, OptimisedBlockLoopsAreVectorisedAndGiveTheScalarSamples) {
  // Multiplies each sample by 1.5 and clips it to between -0.75 and 0.75: 0.6 becomes 0.9 and then
  // 0.75. No sample depends on another and the clipping uses selects, not branches, so the loop is
  // one block that can be widened. The body runs before its test, so the entry block must turn
  // away a frame count of zero or less.
  constexpr const char* LOOP = R"(
define void @NAME(float* %s, i32 %frames) {
entry:
  %n = sext i32 %frames to i64
  %none = icmp sle i64 %n, 0
  br i1 %none, label %done, label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %next, %loop ]
  %p = getelementptr float, float* %s, i64 %i
  %x = load float, float* %p
  %g = fmul float %x, 1.5
  %below = fcmp olt float %g, -0.75
  %a = select i1 %below, float -0.75, float %g
  %above = fcmp olt float 0.75, %a
  %b = select i1 %above, float 0.75, float %a
  store float %b, float* %p
  %next = add i64 %i, 1
  %more = icmp slt i64 %next, %n
  br i1 %more, label %loop, label %done
done:
  ret void
}
)";
  // Both versions live in one module, so each needs its own name. NAME occurs once in the text,
  // and one replacement is enough.
  auto text_named = [LOOP](const std::string& name) {
    std::string text = LOOP;
    return text.replace(text.find("NAME"), 4, name);
  };
  JITEngine jit;
  ASSERT_TRUE(jit.compile(text_named("clip_scalar"), false).ok());
  ASSERT_TRUE(jit.compile(text_named("clip_vector"), true).ok());
  // Matches the end of a vector type of any width, such as <4 x float> or <8 x float>, so the
  // check does not depend on the processor's vector size.
  EXPECT_EQ(jit.printed("clip_scalar").find("x float>"), std::string::npos) << jit.printed("clip_scalar");
  EXPECT_NE(jit.printed("clip_vector").find("x float>"), std::string::npos) << jit.printed("clip_vector");
  std::string error;
  using Block = void (*)(float*, int32_t);
  auto scalar = as<Block>(jit.address("clip_scalar", error));
  ASSERT_NE(scalar, nullptr) << error;
  auto vector = as<Block>(jit.address("clip_vector", error));
  ASSERT_NE(vector, nullptr) << error;

  struct row {
    int32_t frames;
    int32_t offset;  // first sample's index in the buffer
    const char* why;
  };
  const row rows[] = {{0, 0, "nothing to do"},        {1, 0, "one sample, no vector"},
                      {7, 1, "shorter than a vector"}, {8, 0, "one vector"},
                      {9, 3, "a vector and a tail"},   {33, 1, "unaligned, with a tail"},
                      {512, 0, "a block"},             {1001, 2, "unaligned block with a tail"}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    // Holds the samples before the offset and one after the block, so a write outside the block
    // shows up in the comparison. It also keeps the buffer from being empty when frames is 0.
    std::vector<float> a(static_cast<size_t>(r.frames + r.offset + 1));
    // Spreads values from -1 to 1 in a scattered order, so each path of the clip is taken: index 0
    // gives -1, clipped to -0.75; index 1 gives -0.26, which passes as -0.39; index 5 gives 0.68,
    // clipped to 0.75.
    for (size_t i = 0; i < a.size(); i++) a[i] = static_cast<float>((i * 37) % 101) / 50.0f - 1.0f;
    std::vector<float> b = a;
    scalar(a.data() + r.offset, r.frames);
    vector(b.data() + r.offset, r.frames);
    // Compares whole buffers, and exactly: each sample goes through the same single multiplication
    // and the same comparisons in either version, so there is no rounding difference to allow for.
    EXPECT_EQ(a, b) << "only the block's samples change, as the scalar loop changes them";
  }
}
