// The log window: every line the system writes for the performer, in three
// styles. It takes over the log bridge's sink when it opens; appends from any
// thread are queued and reach the text on the main thread in one batch per
// loop turn, so a burst of lines costs one edit and one scroll.
// Thread: log:, error:, notification:, logAttr: and the sink on any thread;
// everything else on the main thread.
#pragma once

#import <AppKit/AppKit.h>

#include "CPPBridge/LogWindow.h"

@class TalvoroResources;

@interface LogView : NSObject {
 @public
  NSWindow* window_;
  NSTextView* _textview;
  TalvoroResources* _resources;  // not retained: the delegate lives for the run
  NSMutableDictionary* _normalTextAttrs;
  NSMutableDictionary* _errorTextAttrs;
  NSMutableDictionary* _noteTextAttrs;
  NSDictionary* _preferences;
  struct LogViewState* state_;
}
+ (LogView*)sharedInstance;
- (id)initWithResources:(TalvoroResources*)resources;
- (void)log:(NSString*)text;
- (void)error:(NSString*)text;
- (void)notification:(NSString*)text;
- (void)logAttr:(NSAttributedString*)text;
- (void)clear;
- (void)writeToFile:(NSString*)path;
- (NSWindow*)window;
- (NSTextView*)textView;
// The natives' face of this window. Thread: any.
- (CPPBridge::LogWindow*)logWindow;
// Appends what is queued now. Thread: main.
- (void)flush;
- (void)clearNow;
- (void)writeNow:(NSString*)path;
@end
