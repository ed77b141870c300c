// The preferences window's controls and their values.
// Thread: main.
#import "Shell/PreferencesWindow.h"

#include <vector>

#import "Shell/TalvoroResources.h"

namespace {

NSString* const NUMBERS[] = {@"audio_frames", @"reaper_time", @"font_size", @"osc_port"};
NSString* const SWITCHES[] = {@"expr_highlight", @"floating_auview", @"reap_callbacks", @"audiounit_queue",
                              @"discovery", @"error_switch_buffer"};
NSString* const COLOUR_KEYS[] = {@"editor_bg",      @"editor_fg",      @"editor_hl",    @"editor_string",
                                 @"editor_comments", @"editor_number", @"editor_scheme_colour",
                                 @"editor_selection", @"eval_hl",      @"output_text",  @"error_fg",
                                 @"error_bg",        @"note_fg",       @"note_bg",      @"def_sym_colour"};

struct controls {
  NSForm* numbers = nil;
  std::vector<NSButton*> switches;
  std::vector<NSColorWell*> wells;
  NSTextView* keywords = nil;
  NSTextView* forms = nil;
} CONTROLS;

NSTextView* list_view(NSView* parent, NSRect frame, NSString* text) {
  NSScrollView* scroll = [[[NSScrollView alloc] initWithFrame:frame] autorelease];
  [scroll setHasVerticalScroller:YES];
  NSTextView* view =
      [[[NSTextView alloc] initWithFrame:NSMakeRect(0, 0, [scroll contentSize].width, [scroll contentSize].height)]
          autorelease];
  [view setString:text];
  [scroll setDocumentView:view];
  [parent addSubview:scroll];
  return view;
}

NSTextField* label(NSView* parent, NSRect frame, NSString* text) {
  NSTextField* l = [[[NSTextField alloc] initWithFrame:frame] autorelease];
  [l setStringValue:text];
  [l setEditable:NO];
  [l setBezeled:NO];
  [l setDrawsBackground:NO];
  [parent addSubview:l];
  return l;
}

NSButton* button(NSView* parent, NSRect frame, NSString* title, id target, SEL action) {
  NSButton* b = [[[NSButton alloc] initWithFrame:frame] autorelease];
  [b setTitle:title];
  [b setTarget:target];
  [b setAction:action];
  [parent addSubview:b];
  return b;
}

}  // namespace

namespace tlv::shell {

NSWindow* make_preferences_window(TalvoroResources* d) {
  NSDictionary* prefs = d->_preferences;
  NSWindow* w = [[NSWindow alloc] initWithContentRect:NSMakeRect(200, 150, 640, 520)
                                            styleMask:NSTitledWindowMask | NSClosableWindowMask
                                              backing:NSBackingStoreBuffered
                                                defer:NO];
  [w setTitle:@"Preferences"];
  [w setReleasedWhenClosed:NO];
  NSView* v = [w contentView];

  CONTROLS.numbers = [[[NSForm alloc] initWithFrame:NSMakeRect(20, 380, 260, 120)] autorelease];
  for (NSString* key : NUMBERS) {
    NSFormCell* cell = [CONTROLS.numbers addEntry:key];
    [cell setStringValue:[[prefs objectForKey:key] description] ?: @""];
  }
  [v addSubview:CONTROLS.numbers];

  CONTROLS.switches.clear();
  double y = 480;
  for (NSString* key : SWITCHES) {
    NSButton* b = [[[NSButton alloc] initWithFrame:NSMakeRect(320, y, 300, 20)] autorelease];
    [b setButtonType:NSSwitchButton];
    [b setTitle:key];
    [b setState:[[prefs objectForKey:key] boolValue] ? NSOnState : NSOffState];
    [v addSubview:b];
    CONTROLS.switches.push_back(b);
    y -= 22;
  }

  CONTROLS.wells.clear();
  int i = 0;
  for (NSString* key : COLOUR_KEYS) {
    const double x = 20 + (i % 3) * 205, row = 330 - (i / 3) * 28;
    NSColorWell* well = [[[NSColorWell alloc] initWithFrame:NSMakeRect(x, row, 40, 22)] autorelease];
    id c = [prefs objectForKey:key];
    if ([c isKindOfClass:[NSColor class]]) [well setColor:c];
    [v addSubview:well];
    label(v, NSMakeRect(x + 45, row, 155, 20), key);
    CONTROLS.wells.push_back(well);
    i++;
  }

  NSMutableString* keywords = [NSMutableString string];
  for (NSUInteger k = 0; k < [d->_scheme_keywords count]; k++)
    [keywords appendFormat:@"%@\n", [[d->_scheme_keywords objectAtIndex:k] objectForKey:@"name"]];
  NSMutableString* forms = [NSMutableString string];
  for (NSUInteger k = 0; k < [d->_specialforms count]; k++) {
    NSDictionary* e = [d->_specialforms objectAtIndex:k];
    [forms appendFormat:@"%@ %@\n", [e objectForKey:@"name"], [e objectForKey:@"tabwidth"]];
  }
  label(v, NSMakeRect(20, 180, 290, 18), @"Scheme keywords (one a line)");
  CONTROLS.keywords = list_view(v, NSMakeRect(20, 50, 290, 128), keywords);
  label(v, NSMakeRect(330, 180, 290, 18), @"Special forms (name and tab width)");
  CONTROLS.forms = list_view(v, NSMakeRect(330, 50, 290, 128), forms);

  // Return saves.
  [[button(v, NSMakeRect(530, 12, 90, 26), @"Save", d, @selector(closePreferences:)) cell] setKeyEquivalent:@"\r"];
  button(v, NSMakeRect(430, 12, 90, 26), @"Defaults", d, @selector(setDefaultPreferences:));
  return w;
}

void select_first_number() {
  if (CONTROLS.numbers != nil) [CONTROLS.numbers selectTextAtIndex:0];
}

void take_preferences_window_values(TalvoroResources* d) {
  if (CONTROLS.numbers == nil) return;
  // A field still being typed in gives its text to its cell first.
  NSWindow* w = [CONTROLS.numbers window];
  [w makeFirstResponder:w];
  NSMutableDictionary* prefs = d->_preferences;
  for (NSUInteger i = 0; i < 4; i++) {
    NSString* text = [[CONTROLS.numbers cellAtIndex:i] stringValue];
    NSNumber* n = i == 1   ? [NSNumber numberWithDouble:[text doubleValue]]
                  : i == 2 ? [NSNumber numberWithFloat:[text floatValue]]
                           : [NSNumber numberWithInt:[text intValue]];
    [prefs setObject:n forKey:NUMBERS[i]];
  }
  for (size_t i = 0; i < CONTROLS.switches.size(); i++)
    [prefs setObject:[NSNumber numberWithBool:[CONTROLS.switches[i] state] == NSOnState] forKey:SWITCHES[i]];
  for (size_t i = 0; i < CONTROLS.wells.size(); i++) [prefs setObject:[CONTROLS.wells[i] color] forKey:COLOUR_KEYS[i]];

  // Keywords that stay keep their own colours.
  NSMutableDictionary* old = [NSMutableDictionary dictionary];
  for (NSUInteger k = 0; k < [d->_scheme_keywords count]; k++) {
    NSDictionary* e = [d->_scheme_keywords objectAtIndex:k];
    if ([e objectForKey:@"name"]) [old setObject:e forKey:[e objectForKey:@"name"]];
  }
  NSMutableArray* keywords = [NSMutableArray array];
  NSArray* lines = [[CONTROLS.keywords string] componentsSeparatedByString:@"\n"];
  for (NSUInteger k = 0; k < [lines count]; k++) {
    NSString* name = [[lines objectAtIndex:k]
        stringByTrimmingCharactersInSet:[NSCharacterSet whitespaceAndNewlineCharacterSet]];
    if ([name length] == 0) continue;
    NSDictionary* e = [old objectForKey:name];
    [keywords addObject:e ? [[e mutableCopy] autorelease] : [NSMutableDictionary dictionaryWithObject:name
                                                                                              forKey:@"name"]];
  }
  [d->_scheme_keywords release];
  d->_scheme_keywords = [keywords retain];

  NSMutableArray* forms = [NSMutableArray array];
  lines = [[CONTROLS.forms string] componentsSeparatedByString:@"\n"];
  for (NSUInteger k = 0; k < [lines count]; k++) {
    NSArray* words = [[[lines objectAtIndex:k]
        stringByTrimmingCharactersInSet:[NSCharacterSet whitespaceAndNewlineCharacterSet]]
        componentsSeparatedByString:@" "];
    if ([words count] == 0 || [[words objectAtIndex:0] length] == 0) continue;
    const int width = [words count] > 1 ? [[words lastObject] intValue] : 2;
    [forms addObject:[NSMutableDictionary dictionaryWithObjectsAndKeys:[words objectAtIndex:0], @"name",
                                                                       [NSNumber numberWithInt:width], @"tabwidth",
                                                                       nil]];
  }
  [d->_specialforms release];
  d->_specialforms = [forms retain];
}

}  // namespace tlv::shell
