// Whether an X display opens: asked before NSApplication exists, which
// raises and ends the program without one.
// Thread: main.
#include <X11/Xlib.h>

#include "Shell/Shell.h"

namespace tlv::shell {

bool display_opens(std::string* name) {
  if (name) *name = XDisplayName(nullptr);
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
  XCloseDisplay(d);
  return true;
}

}  // namespace tlv::shell
