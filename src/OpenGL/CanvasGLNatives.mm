// The OpenGL canvas natives: making, opening, closing and reading back a
// canvas and drawing Core Image images into it; the context lock for
// compiled code (lockGLContext, unlockGLContext); and the executers'
// letting go of contexts after each task.
// Thread: executer of the calling process; compiled code's thread for the
// lock functions.
#import "OpenGL/GLFrame.h"

#include <GL/gl.h>

#include <cmath>
#include <vector>

#include "CPPBridge/CPPBridge.h"
#import "OpenGL/GLCIContext.h"
#include "NativeScheme/NativeRegistry.h"
#include "ObjCBridge/ObjCTry.h"
#import "platform/coreimage/CIImage.h"
#include "SchemeInterface/SchemeInterface.h"
#include "scheme/cell.h"
#include "scheme/heap.h"
#include "scheme/native_args.h"
#include "scheme/scheme_hooks.h"

namespace tlv::opengl {

namespace {

constexpr int32_t BAD_CONTEXT = 10004;  // the platform's code for a bad context

// The canvas of an object cell, or nil after the line.
CustomOpenGLView* canvas_of(cell* c) {
  id object = is_objc(c) ? static_cast<id>(objc_value(c)) : nil;
  if (object == nil || ![object isKindOfClass:[CustomOpenGLView class]]) {
    CPPBridge::error("First argument must be an opengl canvas");
    return nil;
  }
  return object;
}

cell* make_canvas(scheme* sc, const std::vector<int32_t>& list) {
  CustomOpenGLView* view = [[CustomOpenGLView alloc] initWithParams:list.data() count:list.size()];
  return mk_objc(sc, view);
}

cell* make_opengl(scheme* sc, cell* args) {
  if (!is_pair(args)) {
    scheme_logf(scheme_system_log, "Without Multisampling");
    return make_canvas(sc, gl::default_attributes());
  }
  cell* first = car(args);
  if (is_vector(first)) {
    scheme_logf(scheme_system_log, "Custom OpenGL Context");
    std::vector<int32_t> list;
    for (int64_t k = 0; k < first->_size; k++) {
      cell* e = vector_elem(first, k);
      if (!is_number(e)) raise_incorrect_scheme_obj("Attempting to return a number from a non-number obj");
      list.push_back(static_cast<int32_t>(ivalue(e)));
    }
    // A list without its closing 0 ends with the vector, not past it.
    list.push_back(0);
    return make_canvas(sc, list);
  }
  if (first == sc->T) {
    scheme_logf(scheme_system_log, "With Multisampling");
    return make_canvas(sc, gl::multisampled_attributes());
  }
  CPPBridge::error("Bad arguments for make-opengl");
  return sc->F;
}

// The context made, cleared and unlocked; false after the line.
bool clear_canvas(CustomOpenGLView* view) {
  std::shared_ptr<gl::TLVOpenGLContext> c = [view openGLContext];
  if (!c) {
    CPPBridge::error("Cannot create OpenGL context");
    return false;
  }
  if (SchemeInterface::executing() != nullptr) gl::TLVOpenGLContext::keepContextsCurrent(true);
  if (!c->lock()) {
    CPPBridge::error("The OpenGL context cannot be made current on this thread");
    return false;
  }
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  c->unlock();
  return true;
}

cell* open_opengl(scheme* sc, cell* args) {
  CustomOpenGLView* view = canvas_of(argument(args, 0));
  if (view == nil) return sc->F;
  cell* second = has_argument(args, 1) ? argument(args, 1) : sc->F;
  if (is_pair(second) && list_length(sc, second) == 4) {
    const NSRect r = NSMakeRect(real_argument(second, 0), real_argument(second, 1), real_argument(second, 2),
                                real_argument(second, 3));
    [view openWithRect:r fullscreen:NO screen:0];
  } else if (is_number(second)) {
    [view openWithRect:NSMakeRect(935, 100, rvalue(second), real_argument(args, 2)) fullscreen:NO screen:0];
  } else if (second == sc->T) {
    if (NSApp == nil) {
      CPPBridge::error("No display");
      return sc->F;
    }
    const int screen = has_argument(args, 2) ? static_cast<int>(integer_argument(args, 2)) : 0;
    [view openWithRect:NSMakeRect(935, 100, 100, 100) fullscreen:YES screen:screen];
  }
  return clear_canvas(view) ? sc->T : sc->F;
}

cell* close_opengl(scheme* sc, cell* args) {
  CustomOpenGLView* view = canvas_of(argument(args, 0));
  if (view == nil) return sc->F;
  [view close];
  if (std::shared_ptr<gl::TLVOpenGLContext> c = [view context]; c && c->lock()) {
    [view canvasGL]->forgetMapped();
    c->unlock();
  }
  return sc->T;
}

cell* guarded(cell* (*body)(scheme*, cell*), scheme* sc, cell* args) {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  struct Drain {
    NSAutoreleasePool* pool;
    ~Drain() { [pool drain]; }
  } drain{pool};
  cell* result = sc->F;
  objc_try([&] { result = body(sc, args); });
  return result;
}

cell* tlvGLMakeOpenGL(scheme* sc, cell* args) { return guarded(make_opengl, sc, args); }
cell* tlvGLOpenOpenGL(scheme* sc, cell* args) { return guarded(open_opengl, sc, args); }
cell* tlvGLCloseOpenGL(scheme* sc, cell* args) { return guarded(close_opengl, sc, args); }

cell* tlvGLUpdateBackingImage(Frame& f) {
  [f.view updateBitmap];
  return f.T();
}

// A rectangle (x y w h) or (x y) with the image's size.
NSRect rect_of(cell* list, double w, double h) {
  const double x = real_argument(list, 0), y = real_argument(list, 1);
  if (has_argument(list, 2)) return NSMakeRect(x, y, real_argument(list, 2), real_argument(list, 3));
  return NSMakeRect(x, y, w, h);
}

cell* tlvGLDrawCIImage(Frame& f) {
  cell* c = f.arg(0);
  id image = is_objc(c) ? static_cast<id>(objc_value(c)) : nil;
  if (image == nil || ![image isKindOfClass:[CIImage class]])
    return gl_refuse(f, "gl:draw-ciimage", "the image must be a CIImage");
  const NSRect extent = [static_cast<CIImage*>(image) extent];
  if (!(extent.size.width < 1e7 && extent.size.height < 1e7))
    return gl_refuse(f, "gl:draw-ciimage", "the image has no finite extent");
  const double w = std::trunc(extent.size.width), h = std::trunc(extent.size.height);
  NSRect destination = NSMakeRect(0, 0, w, h), source = NSMakeRect(0, 0, w, h);
  if (f.has(1)) destination = rect_of(f.arg(1), w, h);
  if (f.has(2)) source = rect_of(f.arg(2), w, h);
  const NSSize frame = [f.view frameSize];
  glViewport(0, 0, static_cast<GLsizei>(frame.width), static_cast<GLsizei>(frame.height));
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, frame.width, 0, frame.height, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_BLEND);
  [[f.view cicontext] drawImage:image inRect:destination fromRect:source];
  return f.T();
}

// Compiled code's view of a canvas: a canvas with a context, or null after
// the line (no raise: compiled code may run outside an evaluation).
gl::TLVOpenGLContext* compiled_canvas(cell* c, const char* name) {
  id object = c != nullptr && is_objc(c) ? static_cast<id>(objc_value(c)) : nil;
  std::shared_ptr<gl::TLVOpenGLContext> context;
  if (object != nil && [object isKindOfClass:[CustomOpenGLView class]])
    context = [static_cast<CustomOpenGLView*>(object) openGLContext];
  if (!context) {
    CPPBridge::error((std::string(name) + ": not an OpenGL canvas with a context").c_str());
    return nullptr;
  }
  return context.get();  // the view holds it while the cell does
}

// Executers keep contexts current between calls of a task and let them go
// at its end.
struct TaskEnd {
  TaskEnd() {
    SchemeInterface::TASK_END.store([] { gl::TLVOpenGLContext::endOfTask(); });
  }
} TASK_END_SET;

}  // namespace

}  // namespace tlv::opengl

extern "C" int32_t tlv_lock_gl_context(cell* view) {
  using namespace tlv;
  gl::TLVOpenGLContext* c = opengl::compiled_canvas(view, "lockGLContext");
  if (c == nullptr) return opengl::BAD_CONTEXT;
  if (SchemeInterface::executing() != nullptr) gl::TLVOpenGLContext::keepContextsCurrent(true);
  return c->lock() ? 0 : opengl::BAD_CONTEXT;
}

extern "C" int32_t tlv_unlock_gl_context(cell* view) {
  using namespace tlv;
  gl::TLVOpenGLContext* c = opengl::compiled_canvas(view, "unlockGLContext");
  if (c == nullptr) return opengl::BAD_CONTEXT;
  if (!c->unlock()) {
    CPPBridge::error("unlockGLContext: the canvas's lock is not held by this thread");
    return opengl::BAD_CONTEXT;
  }
  return 0;
}

namespace tlv::opengl {

extern "C" const NativeRows tlv_native_rows_opengl_canvas{
    {220, "gl:draw-ciimage", gl_native<tlvGLDrawCIImage>},
    {287, "gl:make-opengl", tlvGLMakeOpenGL},
    {288, "gl:open-opengl", tlvGLOpenOpenGL},
    {289, "gl:close-opengl", tlvGLCloseOpenGL},
    {290, "gl:update-backing-image", gl_native<tlvGLUpdateBackingImage>},
};

}  // namespace tlv::opengl
