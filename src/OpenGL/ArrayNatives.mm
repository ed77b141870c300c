// The vertex-array natives. The canvas keeps the data object each client
// array points into (CanvasGL.h), so a later draw never reads freed memory,
// and every draw first checks that each enabled array holds the elements
// it reads: first + count for arrays, the largest index for elements. An
// array enabled without data, an offset with no buffer bound and indices
// past their data are refused before GL sees them.
// Thread: executer of the calling process.
#import "OpenGL/GLFrame.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <string>
#include <vector>

#include "NativeScheme/NativeRegistry.h"
#include "OpenGL/GLSizes.h"
#include "scheme/cell.h"
#include "scheme/native_args.h"

namespace tlv::opengl {

namespace {

constexpr GLenum CAPS[ARRAY_KINDS] = {GL_VERTEX_ARRAY,        GL_NORMAL_ARRAY,    GL_COLOR_ARRAY,
                                      GL_INDEX_ARRAY,         GL_TEXTURE_COORD_ARRAY, GL_EDGE_FLAG_ARRAY,
                                      GL_FOG_COORD_ARRAY,     GL_SECONDARY_COLOR_ARRAY};
constexpr const char* KIND_NAMES[ARRAY_KINDS] = {"vertex", "normal", "colour", "index", "texture coordinate",
                                                 "edge flag", "fog coordinate", "secondary colour"};

size_t buffer_bytes(unsigned buffer) {
  const unsigned bound = gl_bound(GL_ARRAY_BUFFER_BINDING);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  const size_t size = gl_buffer_size(GL_ARRAY_BUFFER);
  glBindBuffer(GL_ARRAY_BUFFER, bound);
  return size;
}

// Whether every enabled array holds elements first .. first + count - 1;
// the refusal's line otherwise.
bool arrays_hold(Frame& f, const char* name, int64_t first, int64_t count) {
  for (int k = 0; k < ARRAY_KINDS; k++) {
    if (!glIsEnabled(CAPS[k])) continue;
    const ClientArray& a = f.gl->arrays[k];
    if (!a.set) {
      gl_refuse(f, name, (std::string("the ") + KIND_NAMES[k] + " array is enabled but has no data").c_str());
      return false;
    }
    std::optional<size_t> needs = array_bytes(first, count, a.stride, a.element);
    if (!needs) return gl_refuse(f, name, "bad first or count"), false;
    DataView d;
    size_t has = 0;
    if (a.data != nil) {
      if (BRIDGE_HOOKS.dataView == nullptr || !BRIDGE_HOOKS.dataView(a.data, &d) || !d.isData) return false;
      has = d.length;
    } else {
      has = buffer_bytes(a.buffer);
    }
    has = has > a.offset ? has - a.offset : 0;
    if (has < *needs) return gl_refuse_size(f, name, has, *needs), false;
  }
  return true;
}

// Sets a client array: data an object cell (its bytes plus offset), or an
// offset into the array buffer bound now.
template <ArrayKind K>
bool set_array(Frame& f, const char* name, int32_t size, uint32_t type, int32_t stride, int64_t offset, cell* data,
               const void*& pointer) {
  const size_t element = K == EDGE_FLAG ? 1 : static_cast<size_t>(size > 0 ? size : 0) * type_bytes(type);
  if (element == 0 || stride < 0 || offset < 0) return gl_refuse(f, name, "bad size, type, stride or offset"), false;
  ClientArray a;
  a.element = element;
  a.stride = stride > 0 ? static_cast<size_t>(stride) : element;
  a.offset = static_cast<size_t>(offset);
  a.set = true;
  if (is_objc(data)) {
    DataView d;
    if (!gl_data(data, d)) return gl_refuse(f, name, "data must be an NSData object"), false;
    if (a.offset > d.length) return gl_refuse_size(f, name, d.length, a.offset), false;
    a.data = [static_cast<id>(objc_value(data)) retain];
    pointer = static_cast<const char*>(d.bytes) + a.offset;
    if (gl_bound(GL_ARRAY_BUFFER_BINDING) != 0) glBindBuffer(GL_ARRAY_BUFFER, 0);
  } else {
    a.buffer = gl_bound(GL_ARRAY_BUFFER_BINDING);
    if (a.buffer == 0) return gl_refuse(f, name, "an offset needs an array buffer bound"), false;
    pointer = reinterpret_cast<const void*>(static_cast<uintptr_t>(a.offset));
  }
  [f.gl->arrays[K].data release];
  f.gl->arrays[K] = a;
  return true;
}

// The array buffer the pointer call must see again after a client pointer.
struct ArrayBufferKept {
  unsigned bound = gl_bound(GL_ARRAY_BUFFER_BINDING);
  ~ArrayBufferKept() { glBindBuffer(GL_ARRAY_BUFFER, bound); }
};

cell* tlvGLVertexPointer(Frame& f) {
  ArrayBufferKept kept;
  const void* p = nullptr;
  if (!set_array<VERTEX>(f, "gl:vertex-pointer", f.i(0), f.u(1), f.i(2), f.i(3), f.arg(4), p)) return f.F();
  return glVertexPointer(f.i(0), f.u(1), f.i(2), p), f.T();
}
cell* tlvGLColorPointer(Frame& f) {
  ArrayBufferKept kept;
  const void* p = nullptr;
  if (!set_array<COLOUR>(f, "gl:color-pointer", f.i(0), f.u(1), f.i(2), f.i(3), f.arg(4), p)) return f.F();
  return glColorPointer(f.i(0), f.u(1), f.i(2), p), f.T();
}
cell* tlvGLSecondaryColorPointer(Frame& f) {
  ArrayBufferKept kept;
  const void* p = nullptr;
  if (!set_array<SECONDARY_COLOUR>(f, "gl:secondary-color-pointer", f.i(0), f.u(1), f.i(2), f.i(3), f.arg(4), p))
    return f.F();
  return glSecondaryColorPointer(f.i(0), f.u(1), f.i(2), p), f.T();
}
cell* tlvGLTexCoordPointer(Frame& f) {
  ArrayBufferKept kept;
  const void* p = nullptr;
  if (!set_array<TEX_COORD>(f, "gl:tex-coord-pointer", f.i(0), f.u(1), f.i(2), f.i(3), f.arg(4), p)) return f.F();
  return glTexCoordPointer(f.i(0), f.u(1), f.i(2), p), f.T();
}
cell* tlvGLNormalPointer(Frame& f) {
  ArrayBufferKept kept;
  const void* p = nullptr;
  if (!set_array<NORMAL>(f, "gl:normal-pointer", 3, f.u(0), f.i(1), f.i(2), f.arg(3), p)) return f.F();
  return glNormalPointer(f.u(0), f.i(1), p), f.T();
}
cell* tlvGLIndexPointer(Frame& f) {
  ArrayBufferKept kept;
  const void* p = nullptr;
  if (!set_array<INDEX>(f, "gl:index-pointer", 1, f.u(0), f.i(1), f.i(2), f.arg(3), p)) return f.F();
  return glIndexPointer(f.u(0), f.i(1), p), f.T();
}
cell* tlvGLFogCoordPointer(Frame& f) {
  ArrayBufferKept kept;
  const void* p = nullptr;
  if (!set_array<FOG_COORD>(f, "gl:fog-coord-pointer", 1, f.u(0), f.i(1), f.i(2), f.arg(3), p)) return f.F();
  return glFogCoordPointer(f.u(0), f.i(1), p), f.T();
}
cell* tlvGLEdgeFlagPointer(Frame& f) {
  ArrayBufferKept kept;
  const void* p = nullptr;
  if (!set_array<EDGE_FLAG>(f, "gl:edge-flag-pointer", 1, GL_UNSIGNED_BYTE, f.i(0), f.i(1), f.arg(2), p))
    return f.F();
  return glEdgeFlagPointer(f.i(0), p), f.T();
}

cell* tlvGLInterleavedArrays(Frame& f) {
  const uint32_t format = f.u(0);
  const int32_t stride = f.i(1);
  const size_t vertex = interleaved_bytes(format);
  if (vertex == 0 || stride < 0) return gl_refuse(f, "gl:interleaved-arrays", "bad format or stride");
  DataView d;
  if (!gl_data(f.arg(2), d)) return gl_refuse(f, "gl:interleaved-arrays", "data must be an NSData object");
  ClientArray a;
  a.element = vertex;
  a.stride = stride > 0 ? static_cast<size_t>(stride) : vertex;
  a.set = true;
  for (ArrayKind k : {VERTEX, COLOUR, NORMAL, TEX_COORD}) {
    [f.gl->arrays[k].data release];
    f.gl->arrays[k] = a;
    f.gl->arrays[k].data = [static_cast<id>(objc_value(f.arg(2))) retain];
  }
  ArrayBufferKept kept;
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glInterleavedArrays(format, stride, d.bytes);
  return f.T();
}

cell* tlvGLEnableClientState(Frame& f) { return glEnableClientState(f.u(0)), f.T(); }
cell* tlvGLDisableClientState(Frame& f) { return glDisableClientState(f.u(0)), f.T(); }

cell* tlvGLArrayElement(Frame& f) {
  const int32_t i = f.i(0);
  if (!arrays_hold(f, "gl:array-element", i, 1)) return f.F();
  return glArrayElement(i), f.T();
}

cell* tlvGLDrawArrays(Frame& f) {
  const uint32_t mode = f.u(0);
  const int32_t first = f.i(1), count = f.i(2);
  if (!arrays_hold(f, "gl:draw-arrays", first, count)) return f.F();
  return glDrawArrays(mode, first, count), f.T();
}

// The largest of `count` indices of the type at `bytes`.
int64_t largest_index(const void* bytes, uint32_t type, int64_t count) {
  int64_t m = -1;
  for (int64_t k = 0; k < count; k++) {
    const int64_t v = type == GL_UNSIGNED_BYTE    ? static_cast<const uint8_t*>(bytes)[k]
                      : type == GL_UNSIGNED_SHORT ? static_cast<const uint16_t*>(bytes)[k]
                                                  : static_cast<const uint32_t*>(bytes)[k];
    m = std::max(m, v);
  }
  return m;
}

size_t index_bytes(uint32_t type) {
  return type == GL_UNSIGNED_BYTE || type == GL_UNSIGNED_SHORT || type == GL_UNSIGNED_INT ? type_bytes(type) : 0;
}

// The largest index of `count` in the bound element buffer at `offset`;
// -2 (after the line) when they lie past its end.
int64_t buffer_largest(Frame& f, const char* name, uint32_t type, int64_t count, size_t offset) {
  const size_t has = gl_buffer_size(GL_ELEMENT_ARRAY_BUFFER);
  const size_t needs = offset + static_cast<size_t>(count) * index_bytes(type);
  if (has < needs) return gl_refuse_size(f, name, has, needs), -2;
  std::vector<unsigned char> copy(needs - offset);
  if (!copy.empty()) glGetBufferSubData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLintptr>(offset),
                                        static_cast<GLsizeiptr>(copy.size()), copy.data());
  return largest_index(copy.data(), type, count);
}

cell* tlvGLDrawElements(Frame& f) {
  const uint32_t mode = f.u(0), type = f.u(2);
  const int32_t count = f.i(1);
  cell* indices = f.arg(3);
  const char* name = "gl:draw-elements";
  if (index_bytes(type) == 0 || count < 0) return gl_refuse(f, name, "bad count or type");
  const unsigned element = gl_bound(GL_ELEMENT_ARRAY_BUFFER_BINDING);
  if (is_objc(indices)) {
    void* bytes = nullptr;
    if (!gl_data_for(f, indices, name, static_cast<size_t>(count) * index_bytes(type), false, bytes)) return f.F();
    if (!arrays_hold(f, name, 0, largest_index(bytes, type, count) + 1)) return f.F();
    if (element != 0) glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glDrawElements(mode, count, type, bytes);
    if (element != 0) glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, element);
    return f.T();
  }
  const int64_t offset = is_number(indices) ? ivalue(indices) : 0;
  if (element == 0) return gl_refuse(f, name, "indices as an offset need an element buffer bound");
  if (offset < 0) return gl_refuse(f, name, "bad offset");
  const int64_t largest = buffer_largest(f, name, type, count, static_cast<size_t>(offset));
  if (largest == -2 || !arrays_hold(f, name, 0, largest + 1)) return f.F();
  glDrawElements(mode, count, type, reinterpret_cast<const void*>(static_cast<uintptr_t>(offset)));
  return f.T();
}

// counts: primcount 32-bit counts; indices: primcount 64-bit byte offsets
// into the bound element buffer.
cell* tlvGLMultiDrawElements(Frame& f) {
  const uint32_t mode = f.u(0), type = f.u(2);
  const int32_t primcount = f.i(4);
  const char* name = "gl:multi-draw-elements";
  if (index_bytes(type) == 0 || primcount < 0) return gl_refuse(f, name, "bad type or primcount");
  if (gl_bound(GL_ELEMENT_ARRAY_BUFFER_BINDING) == 0)
    return gl_refuse(f, name, "the offsets need an element buffer bound");
  void* counts = nullptr;
  void* offsets = nullptr;
  if (!gl_data_for(f, f.arg(1), name, static_cast<size_t>(primcount) * 4, false, counts) ||
      !gl_data_for(f, f.arg(3), name, static_cast<size_t>(primcount) * 8, false, offsets))
    return f.F();
  std::vector<const void*> pointers(static_cast<size_t>(primcount));
  int64_t largest = -1;
  for (int32_t k = 0; k < primcount; k++) {
    const int32_t n = static_cast<const int32_t*>(counts)[k];
    const int64_t at = static_cast<const int64_t*>(offsets)[k];
    if (n < 0 || at < 0) return gl_refuse(f, name, "bad count or offset");
    const int64_t m = buffer_largest(f, name, type, n, static_cast<size_t>(at));
    if (m == -2) return f.F();
    largest = std::max(largest, m);
    pointers[static_cast<size_t>(k)] = reinterpret_cast<const void*>(static_cast<uintptr_t>(at));
  }
  if (!arrays_hold(f, name, 0, largest + 1)) return f.F();
  glMultiDrawElements(mode, static_cast<const GLsizei*>(counts), type, pointers.data(), primcount);
  return f.T();
}

}  // namespace

extern "C" const NativeRows tlv_native_rows_opengl_arrays{
    {194, "gl:interleaved-arrays", gl_native<tlvGLInterleavedArrays>},
    {195, "gl:draw-arrays", gl_native<tlvGLDrawArrays>},
    {196, "gl:draw-elements", gl_native<tlvGLDrawElements>},
    {197, "gl:multi-draw-elements", gl_native<tlvGLMultiDrawElements>},
    {198, "gl:array-element", gl_native<tlvGLArrayElement>},
    {199, "gl:edge-flag-pointer", gl_native<tlvGLEdgeFlagPointer>},
    {200, "gl:tex-coord-pointer", gl_native<tlvGLTexCoordPointer>},
    {201, "gl:fog-coord-pointer", gl_native<tlvGLFogCoordPointer>},
    {202, "gl:normal-pointer", gl_native<tlvGLNormalPointer>},
    {203, "gl:index-pointer", gl_native<tlvGLIndexPointer>},
    {204, "gl:secondary-color-pointer", gl_native<tlvGLSecondaryColorPointer>},
    {205, "gl:color-pointer", gl_native<tlvGLColorPointer>},
    {206, "gl:vertex-pointer", gl_native<tlvGLVertexPointer>},
    {207, "gl:disable-client-state", gl_native<tlvGLDisableClientState>},
    {208, "gl:enable-client-state", gl_native<tlvGLEnableClientState>},
};

}  // namespace tlv::opengl
