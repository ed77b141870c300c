// Rows of pixels between the layouts images come in or go out as and the
// recipes' premultiplied floats: 8-bit premultiplied A,R,G,B and R,G,B,A
// by table and plain loops, every other layout drawing knows through its
// own pixel access.
// Thread: any; callers hold whatever guards the memory needs.
#pragma once

#include <cstddef>

#include "platform/drawing/Raster.h"

namespace tlv::coreimage {

using drawing::PremultipliedPixel;

// Row `row` (from the top) of the raster, pixels x to x + n - 1.
void load_row(const drawing::Raster& raster, int row, int x, int n, PremultipliedPixel* out);

// Premultiplied 8-bit bytes, A,R,G,B or R,G,B,A: components held to 0 to 1
// and colour to alpha, rounded to the nearest level.
void store_row_8(const PremultipliedPixel* in, int n, unsigned char* out, bool alphaFirst);
// 8-bit premultiplied bytes back to floats.
void load_row_8(const unsigned char* in, int n, PremultipliedPixel* out, bool alphaFirst);

}  // namespace tlv::coreimage
