// The panels in a windowed application under Xvfb, with real processes,
// typed into with xdotool: "New Process" makes a process with its REPL
// connection and menu item, a taken port brings the alert; "Connect to
// Process" reaches a second talvoro by the name given; cancelled connect
// panels leave the registry as it was; and the small requests (windows by
// name, restart, full screen, the MIDI callback, the Processes menu).
// Thread: the test's, the application's main thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "../Editor/EditorApp.h"
#include "SchemeInterface/SchemeInterface.h"
#include "ShellProgram.h"

// A content view of a full-screen window, and a MIDI callback object.
@interface TLVClosingView : NSView {
 @public
  int closed_;
}
- (void)close;
@end
@implementation TLVClosingView
- (void)close {
  closed_++;
}
@end
@interface TLVMidiTarget : NSObject {
 @public
  id last_;
}
- (void)midiMessage:(id)message;
@end
@implementation TLVMidiTarget
- (void)midiMessage:(id)message {
  last_ = message;
}
@end

namespace tlv_test {
namespace {

using namespace std::chrono_literals;

std::string str(NSString* s) { return s ? [s UTF8String] : "<nil>"; }

void xdotool(const std::string& arguments) {
  ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments;
  spin(60ms);
}

std::string x_id(NSWindow* w) { return std::to_string(reinterpret_cast<uintptr_t>([w windowRef])); }

NSForm* form_of(NSWindow* panel) { return [[[panel contentView] subviews] objectAtIndex:0]; }

NSButton* button_titled(NSWindow* panel, NSString* title) {
  NSArray* views = [[panel contentView] subviews];
  for (NSUInteger i = 0; i < [views count]; i++) {
    id v = [views objectAtIndex:i];
    if ([v isKindOfClass:[NSButton class]] && [[v title] isEqualToString:title]) return v;
  }
  return nil;
}

class PanelsGui : public ::testing::Test {
 protected:
  void SetUp() override { pool_ = [[NSAutoreleasePool alloc] init]; }
  void TearDown() override { [pool_ drain]; }
  // Focuses the panel's window for typing.
  void focus(NSWindow* panel) {
    xdotool("windowfocus --sync " + x_id(panel));
    spin(200ms);
  }
  bool process_answers(int port) {
    EvalClient c;
    return c.connectTo(port) && c.reply(std::chrono::seconds(10)) &&
           c.eval("(+ 1 2)", std::chrono::seconds(10)).value_or("") == "3";
  }
  EditorApp& app = EditorApp::get();
  NSAutoreleasePool* pool_ = nil;
};

TEST_F(PanelsGui, NewProcessMakesAProcessAndATakenPortBringsTheAlert) {
  [app.delegate openNewProcessPanel:nil];
  NSWindow* panel = [app.delegate newProcessPanel];
  ASSERT_NE(panel, nil);
  EXPECT_EQ(str([panel title]), "New Process");
  EXPECT_TRUE([panel isVisible]);
  EXPECT_EQ([form_of(panel) numberOfRows], 2);
  int port = random_base_port();
  focus(panel);
  xdotool("type panelled");  // the first field has the focus
  xdotool("key Tab");
  xdotool("type " + std::to_string(port));
  xdotool("key Return");  // while the port cell is still being edited
  EXPECT_TRUE(spin_until([&] { return [app.delegate indexOfRepl:@"panelled"] != NSNotFound; }))
      << "its REPL connection";
  EXPECT_TRUE(process_answers(port)) << "the process answers on its port";
  SchemeDocument* editor = app.editor;
  EXPECT_TRUE(spin_until([&] {
    [editor syncProcessMenu];
    return [editor->_popup indexOfItemWithTitle:@"panelled"] >= 0;
  })) << "and its menu item";

  // The port of primary process is taken: the alert comes, and its
  // "Try Next Port" (Return, from another process while it waits) makes the
  // process on the port after it.
  [app.delegate openNewProcessPanel:nil];
  EXPECT_EQ([app.delegate newProcessPanel], panel) << "made once, then brought back";
  [[form_of(panel) cellAtIndex:0] setStringValue:@"taken"];
  [[form_of(panel) cellAtIndex:1] setStringValue:[NSString stringWithFormat:@"%d", app.primary]];
  focus(panel);
  ASSERT_EQ(std::system("(sleep 2; xdotool key Return) >/dev/null 2>&1 &"), 0);
  xdotool("key Return");
  EXPECT_TRUE(spin_until([&] { return [app.delegate indexOfRepl:@"taken"] != NSNotFound; }));
  EXPECT_TRUE(process_answers(app.primary + 1)) << "the alert was answered with Try Next Port";

  // Create pressed while the port is still being typed: the form takes the
  // typed text before it is read.
  [app.delegate openNewProcessPanel:nil];
  [[form_of(panel) cellAtIndex:1] setStringValue:@""];
  focus(panel);
  xdotool("type clicked");  // over the old name, which opens selected
  xdotool("key Tab");
  port = random_base_port();
  xdotool("type " + std::to_string(port));
  [button_titled(panel, @"Create") performClick:nil];
  EXPECT_TRUE(spin_until([&] { return [app.delegate indexOfRepl:@"clicked"] != NSNotFound; }, 10s));
  EXPECT_TRUE(process_answers(port));
  [panel close];
}

TEST_F(PanelsGui, ConnectToProcessReachesASecondTalvoroByItsName) {
  const int far = random_base_port();
  auto second = launch_shell(far, {"--headless"});
  auto client = connect_to(*second, far);
  ASSERT_NE(client, nullptr) << second->output();

  [app.delegate openConnectToProcessPanel:nil];
  NSWindow* panel = [app.delegate connectToProcessPanel];
  ASSERT_NE(panel, nil);
  EXPECT_EQ(str([panel title]), "Connect to Process");
  NSForm* form = form_of(panel);
  ASSERT_EQ([form numberOfRows], 3);
  // The name cell is being edited (the first field has the focus); the
  // others are set as they stand.
  [[form cellAtIndex:1] setStringValue:@"127.0.0.1"];
  [[form cellAtIndex:2] setStringValue:@""];
  focus(panel);
  xdotool("type far");
  xdotool("key Tab");
  xdotool("key Tab");
  xdotool("type " + std::to_string(far));
  xdotool("key Return");  // the port cell still being edited
  EXPECT_TRUE(spin_until([&] { return [app.delegate indexOfRepl:@"far"] != NSNotFound; }, 10s))
      << str([[form cellAtIndex:0] stringValue]) << "|" << str([[form cellAtIndex:1] stringValue]) << "|"
      << str([[form cellAtIndex:2] stringValue]);
  EXPECT_EQ(app.eval(app.primary, "(begin (ipc:eval-string \"far\" \"(define reached 42)\"))"), "#t");
  EXPECT_EQ(eval_until(*client, "(if (defined? 'reached) reached 0)", "42"), "42");
  [panel close];
}

TEST_F(PanelsGui, CancelledConnectPanelsLeaveTheRegistryAsItWas) {
  const size_t registry = tlv::SchemeInterface::instances().size();
  const size_t repls = [app.delegate repls].size();
  for (int i = 0; i < 3; i++) {
    [app.delegate openConnectToProcessPanel:nil];
    NSWindow* panel = [app.delegate connectToProcessPanel];
    ASSERT_TRUE([panel isVisible]);
    id editing = [panel firstResponder];
    ASSERT_TRUE([editing isKindOfClass:[NSText class]]) << "a field is being edited";
    EXPECT_EQ([(NSText*)editing delegate], form_of(panel)) << "the form's";
    EXPECT_EQ([form_of(panel) selectedRow], 0) << "its first field";
    [button_titled(panel, @"Cancel") performClick:nil];
    spin(50ms);
    EXPECT_FALSE([panel isVisible]) << "Cancel closes it";
  }
  EXPECT_EQ(tlv::SchemeInterface::instances().size(), registry) << "no placeholder without a connection";
  EXPECT_EQ([app.delegate repls].size(), repls);
}

TEST_F(PanelsGui, TheSmallRequests) {
  NSMenu* processes = [[[NSApp mainMenu] itemWithTitle:@"Processes"] submenu];
  if (processes == nil) {
    tlv::shell::build_menu(app.delegate);
    processes = [[[NSApp mainMenu] itemWithTitle:@"Processes"] submenu];
  }
  ASSERT_NE(processes, nil);
  for (const char* action : {"openNewProcessPanel:", "openConnectToProcessPanel:", "openTriggerPanel:", "restart:"})
    EXPECT_GE([processes indexOfItemWithTarget:app.delegate andAction:NSSelectorFromString([NSString stringWithUTF8String:action])], 0) << action;

  auto triggers = [] {
    int n = 0;
    NSArray* all = [NSApp windows];
    for (NSUInteger i = 0; i < [all count]; i++)
      if ([[all objectAtIndex:i] isVisible] && [[[all objectAtIndex:i] title] isEqualToString:@"Triggers"]) n++;
    return n;
  };
  const int before = triggers();
  struct row {
    NSString* name;
    BOOL loaded;
    const char* why;
  };
  const row rows[] = {{@"TriggerPanel", YES, "a trigger panel"},
                      {@"TriggerPanel", YES, "and another: made anew each time"},
                      {@"NoSuchWindow", NO, "no window of that name: an error line"}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ([app.delegate loadNibFileInMainThread:r.name], r.loaded);
  }
  EXPECT_EQ(triggers(), before + 2);

  NSWindow* full = [[NSWindow alloc] initWithContentRect:NSMakeRect(0, 0, 50, 50)
                                               styleMask:NSBorderlessWindowMask
                                                 backing:NSBackingStoreBuffered
                                                   defer:NO];
  TLVClosingView* view = [[[TLVClosingView alloc] initWithFrame:NSMakeRect(0, 0, 50, 50)] autorelease];
  [full setContentView:view];
  [full setLevel:tlv::shell::FULL_SCREEN_WINDOW_LEVEL];
  [full orderFront:nil];
  [app.delegate cancelFullScreenMode:nil];
  EXPECT_EQ(view->closed_, 1) << "the full-screen window's content view was closed";
  [full close];

  TLVMidiTarget* target = [[[TLVMidiTarget alloc] init] autorelease];
  [app.delegate setMIDICallback:target];
  [app.delegate midiMessage:@"note"];
  EXPECT_EQ(str(target->last_), "note");
  [app.delegate setMIDICallback:app.editor];
}

}  // namespace
}  // namespace tlv_test
