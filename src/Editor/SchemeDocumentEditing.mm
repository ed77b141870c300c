// Expressions, indentation and formatting; colouring, the caret-expression
// highlight with its help, and completion: the core decides, these methods
// apply it to the buffer shown.
// Thread: main.
#import "Editor/SchemeDocument.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "Editor/Completion.h"
#include "Editor/Expressions.h"
#include "Editor/Indentation.h"
#import "Editor/SchemeDocumentState.h"
#include "Editor/Tokens.h"
#include "ObjCBridge/ObjCTry.h"
#include "scheme/scheme.h"

namespace {

using namespace tlv::editor;

// An index from Scheme code: negative or past the text reads as its end.
size_t position_of(NSInteger p, size_t length) {
  return p < 0 || static_cast<size_t>(p) > length ? length : static_cast<size_t>(p);
}

TokenTables token_tables(NSDictionary* keywords, NSDictionary* preferences, scheme* sc) {
  TokenTables tables;
  tables.isKeyword = [keywords](Text w) { return [keywords objectForKey:ns_string(w)] != nil; };
  if (sc != nullptr && [preferences objectForKey:@"def_sym_colour"] != nil)
    tables.isKnown = [sc](Text w) {
      const std::string name = utf8(w);
      std::lock_guard<std::mutex> lock(sc->names_mutex);
      return sc->known_names.count(name) > 0;
    };
  return tables;
}

NSColor* colour_of(const ColourRun& run, Text t, NSDictionary* keywords, NSDictionary* preferences) {
  switch (run.kind) {
    case TokenKind::keyword: return [keywords objectForKey:ns_string(t.substr(run.range.location, run.range.length))];
    case TokenKind::known: return preference_colour(preferences, @"def_sym_colour", nil);
    case TokenKind::number: return preference_colour(preferences, @"editor_number", nil);
    case TokenKind::string: return preference_colour(preferences, @"editor_string", nil);
    case TokenKind::comment: return preference_colour(preferences, @"editor_comments", nil);
  }
  return nil;
}


// Whether every character of `range` has `value` (nil: none) for `name`.
bool has_value(NSTextStorage* text, NSRange range, NSString* name, id value) {
  NSRange run;
  id v = [text attribute:name atIndex:range.location longestEffectiveRange:&run inRange:range];
  if (NSMaxRange(run) < NSMaxRange(range)) return false;
  return value == nil ? v == nil : [value isEqual:v];
}

// Whether every character of `range` has the attributes and the colour `c`.
bool has_attributes(NSTextStorage* text, NSRange range, NSDictionary* attributes, NSColor* c) {
  for (NSUInteger at = range.location; at < NSMaxRange(range);) {
    NSRange run;
    NSDictionary* a = [text attributesAtIndex:at effectiveRange:&run];
    NSEnumerator* keys = [attributes keyEnumerator];
    for (NSString* key; (key = [keys nextObject]) != nil;) {
      id want = [key isEqualToString:NSForegroundColorAttributeName] ? c : [attributes objectForKey:key];
      if (![want isEqual:[a objectForKey:key]]) return false;
    }
    if (c != nil && ![c isEqual:[a objectForKey:NSForegroundColorAttributeName]]) return false;
    at = NSMaxRange(run);
  }
  return true;
}

// The parts of `a` outside `b`.
std::vector<NSRange> ranges_outside(NSRange a, NSRange b) {
  std::vector<NSRange> out;
  if (a.length == 0) return out;
  if (b.location == NSNotFound || b.length == 0) return {a};
  if (a.location < b.location) out.push_back(NSMakeRange(a.location, std::min(NSMaxRange(a), b.location) - a.location));
  if (NSMaxRange(a) > NSMaxRange(b)) {
    const NSUInteger from = std::max(a.location, NSMaxRange(b));
    out.push_back(NSMakeRange(from, NSMaxRange(a) - from));
  }
  return out;
}

}  // namespace

@interface SchemeDocument (Colouring)
- (void)colour:(NSTextStorage*)text
         range:(NSRange)range
         units:(const std::u16string&)t
       changed:(std::vector<NSRange>*)changed;
@end

// A category is reached by no symbol: this one is named to the linker.
extern "C" const int tlv_editor_editing = 0;

@implementation SchemeDocument (Editing)

// ---- the searches, for Scheme code through the bridge ----------------------------

- (NSRange)findMatchingBraceForwards:(NSString*)s at:(NSUInteger)a {
  if (s == nil) return NSMakeRange(NSNotFound, 0);
  const std::u16string t = units_of(s);
  if (a >= t.size() || t[a] != u'(') system_log(@"ERROR:  Bad starting position on backwards brace search");
  return ns_range(match_forwards(t, a));
}

- (NSRange)findMatchingBraceBackwards:(NSString*)s at:(NSUInteger)a {
  if (s == nil) return NSMakeRange(NSNotFound, 0);
  const std::u16string t = units_of(s);
  if (a >= t.size() || t[a] != u')') system_log(@"ERROR:  Bad starting position on backwards brace search");
  return ns_range(match_backwards(t, a));
}

- (NSRange)expression:(NSString*)s at:(NSInteger)p {
  const std::u16string t = units_of(s);
  return ns_range(expression_at(t, position_of(p, t.size())));
}

- (NSRange)outerExpression:(NSString*)s at:(NSInteger)p {
  const std::u16string t = units_of(s);
  return ns_range(outer_expression_at(t, position_of(p, t.size())));
}

- (int)indent:(NSTextStorage*)text range:(NSRange)r {
  return static_cast<int>(indent_column(units_of([text string]), range_of(r), state_->forms));
}

// ---- selecting, moving and deleting by expression --------------------------------------

- (void)TLV_selectExpr:(id)sender {
  const Range r = expression_at([self shownText], [self selectedRange].location);
  if (r.found()) [self setSelectedRange:ns_range(r)];
}
- (void)selectParagraph:(id)sender {
  [self TLV_selectExpr:sender];
}
- (void)TLV_selectToOuterExpr:(id)sender {
  const Range r = outer_expression_at([self shownText], [self selectedRange].location);
  if (r.found()) [self setSelectedRange:ns_range(r)];
}

- (void)moveToBeginningOfParagraph:(id)sender {
  const std::u16string t = [self shownText];
  const size_t p = [self selectedRange].location;
  const Range r = expression_at(t, p);
  const size_t to = r.found() ? r.location : last_before(t, p, [](char16_t c) { return c == u'('; });
  if (to != NOT_FOUND) [self showCaretAt:to];
}

- (void)moveToEndOfParagraph:(id)sender {
  const std::u16string t = [self shownText];
  const size_t p = [self selectedRange].location;
  const Range r = expression_at(t, p);
  size_t to = NOT_FOUND;
  if (r.found() && r.length > 0) {
    to = r.end();
  } else if (const size_t close = first_from(t, p, [](char16_t c) { return c == u')'; }); close != NOT_FOUND) {
    to = close + 1;
  }
  if (to != NOT_FOUND) [self showCaretAt:to];
}

- (void)deleteToBeginningOfParagraph:(id)sender {
  const size_t p = [self selectedRange].location;
  const Range r = outer_expression_at([self shownText], p);
  if (!r.found() || r.location > p) return;
  [self setSelectedRange:NSMakeRange(r.location, p - r.location)];
  [self deleteForward:sender];
}

- (void)deleteToEndOfParagraph:(id)sender {
  const size_t p = [self selectedRange].location;
  const Range r = outer_expression_at([self shownText], p);
  if (!r.found() || r.end() < p) return;
  [self setSelectedRange:NSMakeRange(p, r.end() - p)];
  [self deleteForward:sender];
}

// ---- new lines and re-indentation ------------------------------------------------------------

- (void)insertNewline:(id)sender {
  [self myNewLine];
}

- (void)TLV_normalNewLine:(id)sender {
  [super insertNewline:sender];
}

- (void)myNewLine {
  const NSUInteger p = [self selectedRange].location;
  if (p == NSNotFound) return;
  [super insertNewline:self];
  const size_t k = newline_indent([self shownText], p, state_->forms);
  if (k == 0) return;
  NSString* spaces = ns_string(std::u16string(k, u' '));
  if ([self replaceRange:NSMakeRange(p + 1, 0) with:spaces attributes:_textAttrs])
    [self setSelectedRange:NSMakeRange(p + 1 + k, 0)];
}

- (void)formatCode:(id)sender {
  const NSRange selection = [self selectedRange];
  if (selection.location == NSNotFound) return;
  NSTextStorage* storage = [self textStorage];
  const FormatPlan plan = format_plan([self shownText], range_of(selection), state_->forms);
  // Each edit is a change of its own: the view is asked and told each time.
  for (const Edit& e : plan.edits)
    if (![self replaceRange:NSMakeRange(e.location, e.length) with:ns_string(e.text) attributes:_textAttrs]) break;
  if (plan.recolour.found()) [self syntaxColourText:storage range:ns_range(plan.recolour)];
  [self showCaretAt:selection.location];
  [self setNeedsDisplay:YES];
}

- (void)TLV_formatCode:(id)sender {
  [self formatCode:sender];
}

// ---- colouring -----------------------------------------------------------------------------------

- (void)showHelpFor:(NSString*)word {
  NSDictionary* entry = [_docs objectForKey:word];
  NSString* brief = [entry isKindOfClass:[NSDictionary class]] ? [entry objectForKey:@"short"] : nil;
  if ([brief isKindOfClass:[NSString class]]) [self showMessage:brief];
}

- (void)syntaxColourText:(NSTextStorage*)text range:(NSRange)range {
  const std::u16string t = units_of([text string]);
  [self colour:text range:range units:t changed:nullptr];
}

// Each character of the range ends with the text attributes and its token's
// colour (the text colour outside tokens); runs that have them already are
// left alone, so that a typed key changes the storage only where its token
// changed. The ranges changed go to `changed`.
- (void)colour:(NSTextStorage*)text
         range:(NSRange)range
         units:(const std::u16string&)t
       changed:(std::vector<NSRange>*)changed {
  if (range.location == NSNotFound || range.location > t.size()) return;
  if (NSMaxRange(range) > t.size()) range.length = t.size() - range.location;
  // (The lambda reads no instance variable: GCC's Objective-C++ fails on one.)
  NSDictionary* attributes = _textAttrs;
  NSColor* plain = [attributes objectForKey:NSForegroundColorAttributeName];
  auto apply = [&](NSRange segment, NSColor* c) {
    if (segment.length == 0) return;
    if (c == nil) c = plain;
    if (has_attributes(text, segment, attributes, c)) return;
    [text addAttributes:attributes range:segment];
    if (c != nil) [text addAttribute:NSForegroundColorAttributeName value:c range:segment];
    else [text removeAttribute:NSForegroundColorAttributeName range:segment];
    if (changed != nullptr) changed->push_back(segment);
  };
  [text beginEditing];
  const TokenTables tables = token_tables(_keywords, _preferences, static_cast<scheme*>(_sc));
  size_t at = range.location;
  for (const ColourRun& run : colour_runs(t, range_of(range), tables)) {
    if (run.range.location > at) apply(NSMakeRange(at, run.range.location - at), plain);
    apply(ns_range(run.range), colour_of(run, t, _keywords, _preferences));
    at = std::max(at, run.range.end());
    if (run.kind == TokenKind::keyword)
      [self showHelpFor:ns_string(Text(t).substr(run.range.location, run.range.length))];
  }
  if (NSMaxRange(range) > at) apply(NSMakeRange(at, NSMaxRange(range) - at), plain);
  [text endEditing];
}

// The caret-expression highlight, the recolouring around the caret and the
// help for the expression's operator. The storage is changed only where
// an attribute changes (each change of GNUstep's storage moves its run
// table), and only those ranges are redrawn, not the view.
- (void)mySelect {
  const NSRange selection = [self selectedRange];
  if (selection.location == NSNotFound) return;
  NSTextStorage* storage = [self textStorage];
  const std::u16string& t = [self shownUnits];
  const size_t p = selection.location;
  std::vector<NSRange> changed;
  [storage beginEditing];
  const Range r = state_->search.at(t, p);
  if (selection.length == 0 && _exprHighlighting) {
    NSRange old = _oldBlockRange;
    if (old.location < t.size()) {
      if (NSMaxRange(old) > t.size()) old.length = t.size() - old.location;
      // What of the old highlight the new one does not cover again.
      for (NSRange piece : ranges_outside(old, ns_range(r))) {
        if (has_value(storage, piece, NSBackgroundColorAttributeName, nil)) continue;
        [storage removeAttribute:NSBackgroundColorAttributeName range:piece];
        changed.push_back(piece);
      }
    }
    if (r.found()) {
      const NSRange now = ns_range(r);
      NSColor* hl = preference_colour(_preferences, @"editor_hl", [NSColor lightGrayColor]);
      if (!has_value(storage, now, NSUnderlineStyleAttributeName, nil)) {
        [storage removeAttribute:NSUnderlineStyleAttributeName range:now];
        changed.push_back(now);
      }
      if (!has_value(storage, now, NSBackgroundColorAttributeName, hl)) {
        [storage addAttribute:NSBackgroundColorAttributeName value:hl range:now];
        changed.push_back(now);
      }
      _oldBlockRange = NSMakeRange(r.location, r.length + 1);
    }
  }
  if (!r.found()) {
    const Range comment = typed_comment(t, p);
    NSColor* c = preference_colour(_preferences, @"editor_comments", nil);
    if (comment.found() && c != nil && !has_value(storage, ns_range(comment), NSForegroundColorAttributeName, c)) {
      [storage addAttribute:NSForegroundColorAttributeName value:c range:ns_range(comment)];
      changed.push_back(ns_range(comment));
    }
  } else {
    [self setTypingAttributes:_textAttrs];
    [self colour:storage range:ns_range(recolour_stretch(t, p, r.location)) units:t changed:&changed];
    const Text word = operator_word(t, r);
    if ([_docs objectForKey:ns_string(word)] != nil) {
      [self showHelpFor:ns_string(word)];
    } else if (scheme* sc = static_cast<scheme*>(_sc)) {
      std::string arguments;
      {
        const std::string name = utf8(word);
        std::lock_guard<std::mutex> lock(sc->names_mutex);
        if (auto a = sc->function_arguments.find(name); a != sc->function_arguments.end()) arguments = a->second;
      }
      if (!arguments.empty()) [self showMessage:ns_utf8(arguments)];
    }
  }
  [storage endEditing];
  NSLayoutManager* lm = [self layoutManager];
  for (NSRange c : changed) [lm invalidateDisplayForCharacterRange:c];
}

// ---- completion -------------------------------------------------------------------------------------

- (void)insertTab:(id)sender {
  [self TLV_complete:sender];
}

- (void)TLV_complete:(id)sender {
  scheme* sc = static_cast<scheme*>(_sc);
  const NameSnapshot names = [sc] {
    std::vector<std::string> all;
    if (sc == nullptr) return all;
    std::lock_guard<std::mutex> lock(sc->names_mutex);
    all.assign(sc->known_names.begin(), sc->known_names.end());
    return all;
  };
  const auto done = complete([self shownText], [self selectedRange].location, names, state_->completion);
  if (!done) return;
  if (!done->logLine.empty()) log_notification(ns_utf8(done->logLine + "\n"));
  if (!done->edit) return;
  const NSRange word = NSMakeRange(done->edit->location, done->edit->length);
  NSString* with = ns_string(done->edit->text);
  if ([self replaceRange:word with:with attributes:nil])
    [self setSelectedRange:NSMakeRange(word.location + [with length], 0)];
}

// The platform's own completion: the keywords the word begins.
- (NSArray*)textView:(NSTextView*)view
         completions:(NSArray*)words
 forPartialWordRange:(NSRange)range
 indexOfSelectedItem:(NSInteger*)index {
  NSString* partial = [[[self textStorage] string] substringWithRange:range];
  NSArray* keys = [[_keywords allKeys] sortedArrayUsingSelector:@selector(compare:)];
  NSMutableArray* out = [NSMutableArray array];
  for (NSUInteger i = 0; i < [keys count]; i++)
    if ([[keys objectAtIndex:i] hasPrefix:partial]) [out addObject:[keys objectAtIndex:i]];
  return out;
}

@end
