// The editor in a windowed application under Xvfb, with real processes:
// what an evaluation sends (to a stand-in process that keeps every byte),
// its flash and its callback; an error underlined in the buffer that defines
// the function; buffers with their carets and processes, marks, files, the
// clock; Caps Lock keys from the keyboard; and the natives Scheme code
// reaches the editor with.
// Thread: the test's, the application's main thread.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "../Shell/FakeProcess.h"
#include "AUHost/AUHostClock.h"
#include "EditorApp.h"
#include "ObjCBridge/ObjCTry.h"
#import "Editor/SchemeDocumentState.h"
#include "NativeScheme/NativeScheme.h"

namespace tlv_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool has_attribute(NSTextStorage* text, NSString* attribute, NSRange range) {
  for (NSUInteger i = range.location; i < NSMaxRange(range); i++)
    if ([text attribute:attribute atIndex:i effectiveRange:nullptr] == nil) return false;
  return range.length > 0;
}
bool any_attribute(NSTextStorage* text, NSString* attribute) {
  for (NSUInteger i = 0; i < [text length]; i++)
    if ([text attribute:attribute atIndex:i effectiveRange:nullptr] != nil) return true;
  return false;
}
NSRange range_of_text(NSTextStorage* text, NSString* part) { return [[text string] rangeOfString:part]; }
std::string str(NSString* s) { return s ? [s UTF8String] : "<nil>"; }

class EditorGui : public ::testing::Test {
 protected:
  void SetUp() override { pool_ = [[NSAutoreleasePool alloc] init]; }
  void TearDown() override { [pool_ drain]; }
  EditorApp& app = EditorApp::get();
  SchemeDocument* editor = app.editor;
  NSAutoreleasePool* pool_ = nil;
};

TEST_F(EditorGui, WhatAnEvaluationSendsItsFlashAndItsCallback) {
  // A platform exception in here is reported with its name and reason (once,
  // under eight runs side by side, one came after GNUstep's own "write
  // attempt failed - Broken pipe" on its message ports, and gtest could only
  // say "unknown C++ exception").
  tlv::objc_try([&] {
    FakeProcess fake({});
    [app.delegate connectToProcess:[NSArray arrayWithObjects:@"stand-in", @"127.0.0.1",
                                                             [NSNumber numberWithInt:fake.port()], nil]];
    ASSERT_TRUE(spin_until([&] {
      [editor syncProcessMenu];
      return [editor->_popup indexOfItemWithTitle:@"stand-in"] >= 0;
    })) << "the process menu lists the new connection";
    app.newBuffer(@"(define a 1)\n\n   \n\n(b (c\n  \"d\" e");
    [editor->_popup selectItemWithTitle:@"stand-in"];
    [editor changeSchemeInterpreter:editor->_popup];
    NSTextStorage* text = [editor textStorage];

    // What the stand-in got after what it had: the next `n` bytes.
    size_t seen = 0;
    auto next = [&](const std::string& expected) {
      const std::string got = fake.received(seen + expected.size()).substr(seen);
      seen += got.size();
      return got;
    };

    const NSRange unbalanced = range_of_text(text, @"(b (c\n  \"d\" e");
    [editor setSelectedRange:unbalanced];
    [editor TLV_evalExpr:nil];
    EXPECT_TRUE(has_attribute(text, NSBackgroundColorAttributeName, unbalanced)) << "the evaluated text flashes";
    EXPECT_EQ(next("(b (c\n  \"d\" e\x17"), "(b (c\n  \"d\" e\x17") << "a selection goes as it is, unbalanced too";
    spin(300ms);
    EXPECT_FALSE(any_attribute(text, NSBackgroundColorAttributeName)) << "the flash is gone after 0.15 s";

    [editor setSelectedRange:NSMakeRange(15, 0)];
    [editor TLV_evalToOuterExpr:nil];
    EXPECT_EQ(fake.received(seen + 1, 300ms).size(), seen) << "white space two away from any form sends nothing";

    [editor setSelectedRange:NSMakeRange(1, 0)];
    [editor TLV_evalToOuterExpr:nil];
    EXPECT_EQ(next("(define a 1)\x17"), "(define a 1)\x17") << "the caret's top-level form";

    // The callback gets the text as one string: a backslash before a quote
    // must not end it.
    [editor setEvalCallbackFunction:@"cb"];
    [editor setEvalCallbackProcess:@"stand-in"];
    app.newBuffer(@"(print \"a\\\"b\")");
    [editor->_popup selectItemWithTitle:@"stand-in"];
    [editor changeSchemeInterpreter:editor->_popup];
    [editor setSelectedRange:NSMakeRange(1, 0)];
    [editor TLV_evalExpr:nil];
    const std::string sent = "(print \"a\\\"b\")\x17(cb \"(print \\\"a\\\\\\\"b\\\")\")\x17";
    EXPECT_EQ(next(sent), sent);
    [editor setEvalCallbackFunction:nil];
  });
}

TEST_F(EditorGui, AnErrorIsUnderlinedWhereItsFunctionIsDefined) {
  NSTextStorage* definition = [app.buffer(0) text];
  [editor changeTextStore:0];
  [editor insertText:@"(define (g)\n  (car 1))"];
  [editor TLV_evalToOuterExpr:nil];
  ASSERT_EQ(app.evalUntil(app.primary, "(defined? 'g)", "#t"), "#t");

  app.newBuffer(@"\n(g)");
  const int caller = static_cast<int>([app.buffers() count]) - 1;
  struct row {
    bool switching;
    int shownAfter;
    const char* why;
  };
  const row rows[] = {{true, 0, "error_switch_buffer on: the defining buffer is shown"},
                      {false, caller, "off: the view stays"}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    tlv::NativeScheme::ERROR_BUFFER_SWITCH.store(r.switching);
    [definition removeAttribute:NSUnderlineStyleAttributeName range:NSMakeRange(0, [definition length])];
    [editor changeTextStore:caller];
    [editor setSelectedRange:NSMakeRange(2, 0)];
    [editor TLV_evalExpr:nil];
    const NSRange failing = range_of_text(definition, @"(car 1)");
    ASSERT_TRUE(spin_until([&] { return any_attribute(definition, NSUnderlineStyleAttributeName); }))
        << [[editor getMessageBoard] UTF8String];
    EXPECT_TRUE(has_attribute(definition, NSUnderlineStyleAttributeName, failing));
    EXPECT_TRUE([[editor getMessageBoard] hasPrefix:@"g::"]) << [[editor getMessageBoard] UTF8String];
    EXPECT_EQ(editor->_buffer_number, r.shownAfter);
    if (r.switching) {
      EXPECT_EQ([editor selectedRange].location, failing.location) << "the caret at the failing code";
    }
  }
  tlv::NativeScheme::ERROR_BUFFER_SWITCH.store(true);
}

TEST_F(EditorGui, BuffersKeepTheirCaretsProcessesMarksAndFiles) {
  // Carets and processes.
  app.newBuffer(@"(define only-in-utility 1)");
  const int utility = static_cast<int>([app.buffers() count]) - 1;
  [app.buffer(utility) setProcessName:@"utility process"];
  [editor setSelectedRange:NSMakeRange(5, 0)];
  app.newBuffer(@"(+ 1 2)");
  const int other = utility + 1;
  [editor setSelectedRange:NSMakeRange(2, 0)];
  [editor changeTextStore:utility];
  EXPECT_EQ([editor selectedRange].location, 5u) << "its caret comes back";
  EXPECT_EQ(editor->activeSchemeInterpreter, 1) << "and its process";
  [editor TLV_evalToOuterExpr:nil];
  EXPECT_EQ(app.evalUntil(app.utility, "(defined? 'only-in-utility)", "#t"), "#t");
  EXPECT_EQ(app.eval(app.primary, "(defined? 'only-in-utility)"), "#f");
  [editor TLV_nextBuffer:nil];
  EXPECT_EQ([editor selectedRange].location, 2u);
  EXPECT_EQ(editor->activeSchemeInterpreter, 0);
  [editor TLV_nextBuffer:nil];
  EXPECT_EQ(editor->_buffer_number, other) << "no buffer after the last: it stays";

  // A mark follows its buffer when one before it goes.
  [editor setSelectedRange:NSMakeRange(3, 0)];
  [editor performSelector:@selector(TLV_setTLVMarkThree:) withObject:nil];
  [editor changeTextStore:0];
  const NSUInteger before = [app.buffers() count];
  [editor removeBuffer:nil];
  ASSERT_EQ([app.buffers() count], before - 1);
  [editor performSelector:@selector(TLV_moveToTLVMarkThree:) withObject:nil];
  EXPECT_EQ(app.shownText(), "(+ 1 2)") << "the mark shows its own buffer's code";
  EXPECT_EQ([editor selectedRange].location, 3u);

  // UTF-8 out and back; a .txt path gets .scm.
  const fs::path saved = app.folder / "cafe.scm";
  app.newBuffer(@"(define s \"café λ\")");
  [app.buffer([app.buffers() count] - 1) setFileName:[NSString stringWithUTF8String:saved.c_str()]];
  [editor save:nil];
  EXPECT_EQ(file_text(saved), "(define s \"caf\xC3\xA9 \xCE\xBB\")");
  EXPECT_EQ(str([app.buffer([app.buffers() count] - 1) name]), "cafe.scm");
  [editor removeBuffer:nil];
  [editor open:[NSArray arrayWithObject:[NSString stringWithUTF8String:saved.c_str()]]];
  EXPECT_EQ(app.shownText(), "(define s \"café λ\")") << "reopened, equal";
  const NSUInteger count = [app.buffers() count];
  [editor open:[NSArray arrayWithObject:[NSString stringWithUTF8String:saved.c_str()]]];
  EXPECT_EQ([app.buffers() count], count) << "a file already open is shown, not opened again";

  const fs::path text = app.folder / "notes.txt";
  [app.buffer(editor->_buffer_number) setFileName:[NSString stringWithUTF8String:text.c_str()]];
  [editor save:nil];
  EXPECT_TRUE(fs::exists(app.folder / "notes.txt.scm"));
  const fs::path html = app.folder / "page.html";
  [app.buffer(editor->_buffer_number) setFileName:[NSString stringWithUTF8String:html.c_str()]];
  [editor save:nil];
  EXPECT_NE(file_text(html).find("<span style=\"color: #990000\">define</span>"), std::string::npos)
      << "HTML of our own, the keyword in its colour: " << file_text(html);

  // The only buffer stays.
  while ([app.buffers() count] > 1) [editor removeBuffer:nil];
  [editor removeBuffer:nil];
  EXPECT_EQ([app.buffers() count], 1u);
  EXPECT_EQ(editor->_buffer_number, 0);

  // The clock: 25 h 1 min 1 s of samples since its reset.
  const uint64_t rate = static_cast<uint64_t>(tlv::AUHostClock::SAMPLERATE.load());
  editor->_clock_offset = tlv::AUHostClock::now() - (25 * 3600 + 61) * rate;
  [editor setClock];
  EXPECT_EQ(str([editor->_clock_button title]), "01:01:01");
}

TEST_F(EditorGui, CapsLockKeysGoToThePrimaryProcess) {
  ASSERT_EQ(app.eval(app.primary,
                     "(begin (define *keys* '()) "
                     "(define (io:caps-key-down c) (set! *keys* (cons (list 'down c) *keys*))) "
                     "(define (io:caps-key-up c) (set! *keys* (cons (list 'up c) *keys*))) #t)"),
            "#t");
  app.newBuffer(@"");
  [editor->_editor_window makeKeyAndOrderFront:nil];
  [editor->_editor_window makeFirstResponder:editor];
  const std::string window = std::to_string(reinterpret_cast<uintptr_t>([editor->_editor_window windowRef]));
  ASSERT_EQ(std::system(("xdotool windowfocus --sync " + window).c_str()), 0);
  spin(300ms);
  for (const char* key : {"Caps_Lock", "a", "parenleft", "Right", "Caps_Lock", "b"}) {
    ASSERT_EQ(std::system((std::string("xdotool key ") + key).c_str()), 0);
    spin(60ms);
  }
  const std::string keys = "(map (lambda (e) (list (car e) (char->integer (cadr e)))) *keys*)";
  EXPECT_EQ(app.evalUntil(app.primary, keys, "((up 40) (down 40) (up 97) (down 97))"),
            "((up 40) (down 40) (up 97) (down 97))")
      << "a without Caps Lock, \"(\" on its key-up too, nothing for an arrow";
  EXPECT_EQ(app.shownText(), "b") << "nothing typed while Caps Lock was on";
}

TEST_F(EditorGui, SchemeCodeReplacesBufferTextAndReachesTheEditor) {
  [editor changeTextStore:0];
  [editor selectAll:nil];
  [editor insertText:@"0123456789"];
  struct row {
    const char* request;
    const char* reply;
    const char* text;  // buffer 0 afterwards
    const char* why;
  };
  const row rows[] = {
      {"(sys:set-text-buffer 0 \"abc\")", "#t", "abc3456789", "two arguments: over the first characters"},
      {"(sys:set-text-buffer 0 5 \"XY\")", "#t", "abc34XY56789", "three: inserted at 5"},
      {"(sys:set-text-buffer 0 5 2 \"--\")", "#t", "abc34--56789", "four: characters 5 and 6 replaced"},
      {"(sys:set-text-buffer 0 (objc:string->nsstring \"Z\"))", "#t", "Zbc34--56789", "a platform string"},
      {"(sys:set-text-buffer 0 0 2 (objc:string->nsstring \"\"))", "#t", "c34--56789", "a platform string, four"},
      {"(sys:set-text-buffer 7 \"x\")", "#f", "c34--56789", "no buffer 7: an error, and no crash"},
      {"(sys:set-text-buffer 0 8 5 \"x\")", "#f", "c34--56789", "a range past the end"},
      {"(sys:set-text-buffer 0 9 \"12345678901234\")", "#t", "c34--5678123456789012349", "text past the end"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(app.eval(app.primary, r.request), r.reply);
    EXPECT_EQ(app.shownText(), r.text);
  }
  EXPECT_EQ(app.eval(app.primary, "(+ 1 2)"), "3") << "the process goes on";

  // What Scheme code inserts is re-indented, and only that.
  [editor selectAll:nil];
  [editor insertText:@"(foo\n        x)\n"];
  EXPECT_EQ(app.eval(app.primary, "(sys:set-text-buffer 0 16 \"(define (g)\n(car 1))\")"), "#t");
  EXPECT_EQ(app.shownText(), "(foo\n        x)\n(define (g)\n   (car 1))");

  [editor setMessageBoard:@"on the board"];
  spin(50ms);
  EXPECT_EQ(app.eval(app.primary, "(sys:get-string-from-message-bar)"), "\"on the board\"");
  EXPECT_EQ(app.eval(app.primary, "(objc:iskind? \"SchemeDocument\" (sys:get-scheme-editor))"), "#t");
  EXPECT_EQ(app.eval(app.primary, "(sys:register-for-eval-callbacks \"seen\" \"utility process\")"), "#t");
  EXPECT_EQ(str(editor->eval_callback_func_name), "seen");
  EXPECT_EQ(str(editor->eval_callback_proc_name), "utility process");
  [editor setEvalCallbackFunction:nil];

  // mySelect's copy of the shown text follows every kind of edit.
  auto copy_is_right = [&] {
    return [editor shownUnits] == tlv::editor::units_of([[editor textStorage] string]);
  };
  [editor mySelect];
  [editor setSelectedRange:NSMakeRange(5, 0)];
  [editor insertText:@"\u03bb\u00e9 "];
  EXPECT_TRUE(copy_is_right()) << "typed, wide characters too";
  [editor deleteBackward:nil];
  EXPECT_TRUE(copy_is_right()) << "deleted";
  [editor selectAll:nil];
  [editor formatCode:nil];
  EXPECT_TRUE(copy_is_right()) << "re-formatted";
  [[editor textStorage] replaceCharactersInRange:NSMakeRange(0, 3) withString:@"xyzw"];
  EXPECT_TRUE(copy_is_right()) << "changed in the storage itself";
  EXPECT_EQ(app.eval(app.primary, "(sys:set-text-buffer 0 2 3 \"(f)\")"), "#t");
  EXPECT_TRUE(copy_is_right()) << "changed from Scheme";
  [editor addBuffer:nil];
  [editor insertText:@"(b)"];
  EXPECT_TRUE(copy_is_right()) << "another buffer";
  [editor TLV_previousBuffer:nil];
  EXPECT_TRUE(copy_is_right()) << "back again";
  const size_t f = app.shownText().find("(f)");
  ASSERT_NE(f, std::string::npos) << app.shownText();
  [editor setSelectedRange:NSMakeRange(f + 2, 0)];
  [editor mySelect];
  EXPECT_NE([[editor textStorage] attribute:NSBackgroundColorAttributeName atIndex:f effectiveRange:nullptr], nil)
      << "the expression at the caret is highlighted";
  [editor TLV_nextBuffer:nil];
  [editor removeBuffer:nil];
}

}  // namespace
}  // namespace tlv_test
