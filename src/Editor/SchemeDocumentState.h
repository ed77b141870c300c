// What the editor's three source files share: its C++ state, the marks all
// editors share, the log lines it writes, and the text of a buffer as the
// core reads it.
// Thread: main.
#pragma once

#import <AppKit/AppKit.h>

#include <map>
#include <string>
#include <vector>

#include "CPPBridge/CPPBridge.h"
#include "Editor/Buffers.h"
#include "Editor/Completion.h"
#include "Editor/Expressions.h"
#include "Editor/Indentation.h"
#include "Editor/Keys.h"
#include "Editor/PlatformText.h"
#import "Editor/SchemeDocument.h"

namespace tlv::editor {

struct DocumentState {
  CompletionState completion;
  CapsKeys caps;
  // A key-down's characters as the platform gave them, typed on its key-up
  // when Caps Lock goes through (the key-up's own are unshifted). Retained.
  std::map<unsigned, NSString*> capsTyped;
  SpecialForms forms;
  // The shown text as mySelect reads it: copied from `unitsOf` (retained)
  // once, then kept equal to it edit by edit (the storage tells its
  // delegate, the editor, of each); copied again when it is another
  // storage or the lengths differ.
  std::u16string units;
  NSTextStorage* unitsOf = nil;
  // mySelect's search for the caret expression, from key to key.
  ExpressionSearch search;
  ~DocumentState() {
    [unitsOf release];
    for (auto& [key, s] : capsTyped) [s release];
  }
};

// The ten marks of every editor, for the run.
MarkTable& marks();

// Lines for the performer (the log window, else standard output) and the
// developer (the system log).
inline void log_error(NSString* text) { CPPBridge::append(CPPBridge::Style::error, utf8_of(text).c_str()); }
inline void log_notification(NSString* text) {
  CPPBridge::append(CPPBridge::Style::notification, utf8_of(text).c_str());
}
inline void system_log(NSString* text) { CPPBridge::systemLog(utf8_of(text).c_str()); }

// A preference colour, or `fallback` when it is missing or no colour.
NSColor* preference_colour(NSDictionary* preferences, NSString* key, NSColor* fallback);

// The font of the editor's text: Monaco where there is one, else its
// stand-in.
NSFont* editor_font(double size);

}  // namespace tlv::editor

// The editor's own methods the three files call on each other.
@interface SchemeDocument (Shared)
- (NSTextStorage*)shownStorage;
- (std::u16string)shownText;
// The shown text, kept from edit to edit; valid until the next edit.
- (const std::u16string&)shownUnits;
// Replaces a range through the view (asked first, one batch, didChangeText):
// NO when the view refused.
- (BOOL)replaceRange:(NSRange)range with:(NSString*)text attributes:(NSDictionary*)attributes;
- (void)showCaretAt:(NSUInteger)location;
- (void)showMessage:(NSString*)text;
- (NSMutableArray*)buffers;
- (void)selectProcessNamed:(NSString*)name;
@end
