// Drawing into bitmaps at once: one path stroked and filled, a group of
// paths by style, and an image into another at an opacity, all through the
// compositor. Every vector a group reads is checked before anything is
// drawn; Core Image destinations are not there yet.
// Thread: executer of the calling process.
#import <AppKit/NSBezierPath.h>

#include <vector>

#include "GraphicEngine/GraphicEngine.h"
#include "GraphicEngine/GraphicsValues.h"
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

// (source destination fraction [destination-rect [source-rect]]): the
// destination rectangle defaults to the source's size at (0, 0), and a
// rectangle of two numbers moves it only.
cell* image_to_image(scheme* sc, cell* args) {
  id source = nil, destination = nil;
  if (!gfx_object(argument(args, 0), source, "Illegal Image. Incorrect Type", "Null Image") ||
      !gfx_object(argument(args, 1), destination, "Illegal Image. Incorrect Type", "Null Image"))
    return sc->F;
  Raster from, to;
  if (!drawing::raster_of(source, from) || !drawing::raster_of(destination, to)) {
    if (gfx_is_core_image(source) || gfx_is_core_image(destination)) return gfx_no_core_image(sc);
    gfx_error("Illegal Image. Incorrect Type");
    return sc->F;
  }
  const NSSize destinationSize = [destination size];
  if (!(destinationSize.width > 0) || !(destinationSize.height > 0)) {
    gfx_error("Destination Image Is Too Small");
    return sc->F;
  }
  const double fraction = real_argument(args, 2);
  const double w = from.width, h = from.height;
  drawing::Rect into{0, 0, w, h}, part{0, 0, w, h};
  if (has_argument(args, 3)) {
    cell* r = argument(args, 3);
    into.x = real_argument(r, 0);
    into.y = real_argument(r, 1);
    if (list_length(sc, r) >= 4) {
      into.w = real_argument(r, 2);
      into.h = real_argument(r, 3);
    }
  }
  if (has_argument(args, 4)) part = gfx_rect(argument(args, 4));
  Compositor::drawImage(to, from, into, part, std::min(fraction, 1.0), drawing::Interpolation::bilinear);
  return sc->T;
}

}  // namespace

// ---- entry points ------------------------------------------------------------------

cell* GraphicEngine::pathToImage(scheme* sc, cell* args) { return gfx_guarded(path_to_image, sc, args); }
cell* GraphicEngine::groupToImage(scheme* sc, cell* args) { return gfx_guarded(group_to_image, sc, args); }
cell* GraphicEngine::imageToImage(scheme* sc, cell* args) { return gfx_guarded(image_to_image, sc, args); }

}  // namespace tlv
