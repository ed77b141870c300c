// The preview view's picture placement, plain arithmetic the view only
// draws: the image's display aspect fitted into the view's bounds, whole
// width or whole height, centred along the other side.
// Thread: any.
#pragma once

namespace tlv::livevideo {

struct FitRect {
  double x = 0, y = 0, width = 0, height = 0;
};

// Where a picture of the display size goes in `bounds`: the full width when
// the bounds are relatively taller than the display (its height then
// width x display height / display width, centred vertically), otherwise
// the full height (the width height x display width / display height,
// centred horizontally). Empty for a bounds or display side that is not
// positive: there is nothing to draw.
inline FitRect preview_fit(const FitRect& bounds, double displayWidth, double displayHeight) {
  if (!(bounds.width > 0) || !(bounds.height > 0) || !(displayWidth > 0) || !(displayHeight > 0)) return {};
  if (bounds.height / bounds.width > displayHeight / displayWidth) {
    const double h = bounds.width * displayHeight / displayWidth;
    return {bounds.x, bounds.y + (bounds.height - h) / 2, bounds.width, h};
  }
  const double w = bounds.height * displayWidth / displayHeight;
  return {bounds.x + (bounds.width - w) / 2, bounds.y, w, bounds.height};
}

}  // namespace tlv::livevideo
