// The canvas base class (TalvoroCanvas.h).
// Thread: main for events; any for the interpreter set and the sends.
#import "Canvas/TalvoroCanvas.h"

#include <mutex>
#include <set>
#include <vector>

#include "CPPBridge/CPPBridge.h"
#include "Canvas/PictureCopy.h"
#include "platform/drawing/TLVBitmapImageRep.h"
#include "Canvas/CanvasRules.h"
#include "SchemeInterface/SchemeInterface.h"
#include "scheme/scheme_hooks.h"

namespace tlv::canvas {

// The interpreters a canvas sends its mouse events to, each once, in the
// order of their pointers. Any thread: under `mutex`.
struct Interpreters {
  std::mutex mutex;
  std::set<scheme*> set;
};

}  // namespace tlv::canvas

namespace {

// The control key held makes a left click the right button's (flags 0x40000).
constexpr NSUInteger CONTROL_KEY = 0x40000;

void queue_text(tlv::SchemeInterface* process, const std::string& text, const char* label) {
  process->createSchemeTask(new std::string(text), label, tlv::EVAL_SILENT);
}

}  // namespace

@implementation TalvoroCanvas

- (id)initWithFrame:(NSRect)frame {
  if ((self = [super initWithFrame:frame]) != nil) interpreters_ = new tlv::canvas::Interpreters;
  return self;
}

- (void)dealloc {
  delete interpreters_;
  interpreters_ = nullptr;
  [super dealloc];
}

- (void)addScheme:(scheme*)interpreter {
  std::lock_guard<std::mutex> lock(interpreters_->mutex);
  interpreters_->set.insert(interpreter);
}

- (void)removeScheme:(scheme*)interpreter {
  std::lock_guard<std::mutex> lock(interpreters_->mutex);
  interpreters_->set.erase(interpreter);
}

- (void)sendMouseMessage:(NSString*)text {
  const char* utf8 = [text UTF8String];
  [self sendMouseText:utf8 != nullptr ? utf8 : ""];
}

// The set is copied under its lock and walked without it: queuing a task
// takes the process's guard, which a registering thread may hold.
- (void)sendMouseText:(const std::string&)text {
  std::vector<scheme*> targets;
  {
    std::lock_guard<std::mutex> lock(interpreters_->mutex);
    targets.assign(interpreters_->set.begin(), interpreters_->set.end());
  }
  for (scheme* sc : targets) {
    try {
      queue_text(tlv::SchemeInterface::I(sc), text, "MOUSE TASK");
    } catch (const tlv::SchemeInterfaceLookupError&) {
      std::lock_guard<std::mutex> lock(interpreters_->mutex);
      interpreters_->set.erase(sc);
    }
  }
}

- (void)sendKeyText:(const std::string&)text {
  try {
    queue_text(tlv::SchemeInterface::I(0), text, "KEY TASK");
  } catch (const tlv::SchemeInterfaceLookupError&) {
    // No process to send keys to yet.
  }
}

// ---- mouse ---------------------------------------------------------------------

- (void)sendMouse:(tlv::canvas::MouseAction)action event:(NSEvent*)event right:(BOOL)right {
  NSPoint at = [event locationInWindow];
  if (action == tlv::canvas::MouseAction::drag) at = [self convertPoint:at fromView:nil];
  [self sendMouseText:tlv::canvas::mouse_text(action, right, at.x, at.y, self)];
}

- (BOOL)controlHeld:(NSEvent*)event {
  return ([event modifierFlags] & CONTROL_KEY) != 0;
}

- (void)mouseDown:(NSEvent*)event {
  [self sendMouse:tlv::canvas::MouseAction::down event:event right:[self controlHeld:event]];
}
- (void)mouseUp:(NSEvent*)event {
  [self sendMouse:tlv::canvas::MouseAction::up event:event right:[self controlHeld:event]];
}
- (void)mouseDragged:(NSEvent*)event {
  [self sendMouse:tlv::canvas::MouseAction::drag event:event right:[self controlHeld:event]];
}
- (void)rightMouseDown:(NSEvent*)event {
  [self sendMouse:tlv::canvas::MouseAction::down event:event right:YES];
}
- (void)rightMouseUp:(NSEvent*)event {
  [self sendMouse:tlv::canvas::MouseAction::up event:event right:YES];
}
- (void)rightMouseDragged:(NSEvent*)event {
  [self sendMouse:tlv::canvas::MouseAction::drag event:event right:YES];
}
- (BOOL)acceptsFirstMouse:(NSEvent*)event {
  return YES;
}

// ---- drag and drop -------------------------------------------------------------

- (NSDragOperation)draggingEntered:(id<NSDraggingInfo>)sender {
  scheme_logf(scheme_system_log, "DRAGGING ENTERED");
  NSPasteboard* board = [sender draggingPasteboard];
  if (![[board types] containsObject:NSFilenamesPboardType]) return NSDragOperationNone;
  const NSDragOperation allowed = [sender draggingSourceOperationMask];
  if (allowed & NSDragOperationLink) return NSDragOperationLink;
  if (allowed & NSDragOperationCopy) return NSDragOperationCopy;
  return NSDragOperationNone;
}

- (BOOL)prepareForDragOperation:(id<NSDraggingInfo>)sender {
  scheme_logf(scheme_system_log, "PREPARE DRAG");
  return YES;
}

- (BOOL)performDragOperation:(id<NSDraggingInfo>)sender {
  const NSPoint at = [sender draggingLocation];
  const char* name = [[[sender draggingPasteboard] name] UTF8String];
  [self sendMouseText:tlv::canvas::drop_text(at.x, at.y, name != nullptr ? name : "", self)];
  return YES;
}

// ---- keys ----------------------------------------------------------------------

// A canvas takes the keys of its window.
- (BOOL)acceptsFirstResponder {
  return YES;
}
- (BOOL)becomeFirstResponder {
  return YES;
}
- (BOOL)resignFirstResponder {
  return YES;
}


- (void)keyDown:(NSEvent*)event {
  [self myKeyPressHandler:event];
}

- (void)sendKey:(NSEvent*)event down:(BOOL)down keys:(tlv::canvas::HeldKeys&)keys {
  if (down) {
    if ([event isARepeat] || !keys.press([event keyCode])) return;
  } else {
    NSEvent* next = [NSApp nextEventMatchingMask:NSKeyDownMask
                                       untilDate:[NSDate distantPast]
                                          inMode:NSDefaultRunLoopMode
                                         dequeue:NO];
    const bool repeatFollows =
        next != nil && [next keyCode] == [event keyCode] && [next timestamp] == [event timestamp];
    if (!keys.release([event keyCode], repeatFollows)) return;
  }
  const char* chars = [[event charactersIgnoringModifiers] UTF8String];
  if (auto text = tlv::canvas::key_text(chars != nullptr ? chars : "", down)) [self sendKeyText:*text];
}

// Escape by its character (0x1B): the key code is X's here (9), not 53.
- (void)myKeyPressHandler:(NSEvent*)event {
  const char* chars = [[event charactersIgnoringModifiers] UTF8String];
  if (tlv::canvas::key_character(chars != nullptr ? chars : "") != 0x1B) return;
  CPPBridge::append(CPPBridge::Style::notification, "Canvas Responded to ESC call");
  id delegate = NSApp != nil ? [NSApp delegate] : nil;
  if ([delegate respondsToSelector:@selector(cancelFullScreenMode:)])
    [delegate performSelector:@selector(cancelFullScreenMode:) withObject:self];
}

- (NSBitmapImageRep*)getBitmap {
  const char* const text = "This should never get called.  This will cause an error!!!";
  scheme_logf(scheme_system_log, "%s", text);
  CPPBridge::append(CPPBridge::Style::error, text);
  return nil;
}

- (NSSize)pictureSize {
  tlv::drawing::Raster r;
  NSBitmapImageRep* bitmap = [self getBitmap];
  if (bitmap == nil || !tlv::drawing::raster_of(bitmap, r)) return NSMakeSize(0, 0);
  return NSMakeSize(r.width, r.height);
}

- (BOOL)copyPicture:(unsigned char*)to width:(int)width height:(int)height bytesPerRow:(size_t)bytesPerRow {
  tlv::drawing::Raster r;
  NSBitmapImageRep* bitmap = [self getBitmap];
  if (bitmap == nil || !tlv::drawing::raster_of(bitmap, r)) return NO;
  return tlv::canvas::copy_picture(r, to, width, height, bytesPerRow);
}

@end
