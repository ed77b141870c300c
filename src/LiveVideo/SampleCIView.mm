// The preview view (SampleCIView.h): its context's child window kept over
// the view's place in its window, the fitted picture drawn through the
// Core Image context's GL target.
// Thread: main.
#import "LiveVideo/SampleCIView.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "Canvas/XScreen.h"
#include "LiveVideo/PreviewFit.h"
#import "OpenGL/GLCIContext.h"
#import "platform/coreimage/CIImage.h"

namespace {

// A subclass's own drawing, when it has one.
const SEL DRAW_IN_CICONTEXT = @selector(drawRect:inCIContext:);
using DrawInCIContext = void (*)(id, SEL, NSRect, CIContext*);

bool draws_in_cicontext(id view) { return [view respondsToSelector:DRAW_IN_CICONTEXT]; }

void draw_in_cicontext(id view, NSRect rect, CIContext* context) {
  const IMP imp = [view methodForSelector:DRAW_IN_CICONTEXT];
  reinterpret_cast<DrawInCIContext>(reinterpret_cast<void (*)()>(imp))(view, DRAW_IN_CICONTEXT, rect, context);
}

bool is_infinite(NSRect r) { return std::isinf(r.size.width) || std::isinf(r.size.height); }

// The rectangle's edges moved outwards to whole numbers.
NSRect integral(NSRect r) {
  const double x0 = std::floor(r.origin.x), y0 = std::floor(r.origin.y);
  return NSMakeRect(x0, y0, std::ceil(r.origin.x + r.size.width) - x0, std::ceil(r.origin.y + r.size.height) - y0);
}

}  // namespace

@interface SampleCIView ()
- (void)leaveWindow;
@end

@implementation SampleCIView

+ (NSOpenGLPixelFormat*)defaultPixelFormat {
  return nil;
}

+ (const tlv::gl::TLVOpenGLPixelFormat&)format {
  static const tlv::gl::TLVOpenGLPixelFormat shared = [] {
    const int32_t list[] = {tlv::gl::ACCELERATED, tlv::gl::NO_RECOVERY, tlv::gl::COLOR_SIZE, 32, 0};
    tlv::gl::FormatRequest request;
    std::string why;
    tlv::gl::read_attributes(list, sizeof list / sizeof list[0], request, why);
    return tlv::gl::TLVOpenGLPixelFormat(request);
  }();
  return shared;
}

- (id)initWithFrame:(NSRect)frame {
  if ((self = [super initWithFrame:frame]) == nil) return nil;
  _gl = new std::shared_ptr<tlv::gl::TLVOpenGLContext>;
  _lastBounds = NSZeroRect;
  _cleanRect = NSZeroRect;
  _displaySize = NSZeroSize;
  return self;
}

- (void)dealloc {
  [self leaveWindow];
  delete _gl;
  _gl = nullptr;
  [_image release];
  [_context release];
  [super dealloc];
}

- (NSOpenGLContext*)openGLContext {
  return nil;
}

- (std::shared_ptr<tlv::gl::TLVOpenGLContext>)context {
  return _gl != nullptr ? *_gl : nullptr;
}

// ---- the image ---------------------------------------------------------------------

- (void)setImage:(CIImage*)image {
  [self setImage:image dirtyRect:NSMakeRect(-INFINITY, -INFINITY, INFINITY, INFINITY)];
}

- (void)setImage:(CIImage*)image dirtyRect:(NSRect)rect {
  if (image == _image) return;
  [_image release];
  _image = [image retain];
  if (is_infinite(rect))
    [self setNeedsDisplay:YES];
  else
    [self setNeedsDisplayInRect:rect];
}

- (CIImage*)image {
  return [[_image retain] autorelease];
}

- (void)setCleanRect:(NSRect)rect {
  _cleanRect = rect;
}

- (void)setDisplaySize:(NSSize)size {
  _displaySize = size;
}

// ---- the context's child window --------------------------------------------------------

// The context moves off screen before its window goes: the X server takes
// a child window with its parent, and the context would render into a
// window that is no more.
- (void)leaveWindow {
  if (_glWindow == nil) return;
  [[NSNotificationCenter defaultCenter] removeObserver:self name:NSWindowWillCloseNotification object:_glWindow];
  _glWindow = nil;
  _glPlace = NSZeroRect;
  if (std::shared_ptr<tlv::gl::TLVOpenGLContext> c = [self context]) {
    c->requestOffscreen(1, 1);
    if (c->lock()) c->unlock();
  }
}

- (void)windowWillClose:(NSNotification*)note {
  [self leaveWindow];
}

- (void)viewWillMoveToWindow:(NSWindow*)window {
  if (window != _glWindow) [self leaveWindow];
  [super viewWillMoveToWindow:window];
}

// The child window over the view's bounds, made again when the view's
// place or size in its window changes (before the next lock).
- (void)placeInWindow:(tlv::gl::TLVOpenGLContext&)c {
  NSWindow* window = [self window];
  const unsigned long xwindow = window != nil ? reinterpret_cast<unsigned long>([window windowRef]) : 0;
  if (xwindow == 0) return;
  const NSRect inWindow = integral([self convertRect:[self bounds] toView:nil]);
  int xw = 0, xh = 0;
  if (!tlv::canvas::x_window_size(xwindow, xw, xh)) xh = static_cast<int>([[window contentView] frame].size.height);
  const NSRect place = NSMakeRect(inWindow.origin.x, xh - (inWindow.origin.y + inWindow.size.height),
                                  inWindow.size.width, inWindow.size.height);
  if (window == _glWindow && NSEqualRects(place, _glPlace)) return;
  if (window != _glWindow) {
    [self leaveWindow];
    [[NSNotificationCenter defaultCenter] addObserver:self
                                             selector:@selector(windowWillClose:)
                                                 name:NSWindowWillCloseNotification
                                               object:window];
    _glWindow = window;
  }
  _glPlace = place;
  c.requestWindow(xwindow, static_cast<int>(place.origin.x), static_cast<int>(place.origin.y),
                  static_cast<int>(place.size.width), static_cast<int>(place.size.height));
}

// ---- drawing ------------------------------------------------------------------------------

- (void)prepareOpenGL {
  std::shared_ptr<tlv::gl::TLVOpenGLContext> c = [self context];
  // GNUstep calls this at its first focus, before the view's context is
  // made; the first draw calls it again under the lock.
  if (!c || !c->heldByCurrentThread()) return;
  c->setSwapInterval(1);
  glDisable(GL_ALPHA_TEST);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_DITHER);
  glDisable(GL_CULL_FACE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_FALSE);
  glStencilMask(0);
  glClearColor(0, 0, 0, 0);
  // The transform hint is Apple's extension: Mesa has none to set.
}

- (void)viewBoundsDidChange:(NSRect)bounds {
}

// The context's surface follows the bounds through placeInWindow:, before
// the lock; here the viewport and matrices follow.
- (void)updateMatrices {
  const NSRect bounds = [self bounds];
  if (NSEqualRects(bounds, _lastBounds)) return;
  const double w = bounds.size.width, h = bounds.size.height;
  glViewport(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h));
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, w, 0, h, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  _lastBounds = bounds;
  [self viewBoundsDidChange:bounds];
}

// The context on first use, with the Core Image context drawing through it.
- (tlv::gl::TLVOpenGLContext*)madeContext:(bool&)fresh {
  fresh = false;
  if (!*_gl) {
    static bool told = false;
    std::string why;
    *_gl = tlv::gl::TLVOpenGLContext::createForThisThread([SampleCIView format], true, why);
    if (!*_gl) {
      if (!told) std::fprintf(stderr, "SampleCIView: no OpenGL context (%s): nothing is drawn\n", why.c_str());
      told = true;
      return nullptr;
    }
    fresh = true;
  }
  if (_context == nil) _context = [tlv::opengl::gl_cicontext() retain];
  return _gl->get();
}

- (void)drawOnScreen:(NSRect)rect {
  bool fresh = false;
  tlv::gl::TLVOpenGLContext* c = [self madeContext:fresh];
  if (c == nullptr) return;
  [self placeInWindow:*c];
  if (!c->lock()) return;
  if (fresh) [self prepareOpenGL];
  [self updateMatrices];
  const NSRect bounds = [self bounds];
  const NSRect dirty = integral(rect);
  glEnable(GL_SCISSOR_TEST);
  glScissor(static_cast<GLint>(dirty.origin.x - bounds.origin.x), static_cast<GLint>(dirty.origin.y - bounds.origin.y),
            static_cast<GLsizei>(dirty.size.width), static_cast<GLsizei>(dirty.size.height));
  glClear(GL_COLOR_BUFFER_BIT);
  if (draws_in_cicontext(self)) {
    const NSRect grown = NSIntersectionRect(NSInsetRect(dirty, -1, -1), bounds);
    draw_in_cicontext(self, grown, _context);
  } else if (_image != nil) {
    // Unset, the clean rectangle is the image's extent and the display
    // size the clean rectangle's.
    const NSRect clean = NSIsEmptyRect(_cleanRect) ? [_image extent] : _cleanRect;
    const NSSize display = _displaySize.width > 0 && _displaySize.height > 0 ? _displaySize : clean.size;
    const tlv::livevideo::FitRect fit =
        tlv::livevideo::preview_fit({0, 0, bounds.size.width, bounds.size.height}, display.width, display.height);
    if (fit.width > 0 && !is_infinite(clean))
      [_context drawImage:_image inRect:NSMakeRect(fit.x, fit.y, fit.width, fit.height) fromRect:clean];
  }
  glDisable(GL_SCISSOR_TEST);
  glFlush();
  c->flushBuffer();
  c->unlock();
}

- (void)drawRect:(NSRect)rect {
  if ([NSGraphicsContext currentContextDrawingToScreen]) {
    [self drawOnScreen:rect];
    return;
  }
  // Printing: a subclass's own drawing only. There is no Core Graphics
  // port here to draw an image into.
  if (draws_in_cicontext(self) && _context != nil)
    draw_in_cicontext(self, rect, _context);
}

@end
