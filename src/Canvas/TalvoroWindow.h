// The window of every canvas: it can always become the key window, so a
// borderless full-screen canvas takes the keyboard.
// Thread: main.
#pragma once

#import <AppKit/NSWindow.h>

@interface TalvoroWindow : NSWindow
@end
