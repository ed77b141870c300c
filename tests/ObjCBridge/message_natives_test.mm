// Objects and messages over TCP: every argument and result encoding through
// an echo class, list structures, refused arguments with their exact lines,
// platform exceptions, object references in pointers and address text, and
// who owns each object (retain counts and deallocs).
#import <Foundation/Foundation.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BridgeFixture.h"

static std::atomic<int> TLV_MSG_DEALLOCS{0};
// Deallocs of the objects made with 42 stored: those no collection frees.
static std::atomic<int> TLV_MSG_DEALLOCS_42{0};

typedef struct {
  double a, b, c;
} TLVMsgTriple;

@interface TLVMsgEcho : NSObject <NSCopying> {
  int stored_;
  bool truth_;
  long long wide_;
  NSUInteger count_;
}
@end

@implementation TLVMsgEcho
- (id)initWithInt:(int)v truth:(bool)t {
  if ((self = [super init])) {
    stored_ = v;
    truth_ = t;
  }
  return self;
}
- (id)initWithWide:(long long)w count:(NSUInteger)n {
  if ((self = [super init])) {
    wide_ = w;
    count_ = n;
  }
  return self;
}
- (long long)wide {
  return wide_;
}
- (NSUInteger)count {
  return count_;
}
- (id)initWithInt:(int)v flag:(BOOL)f {
  return [self initWithInt:v truth:f != NO];
}
- (void)dealloc {
  TLV_MSG_DEALLOCS++;
  if (stored_ == 42) TLV_MSG_DEALLOCS_42++;
  [super dealloc];
}
- (id)copyWithZone:(NSZone*)zone {
  return [[TLVMsgEcho allocWithZone:zone] initWithInt:stored_ truth:truth_];
}
- (NSString*)description {
  return @"TLVMsgEcho";
}
+ (id)autoreleasedEcho {
  return [[[TLVMsgEcho alloc] init] autorelease];
}
+ (int)twice:(int)v {
  return 2 * v;
}
- (double)twice:(double)v {
  return 2 * v;
}
- (int)stored {
  return stored_;
}
- (bool)truth {
  return truth_;
}
- (BOOL)echoBOOL:(BOOL)v {
  return v;
}
- (bool)echoBool:(bool)v {
  return v;
}
- (char)echoChar:(char)v {
  return v;
}
- (unsigned char)echoUChar:(unsigned char)v {
  return v;
}
- (short)echoShort:(short)v {
  return v;
}
- (unsigned short)echoUShort:(unsigned short)v {
  return v;
}
- (int)echoInt:(int)v {
  return v;
}
- (unsigned int)echoUInt:(unsigned int)v {
  return v;
}
- (long)echoLong:(long)v {
  return v;
}
- (long long)echoLongLong:(long long)v {
  return v;
}
- (NSUInteger)echoUInteger:(NSUInteger)v {
  return v;
}
- (float)echoFloat:(float)v {
  return v;
}
- (double)echoDouble:(double)v {
  return v;
}
- (id)echoObject:(id)v {
  return v;
}
- (SEL)echoSelector:(SEL)v {
  return v;
}
- (const char*)echoCString:(const char*)v {
  return v;
}
- (void*)echoPointer:(void*)v {
  return v;
}
- (Class)echoClass:(Class)v {
  return v;
}
- (NSRange)echoRange:(NSRange)v {
  return v;
}
- (NSPoint)echoPoint:(NSPoint)v {
  return v;
}
- (NSSize)echoSize:(NSSize)v {
  return v;
}
- (NSRect)echoRect:(NSRect)v {
  return v;
}
- (TLVMsgTriple)triple {
  TLVMsgTriple t = {1, 2, 3};
  return t;
}
- (double)sumInt:(int)a double:(double)b {
  return a + b;
}
- (void)nothing {
}
- (void)raise {
  [NSException raise:@"TLVMsgException" format:@"raised on purpose in %@", @"raise"];
}
// An object taken by reference through an untyped pointer.
- (NSString*)describeObjectAt:(void*)slot {
  return [*(id*)slot description];
}
// Out parameter: stores a new object the caller owns.
- (void)makeInto:(id*)slot {
  *slot = [[TLVMsgEcho alloc] initWithInt:7 truth:false];
}
// A new object the caller owns, as a plain pointer.
- (void*)ownedPointer {
  return [[TLVMsgEcho alloc] initWithInt:8 truth:false];
}
@end

namespace tlv_test {
namespace {

// One request: its reply, and the error and notification lines it writes,
// exactly and in order ("" for none).
struct message_row {
  const char* kind;
  std::string request;
  std::string reply;
  std::string lines;
  const char* why;
};

constexpr const char* E = "(define e (objc:make \"TLVMsgEcho\" \"initWithInt:truth:\" 5 #t))";

class MessageNativesTest : public BridgeProcessTest {
 protected:
  void SetUp() override {
    BridgeProcessTest::SetUp();
    startBridgeProcess();
    check({{E, "e", "the echo object"}});
  }
  // Error and notification appends since the last clear.
  static std::string loggedLines() {
    std::string text;
    for (const LogCapture::line& l : LogCapture::get().lines())
      if (l.style != CPPBridge::Style::normal) text += l.text;
    return text;
  }
  void checkRows(const std::vector<message_row>& rows) {
    for (const message_row& row : rows) {
      SCOPED_TRACE(std::string(row.kind) + ": " + row.why);
      LogCapture::get().clear();
      const std::string got = c->eval(row.request).value_or("<no reply>");
      EXPECT_TRUE(reply_matches(got, row.reply)) << row.request << " -> " << got;
      EXPECT_EQ(loggedLines(), row.lines) << row.request;
    }
  }
};

const std::string BAD_INTEGER = ":ERROR: Bad integer argument: wrong type or wrong argument position\n";
const std::string BAD_REAL = ":ERROR: Bad real argument: wrong type or wrong argument position\n";
const std::string BAD_BOOLEAN = ":ERROR: Bad boolean argument: wrong type or wrong argument position\n";
const std::string BAD_OBJC = ":ERROR: Bad objc argument: wrong type or wrong argument position\n";
const std::string BAD_STRING = ":ERROR: Bad string argument: wrong type or wrong argument position\n";
const std::string BAD_CPTR = ":ERROR: Bad cptr argument: wrong type or wrong argument position\n";
const std::string TOO_MANY = "too many arguments passed. ignoring additional arguments\n";

std::string call(const std::string& selector, const std::string& args) {
  return "(objc:call e \"" + selector + "\" " + args + ")";
}

TEST_F(MessageNativesTest, ArgumentsAndResultsCrossByTheirEncodings) {
  checkRows({
      // strings of the platform
      {"Q result", "(objc:call (objc:call \"NSString\" \"stringWithUTF8String:\" \"hello world\") \"length\")", "11",
       "", "NSUInteger length is an integer"},
      {"range result",
       "(objc:call (objc:call \"NSString\" \"stringWithUTF8String:\" \"hello world\") \"rangeOfString:\" \"world\")",
       "(6.000000 5.000000)", "", "{_NSRange=QQ} comes back as two reals"},
      {"BOOL result",
       "(objc:call (objc:call \"NSString\" \"stringWithUTF8String:\" \"hello\") \"isEqualToString:\" \"hello\")", "1",
       "", "BOOL is C: 0 or 1, not #t"},
      {"BOOL result",
       "(objc:call (objc:call \"NSString\" \"stringWithUTF8String:\" \"hello\") \"isEqualToString:\" \"help\")", "0",
       "", "false BOOL"},
      {"r* result",
       "(cptr->string (objc:call (objc:call \"NSString\" \"stringWithUTF8String:\" \"h\xc3\xa9llo\") \"UTF8String\"))",
       "\"h\xc3\xa9llo\"", "", "UTF-8 both ways; the const qualifier is stripped"},
      // booleans
      {"BOOL C", call("echoBOOL:", "#t"), "1", "", "#t to a BOOL parameter in objc:call"},
      {"BOOL C", call("echoBOOL:", "#f"), "0", "", "#f to a BOOL parameter"},
      {"bool B", call("echoBool:", "#t"), "#t", "", "B result is a boolean"},
      {"bool B", call("echoBool:", "#f"), "#f", "", "false B"},
      {"BOOL C", "(objc:make \"TLVMsgEcho\" \"initWithInt:flag:\" 5 #t)", "#f", BAD_BOOLEAN,
       "objc:make takes booleans for B only"},
      {"bool B", "(objc:call (objc:make \"TLVMsgEcho\" \"initWithInt:truth:\" 5 #t) \"truth\")", "#t", "",
       "objc:make takes booleans for B"},
      {"char c", call("echoChar:", "#t"), "#f", BAD_BOOLEAN, "a signed char is no boolean"},
      // integers: low bits of the position's size, sign by the result's code
      {"char c", call("echoChar:", "255"), "-1", "", "low 8 bits, sign-extended back"},
      {"char c", call("echoChar:", "#\\A"), "65", "", "a character is its code"},
      {"unsigned char C", call("echoUChar:", "256"), "0", "", "low 8 bits"},
      {"unsigned char C", call("echoUChar:", "255"), "255", "", "zero-extended"},
      {"short s", call("echoShort:", "40000"), "-25536", "", "low 16 bits"},
      {"unsigned short S", call("echoUShort:", "65535"), "65535", "", "zero-extended"},
      {"int i", call("echoInt:", "4294967295"), "-1", "", "low 32 bits"},
      {"unsigned int I", call("echoUInt:", "4294967295"), "4294967295", "", "zero-extended"},
      {"long l", call("echoLong:", "-5000000000"), "-5000000000", "", "long is 64 bits here"},
      {"long long q", call("echoLongLong:", "-5000000000"), "-5000000000", "", "all 64 bits"},
      {"long long q", "(objc:call (objc:make \"TLVMsgEcho\" \"init\") \"echoLongLong:\" 5000000000)", "5000000000", "",
       "the same through a fresh instance"},
      {"long long q", "(objc:call (objc:make \"TLVMsgEcho\" \"initWithWide:count:\" -5000000000 6000000000) \"wide\")",
       "-5000000000", "", "objc:make takes q whole"},
      {"NSUInteger Q",
       "(objc:call (objc:make \"TLVMsgEcho\" \"initWithWide:count:\" -5000000000 6000000000) \"count\")", "6000000000",
       "", "objc:make takes Q whole"},
      {"NSUInteger Q", call("echoUInteger:", "5000000000"), "5000000000", "", "Q takes 64 bits"},
      {"NSUInteger Q", call("echoUInteger:", "-1"), "-1", "", "the largest Q wraps as a 64-bit integer"},
      {"int i", call("echoInt:", "1.5"), "#f", BAD_REAL, "a real for an integer"},
      {"int i", call("echoInt:", "e"), "#f", BAD_OBJC, "an object for an integer"},
      {"int i", call("echoInt:", "(string->cptr \"x\")"), "#f", BAD_CPTR, "a pointer for an integer"},
      // reals
      {"float f", call("echoFloat:", "1.5"), "1.500000", "", "a real to a float"},
      {"float f", call("echoFloat:", "1"), "#f", BAD_INTEGER, "an integer for a float"},
      {"double d", call("echoDouble:", "2.25"), "2.250000", "", "a real to a double"},
      {"double d", call("echoDouble:", "1/4"), "0.250000", "", "a rational is a real"},
      {"double d", call("sumInt:double:", "2 0.5"), "2.500000", "", "two positions"},
      {"double d", call("sumInt:double:", "'skipped 2 (vector 1 2) 0.5"), "2.500000", "",
       "symbols and vectors leave no position"},
      {"double d", call("sumInt:double:", "2 0.5 9"), "2.500000", TOO_MANY, "more arguments than positions"},
      {"double d", call("sumInt:double:", "2"), "2.000000", "", "a missing position is zero"},
      // objects, classes, selectors, C strings, pointers
      {"object @", "(objc:null? " + call("echoObject:", "0") + ")", "#t", "", "0 passes nil"},
      {"object @", call("echoObject:", "1"), "#f", BAD_INTEGER, "a non-zero integer for an object"},
      {"object @", "(objc:call " + call("echoObject:", "\"h\xc3\xa9\"") + " \"isEqualToString:\" \"h\xc3\xa9\")", "1",
       "", "a string becomes an NSString"},
      {"object @", call("echoObject:", "\"\xff\""), "#f", ":ERROR: Bad string argument: the text is not UTF-8\n",
       "bytes that are not UTF-8"},
      {"object @", call("echoObject:", "'(1 2)"), "#f", "Bad ObjC Argument: arg0: @",
       "a list for an object, on the error channel as is"},
      {"object ^v", "(objc:call " + call("describeObjectAt:", "e") + " \"isEqualToString:\" \"TLVMsgEcho\")", "1", "",
       "an object by reference"},
      {"class #", call("echoClass:", "e"), "#f", BAD_OBJC, "no object is a class parameter"},
      {"class #", call("echoClass:", "\"NSObject\""), "#f", BAD_STRING, "nor a class name"},
      {"selector :", call("echoSelector:", "\"setObject:forKey:\""), "\"setObject:forKey:\"", "", "a selector by name"},
      {"C string r*", call("echoCString:", "\"abc\""), "\"abc\"", "", "a string's own characters"},
      {"C string r*", call("echoCString:", "0"), "#f", BAD_INTEGER, "0 is no C string"},
      {"pointer ^v", "(cptr->string " + call("echoPointer:", "(string->cptr \"zz\")") + ")", "\"zz\"", "",
       "a C pointer both ways"},
      {"void v", "(objc:call e \"nothing\")", "#t", "", "void answers #t"},
      // list structures
      {"range", call("echoRange:", "'(3 4)"), "(3.000000 4.000000)", "", "range round trip"},
      {"range",
       call("echoRange:",
            "(objc:call (objc:call \"NSString\" \"stringWithUTF8String:\" \"ab\") \"rangeOfString:\" \"b\")"),
       "(1.000000 1.000000)", "", "a range result goes back in"},
      {"range", call("echoRange:", "'(1.5 4)"), "#f",
       ":ERROR: Bad list argument: arg0 needs whole numbers from 0 for {_NSRange=QQ}\n", "a fractional location"},
      {"range", call("echoRange:", "'(-1 4)"), "#f",
       ":ERROR: Bad list argument: arg0 needs whole numbers from 0 for {_NSRange=QQ}\n", "a negative location"},
      {"point", call("echoPoint:", "'(10 20)"), "(10.000000 20.000000)", "", "point round trip, x then y"},
      {"size", call("echoSize:", "'(1.5 2.5)"), "(1.500000 2.500000)", "", "size round trip"},
      {"rect", call("echoRect:", "'(0 0 100 50)"), "(0.000000 0.000000 100.000000 50.000000)", "",
       "rect of doubles round trip"},
      {"rect", call("echoRect:", "'(0 0 100)"), "#f",
       ":ERROR: Bad list argument: arg0 needs 4 numbers for {_NSRect={_NSPoint=dd}{_NSSize=dd}}\n",
       "a rect needs four numbers"},
      {"rect", "(objc:make \"TLVMsgEcho\" \"initWithInt:truth:\" '(1 2))", "#f",
       ":ERROR: Bad list argument: wrong type or wrong argument position\n", "a list for an int in objc:make"},
      // class methods and instance methods of one selector
      {"class method", "(objc:call \"TLVMsgEcho\" \"twice:\" 3)", "6", "", "the class's own signature"},
      {"instance method", call("twice:", "1.5"), "3.000000", "", "the instance's signature, cached apart"},
      {"class method", "(objc:call \"TLVMsgEcho\" \"twice:\" 4)", "8", "", "the class's, cached"},
  });
}

TEST_F(MessageNativesTest, UnavailableResultsAreSentAndNamedOnStandardOutput) {
  OutputCapture out(stdout);
  checkRows({
      {"class #", "(objc:call e \"class\")", "#f", "", "a class result"},
      {"other structure", "(objc:call e \"triple\")", "#f", "", "a structure of no shape"},
      {"other structure", "(objc:call (objc:call \"NSValue\" \"valueWithRange:\" '(2 3)) \"rangeValue\")",
       "(2.000000 3.000000)", "", "a range through the platform's own class"},
  });
  const std::string text = out.text();
  EXPECT_NE(text.find("unavailable obj-c return type #\n"), std::string::npos) << text;
  EXPECT_NE(text.find("unavailable obj-c return type {?=ddd}\n"), std::string::npos) << text;
}

TEST_F(MessageNativesTest, RefusedSendsAndPlatformExceptionsAnswerFalseAndTheProcessGoesOn) {
  OutputCapture systemLog(stderr);
  checkRows({
      {"exception", "(objc:call (objc:call \"NSArray\" \"array\") \"objectAtIndex:\" 3)", "#f",
       ":ERROR: Index 3 is out of range 0 (in 'objectAtIndex:')\n", "the platform's reason"},
      {"exception", "(+ 1 2)", "3", "", "the process goes on"},
      {"exception", "(objc:call e \"raise\")", "#f", ":ERROR: raised on purpose in raise\n", "the test's thrower"},
      {"no method", "(objc:call e \"noSuchMethod\")", "#f",
       "Bad method signature: noSuchMethod for object: TLVMsgEcho\n", "the object does not respond"},
      {"no class", "(objc:call \"TLVMsgNoSuchClass\" \"alloc\")", "#f",
       "Bad method signature: alloc for object: (null)\n", "an unknown class is nil"},
      {"no class", "(objc:make \"TLVMsgNoSuchClass\" \"init\")", "#f",
       "Bad method signature: init for object: (null)\n", "objc:make of an unknown class"},
      {"no method", "(objc:make \"TLVMsgEcho\" \"noSuchInit\")", "#f",
       "Bad method signature: noSuchInit for object: TLVMsgEcho\n", "objc:make: the instance does not respond"},
      {"bad target", "(objc:call 5 \"length\")", "#f", ":ERROR: Bad arguments: not of type objc\n",
       "a target that is neither class name nor object"},
      {"make", "(objc:call (objc:make \"TLVMsgEcho\" \"initWithInt:truth:\") \"stored\")", "0", "",
       "missing initialiser arguments are zero"},
      {"make", "(objc:call (objc:make \"TLVMsgEcho\" \"init\" 1 2) \"stored\")", "0", TOO_MANY,
       "extra arguments: one notification, and the instance"},
      {"system log", "(objc:call (objc:make \"TLVMsgEcho\" \"init\") \"echoChar:\" #f)", "#f", BAD_BOOLEAN,
       "a boolean for a char"},
      {"system log", "(cptr->string (string->cptr \"abc\"))", "\"abc\"", "", "a copy of three bytes"},
  });
  const std::string text = systemLog.text();
  for (const char* line :
       {"ERROR IN CALL_OBJC: NSRangeException: Index 3 is out of range 0 (in 'objectAtIndex:')\n",
        "ERROR IN CALL_OBJC: TLVMsgException: raised on purpose in raise\n", "Bad Argument: not of type objc\n",
        "Bad boolean argument: wrong type or wrong argument position 'c'\n", "length of cptr copy = 3\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in:\n" << text;
  EXPECT_EQ(text.find("autorelease called without pool"), std::string::npos) << text;
}

TEST_F(MessageNativesTest, ObjectReferencesInPointersAndAddressText) {
  checkRows({
      {"address", "(objc:call (objc:from-address (objc:get-address e)) \"stored\")", "5", "", "address round trip"},
      {"address", "(objc:null? (objc:from-address (objc:get-address (objc:call e \"echoObject:\" 0))))", "#t", "",
       "nil's address"},
      {"address", "(objc:from-address \"0x12zz\")", "#f",
       ":ERROR: Bad address: \"0x12zz\" is not an object address as objc:get-address writes it\n", "not hex"},
      {"address", "(objc:from-address \"12345678\")", "#f",
       ":ERROR: Bad address: \"12345678\" is not an object address as objc:get-address writes it\n", "no 0x"},
      {"address", "(objc:from-address \"0x1001\")", "#f",
       ":ERROR: Bad address: \"0x1001\" is not an object address as objc:get-address writes it\n", "misaligned"},
      {"address", "(objc:from-address \"0x\")", "#f",
       ":ERROR: Bad address: \"0x\" is not an object address as objc:get-address writes it\n", "no digits"},
      {"address", "(objc:from-address \"0x10000000000000000\")", "#f",
       ":ERROR: Bad address: \"0x10000000000000000\" is not an object address as objc:get-address writes it\n",
       "more digits than a pointer"},
      // The new cell takes over a reference: the retain gives it one.
      {"pointer", "(begin (objc:call e \"retain\") (objc:call (objc:deref-pointer (objc:get-pointer e)) \"stored\"))",
       "5", "", "objc:get-pointer's slot read back"},
      {"cptr", "(cptr->string (string->cptr \"h\xc3\xa9llo\"))", "\"h\xc3\xa9llo\"", "", "text round trip"},
      {"kind", "(objc:iskind? \"NSObject\" e)", "#t", "", "a superclass"},
      {"kind", "(objc:iskind? \"NSString\" e)", "#f", "", "another class"},
      {"kind", "(objc:iskind? \"TLVMsgNoSuchClass\" e)", "#f", "", "no class"},
      {"print", "(objc:print e)", "#t", "TLVMsgEcho\n", "the description as a notification"},
      {"print", "(objc:print 5)", "#f", "", "no object"},
      {"null", "(objc:null? 5)", "#f", "", "no object cell"},
      {"null", "(objc:null? e)", "#f", "", "an object"},
      {"gc flag", "(objc:gc)", "#t", "", "on at start"},
      {"gc flag", "(objc:gc #f)", "#f", "", "turned off"},
      {"gc flag", "(objc:gc #t)", "#t", "", "turned on again"},
  });
}

TEST_F(MessageNativesTest, EachCellOwnsOneReference) {
  TLV_MSG_DEALLOCS = 0;
  TLV_MSG_DEALLOCS_42 = 0;
  checkRows({
      {"make", "(define m (objc:make \"TLVMsgEcho\" \"init\"))", "m", "", ""},
      {"make", "(objc:call m \"retainCount\")", "1", "", "objc:make hands over the initialiser's reference"},
      {"from-address", "(define a (objc:from-address (objc:get-address m)))", "a", "", ""},
      {"from-address", "(objc:call m \"retainCount\")", "2", "", "objc:from-address adds one"},
      {"plain result", "(define r (objc:call m \"echoObject:\" m))", "r", "", ""},
      {"plain result", "(objc:call m \"retainCount\")", "3", "", "a result of another family is retained once"},
      // The platform's invocation holds its result until the task's pool
      // drains: counts are read by the next request.
      {"copy", "(define cp (objc:call m \"copy\"))", "cp", "", ""},
      {"copy", "(objc:call cp \"retainCount\")", "1", "", "copy is owned already"},
      {"mutableCopy",
       "(define mc (objc:call (objc:call \"NSString\" \"stringWithUTF8String:\" \"x\") \"mutableCopy\"))", "mc", "",
       ""},
      {"mutableCopy", "(objc:call mc \"retainCount\")", "1", "", "mutableCopy is owned already"},
      {"new", "(define nw (objc:call \"TLVMsgEcho\" \"new\"))", "nw", "", ""},
      {"new", "(objc:call nw \"retainCount\")", "1", "", "new is owned already"},
      {"alloc", "(define al (objc:call \"TLVMsgEcho\" \"alloc\"))", "al", "", ""},
      {"alloc", "(objc:call al \"retainCount\")", "1", "", "alloc is owned already"},
      {"autoreleased", "(define k (objc:call \"TLVMsgEcho\" \"autoreleasedEcho\"))", "k", "", ""},
      {"autoreleased", "(objc:call k \"retainCount\")", "1", "", "a kept autoreleased result outlives its task"},
      {"out parameter",
       "(let ((p (objc:get-pointer (objc:call m \"echoObject:\" 0)))) (objc:call m \"makeInto:\" p) "
       "(objc:call (objc:deref-pointer p) \"retainCount\"))",
       "1", "", "objc:deref-pointer takes the stored reference over"},
      {"pointer", "(objc:call (objc:cptr->objc (objc:call m \"ownedPointer\")) \"retainCount\")", "1", "",
       "objc:cptr->objc takes the reference over"},
      {"destroy", "(define d (objc:make \"TLVMsgEcho\" \"initWithInt:truth:\" 42 #f))", "d", "", ""},
      {"destroy", "(objc:destroy d)", "#t", "", "released now"},
      {"destroy", "(objc:null? d)", "#t", "", "the cell holds nil"},
  });
  EXPECT_EQ(TLV_MSG_DEALLOCS_42.load(), 1) << "objc:destroy frees at once";

  // Garbage: objects made, copied, new, autoreleased, allocated then
  // initialised (two cells; a string too, whose initialiser answers another
  // object than the one allocated), and one held by two cells; every one
  // freed once its cells are reused, with the two left unkept by the rows
  // above (out parameter, pointer) and the destroyed one.
  check({{"(let loop ((i 0)) (if (< i 100) (begin (objc:make \"TLVMsgEcho\" \"init\") (objc:call m \"copy\") "
          "(objc:call \"TLVMsgEcho\" \"new\") (objc:call \"TLVMsgEcho\" \"autoreleasedEcho\") "
          "(objc:call (objc:call \"TLVMsgEcho\" \"alloc\") \"init\") "
          "(objc:call (objc:call \"NSString\" \"alloc\") \"initWithUTF8String:\" \"x\") "
          "(let ((x (objc:make \"TLVMsgEcho\" \"init\"))) (objc:from-address (objc:get-address x))) "
          "(loop (+ i 1)))))",
          "*", "garbage"}});
  collectUntil(TLV_MSG_DEALLOCS, 603);
  EXPECT_EQ(TLV_MSG_DEALLOCS.load(), 603) << "each garbage object freed, none of the kept";
  EXPECT_EQ(TLV_MSG_DEALLOCS_42.load(), 1) << "the destroyed one released once in all";
  checkRows(
      {{"kept", "(objc:call m \"retainCount\")", "3", "", "m, a and r still hold it"},
       {"kept", "(objc:call k \"retainCount\")", "1", "", "k still holds its own"},
       {"kept", "(+ (objc:call cp \"retainCount\") (objc:call nw \"retainCount\") (objc:call al \"retainCount\"))", "3",
        "", "the owned results kept one each"}});
}

}  // namespace
}  // namespace tlv_test
