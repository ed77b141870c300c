// The 2D canvas: an off-screen bitmap of ours (bytes A, R, G, B, alpha
// premultiplied, y up) that the engine draws into from any thread through
// the compositor, shown in a window of its own when there is a display
// and composited on screen by drawRect:; a PDF capture mirroring the
// draws; mouse and key events to Scheme. Headless a canvas has no window
// but keeps its rectangle, bitmap, drawing, PNG and PDF.
//
// The draw mutex is held around each draw (the bitmap, the context's state
// and the PDF capture), around the bitmap's swap when the canvas reopens
// and around drawRect:'s copy of the dirty pixels; never while waiting for
// the main thread. Window work runs on the main thread, the caller
// waiting, its results in place when the call returns.
// Thread: see each operation; the view itself only on the main thread.
#pragma once

#import <AppKit/AppKit.h>

#include <functional>
#include <string>

#import "Canvas/TLVDrawContext.h"
#import "Canvas/TalvoroCanvas.h"
#include "Canvas/PDFMirror.h"
#include "platform/drawing/Raster.h"

@class TLVBitmapImageRep;

namespace tlv::canvas {

struct GraphicState;

// Repaint outlines (GraphicEngine::DEBUG_GRAPHICS). Any thread: atomic.
extern std::atomic<bool> DEBUG_GRAPHICS;

// Called with every rectangle a canvas is asked to repaint, on the asking
// thread, before the repaint is posted: for tests. Null by default.
extern std::atomic<void (*)(void* canvas, NSRect rect)> REPAINT_HOOK;

// What a draw is handed, with the canvas's draw mutex held.
struct CanvasDraw {
  const drawing::Raster& raster;
  TLVDrawContext* context;
  PDFMirror* pdf;  // the capture, or null
};

enum class PDFOpen { opened, running, exists, failed };

}  // namespace tlv::canvas

@interface GraphicView : TalvoroCanvas {
  tlv::canvas::GraphicState* state_;  // owned
}

// Thread: any; window work hops to the main thread and waits.
- (id)initWithRect:(NSRect)rect fullscreen:(BOOL)full screen:(int)index;
- (void)openWithRect:(NSRect)rect fullscreen:(BOOL)full screen:(int)index;
- (void)close;
- (void)moveWindow:(NSPoint)origin;
- (void)resizeWindow:(NSSize)size;
- (void)lockWindowSize;
- (void)orderFront;
- (void)resetBitmap;

// Thread: any.
- (NSSize)size;
- (NSPoint)position;
// The rectangle the canvas shows: its window's frame on screen, or,
// headless, the rectangle it was last opened at.
- (NSRect)windowFrame;
// The X window showing the canvas, or 0.
- (unsigned long)windowRef;
- (BOOL)onScreen;
- (TLVDrawContext*)context;
// A copy of the bitmap as it is now (autoreleased).
- (NSBitmapImageRep*)getBitmap;
// Runs `draw` with the draw mutex held; false (nothing run) when the
// canvas has no bitmap.
- (BOOL)draw:(const std::function<void(const tlv::canvas::CanvasDraw&)>&)draw;
// Repaint requests: posted to the main thread, not waited for.
- (void)redraw;
- (void)redrawInBounds:(NSValue*)rect;
- (void)redrawRect:(NSRect)rect;

// drawRect:'s copy of the dirty rectangle as R,G,B,A bytes (rows of
// `stride` bytes, the bitmap's size, `area` in its rows from the top):
// NO when nothing of the bitmap is dirty. Thread: main, or one thread
// standing in for it.
- (BOOL)copyDirty:(NSRect)dirty area:(tlv::drawing::PixelRect&)area stride:(size_t&)stride;
- (const unsigned char*)screenCopy;

// The PDF capture: one page of the canvas's size.
- (tlv::canvas::PDFOpen)openPDFFile:(const char*)path why:(std::string*)why;
// False with `why` when no capture runs or the file could not be written.
- (BOOL)closePDFFile:(std::string*)why;
- (BOOL)capturingPDF;
@end
