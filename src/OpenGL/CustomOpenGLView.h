// The OpenGL canvas: a canvas view with its own pixel format, context
// (never shared between canvases; TLVOpenGLContext.h has its lock),
// Core Image context and read-back bitmap. Headless it renders into an
// off-screen buffer of the size it was opened at; under a display into a
// child window of its canvas window, which opens on the main thread.
// Thread: window work on the main thread (the caller waiting); the
// context only under its lock, never on the main thread; the bitmap under
// the image lock, taken inside the context lock and never the other way.
#pragma once

#import <AppKit/AppKit.h>

#include <cstdint>
#include <memory>

#import "Canvas/TalvoroCanvas.h"
#include "platform/gl/TLVOpenGLContext.h"
#include "platform/gl/TLVOpenGLPixelFormat.h"

@class CIContext;
@class TLVBitmapImageRep;

namespace tlv::opengl {
struct CanvasGL;
struct CanvasState;
}

@interface CustomOpenGLView : TalvoroCanvas {
  tlv::opengl::CanvasState* state_;  // owned
}

// A canvas of the attribute list (`count` words at most, read to its 0);
// nil after the log window's error line when the list makes no pixel
// format. Thread: any.
- (id)initWithParams:(const int32_t*)list count:(size_t)count;
// The context, made on first use ("NEW OPENGL CONTEXT"); null when it
// cannot be made. Thread: any but main.
- (std::shared_ptr<tlv::gl::TLVOpenGLContext>)openGLContext;
// The context if it was made. Thread: any.
- (std::shared_ptr<tlv::gl::TLVOpenGLContext>)context;
- (const tlv::gl::TLVOpenGLPixelFormat&)pixelFormat;
// The canvas's own GL state that the natives keep (client arrays, NURBS
// renderers, mapped buffers). Thread: the context lock's holder.
- (tlv::opengl::CanvasGL*)canvasGL;

// Thread: any but main; window work hops to the main thread and waits.
- (void)openWithRect:(NSRect)rect fullscreen:(BOOL)full screen:(int)index;
- (void)close;
// The size the canvas renders at (its window's content or off-screen).
- (NSSize)frameSize;
// The X window showing the canvas (the GL child window), or 0.
- (unsigned long)windowRef;

// Thread: the context lock's holder. Reads the frame into a new bitmap.
- (void)updateBitmap;
// The Core Image context drawing into this canvas.
- (CIContext*)cicontext;

// Thread: any (the image lock).
- (NSBitmapImageRep*)getBitmap;
- (void)setBitmap:(NSBitmapImageRep*)bitmap;
@end
