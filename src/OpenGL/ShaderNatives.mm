// The shader, program, buffer-object and framebuffer-object natives.
// Buffer data are checked against their data objects; a mapped buffer is
// a data object whose length becomes 0 at unmap, deletion and close
// (MappedBuffer.h); info logs come as notification lines.
// Thread: executer of the calling process.
#import "OpenGL/GLFrame.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstring>
#include <string>
#include <vector>

#include "CPPBridge/CPPBridge.h"
#import "OpenGL/MappedBuffer.h"
#include "NativeScheme/NativeRegistry.h"
#include "scheme/cell.h"
#include "scheme/heap.h"
#include "scheme/native_args.h"

namespace tlv::opengl {

namespace {

cell* integer(Frame& f, int64_t v) { return mk_integer(f.sc, v); }
cell* boolean(Frame& f, bool b) { return b ? f.T() : f.F(); }

// A zero-terminated text: a Scheme string or a platform string's UTF-8.
std::string text_of(cell* c) {
  if (is_string(c)) return string_value(c);
  if (is_objc(c)) {
    id o = static_cast<id>(objc_value(c));
    if ([o isKindOfClass:[NSString class]]) return [static_cast<NSString*>(o) UTF8String];
  }
  raise_incorrect_scheme_obj("Attempting to return a string from a non-string obj");
}

// ---- shaders and programs --------------------------------------------------------

cell* tlvGLCreateShader(Frame& f) { return integer(f, glCreateShader(f.u(0))); }
cell* tlvGLShaderSource(Frame& f) {
  const uint32_t shader = f.u(0);
  const std::string source = text_of(f.arg(1));
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  return f.T();
}
cell* tlvGLCompileShader(Frame& f) { return glCompileShader(f.u(0)), f.T(); }

// The log as one notification line; nothing for a log of length 0 or 1
// (no text, only the terminator).
template <void (*Iv)(GLuint, GLenum, GLint*), void (*Log)(GLuint, GLsizei, GLsizei*, GLchar*)>
cell* info_log(Frame& f) {
  const uint32_t object = f.u(0);
  GLint length = 0;
  Iv(object, GL_INFO_LOG_LENGTH, &length);
  if (length > 1) {
    std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
    GLsizei written = 0;
    Log(object, length, &written, text.data());
    text[static_cast<size_t>(written >= 0 && written < length ? written : length - 1)] = '\0';
    CPPBridge::notification(text.data());
  }
  return f.T();
}
void shader_iv(GLuint o, GLenum p, GLint* v) { glGetShaderiv(o, p, v); }
void program_iv(GLuint o, GLenum p, GLint* v) { glGetProgramiv(o, p, v); }
void shader_log(GLuint o, GLsizei n, GLsizei* w, GLchar* t) { glGetShaderInfoLog(o, n, w, t); }
void program_log(GLuint o, GLsizei n, GLsizei* w, GLchar* t) { glGetProgramInfoLog(o, n, w, t); }
cell* tlvGLGetShaderInfoLog(Frame& f) { return info_log<shader_iv, shader_log>(f); }
cell* tlvGLGetProgramInfoLog(Frame& f) { return info_log<program_iv, program_log>(f); }

cell* tlvGLDeleteShader(Frame& f) { return glDeleteShader(f.u(0)), f.T(); }
cell* tlvGLCreateProgram(Frame& f) { return integer(f, glCreateProgram()); }
cell* tlvGLAttachShader(Frame& f) { return glAttachShader(f.u(0), f.u(1)), f.T(); }
cell* tlvGLDetachShader(Frame& f) { return glDetachShader(f.u(0), f.u(1)), f.T(); }

// Mesa resolves the name to a stub while no geometry-shader extension is
// advertised: the extension string decides.
bool has_geometry_shaders() {
  GLint n = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &n);
  for (GLint k = 0; k < n; k++) {
    const char* e = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(k)));
    if (e != nullptr && (std::strcmp(e, "GL_EXT_geometry_shader4") == 0 || std::strcmp(e, "GL_ARB_geometry_shader4") == 0))
      return true;
  }
  return false;
}
cell* tlvGLProgramParameteriEXT(Frame& f) {
  const uint32_t program = f.u(0), pname = f.u(1);
  const int32_t value = f.i(2);
  auto call = reinterpret_cast<PFNGLPROGRAMPARAMETERIEXTPROC>(f.context->procAddress("glProgramParameteriEXT"));
  if (call == nullptr || !has_geometry_shaders()) {
    CPPBridge::error("glProgramParameteriEXT is not supported by this OpenGL");
    return f.F();
  }
  call(program, pname, value);
  return f.T();
}
cell* tlvGLLinkProgram(Frame& f) { return glLinkProgram(f.u(0)), f.T(); }
cell* tlvGLUseProgram(Frame& f) { return glUseProgram(f.u(0)), f.T(); }
cell* tlvGLDeleteProgram(Frame& f) { return glDeleteProgram(f.u(0)), f.T(); }
cell* tlvGLGetUniformLocation(Frame& f) {
  const uint32_t program = f.u(0);
  return integer(f, glGetUniformLocation(program, text_of(f.arg(1)).c_str()));
}
cell* tlvGLGetAttribLocation(Frame& f) {
  const uint32_t program = f.u(0);
  return integer(f, glGetAttribLocation(program, text_of(f.arg(1)).c_str()));
}
cell* tlvGLUniform(Frame& f) {
  const int32_t location = f.i(0);
  const int n = f.count(1);
  float v[4];
  f.collect(1, v, 4);
  switch (n) {
    case 1: glUniform1f(location, v[0]); break;
    case 2: glUniform2f(location, v[0], v[1]); break;
    case 3: glUniform3f(location, v[0], v[1], v[2]); break;
    case 4: glUniform4f(location, v[0], v[1], v[2], v[3]); break;
    default: break;
  }
  return f.T();
}
cell* tlvGLVertexAttrib(Frame& f) {
  const uint32_t index = f.u(0);
  const int n = f.count(1);
  float v[4];
  f.collect(1, v, 4);
  switch (n) {
    case 1: glVertexAttrib1f(index, v[0]); break;
    case 2: glVertexAttrib2f(index, v[0], v[1]); break;
    case 3: glVertexAttrib3f(index, v[0], v[1], v[2]); break;
    case 4: glVertexAttrib4f(index, v[0], v[1], v[2], v[3]); break;
    default: break;
  }
  return f.T();
}

// ---- buffer objects ----------------------------------------------------------------

GLenum binding_of(uint32_t target) {
  switch (target) {
    case GL_ARRAY_BUFFER: return GL_ARRAY_BUFFER_BINDING;
    case GL_ELEMENT_ARRAY_BUFFER: return GL_ELEMENT_ARRAY_BUFFER_BINDING;
    case GL_PIXEL_PACK_BUFFER: return GL_PIXEL_PACK_BUFFER_BINDING;
    case GL_PIXEL_UNPACK_BUFFER: return GL_PIXEL_UNPACK_BUFFER_BINDING;
    default: return 0;
  }
}

// The wrappers over a buffer's mapping lose their memory: by target (an
// unmap), by name (a deletion), or all (0, 0).
void invalidate_mapped(CanvasGL* gl, uint32_t target, uint32_t name) {
  for (auto it = gl->mapped.begin(); it != gl->mapped.end();) {
    TLVMappedBuffer* m = *it;
    if ((target != 0 && [m target] == target) || (name != 0 && [m name] == name)) {
      [m invalidate];
      [m release];
      it = gl->mapped.erase(it);
    } else {
      ++it;
    }
  }
}

cell* tlvGLGenBuffer(Frame& f) {
  GLuint name = 0;
  glGenBuffers(1, &name);
  return integer(f, name);
}
cell* tlvGLBindBuffer(Frame& f) { return glBindBuffer(f.u(0), f.u(1)), f.T(); }
cell* tlvGLBufferData(Frame& f) {
  const uint32_t target = f.u(0), usage = f.u(3);
  const int64_t size = integer_argument(f.args, 2);
  cell* data = f.arg(2);
  if (size < 0) return gl_refuse(f, "gl:buffer-data", "bad size");
  const void* bytes = nullptr;
  if (is_objc(data)) {
    void* b = nullptr;
    if (!gl_data_for(f, data, "gl:buffer-data", static_cast<size_t>(size), false, b)) return f.F();
    bytes = b;
  }
  invalidate_mapped(f.gl, target, 0);
  glBufferData(target, size, bytes, usage);
  return f.T();
}
cell* tlvGLBufferSubData(Frame& f) {
  const uint32_t target = f.u(0);
  const int64_t offset = f.i(1), size = f.i(2);
  if (offset < 0 || size < 0) return gl_refuse(f, "gl:buffer-sub-data", "bad offset or size");
  void* bytes = nullptr;
  if (!gl_data_for(f, f.arg(3), "gl:buffer-sub-data", static_cast<size_t>(size), false, bytes)) return f.F();
  glBufferSubData(target, offset, size, bytes);
  return f.T();
}
cell* tlvGLMapBuffer(Frame& f) {
  const uint32_t target = f.u(0), access = f.u(1);
  const int64_t length = f.i(2);
  const GLenum binding = binding_of(target);
  const unsigned name = binding != 0 ? gl_bound(binding) : 0;
  const size_t size = name != 0 ? gl_buffer_size(target) : 0;
  if (name == 0 || length < 0 || static_cast<size_t>(length) > size) {
    CPPBridge::error("glMapBuffer failed");
    return f.F();
  }
  void* memory = glMapBuffer(target, access);
  if (memory == nullptr) {
    CPPBridge::error("glMapBuffer failed");
    return f.F();
  }
  TLVMappedBuffer* m = [[TLVMappedBuffer alloc] initWithBytes:memory
                                                       length:static_cast<NSUInteger>(length)
                                                       target:target
                                                         name:name];
  f.gl->mapped.push_back([m retain]);
  return mk_objc(f.sc, m);
}
cell* tlvGLUnmapBuffer(Frame& f) {
  const uint32_t target = f.u(0);
  invalidate_mapped(f.gl, target, 0);
  glUnmapBuffer(target);
  return f.T();
}
cell* tlvGLDeleteBuffer(Frame& f) {
  const GLuint name = f.u(0);
  invalidate_mapped(f.gl, 0, name);
  glDeleteBuffers(1, &name);
  return f.T();
}
cell* tlvGLIsBuffer(Frame& f) { return boolean(f, glIsBuffer(f.u(0))); }

// ---- framebuffer objects ---------------------------------------------------------------

cell* tlvGLGenFrameBuffer(Frame& f) {
  GLuint name = 0;
  glGenFramebuffersEXT(1, &name);
  return integer(f, name);
}
cell* tlvGLBindFrameBuffer(Frame& f) { return glBindFramebufferEXT(f.u(0), f.u(1)), f.T(); }
cell* tlvGLFrameBufferTexture2D(Frame& f) {
  return glFramebufferTexture2DEXT(f.u(0), f.u(1), f.u(2), f.u(3), f.i(4)), f.T();
}
cell* tlvGLFrameBufferRenderBuffer(Frame& f) {
  return glFramebufferRenderbufferEXT(f.u(0), f.u(1), f.u(2), f.u(3)), f.T();
}
cell* tlvGLCheckFramebufferStatus(Frame& f) { return integer(f, glCheckFramebufferStatusEXT(f.u(0))); }
cell* tlvGLGetFramebufferAttachmentParameter(Frame& f) {
  GLint value = 0;
  glGetFramebufferAttachmentParameterivEXT(f.u(0), f.u(1), f.u(2), &value);
  return integer(f, value);
}
cell* tlvGLDeleteFrameBuffer(Frame& f) {
  const GLuint name = f.u(0);
  glDeleteFramebuffersEXT(1, &name);
  return integer(f, name);
}
cell* tlvGLIsFrameBuffer(Frame& f) { return boolean(f, glIsFramebufferEXT(f.u(0))); }

}  // namespace

extern "C" const NativeRows tlv_native_rows_opengl_shaders{
    {233, "gl:create-shader", gl_native<tlvGLCreateShader>},
    {234, "gl:shader-source", gl_native<tlvGLShaderSource>},
    {235, "gl:compile-shader", gl_native<tlvGLCompileShader>},
    {236, "gl:get-shader-info-log", gl_native<tlvGLGetShaderInfoLog>},
    {237, "gl:get-program-info-log", gl_native<tlvGLGetProgramInfoLog>},
    {238, "gl:create-program", gl_native<tlvGLCreateProgram>},
    {239, "gl:attach-shader", gl_native<tlvGLAttachShader>},
    {240, "gl:detach-shader", gl_native<tlvGLDetachShader>},
    {241, "gl:link-program", gl_native<tlvGLLinkProgram>},
    {242, "gl:use-program", gl_native<tlvGLUseProgram>},
    {243, "gl:delete-shader", gl_native<tlvGLDeleteShader>},
    {244, "gl:delete-program", gl_native<tlvGLDeleteProgram>},
    {255, "gl:get-uniform-location", gl_native<tlvGLGetUniformLocation>},
    {256, "gl:uniform", gl_native<tlvGLUniform>},
    {257, "gl:get-attrib-location", gl_native<tlvGLGetAttribLocation>},
    {258, "gl:vertex-attrib", gl_native<tlvGLVertexAttrib>},
    {259, "gl:program-parameter-ext", gl_native<tlvGLProgramParameteriEXT>},
    {260, "gl:get-framebuffer-attachment-param", gl_native<tlvGLGetFramebufferAttachmentParameter>},
    {261, "gl:check-framebuffer-status", gl_native<tlvGLCheckFramebufferStatus>},
    {262, "gl:framebuffer-renderbuffer", gl_native<tlvGLFrameBufferRenderBuffer>},
    {263, "gl:framebuffer-texture2d", gl_native<tlvGLFrameBufferTexture2D>},
    {264, "gl:gen-framebuffer", gl_native<tlvGLGenFrameBuffer>},
    {265, "gl:delete-framebuffer", gl_native<tlvGLDeleteFrameBuffer>},
    {266, "gl:gen-buffer", gl_native<tlvGLGenBuffer>},
    {267, "gl:is-framebuffer", gl_native<tlvGLIsFrameBuffer>},
    {268, "gl:is-buffer", gl_native<tlvGLIsBuffer>},
    {269, "gl:bind-framebuffer", gl_native<tlvGLBindFrameBuffer>},
    {270, "gl:bind-buffer", gl_native<tlvGLBindBuffer>},
    {271, "gl:buffer-data", gl_native<tlvGLBufferData>},
    {272, "gl:buffer-sub-data", gl_native<tlvGLBufferSubData>},
    {273, "gl:map-buffer", gl_native<tlvGLMapBuffer>},
    {274, "gl:unmap-buffer", gl_native<tlvGLUnmapBuffer>},
    {275, "gl:delete-buffer", gl_native<tlvGLDeleteBuffer>},
};

}  // namespace tlv::opengl
