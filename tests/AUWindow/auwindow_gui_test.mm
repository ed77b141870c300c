// The editor windows of hosted units in a windowed application under Xvfb,
// with real processes: one window per "au:open-view" for every unit of the
// catalogue and every plug-in, with their rows; a value typed in the first
// field sets the unit; "*au:set-param*" moves the slider and changes the
// window's pixels; the floating level; Alt+W and the close box release the
// controller; a cleared graph under an open window; the plain generic
// view's window.
// Thread: the test's, the application's main thread.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../Editor/EditorApp.h"
#import "AUWindow/AUWindow.h"
#include "AUWindow/ParameterRows.h"
#include "AUHost/AUHost.h"
#include "AUHost/FourCharCode.h"
#include "platform/audiounit/ComponentRegistry.h"
#include "platform/audiounit/Unit.h"
// Last: Xlib's macros (None, Status, Bool) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tlv_test {
namespace {

using namespace std::chrono_literals;

std::string str(NSString* s) { return s ? [s UTF8String] : "<nil>"; }

// The application's visible windows titled `title`.
std::vector<NSWindow*> windows_titled(const std::string& title) {
  std::vector<NSWindow*> out;
  NSArray* all = [NSApp windows];
  for (NSUInteger i = 0; i < [all count]; i++) {
    NSWindow* w = [all objectAtIndex:i];
    if ([w isVisible] && str([w title]) == title) out.push_back(w);
  }
  return out;
}

// The editor controller of a window.
AUWindow* controller_of(NSWindow* w) {
  id c = [w windowController];
  return [c isKindOfClass:[AUWindow class]] ? (AUWindow*)c : nil;
}

// The window's pixels, read back from the X server.
std::vector<unsigned long> pixels(NSWindow* w) {
  Display* d = XOpenDisplay(nullptr);
  std::vector<unsigned long> out;
  if (d == nullptr) return out;
  const Window id = Window(reinterpret_cast<uintptr_t>([w windowRef]));
  XWindowAttributes a;
  if (XGetWindowAttributes(d, id, &a)) {
    if (XImage* image = XGetImage(d, id, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap)) {
      for (int y = 0; y < a.height; y++)
        for (int x = 0; x < a.width; x++) out.push_back(XGetPixel(image, x, y));
      XDestroyImage(image);
    }
  }
  XCloseDisplay(d);
  return out;
}

void xdotool(const std::string& arguments) {
  ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments;
  spin(60ms);
}

class AUWindowGui : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = [[NSAutoreleasePool alloc] init];
    static const bool menu = [] {
      tlv::shell::build_menu(EditorApp::get().delegate);
      return true;
    }();
    (void)menu;
  }
  void TearDown() override {
    [app.delegate->_preferences setObject:[NSNumber numberWithBool:NO] forKey:@"floating_auview"];
    [pool_ drain];
  }
  std::string eval(const std::string& text) { return app.eval(app.primary, text); }
  // A node of the unit with these codes; its number as text.
  std::string node(const std::string& codes) { return eval("(au:make-node " + codes + ")"); }
  // Opens the editor of `node` and answers its new window.
  NSWindow* open(const std::string& node) {
    const long made = [AUWindow controllersMade];
    EXPECT_EQ(eval("(au:open-view " + node + ")"), "#t");
    EXPECT_EQ([AUWindow controllersMade], made + 1);
    return [NSApp keyWindow];
  }
  void close(NSWindow* w) {
    [w performClose:nil];
    spin(50ms);
  }
  EditorApp& app = EditorApp::get();
  NSAutoreleasePool* pool_ = nil;
};

TEST_F(AUWindowGui, EveryUnitOpensAWindowPerCallWithARowPerParameter) {
  int opened = 0;
  for (const tlv::au::Component& c : tlv::au::ComponentRegistry::shared().all()) {
    if (c.description.type == tlv::au::fourcc("auou")) continue;  // the output has its one node
    const std::string codes = "\"" + tlv::fourcc_text(c.description.type) + "\" \"" +
                              tlv::fourcc_text(c.description.subtype) + "\" \"" +
                              tlv::fourcc_text(c.description.manufacturer) + "\"";
    SCOPED_TRACE(c.name + " " + codes);
    const std::string n = node(codes);
    if (n == "#f") continue;  // a unit that needs more than a node (the test output units)
    std::shared_ptr<tlv::au::Unit> unit = tlv::AUHost::singleton.nodeUnit(std::stoi(n));
    ASSERT_NE(unit, nullptr);
    size_t rows = 0;
    const std::vector<tlv::auwindow::ScopeSection> sections = tlv::auwindow::parameter_sections(*unit);
    for (const auto& s : sections) rows += s.rows.size();
    const std::vector<NSWindow*> before = windows_titled(unit->name());
    NSWindow* first = open(n);
    NSWindow* second = open(n);
    EXPECT_NE(first, second);
    EXPECT_EQ(windows_titled(unit->name()).size(), before.size() + 2) << "two calls, two windows";
    if (!sections.empty()) {
      // A "*au:set-param*" of the first row moves its control in both.
      const tlv::auwindow::ParameterRow& row = sections[0].rows[0];
      const double value = row.boolean ? 1.0 : row.minValue + 0.375 * (double(row.maxValue) - row.minValue);
      char task[256];
      std::snprintf(task, sizeof task,
                    "(call-cpp-at-time (now) 0 *au:set-param* (list %s %u %u 0 %.9g) (current-environment))", n.c_str(),
                    row.id, unsigned(sections[0].scope), value);
      EXPECT_EQ(eval(task), "#t");
      for (NSWindow* w : {first, second}) {
        NSControl* control = [[controller_of(w) editView] sliderAtRow:0];
        auto shows = [&] {
          if (row.boolean) return [(NSButton*)control state] == NSOnState;
          return std::abs([control doubleValue] - value) <= 1e-6 * std::max(1.0, std::abs(value));
        };
        EXPECT_TRUE(spin_until(shows, 5s)) << row.name << ": " << [control doubleValue] << " for " << value;
      }
    }
    for (NSWindow* w : {first, second}) {
      AUWindow* controller = controller_of(w);
      ASSERT_NE(controller, nil);
      EXPECT_EQ(str([w title]), unit->name());
      EXPECT_EQ([[controller editView] rowCount], rows);
      close(w);
    }
    opened++;
  }
  EXPECT_GE(opened, 13) << "the mixers, the synth and the eleven plug-ins at least";
}

TEST_F(AUWindowGui, TheNamedUnitsShowTheirOwnRows) {
  struct row {
    const char* codes;
    std::vector<std::string> names;
    std::vector<int> elements;  // per section: the element field's last element, -1 without a field
    const char* why;
  };
  const row rows[] = {
      {"\"aufx\" \"tcst\" \"TLVO\"",
       {"One", "Two", "Three", "Four", "Five", "Six", "Seven", "Eight", "Nine", "Ten"},
       {-1},
       "the custom effect"},
      {"\"aumx\" \"smxr\" \"appl\"", {"Volume", "Pan", "Master Volume"}, {15, -1}, "the mixer: per input, its master"},
      {"\"aumu\" \"tsmp\" \"TLVO\"",
       {"sample start time in samples", "sample loop start location", "sample loop end location",
        "sample loop on/off", "sample attack duration in samples", "sample release duration in samples", "volume"},
       {126},
       "the sampler's slot parameters by element"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    NSWindow* w = open(node(r.codes));
    AUGenericView* view = [controller_of(w) editView];
    ASSERT_NE(view, nil);
    std::vector<std::string> names;
    for (NSUInteger i = 0; i < [view rowCount]; i++) names.push_back(str([view nameAtRow:i]));
    EXPECT_EQ(names, r.names);
    ASSERT_EQ([view sectionCount], r.elements.size());
    for (size_t s = 0; s < r.elements.size(); s++) {
      NSTextField* field = [view elementFieldOfSection:s];
      if (r.elements[s] < 0) {
        EXPECT_EQ(field, nil);
        continue;
      }
      ASSERT_NE(field, nil);
      [field setStringValue:@"999"];
      [NSApp sendAction:[field action] to:[field target] from:field];
      EXPECT_EQ([field intValue], r.elements[s]) << "a number past the last element chooses the last";
    }
    close(w);
  }
}

TEST_F(AUWindowGui, ATypedValueSetsTheUnitAndSetParamMovesTheSlider) {
  const std::string n = node("\"aufx\" \"tcst\" \"TLVO\"");
  NSWindow* w = open(n);
  AUGenericView* view = [controller_of(w) editView];
  ASSERT_NE(view, nil);
  EXPECT_EQ([w firstResponder], [[view firstValueField] currentEditor]) << "the first value field opens focused";
  xdotool("windowfocus --sync " + std::to_string(reinterpret_cast<uintptr_t>([w windowRef])));
  spin(200ms);
  xdotool("type 0.5");
  xdotool("key Return");
  EXPECT_EQ(app.evalUntil(app.primary, "(au:get-param " + n + " 0 0 0)", "0.500000"), "0.500000");
  EXPECT_EQ([(NSSlider*)[view sliderAtRow:0] doubleValue], 0.5) << "its slider follows";

  xdotool("type 7");  // the field's text stays selected after Return
  xdotool("key Return");
  EXPECT_EQ(app.evalUntil(app.primary, "(au:get-param " + n + " 0 0 0)", "1.000000"), "1.000000")
      << "clamped to the range";

  spin(200ms);
  const std::vector<unsigned long> before = pixels(w);
  const unsigned long updates = [view updatesApplied];
  EXPECT_EQ(eval("(call-cpp-at-time (now) 0 *au:set-param* (list " + n + " 4 0 0 0.9) (current-environment))"), "#t");
  EXPECT_TRUE(spin_until([&] { return [(NSSlider*)[view sliderAtRow:4] doubleValue] > 0.89; }))
      << "the matching slider moved";
  EXPECT_GT([view updatesApplied], updates);
  EXPECT_EQ(str([[view valueFieldAtRow:4] stringValue]), "0.9");
  EXPECT_EQ([(NSSlider*)[view sliderAtRow:3] doubleValue], 0.0) << "the others stay";
  spin(200ms);
  EXPECT_NE(pixels(w), before) << "the window shows it";

  // A restored preset shows in the window.
  const std::string preset = (app.folder / "typed.aupreset").string();
  EXPECT_EQ(eval("(au:save-preset " + n + " \"" + preset + "\")"), "#t");
  EXPECT_EQ(eval("(call-cpp-at-time (now) 0 *au:set-param* (list " + n + " 4 0 0 0.1) (current-environment))"), "#t");
  EXPECT_TRUE(spin_until([&] { return std::abs([(NSSlider*)[view sliderAtRow:4] doubleValue] - 0.1) < 1e-6; }));
  EXPECT_EQ(eval("(au:load-preset " + n + " \"" + preset + "\")"), "#t");
  EXPECT_TRUE(spin_until([&] { return std::abs([(NSSlider*)[view sliderAtRow:4] doubleValue] - 0.9) < 1e-6; }))
      << "back to the preset's value";

  // A second window of the node follows the first one's changes.
  NSWindow* other = open(n);
  AUGenericView* second = [controller_of(other) editView];
  NSTextField* field = [view valueFieldAtRow:2];
  [field setStringValue:@"0.25"];
  [NSApp sendAction:[field action] to:[field target] from:field];
  EXPECT_TRUE(spin_until([&] { return [(NSSlider*)[second sliderAtRow:2] doubleValue] == 0.25; }));
  close(other);
  close(w);
}

TEST_F(AUWindowGui, FloatingAUViewChoosesTheFloatingLevel) {
  const std::string n = node("\"aumx\" \"smxr\" \"appl\"");
  struct row {
    bool floating;
    NSInteger level;
    const char* why;
  };
  const row rows[] = {{true, NSFloatingWindowLevel, "on: floating"}, {false, NSNormalWindowLevel, "off: normal"}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    [app.delegate->_preferences setObject:[NSNumber numberWithBool:r.floating] forKey:@"floating_auview"];
    NSWindow* w = open(n);
    EXPECT_EQ([w level], r.level);
    close(w);
  }
}

TEST_F(AUWindowGui, EveryWayOfClosingReleasesTheController) {
  const std::string n = node("\"aufx\" \"tcst\" \"TLVO\"");
  struct row {
    const char* how;
    const char* why;
  };
  const row rows[] = {{"alt+w", "Alt+W from the keyboard"},
                      {"close box", "the close box (the window manager's close comes the same way)"},
                      {"close", "-[AUWindow close] itself"}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    NSWindow* w = open(n);
    AUWindow* controller = controller_of(w);
    const long destroyed = [AUWindow controllersDestroyed];
    if (std::string(r.how) == "alt+w") {
      xdotool("windowfocus --sync " + std::to_string(reinterpret_cast<uintptr_t>([w windowRef])));
      spin(200ms);
      xdotool("key alt+w");
    } else if (std::string(r.how) == "close box") {
      [w performClose:nil];
    } else {
      NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];  // as an event's, where the release lands
      [controller close];
      [pool drain];
    }
    EXPECT_TRUE(spin_until([&] { return [AUWindow controllersDestroyed] == destroyed + 1; }, 5s))
        << "the delegate released the controller";
    EXPECT_TRUE(windows_titled("Talvoro: Custom").empty());
  }
}

TEST_F(AUWindowGui, AClearedGraphUnderAnOpenWindowAndUnknownNodes) {
  const std::string n = node("\"aufx\" \"tcst\" \"TLVO\"");
  NSWindow* w = open(n);
  AUGenericView* view = [controller_of(w) editView];
  EXPECT_EQ(eval("(au:clear-graph)"), "#t");
  EXPECT_EQ(eval("(au:get-param " + n + " 0 0 0)"), "#f") << "the graph knows the node no more";
  NSTextField* field = [view valueFieldAtRow:0];
  [field setStringValue:@"0.75"];
  [NSApp sendAction:[field action] to:[field target] from:field];
  [view refreshValues];
  EXPECT_EQ(str([field stringValue]), "0.75") << "the window still works on the unit it holds";
  spin(100ms);
  close(w);

  const long made = [AUWindow controllersMade];
  EXPECT_EQ(eval("(au:open-view 9999)"), "#f");
  EXPECT_EQ(eval("(au:open-view 9999 #t)"), "#f");
  EXPECT_EQ([AUWindow controllersMade], made) << "no window for a node the graph does not know";
}

TEST_F(AUWindowGui, TheGenericViewWindowOpensWithTrue) {
  const std::string n = node("\"aufx\" \"tcst\" \"TLVO\"");
  const size_t before = windows_titled("AU Generic View").size();
  EXPECT_EQ(eval("(au:open-view " + n + " #t)"), "#t");
  std::vector<NSWindow*> windows = windows_titled("AU Generic View");
  ASSERT_EQ(windows.size(), before + 1);
  NSWindow* w = windows.back();
  EXPECT_EQ([w styleMask], NSUInteger(11));
  NSColor* background = [[w backgroundColor] colorUsingColorSpaceName:NSCalibratedRGBColorSpace];
  EXPECT_NEAR([background blueComponent], 0.9, 1e-6);
  EXPECT_NEAR([background alphaComponent], 0.1, 1e-6);
  NSScrollView* scroll = (NSScrollView*)[w contentView];
  ASSERT_TRUE([scroll isKindOfClass:[NSScrollView class]]);
  AUGenericView* view = (AUGenericView*)[scroll documentView];
  ASSERT_TRUE([view isKindOfClass:[AUGenericView class]]);
  EXPECT_EQ([view rowCount], 10u);
  [w close];
  spin(50ms);
}

}  // namespace
}  // namespace tlv_test
