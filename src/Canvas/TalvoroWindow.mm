// The canvas window (TalvoroWindow.h).
// Thread: main.
#import "Canvas/TalvoroWindow.h"

@implementation TalvoroWindow
- (BOOL)canBecomeKeyWindow {
  return YES;
}
@end
