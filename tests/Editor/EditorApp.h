// The application as talvoro runs it with windows, inside a test program
// under Xvfb: the delegate's start-up with its two processes on loopback
// ports and its first editor, made once for the program; the main thread's
// work and the window system's events run while a test waits.
// Thread: the test's, which is the main thread.
#pragma once

#import <AppKit/AppKit.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "../SchemeInterface/EvalClient.h"
#include "../SchemeInterface/ProcessFixture.h"
#include "../Shell/ShellProgram.h"
#import "Editor/SchemeDocument.h"
#include "ObjCBridge/BridgeInit.h"
#import "Shell/TalvoroResources.h"
#import "Shell/TextStoreContainer.h"
#include "platform/mainthread/MainThread.h"

namespace tlv_test {

// The window system's events, the run loop's timers and the main thread's
// queued work, for `d`.
inline void spin(std::chrono::milliseconds d) {
  const auto end = std::chrono::steady_clock::now() + d;
  do {
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    NSEvent* e = [NSApp nextEventMatchingMask:NSAnyEventMask
                                    untilDate:[NSDate dateWithTimeIntervalSinceNow:0.005]
                                       inMode:NSDefaultRunLoopMode
                                      dequeue:YES];
    if (e != nil) [NSApp sendEvent:e];
    tlv::platform::MainThread::runQueued();
    [pool drain];
  } while (std::chrono::steady_clock::now() < end);
}

template <typename F>
bool spin_until(F condition, std::chrono::milliseconds wait = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    spin(std::chrono::milliseconds(10));
  }
  return true;
}

struct EditorApp {
  TalvoroResources* delegate = nil;
  SchemeDocument* editor = nil;
  int primary = 0, utility = 0;
  std::filesystem::path folder;

  static EditorApp& get() {
    static EditorApp* app = make();
    return *app;
  }

  // One request to a process, from another thread while this one serves
  // the main thread's work (natives that wait for it).
  std::string eval(int port, const std::string& text) const {
    auto reply = std::async(std::launch::async, [=] {
      EvalClient c;
      if (!c.connectTo(port) || !c.reply(std::chrono::seconds(10))) return std::string("<no connection>");
      return c.eval(text, std::chrono::seconds(10)).value_or("<no reply>");
    });
    while (reply.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) spin(std::chrono::milliseconds(5));
    return reply.get();
  }
  // Evaluates until the reply is `expected` (what the editor sent may still
  // be on its way); the last reply.
  std::string evalUntil(int port, const std::string& text, const std::string& expected) const {
    std::string got;
    spin_until([&] { return (got = eval(port, text)) == expected; }, std::chrono::seconds(10));
    return got;
  }

  NSMutableArray* buffers() const { return [delegate vardict]; }
  TextStoreContainer* buffer(NSUInteger i) const { return [buffers() objectAtIndex:i]; }
  // Shows a new buffer holding `text`, the caret at its end.
  void newBuffer(NSString* text) const {
    [editor addBuffer:nil];
    [editor insertText:text];
  }
  std::string shownText() const { return [[[editor textStorage] string] UTF8String]; }

 private:
  static void wake() {}
  static EditorApp* make() {
    auto* a = new EditorApp;
    tlv_bridge_init();
    setenv("TLV_AUDIO_DRIVER", "null", 1);
    setenv("TLV_MIDI_BACKEND", "none", 1);
    [NSApplication sharedApplication];
    a->folder = make_temp_dir("editor-gui");
    tlv::shell::ShellOptions o;
    o.resources = TLV_RESOURCES_DIR;
    o.primaryPort = random_base_port();
    o.utilityPort = o.primaryPort + 11;
    o.process.bindAddress = "127.0.0.1";
    o.process.userLibraryFolder = (a->folder / "library").string();
    o.windowed = true;
    a->primary = o.primaryPort;
    a->utility = o.utilityPort;
    tlv::platform::MainThread::serveExternally(wake);
    a->delegate = [[TalvoroResources alloc] initWithShellOptions:o];
    [NSApp setDelegate:a->delegate];
    [NSApp finishLaunching];
    if (![a->delegate startUp]) std::abort();
    [NSApp activateIgnoringOtherApps:YES];
    a->editor = [a->delegate getSchemeEditor];
    spin(std::chrono::milliseconds(200));
    return a;
  }
};

}  // namespace tlv_test
