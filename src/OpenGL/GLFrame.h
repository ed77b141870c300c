// The frame every "gl:", "glu:" and "glut:" native runs in: the canvas
// tested ("First argument must be an opengl canvas", #f, no GL call), its
// context locked for the call and unlocked on every way out (an error
// return, an argument that raises), and the arguments read by position
// after the canvas. Data objects are checked for the bytes a call reads
// or writes before it is made.
// Thread: executer of the calling process (any thread but main).
#pragma once

#include <cstdint>
#include <optional>

#import "OpenGL/CustomOpenGLView.h"
#include "OpenGL/CanvasGL.h"
#include "ObjCBridge/BridgeHooks.h"
#include "scheme/scheme.h"

namespace tlv::opengl {

struct Frame {
  scheme* sc;
  cell* args;
  CustomOpenGLView* view;
  gl::TLVOpenGLContext* context;
  CanvasGL* gl;

  // Argument n after the canvas, by kind (a real truncates toward zero).
  cell* arg(int n) const;
  bool has(int n) const;
  int32_t i(int n) const;
  uint32_t u(int n) const;
  float f(int n) const;
  double d(int n) const;
  // Arguments from n after the canvas to the end.
  int count(int from) const;
  // Up to `size` numbers from argument n into out, the rest 0; the count read.
  int collect(int from, float* out, int size) const;
  cell* T() const { return sc->T; }
  cell* F() const { return sc->F; }
};

using Body = cell* (*)(Frame&);

// The frame around body (see above).
cell* gl_frame(scheme* sc, cell* args, Body body);

// A native of the frame, for the registry's rows.
template <Body B>
cell* gl_native(scheme* sc, cell* args) {
  return gl_frame(sc, args, B);
}

// An error line "<name>: <text>" and #f.
cell* gl_refuse(Frame& f, const char* name, const char* text);
// "<name>: data holds <has> bytes, the call needs <needs>" and #f.
cell* gl_refuse_size(Frame& f, const char* name, size_t has, size_t needs);

// The data object of an object cell: false for another cell or object.
bool gl_data(cell* c, DataView& out);
// A data object holding at least `needs` bytes (mutable when `write`), or
// the refusal's line; false then.
bool gl_data_for(Frame& f, cell* c, const char* name, size_t needs, bool write, void*& bytes);

// A float array from params: a data object's bytes (at least `needs`
// floats) or a vector of numbers (converted into `buffer`). False after the
// line for anything else.
bool gl_params(Frame& f, cell* c, const char* name, size_t needs, std::vector<float>& buffer, const float*& out);

// The pixel-store state of the context now, pack or unpack.
struct PixelStore;
PixelStore gl_pixel_store(bool pack);
// The buffer bound to a target now (GL_ARRAY_BUFFER_BINDING ...), 0 for none.
unsigned gl_bound(unsigned bindingName);
// Bytes of the buffer bound to a target, 0 without one.
size_t gl_buffer_size(unsigned target);

}  // namespace tlv::opengl
