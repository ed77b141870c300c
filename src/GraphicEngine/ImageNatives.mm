// The image natives: making bitmaps in the eight layouts and Core Image
// images, loading image files, copies and conversions both ways, sizes,
// reading and setting pixels, flipping, clearing and writing PNG files.
// Thread: executer of the calling process.
#import <AppKit/NSGraphics.h>
#import <Foundation/Foundation.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "GraphicEngine/GraphicEngine.h"
#include "GraphicEngine/GraphicsValues.h"
#import "platform/coreimage/CIColor.h"
#import "platform/coreimage/CIContext.h"
#import "platform/coreimage/CIFilter.h"
#import "platform/coreimage/CIImageAccumulator.h"
#include "platform/drawing/PNGWriter.h"
#include "platform/drawing/TLVBitmapImageRep.h"
#include "scheme/heap.h"
#include "scheme/native_args.h"
#include "scheme/scheme_hooks.h"

namespace tlv {

namespace {

using drawing::Compositor;
using drawing::Paint;
using drawing::Raster;

// ---- types ---------------------------------------------------------------------

// A layout a bitmap is asked for by name: four samples with alpha.
struct named_layout {
  const char* name;
  int bitsPerSample;
  unsigned format;  // the platform's bitmap format bits
};

constexpr named_layout LAYOUTS[] = {
    {"ARGB", 8, 1},  {"ARGB-P", 8, 3},  {"ARGBF", 32, 5}, {"ARGBF-P", 32, 7},
    {"RGBA", 8, 0},  {"RGBA-P", 8, 2},  {"RGBAF", 32, 4}, {"RGBAF-P", 32, 6},
};

const char* const MAKE_IMAGE_FORMATS = "make-image currently only supports 'ARGB' and 'RGBA' or 'CI'";
const char* const CONVERT_ARGBF =
    "Sorry'ARGBF' is not currently supported for converting images - you could draw into an ARGBF image created "
    "using make-image";
const char* const CONVERT_FORMATS =
    "make-image currently only supports 'ARGB' 'ARGB-P' 'RGBA' 'RGBA-P' and 'RGBAF' 'RGBAF-P'";
const char* const LOAD_FORMATS =
    "Sorry gfx:load-image does not currently support custom image formats. The image format of the original file "
    "has been returned to you.  If you need a specific format create a blank image of that format and use "
    "gfx:image2image.";
const char* const INFINITE = "Image extent is infinite";
const char* const COORDINATES = "Must be flat vector of x y coordinates";
const char* const COLOURS = "Must be flat vector of colours for each x y coordinate";

// ---- helpers -------------------------------------------------------------------

const named_layout* layout_named(const char* name) {
  for (const named_layout& l : LAYOUTS)
    if (std::strcmp(l.name, name) == 0) return &l;
  return nullptr;
}

// A new cleared bitmap in the layout, retained for a cell; nil when it
// cannot be made.
TLVBitmapImageRep* new_bitmap(int64_t width, int64_t height, const named_layout& l) {
  if (width < 0 || height < 0 || width > INT32_MAX || height > INT32_MAX) return nil;
  return [[TLVBitmapImageRep alloc] initWithPixelsWide:static_cast<NSInteger>(width)
                                            pixelsHigh:static_cast<NSInteger>(height)
                                         bitsPerSample:l.bitsPerSample
                                       samplesPerPixel:4
                                              hasAlpha:YES
                                          bitmapFormat:static_cast<NSBitmapFormat>(l.format)];
}

// A transparent Core Image image of an accumulator over (0, 0, w, h),
// retained for a cell, or nil after the message when there can be none; a
// width or height of 0 or less gives the empty image.
CIImage* new_core_image(double width, double height) {
  if (!(width > 0) || !(height > 0)) return [[CIImage emptyImage] retain];
  CIImageAccumulator* a = [CIImageAccumulator imageAccumulatorWithExtent:NSMakeRect(0, 0, width, height)
                                                                  format:kCIFormatARGB8];
  if (a == nil) {
    char line[128];
    std::snprintf(line, sizeof line, "Cannot make a Core Image image of %g x %g pixels", width, height);
    gfx_error(line);
    return nil;
  }
  return [[a image] retain];
}

// A number truncated toward zero, held to the 64-bit range (NaN gives 0).
int64_t truncated(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(v);
}

// The pixel pairs of a flat vector of integers x0 y0 x1 y1 ..., each inside
// the raster; false after the message when the vector is not one or a pair
// falls outside.
bool pixel_pairs(cell* v, const Raster& r, std::vector<std::pair<int, int>>& out) {
  if (!is_vector(v) || v->_size % 2 != 0) {
    gfx_error(COORDINATES);
    return false;
  }
  for (uint32_t i = 0; i < v->_size; i += 2) {
    cell* x = vector_elem(v, i);
    cell* y = vector_elem(v, i + 1);
    if (!is_number(x) || !is_number(y)) {
      gfx_error(COORDINATES);
      return false;
    }
    const int64_t px = truncated(rvalue(x)), py = truncated(rvalue(y));
    if (px < 0 || py < 0 || px >= r.width || py >= r.height) {
      char line[96];
      std::snprintf(line, sizeof line, "Pixel %lld,%lld is outside the image", static_cast<long long>(px),
                    static_cast<long long>(py));
      gfx_error(line);
      return false;
    }
    out.emplace_back(static_cast<int>(px), static_cast<int>(py));
  }
  return true;
}

// ---- natives -------------------------------------------------------------------

cell* make_image(scheme* sc, cell* args) {
  const int64_t width = truncated(real_argument(args, 0)), height = truncated(real_argument(args, 1));
  const char* format = has_argument(args, 2) ? string_value(argument(args, 2)) : "ARGB";
  if (std::strcmp(format, "CI") == 0) {
    CIImage* image = new_core_image(double(width), double(height));
    return image != nil ? mk_objc(sc, image) : sc->F;
  }
  const named_layout* l = layout_named(format);
  if (l == nullptr) {
    gfx_window_error(MAKE_IMAGE_FORMATS);
    return sc->F;
  }
  TLVBitmapImageRep* bitmap = new_bitmap(width, height, *l);
  if (bitmap == nil) {
    gfx_error("Cannot make an image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
    return sc->F;
  }
  return mk_objc(sc, bitmap);
}

cell* load_image(scheme* sc, cell* args) {
  NSString* path = [NSString stringWithUTF8String:string_value(argument(args, 0))];
  if (has_argument(args, 1)) gfx_window_notification(LOAD_FORMATS);
  TLVBitmapImageRep* bitmap = path != nil ? [TLVBitmapImageRep bitmapWithContentsOfFile:path] : nil;
  if (bitmap == nil) {
    gfx_error("Bad Image File");
    return sc->F;
  }
  return mk_objc(sc, [bitmap retain]);
}

// A Core Image image never changes: its copy is itself.
cell* copy_image(scheme* sc, cell* args) {
  const char* const notBitmap = "Arg 1 must be an NSBitmapImageRep";
  id image = nil;
  if (!gfx_object(argument(args, 0), image, notBitmap, "Null Image")) return sc->F;
  Raster r;
  if (!gfx_is_core_image(image) && !drawing::raster_of(image, r)) {
    gfx_error(notBitmap);
    return sc->F;
  }
  return mk_objc(sc, [image copy]);
}

// A Core Image image becomes a bitmap as large as its extent (rounded out
// to whole pixels), the extent's lower-left corner at the bitmap's; a
// bitmap becomes a Core Image image of its pixels.
cell* convert_image(scheme* sc, cell* args) {
  const char* format = has_argument(args, 1) ? string_value(argument(args, 1)) : nullptr;
  const bool toCore = format != nullptr && std::strcmp(format, "CI") == 0;
  const bool alphaFirstFloat = format != nullptr && std::strncmp(format, "ARGBF", 5) == 0;
  const named_layout* l = format == nullptr ? &LAYOUTS[0] : toCore || alphaFirstFloat ? nullptr : layout_named(format);
  if (!toCore && l == nullptr) {
    gfx_window_error(std::strcmp(format, "ARGBF") == 0 ? CONVERT_ARGBF : CONVERT_FORMATS);
    return sc->F;
  }
  id image = nil;
  if (!gfx_object(argument(args, 0), image, "Illegal Image. Incorrect Type", "Null Image")) return sc->F;
  Raster from;
  if (gfx_is_core_image(image)) {
    if (toCore) return mk_objc(sc, [image copy]);
    const coreimage::Extent extent = coreimage::extent_of([image extent]);
    if (extent.isInfinite()) {
      gfx_error(INFINITE);
      return sc->F;
    }
    const coreimage::Region region = coreimage::region_of(extent);
    TLVBitmapImageRep* converted = new_bitmap(std::max(region.w, 0), std::max(region.h, 0), *l);
    Raster to;
    if (converted == nil || !drawing::raster_of(converted, to)) {
      [converted release];
      gfx_error("Cannot make an image of " + std::to_string(region.w) + " x " + std::to_string(region.h) + " pixels");
      return sc->F;
    }
    const NSRect all = NSMakeRect(region.x, region.y, region.w, region.h);
    if (![[CIContext contextWithRaster:to interpolation:drawing::Interpolation::nearest]
            drawImage:image
               inRect:NSMakeRect(0, 0, region.w, region.h)
             fromRect:all]) {
      [converted release];
      gfx_error("Image too large to draw");
      return sc->F;
    }
    return mk_objc(sc, converted);
  }
  if (!drawing::raster_of(image, from)) {
    gfx_error("Illegal Image. Incorrect Type");
    return sc->F;
  }
  if (format == nullptr || toCore) {
    CIImage* converted = [[CIImage alloc] initWithBitmapImageRep:image];
    if (converted == nil) {
      gfx_error("Illegal Image. Incorrect Type");
      return sc->F;
    }
    return mk_objc(sc, converted);
  }
  TLVBitmapImageRep* converted = new_bitmap(from.width, from.height, *l);
  Raster to;
  if (converted == nil || !drawing::raster_of(converted, to)) {
    [converted release];
    gfx_error("Cannot make an image of " + std::to_string(from.width) + " x " + std::to_string(from.height) +
              " pixels");
    return sc->F;
  }
  const drawing::Rect all{0, 0, static_cast<double>(from.width), static_cast<double>(from.height)};
  Compositor::drawImage(to, from, all, all, 1.0, drawing::Interpolation::nearest);
  return mk_objc(sc, converted);
}

cell* get_image_size(scheme* sc, cell* args) {
  id image = nil;
  Raster r;
  if (!gfx_object(argument(args, 0), image, "Illegal Image. Incorrect Type", "Null Image")) return sc->F;
  if (gfx_is_core_image(image)) {
    const NSRect extent = [image extent];
    return gfx_reals(sc, {extent.size.width, extent.size.height}, true);
  }
  if (!gfx_bitmap(argument(args, 0), image, r)) return sc->F;
  if (has_argument(args, 1) && argument(args, 1) == sc->T) return gfx_reals(sc, {double(r.width), double(r.height)}, true);
  const NSSize size = [image size];
  return gfx_reals(sc, {size.width, size.height}, true);
}

cell* get_image_pixels(scheme* sc, cell* args) {
  id image = nil;
  Raster r;
  if (!gfx_bitmap(argument(args, 0), image, r)) return sc->F;
  std::vector<std::pair<int, int>> pairs;
  if (!pixel_pairs(argument(args, 1), r, pairs)) return sc->F;
  std::vector<drawing::Colour> colours;
  {
    auto lock = drawing::hold(r);
    for (const auto& [x, y] : pairs) colours.push_back(drawing::read_pixel(r, x, y));
  }
  cell* result = mk_vector(sc, static_cast<int32_t>(4 * colours.size()));
  gc_protected keep(sc, result);
  for (size_t k = 0; k < colours.size(); k++) {
    const drawing::Colour& c = colours[k];
    const double parts[4] = {c.r, c.g, c.b, c.a};
    // Single precision, as the platform's colour components.
    for (int i = 0; i < 4; i++)
      set_vector_elem(sc, result, static_cast<int64_t>(4 * k + i), mk_real(sc, static_cast<float>(parts[i])));
  }
  return result;
}

cell* set_image_pixels(scheme* sc, cell* args) {
  id image = nil;
  Raster r;
  if (!gfx_bitmap(argument(args, 0), image, r)) return sc->F;
  cell* coordinates = argument(args, 1);
  cell* colours = argument(args, 2);
  if (!is_vector(coordinates)) {
    gfx_error(COORDINATES);
    return sc->F;
  }
  if (!is_vector(colours)) {
    gfx_error(COLOURS);
    return sc->F;
  }
  if (2ull * coordinates->_size != colours->_size) {
    gfx_error("Must have an equal number of colours to points");
    return sc->F;
  }
  std::vector<std::pair<int, int>> pairs;
  if (!pixel_pairs(coordinates, r, pairs)) return sc->F;
  for (uint32_t i = 0; i < colours->_size; i++)
    if (!is_number(vector_elem(colours, i))) {
      gfx_error(COLOURS);
      return sc->F;
    }
  auto component = [&](size_t k, int i) { return rvalue(vector_elem(colours, static_cast<int64_t>(4 * k + i))); };
  auto lock = drawing::hold(r);
  for (size_t k = 0; k < pairs.size(); k++)
    drawing::write_pixel(r, pairs[k].first, pairs[k].second,
                         {component(k, 0), component(k, 1), component(k, 2), component(k, 3)});
  return colours;
}

// Rows in reverse order into 8-bit samples, four a pixel: a source without
// alpha gains an opaque alpha first (format bits 1), one with alpha keeps
// its samples and their format.
cell* flip_image(scheme* sc, cell* args) {
  const char* const notBitmap = "First argument must be an NSBitmapImageRep";
  id image = nil;
  Raster r;
  if (!gfx_bitmap(argument(args, 0), image, r, notBitmap, notBitmap)) return sc->F;
  const drawing::PixelLayout& l = r.layout;
  const bool packed = l.bitsPerSample == 8 && !l.floating() && l.colourSamples() == 3 &&
                      l.bitsPerPixel == 8 * l.samplesPerPixel;
  if (!packed) {
    gfx_error("flip-image takes 8-bit bitmaps of 3 or 4 samples");
    return sc->F;
  }
  const named_layout out{"", 8, l.hasAlpha ? (l.format & 3u) : 1u};
  TLVBitmapImageRep* flipped = new_bitmap(r.width, r.height, out);
  Raster to;
  if (flipped == nil || !drawing::raster_of(flipped, to)) {
    [flipped release];
    gfx_error("Cannot make an image of " + std::to_string(r.width) + " x " + std::to_string(r.height) + " pixels");
    return sc->F;
  }
  auto lock = drawing::hold(r);
  for (int y = 0; y < r.height; y++) {
    const unsigned char* from = r.row(y);
    unsigned char* into = to.row(r.height - 1 - y);
    if (l.hasAlpha) {
      std::memcpy(into, from, static_cast<size_t>(r.width) * 4);
      continue;
    }
    for (int x = 0; x < r.width; x++, from += 3, into += 4) {
      into[0] = 255;
      std::memcpy(into + 1, from, 3);
    }
  }
  return mk_objc(sc, flipped);
}

// A Core Image image cannot change: its cell gets a new one, cleared or of
// the colour (over the old image when the colour is not opaque).
cell* clear_core_image(scheme* sc, cell* args, CIImage* image) {
  const NSRect extent = [image extent];
  if (coreimage::extent_of(extent).isInfinite()) {
    gfx_error(INFINITE);
    return sc->F;
  }
  CIImageAccumulator* a = [CIImageAccumulator
      imageAccumulatorWithExtent:NSMakeRect(0, 0, extent.size.width, extent.size.height)
                          format:kCIFormatARGB8];
  if (a == nil) {
    gfx_error("Cannot clear a Core Image image this size");
    return sc->F;
  }
  CIImage* cleared = [a image];
  if (has_argument(args, 1) && argument(args, 1) != sc->NIL) {
    const drawing::Colour c = gfx_colour(argument(args, 1));
    CIFilter* constant = [CIFilter filterWithName:@"CIConstantColorGenerator"];
    [constant setDefaults];
    [constant setValue:[CIColor colorWithRed:c.r green:c.g blue:c.b alpha:c.a] forKey:@"inputColor"];
    if (![a setImage:[constant valueForKey:@"outputImage"] dirtyRect:[a extent]]) {
      gfx_error("Cannot clear a Core Image image this size");
      return sc->F;
    }
    cleared = [a image];
    if (c.a < 0.999) {
      CIFilter* over = [CIFilter filterWithName:@"CISourceOverCompositing"];
      [over setDefaults];
      [over setValue:image forKey:@"inputBackgroundImage"];
      [over setValue:cleared forKey:@"inputImage"];
      cleared = [over valueForKey:@"outputImage"];
    }
  }
  gfx_replace_image(argument(args, 0), [cleared retain]);
  return sc->T;
}

cell* clear_image(scheme* sc, cell* args) {
  id image = nil;
  Raster r;
  if (!gfx_object(argument(args, 0), image, "Illegal Image. Incorrect Type", "Null Image")) return sc->F;
  if (gfx_is_core_image(image)) return clear_core_image(sc, args, image);
  if (!gfx_bitmap(argument(args, 0), image, r)) return sc->F;
  const bool colour = has_argument(args, 1) && argument(args, 1) != sc->NIL;
  Compositor::fill(r, colour ? Paint::of(gfx_colour(argument(args, 1))) : Paint::erasing());
  return sc->T;
}

cell* capture_image(scheme* sc, cell* args) {
  id image = nil;
  Raster r;
  if (!gfx_bitmap(argument(args, 0), image, r)) return sc->F;
  const char* path = string_value(argument(args, 1));
  std::string why;
  if (!drawing::write_png(r, path, &why)) {
    gfx_error(std::string("Could not write PNG file ") + path);
    scheme_logf(scheme_system_log, "gfx:capture-image %s: %s", path, why.c_str());
    return sc->F;
  }
  return sc->T;
}

}  // namespace

// ---- entry points ------------------------------------------------------------------

cell* GraphicEngine::makeImage(scheme* sc, cell* args) { return gfx_guarded(make_image, sc, args); }
cell* GraphicEngine::loadImage(scheme* sc, cell* args) { return gfx_guarded(load_image, sc, args); }
cell* GraphicEngine::copyImage(scheme* sc, cell* args) { return gfx_guarded(copy_image, sc, args); }
cell* GraphicEngine::convertImage(scheme* sc, cell* args) { return gfx_guarded(convert_image, sc, args); }
cell* GraphicEngine::getImageSize(scheme* sc, cell* args) { return gfx_guarded(get_image_size, sc, args); }
cell* GraphicEngine::getImagePixels(scheme* sc, cell* args) { return gfx_guarded(get_image_pixels, sc, args); }
cell* GraphicEngine::setImagePixels(scheme* sc, cell* args) { return gfx_guarded(set_image_pixels, sc, args); }
cell* GraphicEngine::flipImage(scheme* sc, cell* args) { return gfx_guarded(flip_image, sc, args); }
cell* GraphicEngine::clearImage(scheme* sc, cell* args) { return gfx_guarded(clear_image, sc, args); }
cell* GraphicEngine::captureImage(scheme* sc, cell* args) { return gfx_guarded(capture_image, sc, args); }

}  // namespace tlv
