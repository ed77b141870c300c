// Compiled code messaging platform objects, over TCP in a bridge process:
// variadic arguments read by the method's signature, results as objects the
// caller owns, refusals with their exact lines, number and data conversions,
// and native stubs taking and answering objects and data.
#import <Foundation/Foundation.h>

#include <string>
#include <thread>
#include <vector>

#include "BridgeFixture.h"
#include "NativeScheme/NativeScheme.h"
#include "ObjCBridge/CompiledObjC.h"

@interface CompiledObjCProbe : NSObject {
  int reached_;
}
@end

@implementation CompiledObjCProbe
- (NSString*)description {
  return @"CompiledObjCProbe";
}
- (int)add:(int)a to:(int)b {
  return a + b;
}
- (int)lowShort:(short)s lowChar:(char)c {
  return s * 1000 + c;
}
- (double)scale:(double)x by:(float)f {
  return x * f;
}
// 1 when f holds d narrowed to float (and so differs from d).
- (int)narrowed:(double)d to:(float)f {
  return f == static_cast<float>(d) && static_cast<double>(f) != d;
}
- (long long)twiceWide:(long long)v {
  return 2 * v;
}
- (NSUInteger)big {
  return 5000000000u;
}
- (float)quarter {
  return 0.25f;
}
- (id)echo:(id)o {
  return o;
}
- (NSString*)text:(const char*)t {
  return [NSString stringWithUTF8String:t];
}
- (const char*)cText {
  return "from C";
}
- (const char*)nullText {
  return nullptr;
}
- (void*)pointer:(void*)p {
  return p;
}
- (void)nothing {
}
- (BOOL)yes {
  return YES;
}
- (short)shortOne {
  return 1;
}
- (id)range:(NSRange)r then:(id)o {
  reached_ = 1;
  return o;
}
- (int)reached {
  return reached_;
}
- (int)raise {
  [NSException raise:@"CompiledObjCProbeException" format:@"raised on purpose"];
  return 0;
}
- (id)thing {
  return [[[NSObject alloc] init] autorelease];
}
- (id)copyThing {
  return [[NSObject alloc] init];
}
@end

namespace tlv_test {
namespace {

// A Scheme string literal of IR text.
std::string scheme_text(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "\"";
}

// Compiled senders named with the prefix p: "<p>send<form>" sends its
// selector to its target with the arguments of its form and answers the
// result as an object cell that owns the one reference the call handed
// over ("<p>own" lets the call's own reference go once the cell has one).
std::string senders(const std::string& p) {
  const std::string call = "call %objc_id (%objc_id, i8*, ...) @llvm_objc_call";
  std::string t = "@" + p + "release = private constant [8 x i8] c\"release\\00\"\n" +
                  "define %scheme_cell @" + p + "own(%objc_id %r) {\n" +
                  "  %c = call %scheme_cell @llvm_mk_objc(%objc_id %r)\n" +
                  "  %x = " + call + "(%objc_id %r, i8* @" + p + "release)\n" +
                  "  ret %scheme_cell %c\n}\n";
  struct form {
    const char* name;
    const char* parameters;  // after the target and the selector
    const char* arguments;
  };
  const form forms[] = {
      {"", "", ""},
      {"_ii", ", i32 %a, i32 %b", ", i32 %a, i32 %b"},
      {"_dd", ", double %a, double %b", ", double %a, double %b"},
      {"_q", ", i64 %a", ", i64 %a"},
      {"_o", ", %objc_id %a", ", %objc_id %a"},
      {"_p", ", i8* %a", ", i8* %a"},
  };
  for (const form& f : forms)
    t += "define %scheme_cell @" + p + "send" + f.name + "(%objc_id %o, i8* %s" + f.parameters + ") {\n" +
         "  %r = " + call + "(%objc_id %o, i8* %s" + f.arguments + ")\n" +
         "  %c = call %scheme_cell @" + p + "own(%objc_id %r)\n  ret %scheme_cell %c\n}\n";
  return t;
}

// The Scheme bindings of the senders of prefix p, without the prefix.
std::vector<call_row> sender_stubs(const std::string& p) {
  return {{"(define send (llvm:ffi \"" + p + "send\" #f #f 92 91 90))", "send", "a sender without arguments"},
          {"(define send_ii (llvm:ffi \"" + p + "send_ii\" #f #f 92 91 90 4 4))", "send_ii", "two ints"},
          {"(define send_dd (llvm:ffi \"" + p + "send_dd\" #f #f 92 91 90 0 0))", "send_dd", "two doubles"},
          {"(define send_q (llvm:ffi \"" + p + "send_q\" #f #f 92 91 90 2))", "send_q", "one 64-bit integer"},
          {"(define send_o (llvm:ffi \"" + p + "send_o\" #f #f 92 91 90 91))", "send_o", "one object"},
          {"(define send_p (llvm:ffi \"" + p + "send_p\" #f #f 92 91 90 90))", "send_p", "one pointer"}};
}

// One request: its reply, and the error and notification lines it writes,
// exactly and in order ("" for none).
struct compiled_row {
  std::string request;
  std::string reply;  // ending in '*': the reply only begins so
  std::string lines;
  const char* why;
};

class CompiledObjCTest : public BridgeProcessTest {
 protected:
  void SetUp() override {
    BridgeProcessTest::SetUp();
    // One engine for the program, with the bridge's functions bound.
    tlv::NativeScheme::SINGLETON.initLLVM(TLV_SOURCE_DIR "/resources", (resources / "no-user-library").string());
    ASSERT_NE(tlv::NativeScheme::SINGLETON.engine.load(), nullptr);
    startBridgeProcess();
    check({{"(define probe (objc:call \"CompiledObjCProbe\" \"new\"))", "probe", "the probe object"}});
  }
  // Compiles the IR text (each test names its own functions: the module is
  // the program's) and defines its stubs.
  void compile(const std::string& text, const std::vector<call_row>& stubs) {
    check({{"(llvm:compile " + scheme_text(text) + ")", "#t", "the test's functions compile"}});
    check(stubs);
  }
  static std::string loggedLines() {
    std::string text;
    for (const LogCapture::line& l : LogCapture::get().lines())
      if (l.style != CPPBridge::Style::normal) text += l.text;
    return text;
  }
  void checkRows(const std::vector<compiled_row>& rows) {
    for (const compiled_row& row : rows) {
      SCOPED_TRACE(row.why);
      LogCapture::get().clear();
      const std::string got = c->eval(row.request).value_or("<no reply>");
      EXPECT_TRUE(reply_matches(got, row.reply)) << row.request << " -> " << got;
      EXPECT_EQ(loggedLines(), row.lines) << row.request;
    }
  }
};

const std::string UNSUPPORTED_RESULT = ":ERROR: Return type not currently support by compiler for objective-C call\n";

TEST_F(CompiledObjCTest, ArgumentsAreReadByTheMethodsSignature) {
  std::vector<call_row> stubs = sender_stubs("a_");
  stubs.push_back({"(define text_at (llvm:ffi \"a_text_at\" #f #f 90 15))", "text_at", "a text through data bytes"});
  compile(senders("a_") +
              "define i8* @a_text_at(i8* %data) {\n"
              "  %p = bitcast i8* %data to i8**\n  %t = load i8*, i8** %p\n  ret i8* %t\n}\n",
          stubs);
  checkRows({
      {"(objc:nsnumber->number (send_ii probe \"add:to:\" 2 40))", "42", "", "two ints, an int result"},
      {"(objc:nsnumber->number (send_ii probe \"lowShort:lowChar:\" 65537 258))", "1002", "",
       "short and char take the low bits of their ints"},
      {"(objc:nsnumber->number (send_ii probe \"lowShort:lowChar:\" -1 -1))", "-1001", "", "negative low bits"},
      {"(objc:nsnumber->number (send_dd probe \"scale:by:\" 1.5 0.25))", "0.375000", "", "a double and a float"},
      {"(objc:nsnumber->number (send_dd probe \"narrowed:to:\" 0.1 0.1))", "1", "",
       "a float parameter gets the double narrowed"},
      {"(objc:nsnumber->number (send_q probe \"twiceWide:\" -5000000000))", "-10000000000", "",
       "long long (q) takes and answers 64 bits"},
      {"(objc:nsnumber->number (send probe \"big\"))", "5000000000", "", "an NSUInteger (Q) result"},
      {"(objc:nsnumber->number (send probe \"quarter\"))", "0.250000", "", "a float result"},
      {"(objc:call (send_o probe \"echo:\" probe) \"isEqual:\" probe)", "1", "",
       "an object both ways: the same object (identity)"},
      {"(objc:nsstring->string (send_p probe \"text:\" \"h\xc3\xa9llo\"))", "\"h\xc3\xa9llo\"", "",
       "a C text argument"},
      {"(objc:nsstring->string (send probe \"cText\"))", "\"from C\"", "", "a C text result is a string object"},
      {"(objc:null? (send probe \"nullText\"))", "#t", "", "a null C text is null"},
      {"(define ab \"ab\")", "ab", "", ""},
      {"(objc:call (send_p probe \"pointer:\" ab) \"length\")", "8", "",
       "a pointer result is data of the pointer's own bytes"},
      {"(text_at (send_p probe \"pointer:\" ab))", "\"ab\"", "", "those bytes are the pointer passed"},
      {"(objc:null? (send probe \"nothing\"))", "#t", "", "void answers null"},
  });
}

TEST_F(CompiledObjCTest, TheCallWritesItsTraceLines) {
  compile(senders("t_"), sender_stubs("t_"));
  LogCapture::get().clear();
  std::string out, err;
  {
    OutputCapture errors(stderr);
    {
      OutputCapture output(stdout);
      check({{"(objc:nsnumber->number (send_ii probe \"add:to:\" 1 2))", "3", "ints"},
             {"(objc:nsstring->string (send_p probe \"text:\" \"x\"))", "\"x\"", "a constant C text"},
             {"(objc:null? (send_o probe \"echo:\" probe))", "#f", "an object"},
             {"(objc:null? (send_p probe \"pointer:\" \"x\"))", "#f", "a pointer"}});
      out = output.text();
    }
    err = errors.text();
  }
  EXPECT_NE(out.find("argsig:i\nargsig:i\n"), std::string::npos) << out;
  EXPECT_NE(out.find("argsig:r\n"), std::string::npos) << "the first character, before the qualifier goes: " << out;
  EXPECT_NE(out.find("argsig:@\n"), std::string::npos) << out;
  EXPECT_NE(out.find("argsig:^\n"), std::string::npos) << out;
  EXPECT_NE(err.find("OBJC CompiledObjCProbe\n"), std::string::npos) << err;
  EXPECT_NE(err.find("arg is STRING\n"), std::string::npos) << err;
  EXPECT_NE(err.find("arg is OBJC\n"), std::string::npos) << err;
  EXPECT_NE(err.find("arg is PTR\n"), std::string::npos) << err;
}

// Sends that answer null: silently where the target is missing or does not
// answer, with their lines otherwise. A type the call cannot read refuses
// the whole send: the variable arguments after it could not be found.
TEST_F(CompiledObjCTest, RefusedSendsAnswerNullWithTheirLines) {
  std::vector<call_row> stubs = sender_stubs("r_");
  stubs.push_back({"(define send_nil (llvm:ffi \"r_send_nil\" #f #f 92 90))", "send_nil", "a null target"});
  stubs.push_back({"(define no_selector (llvm:ffi \"r_no_selector\" #f #f 92 91))", "no_selector", "no selector"});
  compile(senders("r_") +
              "define %scheme_cell @r_send_nil(i8* %s) {\n"
              "  %r = call %objc_id (%objc_id, i8*, ...) @llvm_objc_call(%objc_id null, i8* %s)\n"
              "  %c = call %scheme_cell @r_own(%objc_id %r)\n  ret %scheme_cell %c\n}\n"
              "define %scheme_cell @r_no_selector(%objc_id %o) {\n"
              "  %r = call %objc_id (%objc_id, i8*, ...) @llvm_objc_call(%objc_id %o, i8* null)\n"
              "  %c = call %scheme_cell @r_own(%objc_id %r)\n  ret %scheme_cell %c\n}\n",
          stubs);
  checkRows({
      {"(objc:null? (send_nil \"description\"))", "#t", "", "a null target"},
      {"(objc:null? (send probe \"noSuchMethod\"))", "#t", "", "a target without the method"},
      {"(objc:null? (no_selector probe))", "#t", ":ERROR: Bad selector: (null)\n", "no selector text"},
      {"(objc:null? (send_o probe \"range:then:\" probe))", "#t",
       ":ERROR: Compiler does not support objective C calls with argument types {_NSRange=QQ}\n\n",
       "a structure argument"},
      {"(objc:call probe \"reached\")", "0", "", "the refused send never reached the method"},
      {"(objc:null? (send probe \"yes\"))", "#t", UNSUPPORTED_RESULT, "a BOOL result (C)"},
      {"(objc:null? (send probe \"shortOne\"))", "#t", UNSUPPORTED_RESULT, "a short result"},
      {"(objc:null? (send probe \"raise\"))", "#t", ":ERROR: raised on purpose\n", "the method raises"},
      {"(objc:nsnumber->number (send_ii probe \"add:to:\" 1 2))", "3", "", "the next send works"},
  });
}

TEST_F(CompiledObjCTest, APlatformExceptionIsLoggedWithItsName) {
  compile(senders("x_"), sender_stubs("x_"));
  std::string err;
  {
    OutputCapture errors(stderr);
    check({{"(objc:null? (send probe \"raise\"))", "#t", "raises"},
           {"(objc:nsnumber->number (send probe \"quarter\"))", "0.250000", "a send after it"}});
    err = errors.text();
  }
  EXPECT_NE(err.find("ERROR IN CALL_OBJC: CompiledObjCProbeException: raised on purpose\n"), std::string::npos) << err;
}

// Results the caller owns once: the call retains what it did not make, and
// a made object (alloc, new, copy, mutableCopy) it got owned already; the
// call's own temporaries (the autoreleased thing) are gone when it returns.
TEST_F(CompiledObjCTest, ResultsAreOwnedOnce) {
  compile(senders("o_"), sender_stubs("o_"));
  checkRows({
      {"(objc:call (send probe \"thing\") \"retainCount\")", "1", "", "an autoreleased result"},
      {"(objc:call (send probe \"copyThing\") \"retainCount\")", "1", "", "a copied result"},
      {"(objc:call (send_o probe \"echo:\" probe) \"retainCount\")", "2", "",
       "an object the method did not make: probe's own cell and the result's"},
  });
}

TEST_F(CompiledObjCTest, NumbersDataAndClassesBecomeNativeValues) {
  compile(
      "define double @n_double(%objc_id %o) {\n  %v = call double @llvm_objc_to_double(%objc_id %o)\n"
      "  ret double %v\n}\n"
      "define float @n_float(%objc_id %o) {\n  %v = call float @llvm_objc_to_float(%objc_id %o)\n  ret float %v\n}\n"
      "define i32 @n_long(%objc_id %o) {\n  %v = call i32 @llvm_objc_to_long(%objc_id %o)\n  ret i32 %v\n}\n"
      "define i64 @n_longlong(%objc_id %o) {\n  %v = call i64 @llvm_objc_to_longlong(%objc_id %o)\n"
      "  ret i64 %v\n}\n"
      "define i64 @n_first(%objc_id %o) {\n  %p = call i8* @llvm_objc_to_data(%objc_id %o)\n"
      "  %b = load i8, i8* %p\n  %v = zext i8 %b to i64\n  ret i64 %v\n}\n"
      "define i64 @n_data_is_null(%objc_id %o) {\n  %p = call i8* @llvm_objc_to_data(%objc_id %o)\n"
      "  %z = icmp eq i8* %p, null\n  %v = zext i1 %z to i64\n  ret i64 %v\n}\n"
      "define %objc_id @n_class(i8* %name) {\n  %c = call %objc_id @llvm_objc_class(i8* %name)\n"
      "  ret %objc_id %c\n}\n"
      "define %objc_id @n_nil() {\n  ret %objc_id null\n}\n",
      {{"(define n_double (llvm:ffi \"n_double\" #f #f 0 91))", "n_double", ""},
       {"(define n_float (llvm:ffi \"n_float\" #f #f 1 91))", "n_float", ""},
       {"(define n_long (llvm:ffi \"n_long\" #f #f 4 91))", "n_long", ""},
       {"(define n_longlong (llvm:ffi \"n_longlong\" #f #f 2 91))", "n_longlong", ""},
       {"(define n_first (llvm:ffi \"n_first\" #f #f 2 91))", "n_first", ""},
       {"(define n_data_is_null (llvm:ffi \"n_data_is_null\" #f #f 2 91))", "n_data_is_null", ""},
       {"(define n_class (llvm:ffi \"n_class\" #f #f 91 90))", "n_class", ""},
       {"(define n_nil (llvm:ffi \"n_nil\" #f #f 91))", "n_nil", ""}});
  const std::string NOT_A_REAL =
      ":ERROR: Error in llvm objective-c call - trying to convert non NSNumber to number - returning 0.0\n";
  const std::string NOT_AN_INTEGER =
      ":ERROR: Error in llvm objective-c call - trying to convert non NSNumber to number - returning 0\n";
  checkRows({
      {"(n_double (objc:number->nsnumber 2.5))", "2.500000", "", "a double"},
      {"(n_double (objc:string->nsstring \"2.5\"))", "0.000000", NOT_A_REAL, "a string object is no number"},
      {"(n_double (n_nil))", "0.000000", NOT_A_REAL, "null is no number"},
      {"(n_float (objc:number->nsnumber 0.5))", "0.500000", "", "a float"},
      {"(n_float probe)", "0.000000", NOT_A_REAL, "the float form's line"},
      {"(n_long (objc:number->nsnumber 7))", "7", "", "a 32-bit integer"},
      {"(n_long (n_nil))", "0", NOT_AN_INTEGER, "the long form's line"},
      {"(n_longlong (objc:number->nsnumber -5000000000))", "-5000000000", "", "a 64-bit integer"},
      {"(n_longlong probe)", "0", NOT_AN_INTEGER, "the long long form's line"},
      {"(n_first (objc:string->nsdata \"abc\"))", "97", "", "a data object's own bytes"},
      {"(n_data_is_null (objc:number->nsnumber 1))", "1",
       ":ERROR: Error in llvm objective-c call - trying to convert non NSData to ptr - returning NULL\n",
       "a number is no data"},
      {"(n_data_is_null (n_nil))", "1",
       ":ERROR: Error in llvm objective-c call - trying to convert non NSData to ptr - returning NULL\n",
       "null is no data"},
      {"(objc:nsstring->string (objc:call (n_class \"CompiledObjCProbe\") \"description\"))",
       "\"CompiledObjCProbe\"", "", "a class by its name"},
      {"(objc:null? (n_class \"NoSuchClassAnywhere\"))", "#t", "", "no class of that name"},
  });
}

// Stubs of functions taking and answering objects (code 91) and taking the
// mutable bytes of data objects (codes 9 to 17); cells of other kinds, and
// data that cannot be written, end the evaluation with the cell-type error.
TEST_F(CompiledObjCTest, StubsTakeObjectsAndTheBytesOfData) {
  compile(
      "define %objc_id @s_same(%objc_id %o) {\n  ret %objc_id %o\n}\n"
      "define double @s_sum(double* %p, i32 %n) {\n"
      "entry:\n  br label %loop\n"
      "loop:\n  %i = phi i32 [0, %entry], [%j, %loop]\n  %acc = phi double [0.0, %entry], [%sum, %loop]\n"
      "  %q = getelementptr double, double* %p, i32 %i\n  %x = load double, double* %q\n"
      "  %sum = fadd double %acc, %x\n  %j = add i32 %i, 1\n  %more = icmp slt i32 %j, %n\n"
      "  br i1 %more, label %loop, label %done\n"
      "done:\n  ret double %sum\n}\n"
      "define void @s_fill(float* %p, float %v) {\n"
      "  %q = getelementptr float, float* %p, i32 1\n  store float %v, float* %q\n  ret void\n}\n"
      "define i64 @s_i64(i64* %p) {\n  %x = load i64, i64* %p\n  ret i64 %x\n}\n"
      "define i32 @s_i32(i32* %p) {\n  %x = load i32, i32* %p\n  ret i32 %x\n}\n"
      "define i64 @s_byte(i8* %p) {\n  %x = load i8, i8* %p\n  %v = zext i8 %x to i64\n  ret i64 %v\n}\n"
      "define i1 @s_bit(i1* %p) {\n  %x = load i1, i1* %p\n  ret i1 %x\n}\n",
      {{"(define s_same (llvm:ffi \"s_same\" #f #f 91 91))", "s_same", "an object both ways"},
       {"(define s_sum (llvm:ffi \"s_sum\" #f #f 0 9 4))", "s_sum", "doubles"},
       {"(define s_fill (llvm:ffi \"s_fill\" #f #f -1 10 1))", "s_fill", "floats"},
       {"(define s_i64 (llvm:ffi \"s_i64\" #f #f 2 12))", "s_i64", "64-bit integers"},
       {"(define s_i32 (llvm:ffi \"s_i32\" #f #f 4 14))", "s_i32", "32-bit integers"},
       {"(define s_byte (llvm:ffi \"s_byte\" #f #f 2 16))", "s_byte", "bytes"},
       {"(define s_bit (llvm:ffi \"s_bit\" #f #f 8 17))", "s_bit", "bits"}});
  const std::string NOT_MUTABLE = "Attempting to return mutable bytes from an objc that is no NSMutableData";
  const std::string NOT_OBJC = "Attempting to return an objc from a non-objc obj";
  checkRows({
      {"(define d (objc:call \"NSMutableData\" \"dataWithLength:\" 24))", "d", "", "three doubles"},
      {"(begin (objc:data:set-double d 0 1.5) (objc:data:set-double d 1 2) (objc:data:set-double d 2 4) (s_sum d 3))",
       "7.500000", "", "a function reads the data's doubles"},
      {"(begin (s_fill d 0.5) (objc:data:get-float d 1))", "0.500000", "", "and writes into its floats"},
      {"(begin (objc:data:set-sint64 d 0 -5000000000) (s_i64 d))", "-5000000000", "", "its 64-bit integers"},
      {"(begin (objc:data:set-sint32 d 0 7) (s_i32 d))", "7", "", "its 32-bit integers"},
      {"(s_byte (objc:string->nsdata \"abc\"))", "97", "", "its bytes"},
      {"(begin (objc:data:set-uint8 d 0 1) (s_bit d))", "1", "", "its bits"},
      {"(objc:nsnumber->number (s_same (objc:number->nsnumber 5)))", "5", "", "an object in and out"},
  });
  struct refusal_row {
    std::string request;
    std::string reason;
    const char* why;
  };
  const refusal_row refusals[] = {
      {"(s_byte (objc:call \"NSData\" \"data\"))", NOT_MUTABLE, "immutable data cannot be written"},
      {"(s_byte probe)", NOT_MUTABLE, "an object that is no data"},
      {"(s_byte \"abc\")", NOT_OBJC, "a string is no object cell"},
      {"(s_same 5)", NOT_OBJC, "nor is a number"},
  };
  for (const refusal_row& r : refusals) {
    const std::string lines = ":ERROR: ERR In Load String " + r.reason + "\n" + r.request + "\n\n";
    checkRows({{r.request, "toplevel::1::" + r.reason + "*", lines, r.why}});
  }
  checkRows({
      {"(objc:nsnumber->number (s_same (objc:number->nsnumber 6)))", "6", "", "the process goes on"},
  });
}

// Compiled code may run on a thread of its own that the object runtime has
// never met: the send makes it known and gives it a pool of its own.
TEST(CompiledObjCThreadTest, ASendFromAThreadTheRuntimeHasNotMet) {
  tlv_bridge_init();
  CompiledObjCProbe* probe = [CompiledObjCProbe new];
  void* sum = nullptr;
  void* thing = nullptr;
  std::thread([&] {
    sum = llvm_objc_call(probe, "add:to:", 2, 3);
    thing = llvm_objc_call(probe, "thing");
  }).join();
  ASSERT_NE(sum, nullptr);
  EXPECT_EQ([static_cast<NSNumber*>(sum) intValue], 5);
  ASSERT_NE(thing, nullptr);
  EXPECT_EQ([static_cast<id>(thing) retainCount], 1u) << "the thread's pool let go of the autoreleased reference";
  [static_cast<id>(sum) release];
  [static_cast<id>(thing) release];
  [probe release];
}

}  // namespace
}  // namespace tlv_test
