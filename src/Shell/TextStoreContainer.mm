// Buffer records and MyTextStorage.
// Thread: main.
#import "Shell/TextStoreContainer.h"

#include "NativeScheme/NativeScheme.h"

@implementation TextStoreContainer

- (id)init {
  if ((self = [super init]) == nil) return nil;
  text = [[NSTextStorage alloc] init];
  name = [@"No Name" retain];
  filename = [@"No Name" retain];
  processname = [@"primary process" retain];
  location = 0;
  return self;
}

- (void)dealloc {
  [name release];
  [filename release];
  [processname release];
  [text release];
  [super dealloc];
}

- (NSString*)name {
  return name;
}
- (NSString*)fileName {
  return filename;
}
- (NSString*)processname {
  return processname;
}
- (NSTextStorage*)text {
  return text;
}
- (int)getLocation {
  return location;
}
// Each setter takes the new string before letting the old one go, so
// setting the current value keeps it valid.
- (void)setName:(NSString*)n {
  [n retain];
  [name release];
  name = n;
}
- (void)setFileName:(NSString*)n {
  [n retain];
  [filename release];
  filename = n;
}
- (void)setProcessName:(NSString*)n {
  [n retain];
  [processname release];
  processname = n;
}
- (void)setLocation:(int)l {
  location = l;
}
- (void)setTextDelegate:(id)delegate {
  [text setDelegate:delegate];
}
- (void)setText:(id)argument {
  id resources = static_cast<id>(tlv::NativeScheme::RESOURCES.load());
  id editor = [resources getSchemeEditor];
  [editor tryToPerform:@selector(TLV_insertText:) with:argument];
}

@end

@implementation MyTextStorage

- (id)initWithAttributedString:(NSMutableAttributedString*)s {
  if ((self = [super init]) == nil) return nil;
  string_ = [s retain];
  return self;
}

- (void)dealloc {
  [[NSNotificationCenter defaultCenter] removeObserver:self];
  [string_ release];
  [super dealloc];
}

- (NSString*)string {
  return [string_ string];
}

- (NSDictionary*)attributesAtIndex:(NSUInteger)index effectiveRange:(NSRangePointer)range {
  return [string_ attributesAtIndex:index effectiveRange:range];
}

- (void)replaceCharactersInRange:(NSRange)range withString:(NSString*)s {
  [string_ replaceCharactersInRange:range withString:s];
  [self edited:NSTextStorageEditedCharacters range:range
      changeInLength:static_cast<NSInteger>([s length]) - static_cast<NSInteger>(range.length)];
}

- (void)setAttributes:(NSDictionary*)attributes range:(NSRange)range {
  [string_ setAttributes:attributes range:range];
}

- (void)addAttribute:(NSString*)attribute value:(id)value range:(NSRange)range {
  [string_ addAttribute:attribute value:value range:range];
}

@end
