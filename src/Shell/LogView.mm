// The log window: its window and text view built in code, the queue that
// any thread appends to, the batched append on the main thread, emptying
// and writing the log.
// Thread: see LogView.h.
#import "Shell/LogView.h"

#include <cfloat>
#include <mutex>
#include <string>
#include <vector>

#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/NativeScheme.h"
#include "Shell/ShellRules.h"
#import "Shell/TalvoroResources.h"
#include "platform/mainthread/MainThread.h"

namespace {

NSString* text_of_bytes(const char* text, size_t n) {
  NSString* s = [[[NSString alloc] initWithBytes:text length:n encoding:NSUTF8StringEncoding] autorelease];
  return s;
}

NSFont* log_font() {
  NSFont* f = [NSFont fontWithName:@"DejaVu Sans Mono" size:11];
  return f ? f : [NSFont userFixedPitchFontOfSize:11];
}

}  // namespace

// What the window's queue holds between loop turns.
struct LogViewState {
  struct Piece {
    CPPBridge::Style style;
    NSString* text;              // retained; nil for an attributed piece
    NSAttributedString* attr;    // retained; nil for a styled piece
  };
  std::mutex mutex;
  std::vector<Piece> queue;      // under mutex
  bool flushPending = false;     // under mutex: a flush is on its way to the main thread
  struct Adaptor final : CPPBridge::LogWindow {
    LogView* view = nil;
    void clear() override { [view clear]; }
    void writeToFile(const std::string& path) override {
      [view writeToFile:[NSString stringWithUTF8String:path.c_str()]];
    }
  } adaptor;
};

namespace {

// The window the log bridge writes to: the newest one opened.
LogView* CURRENT = nil;

NSArray* loop_modes() {
  return [NSArray arrayWithObjects:NSDefaultRunLoopMode, NSModalPanelRunLoopMode, NSEventTrackingRunLoopMode, nil];
}

void enqueue(LogView* view, LogViewState::Piece piece) {
  bool post;
  {
    std::lock_guard<std::mutex> lock(view->state_->mutex);
    view->state_->queue.push_back(piece);
    post = !view->state_->flushPending;
    view->state_->flushPending = true;
  }
  if (post) {
    GSRegisterCurrentThread();
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    [view performSelectorOnMainThread:@selector(flush) withObject:nil waitUntilDone:NO modes:loop_modes()];
    [pool drain];
  }
}

// The log bridge's appends, from any thread.
void window_sink(CPPBridge::Style style, const char* text, size_t n) {
  LogView* view = CURRENT;
  if (view == nil) return;
  GSRegisterCurrentThread();
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  NSString* s = text_of_bytes(text, n);
  if (s == nil) s = [[[NSString alloc] initWithBytes:text length:n encoding:NSISOLatin1StringEncoding] autorelease];
  if (s != nil) enqueue(view, {style, [s retain], nil});
  [pool drain];
}

NSColor* colour(NSDictionary* prefs, NSString* key) {
  id c = [prefs objectForKey:key];
  return [c isKindOfClass:[NSColor class]] ? c : [NSColor blackColor];
}

}  // namespace

@implementation LogView

+ (LogView*)sharedInstance {
  return [static_cast<TalvoroResources*>(tlv::NativeScheme::RESOURCES.load()) getTlvLogView];
}

- (id)initWithResources:(TalvoroResources*)resources {
  if ((self = [super init]) == nil) return nil;
  state_ = new LogViewState;
  state_->adaptor.view = self;
  _resources = resources;
  _preferences = [[resources getPreferencesDictionary] retain];

  NSString* bounds = [_preferences objectForKey:@"log_bounds"];
  NSRect stored = [bounds isKindOfClass:[NSString class]] ? NSRectFromString(bounds)
                                                          : NSRectFromString([[resources getWindowSizes] objectAtIndex:1]);
  const tlv::shell::Rect f =
      tlv::shell::log_window_frame({stored.origin.x, stored.origin.y, stored.size.width, stored.size.height});
  const NSRect frame = NSMakeRect(f.x, f.y, f.width, f.height);
  window_ = [[NSWindow alloc] initWithContentRect:frame
                                        styleMask:NSTitledWindowMask | NSClosableWindowMask |
                                                  NSMiniaturizableWindowMask | NSResizableWindowMask
                                          backing:NSBackingStoreBuffered
                                            defer:NO];
  [window_ setReleasedWhenClosed:NO];
  [window_ setTitle:@"Log"];
  [window_ setFrame:frame display:NO];

  NSScrollView* scroll = [[[NSScrollView alloc] initWithFrame:[[window_ contentView] bounds]] autorelease];
  [scroll setHasVerticalScroller:YES];
  [scroll setAutoresizingMask:NSViewWidthSizable | NSViewHeightSizable];
  const NSSize size = [scroll contentSize];
  _textview = [[NSTextView alloc] initWithFrame:NSMakeRect(0, 0, size.width, size.height)];
  [_textview setMinSize:NSMakeSize(0, size.height)];
  [_textview setMaxSize:NSMakeSize(FLT_MAX, FLT_MAX)];
  [_textview setVerticallyResizable:YES];
  [_textview setHorizontallyResizable:NO];
  [_textview setAutoresizingMask:NSViewWidthSizable];
  [[_textview textContainer] setContainerSize:NSMakeSize(size.width, FLT_MAX)];
  [[_textview textContainer] setWidthTracksTextView:YES];
  [_textview setEditable:NO];
  [_textview setDelegate:self];
  [scroll setDocumentView:_textview];
  [window_ setContentView:scroll];
  [window_ setOpaque:NO];

  [_textview setBackgroundColor:colour(_preferences, @"editor_bg")];
  [_textview setTextColor:colour(_preferences, @"editor_fg")];
  [_textview setInsertionPointColor:colour(_preferences, @"editor_fg")];
  [_textview setSelectedTextAttributes:[NSDictionary dictionaryWithObject:colour(_preferences, @"editor_selection")
                                                                   forKey:NSBackgroundColorAttributeName]];
  NSFont* font = log_font();
  _normalTextAttrs = [[_textview typingAttributes] mutableCopy];
  [_normalTextAttrs setObject:font forKey:NSFontAttributeName];
  [_normalTextAttrs setObject:colour(_preferences, @"editor_fg") forKey:NSForegroundColorAttributeName];
  [_textview setTypingAttributes:_normalTextAttrs];
  _errorTextAttrs = [[_textview typingAttributes] mutableCopy];
  [_errorTextAttrs setObject:font forKey:NSFontAttributeName];
  [_errorTextAttrs setObject:colour(_preferences, @"error_fg") forKey:NSForegroundColorAttributeName];
  [_errorTextAttrs setObject:colour(_preferences, @"error_bg") forKey:NSBackgroundColorAttributeName];
  _noteTextAttrs = [[_textview typingAttributes] mutableCopy];
  [_noteTextAttrs setObject:font forKey:NSFontAttributeName];
  [_noteTextAttrs setObject:colour(_preferences, @"note_fg") forKey:NSForegroundColorAttributeName];
  [_noteTextAttrs setObject:colour(_preferences, @"note_bg") forKey:NSBackgroundColorAttributeName];

  [window_ orderFront:nil];
  [window_ display];
  // No file is made for the log: nothing reads one, and a fixed name in the
  // shared temporary folder could be a link another user laid to any file.
  CURRENT = self;
  CPPBridge::setSink(window_sink);
  return self;
}

- (void)dealloc {
  if (CURRENT == self) {
    CPPBridge::setSink(nullptr);
    CURRENT = nil;
  }
  for (auto& p : state_->queue) {
    [p.text release];
    [p.attr release];
  }
  delete state_;
  [_preferences release];
  [_normalTextAttrs release];
  [_errorTextAttrs release];
  [_noteTextAttrs release];
  [_textview release];
  [window_ release];
  [super dealloc];
}

- (NSWindow*)window {
  return window_;
}
- (NSTextView*)textView {
  return _textview;
}
- (CPPBridge::LogWindow*)logWindow {
  return &state_->adaptor;
}

- (void)log:(NSString*)text {
  if (text) enqueue(self, {CPPBridge::Style::normal, [text copy], nil});
}
- (void)error:(NSString*)text {
  if (text) enqueue(self, {CPPBridge::Style::error, [text copy], nil});
}
- (void)notification:(NSString*)text {
  if (text) enqueue(self, {CPPBridge::Style::notification, [text copy], nil});
}
- (void)logAttr:(NSAttributedString*)text {
  if (text) enqueue(self, {CPPBridge::Style::normal, nil, [text copy]});
}

- (NSDictionary*)attributesOf:(CPPBridge::Style)style {
  switch (style) {
    case CPPBridge::Style::error: return _errorTextAttrs;
    case CPPBridge::Style::notification: return _noteTextAttrs;
    default: return _normalTextAttrs;
  }
}

// One edit for everything queued, then one look at the scroll position: the
// view follows the end only while it shows the last screenful.
- (void)flush {
  std::vector<LogViewState::Piece> batch;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    batch.swap(state_->queue);
    state_->flushPending = false;
  }
  if (batch.empty()) return;
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  NSTextStorage* storage = [_textview textStorage];
  [storage beginEditing];
  for (auto& p : batch) {
    if (p.attr != nil) {
      [storage appendAttributedString:p.attr];
    } else {
      NSAttributedString* a = [[NSAttributedString alloc] initWithString:p.text attributes:[self attributesOf:p.style]];
      [storage appendAttributedString:a];
      [a release];
    }
    [p.text release];
    [p.attr release];
  }
  [storage endEditing];
  const NSRect visible = [_textview visibleRect], bounds = [_textview bounds];
  if (visible.origin.y + 2 * visible.size.height > bounds.size.height && [storage length] > 0)
    [_textview scrollRangeToVisible:NSMakeRange([storage length], 0)];
  [pool drain];
}

// Each waits for the main thread; the work there is a method of its own
// (g++ resolves no instance variable inside a lambda).
- (void)clear {
  tlv::platform::MainThread::performAndWait([self] { [self clearNow]; });
}

- (void)clearNow {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  [self flush];
  [_textview setEditable:YES];
  [_textview selectAll:nil];
  [_textview delete:nil];
  [_textview setEditable:NO];
  [pool drain];
}

- (void)writeToFile:(NSString*)path {
  NSString* target = [path copy];
  tlv::platform::MainThread::performAndWait([self, target] { [self writeNow:target]; });
  [target release];
}

- (void)writeNow:(NSString*)path {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  [self flush];
  [[[_textview textStorage] string] writeToFile:path atomically:YES encoding:NSUTF8StringEncoding error:NULL];
  [pool drain];
}

@end
