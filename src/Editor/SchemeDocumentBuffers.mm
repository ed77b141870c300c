// Buffers, marks, files, keys, the mouse and the clipboard, and the
// replacement of text that Scheme code asks for.
// Thread: main.
#import "Editor/SchemeDocument.h"

#import <objc/runtime.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "Editor/Buffers.h"
#include "Editor/Expressions.h"
#include "Editor/Files.h"
#include "Editor/Keys.h"
#import "Editor/SchemeDocumentState.h"
#include "ObjCBridge/ObjCTry.h"
#include "SchemeInterface/SchemeInterface.h"
#import "Shell/TalvoroResources.h"
#import "Shell/TextStoreContainer.h"

namespace {

using namespace tlv::editor;

bool is_side_arrow(NSEvent* e) {
  NSString* c = [e charactersIgnoringModifiers];
  if ([c length] != 1) return false;
  const unichar u = [c characterAtIndex:0];
  return u == NSLeftArrowFunctionKey || u == NSRightArrowFunctionKey;
}

// A Caps Lock key's text as a silent evaluation of the primary process.
void send_to_primary(const std::string& text) {
  try {
    tlv::SchemeInterface::I(0)->createSchemeTask(new std::string(text), "MIDI TASK", tlv::EVAL_SILENT);
  } catch (const tlv::SchemeInterfaceLookupError&) {
    CPPBridge::systemLog(("No primary process for the Caps Lock text " + text).c_str());
  }
}

// Platform exceptions in the event handlers become a system log line.
template <typename F>
void catching(NSString* prefix, F&& body) {
  try {
    tlv::objc_try(std::forward<F>(body));
  } catch (const tlv::PlatformException& e) {
    system_log([prefix stringByAppendingString:ns_utf8(e.what())]);
  }
}

// Open and save report exceptions to the log window.
template <typename F>
void reporting(F&& body) {
  try {
    tlv::objc_try(std::forward<F>(body));
  } catch (const tlv::PlatformException& e) {
    log_error(ns_utf8(std::string(e.what()) + "\n"));
  }
}

std::vector<ColourSpan> colour_spans(NSTextStorage* text) {
  std::vector<ColourSpan> spans;
  const NSUInteger n = [text length];
  for (NSUInteger at = 0; at < n;) {
    NSRange run;
    NSColor* c = [text attribute:NSForegroundColorAttributeName atIndex:at effectiveRange:&run];
    if (run.length == 0) break;
    NSColor* rgb = [c colorUsingColorSpaceName:NSDeviceRGBColorSpace];
    if (rgb != nil)
      spans.push_back({range_of(run), static_cast<int>([rgb redComponent] * 255 + 0.5),
                       static_cast<int>([rgb greenComponent] * 255 + 0.5),
                       static_cast<int>([rgb blueComponent] * 255 + 0.5)});
    at = NSMaxRange(run);
  }
  return spans;
}

void mark_imp(id self, SEL cmd, id sender);

}  // namespace

@interface SchemeDocument (BuffersPrivate)
- (void)platformKeyDown:(NSEvent*)event;
- (void)platformMouseDown:(NSEvent*)event;
- (void)markAction:(const MarkAction&)action;
- (void)saveAlwaysAsking:(BOOL)ask;
- (void)openPaths:(id)sender;
@end

namespace {
void mark_imp(id self, SEL cmd, id sender) {
  if (auto action = mark_action(sel_getName(cmd))) [static_cast<SchemeDocument*>(self) markAction:*action];
}
}  // namespace

// A category is reached by no symbol: this one is named to the linker.
extern "C" const int tlv_editor_buffers = 0;

@implementation SchemeDocument (Buffers)

// ---- showing, adding and removing buffers ------------------------------------------

- (void)changeTextStore:(int)index {
  NSMutableArray* buffers = [self buffers];
  if (index < 0 || static_cast<NSUInteger>(index) >= [buffers count]) {
    system_log([NSString stringWithFormat:@"BUFFER INDEX OUT OF BOUNDS %d", index]);
    return;
  }
  [_buffer setLocation:static_cast<int>([self selectedRange].location)];
  [[_lm textStorage] removeLayoutManager:_lm];
  [_buffer release];
  _buffer = [[buffers objectAtIndex:static_cast<NSUInteger>(index)] retain];
  _buffer_number = index;
  [[_buffer text] setDelegate:self];
  [[_buffer text] addLayoutManager:_lm];

  [_editor_window setTitle:[NSString stringWithFormat:@"Editor - %@", [_buffer name]]];
  [_bufferView reloadData];
  [_bufferView selectRow:index byExtendingSelection:NO];
  [self selectProcessNamed:[_buffer processname]];

  [self setTypingAttributes:_textAttrs];
  [self showCaretAt:static_cast<NSUInteger>(std::max(0, [_buffer getLocation]))];
  [_editor_window makeFirstResponder:self];
  [[self undoManager] removeAllActions];
  [self setNeedsDisplay:YES];
}

- (void)changeTextStorage:(id)sender {
  const NSInteger row = [_bufferView clickedRow];
  if (row >= 0 && _buffer != nil) [self changeTextStore:static_cast<int>(row)];
}

- (void)TLV_nextBuffer:(id)sender {
  [self changeTextStore:_buffer_number + 1];
}
- (void)TLV_previousBuffer:(id)sender {
  [self changeTextStore:_buffer_number - 1];
}

- (void)addBuffer:(id)sender {
  NSMutableArray* buffers = [self buffers];
  TextStoreContainer* b = [[TextStoreContainer alloc] init];
  [_resources willChangeValueForKey:@"vardict"];
  [buffers addObject:b];
  [_resources didChangeValueForKey:@"vardict"];
  [b release];
  [self changeTextStore:static_cast<int>([buffers count]) - 1];
}

// The last buffer stays: the editor always shows one, and the marks and the
// buffer natives always have one.
- (void)removeBuffer:(id)sender {
  NSMutableArray* buffers = [self buffers];
  const auto removal = plan_removal([buffers count], static_cast<size_t>(_buffer_number));
  if (!removal) {
    log_notification(@"The only buffer is kept: the editor always shows one\n");
    return;
  }
  [[_buffer retain] autorelease];
  [_resources willChangeValueForKey:@"vardict"];
  [buffers removeObjectAtIndex:removal->removed];
  [_resources didChangeValueForKey:@"vardict"];
  marks().bufferRemoved(removal->removed);
  [self changeTextStore:static_cast<int>(removal->shownAfter)];
}

// The buffer table's rows: the buffers' names.
- (NSInteger)numberOfRowsInTableView:(NSTableView*)table {
  return static_cast<NSInteger>([[self buffers] count]);
}
- (id)tableView:(NSTableView*)table objectValueForTableColumn:(NSTableColumn*)column row:(NSInteger)row {
  NSMutableArray* buffers = [self buffers];
  return row >= 0 && static_cast<NSUInteger>(row) < [buffers count] ? [[buffers objectAtIndex:row] name] : nil;
}

// ---- marks ---------------------------------------------------------------------------------

+ (BOOL)resolveInstanceMethod:(SEL)selector {
  if (mark_action(sel_getName(selector))) {
    class_addMethod(self, selector, reinterpret_cast<IMP>(reinterpret_cast<void (*)()>(mark_imp)), "v@:@");
    return YES;
  }
  return [super resolveInstanceMethod:selector];
}

- (void)markAction:(const MarkAction&)action {
  const Mark m = marks().get(action.mark);
  NSMutableArray* buffers = [self buffers];
  switch (action.kind) {
    case MarkAction::Kind::set:
      marks().set(action.mark, {static_cast<size_t>(_buffer_number), [self selectedRange].location});
      return;
    case MarkAction::Kind::move:
      [self changeTextStore:static_cast<int>(m.buffer)];
      [self showCaretAt:m.location];
      return;
    case MarkAction::Kind::evaluate: {
      if (m.buffer >= [buffers count]) return;
      const std::u16string t =
          units_of([[static_cast<TextStoreContainer*>([buffers objectAtIndex:m.buffer]) text] string]);
      const Range r = outer_expression_at(t, m.location);
      if (r.found())
        [_resources writeString:ns_string(Text(t).substr(r.location, r.length)) toRepl:activeSchemeInterpreter];
      return;
    }
  }
}

// ---- files ------------------------------------------------------------------------------------

- (void)open:(id)sender {
  reporting([&] { [self openPaths:sender]; });
}

- (void)openPaths:(id)sender {
  if (_resources == nil) {
    log_error(@"Error loading file: Bad resources\n");
    return;
  }
  NSArray* paths = [sender isKindOfClass:[NSArray class]] ? sender : nil;
  if (paths == nil) {
    NSOpenPanel* panel = [NSOpenPanel openPanel];
    [panel setAllowsMultipleSelection:YES];
    if ([panel runModal] != NSOKButton) return;
    paths = [panel filenames];
  }
  NSMutableArray* buffers = [self buffers];
  NSString* last = nil;
  for (NSUInteger i = 0; i < [paths count]; i++) {
    NSString* path = [paths objectAtIndex:i];
    if (![path isKindOfClass:[NSString class]]) continue;
    BOOL open = NO;
    for (NSUInteger b = 0; b < [buffers count] && !open; b++) open = [[[buffers objectAtIndex:b] fileName] isEqualToString:path];
    if (open) {
      system_log(@"File already open");
      last = path;
      continue;
    }
    system_log([NSString stringWithFormat:@"LOAD %@", path]);
    NSData* data = [NSData dataWithContentsOfFile:path];
    if (data == nil) {
      log_error([NSString stringWithFormat:@"Error loading file: %@ cannot be read\n", path]);
      continue;
    }
    const std::u16string text =
        decode_file_text(std::string(static_cast<const char*>([data bytes]), [data length]));
    TextStoreContainer* b = [[[TextStoreContainer alloc] init] autorelease];
    [b setFileName:path];
    [b setName:[path lastPathComponent]];
    [b setTextDelegate:self];
    NSTextStorage* storage = [b text];
    [storage beginEditing];
    [storage replaceCharactersInRange:NSMakeRange(0, 0) withString:ns_string(text)];
    [storage setAttributes:_textAttrs range:NSMakeRange(0, [storage length])];
    [storage endEditing];
    [self syntaxColourText:storage range:NSMakeRange(0, [storage length])];
    [_resources willChangeValueForKey:@"vardict"];
    [buffers addObject:b];
    [_resources didChangeValueForKey:@"vardict"];
    last = path;
  }
  if (last == nil) return;
  NSUInteger found = NSNotFound;
  for (NSUInteger b = 0; b < [buffers count] && found == NSNotFound; b++)
    if ([[[buffers objectAtIndex:b] fileName] isEqualToString:last]) found = b;
  if (found == NSNotFound) {
    system_log(@"No existing file buffer");
    return;
  }
  system_log([NSString stringWithFormat:@"Existing file buffer at location %d", static_cast<int>(found)]);
  if (_bufferView == nil) log_error(@"Bad buffer view\n");
  if (_editor_window == nil) log_error(@"Bad editor window\n");
  [[buffers objectAtIndex:found] setLocation:0];
  [self changeTextStore:static_cast<int>(found)];
}

- (void)save:(id)sender {
  reporting([&] { [self saveAlwaysAsking:NO]; });
}
- (void)saveAs:(id)sender {
  reporting([&] { [self saveAlwaysAsking:YES]; });
}

// Plain text is written as UTF-8 (ASCII text as it was), whole or not at
// all; success is reported only for a write that took place.
- (void)saveAlwaysAsking:(BOOL)ask {
  if (_buffer == nil) {
    log_error(@"Error saving file: no valid _buffer\n");
    return;
  }
  NSString* path = [_buffer fileName];
  if (ask || [path isEqualToString:@"No Name"]) {
    NSSavePanel* panel = [NSSavePanel savePanel];
    if ([panel runModal] != NSOKButton) return;
    path = [panel filename];
  }
  if ([path length] == 0) {
    log_error(@"Error saving file: bad fName\n");
    return;
  }
  if (_editor_window == nil) {
    log_error(@"Error saving file: bad _editor_window\n");
    return;
  }
  system_log([NSString stringWithFormat:@"Saving file ... %@", path]);
  const SaveTarget target = save_target(utf8_of(path));
  NSString* written = ns_utf8(target.path);
  NSTextStorage* storage = [self textStorage];
  std::string failure;
  switch (target.kind) {
    case SaveKind::plain: failure = write_file_atomically(target.path, utf8([self shownText])); break;
    case SaveKind::rtfd:
      if (![self writeRTFDToFile:written atomically:YES]) failure = "the RTFD could not be written";
      break;
    case SaveKind::rtf: {
      NSData* rtf = [storage RTFFromRange:NSMakeRange(0, [storage length]) documentAttributes:nil];
      failure = rtf == nil ? "no RTF of the text"
                           : write_file_atomically(target.path, std::string(static_cast<const char*>([rtf bytes]),
                                                                             [rtf length]));
      break;
    }
    case SaveKind::html:
      failure = write_file_atomically(
          target.path, coloured_html(utf8_of([written lastPathComponent]), [self shownText], colour_spans(storage)));
      break;
  }
  if (!failure.empty()) {
    log_error([NSString stringWithFormat:@"%@Error writing file: %s\n", written, failure.c_str()]);
    if (ask) {
      log_error(@"Unable to write file\n");
      [_editor_window setTitle:[NSString stringWithFormat:@"Editor - %@ %@", @"Error writing file: ", [_buffer name]]];
    }
    return;
  }
  if (target.kind == SaveKind::plain) {
    [_buffer setName:[written lastPathComponent]];
    [_buffer setFileName:written];
    [_editor_window setTitle:[NSString stringWithFormat:@"Editor - %@", [_buffer name]]];
    [_bufferView reloadData];
  }
  log_notification([NSString stringWithFormat:@"%@ written successfully\n", written]);
}

- (NSAttributedString*)getAttributedString {
  return [[[NSAttributedString alloc] initWithAttributedString:[self textStorage]] autorelease];
}

// ---- text from Scheme code -----------------------------------------------------------------------

- (void)TLV_insertText:(NSArray*)arguments {
  if (NSString* refused = [self replaceTextFor:arguments]) log_error([refused stringByAppendingString:@"\n"]);
}

- (NSString*)replaceTextFor:(NSArray*)arguments {
  if (![arguments isKindOfClass:[NSArray class]] || [arguments count] != 4) return @"the replacement needs four arguments";
  id index = [arguments objectAtIndex:0], location = [arguments objectAtIndex:1], length = [arguments objectAtIndex:2];
  NSString* text = [arguments objectAtIndex:3];
  if (![index isKindOfClass:[NSNumber class]] || ![location isKindOfClass:[NSNumber class]] ||
      ![length isKindOfClass:[NSNumber class]] || ![text isKindOfClass:[NSString class]])
    return @"the replacement needs a buffer, a location, a length and a text";
  NSMutableArray* buffers = [self buffers];
  const int64_t b = [index longLongValue];
  const size_t textLength =
      b >= 0 && static_cast<uint64_t>(b) < [buffers count] ? [[static_cast<TextStoreContainer*>([buffers objectAtIndex:b]) text] length] : 0;
  if (auto why = replacement_error([buffers count], b, [location longLongValue], [length longLongValue], textLength))
    return ns_utf8(*why);
  const NSRange range = NSMakeRange([location unsignedLongLongValue], [length unsignedLongLongValue]);
  if (b == _buffer_number) {
    [self setSelectedRange:range];
    [self setTypingAttributes:_textAttrs];
    if (![self replaceRange:range with:text attributes:_textAttrs]) {
      system_log(@"BOMB!!");
      return nil;
    }
    [self setSelectedRange:NSMakeRange(range.location, [text length])];
    [self formatCode:self];
    [self showCaretAt:0];
    return nil;
  }
  NSTextStorage* storage = [static_cast<TextStoreContainer*>([buffers objectAtIndex:b]) text];
  [storage beginEditing];
  [storage replaceCharactersInRange:range withString:text];
  [storage setAttributes:_textAttrs range:NSMakeRange(range.location, [text length])];
  [storage endEditing];
  return nil;
}

// ---- keys, the mouse and the clipboard -------------------------------------------------------------

- (void)keyDown:(NSEvent*)event {
  _selectFlag = YES;
  const NSUInteger flags = [event modifierFlags];
  if ((flags & NSCommandKeyMask) && (flags & NSControlKeyMask) && is_side_arrow(event)) {
    system_log(@"Throw away ctrl-apple-arrow");
    return;
  }
  if (flags & NSAlphaShiftKeyMask) {
    if ([event isARepeat]) return;
    const unsigned key = [event keyCode];
    if (auto text = state_->caps.down(key, units_of([event charactersIgnoringModifiers]))) {
      send_to_primary(*text);
      [state_->capsTyped[key] release];
      state_->capsTyped[key] = [[event characters] copy];
    }
    return;
  }
  [self myKeyPressHandler:event];
}

- (void)keyUp:(NSEvent*)event {
  const NSUInteger flags = [event modifierFlags];
  if ((flags & NSCommandKeyMask) && (flags & NSControlKeyMask) && is_side_arrow(event)) {
    system_log(@"Throw away ctrl-apple-arrow");
    return;
  }
  if (!(flags & NSAlphaShiftKeyMask) || [event isARepeat]) return;
  const unsigned key = [event keyCode];
  if (auto text = state_->caps.up(key, units_of([event charactersIgnoringModifiers]))) send_to_primary(*text);
  NSString* typed = state_->capsTyped[key];
  [typed autorelease];
  state_->capsTyped.erase(key);
  if (tlv::SchemeInterface::CAPS_THROUGH.load() && [typed length] > 0) {
    // The key-down's characters: the key-up's are the unshifted ones.
    [self setTypingAttributes:_textAttrs];
    [self insertText:typed];
    if (_selectFlag) catching(@"MYSELECT EXCEPTION CAUGHT: ", [&] { [self mySelect]; });
  }
}

- (void)myKeyPressHandler:(NSEvent*)event {
  [self setTypingAttributes:_textAttrs];
  [self platformKeyDown:event];
  if (_selectFlag) catching(@"MYSELECT EXCEPTION CAUGHT: ", [&] { [self mySelect]; });
}

- (void)platformKeyDown:(NSEvent*)event {
  [super keyDown:event];
}

- (void)mouseDown:(NSEvent*)event {
  catching(@"CAUGHT IN MOUSE DOWN: ", [&] {
    [self platformMouseDown:event];
    [self mySelect];
  });
}

- (void)platformMouseDown:(NSEvent*)event {
  [super mouseDown:event];
}

- (void)doCommandBySelector:(SEL)selector {
  [super doCommandBySelector:selector];
}

- (void)copy:(id)sender {
  NSPasteboard* board = [NSPasteboard generalPasteboard];
  const NSRange selection = [self selectedRange];
  if (selection.location == NSNotFound || selection.length == 0) return;
  NSData* rtf = [[self textStorage] RTFFromRange:selection documentAttributes:nil];
  NSMutableArray* types = [NSMutableArray arrayWithObject:NSStringPboardType];
  if (rtf != nil) [types insertObject:NSRTFPboardType atIndex:0];
  [board declareTypes:types owner:nil];
  if (rtf != nil) [board setData:rtf forType:NSRTFPboardType];
  [board setString:[[[self textStorage] string] substringWithRange:selection] forType:NSStringPboardType];
}

- (void)pasteAsPlainText:(id)sender {
  NSPasteboard* board = [NSPasteboard generalPasteboard];
  NSString* type = [board availableTypeFromArray:[NSArray arrayWithObjects:NSStringPboardType, NSRTFPboardType,
                                                                           NSRTFDPboardType, nil]];
  NSString* s = type ? [board stringForType:type] : nil;
  if (s == nil) return;
  const NSUInteger at = [self selectedRange].location;
  [super pasteAsPlainText:sender];
  NSTextStorage* storage = [self textStorage];
  [self syntaxColourText:storage range:NSMakeRange(0, [storage length])];
  [self showCaretAt:at + [s length]];
}

@end
