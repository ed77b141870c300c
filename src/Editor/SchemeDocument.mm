// The editor's set-up, the evaluation road (the text sent, the flash, the
// evaluation callback), the process menu, the message board, the clock, the
// window's delegate and the marking of an evaluation's error.
// Thread: main; setMessageBoard: and markupError: hop to it.
#import "Editor/SchemeDocument.h"

#include <string>
#include <vector>

#include "AUHost/AUHostClock.h"
#include "Editor/ErrorText.h"
#include "Editor/Expressions.h"
#import "Editor/SchemeDocumentState.h"
#include "NativeScheme/NativeScheme.h"
#include "SchemeInterface/SchemeInterface.h"
#import "Shell/TalvoroResources.h"
#import "Shell/TextStoreContainer.h"
#include "platform/mainthread/MainThread.h"

namespace tlv::editor {

MarkTable& marks() {
  static MarkTable table;
  return table;
}

NSColor* preference_colour(NSDictionary* preferences, NSString* key, NSColor* fallback) {
  id c = [preferences objectForKey:key];
  return [c isKindOfClass:[NSColor class]] ? c : fallback;
}

NSFont* editor_font(double size) {
  NSFont* f = [NSFont fontWithName:@"Monaco" size:size];
  if (f == nil) f = [NSFont fontWithName:@"DejaVuSansMono" size:size];
  return f ? f : [NSFont userFixedPitchFontOfSize:size];
}

}  // namespace tlv::editor

namespace {

using namespace tlv::editor;

// Replies and silent evaluations' errors come on other threads; the marking
// runs on the main thread.
void markup_later(const std::string& text) {
  tlv::platform::MainThread::performLater([text] {
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    [SchemeDocument markupError:ns_utf8(text)];
    [pool drain];
  });
}
void reply_sink(const std::string& reply) { markup_later(reply); }
void error_markup(const char* text) { markup_later(text); }

scheme* interpreter_at(int index) {
  try {
    return tlv::SchemeInterface::I(index)->getInterpreter();
  } catch (const tlv::SchemeInterfaceLookupError&) {
    return nullptr;
  }
}

}  // namespace

@implementation SchemeDocument

- (void)awakeFromNib {
  _view = self;
  [self setDelegate:self];
  [_editor_window setDelegate:self];
  [_editor_window setOpaque:NO];
  [_editor_window makeFirstResponder:self];
  state_ = new DocumentState;

  _preferences = [[_resources getPreferencesDictionary] retain];
  _keywords = [[_resources getKeywordsDictionary] retain];
  _specialforms = [[_resources getSpecialFormsDictionary] retain];
  _docs = [[_resources getDocumentation] retain];
  NSEnumerator* forms = [_specialforms keyEnumerator];
  for (NSString* name; (name = [forms nextObject]) != nil;)
    state_->forms[units_of(name)] = [[_specialforms objectForKey:name] intValue];

  NSString* bounds = [_preferences objectForKey:@"editor_bounds"];
  NSRect frame = NSRectFromString([bounds isKindOfClass:[NSString class]] ? bounds
                                                                          : [[_resources getWindowSizes] objectAtIndex:0]);
  frame.size.width += 20;
  frame.size.height += 60;
  [_editor_window setFrame:frame display:YES];

  NSColor* fg = preference_colour(_preferences, @"editor_fg", [NSColor blackColor]);
  [self setBackgroundColor:preference_colour(_preferences, @"editor_bg", [NSColor whiteColor])];
  [self setTextColor:fg];
  [self setInsertionPointColor:fg];
  [self setAllowsUndo:YES];
  _exprHighlighting = [[_preferences objectForKey:@"expr_highlight"] boolValue];
  [self setSelectedTextAttributes:[NSDictionary
                                      dictionaryWithObject:preference_colour(_preferences, @"editor_selection",
                                                                             [NSColor lightGrayColor])
                                                    forKey:NSBackgroundColorAttributeName]];
  _textAttrs = [[self typingAttributes] mutableCopy];
  const double size = [[_preferences objectForKey:@"font_size"] doubleValue];
  [_textAttrs setObject:editor_font(size > 0 ? size : 12.0) forKey:NSFontAttributeName];
  [_textAttrs setObject:fg forKey:NSForegroundColorAttributeName];
  [self setTypingAttributes:_textAttrs];

  [self willChangeValueForKey:@"messageBoard"];
  _messageBoard = [@"Welcome" retain];
  [self didChangeValueForKey:@"messageBoard"];
  [_messageView setStringValue:_messageBoard];

  _lm = [[self layoutManager] retain];
  if ([_resources respondsToSelector:@selector(setMIDICallback:)])
    [_resources performSelector:@selector(setMIDICallback:) withObject:self];

  [_editor_window makeKeyAndOrderFront:nil];
  _oldBlockRange = NSMakeRange(0, 0);
  _sc = interpreter_at(0);
  activeSchemeInterpreter = 0;
  [self syncProcessMenu];
  _buffer_number = 0;
  [self changeTextStore:0];

  _clock_timer = [[NSTimer scheduledTimerWithTimeInterval:1.0
                                                   target:self
                                                 selector:@selector(setClock)
                                                 userInfo:nil
                                                  repeats:YES] retain];
  _clock_offset = 0;
  _selectFlag = YES;
  eval_callback_func_name = nil;
  eval_callback_proc_name = [@"primary process" retain];

  [_resources repls].setReplySink(reply_sink);
  tlv::SchemeInterface::ERROR_MARKUP.store(error_markup);
}

- (void)dealloc {
  [_clock_timer invalidate];
  [_clock_timer release];
  [_buffer release];
  [_preferences release];
  [_keywords release];
  [_specialforms release];
  [_docs release];
  [_textAttrs release];
  [_messageBoard release];
  [_lm release];
  [eval_callback_func_name release];
  [eval_callback_proc_name release];
  delete state_;
  [super dealloc];
}

// ---- the evaluation road ----------------------------------------------------

- (void)TLV_evalExpr:(id)sender {
  [self evaluateWithOuter:NO];
}
- (void)eval:(id)sender {
  [self evaluateWithOuter:NO];
}
- (void)TLV_evalToOuterExpr:(id)sender {
  _selectFlag = NO;
  [self evaluateWithOuter:YES];
}

- (void)evaluateWithOuter:(BOOL)outer {
  NSTextStorage* storage = [self shownStorage];
  const std::u16string text = [self shownText];
  [storage removeAttribute:NSUnderlineStyleAttributeName range:NSMakeRange(0, text.size())];
  const Range r = evaluation_range(text, range_of([self selectedRange]), outer);
  if (!r.found()) {
    NSBeep();
    return;
  }
  const Text sent = Text(text).substr(r.location, r.length);
  [_resources writeString:ns_string(sent) toRepl:activeSchemeInterpreter];
  if (eval_callback_func_name != nil) {
    const std::string call = callback_call(utf8_of(eval_callback_func_name), utf8(sent));
    const NSUInteger repl = [_resources indexOfRepl:eval_callback_proc_name];
    if (repl == NSNotFound)
      log_error(@"Bad Process Name\n");
    else
      [_resources writeString:ns_utf8(call) toRepl:static_cast<int>(repl)];
  }
  // The flash goes from the storage it was put on, whichever buffer shows then.
  NSColor* flash = preference_colour(_preferences, @"eval_hl", [NSColor yellowColor]);
  [storage addAttribute:NSBackgroundColorAttributeName value:flash range:ns_range(r)];
  NSDictionary* info = [NSDictionary dictionaryWithObjectsAndKeys:storage, @"storage",
                                                                  [NSValue valueWithRange:ns_range(r)], @"range", nil];
  [NSTimer scheduledTimerWithTimeInterval:0.15
                                   target:self
                                 selector:@selector(removeEvalHighlight:)
                                 userInfo:info
                                  repeats:NO];
}

- (void)removeEvalHighlight:(NSTimer*)timer {
  NSTextStorage* storage = [[timer userInfo] objectForKey:@"storage"];
  const NSRange r = [[[timer userInfo] objectForKey:@"range"] rangeValue];
  if (storage != nil && NSMaxRange(r) <= [storage length])
    [storage removeAttribute:NSBackgroundColorAttributeName range:r];
}

// ---- the process menu ------------------------------------------------------------

// The menu lists the REPL connections in their list's order; connections
// come and go, so the clock's tick brings it up to date.
- (void)syncProcessMenu {
  const std::vector<std::string> names = [_resources repls].names();
  bool same = static_cast<size_t>([_popup numberOfItems]) == names.size();
  for (size_t i = 0; same && i < names.size(); i++)
    same = utf8_of([_popup itemTitleAtIndex:static_cast<NSInteger>(i)]) == names[i];
  if (same) return;
  NSString* chosen = [_popup titleOfSelectedItem];
  [_popup removeAllItems];
  for (const std::string& n : names) [_popup addItemWithTitle:ns_utf8(n)];
  const NSInteger again = chosen ? [_popup indexOfItemWithTitle:chosen] : -1;
  activeSchemeInterpreter = again >= 0 ? static_cast<int>(again) : 0;
  if ([_popup numberOfItems] > 0) [_popup selectItemAtIndex:activeSchemeInterpreter];
  _sc = interpreter_at(activeSchemeInterpreter);
}

- (void)changeSchemeInterpreter:(id)sender {
  const NSInteger i = [_popup indexOfSelectedItem];
  if (i < 0) return;
  activeSchemeInterpreter = static_cast<int>(i);
  [_buffer setProcessName:[_popup titleOfSelectedItem]];
  _sc = interpreter_at(activeSchemeInterpreter);
}

- (void)TLV_rotateSchemeInterpreter:(id)sender {
  const NSInteger n = [_popup numberOfItems];
  if (n == 0) return;
  [_popup selectItemAtIndex:([_popup indexOfSelectedItem] + 1) % n];
  [self changeSchemeInterpreter:_popup];
}

// The buffer's process, when the menu has it.
- (void)selectProcessNamed:(NSString*)name {
  [self syncProcessMenu];
  const NSInteger i = name ? [_popup indexOfItemWithTitle:name] : -1;
  if (i < 0) return;
  activeSchemeInterpreter = static_cast<int>(i);
  [_popup selectItemAtIndex:i];
  _sc = interpreter_at(activeSchemeInterpreter);
}

// ---- the clock and the message board ------------------------------------------------

- (void)resetClock:(id)sender {
  _clock_offset = tlv::AUHostClock::now();
}

- (void)setClock {
  const uint32_t rate = static_cast<uint32_t>(tlv::AUHostClock::SAMPLERATE.load());
  [_clock_button setTitle:ns_utf8(clock_title(tlv::AUHostClock::now(), _clock_offset, rate))];
  [self syncProcessMenu];
}

- (void)setEvalCallbackFunction:(NSString*)name {
  [name retain];
  [eval_callback_func_name release];
  eval_callback_func_name = name;
}
- (void)setEvalCallbackProcess:(NSString*)name {
  [name retain];
  [eval_callback_proc_name release];
  eval_callback_proc_name = name;
}

- (NSString*)getMessageBoard {
  return [_messageView stringValue];
}

- (void)showMessage:(NSString*)text {
  [_messageView setStringValue:text];
  [_messageView setNeedsDisplay:YES];
}

- (void)setMessageBoard:(NSString*)text {
  NSString* copy = [text copy];
  SchemeDocument* editor = [self retain];
  tlv::platform::MainThread::performLater([=] {
    [editor showMessage:copy];
    [copy release];
    [editor release];
  });
}

// ---- error marking ------------------------------------------------------------------------

+ (void)markupError:(NSString*)text {
  if (!tlv::platform::MainThread::isMainThread()) {
    markup_later(utf8_of(text));
    return;
  }
  TalvoroResources* resources = static_cast<TalvoroResources*>(tlv::NativeScheme::RESOURCES.load());
  SchemeDocument* editor = [resources getSchemeEditor];
  if (editor == nil) return;
  [editor showMessage:text];
  const auto location = split_error_text(utf8_of(text));
  if (!location) return;
  [editor errorHighlight:ns_utf8(location->name) at:location->position];
  system_log([NSString stringWithFormat:@"ERROR->  %s:%d", location->name.c_str(), location->position]);
}

- (void)errorHighlight:(NSString*)name at:(int)offset {
  NSMutableArray* buffers = [self buffers];
  std::vector<std::u16string> texts;
  for (NSUInteger i = 0; i < [buffers count]; i++)
    texts.push_back(units_of([[static_cast<TextStoreContainer*>([buffers objectAtIndex:i]) text] string]));
  std::vector<Text> views(texts.begin(), texts.end());
  const ErrorMark mark = locate_error(views, static_cast<size_t>(_buffer_number), [self selectedRange].location,
                                      {utf8_of(name), offset});
  TextStoreContainer* found = mark.buffer < [buffers count] ? [buffers objectAtIndex:mark.buffer] : nil;
  if (mark.otherBuffer && found)
    log_error([NSString stringWithFormat:@"Error found in text buffer: %@\n\n", [found name]]);
  switch (mark.outcome) {
    case ErrorMark::Outcome::no_function:
      log_error([NSString stringWithFormat:@"Could not find function (%@) in which error occured.\n\n", name]);
      return;
    case ErrorMark::Outcome::no_expression:
      log_error([NSString stringWithFormat:@"Could not find %@ in current text buffer: %@\n\n", name, [found name]]);
      return;
    case ErrorMark::Outcome::underline: break;
  }
  [[found text] addAttribute:NSUnderlineStyleAttributeName value:[NSNumber numberWithInt:1] range:ns_range(mark.range)];
  system_log([NSString stringWithFormat:@"BUFFER INDEX %d:%d\n", static_cast<int>(mark.buffer), _buffer_number]);
  if (tlv::NativeScheme::ERROR_BUFFER_SWITCH.load()) {
    if (static_cast<int>(mark.buffer) != _buffer_number) [self changeTextStore:static_cast<int>(mark.buffer)];
    [self showCaretAt:mark.range.location];
  }
}

// ---- the window's delegate ---------------------------------------------------------------

- (BOOL)windowShouldClose:(id)sender {
  return NO;
}
- (void)windowWillClose:(NSNotification*)notification {
  [[_lm textStorage] removeLayoutManager:_lm];
}
- (void)windowDidBecomeMain:(NSNotification*)notification {
  if ([_resources respondsToSelector:@selector(setMIDICallback:)])
    [_resources performSelector:@selector(setMIDICallback:) withObject:self];
  [[_buffer text] setDelegate:self];
}
- (void)windowDidResignMain:(NSNotification*)notification {
}

// ---- shared ---------------------------------------------------------------------------------

- (NSTextStorage*)shownStorage {
  return [self textStorage];
}
- (std::u16string)shownText {
  return units_of([[self textStorage] string]);
}
- (const std::u16string&)shownUnits {
  NSTextStorage* storage = [self textStorage];
  if (state_->unitsOf != storage || state_->units.size() != [storage length]) {
    [storage retain];
    [state_->unitsOf release];
    state_->unitsOf = storage;
    fill_units(state_->units, [storage string]);
  }
  return state_->units;
}

// The storage's delegate: each change of its characters into the copy.
- (void)textStorageDidProcessEditing:(NSNotification*)notification {
  NSTextStorage* storage = [notification object];
  if (storage != state_->unitsOf || !([storage editedMask] & NSTextStorageEditedCharacters)) return;
  const NSRange now = [storage editedRange];
  const NSInteger change = [storage changeInLength];
  std::u16string& units = state_->units;
  const NSInteger before = static_cast<NSInteger>(now.length) - change;
  if (now.location == NSNotFound || before < 0 || now.location + static_cast<NSUInteger>(before) > units.size() ||
      NSMaxRange(now) > [storage length]) {
    units.clear();  // read again in full
    return;
  }
  std::u16string chunk(now.length, u'\0');
  if (now.length > 0)
    [[storage string] getCharacters:reinterpret_cast<unichar*>(chunk.data()) range:now];
  units.replace(now.location, static_cast<size_t>(before), chunk);
  if (units.size() != [storage length]) units.clear();
}
- (NSMutableArray*)buffers {
  return [_resources vardict];
}

- (BOOL)replaceRange:(NSRange)range with:(NSString*)text attributes:(NSDictionary*)attributes {
  if (![self shouldChangeTextInRange:range replacementString:text]) return NO;
  NSTextStorage* storage = [self textStorage];
  [storage beginEditing];
  [storage replaceCharactersInRange:range withString:text];
  if (attributes != nil) [storage setAttributes:attributes range:NSMakeRange(range.location, [text length])];
  [storage endEditing];
  [self didChangeText];
  return YES;
}

- (void)showCaretAt:(NSUInteger)location {
  const NSUInteger at = clipped(location, [[self textStorage] length]);
  [self setSelectedRange:NSMakeRange(at, 0)];
  [self scrollRangeToVisible:NSMakeRange(at, 0)];
}

@end
