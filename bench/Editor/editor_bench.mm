// The cost of one typed key at the end of a 5,000-line buffer (118 KB) in
// the editor: the key event through SchemeDocument's keyDown: (insertion,
// mySelect's search for the caret expression, its highlight and the local
// recolouring) and the redraw it asks for; beside GNUstep's bare NSTextView
// taking the same key with insertText: and the same redraw, in a window of
// the same size holding the same text. Each view types in the key window
// (which draws its caret); both in the same run, on the same display, in
// alternating rounds of 100 keys; the figures are medians of the rounds and
// the cost ratio is the editor's time a key over the bare view's (at most 3
// is the aim). Two carets: inside the last form, and at top level after it,
// where a search that kept nothing would walk the whole buffer.
// Needs an X display: run it under xvfb-run -a -s "-screen 0 1440x900x24".
// Thread: the main thread.
#import <AppKit/AppKit.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#import "Editor/Editor.h"
#import "Editor/SchemeDocument.h"
#include "ObjCBridge/BridgeInit.h"
#include "Shell/Shell.h"
#import "Shell/TalvoroResources.h"
#include "platform/mainthread/MainThread.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLines = 5000;
constexpr int kRounds = 10;
constexpr int kKeysPerRound = 100;

// Scheme code as performers write it, 5,000 lines of 118 KB: definitions
// of eight lines with a comment, a let, calls, numbers and a quoted name.
std::string buffer_text() {
  std::string text;
  char buf[160];
  for (int i = 0; i < kLines; i++) {
    const int form = i / 8;
    switch (i % 8) {
      case 0: std::snprintf(buf, sizeof buf, ";; voice %d\n", form); break;
      case 1: std::snprintf(buf, sizeof buf, "(define (voice-%d beat)\n", form); break;
      case 2: std::snprintf(buf, sizeof buf, "  (let ((p (+ 60 %d)))\n", form % 12); break;
      case 3: std::snprintf(buf, sizeof buf, "    (play-note (now)\n"); break;
      case 4: std::snprintf(buf, sizeof buf, "               synth p\n"); break;
      case 5: std::snprintf(buf, sizeof buf, "               80 1000)\n"); break;
      case 6: std::snprintf(buf, sizeof buf, "    (callback (+ beat 1/2)\n"); break;
      default: std::snprintf(buf, sizeof buf, "              'voice-%d (+ beat 1))))\n", form); break;
    }
    text += buf;
  }
  return text;
}

bool port_is_free(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool free = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return free;
}

// A primary port whose utility port (11 above) and the few after each are
// free: a port in use would bring up the shell's alert, which waits.
int free_base_port() {
  std::random_device rd;
  for (;;) {
    const int port = 20000 + static_cast<int>(rd() % 9000) * 2;
    bool free = true;
    for (int p : {port, port + 1, port + 5, port + 11, port + 12}) free = free && port_is_free(p);
    if (free) return port;
  }
}

NSEvent* key_event(NSWindow* w, NSString* c, unsigned short code) {
  return [NSEvent keyEventWithType:NSKeyDown
                          location:NSZeroPoint
                     modifierFlags:0
                         timestamp:0
                      windowNumber:[w windowNumber]
                           context:nil
                        characters:c
       charactersIgnoringModifiers:c
                         isARepeat:NO
                           keyCode:code];
}

// A bare text view in a scroll view, in a window as large as the editor's.
NSTextView* bare_view(NSRect frame) {
  NSWindow* w = [[NSWindow alloc] initWithContentRect:frame
                                            styleMask:NSTitledWindowMask
                                              backing:NSBackingStoreBuffered
                                                defer:NO];
  [w setReleasedWhenClosed:NO];
  NSScrollView* s = [[[NSScrollView alloc] initWithFrame:[[w contentView] bounds]] autorelease];
  [s setHasVerticalScroller:YES];
  const NSSize inner = [s contentSize];
  NSTextView* v = [[[NSTextView alloc] initWithFrame:NSMakeRect(0, 0, inner.width, inner.height)] autorelease];
  [v setMinSize:NSMakeSize(0, inner.height)];
  [v setMaxSize:NSMakeSize(FLT_MAX, FLT_MAX)];
  [v setVerticallyResizable:YES];
  [[v textContainer] setContainerSize:NSMakeSize(inner.width, FLT_MAX)];
  [[v textContainer] setWidthTracksTextView:YES];
  [s setDocumentView:v];
  [[w contentView] addSubview:s];
  [w orderFront:nil];
  return v;
}

void run_loop_for(double seconds) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    NSEvent* e = [NSApp nextEventMatchingMask:NSAnyEventMask
                                    untilDate:[NSDate dateWithTimeIntervalSinceNow:0.005]
                                       inMode:NSDefaultRunLoopMode
                                      dequeue:YES];
    if (e != nil) [NSApp sendEvent:e];
    tlv::platform::MainThread::runQueued();
    [pool drain];
  }
}

// Puts `text` into the view and the caret `back` characters before its end,
// scrolled there and drawn.
void load(NSTextView* v, NSString* text, NSUInteger back) {
  [v setSelectedRange:NSMakeRange(0, [[v textStorage] length])];
  [v insertText:text];
  [v setSelectedRange:NSMakeRange([[v textStorage] length] - back, 0)];
  [v scrollRangeToVisible:[v selectedRange]];
  [[v window] display];
}

// Microseconds a key: `keys` keys typed, each drawn; then the typed
// characters taken out again (not timed).
double type_keys(NSTextView* v, bool editor, int keys) {
  NSWindow* w = [v window];
  NSEvent* a = key_event(w, @"a", 38);
  // Typing goes to the key window's first responder, which draws its caret.
  if (![w isKeyWindow]) {
    [w makeKeyAndOrderFront:nil];
    [w makeFirstResponder:v];
    run_loop_for(0.1);
  }
  const NSRange start = [v selectedRange];
  const auto begin = Clock::now();
  for (int i = 0; i < keys; i++) {
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    if (editor)
      [v keyDown:a];
    else
      [v insertText:@"a"];
    [w displayIfNeeded];
    [pool drain];
  }
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - begin).count() / keys;
  [[v textStorage] deleteCharactersInRange:NSMakeRange(start.location, keys)];
  [v setSelectedRange:start];
  [w displayIfNeeded];
  return us;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = kRounds;
  if (argc > 1) rounds = std::max(1, std::atoi(argv[1]));
  if (!tlv::shell::display_opens(nullptr)) {
    std::fprintf(stderr, "editor_bench: no X display; run it under xvfb-run -a\n");
    return 2;
  }
  tlv_bridge_init();
  setenv("TLV_AUDIO_DRIVER", "null", 1);
  setenv("TLV_MIDI_BACKEND", "none", 1);
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  [NSApplication sharedApplication];
  char folder[] = "/tmp/tlv-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  tlv::shell::ShellOptions o;
  o.resources = TLV_RESOURCES_DIR;
  o.primaryPort = free_base_port();
  o.utilityPort = o.primaryPort + 11;
  o.process.bindAddress = "127.0.0.1";
  o.process.userLibraryFolder = folder;
  o.windowed = true;
  tlv::platform::MainThread::serveExternally([] {});
  TalvoroResources* d = [[TalvoroResources alloc] initWithShellOptions:o];
  [NSApp setDelegate:d];
  [NSApp finishLaunching];
  if (![d startUp]) {
    std::fprintf(stderr, "editor_bench: the shell did not start\n");
    return 1;
  }
  SchemeDocument* editor = [d getSchemeEditor];
  run_loop_for(0.5);
  NSTextView* bare = bare_view([[editor enclosingScrollView] frame]);
  [[bare window] setFrame:[[editor window] frame] display:YES];

  const std::string code = buffer_text();
  const std::string last = "(define (last-voice beat)\n  (play-note (now) synth 60 80 ";
  struct place {
    const char* name;
    std::string text;
    NSUInteger back;
  };
  const place places[] = {{"in the last form", code + last + "1000))\n", 7},
                          {"at top level", code + last + "1000))\n", 0}};

  std::printf("%d lines, %.0f KB; %d rounds of %d keys each side (medians)\n", kLines, code.size() / 1024.0, rounds, kKeysPerRound);
  std::printf("%-18s %14s %18s %11s\n", "caret", "editor (us/key)", "bare view (us/key)", "cost ratio");
  for (const place& p : places) {
    NSString* text = [NSString stringWithUTF8String:p.text.c_str()];
    load(editor, text, p.back);
    load(bare, text, p.back);
    run_loop_for(0.2);
    std::vector<double> ours, theirs;
    for (int r = 0; r < rounds; r++) {
      ours.push_back(type_keys(editor, true, kKeysPerRound));
      theirs.push_back(type_keys(bare, false, kKeysPerRound));
    }
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    const double a = ours[ours.size() / 2], b = theirs[theirs.size() / 2];
    std::printf("%-18s %14.1f %18.1f %10.2fx\n", p.name, a, b, a / b);
    std::fflush(stdout);
  }
  std::system((std::string("rm -rf ") + folder).c_str());
  // The processes' threads are not taken down: the bench ends here.
  std::fflush(stdout);
  [pool drain];
  _exit(0);
}
