// The editor's buffer records: each holds its text storage, display name,
// file name, target process and saved caret location; and MyTextStorage, a
// text storage over an attributed string of its own. They exist only in a
// windowed run: GNUstep's text storage asserts without the application.
// Thread: main.
#pragma once

#import <AppKit/AppKit.h>

@interface TextStoreContainer : NSObject {
  NSTextStorage* text;
  NSString* name;
  NSString* filename;
  NSString* processname;
  int location;
}
- (NSString*)name;
- (NSString*)fileName;
- (NSString*)processname;
- (NSTextStorage*)text;
- (int)getLocation;
- (void)setName:(NSString*)name;
- (void)setFileName:(NSString*)name;
- (void)setProcessName:(NSString*)name;
- (void)setLocation:(int)location;
- (void)setTextDelegate:(id)delegate;
- (void)setText:(id)argument;
@end

@interface MyTextStorage : NSTextStorage {
  NSMutableAttributedString* string_;
}
- (id)initWithAttributedString:(NSMutableAttributedString*)string;
@end
