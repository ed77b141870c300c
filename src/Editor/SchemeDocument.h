// The code editor: a text view that evaluates the selection, the
// expression at the caret or its top-level form in the process chosen in
// its window, underlines an error's failing expression, colours, indents and
// completes Scheme text, and shows one of the shared buffers at a time with
// the ten shared marks. Every decision is the core's (src/Editor/*.h); these
// methods translate events and apply what it decided. The selector names are
// the system's, so Scheme code reaches them through the bridge.
// Thread: main; setMessageBoard: and markupError: on any thread (they hop).
#pragma once

#import <AppKit/AppKit.h>

#include <cstdint>

@class TalvoroResources;
@class TextStoreContainer;

namespace tlv::editor {
struct DocumentState;
}

@interface SchemeDocument : NSTextView {
 @public
  TalvoroResources* _resources;      // the delegate; lives for the run
  NSPopUpButton* _popup;             // item i: REPL connection i
  NSTableView* _bufferView;
  NSTextField* _messageView;
  NSButton* _add;
  NSButton* _remove;
  NSWindow* _editor_window;          // its delegate is this editor
  NSButton* _clock_button;
  NSTextView* _view;                 // this editor itself
  int activeSchemeInterpreter;       // REPL, menu item and registry index
  NSLayoutManager* _lm;              // retained; attached to the shown buffer's storage only
  NSDictionary* _keywords;
  NSDictionary* _specialforms;
  NSMutableDictionary* _textAttrs;
  NSDictionary* _preferences;
  NSString* _messageBoard;
  TextStoreContainer* _buffer;       // retained
  int _buffer_number;
  NSRange _oldBlockRange;
  BOOL _exprHighlighting;
  void* _sc;                         // the selected process's interpreter (scheme*)
  NSDictionary* _docs;
  NSTimer* _clock_timer;
  uint64_t _clock_offset;            // samples: the sample clock at the last reset
  BOOL _selectFlag;
  NSString* eval_callback_func_name;
  NSString* eval_callback_proc_name;
  tlv::editor::DocumentState* state_;  // completion, Caps Lock keys, the core's tables
}

// Set-up once the window and its views exist (the window is built in code).
- (void)awakeFromNib;

// Evaluation, the message board, the clock, error marking.
- (void)TLV_evalExpr:(id)sender;
- (void)eval:(id)sender;
- (void)TLV_evalToOuterExpr:(id)sender;
- (void)evaluateWithOuter:(BOOL)outer;
- (void)removeEvalHighlight:(NSTimer*)timer;
- (void)changeSchemeInterpreter:(id)sender;
- (void)TLV_rotateSchemeInterpreter:(id)sender;
- (void)syncProcessMenu;
- (void)resetClock:(id)sender;
- (void)setClock;
- (void)setEvalCallbackFunction:(NSString*)name;
- (void)setEvalCallbackProcess:(NSString*)name;
- (NSString*)getMessageBoard;
- (void)setMessageBoard:(NSString*)text;
+ (void)markupError:(NSString*)text;
- (void)errorHighlight:(NSString*)name at:(int)offset;
@end

// Expressions, indentation, colouring, completion (SchemeDocumentEditing.mm).
@interface SchemeDocument (Editing)
- (NSRange)findMatchingBraceForwards:(NSString*)s at:(NSUInteger)a;
- (NSRange)findMatchingBraceBackwards:(NSString*)s at:(NSUInteger)a;
- (NSRange)expression:(NSString*)s at:(NSInteger)p;
- (NSRange)outerExpression:(NSString*)s at:(NSInteger)p;
- (int)indent:(NSTextStorage*)text range:(NSRange)r;
- (void)formatCode:(id)sender;
- (void)TLV_formatCode:(id)sender;
- (void)myNewLine;
- (void)TLV_normalNewLine:(id)sender;
- (void)TLV_selectExpr:(id)sender;
- (void)TLV_selectToOuterExpr:(id)sender;
- (void)syntaxColourText:(NSTextStorage*)text range:(NSRange)range;
- (void)mySelect;
- (void)TLV_complete:(id)sender;
@end

// Buffers, marks, files, keys (SchemeDocumentBuffers.mm).
@interface SchemeDocument (Buffers)
- (void)changeTextStore:(int)index;
- (void)changeTextStorage:(id)sender;
- (void)TLV_nextBuffer:(id)sender;
- (void)TLV_previousBuffer:(id)sender;
- (void)addBuffer:(id)sender;
- (void)removeBuffer:(id)sender;
- (void)open:(id)sender;
- (void)save:(id)sender;
- (void)saveAs:(id)sender;
- (NSAttributedString*)getAttributedString;
- (void)TLV_insertText:(NSArray*)arguments;
// TLV_insertText:'s work: nil when done, else why it was refused.
- (NSString*)replaceTextFor:(NSArray*)arguments;
- (void)myKeyPressHandler:(NSEvent*)event;
- (void)pasteAsPlainText:(id)sender;
@end
