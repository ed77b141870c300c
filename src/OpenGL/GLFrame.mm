// The natives' frame (GLFrame.h).
// Thread: executer of the calling process.
#import "OpenGL/GLFrame.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <string>

#include "CPPBridge/CPPBridge.h"
#include "OpenGL/GLSizes.h"
#include "ObjCBridge/ObjCTry.h"
#include "scheme/cell.h"
#include "scheme/native_args.h"
#include "SchemeInterface/SchemeInterface.h"

namespace tlv::opengl {

namespace {

void error_line(const std::string& text) { CPPBridge::error(text.c_str()); }

// The lock for a scope: released also when an argument raises.
struct Locked {
  gl::TLVOpenGLContext* context;
  bool held;
  explicit Locked(gl::TLVOpenGLContext* c) : context(c), held(c->lock()) {}
  ~Locked() {
    if (held) context->unlock();
  }
};

}  // namespace

cell* Frame::arg(int n) const { return argument(args, n + 1); }
bool Frame::has(int n) const { return has_argument(args, n + 1); }
int32_t Frame::i(int n) const { return static_cast<int32_t>(integer_argument(args, n + 1)); }
uint32_t Frame::u(int n) const { return static_cast<uint32_t>(integer_argument(args, n + 1)); }
float Frame::f(int n) const { return static_cast<float>(real_argument(args, n + 1)); }
double Frame::d(int n) const { return real_argument(args, n + 1); }

int Frame::count(int from) const {
  int n = 0;
  while (has(from + n)) n++;
  return n;
}

int Frame::collect(int from, float* out, int size) const {
  int n = 0;
  for (; n < size && has(from + n); n++) out[n] = f(from + n);
  for (int k = n; k < size; k++) out[k] = 0;
  return n;
}

cell* gl_frame(scheme* sc, cell* args, Body body) {
  cell* first = is_pair(args) ? car(args) : sc->NIL;
  id object = is_objc(first) ? static_cast<id>(objc_value(first)) : nil;
  if (object == nil || ![object isKindOfClass:[CustomOpenGLView class]]) {
    error_line("First argument must be an opengl canvas");
    return sc->F;
  }
  CustomOpenGLView* view = object;
  std::shared_ptr<gl::TLVOpenGLContext> context = [view openGLContext];
  if (!context) {
    error_line("Cannot create OpenGL context");
    return sc->F;
  }
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  struct Drain {
    NSAutoreleasePool* pool;
    ~Drain() { [pool drain]; }
  } drain{pool};
  // Executers keep the context current between calls (TLVOpenGLContext.h).
  if (SchemeInterface::executing() != nullptr) gl::TLVOpenGLContext::keepContextsCurrent(true);
  Locked locked(context.get());
  if (!locked.held) {
    error_line("The OpenGL context cannot be made current on this thread");
    return sc->F;
  }
  Frame frame{sc, args, view, context.get(), [view canvasGL]};
  cell* result = sc->F;
  objc_try([&] { result = body(frame); });
  return result;
}

cell* gl_refuse(Frame& f, const char* name, const char* text) {
  error_line(std::string(name) + ": " + text);
  return f.sc->F;
}

cell* gl_refuse_size(Frame& f, const char* name, size_t has, size_t needs) {
  error_line(std::string(name) + ": data holds " + std::to_string(has) + " bytes, the call needs " +
             std::to_string(needs));
  return f.sc->F;
}

bool gl_data(cell* c, DataView& out) {
  if (!is_objc(c)) return false;
  return BRIDGE_HOOKS.dataView != nullptr && BRIDGE_HOOKS.dataView(objc_value(c), &out) && out.isData;
}

bool gl_data_for(Frame& f, cell* c, const char* name, size_t needs, bool write, void*& bytes) {
  DataView v;
  if (!gl_data(c, v) || (write && !v.isMutable)) {
    gl_refuse(f, name, write ? "data must be an NSMutableData object" : "data must be an NSData object");
    return false;
  }
  if (v.length < needs) {
    gl_refuse_size(f, name, v.length, needs);
    return false;
  }
  bytes = v.bytes;
  return true;
}

bool gl_params(Frame& f, cell* c, const char* name, size_t needs, std::vector<float>& buffer, const float*& out) {
  if (is_vector(c)) {
    const int n = static_cast<int>(c->_size);
    buffer.assign(static_cast<size_t>(n) < needs ? needs : static_cast<size_t>(n), 0.0f);
    for (int k = 0; k < n; k++) {
      cell* e = vector_elem(c, k);
      if (!is_number(e)) raise_incorrect_scheme_obj("Attempting to return a number from a non-number obj");
      buffer[static_cast<size_t>(k)] = static_cast<float>(rvalue(e));
    }
    out = buffer.data();
    return true;
  }
  void* bytes = nullptr;
  if (!is_objc(c)) {
    gl_refuse(f, name, "params must be a vector of numbers or an NSData object");
    return false;
  }
  if (!gl_data_for(f, c, name, needs * sizeof(float), false, bytes)) return false;
  out = static_cast<const float*>(bytes);
  return true;
}

PixelStore gl_pixel_store(bool pack) {
  PixelStore s;
  glGetIntegerv(pack ? GL_PACK_ROW_LENGTH : GL_UNPACK_ROW_LENGTH, &s.rowLength);
  glGetIntegerv(pack ? GL_PACK_SKIP_ROWS : GL_UNPACK_SKIP_ROWS, &s.skipRows);
  glGetIntegerv(pack ? GL_PACK_SKIP_PIXELS : GL_UNPACK_SKIP_PIXELS, &s.skipPixels);
  glGetIntegerv(pack ? GL_PACK_ALIGNMENT : GL_UNPACK_ALIGNMENT, &s.alignment);
  return s;
}

unsigned gl_bound(unsigned bindingName) {
  GLint b = 0;
  glGetIntegerv(bindingName, &b);
  return static_cast<unsigned>(b);
}

size_t gl_buffer_size(unsigned target) {
  GLint size = 0;
  glGetBufferParameteriv(target, GL_BUFFER_SIZE, &size);
  return size > 0 ? static_cast<size_t>(size) : 0;
}

}  // namespace tlv::opengl
