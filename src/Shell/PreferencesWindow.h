// The preferences window, built in code: the numbers, switches and colours
// of the settings, the Scheme keyword list and the special forms with their
// tab widths; "Save" sends closePreferences: and "Defaults"
// setDefaultPreferences: to the delegate.
// Thread: main.
#pragma once

#import <AppKit/AppKit.h>

@class TalvoroResources;

namespace tlv::shell {

// The window, titled "Preferences", showing the delegate's current values.
NSWindow* make_preferences_window(TalvoroResources* delegate);
// Puts the keyboard in the first number with its text selected.
void select_first_number();
// Reads the window's controls back into the delegate's settings and lists
// (nothing when the window was never made).
void take_preferences_window_values(TalvoroResources* delegate);

}  // namespace tlv::shell
