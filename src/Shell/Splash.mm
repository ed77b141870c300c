// The splash window.
// Thread: main.
#import <AppKit/AppKit.h>

#include "Shell/ShellRules.h"
#include "Shell/Splash.h"

namespace tlv::shell {

const char* const VERSION = "1.4";

void open_splash(const std::string& resources) {
  NSString* path = [[NSString stringWithUTF8String:resources.c_str()] stringByAppendingPathComponent:@"splash.png"];
  NSImage* image = [[[NSImage alloc] initWithContentsOfFile:path] autorelease];
  if (image == nil) return;
  const NSSize size = [image size];
  NSImageView* view = [[[NSImageView alloc] initWithFrame:NSMakeRect(0, 0, size.width, size.height)] autorelease];
  [view setImage:image];
  NSTextView* text =
      [[[NSTextView alloc] initWithFrame:NSMakeRect(0.35 * size.width, 0, 350, 20)] autorelease];
  [text setDrawsBackground:NO];
  [text setEditable:NO];
  [text setTextColor:[NSColor whiteColor]];
  NSFont* font = [NSFont fontWithName:@"DejaVu Sans" size:12];
  [text setFont:font ? font : [NSFont systemFontOfSize:12]];
  [text setString:[NSString stringWithFormat:@"talvoro %s", VERSION]];
  [view addSubview:text];
  NSScreen* screen = [NSScreen mainScreen];
  const NSRect s = [screen frame];
  const auto [x, y] = splash_origin(s.size.width, s.size.height, size.width, size.height);
  NSWindow* window = [[NSWindow alloc] initWithContentRect:NSMakeRect(x, y, size.width, size.height)
                                                 styleMask:NSBorderlessWindowMask
                                                   backing:NSBackingStoreBuffered
                                                     defer:YES
                                                    screen:screen];
  [window setTitle:@"Splash"];
  [window setContentView:view];
  [window useOptimizedDrawing:YES];
  [window setOpaque:NO];
  [window setHasShadow:YES];
  [window setBackgroundColor:[NSColor colorWithDeviceRed:0.2 green:0.5 blue:0.9 alpha:0.1]];
  [window setLevel:NSFloatingWindowLevel];
  [window setReleasedWhenClosed:YES];
  [window orderFront:nil];
  [window display];
  [window performSelector:@selector(close) withObject:nil afterDelay:SPLASH_SECONDS];
}

}  // namespace tlv::shell
