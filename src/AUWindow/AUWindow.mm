// The editor window controller and the plain generic-view window.
// Thread: main.
#import "AUWindow/AUWindow.h"

#include <algorithm>
#include <atomic>

#include "platform/audiounit/Unit.h"

namespace {

std::atomic<long> MADE{0}, DESTROYED{0};
int OPENED = 0;  // editor windows opened, for their cascade

// Editors taller than this scroll.
constexpr double MAX_CONTENT_HEIGHT = 700;

NSScrollView* scroll_view_for(NSView* view, NSSize size) {
  NSScrollView* scroll = [[[NSScrollView alloc] initWithFrame:NSMakeRect(0, 0, size.width, size.height)] autorelease];
  [scroll setHasVerticalScroller:YES];
  [scroll setHasHorizontalScroller:YES];
  [scroll setDocumentView:view];
  return scroll;
}

}  // namespace

@interface AUWindow () <NSWindowDelegate>
@end

@implementation AUWindow

- (id)initWithAudioUnit:(const std::shared_ptr<tlv::au::Unit>*)unit
           forceGeneric:(BOOL)generic
               delegate:(id)delegate {
  if (unit == nullptr || !*unit) {
    [self release];
    return nil;
  }
  AUGenericView* view = [[AUGenericView alloc] initWithAudioUnit:unit];
  const NSSize size = [view frame].size;
  const NSSize content = NSMakeSize(size.width + 20, std::min(size.height, MAX_CONTENT_HEIGHT));
  const double offset = 24.0 * (OPENED++ % 10);
  NSWindow* window = [[[NSWindow alloc]
      initWithContentRect:NSMakeRect(120 + offset, 120 + offset, content.width, content.height)
                styleMask:NSTitledWindowMask | NSClosableWindowMask | NSMiniaturizableWindowMask |
                          NSResizableWindowMask
                  backing:NSBackingStoreBuffered
                    defer:NO] autorelease];
  if ((self = [super initWithWindow:window]) == nil) {
    [view release];
    return nil;
  }
  MADE.fetch_add(1);
  _editView = view;
  _delegate = delegate;
  if ([delegate respondsToSelector:@selector(getPreferencesDictionary)])
    _preferences = [[delegate performSelector:@selector(getPreferencesDictionary)] retain];
  [window setReleasedWhenClosed:NO];
  [window setTitle:[view unitName]];
  [window setContentView:scroll_view_for(view, content)];
  [window setDelegate:self];
  if ([[_preferences objectForKey:@"floating_auview"] boolValue]) [window setLevel:NSFloatingWindowLevel];
  [window makeKeyAndOrderFront:nil];
  // The first value field takes the first typing, its text selected.
  if (NSTextField* first = [view firstValueField]) {
    [window makeFirstResponder:first];
    [first selectText:nil];
  }
  return self;
}

- (void)dealloc {
  [[self window] setDelegate:nil];
  if (_editView != nil) DESTROYED.fetch_add(1);  // one that was made
  [_editView release];
  [_preferences release];
  [super dealloc];
}

- (AUGenericView*)editView {
  return _editView;
}

// Closes the window when it is still open, then tells the delegate, once.
- (void)close {
  if (_closed) return;
  _closed = YES;
  NSWindow* window = [self window];
  [window setDelegate:nil];
  if (!_windowClosing) [super close];
  if ([_delegate respondsToSelector:@selector(audioUnitEditorClosed:)])
    [_delegate performSelector:@selector(audioUnitEditorClosed:) withObject:self];
}

// The close box, the window manager's close and Alt+W all end here.
- (void)windowWillClose:(NSNotification*)notification {
  _windowClosing = YES;  // the window closes itself: -close must not close it again
  [self close];
}

+ (long)controllersMade {
  return MADE.load();
}
+ (long)controllersDestroyed {
  return DESTROYED.load();
}

@end

namespace tlv::auwindow {

void open_generic_view_window(const std::shared_ptr<au::Unit>& unit) {
  AUGenericView* view = [[[AUGenericView alloc] initWithAudioUnit:&unit] autorelease];
  if ([view frame].size.height == 115) [view setFrameSize:NSMakeSize([view frame].size.width, 600)];
  NSScrollView* scroll = scroll_view_for(view, [view frame].size);
  NSWindow* window = [[NSWindow alloc] initWithContentRect:NSMakeRect(400, 800, [scroll frame].size.width,
                                                                      [scroll frame].size.height)
                                                 styleMask:NSTitledWindowMask | NSClosableWindowMask |
                                                           NSResizableWindowMask
                                                   backing:NSBackingStoreBuffered
                                                     defer:NO];
  // Released when closed (the window's default): it owns the view, and the
  // view its unit.
  [window makeKeyAndOrderFront:nil];
  [window setContentView:scroll];
  [window setOpaque:YES];
  [window setBackgroundColor:[NSColor colorWithCalibratedRed:0.2 green:0.5 blue:0.9 alpha:0.1]];
  [window setTitle:@"AU Generic View"];
  [window display];
}

}  // namespace tlv::auwindow
