// The preferences archive: reading it (an unreadable, foreign or wrongly
// typed file is one error line and the defaults), the defaults and the
// migrations to version 2.5, writing it as an XML keyed archive, the reset,
// and the keyword and special-form tables the editor reads.
// Thread: main (the tables: any thread that holds the delegate's lists
// unchanged, which only the preferences window changes).
#import "Shell/TalvoroResources.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "CPPBridge/CPPBridge.h"
#include "ObjCBridge/ObjCTry.h"
#include "Shell/PreferencesWindow.h"
#include "Shell/ShellRules.h"
#include "scheme/scheme_hooks.h"

namespace {

NSString* const KEYS[] = {@"preferences_version_key", @"scheme_keywords_key", @"zolt_keywords_key",
                          @"specialforms_key", @"preferences_key", @"window_size_key"};

struct colour_row {
  NSString* key;
  double light[4];
  double dark[4];
};
const colour_row COLOURS[] = {
    {@"editor_bg", {0.95, 0.95, 0.95, 0.99}, {0.02, 0.02, 0.05, 0.99}},
    {@"editor_fg", {0, 0, 0.4, 1}, {0.8, 0.75, 0.5, 1}},
    {@"editor_hl", {0.85, 0.85, 1, 1}, {0.2, 0, 0.1, 1}},
    {@"editor_string", {0.5, 0, 1, 1}, {0.5, 0, 1, 1}},
    {@"editor_comments", {0, 0.4, 0.1, 1}, {0.5, 0, 0.25, 1}},
    {@"editor_number", {0, 0, 1, 1}, {0.4, 0.4, 1, 1}},
    {@"editor_scheme_colour", {0.6, 0, 0, 1}, {0.8, 0, 0, 1}},
    {@"editor_selection", {0.8, 0.7, 0.8, 1}, {0.17, 0.17, 0.17, 1}},
    {@"eval_hl", {0.9, 0.9, 0.8, 1}, {0.2, 0.2, 0.1, 1}},
    {@"output_text", {0.7, 0.8, 0.9, 1}, {0.4, 0.45, 0.5, 1}},
    {@"error_fg", {0.9, 0.2, 0.2, 1}, {1, 0, 0, 1}},
    {@"error_bg", {0.8, 0.8, 1, 1}, {0.2, 0, 0.1, 1}},
    {@"note_fg", {0.9, 0.2, 0.2, 1}, {1, 0.5, 0, 1}},
    {@"note_bg", {1, 1, 0.8, 1}, {0.02, 0.02, 0.05, 1}},
    {@"def_sym_colour", {0.7, 0.3, 0, 1}, {1, 0.5, 0, 1}},
};

NSColor* rgba(const double c[4]) { return [NSColor colorWithDeviceRed:c[0] green:c[1] blue:c[2] alpha:c[3]]; }

// The settings that are not colours, with their defaults; "discovery" and
// "error_switch_buffer" are the 2.399 migration's to set.
NSDictionary* plain_defaults() {
  return [NSDictionary dictionaryWithObjectsAndKeys:[NSNumber numberWithBool:YES], @"expr_highlight",
                                                    [NSNumber numberWithBool:NO], @"floating_auview",
                                                    [NSNumber numberWithInt:256], @"audio_frames",
                                                    [NSNumber numberWithDouble:3.25], @"reaper_time",
                                                    [NSNumber numberWithBool:NO], @"reap_callbacks",
                                                    [NSNumber numberWithBool:YES], @"audiounit_queue",
                                                    [NSNumber numberWithFloat:12.0f], @"font_size",
                                                    [NSNumber numberWithInt:7009], @"osc_port", nil];
}

// What each known setting must hold when a file has it.
Class setting_class(NSString* key) {
  for (const colour_row& c : COLOURS)
    if ([key isEqualToString:c.key]) return [NSColor class];
  if ([key isEqualToString:@"editor_zolt_colour"]) return [NSColor class];
  if ([key isEqualToString:@"editor_bounds"] || [key isEqualToString:@"log_bounds"]) return [NSString class];
  if ([plain_defaults() objectForKey:key] != nil || [key isEqualToString:@"discovery"] ||
      [key isEqualToString:@"error_switch_buffer"] || [key isEqualToString:@"dark_colourset"] ||
      [key isEqualToString:@"light_colourset"])
    return [NSNumber class];
  return Nil;
}

NSMutableArray* entries(const std::string& text, NSString* key, id value) {
  NSMutableArray* list = [NSMutableArray array];
  for (const std::string& w : tlv::shell::split_at_spaces(text)) {
    NSMutableDictionary* e = [NSMutableDictionary dictionaryWithObject:[NSString stringWithUTF8String:w.c_str()]
                                                                forKey:@"name"];
    if (key != nil) [e setObject:value forKey:key];
    [list addObject:e];
  }
  return list;
}

BOOL array_of_dictionaries(id v) {
  if (![v isKindOfClass:[NSArray class]]) return NO;
  for (NSUInteger i = 0; i < [v count]; i++)
    if (![[v objectAtIndex:i] isKindOfClass:[NSDictionary class]]) return NO;
  return YES;
}

// Why the six decoded values cannot be the preferences, or nil.
NSString* wrong_types(id const values[6]) {
  if (values[0] && ![values[0] isKindOfClass:[NSNumber class]]) return @"the version is no number";
  for (int i = 1; i <= 3; i++)
    if (values[i] && !array_of_dictionaries(values[i])) return [NSString stringWithFormat:@"%@ is no list", KEYS[i]];
  if (values[4]) {
    if (![values[4] isKindOfClass:[NSDictionary class]]) return @"the settings are no dictionary";
    NSEnumerator* e = [values[4] keyEnumerator];
    for (id key; (key = [e nextObject]) != nil;) {
      Class wanted = [key isKindOfClass:[NSString class]] ? setting_class(key) : Nil;
      if (wanted != Nil && ![[values[4] objectForKey:key] isKindOfClass:wanted])
        return [NSString stringWithFormat:@"the setting %@ has the wrong type", key];
    }
  }
  if (values[5]) {
    if (![values[5] isKindOfClass:[NSArray class]] || [values[5] count] != 2) return @"the window sizes are no pair";
    for (int i = 0; i < 2; i++)
      if (![[values[5] objectAtIndex:i] isKindOfClass:[NSString class]]) return @"a window size is no rectangle";
  }
  for (int i = 0; i < 6; i++)
    if (values[i]) return nil;
  return @"it holds none of the preferences";
}

double screen_height(BOOL windowed) {
  if (windowed && [NSScreen mainScreen] != nil) return [[NSScreen mainScreen] frame].size.height;
  return tlv::shell::HEADLESS_SCREEN_HEIGHT;
}

NSString* rect_text(const tlv::shell::Rect& r) {
  return NSStringFromRect(NSMakeRect(r.x, r.y, r.width, r.height));
}

}  // namespace

// A category is reached by no symbol: this one is named to the linker.
extern "C" const int tlv_shell_preferences = 0;

@implementation TalvoroResources (Preferences)

- (NSString*)pathToFile {
  return [[NSString stringWithUTF8String:state_->options.process.userLibrary().c_str()]
      stringByAppendingPathComponent:@"talvoro.plist"];
}

- (void)loadFromFile:(NSString*)path {
  NSData* data = [NSData dataWithContentsOfFile:path];
  NSString* source = path;
  if (data == nil) {
    source = [[NSString stringWithUTF8String:state_->options.resources.c_str()]
        stringByAppendingPathComponent:@"talvoro.plist"];
    data = [NSData dataWithContentsOfFile:source];
  }
  if (data == nil) return;
  id values[6] = {nil, nil, nil, nil, nil, nil};
  NSString* problem = nil;
  try {
    tlv::objc_try([&] {
      NSKeyedUnarchiver* u = [[[NSKeyedUnarchiver alloc] initForReadingWithData:data] autorelease];
      if (u == nil) return;
      for (int i = 0; i < 6; i++) values[i] = [u decodeObjectForKey:KEYS[i]];
      [u finishDecoding];
    });
    problem = wrong_types(values);
  } catch (const std::exception& e) {
    problem = [NSString stringWithFormat:@"it is no preferences archive (%s)", e.what()];
  }
  if (problem != nil) {
    NSString* line = [NSString stringWithFormat:@"The preferences file %@ cannot be used: %@. The defaults apply.",
                                                source, problem];
    CPPBridge::error([line UTF8String]);
    return;
  }
  _preferences_version = [values[0] retain];
  _scheme_keywords = [values[1] mutableCopy];
  _zolt_keywords = [values[2] mutableCopy];
  _specialforms = [values[3] mutableCopy];
  _preferences = [values[4] mutableCopy];
  _my_window_sizes = [values[5] copy];
}

- (void)fillDefaultsAndMigrate {
  using namespace tlv::shell;
  if (_scheme_keywords == nil) {
    scheme_system_log("SET SCHEME KEYWORDS TO DEFAULT");
    _scheme_keywords = [entries(DEFAULT_SCHEME_KEYWORDS, nil, nil) retain];
  }
  if (_zolt_keywords == nil) _zolt_keywords = [entries(default_zolt_keywords(), nil, nil) retain];
  if (_specialforms == nil)
    _specialforms = [entries(DEFAULT_SPECIAL_FORMS, @"tabwidth", [NSNumber numberWithInt:2]) retain];
  if (_my_window_sizes == nil || [_preferences objectForKey:@"editor_bounds"] == nil ||
      [_preferences objectForKey:@"log_bounds"] == nil) {
    [_my_window_sizes release];
    _my_window_sizes = [[NSArray alloc]
        initWithObjects:rect_text(default_editor_frame(screen_height([self windowed]))), rect_text(default_log_frame()),
                        nil];
  }
  // A stored dictionary lacking keys takes their defaults too, all but the
  // two the migration sets.
  if (_preferences == nil) _preferences = [[NSMutableDictionary alloc] init];
  for (const colour_row& c : COLOURS)
    if ([_preferences objectForKey:c.key] == nil) [_preferences setObject:rgba(c.light) forKey:c.key];
  NSDictionary* plain = plain_defaults();
  NSEnumerator* e = [plain keyEnumerator];
  for (id key; (key = [e nextObject]) != nil;)
    if ([_preferences objectForKey:key] == nil) [_preferences setObject:[plain objectForKey:key] forKey:key];
  if ([[_preferences objectForKey:@"dark_colourset"] boolValue])
    for (const colour_row& c : COLOURS) [_preferences setObject:rgba(c.dark) forKey:c.key];
  if ([[_preferences objectForKey:@"light_colourset"] boolValue])
    for (const colour_row& c : COLOURS) [_preferences setObject:rgba(c.light) forKey:c.key];

  const Migrations m = migrations_for(_preferences_version ? [_preferences_version floatValue] : 0.0f);
  if (m.reaper) {
    [_preferences setObject:[NSNumber numberWithDouble:3.25] forKey:@"reaper_time"];
    [_preferences setObject:[NSNumber numberWithBool:NO] forKey:@"reap_callbacks"];
  }
  if (m.frames) [_preferences setObject:[NSNumber numberWithInt:256] forKey:@"audio_frames"];
  if (m.queue) {
    [_preferences setObject:[NSNumber numberWithBool:YES] forKey:@"audiounit_queue"];
    [_preferences setObject:[NSNumber numberWithBool:NO] forKey:@"discovery"];
    [_preferences setObject:[NSNumber numberWithBool:YES] forKey:@"error_switch_buffer"];
  }
  if (m.specialForms) {
    [_specialforms release];
    _specialforms = [entries(MIGRATION_SPECIAL_FORMS, @"tabwidth", [NSNumber numberWithInt:2]) retain];
    scheme_system_log("SET SPECIAL FORMS TO DEFAULT");
  }
  [_preferences_version release];
  _preferences_version = [[NSNumber numberWithFloat:PREFERENCES_VERSION] retain];
}

- (void)saveToFile:(NSString*)path {
  NSRect editor = NSRectFromString([_my_window_sizes objectAtIndex:0]);
  NSRect log = NSRectFromString([_my_window_sizes objectAtIndex:1]);
  if ([self windowed]) {
    NSArray* windows = [NSApp windows];
    for (NSUInteger i = 0; i < [windows count]; i++) {
      NSWindow* w = [windows objectAtIndex:i];
      if ([[w title] hasPrefix:@"Editor"])
        editor = [w frame];
      else if ([[w title] hasPrefix:@"Log"])
        log = [w frame];
    }
  }
  [_my_window_sizes release];
  _my_window_sizes = [[NSArray alloc] initWithObjects:NSStringFromRect(editor), NSStringFromRect(log), nil];
  NSMutableData* data = [NSMutableData data];
  NSKeyedArchiver* a = [[NSKeyedArchiver alloc] initForWritingWithMutableData:data];
  [a setOutputFormat:NSPropertyListXMLFormat_v1_0];
  id values[6] = {_preferences_version, _scheme_keywords, _zolt_keywords, _specialforms, _preferences,
                  _my_window_sizes};
  for (int i = 0; i < 6; i++) [a encodeObject:values[i] forKey:KEYS[i]];
  [a finishEncoding];
  [a release];
  // The folder is made when there is something to keep in it, not when
  // the file is only looked for.
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path([path UTF8String]).parent_path(), ec);
  [data writeToFile:path atomically:YES];
}

- (void)openPreferences:(id)sender {
  if (prefsWindow == nil) {
    [[NSColorPanel sharedColorPanel] setShowsAlpha:YES];
    prefsWindow = tlv::shell::make_preferences_window(self);
  }
  [prefsWindow makeKeyAndOrderFront:nil];
  tlv::shell::select_first_number();
}

- (void)closePreferences:(id)sender {
  tlv::shell::take_preferences_window_values(self);
  [self saveToFile:[self pathToFile]];
}

- (void)setDefaultPreferences:(id)sender {
  NSString* file = [self pathToFile];
  NSString* old = [file stringByAppendingString:@".old"];
  NSFileManager* fm = [NSFileManager defaultManager];
  [fm removeFileAtPath:old handler:nil];
  [fm movePath:file toPath:old handler:nil];
}

- (NSDictionary*)getPreferencesDictionary {
  return [[_preferences copy] autorelease];
}

- (NSDictionary*)getKeywordsDictionary {
  NSColor* fallback = [_preferences objectForKey:@"editor_scheme_colour"];
  if (![fallback isKindOfClass:[NSColor class]]) {
    fallback = [NSColor colorWithDeviceRed:0.6 green:0 blue:0 alpha:1];
    CPPBridge::notification("error in get keywords dict. colour");
  }
  NSMutableDictionary* table = [NSMutableDictionary dictionary];
  for (NSUInteger i = 0; i < [_scheme_keywords count]; i++) {
    NSDictionary* entry = [_scheme_keywords objectAtIndex:i];
    NSString* name = [entry objectForKey:@"name"];
    if (![name isKindOfClass:[NSString class]]) {
      CPPBridge::notification("error in get keywords dict. name");
      continue;
    }
    id colour = fallback;
    if (NSData* data = [entry objectForKey:@"colour"]) {
      id decoded = nil;
      try {
        tlv::objc_try([&] { decoded = [NSUnarchiver unarchiveObjectWithData:data]; });
      } catch (const std::exception&) {
        decoded = nil;
      }
      // A colour that does not decode takes the default, so every name has one.
      if ([decoded isKindOfClass:[NSColor class]])
        colour = decoded;
      else
        CPPBridge::notification("error in get keywords dict. obj");
    }
    [table setObject:colour forKey:name];
  }
  return table;
}

- (NSDictionary*)getSpecialFormsDictionary {
  NSMutableDictionary* table = [NSMutableDictionary dictionary];
  for (NSUInteger i = 0; i < [_specialforms count]; i++) {
    NSDictionary* entry = [_specialforms objectAtIndex:i];
    id name = [entry objectForKey:@"name"], width = [entry objectForKey:@"tabwidth"];
    if (name != nil && width != nil) [table setObject:width forKey:name];
  }
  return table;
}

@end
