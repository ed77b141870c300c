// The application's run: windowed, NSApplication with its menu and the
// delegate's start-up when it has finished launching, the main thread's
// work inside its loop, SIGINT and SIGTERM as terminate:; headless, the
// same delegate without NSApp, the main thread serving its work queue until
// a signal. Both end with the delegate's shut-down.
// Thread: main; one thread waits for the signals.
#import <AppKit/AppKit.h>

#include <signal.h>
#include <csignal>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "AUHost/AUHost.h"
#include "CPPBridge/CPPBridge.h"
#import "Editor/Editor.h"
#include "MIDIRouter/MIDIRouter.h"
#include "ObjCBridge/BridgeInit.h"
#include "NativeScheme/NativeScheme.h"
#include "NativeScheme/NativeSchemeHelper.h"
#include "ObjCBridge/ObjCTry.h"
#include "Shell/Shell.h"
#import "Shell/TalvoroResources.h"
#include "platform/mainthread/MainThread.h"
#include "scheme/scheme_hooks.h"

// Runs the main thread's queued work inside the application's loop.
@interface TLVMainThreadPump : NSObject
- (void)pump;
@end

namespace {

TLVMainThreadPump* PUMP = nil;
std::atomic<bool> PUMP_POSTED{false};

NSArray* loop_modes() {
  return [NSArray arrayWithObjects:NSDefaultRunLoopMode, NSModalPanelRunLoopMode, NSEventTrackingRunLoopMode, nil];
}

// One pump on its way at a time; work queued meanwhile rides along.
void wake_main_loop() {
  if (PUMP_POSTED.exchange(true)) return;
  GSRegisterCurrentThread();
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  [PUMP performSelectorOnMainThread:@selector(pump) withObject:nil waitUntilDone:NO modes:loop_modes()];
  [pool drain];
}

sigset_t stop_signals() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGINT);
  sigaddset(&s, SIGTERM);
  return s;
}

// The developer log is standard output, never the log window.
void route_system_log() {
  CPPBridge::installSchemeHooks();
  scheme_hooks hooks = scheme_get_hooks();
  hooks.system_log = CPPBridge::systemLog;
  scheme_set_hooks(hooks);
}

NSMenuItem* item(NSMenu* menu, NSString* title, SEL action, NSString* key, id target) {
  NSMenuItem* i = [menu addItemWithTitle:title action:action keyEquivalent:key];
  if (target != nil) [i setTarget:target];
  return i;
}

// The Processes menu: processes made and connected from panels.
void add_processes_menu(NSMenu* menu, TalvoroResources* delegate) {
  NSMenu* processes = [[[NSMenu alloc] initWithTitle:@"Processes"] autorelease];
  item(processes, @"New Process...", @selector(openNewProcessPanel:), @"", delegate);
  item(processes, @"Connect to Process...", @selector(openConnectToProcessPanel:), @"", delegate);
  item(processes, @"Triggers...", @selector(openTriggerPanel:), @"", delegate);
  item(processes, @"Restart", @selector(restart:), @"", delegate);
  NSMenuItem* top = [menu addItemWithTitle:@"Processes" action:(SEL)0 keyEquivalent:@""];
  [menu setSubmenu:processes forItem:top];
}

// Everything the processes and the host hold, once every executer has left
// its loop; an executer still inside an endless evaluation cannot be
// waited for, so then the program ends without it.
int finish(TalvoroResources* delegate, int status) {
  std::fflush(stdout);
  if (![delegate allProcessesEnded]) _exit(status);
  tlv::NativeScheme::HELPER.stopLiveVideo();  // its capture thread ends before the statics it uses
  [delegate releaseProcesses];
  tlv::AUHost::singleton.shutdown();
  tlv::MIDIRouter::release();
  return status;
}

int run_headless(TalvoroResources* delegate) {
  const bool ok = [delegate startUp];
  if (ok) {
    sigset_t signals = stop_signals();
    std::thread watcher([signals] {
      int sig = 0;
      sigwait(&signals, &sig);
      tlv::platform::MainThread::quit();
    });
    tlv::platform::MainThread::serve();
    watcher.join();
  }
  [delegate applicationShouldTerminate:nil];
  [delegate applicationWillTerminate:nil];
  return finish(delegate, ok ? 0 : 1);
}

}  // namespace

namespace tlv::shell {

// The menu in code: GNUstep's Command key is Alt, so Alt+W closes a window;
// the Editor menu is the editor's.
void build_menu(TalvoroResources* delegate) {
  NSMenu* menu = [[[NSMenu alloc] initWithTitle:@"Talvoro"] autorelease];
  item(menu, @"Preferences...", @selector(openPreferences:), @",", delegate);
  item(menu, @"Log", @selector(openLogView:), @"l", delegate);
  item(menu, @"New Editor", @selector(newEditor:), @"n", delegate);
  add_processes_menu(menu, delegate);
  item(menu, @"Close", @selector(performClose:), @"w", nil);
  item(menu, @"Quit", @selector(terminate:), @"q", nil);
  tlv::editor::add_editor_menu(menu);
  [NSApp setMainMenu:menu];
}

}  // namespace tlv::shell

@implementation TLVMainThreadPump
- (void)pump {
  PUMP_POSTED.store(false);
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  tlv::platform::MainThread::runQueued();
  [pool drain];
}
@end

// The application's own delegate methods that only a windowed run has.
@interface TalvoroResources (Windowed)
@end
@implementation TalvoroResources (Windowed)
- (void)applicationDidFinishLaunching:(NSNotification*)notification {
  if (![self startUp]) [NSApp terminate:nil];
}
@end

// terminate: ends here, after the delegate's shut-down: the program leaves
// with its own clean-up rather than GNUstep's.
@interface TLVApplication : NSApplication
@end
@implementation TLVApplication
- (void)terminate:(id)sender {
  TalvoroResources* delegate = (TalvoroResources*)[self delegate];
  if ([delegate applicationShouldTerminate:self] != NSTerminateNow) return;
  [delegate applicationWillTerminate:nil];
  tlv::platform::MainThread::endExternal();
  std::exit(finish(delegate, delegate->quitting_ ? 0 : 0));
}
@end

namespace tlv::shell {

namespace {

// Port messages from the start, before any process: a port that is taken
// is an error line, and the run goes on without. With windows, only once
// the application object is made: the bridge thread's first messages
// initialise run-loop classes, and GNUstep deadlocks when that meets the
// application's own class set-up on the main thread.
void open_bridge_port(const ShellOptions& options) { tlv_bridge_open(options.process.bindAddress.c_str()); }

}  // namespace

int run(const ShellOptions& options) {
  route_system_log();
  std::signal(SIGPIPE, SIG_IGN);
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  if (!options.windowed) {
    open_bridge_port(options);
    TalvoroResources* delegate = [[TalvoroResources alloc] initWithShellOptions:options];
    return run_headless(delegate);
  }
  // No application icon window, and no exception panel: an exception the
  // main loop does not catch is written out and ends the program.
  [[NSUserDefaults standardUserDefaults]
      registerDefaults:[NSDictionary dictionaryWithObjectsAndKeys:@"YES", @"GSSuppressAppIcon", nil]];
  [TLVApplication sharedApplication];
  open_bridge_port(options);
  NSSetUncaughtExceptionHandler([](NSException* e) {
    std::fprintf(stderr, "talvoro: uncaught exception %s: %s\n", [[e name] UTF8String], [[e reason] UTF8String]);
    std::fflush(stderr);
    _exit(70);
  });
  TalvoroResources* delegate = [[TalvoroResources alloc] initWithShellOptions:options];
  [NSApp setDelegate:delegate];
  tlv::shell::build_menu(delegate);
  PUMP = [[TLVMainThreadPump alloc] init];
  tlv::platform::MainThread::serveExternally(wake_main_loop);
  sigset_t signals = stop_signals();
  std::thread([signals] {
    int sig = 0;
    sigwait(&signals, &sig);
    GSRegisterCurrentThread();
    NSAutoreleasePool* p = [[NSAutoreleasePool alloc] init];
    [NSApp performSelectorOnMainThread:@selector(terminate:) withObject:nil waitUntilDone:NO modes:loop_modes()];
    [p drain];
  }).detach();
  [NSApp run];
  [pool drain];
  return 0;
}

}  // namespace tlv::shell
