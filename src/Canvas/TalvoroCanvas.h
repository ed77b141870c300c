// The base of every canvas view: the interpreters that want its mouse
// events, and mouse, drop and key events sent to Scheme as source text
// (CanvasRules.h decides the texts).
// Thread: events on the main thread; addScheme:, removeScheme: and the
// sends on any thread (a mutex guards the set).
#pragma once

#import <AppKit/AppKit.h>

#include <string>

#include "scheme/scheme.h"

namespace tlv::canvas {
struct Interpreters;
class HeldKeys;
}

@interface TalvoroCanvas : NSView {
  tlv::canvas::Interpreters* interpreters_;  // owned
}
- (void)addScheme:(scheme*)interpreter;
- (void)removeScheme:(scheme*)interpreter;
// Queues the text as a "MOUSE TASK" on the process of every interpreter
// registered, in the order of their pointers; an interpreter whose process
// has gone is dropped from the set.
- (void)sendMouseMessage:(NSString*)text;
- (void)sendMouseText:(const std::string&)text;
// Queues the text as a "KEY TASK" on the first process.
- (void)sendKeyText:(const std::string&)text;
// A key pressed or released in a canvas window, sent as its key text once
// a press: `keys` (the subclass's, main thread) holds back auto-repeats and
// the releases X sends between them.
- (void)sendKey:(NSEvent*)event down:(BOOL)down keys:(tlv::canvas::HeldKeys&)keys;
- (void)myKeyPressHandler:(NSEvent*)event;
// The base class has no bitmap: an error line, nil.
- (NSBitmapImageRep*)getBitmap;
// The picture's size in pixels (0 x 0 without one), and the picture copied
// as bytes A,R,G,B (alpha premultiplied, rows from the top, `bytesPerRow`
// apart) into `width` x `height` pixels of memory the caller owns: what
// does not overlap stays as it was. NO without a picture. The base class
// copies from getBitmap. Thread: any (movie capture: the queue thread).
- (NSSize)pictureSize;
- (BOOL)copyPicture:(unsigned char*)to width:(int)width height:(int)height bytesPerRow:(size_t)bytesPerRow;
@end
