// Drawing into images at once: one path stroked and filled, a group of
// paths by style, and an image into another at an opacity, all through the
// compositor. Every vector a group reads is checked before anything is
// drawn. A Core Image destination cannot change: the composite gives its
// cell a new image, the source cropped, faded and placed over the old one.
// Thread: executer of the calling process.
#import <AppKit/NSAffineTransform.h>
#import <AppKit/NSBezierPath.h>

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

#include "GraphicEngine/GraphicEngine.h"
#include "GraphicEngine/GraphicsValues.h"
#import "platform/coreimage/CIFilter.h"
#import "platform/coreimage/CIVector.h"
#include "platform/drawing/TLVBezierPath.h"
#include "platform/drawing/TLVBitmapImageRep.h"
#include "scheme/native_args.h"

namespace tlv {

namespace {

using drawing::Compositor;
using drawing::Paint;
using drawing::Raster;

// ---- helpers -------------------------------------------------------------------

bool antialias() { return GraphicEngine::alias.load(); }

// A vector's numbers, all of them, or a raise for anything else.
std::vector<double> numbers_of(cell* v, const char* what) {
  if (!is_vector(v)) raise_incorrect_scheme_obj(what);
  std::vector<double> out;
  for (uint32_t i = 0; i < v->_size; i++) {
    cell* n = vector_elem(v, i);
    if (!is_number(n)) raise_incorrect_scheme_obj(what);
    out.push_back(rvalue(n));
  }
  return out;
}

drawing::Colour colour_at(const std::vector<double>& v, size_t i) {
  return {v[4 * i], v[4 * i + 1], v[4 * i + 2], v[4 * i + 3]};
}

// ---- natives -------------------------------------------------------------------

// Stroke, then fill, as the drawing task does; the width defaults to 1.
cell* path_to_image(scheme* sc, cell* args) {
  id bitmap = nil;
  Raster target;
  NSBezierPath* path = nil;
  if (!gfx_bitmap(argument(args, 1), bitmap, target, "Illegal image. Incorrect Type") ||
      !gfx_path(argument(args, 0), path))
    return sc->F;
  const double width = has_argument(args, 4) && argument(args, 4) != sc->NIL ? real_argument(args, 4) : 1.0;
  const Paint stroke = gfx_paint(sc, argument(args, 2)), fill = gfx_paint(sc, argument(args, 3));
  [path setLineWidth:width];
  Compositor::drawPath(target, drawing::geometry_of(path), stroke, fill, width, antialias());
  return sc->T;
}

// Styles 2 and 3 stroke, 3 and 0 fill, any other draws nothing; colours
// are four numbers a path in flat vectors. A bad path stops the loop with
// the paths before it drawn.
cell* group_to_image(scheme* sc, cell* args) {
  id bitmap = nil;
  Raster target;
  if (!gfx_bitmap(argument(args, 0), bitmap, target)) return sc->F;
  cell* paths = argument(args, 1);
  if (!is_vector(paths)) raise_incorrect_scheme_obj("The paths of gfx:group2image must be a vector");
  const char* const numbers = "The colours, widths and styles of gfx:group2image must be vectors of numbers";
  const std::vector<double> strokes = numbers_of(argument(args, 2), numbers), fills = numbers_of(argument(args, 3), numbers),
                            widths = numbers_of(argument(args, 4), numbers), styles = numbers_of(argument(args, 5), numbers);
  const size_t n = paths->_size;
  if (strokes.size() < 4 * n || fills.size() < 4 * n || widths.size() < n || styles.size() < n) {
    gfx_error("Vectors shorter than paths");
    return sc->F;
  }
  const bool smooth = antialias();
  for (size_t i = 0; i < n; i++) {
    NSBezierPath* path = nil;
    if (!gfx_path(vector_elem(paths, static_cast<int64_t>(i)), path, "Bad Path in Vector.")) return sc->F;
    const int64_t style = static_cast<int64_t>(styles[i]);
    [path setLineWidth:widths[i]];
    const Paint stroke = style == 2 || style == 3 ? Paint::of(colour_at(strokes, i)) : Paint::nothing();
    const Paint fill = style == 3 || style == 0 ? Paint::of(colour_at(fills, i)) : Paint::nothing();
    Compositor::drawPath(target, drawing::geometry_of(path), stroke, fill, widths[i], smooth);
  }
  return sc->T;
}

// A filter by name after setDefaults, its inputs set in turn, and its
// output.
CIImage* filtered(NSString* name, std::initializer_list<std::pair<NSString*, id>> inputs) {
  CIFilter* f = [CIFilter filterWithName:name];
  [f setDefaults];
  for (const auto& [key, value] : inputs) [f setValue:value forKey:key];
  return [f valueForKey:@"outputImage"];
}

// The Core Image composite: the source rectangle cropped, faded by the
// fraction, mapped onto the destination rectangle (translate(dx, dy) ·
// scale(dw / sw, dh / sh) · translate(-sx, -sy)) and put over the
// destination; the destination's cell gets the result.
cell* core_composite(scheme* sc, cell* args, CIImage* source, CIImage* destination) {
  const NSSize size = [destination extent].size;
  if (!(size.width > 0) || !(size.height > 0)) {
    gfx_error("Destination Image Is Too Small");
    return sc->F;
  }
  const float fraction = static_cast<float>(real_argument(args, 2));
  double sx = 0, sy = 0, sw = size.width, sh = size.height;
  double dx = 0, dy = 0, dw = size.width, dh = size.height;
  const bool placed = has_argument(args, 3);
  if (placed) {
    cell* r = argument(args, 3);
    dx = real_argument(r, 0);
    dy = real_argument(r, 1);
    if (list_length(sc, r) >= 4) {
      dw = real_argument(r, 2);
      dh = real_argument(r, 3);
      const coreimage::Extent e = coreimage::extent_of([source extent]);
      // An infinite source has no size to default to: its part as large as
      // the destination rectangle.
      sw = e.isInfinite() ? dw : e.w;
      sh = e.isInfinite() ? dh : e.h;
    }
  }
  if (has_argument(args, 4)) {
    const drawing::Rect part = gfx_rect(argument(args, 4));
    sx = part.x, sy = part.y, sw = part.w, sh = part.h;
  }
  if (!(sw > 0) || !(sh > 0)) {
    gfx_error("Source Rect Is Empty");
    return sc->F;
  }
  CIImage* image = filtered(@"CICrop", {{@"inputRectangle", [CIVector vectorWithX:sx Y:sy Z:sw W:sh]},
                                        {@"inputImage", source}});
  image = gfx_faded(image, fraction);
  if (placed) {
    NSAffineTransform* placement = [NSAffineTransform transform];
    const double kx = dw / sw, ky = dh / sh;
    [placement setTransformStruct:NSAffineTransformStruct{kx, 0, 0, ky, dx - kx * sx, dy - ky * sy}];
    image = filtered(@"CIAffineTransform", {{@"inputTransform", placement}, {@"inputImage", image}});
  }
  image = filtered(@"CISourceOverCompositing", {{@"inputBackgroundImage", destination}, {@"inputImage", image}});
  if (image == nil) {
    gfx_error("The composite made no image");
    return sc->F;
  }
  gfx_replace_image(argument(args, 1), [image retain]);
  return sc->T;
}

// (source destination fraction [destination-rect [source-rect]]): the
// destination rectangle defaults to the source's size at (0, 0), and a
// rectangle of two numbers moves it only. A bitmap source composited into
// a Core Image image is copied into one for the call, its cell untouched.
cell* image_to_image(scheme* sc, cell* args) {
  id source = nil, destination = nil;
  if (!gfx_object(argument(args, 0), source, "Illegal Image. Incorrect Type", "Null Image") ||
      !gfx_object(argument(args, 1), destination, "Illegal Image. Incorrect Type", "Null Image"))
    return sc->F;
  Raster from, to;
  if (!drawing::raster_of(destination, to)) {
    if (!gfx_is_core_image(destination)) {
      gfx_error("The destination image must be of type CIImage.");
      return sc->F;
    }
    CIImage* wrapper = gfx_is_core_image(source) ? source
                       : drawing::raster_of(source, from)
                           ? [[[CIImage alloc] initWithBitmapImageRep:source] autorelease]
                           : nil;
    if (wrapper == nil) {
      gfx_error("The source image must be of type CIImage.");
      return sc->F;
    }
    return core_composite(sc, args, wrapper, destination);
  }
  const NSSize destinationSize = [destination size];
  if (!(destinationSize.width > 0) || !(destinationSize.height > 0)) {
    gfx_error("Destination Image Is Too Small");
    return sc->F;
  }
  drawing::Rect into, part;
  if (!gfx_image_rects(sc, args, 3, source, into, part)) return sc->F;
  const double fraction = real_argument(args, 2);
  return gfx_draw_image(to, source, into, part, std::min(fraction, 1.0), drawing::Interpolation::bilinear) ? sc->T
                                                                                                          : sc->F;
}

}  // namespace

// ---- entry points ------------------------------------------------------------------

cell* GraphicEngine::pathToImage(scheme* sc, cell* args) { return gfx_guarded(path_to_image, sc, args); }
cell* GraphicEngine::groupToImage(scheme* sc, cell* args) { return gfx_guarded(group_to_image, sc, args); }
cell* GraphicEngine::imageToImage(scheme* sc, cell* args) { return gfx_guarded(image_to_image, sc, args); }

}  // namespace tlv
