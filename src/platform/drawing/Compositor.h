// The one road every drawing takes into pixels: cairo renders a shape's
// coverage into an A8 mask of the touched rectangle, and pixman composites a
// colour through it into the bitmap (source-over, or out-reverse to erase).
// 8-bit premultiplied ARGB and RGBA bitmaps are composited in place; every
// other layout goes through a premultiplied float copy of the touched rows.
// Images are composited through pixman transforms with a solid mask for
// their opacity. Coordinates are the bitmap's points, y up from the bottom
// row, one point a pixel.
// Thread: any; each call takes the guards of the rasters it touches for the
// whole of its pixel work (Raster.h).
#pragma once

#include <cairo.h>

#include <functional>

#include "platform/drawing/PathGeometry.h"
#include "platform/drawing/Raster.h"

namespace tlv::drawing {

// What a draw puts down.
struct Paint {
  enum Kind : uint8_t { none, colour, erase };
  Kind kind = none;
  Colour tint;  // for colour: straight components, 0 to 1

  static Paint nothing() { return {}; }
  static Paint of(Colour c) { return {colour, c}; }
  static Paint erasing() { return {erase, {}}; }
};

enum class Interpolation : uint8_t { bilinear, nearest };

// Renders a shape on `cr`, whose user space is the raster's pixels from the
// top-left corner, y down; the source is opaque and its coverage is what
// gets composited.
using CoverageDrawer = std::function<void(cairo_t* cr)>;

class Compositor {
 public:
  // Strokes the outline `width` wide, then fills it, so a fill covers the
  // stroke's inner half; a width of 0 or less is the thinnest line, one
  // pixel. Joins are mitred (limit 10), ends butt, as the platform's paths.
  static void drawPath(const Raster& target, const PathGeometry& path, const Paint& stroke, const Paint& fill,
                       double width, bool antialias);
  // Coverage that `draw` renders within `area` (pixels from the top-left).
  static void drawCoverage(const Raster& target, PixelRect area, const CoverageDrawer& draw, const Paint& paint,
                           bool antialias);
  // The whole bitmap: erasing makes it transparent (black without alpha), a
  // colour goes over what is there.
  static void fill(const Raster& target, const Paint& paint);
  // The source rectangle of `source` scaled into the destination rectangle,
  // over what is there, at `fraction` opacity (0 to 1). Source and target
  // may be the same bitmap.
  static void drawImage(const Raster& target, const Raster& source, const Rect& destination, const Rect& from,
                        double fraction, Interpolation interpolation);
  // How far from the outline a stroke of `width` reaches: half the width,
  // or further at a mitred join's tip.
  static double strokeReach(const PathGeometry& path, double width);
  // The area of an 8-bit premultiplied bitmap, alpha first or last, as
  // premultiplied bytes R, G, B, A at the same place of `out` (rows of
  // `outStride` bytes, as many as the source has): what the screen takes.
  // False for other layouts.
  static bool copyToRGBA(const Raster& source, PixelRect area, unsigned char* out, size_t outStride);
};

// Pixels a y-up rectangle of the raster touches, rounded out, not clipped.
PixelRect pixels_of(const Raster& raster, const Rect& r);

}  // namespace tlv::drawing
