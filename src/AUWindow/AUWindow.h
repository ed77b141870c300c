// The editor window of one hosted unit: a window controller around the
// unit's generic parameter editor (there are no unit views of the units'
// own here, so it is always the generic one), titled with the unit's name,
// at the floating level when "floating_auview" is on. However its window
// closes (close box, window manager, Alt+W, -close), -close runs once and
// tells the delegate (audioUnitEditorClosed:), which releases it.
// Thread: main.
#pragma once

#import <AppKit/AppKit.h>

#include <memory>

#import "AUWindow/AUGenericView.h"

@interface AUWindow : NSWindowController {
  AUGenericView* _editView;  // the window's document view; retained
  NSDictionary* _preferences;
  id _delegate;              // not retained
  BOOL _closed;              // -close has run
  BOOL _windowClosing;       // the window is closing on its own
}
// Builds the window and shows it; nil when the unit is missing. `generic`
// is not consulted: the generic editor is the only one.
- (id)initWithAudioUnit:(const std::shared_ptr<tlv::au::Unit>*)unit
           forceGeneric:(BOOL)generic
               delegate:(id)delegate;
- (void)close;
- (AUGenericView*)editView;
// Controllers made and destroyed so far in this run; for tests.
+ (long)controllersMade;
+ (long)controllersDestroyed;
@end

namespace tlv::auwindow {
// The generic view in a scroll window of its own titled "AU Generic View",
// brought to the front; the window goes when it is closed.
void open_generic_view_window(const std::shared_ptr<au::Unit>& unit);
}  // namespace tlv::auwindow
