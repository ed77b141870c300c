// The engine's drawing into a 600 x 600 bitmap beside the plain libraries
// doing the same on their own ARGB32 surface: "gfx:path2image" of a circle
// of radius 20, stroked 2 wide and filled at alpha 0.5, against cairo
// stroking and filling the same arc; "gfx:text2image" of 20 characters at
// 24 points against pango_cairo_show_layout of a layout made for the text
// (a call gets its text anew each time, so both lay it out each time).
// The natives are called directly on argument lists.
// Thread: the benchmark's main thread, with one bare interpreter.
#import <Foundation/Foundation.h>

#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>

#include <cmath>

#include "GraphicEngine/GraphicEngine.h"
#include "ObjCBridge/BridgeInit.h"
#include "platform/drawing/TLVBezierPath.h"
#include "platform/drawing/TLVBitmapImageRep.h"
#include "platform/drawing/TLVFont.h"
#include "scheme/heap.h"
#include "scheme/scheme.h"

#import <AppKit/NSAttributedString.h>

namespace {

constexpr int SIDE = 600;
constexpr const char* TEXT = "Drawing twenty chars";  // 20 characters

scheme* interpreter() {
  static scheme* sc = [] {
    tlv_bridge_init();
    return scheme_init_new();
  }();
  return sc;
}

cell* held_list(scheme* sc, std::initializer_list<cell*> items) {
  cell* r = sc->NIL;
  for (auto it = std::rbegin(items); it != std::rend(items); ++it) r = cons(sc, *it, r);
  gc_protect(sc, r);
  return r;
}

cell* numbers(scheme* sc, std::initializer_list<double> values) {
  cell* r = sc->NIL;
  for (auto it = std::rbegin(values); it != std::rend(values); ++it) r = cons(sc, mk_real(sc, *it), r);
  return r;
}

TLVBitmapImageRep* new_bitmap() {
  return [[TLVBitmapImageRep alloc] initWithPixelsWide:SIDE
                                            pixelsHigh:SIDE
                                         bitsPerSample:8
                                       samplesPerPixel:4
                                              hasAlpha:YES
                                          bitmapFormat:NSAlphaFirstBitmapFormat];
}

// ---- paths -----------------------------------------------------------------------

void BM_PathToImage(benchmark::State& state) {
  scheme* sc = interpreter();
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  TLVBezierPath* circle = [[TLVBezierPath alloc] init];
  [circle appendBezierPathWithOvalInRect:NSMakeRect(280, 280, 40, 40)];
  cell* args = held_list(sc, {mk_objc(sc, circle), mk_objc(sc, new_bitmap()), numbers(sc, {0, 0, 0, 1}),
                              numbers(sc, {1, 0, 0, 0.5}), mk_real(sc, 2)});
  for (auto _ : state) benchmark::DoNotOptimize(tlv::GraphicEngine::pathToImage(sc, args));
  gc_unprotect(sc, args);
  [pool drain];
}

void BM_CairoPath(benchmark::State& state) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, SIDE, SIDE);
  cairo_t* cr = cairo_create(surface);
  for (auto _ : state) {
    cairo_new_path(cr);
    cairo_arc(cr, 300, 300, 20, 0, 2 * M_PI);
    cairo_close_path(cr);
    cairo_set_line_width(cr, 2);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_stroke_preserve(cr);
    cairo_set_source_rgba(cr, 1, 0, 0, 0.5);
    cairo_fill(cr);
    cairo_surface_flush(surface);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

// ---- text ------------------------------------------------------------------------

void BM_TextToImage(benchmark::State& state) {
  scheme* sc = interpreter();
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  NSMutableDictionary* style = [[NSMutableDictionary alloc] init];
  [style setObject:[TLVFont fontWithName:@"Helvetica" size:24] forKey:NSFontAttributeName];
  cell* args = held_list(sc, {mk_string(sc, TEXT), mk_objc(sc, new_bitmap()), mk_objc(sc, style),
                              numbers(sc, {10, 300})});
  for (auto _ : state) benchmark::DoNotOptimize(tlv::GraphicEngine::textToImage(sc, args));
  gc_unprotect(sc, args);
  [pool drain];
}

void BM_PangoShowLayout(benchmark::State& state) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, SIDE, SIDE);
  cairo_t* cr = cairo_create(surface);
  PangoFontDescription* font = pango_font_description_from_string("Nimbus Sans");
  pango_font_description_set_absolute_size(font, 24 * PANGO_SCALE);
  for (auto _ : state) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, TEXT, -1);
    cairo_move_to(cr, 10, 276);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    cairo_surface_flush(surface);
  }
  pango_font_description_free(font);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

}  // namespace

BENCHMARK(BM_PathToImage);
BENCHMARK(BM_CairoPath);
BENCHMARK(BM_TextToImage);
BENCHMARK(BM_PangoShowLayout);

BENCHMARK_MAIN();
