// Calls into Scheme from the platform: string literals the reader reads
// back to the same bytes (all 256 of them), a fake control's actions
// reaching "objc:action" with their values, a text that tries to end the
// call reaching it as that very string, the callSchemeFunction: texts on
// the REPL and on the process's own queue, the audio hand-over on the
// executer only and the test tone within its buffers, and the parsers with
// the inputs they must refuse.
// Thread: the test's; the queued texts run on the process's executer.
#import <Foundation/Foundation.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "AUHost/AUHost.h"
#include "BridgeObjectFixture.h"
#include "NativeScheme/ShellServices.h"
#include "ObjCBridge/SchemeCalls.h"
#include "platform/audiounit/AudioUnitTypes.h"
#include "scheme/eval.h"

// A control as the actions read it: a tag and a value in every form.
@interface TLVFakeControl : NSObject {
 @public
  NSInteger tag_;
  double value_;
  NSString* text_;
}
@end

@implementation TLVFakeControl
- (void)dealloc {
  [text_ release];
  [super dealloc];
}
- (NSInteger)tag {
  return tag_;
}
- (int)intValue {
  return static_cast<int>(value_);
}
- (float)floatValue {
  return static_cast<float>(value_);
}
- (double)doubleValue {
  return value_;
}
- (NSString*)stringValue {
  return text_;
}
- (NSString*)description {
  return text_;
}
- (id)selectedItem {
  return self;
}
- (NSString*)title {
  return text_;
}
- (NSString*)string {
  return text_;
}
@end

namespace tlv_test {
namespace {

// ---- string literals and call texts ----------------------------------------------------

// The value of a global after loading `text` into a bare interpreter.
std::string read_back(const std::string& literal) {
  scheme* sc = scheme_init_new();
  scheme_load_string(sc, ("(define s " + literal + ")").c_str(), 0, NO_DEADLINE);
  cell* slot = find_slot_in_env(sc, sc->global_env, oblist_find_by_name(sc, "s"), 1);
  std::string got = "<unreadable>";
  if (slot != sc->NIL && is_string(cdr(slot))) got.assign(string_value(cdr(slot)), cdr(slot)->_object._string._length);
  scheme_free(sc);
  return got;
}

TEST(SchemeCallTextTest, EveryByteReadsBackAsItself) {
  std::string all;
  for (int b = 0; b < 256; b++) all += static_cast<char>(b);
  EXPECT_EQ(read_back(tlv::scheme_string_literal(all)), all);
}

TEST(SchemeCallTextTest, LiteralsAndCalls) {
  struct row {
    std::string text;
    std::string literal;
    const char* why;
  };
  const row rows[] = {
      {"he said \"hi\") (exit", "\"he said \\\"hi\\\") (exit\"", "a quote cannot end the literal"},
      {"a\\b", "\"a\\\\b\"", "a backslash is escaped"},
      {"\xC3\xA9", "\"\\xC3\\xA9\"", "bytes past ASCII as \\xHH"},
      {"line\nend", "\"line\\x0Aend\"", "a line end too"},
      {"", "\"\"", "the empty string"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(tlv::scheme_string_literal(r.text), r.literal);
    EXPECT_EQ(read_back(r.literal), r.text);
  }
  EXPECT_EQ(tlv::scheme_call_text("f", {}), "(f)");
  EXPECT_EQ(tlv::scheme_call_text("f", {{"1", true}, {"a b", false}}), "(f 1 \"a b\")");
}

// ---- actions and calls ------------------------------------------------------------------------

// The shell's REPL list as a test sees it: one connection, "primary process".
class RecordingShell : public tlv::ShellServices {
 public:
  int indexOfRepl(const std::string& name) override { return name == "primary process" ? 0 : -1; }
  bool writeStringToRepl(const std::string& text, int index) override {
    texts.push_back(text);
    return index == 0;
  }
  bool newProcess(const std::string&, int) override { return false; }
  void connectToProcess(const std::string&, const std::string&, int) override {}
  std::vector<std::string> texts;
};

float LEFT[8], RIGHT[8];
tlv::au::AudioBufferListN<2> BUFFERS;
cell* buffer_list(scheme* sc, cell*) { return mk_cptr(sc, &BUFFERS); }

class BridgeActionsTest : public BridgeObjectTest {
 protected:
  BridgeActionsTest() {
    setup_ = [](tlv::SchemeInterface& p) { p.addForeignFunc("test:buffer-list", buffer_list); };
  }
  void SetUp() override {
    BridgeObjectTest::SetUp();
    ASSERT_EQ(eval("(define got-tag #f) (define got #f)"), "got");
    ASSERT_EQ(eval("(define (objc:action tag v) (set! got-tag tag) (set! got v))"), "objc:action");
    ASSERT_EQ(eval("(define (objc:text-did-change text) (set! got-tag 'text) (set! got text))"),
              "objc:text-did-change");
  }
  void TearDown() override {
    tlv::NativeScheme::SHELL.store(nullptr);
    BridgeObjectTest::TearDown();
  }
  TLVFakeControl* control(NSInteger tag, double value, const char* text) {
    TLVFakeControl* c = [[[TLVFakeControl alloc] init] autorelease];
    c->tag_ = tag;
    c->value_ = value;
    c->text_ = [[NSString alloc] initWithUTF8String:text];
    return c;
  }
};

TEST_F(BridgeActionsTest, EachActionCallsObjcActionWithTheTagAndValue) {
  struct row {
    SEL action;
    NSInteger tag;
    double value;
    const char* text;
    std::string tagReply, valueReply;
    const char* why;
  };
  const row rows[] = {
      {@selector(floatAction:), 3, 0.5, "", "3", "0.500000", "a slider: (objc:action 3 0.500000)"},
      {@selector(boolAction:), 7, 1, "", "7", "#t", "a check box on: (objc:action 7 #t)"},
      {@selector(boolAction:), 7, 0, "", "7", "#f", "and off"},
      {@selector(integerAction:), 4, 42, "", "4", "42", "an integer"},
      {@selector(doubleAction:), 5, -1.25, "", "5", "-1.250000", "a double"},
      {@selector(stringAction:), 2, 0, "hello", "2", "\"hello\"", "a text field"},
      {@selector(stringAction:), 2, 0, "he said \"hi\") (exit", "2", "\"he said \"hi\") (exit\"",
       "a text that tries to end the call is that very string"},
      {@selector(objectAction:), 1, 0, "a\\b", "1", "\"a\\b\"", "the sender's description"},
      {@selector(itemAction:), 6, 0, "Item \xC3\xA9", "6", "\"Item \xC3\xA9\"", "a pop-up menu's selected item"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    ASSERT_EQ(eval("(set! got 'none)"), "none");
    [the_bridge() performSelector:r.action withObject:control(r.tag, r.value, r.text)];
    EXPECT_EQ(eval_until(*c, "got", r.valueReply), r.valueReply);
    EXPECT_EQ(eval("got-tag"), r.tagReply);
    if (r.text[0] != '\0') {
      EXPECT_EQ(eval("(string-length got)"), std::to_string(std::strlen(r.text))) << "the same bytes";
    }
  }
  NSNotification* n = [NSNotification notificationWithName:@"changed" object:control(0, 0, "two\nlines")];
  [the_bridge() textDidChange:n];
  EXPECT_EQ(eval_until(*c, "got-tag", "text"), "text");
  EXPECT_EQ(eval("(string-length got)"), "9");
}

TEST_F(BridgeActionsTest, CallsGoToTheReplOrTheProcessOrNowhere) {
  RecordingShell shell;
  tlv::NativeScheme::SHELL.store(&shell);
  NSArray* args = [NSArray arrayWithObjects:[NSNumber numberWithInt:1], @"a b", nil];
  EXPECT_TRUE([OBJCBridge callSchemeFunction:@"f" withArgs:args inProcess:nil]);
  EXPECT_TRUE([the_bridge() callScheme:@"g"]);
  NSArray* more = [NSArray arrayWithObjects:[NSNumber numberWithDouble:2.5], @"q\"", nil];
  EXPECT_TRUE([OBJCBridge callSchemeFunction:@"h" withArgs:more inProcess:@"primary process"]);
  EXPECT_EQ(shell.texts, (std::vector<std::string>{"(f 1 \"a b\")", "(g)", "(h 2.5 \"q\\\"\")"}));

  const size_t before = log_count("Bad Process Name");
  EXPECT_FALSE([OBJCBridge callSchemeFunction:@"f" withArgs:args inProcess:@"nobody"]);
  EXPECT_EQ(log_count("Bad Process Name"), before + 1);
  EXPECT_EQ(shell.texts.size(), 3u) << "nothing sent";

  // No REPL connection of that name: the process's own queue.
  tlv::NativeScheme::SHELL.store(nullptr);
  ASSERT_EQ(eval("(define (f n s) (set! got-tag n) (set! got s))"), "f");
  EXPECT_TRUE([OBJCBridge callSchemeFunction:@"f" withArgs:args]);
  EXPECT_EQ(eval_until(*c, "got", "\"a b\""), "\"a b\"");
  EXPECT_EQ(eval("got-tag"), "1");
}

TEST_F(BridgeActionsTest, TheAudioHandOverRunsOnTheExecuterOnly) {
  BUFFERS.buffers[0] = {1, sizeof LEFT, LEFT};
  BUFFERS.buffers[1] = {1, 4 * sizeof(float), RIGHT};
  ASSERT_EQ(eval("(define (dict-length key) (let ((d (objc:call (objc:call *objc:bridge* \"dictionary\") "
                 "\"objectForKey:\" key))) (if (objc:null? d) #f (objc:call d \"length\"))))"),
            "dict-length");
  ASSERT_EQ(eval("(define (audio-f) (set! got (cons (dict-length \"audio-f-left-audio\") "
                 "(dict-length \"audio-f-right-audio\"))))"),
            "audio-f");
  const std::string call = "(objc:call *objc:bridge* \"callSchemeAudio:withFunction:inProcess:\" (test:buffer-list) "
                           "\"audio-f\" \"primary process\")";
  c->eval(call);
  EXPECT_EQ(eval("got"), "(32 . 16)") << "both buffers, wrapped as they are";
  EXPECT_EQ(eval("(dict-length \"audio-f-left-audio\")"), "#f") << "the entries go with the call";

  ASSERT_EQ(eval("(set! got 'none)"), "none");
  const size_t before = log_count("runs only on the evaluation thread");
  [the_bridge() callSchemeAudio:&BUFFERS withFunction:@"audio-f" inProcess:@"primary process"];
  EXPECT_EQ(log_count("runs only on the evaluation thread"), before + 1);
  EXPECT_EQ(eval("got"), "none");
}

TEST_F(BridgeActionsTest, TheTestToneStaysInsideItsBuffers) {
  for (float& v : LEFT) v = 99.0f;
  for (float& v : RIGHT) v = 99.0f;
  BUFFERS.buffers[0] = {1, 3 * sizeof(float), LEFT};  // fewer than FRAMES
  BUFFERS.buffers[1] = {1, 5 * sizeof(float), RIGHT};
  tlv::AUHostClock::TIME.store(100);
  [the_bridge() setValue:[NSNumber numberWithFloat:441.0f] forKey:@"freq"];
  [the_bridge() audioTestCode:&BUFFERS];
  [the_bridge() setValue:nil forKey:@"freq"];
  const float rate = static_cast<float>(tlv::AUHostClock::SAMPLERATE.load());
  for (int i = 0; i < 8; i++) {
    SCOPED_TRACE(i);
    const float tone = 0.25f * sinf(441.0f * 6.283196f * static_cast<float>(100 + i) / rate);
    EXPECT_FLOAT_EQ(LEFT[i], i < 3 ? tone : 99.0f);
    EXPECT_FLOAT_EQ(RIGHT[i], i < 5 ? tone : 99.0f);
  }
}

// ---- parsers -----------------------------------------------------------------------------------

template <typename T>
std::vector<T> values_of(NSData* d) {
  std::vector<T> v(d ? [d length] / sizeof(T) : 0);
  if (!v.empty()) std::memcpy(v.data(), [d bytes], v.size() * sizeof(T));
  return v;
}

TEST_F(BridgeActionsTest, ParsersReadWhatTheirInputsHoldAndRefuseTheRest) {
  EXPECT_EQ(values_of<int32_t>([OBJCBridge intArrayFromString:@"1,-2,x,3" withSeparator:@","]),
            (std::vector<int32_t>{1, -2, 0, 3}));
  EXPECT_EQ(values_of<int32_t>([OBJCBridge uintArrayFromString:@"7 8" withSeparator:@" "]),
            (std::vector<int32_t>{7, 8}));
  EXPECT_EQ(values_of<float>([OBJCBridge floatArrayFromString:@"0.5,2" withSeparator:@","]),
            (std::vector<float>{0.5f, 2.0f}));

  struct normalized_row {
    NSString* indices;
    int offset, stride, dimensions;
    std::vector<float> floats;  // empty: refused
    const char* why;
  };
  const normalized_row rows[] = {
      {@"2,0", 0, 1, 2, {2, 2, 0, 0}, "groups 2 and 0"},
      {@"5,1,7,0", 1, 2, 2, {1, 1, 0, 0}, "every second index from the second"},
      {@"9,0", 0, 1, 2, {}, "an index past the three groups"},
      {@"-1", 0, 1, 2, {}, "a negative index"},
      {@"2,0", 1, 1, 2, {}, "an offset that reads past the indices"},
      {@"2,0", 0, 0, 2, {}, "stride 0"},
      {@"2,0", 0, 1, 0, {}, "no dimensions"},
  };
  for (const normalized_row& r : rows) {
    SCOPED_TRACE(r.why);
    NSData* d = [OBJCBridge normalizedArrayFrom:@"0,0,1,1,2,2"
                                usingIndexArray:r.indices
                           withIndexArrayOffset:r.offset
                           withIndexArrayStride:r.stride
                                  withSeparator:@","
                                  andDimensions:r.dimensions];
    if (r.floats.empty()) {
      EXPECT_EQ(d, nil);
    } else {
      EXPECT_EQ(values_of<float>(d), r.floats);
    }
  }

  NSData* groups = [OBJCBridge makeIndexArrayFromCountArray:@"3,2" withSeparator:@","];
  std::vector<int32_t*> g = values_of<int32_t*>(groups);
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[1] - g[0], 3);
  for (int i = 0; i < 5; i++) EXPECT_EQ(g[0][i], i);
  EXPECT_EQ([OBJCBridge makeIndexArrayFromCountArray:@"3,-1" withSeparator:@","], nil) << "a negative count";

  const float six[6] = {0, 1, 2, 3, 4, 5};
  NSData* floats = [NSData dataWithBytes:six length:sizeof six];
  const int32_t fits[2] = {2, 4}, past[2] = {2, 5};
  std::vector<const float*> split = values_of<const float*>([OBJCBridge
      splitFloatArrayIntoMultiDimensionalArray:floats
                                    dimensions:[NSData dataWithBytes:fits length:sizeof fits]]);
  ASSERT_EQ(split.size(), 2u);
  EXPECT_EQ(split[0], static_cast<const float*>([floats bytes]));
  EXPECT_EQ(split[1], static_cast<const float*>([floats bytes]) + 2);
  EXPECT_EQ([OBJCBridge splitFloatArrayIntoMultiDimensionalArray:floats
                                                      dimensions:[NSData dataWithBytes:past length:sizeof past]],
            nil)
      << "lengths past the floats";
  EXPECT_EQ([OBJCBridge intArrayFromString:@"1,2" withSeparator:@""], nil) << "no separator";
}

}  // namespace
}  // namespace tlv_test
