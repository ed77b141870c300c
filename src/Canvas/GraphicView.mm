// The 2D canvas (GraphicView.h): its bitmap and draws, its window on the
// main thread, drawRect:'s composite, and its PDF capture.
// Thread: see GraphicView.h.
#import "Canvas/GraphicView.h"

#include "Canvas/PictureCopy.h"

#import <GNUstepGUI/GSDisplayServer.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "CPPBridge/CPPBridge.h"
#include "Canvas/CanvasRules.h"
#import "Canvas/TalvoroWindow.h"
#include "Canvas/XScreen.h"
#include "ObjCBridge/ObjCTry.h"
#include "platform/drawing/Compositor.h"
#import "platform/drawing/TLVBitmapImageRep.h"
#include "platform/mainthread/MainThread.h"
#include "scheme/scheme_hooks.h"

namespace tlv::canvas {

std::atomic<bool> DEBUG_GRAPHICS{false};
std::atomic<void (*)(void* canvas, NSRect rect)> REPAINT_HOOK{nullptr};

// A canvas's state. `draw` guards what it names; the rest is the main
// thread's, or set once at creation.
struct GraphicState {
  std::mutex draw;
  TLVBitmapImageRep* bitmap = nil;  // draw; retained
  std::unique_ptr<PDFMirror> pdf;   // draw
  NSPoint position{0, 0};           // draw: the origin given at the last opening
  NSSize size{0, 0};                // draw: the canvas size
  NSRect frame{};                   // draw: the rectangle last opened at (headless: its place)
  unsigned long windowRef = 0;      // draw: the X window, 0 when off screen
  TLVDrawContext* context = nil;    // made once; its state changes under draw
  bool windowed = false;            // a display is there; set once
  NSWindow* window = nil;           // main thread
  std::vector<unsigned char> rgba;  // main thread: drawRect's R,G,B,A copy of the bitmap
  tlv::canvas::HeldKeys keys;       // main thread
};

}  // namespace tlv::canvas

namespace {

using tlv::canvas::GraphicState;
using tlv::platform::MainThread;

// The off-screen format: 8-bit samples, four with alpha first, device RGB,
// rows of width × 4 bytes, the memory the bitmap's own (zeroed pages).
TLVBitmapImageRep* new_bitmap(NSSize size) {
  const double w = std::floor(size.width), h = std::floor(size.height);
  if (!(w >= 1) || !(h >= 1) || w > 1e6 || h > 1e6) return nil;
  return [[TLVBitmapImageRep alloc] initWithPixelsWide:static_cast<NSInteger>(w)
                                            pixelsHigh:static_cast<NSInteger>(h)
                                         bitsPerSample:8
                                       samplesPerPixel:4
                                              hasAlpha:YES
                                          bitmapFormat:static_cast<NSBitmapFormat>(tlv::drawing::ALPHA_FIRST)];
}

// The old picture at the lower left of the new bitmap.
void carry_picture(TLVBitmapImageRep* from, TLVBitmapImageRep* to) {
  tlv::drawing::Raster a, b;
  if (from == nil || to == nil || !tlv::drawing::raster_of(from, a) || !tlv::drawing::raster_of(to, b)) return;
  const tlv::canvas::PictureMove m = tlv::canvas::reopen_move(a.width, a.height, b.width, b.height);
  std::scoped_lock lock(*a.guard, *b.guard);
  for (int j = 0; j < m.from.h; j++)
    std::memcpy(b.row(m.to.y + j), a.row(m.from.y + j), 4 * static_cast<size_t>(m.from.w));
}

// The last release of a windowed canvas happens on the main thread, which
// owns its window; a release there while the queue runs inline (nothing
// serves it) is taken at once.
thread_local int RELEASING = 0;

void release_on_main(id object) {
  MainThread::performLater([object] {
    RELEASING++;
    [object release];
    RELEASING--;
  });
}

}  // namespace

@implementation GraphicView

- (id)initWithRect:(NSRect)rect fullscreen:(BOOL)full screen:(int)index {
  if ((self = [super initWithFrame:rect]) == nil) return nil;
  state_ = new GraphicState;
  state_->windowed = NSApp != nil;
  state_->context = [[TLVDrawContext alloc] init];
  [self openWithRect:rect fullscreen:full screen:index];
  return self;
}

- (oneway void)release {
  if (state_ != nullptr && state_->windowed && RELEASING == 0 && !MainThread::isMainThread()) {
    release_on_main(self);
    return;
  }
  [super release];
}

- (void)dealloc {
  scheme_logf(scheme_system_log, "Deallocating GraphicView");
  if (state_ != nullptr) {
    [self close];
    {
      std::lock_guard<std::mutex> lock(state_->draw);
      if (state_->pdf) state_->pdf->finish();
      [state_->bitmap release];
    }
    [state_->context release];
    delete state_;
    state_ = nullptr;
  }
  [super dealloc];
}

// ---- opening and closing ------------------------------------------------------

// Thread: main. A new window showing the canvas at `content`.
- (void)showInWindowAt:(NSRect)content fullscreen:(BOOL)full screen:(NSScreen*)screen {
  TalvoroWindow* w = [[TalvoroWindow alloc] initWithContentRect:content
                                                      styleMask:full ? 0 : 1
                                                        backing:NSBackingStoreBuffered
                                                          defer:YES
                                                         screen:screen];
  [w setReleasedWhenClosed:NO];
  scheme_logf(scheme_system_log, "Draw window %s to screen %s size %f,%f,%f,%f", [[w description] UTF8String],
              [[screen description] UTF8String], content.origin.x, content.origin.y, content.size.width,
              content.size.height);
  [w setContentView:self];
  [w useOptimizedDrawing:YES];
  [w setOpaque:NO];
  if (full) {
    [w setHasShadow:NO];
    [w makeKeyAndOrderFront:nil];
  } else {
    [w setTitle:@"Graphic Window"];
    [w orderFront:nil];
  }
  [w display];
  // GNUstep's connection, once: a held key as presses and one release
  // (the peek in keyUp: is then only a fallback).
  static const bool detectable = tlv::canvas::x_detectable_autorepeat([GSCurrentServer() serverDevice]);
  (void)detectable;
  state_->window = w;
  std::lock_guard<std::mutex> lock(state_->draw);
  state_->frame = [w frame];
  state_->windowRef = reinterpret_cast<unsigned long>([w windowRef]);
}

// Thread: main.
- (void)takeOffScreen {
  NSWindow* w = state_->window;
  if (w == nil) return;
  state_->window = nil;
  {
    std::lock_guard<std::mutex> lock(state_->draw);
    state_->windowRef = 0;
  }
  [self retain];
  [w orderOut:nil];
  [w setContentView:nil];
  [w close];
  [w release];
  [self release];
}

- (void)openWithRect:(NSRect)rect fullscreen:(BOOL)full screen:(int)index {
  GraphicState* const st = state_;
  GraphicView* const view = self;
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  NSScreen* screen = nil;
  NSRect content = rect;
  if (st->windowed) {
    MainThread::performAndWait([&] {
      NSArray* screens = [NSScreen screens];
      screen = index >= 0 && static_cast<NSUInteger>(index) < [screens count] ? [screens objectAtIndex:index]
                                                                               : [NSScreen mainScreen];
      if (full) content = NSMakeRect(0, 0, [screen frame].size.width, [screen frame].size.height);
    });
  }
  const NSSize size = content.size;
  TLVBitmapImageRep* fresh = new_bitmap(size);
  TLVBitmapImageRep* old = nil;
  {
    std::lock_guard<std::mutex> lock(st->draw);
    old = st->bitmap;
    carry_picture(old, fresh);
    st->bitmap = fresh;
    st->size = size;
    st->position = full ? NSMakePoint(0, 0) : rect.origin;
    st->frame = content;
  }
  [old release];
  if (st->windowed) {
    MainThread::performAndWait([&] {
      [view takeOffScreen];
      [view setFrame:NSMakeRect(0, 0, size.width, size.height)];
      [view showInWindowAt:content fullscreen:full screen:screen];
    });
  } else {
    [view setFrame:NSMakeRect(0, 0, size.width, size.height)];
  }
  scheme_logf(scheme_system_log, "New Graphic View & Window & Image Buffer ready");
  [pool drain];
}

- (void)close {
  GraphicState* const st = state_;
  GraphicView* const view = self;
  scheme_logf(scheme_system_log, "GRAPHIC VIEW MY CLOSE");
  if (st->windowed) MainThread::performAndWait([&] { [view takeOffScreen]; });
}

- (void)moveWindow:(NSPoint)origin {
  GraphicState* const st = state_;
  if (!st->windowed) return;
  MainThread::performAndWait([&] {
    NSWindow* w = st->window;
    if (w == nil) return;
    NSRect f = [w frame];
    f.origin = origin;
    [w setFrame:f display:YES];
    std::lock_guard<std::mutex> lock(st->draw);
    st->frame = [w frame];
  });
}

- (void)resizeWindow:(NSSize)size {
  GraphicState* const st = state_;
  if (!st->windowed) return;
  MainThread::performAndWait([&] {
    NSWindow* w = st->window;
    if (w == nil) return;
    NSRect f = [w frame];
    f.size = size;
    [w setFrame:f display:YES];
    std::lock_guard<std::mutex> lock(st->draw);
    st->frame = [w frame];
  });
}

- (void)lockWindowSize {
  GraphicState* const st = state_;
  const NSSize size = [self size];
  if (!st->windowed) return;
  MainThread::performAndWait([&] {
    [st->window setMinSize:size];
    [st->window setMaxSize:size];
  });
}

- (void)orderFront {
  GraphicState* const st = state_;
  GraphicView* const view = self;
  if (!st->windowed) return;
  MainThread::performAndWait([&] { [st->window orderFront:view]; });
}

- (void)resetBitmap {
  TLVBitmapImageRep* fresh = nil;
  TLVBitmapImageRep* old = nil;
  {
    std::lock_guard<std::mutex> lock(state_->draw);
    fresh = new_bitmap(state_->size);
    old = state_->bitmap;
    state_->bitmap = fresh;
  }
  [old release];
}

// ---- what the engine uses -------------------------------------------------------

- (NSSize)size {
  std::lock_guard<std::mutex> lock(state_->draw);
  return state_->size;
}

- (NSPoint)position {
  std::lock_guard<std::mutex> lock(state_->draw);
  return state_->position;
}

- (NSRect)windowFrame {
  std::lock_guard<std::mutex> lock(state_->draw);
  return state_->frame;
}

- (unsigned long)windowRef {
  std::lock_guard<std::mutex> lock(state_->draw);
  return state_->windowRef;
}

- (BOOL)onScreen {
  return [self windowRef] != 0;
}

- (TLVDrawContext*)context {
  return state_->context;
}

- (NSBitmapImageRep*)getBitmap {
  std::lock_guard<std::mutex> lock(state_->draw);
  return [[state_->bitmap copy] autorelease];
}

- (BOOL)draw:(const std::function<void(const tlv::canvas::CanvasDraw&)>&)draw {
  std::lock_guard<std::mutex> lock(state_->draw);
  tlv::drawing::Raster r;
  if (state_->bitmap == nil || !tlv::drawing::raster_of(state_->bitmap, r)) return NO;
  draw({r, state_->context, state_->pdf.get()});
  return YES;
}

- (NSSize)pictureSize {
  std::lock_guard<std::mutex> lock(state_->draw);
  tlv::drawing::Raster r;
  if (state_->bitmap == nil || !tlv::drawing::raster_of(state_->bitmap, r)) return NSMakeSize(0, 0);
  return NSMakeSize(r.width, r.height);
}

// Straight from the bitmap under the draw mutex: no copy of the bitmap.
- (BOOL)copyPicture:(unsigned char*)to width:(int)width height:(int)height bytesPerRow:(size_t)bytesPerRow {
  std::lock_guard<std::mutex> lock(state_->draw);
  tlv::drawing::Raster r;
  if (state_->bitmap == nil || !tlv::drawing::raster_of(state_->bitmap, r)) return NO;
  return tlv::canvas::copy_picture(r, to, width, height, bytesPerRow);
}

- (void)redraw {
  const NSSize s = [self size];
  [self redrawRect:NSMakeRect(0, 0, s.width, s.height)];
}

- (void)redrawInBounds:(NSValue*)rect {
  [self redrawRect:[rect rectValue]];
}

- (void)redrawRect:(NSRect)rect {
  GraphicState* const st = state_;
  GraphicView* const view = self;
  if (auto hook = tlv::canvas::REPAINT_HOOK.load()) hook(self, rect);
  if (!st->windowed) return;
  [view retain];
  MainThread::performLater([=] {
    if (st->window != nil) [view setNeedsDisplayInRect:rect];
    [view release];
  });
}

// ---- on screen (main thread) ------------------------------------------------------

- (BOOL)isOpaque {
  return NO;
}
- (BOOL)wantsDefaultClipping {
  return NO;
}

- (BOOL)copyDirty:(NSRect)dirty area:(tlv::drawing::PixelRect&)area stride:(size_t&)stride {
  GraphicState* const st = state_;
  std::lock_guard<std::mutex> lock(st->draw);
  tlv::drawing::Raster r;
  if (st->bitmap == nil || !tlv::drawing::raster_of(st->bitmap, r)) return NO;
  area = tlv::drawing::clip_to(
      r, tlv::drawing::pixels_of(r, {dirty.origin.x, dirty.origin.y, dirty.size.width, dirty.size.height}));
  if (area.empty()) return NO;
  stride = static_cast<size_t>(r.width) * 4;
  const size_t bytes = stride * static_cast<size_t>(r.height);
  if (st->rgba.size() != bytes) st->rgba.assign(bytes, 0);
  tlv::drawing::Compositor::copyToRGBA(r, area, st->rgba.data(), stride);
  return YES;
}

- (const unsigned char*)screenCopy {
  return state_->rgba.data();
}

// The dirty pixels as R,G,B,A, then drawn from the first dirty pixel with
// the copy's full rows; with the debug switch the copy's rectangle is
// outlined in red, the bitmap untouched.
- (void)drawRect:(NSRect)dirty {
  GraphicState* const st = state_;
  try {
    tlv::objc_try([&] {
      tlv::drawing::PixelRect area;
      size_t stride = 0;
      if (![self copyDirty:dirty area:area stride:stride]) return;
      unsigned char* first = st->rgba.data() + static_cast<size_t>(area.y) * stride + 4 * static_cast<size_t>(area.x);
      if (tlv::canvas::DEBUG_GRAPHICS.load()) {
        for (int j = 0; j < area.h; j++)
          for (int i = 0; i < area.w; i++)
            if (j == 0 || i == 0 || j == area.h - 1 || i == area.w - 1) {
              unsigned char* p = first + static_cast<size_t>(j) * stride + 4 * static_cast<size_t>(i);
              p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 255;
            }
      }
      const int height = static_cast<int>(st->rgba.size() / stride);
      const unsigned char* planes[5] = {first, nullptr, nullptr, nullptr, nullptr};
      NSDrawBitmap(NSMakeRect(area.x, height - area.y - area.h, area.w, area.h), area.w, area.h, 8, 4, 32,
                   static_cast<NSInteger>(stride), NO, YES, NSDeviceRGBColorSpace, planes);
    });
  } catch (const tlv::PlatformException& e) {
    CPPBridge::append(CPPBridge::Style::error, e.what());
  }
}

- (void)keyDown:(NSEvent*)event {
  [self sendKey:event down:YES keys:state_->keys];
}

- (void)keyUp:(NSEvent*)event {
  [self sendKey:event down:NO keys:state_->keys];
}

// ---- PDF --------------------------------------------------------------------------

- (tlv::canvas::PDFOpen)openPDFFile:(const char*)path why:(std::string*)why {
  std::lock_guard<std::mutex> lock(state_->draw);
  if (state_->pdf) return tlv::canvas::PDFOpen::running;
  tlv::canvas::PDFMirror::Failure failure;
  state_->pdf = tlv::canvas::PDFMirror::create(path, state_->size.width, state_->size.height, failure, why);
  if (state_->pdf) return tlv::canvas::PDFOpen::opened;
  return failure == tlv::canvas::PDFMirror::Failure::exists ? tlv::canvas::PDFOpen::exists
                                                            : tlv::canvas::PDFOpen::failed;
}

- (BOOL)closePDFFile:(std::string*)why {
  std::unique_ptr<tlv::canvas::PDFMirror> pdf;
  {
    std::lock_guard<std::mutex> lock(state_->draw);
    pdf = std::move(state_->pdf);
  }
  if (!pdf) {
    if (why) *why = "No PDF capture running";
    return NO;
  }
  return pdf->finish(why);
}

- (BOOL)capturingPDF {
  std::lock_guard<std::mutex> lock(state_->draw);
  return state_->pdf != nullptr;
}

@end
