// The OpenGL canvas (CustomOpenGLView.h): its context, window, read-back
// bitmap and keys.
// Thread: see CustomOpenGLView.h.
#import "OpenGL/CustomOpenGLView.h"

#import <GNUstepGUI/GSDisplayServer.h>

#include <GL/gl.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "CPPBridge/CPPBridge.h"
#include "Canvas/CanvasRules.h"
#import "Canvas/TalvoroWindow.h"
#include "Canvas/XScreen.h"
#import "OpenGL/GLCIContext.h"
#import "OpenGL/MappedBuffer.h"
#include "OpenGL/CanvasGL.h"
#include "platform/drawing/Raster.h"
#import "platform/drawing/TLVBitmapImageRep.h"
#include "platform/mainthread/MainThread.h"
#include "scheme/scheme_hooks.h"

namespace tlv::opengl {

void CanvasGL::forgetMapped() {
  for (id m : mapped) {
    [m invalidate];
    [m release];
  }
  mapped.clear();
}

CanvasGL::~CanvasGL() {
  for (ClientArray& a : arrays) [a.data release];
  forgetMapped();
}

// A canvas's state besides the GL's own. The image lock guards `bitmap`;
// `window`, `keys` are the main thread's; the context and the rest are set
// by the thread that opens or first locks the canvas.
struct CanvasState {
  std::unique_ptr<gl::TLVOpenGLPixelFormat> format;
  std::once_flag made;
  std::shared_ptr<gl::TLVOpenGLContext> context;  // geometry; set once, by `made`
  std::mutex image;
  TLVBitmapImageRep* bitmap = nil;  // image; retained
  CIContext* ci = nil;              // the context lock's holder; retained
  bool windowed = false;            // a display is there; set once
  NSWindow* window = nil;           // main thread
  std::mutex geometry;
  NSSize size{640, 480};            // geometry: the size rendered at
  unsigned long windowRef = 0;      // geometry
  canvas::HeldKeys keys;            // main thread
  CanvasGL gl;
};

}  // namespace tlv::opengl

namespace {

using tlv::opengl::CanvasState;
using tlv::platform::MainThread;

TLVBitmapImageRep* new_bitmap(int w, int h) {
  if (w < 1 || h < 1 || w > 100000 || h > 100000) return nil;
  return [[TLVBitmapImageRep alloc] initWithPixelsWide:w
                                            pixelsHigh:h
                                         bitsPerSample:8
                                       samplesPerPixel:4
                                              hasAlpha:YES
                                          bitmapFormat:static_cast<NSBitmapFormat>(tlv::drawing::ALPHA_FIRST)];
}

thread_local int RELEASING = 0;

// The X window's size, and where the content's lower left lies in it.
void child_place(unsigned long window, NSSize content, int& x, int& y) {
  int w = 0, h = 0;
  x = 0, y = 0;
  if (tlv::canvas::x_window_size(window, w, h) && h > content.height) y = h - static_cast<int>(content.height);
}

// The pack state the read-back needs, restored after it: Scheme's own
// pixel-store settings and pack buffer never move or overrun the read.
struct PackState {
  GLint rowLength = 0, skipRows = 0, skipPixels = 0, alignment = 4, buffer = 0;
  PackState() {
    glGetIntegerv(GL_PACK_ROW_LENGTH, &rowLength);
    glGetIntegerv(GL_PACK_SKIP_ROWS, &skipRows);
    glGetIntegerv(GL_PACK_SKIP_PIXELS, &skipPixels);
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &buffer);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    if (buffer != 0) glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  }
  ~PackState() {
    glPixelStorei(GL_PACK_ROW_LENGTH, rowLength);
    glPixelStorei(GL_PACK_SKIP_ROWS, skipRows);
    glPixelStorei(GL_PACK_SKIP_PIXELS, skipPixels);
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    if (buffer != 0) glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(buffer));
  }
};

}  // namespace

@implementation CustomOpenGLView

- (id)initWithParams:(const int32_t*)list count:(size_t)count {
  tlv::gl::FormatRequest request;
  std::string why;
  if (!tlv::gl::read_attributes(list, count, request, why)) {
    CPPBridge::append(CPPBridge::Style::error,
                      "Bad pixel format for OpenGL context:  Did you remember to place a 0 as the last element?\n");
    scheme_logf(scheme_system_log, "OpenGL pixel format: %s", why.c_str());
    [self release];
    return nil;
  }
  if ((self = [super initWithFrame:NSMakeRect(0, 0, 640, 480)]) == nil) return nil;
  state_ = new CanvasState;
  state_->format = std::make_unique<tlv::gl::TLVOpenGLPixelFormat>(request);
  state_->windowed = NSApp != nil;
  return self;
}

- (CanvasState*)state {
  return state_;
}

- (oneway void)release {
  if (state_ != nullptr && state_->windowed && RELEASING == 0 && !MainThread::isMainThread()) {
    id me = self;
    MainThread::performLater([me] {
      RELEASING++;
      [me release];
      RELEASING--;
    });
    return;
  }
  [super release];
}

- (void)dealloc {
  scheme_logf(scheme_system_log, "DEALLOC OPENGL");
  if (state_ != nullptr) {
    CanvasState* st = state_;
    // The context's child window goes before the window holding it.
    st->context.reset();
    if (st->window != nil) {
      [st->window orderOut:nil];
      [st->window setContentView:nil];
      [st->window close];
      [st->window release];
    }
    [st->bitmap release];
    [st->ci release];
    delete st;
    state_ = nullptr;
  }
  [super dealloc];
}

- (std::shared_ptr<tlv::gl::TLVOpenGLContext>)openGLContext {
  CanvasState* st = [self state];
  std::call_once(st->made, [&] {
    scheme_logf(scheme_system_log, "NEW OPENGL CONTEXT");
    std::string why;
    std::shared_ptr<tlv::gl::TLVOpenGLContext> made = tlv::gl::TLVOpenGLContext::create(*st->format, st->windowed, why);
    {
      std::lock_guard<std::mutex> l(st->geometry);
      st->context = made;
    }
    if (!made) {
      scheme_logf(scheme_system_log, "Cannot create OpenGL context");
      CPPBridge::error(("Cannot create OpenGL context: " + why).c_str());
      return;
    }
    scheme_logf(scheme_system_log, "OPENGL CONTEXT: %s", made->kind() == tlv::gl::BackendKind::egl ? "EGL" : "GLX");
    const std::string dropped = made->dropped();
    if (!dropped.empty()) CPPBridge::notification(("OpenGL: this pixel format has no " + dropped + " here").c_str());
  });
  return [self context];
}

- (std::shared_ptr<tlv::gl::TLVOpenGLContext>)context {
  CanvasState* st = [self state];
  std::lock_guard<std::mutex> l(st->geometry);
  return st->context;
}

- (const tlv::gl::TLVOpenGLPixelFormat&)pixelFormat {
  return *[self state]->format;
}

- (tlv::opengl::CanvasGL*)canvasGL {
  return &state_->gl;
}

// ---- opening and closing ----------------------------------------------------------

// Thread: main.
- (void)showInWindowAt:(NSRect)content fullscreen:(BOOL)full screen:(NSScreen*)screen {
  CanvasState* st = [self state];
  TalvoroWindow* w = [[TalvoroWindow alloc] initWithContentRect:content
                                                      styleMask:full ? 0 : 1
                                                        backing:NSBackingStoreBuffered
                                                          defer:YES
                                                         screen:screen];
  [w setReleasedWhenClosed:NO];
  [w setContentView:self];
  [w useOptimizedDrawing:YES];
  [w setOpaque:NO];
  [w setBackgroundColor:[NSColor colorWithDeviceRed:0.2 green:0.5 blue:0.9 alpha:0.1]];
  if (full) {
    [w setHasShadow:NO];
    [w makeKeyAndOrderFront:nil];
  } else {
    [w setTitle:@"OpenGL Window"];
    [w orderFront:nil];
  }
  [w display];
  // GNUstep's connection, once: a held key as presses and one release
  // (the peek in keyUp: is then only a fallback).
  static const bool detectable = tlv::canvas::x_detectable_autorepeat([GSCurrentServer() serverDevice]);
  (void)detectable;
  st->window = w;
}

// Thread: main.
- (void)takeOffScreen {
  CanvasState* st = [self state];
  NSWindow* w = st->window;
  if (w == nil) return;
  st->window = nil;
  [self retain];
  [w orderOut:nil];
  [w setContentView:nil];
  [w close];
  [w release];
  [self release];
}

// The context leaves its child window for an off-screen buffer before the
// window goes (the X server destroys the child with it).
- (void)leaveWindow {
  CanvasState* st = [self state];
  std::shared_ptr<tlv::gl::TLVOpenGLContext> c = [self context];
  if (!c || c->window() == 0) return;
  int w = 1, h = 1;
  c->requestedSize(w, h);
  c->requestOffscreen(w, h);
  if (c->lock()) c->unlock();
  std::lock_guard<std::mutex> l(st->geometry);
  st->windowRef = 0;
}

- (void)openWithRect:(NSRect)rect fullscreen:(BOOL)full screen:(int)index {
  CanvasState* st = [self state];
  CustomOpenGLView* const view = self;
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  std::shared_ptr<tlv::gl::TLVOpenGLContext> c = [self openGLContext];
  NSRect content = rect;
  unsigned long xwindow = 0;
  if (st->windowed) {
    [self leaveWindow];
    MainThread::performAndWait([&] {
      NSArray* screens = [NSScreen screens];
      NSScreen* screen = index >= 0 && static_cast<NSUInteger>(index) < [screens count]
                             ? [screens objectAtIndex:static_cast<NSUInteger>(index)]
                             : [NSScreen mainScreen];
      if (full) content = NSMakeRect(0, 0, [screen frame].size.width, [screen frame].size.height);
      [view takeOffScreen];
      [view setFrame:NSMakeRect(0, 0, content.size.width, content.size.height)];
      [view showInWindowAt:content fullscreen:full screen:screen];
      xwindow = reinterpret_cast<unsigned long>([st->window windowRef]);
    });
  }
  const int w = static_cast<int>(std::floor(content.size.width)), h = static_cast<int>(std::floor(content.size.height));
  if (c) {
    if (xwindow != 0) {
      int x = 0, y = 0;
      child_place(xwindow, content.size, x, y);
      c->requestWindow(xwindow, x, y, w, h);
    } else {
      c->requestOffscreen(w, h);
    }
  }
  {
    std::lock_guard<std::mutex> l(st->geometry);
    st->size = NSMakeSize(w, h);
  }
  if (!st->windowed) [self setFrame:NSMakeRect(0, 0, w, h)];
  [self setBitmap:[new_bitmap(w, h) autorelease]];
  [pool drain];
}

- (void)close {
  CanvasState* st = [self state];
  CustomOpenGLView* const view = self;
  scheme_logf(scheme_system_log, "OPENGL VIEW MY CLOSE");
  if (!st->windowed) return;
  [self leaveWindow];
  MainThread::performAndWait([&] { [view takeOffScreen]; });
}

- (NSSize)frameSize {
  CanvasState* st = [self state];
  std::lock_guard<std::mutex> l(st->geometry);
  return st->size;
}

- (unsigned long)windowRef {
  std::shared_ptr<tlv::gl::TLVOpenGLContext> c = [self context];
  return c ? c->window() : 0;
}

// ---- read-back -----------------------------------------------------------------------

- (void)updateBitmap {
  NSBitmapImageRep* model = [self getBitmap];
  if (model == nil) return;
  const int w = static_cast<int>([model pixelsWide]), h = static_cast<int>([model pixelsHigh]);
  const NSSize frame = [self frameSize];
  if (w > frame.width || h > frame.height) return;
  TLVBitmapImageRep* result = new_bitmap(w, h);
  tlv::drawing::Raster r;
  if (result == nil || !tlv::drawing::raster_of(result, r)) {
    [result release];
    return;
  }
  std::vector<unsigned char> rows(static_cast<size_t>(w) * 4 * static_cast<size_t>(h));
  {
    PackState pack;
    glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8, rows.data());
  }
  {
    auto hold = tlv::drawing::hold(r);
    for (int i = 0; i < h; i++)
      std::memcpy(r.row(h - 1 - i), rows.data() + static_cast<size_t>(i) * w * 4, static_cast<size_t>(w) * 4);
  }
  [self setBitmap:result];
  [result release];
}

- (CIContext*)cicontext {
  CanvasState* st = [self state];
  if (st->ci == nil) st->ci = [tlv::opengl::gl_cicontext() retain];
  return st->ci;
}

- (NSBitmapImageRep*)getBitmap {
  CanvasState* st = [self state];
  std::lock_guard<std::mutex> l(st->image);
  return [[st->bitmap retain] autorelease];
}

- (void)setBitmap:(NSBitmapImageRep*)bitmap {
  CanvasState* st = [self state];
  TLVBitmapImageRep* old = nil;
  {
    std::lock_guard<std::mutex> l(st->image);
    old = st->bitmap;
    st->bitmap = static_cast<TLVBitmapImageRep*>([bitmap retain]);
  }
  [old release];
}

// ---- events (main thread) -------------------------------------------------------------

- (BOOL)isOpaque {
  return YES;
}

// Nothing drawn here: the GL child window covers the view.
- (void)drawRect:(NSRect)dirty {
}

- (void)keyDown:(NSEvent*)event {
  [self sendKey:event down:YES keys:[self state]->keys];
}

- (void)keyUp:(NSEvent*)event {
  [self sendKey:event down:NO keys:[self state]->keys];
}

@end
