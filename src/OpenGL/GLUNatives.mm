// The GLU and GLUT natives. NURBS renderers live per canvas: one made on
// another canvas, or deleted, is refused ("Unknown NURBS renderer"), and
// knot and control arrays are checked against what GLU reads. GLUT gives
// only its shapes, after one glutInit on the main thread when a display
// exists (freeglut ends the process otherwise); swapping shows the
// canvas's own context.
// Thread: executer of the calling process; glutInit on the main thread.
#import "OpenGL/GLFrame.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <GL/glut.h>

#include <mutex>

#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/NativeRegistry.h"
#include "OpenGL/GLSizes.h"
#include "platform/mainthread/MainThread.h"
#include "scheme/cell.h"
#include "scheme/heap.h"

namespace tlv::opengl {

namespace {

// ---- GLU --------------------------------------------------------------------

cell* tlvGLUPerspective(Frame& f) {
  double v[4] = {0, 0, 0, 0};
  for (int k = 0; k < 4 && f.has(k); k++) v[k] = f.d(k);
  return gluPerspective(v[0], v[1], v[2], v[3]), f.T();
}
cell* tlvGLULookAt(Frame& f) {
  float v[9];
  f.collect(0, v, 9);
  gluLookAt(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
  return f.T();
}
cell* tlvGLUErrorString(Frame& f) {
  const GLubyte* text = gluErrorString(f.u(0));
  return mk_string(f.sc, text != nullptr ? reinterpret_cast<const char*>(text) : "");
}

// ---- NURBS ------------------------------------------------------------------------

// The live renderer of the argument, or null after "Unknown NURBS renderer".
GLUnurbs* renderer(Frame& f, int n) {
  cell* c = f.arg(n);
  void* p = is_cptr(c) ? cptr_value(c) : nullptr;
  if (p == nullptr || f.gl->nurbs.count(p) == 0) {
    CPPBridge::error("Unknown NURBS renderer");
    return nullptr;
  }
  return static_cast<GLUnurbs*>(p);
}

cell* tlvGLUNewNurbsRenderer(Frame& f) {
  GLUnurbs* n = gluNewNurbsRenderer();
  if (n == nullptr) return f.F();
  f.gl->nurbs.insert(n);
  return mk_cptr(f.sc, n);
}
cell* tlvGLUDeleteNurbsRenderer(Frame& f) {
  GLUnurbs* n = renderer(f, 0);
  if (n == nullptr) return f.F();
  f.gl->nurbs.erase(n);
  gluDeleteNurbsRenderer(n);
  return f.T();
}
cell* tlvGLUNurbsProperty(Frame& f) {
  GLUnurbs* n = renderer(f, 0);
  if (n == nullptr) return f.F();
  return gluNurbsProperty(n, f.u(1), f.f(2)), f.T();
}
cell* tlvGLUGetNurbsProperty(Frame& f) {
  GLUnurbs* n = renderer(f, 0);
  if (n == nullptr) return f.F();
  GLfloat value = 0;
  gluGetNurbsProperty(n, f.u(1), &value);
  return mk_real(f.sc, value);
}
template <void (*Call)(GLUnurbs*)>
cell* bracket(Frame& f) {
  GLUnurbs* n = renderer(f, 0);
  if (n == nullptr) return f.F();
  return Call(n), f.T();
}
void begin_curve(GLUnurbs* n) { gluBeginCurve(n); }
void end_curve(GLUnurbs* n) { gluEndCurve(n); }
void begin_surface(GLUnurbs* n) { gluBeginSurface(n); }
void end_surface(GLUnurbs* n) { gluEndSurface(n); }
cell* tlvGLUBeginCurve(Frame& f) { return bracket<begin_curve>(f); }
cell* tlvGLUEndCurve(Frame& f) { return bracket<end_curve>(f); }
cell* tlvGLUBeginSurface(Frame& f) { return bracket<begin_surface>(f); }
cell* tlvGLUEndSurface(Frame& f) { return bracket<end_surface>(f); }

// Floats of `points` control points `stride` apart of `dimension` values.
std::optional<size_t> control_floats(int dimension, int64_t points, int64_t stride) {
  if (dimension <= 0 || points < 1 || stride < dimension) return std::nullopt;
  return static_cast<size_t>(points - 1) * static_cast<size_t>(stride) + static_cast<size_t>(dimension);
}

cell* tlvGLUNurbsCurve(Frame& f) {
  const char* name = "glu:nurbs-curve";
  GLUnurbs* n = renderer(f, 0);
  if (n == nullptr) return f.F();
  const int32_t knots = f.i(1), stride = f.i(3), order = f.i(5);
  const uint32_t type = f.u(6);
  const std::optional<size_t> control = control_floats(map_dimension(type), knots - order, stride);
  if (knots < 0 || !control) return gl_refuse(f, name, "bad knot count, stride, order or type");
  void* k = nullptr;
  void* c = nullptr;
  if (!gl_data_for(f, f.arg(2), name, static_cast<size_t>(knots) * sizeof(float), false, k) ||
      !gl_data_for(f, f.arg(4), name, *control * sizeof(float), false, c))
    return f.F();
  gluNurbsCurve(n, knots, static_cast<GLfloat*>(k), stride, static_cast<GLfloat*>(c), order, type);
  return f.T();
}

cell* tlvGLUNurbsSurface(Frame& f) {
  const char* name = "glu:nurbs-surface";
  GLUnurbs* n = renderer(f, 0);
  if (n == nullptr) return f.F();
  const int32_t sKnots = f.i(1), tKnots = f.i(3), sStride = f.i(5), tStride = f.i(6), sOrder = f.i(8),
                tOrder = f.i(9);
  const uint32_t type = f.u(10);
  const int dimension = map_dimension(type);
  const int64_t ns = sKnots - sOrder, nt = tKnots - tOrder;
  if (sKnots < 0 || tKnots < 0 || dimension == 0 || ns < 1 || nt < 1 || sStride < dimension || tStride < dimension)
    return gl_refuse(f, name, "bad knot counts, strides, orders or type");
  const size_t control = static_cast<size_t>(ns - 1) * static_cast<size_t>(sStride) +
                         static_cast<size_t>(nt - 1) * static_cast<size_t>(tStride) + static_cast<size_t>(dimension);
  void* s = nullptr;
  void* t = nullptr;
  void* c = nullptr;
  if (!gl_data_for(f, f.arg(2), name, static_cast<size_t>(sKnots) * sizeof(float), false, s) ||
      !gl_data_for(f, f.arg(4), name, static_cast<size_t>(tKnots) * sizeof(float), false, t) ||
      !gl_data_for(f, f.arg(7), name, control * sizeof(float), false, c))
    return f.F();
  gluNurbsSurface(n, sKnots, static_cast<GLfloat*>(s), tKnots, static_cast<GLfloat*>(t), sStride, tStride,
                  static_cast<GLfloat*>(c), sOrder, tOrder, type);
  return f.T();
}

// ---- GLUT ----------------------------------------------------------------------------

// glutInit once, on the main thread; false without a display.
bool glut_ready() {
  if (NSApp == nil) return false;
  static std::once_flag once;
  std::call_once(once, [] {
    platform::MainThread::performAndWait([] {
      int argc = 1;
      char program[] = "talvoro";
      char* argv[] = {program, nullptr};
      glutInit(&argc, argv);
    });
  });
  return true;
}

template <typename Draw>
cell* shape(Frame& f, Draw draw) {
  if (!glut_ready()) {
    CPPBridge::error("GLUT shapes need a display");
    return f.F();
  }
  draw();
  return f.T();
}

cell* tlvGLUTWireSphere(Frame& f) {
  const double r = f.d(0);
  const int32_t slices = f.i(1), stacks = f.i(2);
  return shape(f, [&] { glutWireSphere(r, slices, stacks); });
}
cell* tlvGLUTSolidSphere(Frame& f) {
  const double r = f.d(0);
  const int32_t slices = f.i(1), stacks = f.i(2);
  return shape(f, [&] { glutSolidSphere(r, slices, stacks); });
}
cell* tlvGLUTWireCube(Frame& f) {
  const double s = f.d(0);
  return shape(f, [&] { glutWireCube(s); });
}
cell* tlvGLUTSolidCube(Frame& f) {
  const double s = f.d(0);
  return shape(f, [&] { glutSolidCube(s); });
}
cell* tlvGLUTWireTeapot(Frame& f) {
  const double s = f.d(0);
  return shape(f, [&] { glutWireTeapot(s); });
}
cell* tlvGLUTSolidTeapot(Frame& f) {
  const double s = f.d(0);
  return shape(f, [&] { glutSolidTeapot(s); });
}
// freeglut's swap would end the process without a window of its own: the
// canvas's context shows its frame.
cell* tlvGLUTSwapBuffers(Frame& f) {
  glFlush();
  f.context->flushBuffer();
  return f.T();
}

}  // namespace

extern "C" const NativeRows tlv_native_rows_opengl_glu{
    {245, "glu:new-nurbs-renderer", gl_native<tlvGLUNewNurbsRenderer>},
    {246, "glu:delete-nurbs-renderer", gl_native<tlvGLUDeleteNurbsRenderer>},
    {247, "glu:nurbs-property", gl_native<tlvGLUNurbsProperty>},
    {248, "glu:get-nurbs-property", gl_native<tlvGLUGetNurbsProperty>},
    {249, "glu:begin-curve", gl_native<tlvGLUBeginCurve>},
    {250, "glu:begin-surface", gl_native<tlvGLUBeginSurface>},
    {251, "glu:nurbs-surface", gl_native<tlvGLUNurbsSurface>},
    {252, "glu:nurbs-curve", gl_native<tlvGLUNurbsCurve>},
    {253, "glu:end-surface", gl_native<tlvGLUEndSurface>},
    {254, "glu:end-curve", gl_native<tlvGLUEndCurve>},
    {277, "glu:look-at", gl_native<tlvGLULookAt>},
    {278, "glu:error-string", gl_native<tlvGLUErrorString>},
    {279, "glu:perspective", gl_native<tlvGLUPerspective>},
    {280, "glut:swap-buffers", gl_native<tlvGLUTSwapBuffers>},
    {281, "glut:solid-teapot", gl_native<tlvGLUTSolidTeapot>},
    {282, "glut:solid-cube", gl_native<tlvGLUTSolidCube>},
    {283, "glut:solid-sphere", gl_native<tlvGLUTSolidSphere>},
    {284, "glut:wire-teapot", gl_native<tlvGLUTWireTeapot>},
    {285, "glut:wire-cube", gl_native<tlvGLUTWireCube>},
    {286, "glut:wire-sphere", gl_native<tlvGLUTWireSphere>},
};

}  // namespace tlv::opengl
