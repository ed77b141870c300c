// The value conventions every graphics native shares: object arguments
// checked with their own messages, colours as lists (red green blue alpha),
// stroke and fill paints ('() none, a symbol erases, a list a colour),
// rectangles as lists (x y w h), results of several reals, and the guard
// that turns platform exceptions into the evaluation's error.
// Thread: executer of the calling process.
#pragma once

#import <AppKit/NSBezierPath.h>
#import <Foundation/Foundation.h>

#include <string>

#import "Canvas/GraphicView.h"
#include "platform/drawing/Compositor.h"
#include "scheme/scheme.h"

namespace tlv {

// An error line in the log (":ERROR: " and the text), as natives report.
void gfx_error(const std::string& text);
// The log window's own error line and notification: the text unchanged.
void gfx_window_error(const char* text);
void gfx_window_notification(const char* text);

// The object of an object cell holding one: false after `badType` when the
// cell is no object cell, after `null` when it holds nil.
bool gfx_object(cell* c, id& out, const char* badType, const char* null);
// A path (any NSBezierPath): as gfx_object, and `badType` for an object of
// another class.
bool gfx_path(cell* c, NSBezierPath*& out, const char* badType = "Illegal Path. Incorrect Type",
              const char* null = "Null Path");
// A bitmap drawing supports, and its pixels: as gfx_object, and `badType`
// for any other object (a Core Image image: that they are not there yet).
bool gfx_bitmap(cell* c, id& out, drawing::Raster& raster, const char* badType = "Illegal Image. Incorrect Type",
                const char* null = "Null Image");

// A canvas (a GraphicView): false after `badType` when the cell is no
// object cell, after "Bad Canvas: Invalid View Index" when it holds nil or
// another object.
bool gfx_canvas(cell* c, GraphicView*& out, const char* badType = "Bad Canvas: Invalid View Index");

// Draws an image (a bitmap; Core Image images when they come) onto a
// raster: the source rectangle into the destination at `fraction`
// opacity. False after the message for an image drawing cannot take.
bool gfx_draw_image(const drawing::Raster& target, id image, const drawing::Rect& destination,
                    const drawing::Rect& source, double fraction, drawing::Interpolation interpolation);
// The destination and source rectangles of an image drawing: the image's
// size at (0, 0), element `at` (x y [w h]) moving and sizing the
// destination, element `at` + 1 the source (x y w h). False for an image
// without a size drawing knows.
bool gfx_image_rects(scheme* sc, cell* args, int at, id image, drawing::Rect& destination, drawing::Rect& source);

// The "*gfx:draw-text*" task's work on its value list (TextNatives.mm).
void gfx_draw_text_on_canvas(scheme* sc, cell* list);

// A colour list of four numbers; a shorter list or another value raises
// IncorrectSchemeOBJ.
drawing::Colour gfx_colour(cell* list);
// A stroke or fill: '() nothing, a symbol erases, a colour list paints.
drawing::Paint gfx_paint(scheme* sc, cell* c);
// (x y w h), each a number.
drawing::Rect gfx_rect(cell* list);
// A new list or pair of reals, the cells protected while it is built.
cell* gfx_reals(scheme* sc, std::initializer_list<double> values, bool dotted);

// Runs a native's body with an autorelease pool of its own; a platform
// exception ends the evaluation with its reason (ObjCTry.h).
cell* gfx_guarded(cell* (*body)(scheme*, cell*), scheme* sc, cell* args);

// Whether there is a display (the application runs with windows); without
// one, full screen, screens and the mouse answer "No display" and #f.
bool gfx_display();
cell* gfx_no_display(scheme* sc);

// The Core Image forms until Core Image images exist: the message, #f.
cell* gfx_no_core_image(scheme* sc);
// Whether the object is a Core Image image (never, while no class of that
// name is loaded).
bool gfx_is_core_image(id object);

}  // namespace tlv
