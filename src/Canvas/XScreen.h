// The X screen as canvases read it back: the root's size and the pixels of
// a rectangle of the root or of a window (by its X id), through a display
// connection of our own, never GNUstep's.
// Thread: any; one mutex serialises the connection.
#pragma once

#include <cstdint>

#include "platform/drawing/Raster.h"

namespace tlv::canvas {

// False when no display opens.
bool x_root_size(int& width, int& height);
// The pixels of `area` (X coordinates, y down) of the root, or of the
// window `window` (0: the root) from its own top-left corner, into a new
// opaque ARGB bitmap's raster `into` of the area's size. False when there
// is no display, the window is not on screen, or the area is not inside it.
bool x_read(unsigned long window, drawing::PixelRect area, const drawing::Raster& into);
// A window's size, when it is on screen.
bool x_window_size(unsigned long window, int& width, int& height);
// Asks the server not to send a key release for each auto-repeat of a
// held key on the connection `display` (an X Display*, GNUstep's own):
// a held key then reaches the windows as presses and one release, which
// no event timing under load can split into extra pairs. False when the
// server does not offer it.
bool x_detectable_autorepeat(void* display);

}  // namespace tlv::canvas
