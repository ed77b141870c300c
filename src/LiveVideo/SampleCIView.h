// The video channel's preview view: a CIImage drawn into the view's bounds
// at its display aspect (PreviewFit.h), through an OpenGL context of our
// own (a child window of the view's window) and the Core Image context's
// GL target. GNUstep's NSOpenGLContext is never made: its swap-interval
// call (setValues:forParameter:) segfaults.
// Thread: main.
#pragma once

#import <AppKit/AppKit.h>

#include <memory>

#include "platform/gl/TLVOpenGLContext.h"
#include "platform/gl/TLVOpenGLPixelFormat.h"

@class CIContext;
@class CIImage;

@interface SampleCIView : NSOpenGLView {
  CIContext* _context;   // owned; made at the first draw
  CIImage* _image;       // owned
  NSRect _lastBounds;    // the bounds at the last matrix update
  NSRect _cleanRect;     // the part of the image drawn
  NSSize _displaySize;   // the image's display aspect
  std::shared_ptr<tlv::gl::TLVOpenGLContext>* _gl;  // owned; made at the first draw, for the main thread alone
  NSWindow* _glWindow;   // not retained: the window whose X window holds the context's child window
  NSRect _glPlace;       // the child window's place in it (X pixels from its top left)
}

// Answers nil: GNUstep's pixel formats and contexts are not used (the view's
// format is `format`).
+ (NSOpenGLPixelFormat*)defaultPixelFormat;
// The one format every view draws with, read at the first call from
// accelerated, no recovery and colour size 32.
+ (const tlv::gl::TLVOpenGLPixelFormat&)format;
// Answers nil, for the same reason as defaultPixelFormat.
- (NSOpenGLContext*)openGLContext;
// The view's own context, null before the first draw or when none could be
// made.
- (std::shared_ptr<tlv::gl::TLVOpenGLContext>)context;

- (void)setImage:(CIImage*)image;
// The whole view is redrawn for the infinite rectangle, otherwise `rect`.
- (void)setImage:(CIImage*)image dirtyRect:(NSRect)rect;
- (CIImage*)image;
- (void)setCleanRect:(NSRect)rect;
- (void)setDisplaySize:(NSSize)size;

// Under the context's lock: swap interval 1 and the GL state Core Image
// drawing expects.
- (void)prepareOpenGL;
// Under the context's lock: viewport and matrices for new bounds.
- (void)updateMatrices;
// Called by updateMatrices; nothing here, for subclasses.
- (void)viewBoundsDidChange:(NSRect)bounds;
@end
