// The generic editor of test units with 10 and 100 parameters: opening its
// window (rows built, values read, listeners registered, window shown and
// drawn) and closing it, beside a plain loop that makes as many rows of a
// label, a slider, a field and a unit label in a window and draws it (at
// most 1.5 times its cost is the aim). Then the time a parameter change
// told from another thread, as the queue thread tells "*au:set-param*",
// takes to reach the open view's slider on the main thread.
// Needs an X display: run it under xvfb-run -a -s "-screen 0 1440x900x24".
// Thread: the main thread runs the windows; one thread tells the changes.
#import <AppKit/AppKit.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#import "AUWindow/AUWindow.h"
#include "platform/audiounit/ParameterListeners.h"
#include "platform/audiounit/Unit.h"
#include "platform/mainthread/MainThread.h"

namespace {

using Clock = std::chrono::steady_clock;

// A unit of `n` global parameters and nothing else.
class ParameterUnit final : public tlv::au::Unit {
 public:
  explicit ParameterUnit(uint32_t n)
      : Unit({tlv::au::TypeEffect, tlv::au::fourcc("bpar"), tlv::au::fourcc("TLVB"), 0, 0}, {2}, {2}) {
    names_.resize(n);
    for (uint32_t i = 0; i < n; i++) {
      names_[i] = "Parameter " + std::to_string(i);
      parameters_.define({.id = i,
                          .scope = tlv::au::ScopeGlobal,
                          .elements = 1,
                          .name = names_[i].c_str(),
                          .unit = 14,
                          .minValue = 0,
                          .maxValue = 1,
                          .defaultValue = 0.5f});
    }
  }
  const char* name() const override { return "Bench: Parameters"; }

 protected:
  tlv::au::Status render(uint32_t*, const tlv::au::TimeStamp&, uint32_t, uint32_t, tlv::au::AudioBufferList&) override {
    return tlv::au::NoErr;
  }

 private:
  std::vector<std::string> names_;
};

void spin_once() {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  NSEvent* e = [NSApp nextEventMatchingMask:NSAnyEventMask
                                  untilDate:[NSDate dateWithTimeIntervalSinceNow:0]
                                     inMode:NSDefaultRunLoopMode
                                    dequeue:YES];
  if (e != nil) [NSApp sendEvent:e];
  tlv::platform::MainThread::runQueued();
  [pool drain];
}

double open_editor(const std::shared_ptr<tlv::au::Unit>& unit) {
  const auto begin = Clock::now();
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  AUWindow* w = [[AUWindow alloc] initWithAudioUnit:&unit forceGeneric:NO delegate:nil];
  [[w window] display];
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  [w close];
  [w release];
  [pool drain];
  return seconds;
}

NSTextField* text(NSView* parent, NSRect frame, NSString* s, BOOL editable) {
  NSTextField* t = [[[NSTextField alloc] initWithFrame:frame] autorelease];
  [t setStringValue:s];
  [t setEditable:editable];
  if (!editable) {
    [t setBezeled:NO];
    [t setDrawsBackground:NO];
  }
  [parent addSubview:t];
  return t;
}

// The same rows, made by hand in a plain view in a scroll window.
double plain_rows(uint32_t n) {
  const auto begin = Clock::now();
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  const double height = 26.0 * (n + 1) + 20;
  NSView* view = [[[NSView alloc] initWithFrame:NSMakeRect(0, 0, 600, height)] autorelease];
  for (uint32_t i = 0; i < n; i++) {
    const double y = height - 36 - 26.0 * i;
    text(view, NSMakeRect(10, y, 180, 22), [NSString stringWithFormat:@"Parameter %u", i], NO);
    NSSlider* s = [[[NSSlider alloc] initWithFrame:NSMakeRect(195, y, 220, 22)] autorelease];
    [s setMinValue:0];
    [s setMaxValue:1];
    [s setDoubleValue:0.5];
    [view addSubview:s];
    text(view, NSMakeRect(420, y, 100, 22), @"0.5", YES);
    text(view, NSMakeRect(525, y, 60, 22), @"gain", NO);
  }
  NSWindow* w = [[NSWindow alloc] initWithContentRect:NSMakeRect(120, 120, 620, std::min(height, 700.0))
                                            styleMask:NSTitledWindowMask | NSClosableWindowMask
                                              backing:NSBackingStoreBuffered
                                                defer:NO];
  NSScrollView* scroll = [[[NSScrollView alloc] initWithFrame:NSMakeRect(0, 0, 620, std::min(height, 700.0))] autorelease];
  [scroll setHasVerticalScroller:YES];
  [scroll setDocumentView:view];
  [w setContentView:scroll];
  [w makeKeyAndOrderFront:nil];
  [w display];
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  [w close];
  [pool drain];
  return seconds;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// From a change told on another thread until the slider shows it.
double change_to_slider(const std::shared_ptr<tlv::au::Unit>& unit, int rounds) {
  AUWindow* w = [[AUWindow alloc] initWithAudioUnit:&unit forceGeneric:NO delegate:nil];
  NSSlider* slider = (NSSlider*)[[w editView] sliderAtRow:0];
  std::vector<double> times;
  for (int i = 0; i < rounds; i++) {
    const float value = float(i % 2 == 0 ? 0.25 : 0.75);
    const auto begin = Clock::now();
    std::thread teller([&] {
      unit->setParameterAt(0, tlv::au::ScopeGlobal, 0, value, 0);
      tlv::au::ParameterListeners::shared().notify(unit.get(), {0, tlv::au::ScopeGlobal, 0}, value);
    });
    while ([slider doubleValue] != value) spin_once();
    times.push_back(std::chrono::duration<double>(Clock::now() - begin).count());
    teller.join();
  }
  [w close];
  [w release];
  return median(times);
}

void wake() {}

}  // namespace

int main() {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  [[NSUserDefaults standardUserDefaults]
      registerDefaults:[NSDictionary dictionaryWithObjectsAndKeys:@"YES", @"GSSuppressAppIcon", nil]];
  [NSApplication sharedApplication];
  [NSApp finishLaunching];
  tlv::platform::MainThread::serveExternally(wake);
  for (uint32_t n : {10u, 100u}) {
    std::shared_ptr<tlv::au::Unit> unit = std::make_shared<ParameterUnit>(n);
    open_editor(unit);  // warm
    plain_rows(n);
    std::vector<double> editor, plain;
    for (int i = 0; i < 15; i++) {
      editor.push_back(open_editor(unit));
      plain.push_back(plain_rows(n));
      for (int k = 0; k < 5; k++) spin_once();
    }
    const double e = median(editor), p = median(plain);
    std::printf("%3u parameters: generic editor %8.2f ms, plain rows %8.2f ms, ratio %.2f (aim: at most 1.5)\n", n,
                e * 1e3, p * 1e3, e / p);
  }
  std::shared_ptr<tlv::au::Unit> unit = std::make_shared<ParameterUnit>(10);
  std::printf("a change told off the main thread reaches the open view's slider in %.3f ms (median of 200)\n",
              change_to_slider(unit, 200) * 1e3);
  [pool drain];
  std::fflush(stdout);
  std::_Exit(0);
}
