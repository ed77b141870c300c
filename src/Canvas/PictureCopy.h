// A canvas picture copied into memory of the caller's as bytes A,R,G,B:
// the overlap of the two sizes, rows from the top.
// Thread: any; the raster's guard is taken for the copy.
#pragma once

#include <algorithm>
#include <cstring>

#include "platform/drawing/Raster.h"

namespace tlv::canvas {

// False for a layout other than 8-bit A,R,G,B with alpha premultiplied (the
// canvases' own).
inline bool copy_picture(const drawing::Raster& r, unsigned char* to, int width, int height, size_t bytesPerRow) {
  const drawing::PixelLayout& l = r.layout;
  if (l.bitsPerSample != 8 || l.samplesPerPixel != 4 || l.bitsPerPixel != 32 || !l.alphaFirst() || !l.premultiplied())
    return false;
  auto guard = drawing::hold(r);
  const int w = std::min(width, r.width), h = std::min(height, r.height);
  for (int y = 0; y < h; ++y) std::memcpy(to + size_t(y) * bytesPerRow, r.row(y), size_t(w) * 4);
  return true;
}

}  // namespace tlv::canvas
