// PNG files from bitmaps, on libpng: 8-bit samples with straight alpha (RGB
// or grey without alpha), top row first. The file is written beside its
// place and renamed over it, so a failed write leaves what was there.
// Thread: any; takes the raster's guard a row at a time.
#pragma once

#include <string>

#include "platform/drawing/Raster.h"

namespace tlv::drawing {

// True once the file is in place; false, with nothing left behind, when it
// could not be written (`why` then says what failed).
bool write_png(const Raster& raster, const std::string& path, std::string* why = nullptr);

}  // namespace tlv::drawing
