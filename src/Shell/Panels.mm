// The delegate's panels, built in code: "New Process" and "Connect to
// Process" (made once, then brought back) and "Triggers" (empty, made anew
// each time); and the small requests of menus, panels and natives:
// windows by their names, restart, the end of full screen, the MIDI
// callback object and the iChat Theater view, which has no use here.
// Thread: main.
#import "Shell/TalvoroResources.h"

#include <string>

#include "CPPBridge/CPPBridge.h"
#include "scheme/scheme_hooks.h"

// A category is reached by no symbol: this one is named to the linker.
extern "C" const int tlv_shell_panels = 0;

namespace {

NSPanel* make_panel(NSString* title, double width, double height) {
  NSPanel* panel = [[NSPanel alloc] initWithContentRect:NSMakeRect(300, 400, width, height)
                                              styleMask:NSTitledWindowMask | NSClosableWindowMask
                                                backing:NSBackingStoreBuffered
                                                  defer:NO];
  [panel setTitle:title];
  return panel;
}

NSButton* panel_button(NSView* parent, NSRect frame, NSString* title, id target, SEL action) {
  NSButton* b = [[[NSButton alloc] initWithFrame:frame] autorelease];
  [b setTitle:title];
  [b setTarget:target];
  [b setAction:action];
  [parent addSubview:b];
  return b;
}

// A panel of a form (the first subview of the content, so the buttons'
// superview leads to it) and its Cancel and default buttons.
NSPanel* form_panel(NSString* title, NSArray* entries, NSArray* values, NSString* action, SEL selector, id target) {
  const double rows = double([entries count]);
  NSPanel* panel = make_panel(title, 340, 60 + 28 * rows);
  [panel setReleasedWhenClosed:NO];
  NSView* content = [panel contentView];
  NSForm* form = [[[NSForm alloc] initWithFrame:NSMakeRect(20, 50, 300, 28 * rows)] autorelease];
  for (NSUInteger i = 0; i < [entries count]; i++)
    [[form addEntry:[entries objectAtIndex:i]] setStringValue:[values objectAtIndex:i]];
  [form sizeToCells];
  [form setFrameSize:NSMakeSize(300, [form frame].size.height)];
  [content addSubview:form];
  panel_button(content, NSMakeRect(130, 12, 90, 26), @"Cancel", target, @selector(cancelWindow:));
  NSButton* go = panel_button(content, NSMakeRect(230, 12, 90, 26), action, target, selector);
  [go setKeyEquivalent:@"\r"];
  return panel;
}

// The first field focused, the panel in front.
void present(NSPanel* panel) {
  [panel makeKeyAndOrderFront:nil];
  NSView* first = [[[panel contentView] subviews] objectAtIndex:0];
  if ([first isKindOfClass:[NSForm class]]) [(NSForm*)first selectTextAtIndex:0];
}

bool headless(TalvoroResources* d, const char* what) {
  if ([d windowed]) return false;
  CPPBridge::error((std::string(what) + ": no window system here (running headless)").c_str());
  return true;
}

}  // namespace

@implementation TalvoroResources (Panels)

- (void)openNewProcessPanel:(id)sender {
  if (headless(self, "New Process")) return;
  if (newProcessPanel == nil)
    newProcessPanel = form_panel(@"New Process", [NSArray arrayWithObjects:@"Name", @"Port", nil],
                                 [NSArray arrayWithObjects:@"", @"", nil], @"Create", @selector(newProcess:), self);
  present(newProcessPanel);
}

// The panel only asks: a placeholder registry entry comes with the
// connection it stands for (ReplList::connect), never with the panel.
- (void)openConnectToProcessPanel:(id)sender {
  if (headless(self, "Connect to Process")) return;
  if (connectToProcessPanel == nil)
    connectToProcessPanel =
        form_panel(@"Connect to Process", [NSArray arrayWithObjects:@"Name", @"Host", @"Port", nil],
                   [NSArray arrayWithObjects:@"", @"localhost", @"", nil], @"Connect", @selector(connectToProcess:),
                   self);
  present(connectToProcessPanel);
}

- (void)openTriggerPanel:(id)sender {
  if (headless(self, "Triggers")) return;
  NSPanel* panel = make_panel(@"Triggers", 340, 200);
  [panel setReleasedWhenClosed:YES];
  [panel makeKeyAndOrderFront:nil];
}

- (void)cancelWindow:(id)sender {
  if ([sender respondsToSelector:@selector(window)]) [[sender window] close];
}

- (BOOL)loadNibFileInMainThread:(id)name {
  struct nib {
    NSString* name;
    SEL open;
  };
  const nib nibs[] = {{@"LogView", @selector(openLogView:)},
                      {@"EditorWindow", @selector(newEditor:)},
                      {@"Preferences", @selector(openPreferences:)},
                      {@"NewProcessPanel", @selector(openNewProcessPanel:)},
                      {@"ConnectProcessPanel", @selector(openConnectToProcessPanel:)},
                      {@"TriggerPanel", @selector(openTriggerPanel:)}};
  for (const nib& n : nibs)
    if ([name isKindOfClass:[NSString class]] && [name isEqualToString:n.name]) {
      if (headless(self, [n.name UTF8String])) return NO;
      [self performSelector:n.open withObject:nil];
      return YES;
    }
  NSString* text = [NSString
      stringWithFormat:@"No window named \"%@\": LogView, EditorWindow, Preferences, NewProcessPanel, "
                       @"ConnectProcessPanel or TriggerPanel",
                       [name description]];
  CPPBridge::error([text UTF8String]);
  return NO;
}

- (void)restart:(id)sender {
  CPPBridge::notification("Sorry ... the restarting is currently disabled. You'll have to quit and restart the App :(");
}

- (void)cancelFullScreenMode:(id)sender {
  NSArray* windows = NSApp != nil ? [NSApp windows] : nil;
  for (NSUInteger i = 0; i < [windows count]; i++) {
    NSWindow* w = [windows objectAtIndex:i];
    if ([w level] == tlv::shell::FULL_SCREEN_WINDOW_LEVEL && [[w contentView] respondsToSelector:@selector(close)])
      [[w contentView] performSelector:@selector(close)];
  }
  CPPBridge::notification("Close FullScreen Windows");
}

- (void)setMIDICallback:(id)callback {
  if (callback == _midi_callback) return;
  [_midi_callback release];
  _midi_callback = [callback retain];
}

- (void)midiMessage:(id)message {
  if ([_midi_callback respondsToSelector:@selector(midiMessage:)])
    [_midi_callback performSelector:@selector(midiMessage:) withObject:message];
}

// Kept (not retained) for nothing: no iChat Theater, so no state to follow
// and no output device to switch.
- (void)_setIChatTheatreView:(id)view {
  ichatView = view;
  CPPBridge::error("iChat Theater is not available on this platform");
}

- (NSWindow*)newProcessPanel {
  return newProcessPanel;
}
- (NSWindow*)connectToProcessPanel {
  return connectToProcessPanel;
}

@end
