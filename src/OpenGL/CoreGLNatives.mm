// The core OpenGL natives: state, matrices, immediate mode, lighting,
// textures, pixels, evaluators, display lists and state queries, each one
// GL call in the frame (GLFrame.h). Every pointer a call reads or writes is
// a data object checked for the bytes the call needs first.
// Thread: executer of the calling process.
#import "OpenGL/GLFrame.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <vector>

#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/NativeRegistry.h"
#include "OpenGL/GLSizes.h"
#include "scheme/cell.h"
#include "scheme/heap.h"

namespace tlv::opengl {

namespace {

// ---- helpers ------------------------------------------------------------------

cell* integer(Frame& f, int64_t v) { return mk_integer(f.sc, v); }

// A number for GL's unsigned enumerations, held to 0 .. 4294967295.
uint32_t saturated(Frame& f, int n) {
  const double v = f.d(n);
  return v <= 0 ? 0u : v >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(v);
}

// The bytes of a data object or a bitmap for a pixel upload: `needs`
// bytes at least. `kindLine` refuses a non-object, `objectLine` another object.
bool pixels_in(Frame& f, cell* c, const char* name, size_t needs, const char* kindLine, const char* objectLine,
               const void*& bytes) {
  if (!is_objc(c)) {
    CPPBridge::error(kindLine);
    return false;
  }
  DataView d;
  if (gl_data(c, d)) {
    if (d.length < needs) return gl_refuse_size(f, name, d.length, needs), false;
    bytes = d.bytes;
    return true;
  }
  ImageView v;
  if (BRIDGE_HOOKS.imageView != nullptr && BRIDGE_HOOKS.imageView(objc_value(c), &v) && v.isImage &&
      v.data != nullptr) {
    const size_t has = static_cast<size_t>(v.bytesPerRow) * static_cast<size_t>(v.height);
    if (has < needs) return gl_refuse_size(f, name, has, needs), false;
    bytes = v.data;
    return true;
  }
  CPPBridge::error(objectLine);
  return false;
}

// A pixel rectangle's bytes by the direction's pixel-store state; the
// refusal for a format or type we do not know.
bool rectangle_bytes(Frame& f, const char* name, uint32_t format, uint32_t type, int64_t w, int64_t h, bool pack,
                     size_t& needs) {
  std::optional<size_t> n = pixel_bytes(format, type, w, h, gl_pixel_store(pack));
  if (!n) return gl_refuse(f, name, "unknown pixel format or type"), false;
  needs = *n;
  return true;
}

// The unpack buffer unbound for a call that reads client memory.
struct NoUnpackBuffer {
  unsigned bound = gl_bound(GL_PIXEL_UNPACK_BUFFER_BINDING);
  NoUnpackBuffer() {
    if (bound) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  }
  ~NoUnpackBuffer() {
    if (bound) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, bound);
  }
};
struct NoPackBuffer {
  unsigned bound = gl_bound(GL_PIXEL_PACK_BUFFER_BINDING);
  NoPackBuffer() {
    if (bound) glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  }
  ~NoPackBuffer() {
    if (bound) glBindBuffer(GL_PIXEL_PACK_BUFFER, bound);
  }
};

// ---- state, buffers and rasterisation ---------------------------------------

cell* tlvGLEnable(Frame& f) { return glEnable(f.u(0)), f.T(); }
cell* tlvGLDisable(Frame& f) { return glDisable(f.u(0)), f.T(); }
cell* tlvGLHint(Frame& f) { return glHint(f.u(0), f.u(1)), f.T(); }
cell* tlvGLClear(Frame& f) { return glClear(f.u(0)), f.T(); }
cell* tlvGLClearColor(Frame& f) { return glClearColor(f.f(0), f.f(1), f.f(2), f.f(3)), f.T(); }
cell* tlvGLClearAccum(Frame& f) { return glClearAccum(f.f(0), f.f(1), f.f(2), f.f(3)), f.T(); }
cell* tlvGLAccum(Frame& f) { return glAccum(f.u(0), f.f(1)), f.T(); }
cell* tlvGLFlush(Frame& f) {
  glFlush();
  f.context->flushBuffer();
  return f.T();
}
cell* tlvGLGetError(Frame& f) { return integer(f, glGetError()); }
cell* tlvGLBlendFunc(Frame& f) { return glBlendFunc(f.u(0), f.u(1)), f.T(); }
cell* tlvGLBlendEquation(Frame& f) { return glBlendEquation(f.u(0)), f.T(); }
cell* tlvGLBlendColor(Frame& f) { return glBlendColor(f.f(0), f.f(1), f.f(2), f.f(3)), f.T(); }
cell* tlvGLDepthMask(Frame& f) { return glDepthMask(static_cast<GLboolean>(f.i(0) & 0xFF)), f.T(); }
cell* tlvGLDepthRange(Frame& f) { return glDepthRange(f.d(0), f.d(1)), f.T(); }
cell* tlvGLShadeModel(Frame& f) { return glShadeModel(f.u(0)), f.T(); }
cell* tlvGLPolygonMode(Frame& f) { return glPolygonMode(f.u(0), f.u(1)), f.T(); }
cell* tlvGLLineWidth(Frame& f) { return glLineWidth(f.f(0)), f.T(); }
cell* tlvGLPointSize(Frame& f) { return glPointSize(f.f(0)), f.T(); }
cell* tlvGLViewport(Frame& f) {
  int32_t v[4] = {0, 0, 0, 0};
  for (int k = 0; k < 4 && f.has(k); k++) v[k] = f.i(k);
  return glViewport(v[0], v[1], v[2], v[3]), f.T();
}

// ---- matrices -----------------------------------------------------------------

cell* tlvGLMatrixMode(Frame& f) { return glMatrixMode(f.u(0)), f.T(); }
cell* tlvGLLoadIdentity(Frame& f) { return glLoadIdentity(), f.T(); }
cell* tlvGLPushMatrix(Frame& f) { return glPushMatrix(), f.T(); }
cell* tlvGLPopMatrix(Frame& f) { return glPopMatrix(), f.T(); }
cell* tlvGLTranslate(Frame& f) {
  float v[3];
  f.collect(0, v, 3);
  return glTranslatef(v[0], v[1], v[2]), f.T();
}
cell* tlvGLRotate(Frame& f) {
  float v[4];
  f.collect(0, v, 4);
  return glRotatef(v[0], v[1], v[2], v[3]), f.T();
}
cell* tlvGLScale(Frame& f) {
  float v[3];
  f.collect(0, v, 3);
  return glScalef(v[0], v[1], v[2]), f.T();
}
cell* tlvGLOrtho(Frame& f) {
  float v[6];
  f.collect(0, v, 6);
  return glOrtho(v[0], v[1], v[2], v[3], v[4], v[5]), f.T();
}
cell* tlvGLFrustum(Frame& f) {
  float v[6];
  f.collect(0, v, 6);
  return glFrustum(v[0], v[1], v[2], v[3], v[4], v[5]), f.T();
}

// 16 floats from a data object (never a null pointer).
template <void (*Call)(const GLfloat*)>
cell* matrix_native(Frame& f, const char* name) {
  void* bytes = nullptr;
  if (!gl_data_for(f, f.arg(0), name, 16 * sizeof(float), false, bytes)) return f.F();
  Call(static_cast<const GLfloat*>(bytes));
  return f.T();
}
void load_matrix(const GLfloat* m) { glLoadMatrixf(m); }
void mult_matrix(const GLfloat* m) { glMultMatrixf(m); }
void load_transpose(const GLfloat* m) { glLoadTransposeMatrixf(m); }
void mult_transpose(const GLfloat* m) { glMultTransposeMatrixf(m); }
cell* tlvGLLoadMatrix(Frame& f) { return matrix_native<load_matrix>(f, "gl:load-matrix"); }
cell* tlvGLMultMatrix(Frame& f) { return matrix_native<mult_matrix>(f, "gl:mult-matrix"); }
cell* tlvGLLoadTransposeMatrix(Frame& f) { return matrix_native<load_transpose>(f, "gl:load-transpose-matrix"); }
cell* tlvGLMultTransposeMatrix(Frame& f) { return matrix_native<mult_transpose>(f, "gl:mult-transpose-matrix"); }

// ---- immediate mode -----------------------------------------------------------

cell* tlvGLBegin(Frame& f) { return glBegin(f.u(0)), f.T(); }
cell* tlvGLEnd(Frame& f) { return glEnd(), f.T(); }
cell* tlvGLVertex(Frame& f) {
  float v[4];
  const int n = f.collect(0, v, 4);
  if (n <= 2)
    glVertex2f(v[0], v[1]);
  else if (n == 3)
    glVertex3f(v[0], v[1], v[2]);
  else
    glVertex4f(v[0], v[1], v[2], v[3]);
  return f.T();
}
cell* tlvGLColor(Frame& f) {
  const int n = f.count(0);
  float v[4];
  f.collect(0, v, 4);
  if (n == 3)
    glColor3f(v[0], v[1], v[2]);
  else if (n == 4)
    glColor4f(v[0], v[1], v[2], v[3]);
  else
    CPPBridge::error("Error: must use 3 or 4 colour arguments for gl:color");
  return f.T();
}
cell* tlvGLTexCoord2D(Frame& f) {
  const int n = f.count(0);
  if (n < 1 || n > 4) {
    CPPBridge::error("Bad number of arguments");
    return f.F();
  }
  float v[4];
  f.collect(0, v, 4);
  switch (n) {
    case 1: glTexCoord1f(v[0]); break;
    case 2: glTexCoord2f(v[0], v[1]); break;
    case 3: glTexCoord3f(v[0], v[1], v[2]); break;
    default: glTexCoord4f(v[0], v[1], v[2], v[3]); break;
  }
  return f.T();
}
cell* tlvGLRasterPos(Frame& f) {
  float v[4];
  const int n = f.collect(0, v, 4);
  if (n <= 2)
    glRasterPos2f(v[0], v[1]);
  else if (n == 3)
    glRasterPos3f(v[0], v[1], v[2]);
  else
    glRasterPos4f(v[0], v[1], v[2], v[3]);
  return f.T();
}
cell* tlvGLWindowPos(Frame& f) {
  const int n = f.count(0);
  float v[3];
  f.collect(0, v, 3);
  if (n == 2)
    glWindowPos2f(v[0], v[1]);
  else if (n == 3)
    glWindowPos3f(v[0], v[1], v[2]);
  else
    CPPBridge::error("Wrong number of arguments for glWindowPos");
  return f.T();
}
cell* tlvGLEvalCoord1(Frame& f) { return glEvalCoord1d(f.d(0)), f.T(); }
cell* tlvGLEvalCoord2(Frame& f) { return glEvalCoord2d(f.d(0), f.d(1)), f.T(); }

// ---- lighting and fog ----------------------------------------------------------

// Values a light, light-model, material or fog parameter takes.
size_t parameter_count(uint32_t pname) {
  switch (pname) {
    case GL_AMBIENT: case GL_DIFFUSE: case GL_SPECULAR: case GL_POSITION: case GL_EMISSION:
    case GL_AMBIENT_AND_DIFFUSE: case GL_LIGHT_MODEL_AMBIENT: case GL_FOG_COLOR:
      return 4;
    case GL_SPOT_DIRECTION: case GL_COLOR_INDEXES:
      return 3;
    default:
      return 1;
  }
}

cell* tlvGLLight(Frame& f) {
  const uint32_t light = f.u(0), pname = f.u(1);
  std::vector<float> buffer;
  const float* p = nullptr;
  if (!gl_params(f, f.arg(2), "gl:light", parameter_count(pname), buffer, p)) return f.F();
  return glLightfv(light, pname, p), f.T();
}
cell* tlvGLLightModel(Frame& f) {
  const uint32_t pname = f.u(0);
  std::vector<float> buffer;
  const float* p = nullptr;
  if (!gl_params(f, f.arg(1), "gl:light-model", parameter_count(pname), buffer, p)) return f.F();
  return glLightModelfv(pname, p), f.T();
}
cell* tlvGLMaterial(Frame& f) {
  const uint32_t face = f.u(0), pname = f.u(1);
  std::vector<float> buffer;
  const float* p = nullptr;
  if (!gl_params(f, f.arg(2), "gl:material", parameter_count(pname), buffer, p)) return f.F();
  return glMaterialfv(face, pname, p), f.T();
}
cell* tlvGLColorMaterial(Frame& f) { return glColorMaterial(f.u(0), f.u(1)), f.T(); }
cell* tlvGLFog(Frame& f) {
  const uint32_t pname = f.u(0);
  cell* param = f.arg(1);
  if (is_number(param)) return glFogf(pname, static_cast<float>(rvalue(param))), f.T();
  std::vector<float> buffer;
  const float* p = nullptr;
  if (!gl_params(f, param, "gl:fog", parameter_count(pname), buffer, p)) return f.F();
  return glFogfv(pname, p), f.T();
}

// ---- textures -------------------------------------------------------------------

cell* tlvGLGenTextures(Frame& f) {
  GLuint name = 0;
  glGenTextures(1, &name);
  return integer(f, name);
}
cell* tlvGLBindTexture(Frame& f) { return glBindTexture(f.u(0), f.u(1)), f.T(); }
cell* tlvGLTexImage2D(Frame& f) {
  const uint32_t target = f.u(0);
  const int32_t level = f.i(1), internal = f.i(2), w = f.i(3), h = f.i(4), border = f.i(5);
  const uint32_t format = f.u(6), type = f.u(7);
  size_t needs = 0;
  if (!rectangle_bytes(f, "gl:tex-image-2d", format, type, w, h, false, needs)) return f.F();
  const void* bytes = nullptr;
  if (!pixels_in(f, f.arg(8), "gl:tex-image-2d", needs, "arg 8 should be an NSData object or an NSBitmapImageRep",
                 "arg 8 should be an NSData object or an NSBitmapImageRep", bytes))
    return f.F();
  NoUnpackBuffer unbound;
  glTexImage2D(target, level, internal, w, h, border, format, type, bytes);
  return f.T();
}
cell* tlvGLTexParameter(Frame& f) { return glTexParameterf(saturated(f, 0), saturated(f, 1), f.f(2)), f.T(); }
cell* tlvGLTexEnv(Frame& f) { return glTexEnvf(saturated(f, 0), saturated(f, 1), f.f(2)), f.T(); }

// ---- pixel transfer ----------------------------------------------------------------

cell* tlvGLPixelStore(Frame& f) { return glPixelStoref(f.u(0), f.f(1)), f.T(); }
cell* tlvGLPixelTransfer(Frame& f) { return glPixelTransferf(f.u(0), f.f(1)), f.T(); }
cell* tlvGLPixelZoom(Frame& f) { return glPixelZoom(f.f(0), f.f(1)), f.T(); }
cell* tlvGLReadPixels(Frame& f) {
  const int32_t x = f.i(0), y = f.i(1), w = f.i(2), h = f.i(3);
  const uint32_t format = f.u(4), type = f.u(5);
  if (!is_objc(f.arg(6))) {
    CPPBridge::error("arg 5 should be an NSMutableData* object");
    return f.F();
  }
  size_t needs = 0;
  void* bytes = nullptr;
  if (!rectangle_bytes(f, "gl:read-pixels", format, type, w, h, true, needs) ||
      !gl_data_for(f, f.arg(6), "gl:read-pixels", needs, true, bytes))
    return f.F();
  NoPackBuffer unbound;
  glReadPixels(x, y, w, h, format, type, bytes);
  return f.T();
}
cell* tlvGLDrawPixels(Frame& f) {
  const int32_t w = f.i(0), h = f.i(1);
  const uint32_t format = f.u(2), type = f.u(3);
  size_t needs = 0;
  if (!rectangle_bytes(f, "gl:draw-pixels", format, type, w, h, false, needs)) return f.F();
  const void* bytes = nullptr;
  if (!pixels_in(f, f.arg(4), "gl:draw-pixels", needs, "arg 5 should be an NSData object or NSBitmapImageRep",
                 "arg 5 must be an NSData object or NSBitmapImageRep", bytes))
    return f.F();
  NoUnpackBuffer unbound;
  glDrawPixels(w, h, format, type, bytes);
  return f.T();
}
cell* tlvGLCopyPixels(Frame& f) { return glCopyPixels(f.i(0), f.i(1), f.i(2), f.i(3), f.u(4)), f.T(); }

// ---- evaluators ----------------------------------------------------------------------

cell* tlvGLMap1(Frame& f) {
  const uint32_t target = f.u(0);
  const float u1 = f.f(1), u2 = f.f(2);
  const int32_t stride = f.i(3), order = f.i(4);
  const std::optional<size_t> floats = map1_floats(map_dimension(target), stride, order);
  if (!floats) return gl_refuse(f, "gl:map-1", "bad target, stride or order");
  void* bytes = nullptr;
  if (!gl_data_for(f, f.arg(5), "gl:map-1", *floats * sizeof(float), false, bytes)) return f.F();
  glMap1f(target, u1, u2, stride, order, static_cast<const float*>(bytes));
  return f.T();
}
cell* tlvGLMap2(Frame& f) {
  const uint32_t target = f.u(0);
  const float u1 = f.f(1), u2 = f.f(2), v1 = f.f(5), v2 = f.f(6);
  const int32_t ustride = f.i(3), uorder = f.i(4), vstride = f.i(7), vorder = f.i(8);
  const std::optional<size_t> floats = map2_floats(map_dimension(target), ustride, uorder, vstride, vorder);
  if (!floats) return gl_refuse(f, "gl:map-2", "bad target, strides or orders");
  void* bytes = nullptr;
  if (!gl_data_for(f, f.arg(9), "gl:map-2", *floats * sizeof(float), false, bytes)) return f.F();
  glMap2f(target, u1, u2, ustride, uorder, v1, v2, vstride, vorder, static_cast<const float*>(bytes));
  return f.T();
}
cell* tlvGLMapGrid1(Frame& f) { return glMapGrid1d(f.i(0), f.d(1), f.d(2)), f.T(); }
cell* tlvGLMapGrid2(Frame& f) { return glMapGrid2d(f.i(0), f.d(1), f.d(2), f.i(3), f.d(4), f.d(5)), f.T(); }
cell* tlvGLEvalMesh1(Frame& f) { return glEvalMesh1(f.u(0), f.i(1), f.i(2)), f.T(); }
cell* tlvGLEvalMesh2(Frame& f) { return glEvalMesh2(f.u(0), f.i(1), f.i(2), f.i(3), f.i(4)), f.T(); }

// ---- display lists ---------------------------------------------------------------------

cell* tlvGLGenLists(Frame& f) { return integer(f, glGenLists(f.i(0))); }
cell* tlvGLNewList(Frame& f) { return glNewList(f.u(0), f.u(1)), f.T(); }
cell* tlvGLEndList(Frame& f) { return glEndList(), f.T(); }
cell* tlvGLCallList(Frame& f) { return glCallList(f.u(0)), f.T(); }

// ---- state queries ------------------------------------------------------------------------

// The values glGet* writes for pname, into a mutable data object that holds them.
template <typename T, void (*Get)(GLenum, T*)>
cell* get_native(Frame& f, const char* name) {
  const uint32_t pname = f.u(0);
  int n = get_count(pname);
  if (pname == GL_COMPRESSED_TEXTURE_FORMATS) {
    GLint formats = 0;
    glGetIntegerv(GL_NUM_COMPRESSED_TEXTURE_FORMATS, &formats);
    n = formats > 0 ? formats : 1;
  }
  void* bytes = nullptr;
  if (!gl_data_for(f, f.arg(1), name, static_cast<size_t>(n) * sizeof(T), true, bytes)) return f.F();
  Get(pname, static_cast<T*>(bytes));
  return f.T();
}
void get_integer(GLenum p, GLint* v) { glGetIntegerv(p, v); }
void get_boolean(GLenum p, GLboolean* v) { glGetBooleanv(p, v); }
void get_double(GLenum p, GLdouble* v) { glGetDoublev(p, v); }
void get_float(GLenum p, GLfloat* v) { glGetFloatv(p, v); }
cell* tlvGLGetInteger(Frame& f) { return get_native<GLint, get_integer>(f, "gl:get-int"); }
cell* tlvGLGetBoolean(Frame& f) { return get_native<GLboolean, get_boolean>(f, "gl:get-boolean"); }
cell* tlvGLGetDouble(Frame& f) { return get_native<GLdouble, get_double>(f, "gl:get-double"); }
cell* tlvGLGetFloat(Frame& f) { return get_native<GLfloat, get_float>(f, "gl:get-float"); }

}  // namespace

extern "C" const NativeRows tlv_native_rows_opengl_core{
    {147, "gl:line-width", gl_native<tlvGLLineWidth>},
    {148, "gl:point-size", gl_native<tlvGLPointSize>},
    {149, "gl:fog", gl_native<tlvGLFog>},
    {150, "gl:map-1", gl_native<tlvGLMap1>},
    {151, "gl:map-2", gl_native<tlvGLMap2>},
    {152, "gl:eval-coord-1", gl_native<tlvGLEvalCoord1>},
    {153, "gl:eval-coord-2", gl_native<tlvGLEvalCoord2>},
    {154, "gl:eval-mesh-1", gl_native<tlvGLEvalMesh1>},
    {155, "gl:eval-mesh-2", gl_native<tlvGLEvalMesh2>},
    {156, "gl:map-grid-1", gl_native<tlvGLMapGrid1>},
    {157, "gl:map-grid-2", gl_native<tlvGLMapGrid2>},
    {158, "gl:clear-accum", gl_native<tlvGLClearAccum>},
    {159, "gl:accum", gl_native<tlvGLAccum>},
    {160, "gl:clear-color", gl_native<tlvGLClearColor>},
    {161, "gl:clear", gl_native<tlvGLClear>},
    {162, "gl:color", gl_native<tlvGLColor>},
    {163, "gl:color-material", gl_native<tlvGLColorMaterial>},
    {164, "gl:ortho", gl_native<tlvGLOrtho>},
    {165, "gl:load-identity", gl_native<tlvGLLoadIdentity>},
    {166, "gl:flush", gl_native<tlvGLFlush>},
    {167, "gl:push-matrix", gl_native<tlvGLPushMatrix>},
    {168, "gl:pop-matrix", gl_native<tlvGLPopMatrix>},
    {169, "gl:begin", gl_native<tlvGLBegin>},
    {170, "gl:end", gl_native<tlvGLEnd>},
    {171, "gl:vertex", gl_native<tlvGLVertex>},
    {172, "gl:frustum", gl_native<tlvGLFrustum>},
    {173, "gl:matrix-mode", gl_native<tlvGLMatrixMode>},
    {174, "gl:scale", gl_native<tlvGLScale>},
    {175, "gl:rotate", gl_native<tlvGLRotate>},
    {176, "gl:translate", gl_native<tlvGLTranslate>},
    {177, "gl:viewport", gl_native<tlvGLViewport>},
    {178, "gl:light", gl_native<tlvGLLight>},
    {179, "gl:enable", gl_native<tlvGLEnable>},
    {180, "gl:hint", gl_native<tlvGLHint>},
    {181, "gl:disable", gl_native<tlvGLDisable>},
    {182, "gl:light-model", gl_native<tlvGLLightModel>},
    {183, "gl:shade-model", gl_native<tlvGLShadeModel>},
    {184, "gl:material", gl_native<tlvGLMaterial>},
    {185, "gl:gen-textures", gl_native<tlvGLGenTextures>},
    {186, "gl:bind-texture", gl_native<tlvGLBindTexture>},
    {187, "gl:tex-parameter", gl_native<tlvGLTexParameter>},
    {188, "gl:tex-image-2d", gl_native<tlvGLTexImage2D>},
    {189, "gl:tex-coord-2d", gl_native<tlvGLTexCoord2D>},
    {190, "gl:tex-env", gl_native<tlvGLTexEnv>},
    {191, "gl:pixel-store", gl_native<tlvGLPixelStore>},
    {192, "gl:pixel-transfer", gl_native<tlvGLPixelTransfer>},
    {193, "gl:pixel-zoom", gl_native<tlvGLPixelZoom>},
    {209, "gl:blend-func", gl_native<tlvGLBlendFunc>},
    {210, "gl:blend-equation", gl_native<tlvGLBlendEquation>},
    {211, "gl:blend-color", gl_native<tlvGLBlendColor>},
    {212, "gl:get-error", gl_native<tlvGLGetError>},
    {213, "gl:depth-range", gl_native<tlvGLDepthRange>},
    {214, "gl:depth-mask", gl_native<tlvGLDepthMask>},
    {215, "gl:draw-pixels", gl_native<tlvGLDrawPixels>},
    {216, "gl:read-pixels", gl_native<tlvGLReadPixels>},
    {217, "gl:copy-pixels", gl_native<tlvGLCopyPixels>},
    {218, "gl:raster-pos", gl_native<tlvGLRasterPos>},
    {219, "gl:window-pos", gl_native<tlvGLWindowPos>},
    {221, "gl:get-double", gl_native<tlvGLGetDouble>},
    {222, "gl:get-float", gl_native<tlvGLGetFloat>},
    {223, "gl:get-int", gl_native<tlvGLGetInteger>},
    {224, "gl:get-boolean", gl_native<tlvGLGetBoolean>},
    {225, "gl:load-matrix", gl_native<tlvGLLoadMatrix>},
    {226, "gl:mult-matrix", gl_native<tlvGLMultMatrix>},
    {227, "gl:load-transpose-matrix", gl_native<tlvGLLoadTransposeMatrix>},
    {228, "gl:mult-transpose-matrix", gl_native<tlvGLMultTransposeMatrix>},
    {229, "gl:gen-lists", gl_native<tlvGLGenLists>},
    {230, "gl:new-list", gl_native<tlvGLNewList>},
    {231, "gl:end-list", gl_native<tlvGLEndList>},
    {232, "gl:call-list", gl_native<tlvGLCallList>},
    {276, "gl:polygon-mode", gl_native<tlvGLPolygonMode>},
};

}  // namespace tlv::opengl
