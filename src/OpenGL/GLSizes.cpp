// Byte counts of OpenGL calls (GLSizes.h).
// Thread: any.
#include "OpenGL/GLSizes.h"

#include <GL/gl.h>
#include <GL/glext.h>

namespace tlv::opengl {

namespace {

// Components a pixel of the format has, or 0.
int components(uint32_t format) {
  // The count multiplies the bytes of types with one value per component. For packed types
  // pixel_bytes uses it only to turn away a format not listed here, which comes back as 0.
  switch (format) {
    case GL_RED: case GL_GREEN: case GL_BLUE: case GL_ALPHA: case GL_LUMINANCE: case GL_COLOR_INDEX:
    case GL_STENCIL_INDEX: case GL_DEPTH_COMPONENT: case GL_RED_INTEGER: case GL_DEPTH_STENCIL:
      return 1;
    case GL_LUMINANCE_ALPHA: case GL_RG: case GL_RG_INTEGER:
      return 2;
    case GL_RGB: case GL_BGR: case GL_RGB_INTEGER: case GL_BGR_INTEGER:
      return 3;
    case GL_RGBA: case GL_BGRA: case GL_RGBA_INTEGER: case GL_BGRA_INTEGER: case 0x8000 /* GL_ABGR_EXT */:
      return 4;
    default:
      return 0;
  }
}

// Bytes of a packed pixel of the type, or 0 for a type of one value per component.
int packed_bytes(uint32_t type) {
  // A packed type holds the whole pixel in one value, so its size is not multiplied by the
  // component count: GL_RGB as GL_UNSIGNED_SHORT_5_6_5 takes 2 bytes a pixel, not 3 × 2.
  switch (type) {
    case GL_UNSIGNED_BYTE_3_3_2: case GL_UNSIGNED_BYTE_2_3_3_REV:
      return 1;
    case GL_UNSIGNED_SHORT_5_6_5: case GL_UNSIGNED_SHORT_5_6_5_REV: case GL_UNSIGNED_SHORT_4_4_4_4:
    case GL_UNSIGNED_SHORT_4_4_4_4_REV: case GL_UNSIGNED_SHORT_5_5_5_1: case GL_UNSIGNED_SHORT_1_5_5_5_REV:
      return 2;
    case GL_UNSIGNED_INT_8_8_8_8: case GL_UNSIGNED_INT_8_8_8_8_REV: case GL_UNSIGNED_INT_10_10_10_2:
    case GL_UNSIGNED_INT_2_10_10_10_REV: case GL_UNSIGNED_INT_24_8: case GL_UNSIGNED_INT_10F_11F_11F_REV:
    case GL_UNSIGNED_INT_5_9_9_9_REV:
      return 4;
    // Two 32-bit words a pixel: a float depth, then a word with the stencil in 8 of its bits.
    case GL_FLOAT_32_UNSIGNED_INT_24_8_REV:
      return 8;
    default:
      return 0;
  }
}

// Adding to - 1 before the division lifts a partial unit to a whole one and leaves exact multiples
// alone: 10 to units of 4 gives 13 / 4 * 4 = 12, and 12 stays 12. A unit of 0 returns n as it is,
// since the division would fault.
size_t round_up(size_t n, size_t to) { return to == 0 ? n : (n + to - 1) / to * to; }

}  // namespace

// Bytes of one value, with 0 for a type not listed. Packed pixel types also give 0, so pixel_bytes
// has to ask packed_bytes about them first.
size_t type_bytes(uint32_t type) {
  switch (type) {
    case GL_BYTE: case GL_UNSIGNED_BYTE: return 1;
    case GL_SHORT: case GL_UNSIGNED_SHORT: case GL_HALF_FLOAT: return 2;
    case GL_INT: case GL_UNSIGNED_INT: case GL_FLOAT: return 4;
    case GL_DOUBLE: return 8;
    default: return 0;
  }
}

// The distance from the start of the data to the end of the last pixel touched, skipped rows and
// pixels included. No value means the size cannot be told and the call should not be made on the
// strength of it; 0 means that no pixel is touched.
std::optional<size_t> pixel_bytes(uint32_t format, uint32_t type, int64_t width, int64_t height,
                                  const PixelStore& store) {
  const int n = components(format);
  if (n == 0) return std::nullopt;
  // This must come before the sums below, where height - 1 in unsigned arithmetic needs a height
  // of at least 1.
  if (width <= 0 || height <= 0) return 0;
  // With both sides at most 2^20 and at most 16 bytes a pixel (four 4-byte components), width and
  // height alone contribute no more than about 2^44 bytes, well inside a 64-bit size_t.
  if (width > (1 << 20) || height > (1 << 20)) return std::nullopt;
  // A row length from the pixel store replaces the width only in the distance between rows. The
  // last row still counts the width itself, so a row length of 100 with a width of 10 does not
  // demand 100 pixels at the end.
  const size_t rowPixels = store.rowLength > 0 ? static_cast<size_t>(store.rowLength) : static_cast<size_t>(width);
  const size_t alignment = store.alignment > 0 ? static_cast<size_t>(store.alignment) : 1;
  const size_t skipRows = store.skipRows > 0 ? static_cast<size_t>(store.skipRows) : 0;
  const size_t skipPixels = store.skipPixels > 0 ? static_cast<size_t>(store.skipPixels) : 0;
  if (type == GL_BITMAP) {
    // OpenGL takes one-bit pixels for colour indices and stencil indices alone.
    if (format != GL_COLOR_INDEX && format != GL_STENCIL_INDEX) return std::nullopt;
    // One bit a pixel, rows of whole alignment units.
    const size_t row = round_up((rowPixels + 7) / 8, alignment);
    // The last row ends at its last used byte, without padding. Ten pixels by three rows at
    // alignment 4 make rows of 2 bytes padded to 4, so 2 * 4 + 2 = 10 bytes. Skipped pixels are
    // bits here and are added before rounding: 7 skipped and 2 wide span 9 bits, thus 2 bytes.
    return (skipRows + static_cast<size_t>(height) - 1) * row + (skipPixels + static_cast<size_t>(width) + 7) / 8;
  }
  size_t group = 0;
  // The group is the bytes of one whole pixel. GL_DOUBLE has a size in type_bytes but is no pixel
  // type in OpenGL, so it ends in the refusal with the unknown types.
  if (const int packed = packed_bytes(type)) {
    group = static_cast<size_t>(packed);
  } else if (const size_t each = type_bytes(type); each != 0 && type != GL_DOUBLE) {
    group = each * static_cast<size_t>(n);
  } else {
    return std::nullopt;
  }
  const size_t row = round_up(group * rowPixels, alignment);
  // Only rows before the last count with their padding. GL_RGB bytes, 5 wide and 2 high at
  // alignment 4, have rows of 15 padded to 16, giving 16 + 15 = 31 bytes rather than 32; with 2
  // skipped pixels it is 16 + 7 * 3 = 37.
  return (skipRows + static_cast<size_t>(height) - 1) * row + (skipPixels + static_cast<size_t>(width)) * group;
}

// The number of values, not bytes, that a state query of this name is taken to write; the caller
// multiplies by the size of the type it reads.
int get_count(uint32_t pname) {
  switch (pname) {
    case GL_MODELVIEW_MATRIX: case GL_PROJECTION_MATRIX: case GL_TEXTURE_MATRIX: case GL_COLOR_MATRIX:
    case GL_TRANSPOSE_MODELVIEW_MATRIX: case GL_TRANSPOSE_PROJECTION_MATRIX: case GL_TRANSPOSE_TEXTURE_MATRIX:
    case GL_TRANSPOSE_COLOR_MATRIX:
      return 16;
    case GL_VIEWPORT: case GL_SCISSOR_BOX: case GL_COLOR_CLEAR_VALUE: case GL_COLOR_WRITEMASK:
    case GL_CURRENT_COLOR: case GL_CURRENT_RASTER_POSITION: case GL_CURRENT_RASTER_COLOR:
    case GL_CURRENT_TEXTURE_COORDS: case GL_FOG_COLOR: case GL_LIGHT_MODEL_AMBIENT: case GL_ACCUM_CLEAR_VALUE:
    case GL_BLEND_COLOR: case GL_CURRENT_RASTER_TEXTURE_COORDS: case GL_CURRENT_SECONDARY_COLOR:
    case GL_MAP2_GRID_DOMAIN:
      return 4;
    case GL_CURRENT_NORMAL:
      return 3;
    case GL_DEPTH_RANGE: case GL_MAX_VIEWPORT_DIMS: case GL_POINT_SIZE_RANGE: case GL_LINE_WIDTH_RANGE:
    case GL_POLYGON_MODE: case GL_MAP1_GRID_DOMAIN: case GL_MAP2_GRID_SEGMENTS: case GL_ALIASED_POINT_SIZE_RANGE:
    case GL_ALIASED_LINE_WIDTH_RANGE:
      return 2;
    // The length of this list depends on the driver, which reports it under
    // GL_NUM_COMPRESSED_TEXTURE_FORMATS. The 256 is a fixed allowance, not the actual count.
    case GL_COMPRESSED_TEXTURE_FORMATS:
      return 256;
    // Single values are spelled out because the default is not 1: a name left out of this list is
    // counted as 16.
    case GL_MAX_TEXTURE_SIZE:
    case GL_MATRIX_MODE:
    case GL_DEPTH_TEST:
    case GL_BLEND:
    case GL_CULL_FACE:
    case GL_LIGHTING:
    case GL_TEXTURE_BINDING_2D:
    case GL_ARRAY_BUFFER_BINDING:
    case GL_ELEMENT_ARRAY_BUFFER_BINDING:
    case GL_FRAMEBUFFER_BINDING_EXT:
    case GL_CURRENT_PROGRAM:
    case GL_RED_BITS:
    case GL_GREEN_BITS:
    case GL_BLUE_BITS:
    case GL_ALPHA_BITS:
    case GL_DEPTH_BITS:
    case GL_STENCIL_BITS:
    case GL_ACCUM_RED_BITS:
    case GL_ACCUM_GREEN_BITS:
    case GL_ACCUM_BLUE_BITS:
    case GL_ACCUM_ALPHA_BITS:
    case GL_LINE_WIDTH:
    case GL_POINT_SIZE:
    case GL_SHADE_MODEL:
    case GL_MAX_LIGHTS:
    case GL_MODELVIEW_STACK_DEPTH:
    case GL_PROJECTION_STACK_DEPTH:
    case GL_MAX_MODELVIEW_STACK_DEPTH:
    case GL_MAX_PROJECTION_STACK_DEPTH:
    case GL_PACK_ALIGNMENT:
    case GL_PACK_ROW_LENGTH:
    case GL_PACK_SKIP_ROWS:
    case GL_PACK_SKIP_PIXELS:
    case GL_UNPACK_ALIGNMENT:
    case GL_UNPACK_ROW_LENGTH:
    case GL_UNPACK_SKIP_ROWS:
    case GL_UNPACK_SKIP_PIXELS:
    case GL_SAMPLE_BUFFERS:
    case GL_SAMPLES:
    case GL_DOUBLEBUFFER:
    case GL_MAX_VERTEX_ATTRIBS:
    case GL_MAX_TEXTURE_UNITS:
    case GL_ACTIVE_TEXTURE:
    case GL_BLEND_SRC:
    case GL_BLEND_DST:
    case GL_DEPTH_FUNC:
    case GL_FRONT_FACE:
    case GL_CULL_FACE_MODE:
    case GL_LIST_INDEX:
    case GL_LIST_MODE:
    case GL_MAX_LIST_NESTING:
    case GL_RENDER_MODE:
    case GL_MAX_ELEMENTS_VERTICES:
    case GL_MAX_ELEMENTS_INDICES:
    case GL_NUM_COMPRESSED_TEXTURE_FORMATS:
    case GL_MAJOR_VERSION:
    case GL_MINOR_VERSION:
    case GL_NUM_EXTENSIONS:
    case GL_FOG_MODE:
    case GL_FOG_DENSITY:
    case GL_FOG_START:
    case GL_FOG_END:
    case GL_FOG:
    case GL_DEPTH_WRITEMASK:
    case GL_DEPTH_CLEAR_VALUE:
    case GL_STENCIL_CLEAR_VALUE:
    case GL_MAX_RENDERBUFFER_SIZE_EXT:
    case GL_MAX_COLOR_ATTACHMENTS_EXT:
    case GL_RENDERBUFFER_BINDING_EXT:
    case GL_PIXEL_PACK_BUFFER_BINDING:
    case GL_PIXEL_UNPACK_BUFFER_BINDING:
    case GL_TEXTURE_2D:
    case GL_POINT_SMOOTH:
    case GL_LINE_SMOOTH:
    case GL_POLYGON_SMOOTH:
    case GL_NORMALIZE:
    case GL_COLOR_MATERIAL:
    case GL_ALPHA_TEST:
    case GL_SCISSOR_TEST:
    case GL_STENCIL_TEST:
    case GL_DITHER:
    case GL_VERTEX_ARRAY:
    case GL_NORMAL_ARRAY:
    case GL_COLOR_ARRAY:
    case GL_TEXTURE_COORD_ARRAY:
    case GL_MAX_TEXTURE_IMAGE_UNITS:
    case GL_MAX_3D_TEXTURE_SIZE:
    case GL_MAX_CUBE_MAP_TEXTURE_SIZE:
    // Queried by name, a light yields just its enable flag; its colours and position are read
    // through glGetLight instead.
    case GL_LIGHT0:
    case GL_LIGHT1:
    case GL_LIGHT2:
    case GL_LIGHT3:
    case GL_LIGHT4:
    case GL_LIGHT5:
    case GL_LIGHT6:
    case GL_LIGHT7:
    case GL_MAX_CLIP_PLANES:
    case GL_ATTRIB_STACK_DEPTH:
    case GL_MAX_EVAL_ORDER:
    case GL_AUX_BUFFERS:
    case GL_INDEX_BITS:
    case GL_SUBPIXEL_BITS:
    case GL_DRAW_BUFFER:
    case GL_READ_BUFFER:
    case GL_MAX_DRAW_BUFFERS:
    case GL_MAX_VARYING_FLOATS:
    case GL_MAX_FRAGMENT_UNIFORM_COMPONENTS:
    case GL_MAX_VERTEX_UNIFORM_COMPONENTS:
    case GL_MAX_TEXTURE_COORDS:
    case GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS:
    case GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS:
    case GL_MAP1_GRID_SEGMENTS:
    case GL_ALPHA_TEST_FUNC:
    case GL_ALPHA_TEST_REF:
    case GL_STENCIL_FUNC:
    case GL_STENCIL_REF:
    case GL_STENCIL_VALUE_MASK:
    case GL_STENCIL_WRITEMASK:
    case GL_LINE_STIPPLE:
    case GL_POLYGON_OFFSET_FILL:
    case GL_POLYGON_OFFSET_FACTOR:
    case GL_POLYGON_OFFSET_UNITS:
    case GL_BLEND_EQUATION:
    case GL_RGBA_MODE:
    case GL_STEREO:
    case GL_MAX_PIXEL_MAP_TABLE:
    case GL_MAX_NAME_STACK_DEPTH:
    case GL_MAX_ATTRIB_STACK_DEPTH:
    case GL_MAX_TEXTURE_STACK_DEPTH:
    case GL_TEXTURE_STACK_DEPTH:
    case GL_ZOOM_X:
    case GL_ZOOM_Y:
    case GL_LOGIC_OP_MODE:
    case GL_INDEX_CLEAR_VALUE:
    case GL_CURRENT_INDEX:
    case GL_CURRENT_RASTER_DISTANCE:
    case GL_CURRENT_RASTER_POSITION_VALID:
    case GL_POINT_SIZE_GRANULARITY:
    case GL_LINE_WIDTH_GRANULARITY:
    case GL_PERSPECTIVE_CORRECTION_HINT:
    case GL_POINT_SMOOTH_HINT:
    case GL_LINE_SMOOTH_HINT:
    case GL_POLYGON_SMOOTH_HINT:
    case GL_FOG_HINT:
    case GL_FOG_INDEX:
    case GL_LIGHT_MODEL_LOCAL_VIEWER:
    case GL_LIGHT_MODEL_TWO_SIDE:
    case GL_COLOR_MATERIAL_FACE:
    case GL_COLOR_MATERIAL_PARAMETER:
    case GL_EDGE_FLAG:
    case GL_VERTEX_ARRAY_SIZE:
    case GL_VERTEX_ARRAY_TYPE:
    case GL_VERTEX_ARRAY_STRIDE:
    case GL_COLOR_ARRAY_SIZE:
    case GL_COLOR_ARRAY_TYPE:
    case GL_COLOR_ARRAY_STRIDE:
      return 1;
    default:
      // An unknown name gets the size of a matrix, so room made from this count errs on the large
      // side for the usual short states.
      return 16;
  }
}

// Floats in one control point of an evaluator target. The 0 for an unknown target makes
// map1_floats and map2_floats refuse, so the result can be passed straight on.
int map_dimension(uint32_t target) {
  switch (target) {
    case GL_MAP1_INDEX: case GL_MAP1_TEXTURE_COORD_1: case GL_MAP2_INDEX: case GL_MAP2_TEXTURE_COORD_1:
      return 1;
    case GL_MAP1_TEXTURE_COORD_2: case GL_MAP2_TEXTURE_COORD_2:
      return 2;
    case GL_MAP1_VERTEX_3: case GL_MAP1_NORMAL: case GL_MAP1_TEXTURE_COORD_3: case GL_MAP2_VERTEX_3:
    case GL_MAP2_NORMAL: case GL_MAP2_TEXTURE_COORD_3:
      return 3;
    case GL_MAP1_VERTEX_4: case GL_MAP1_COLOR_4: case GL_MAP1_TEXTURE_COORD_4: case GL_MAP2_VERTEX_4:
    case GL_MAP2_COLOR_4: case GL_MAP2_TEXTURE_COORD_4:
      return 4;
    default:
      return 0;
  }
}

// Stride and result are in floats. The last control point needs only its own values, not a full
// stride: dimension 3, stride 5 and order 4 give 3 * 5 + 3 = 18, not 20.
std::optional<size_t> map1_floats(int dimension, int64_t stride, int64_t order) {
  // An order of at least 1 keeps order - 1 from wrapping when made unsigned. A stride below the
  // dimension would make points overlap, which OpenGL rejects too.
  if (dimension <= 0 || order < 1 || order > 64 || stride < dimension) return std::nullopt;
  return static_cast<size_t>(order - 1) * static_cast<size_t>(stride) + static_cast<size_t>(dimension);
}

std::optional<size_t> map2_floats(int dimension, int64_t ustride, int64_t uorder, int64_t vstride, int64_t vorder) {
  if (dimension <= 0 || uorder < 1 || uorder > 64 || vorder < 1 || vorder > 64 || ustride < dimension ||
      vstride < dimension)
    return std::nullopt;
  // The last point lies at the sum of both directions' furthest offsets, so it does not matter
  // which stride is the larger. A 4 by 4 patch of 3 floats with strides 12 and 3 needs 3 * 12 + 3
  // * 3 + 3 = 48 floats, exactly 4 * 4 * 3.
  return static_cast<size_t>(uorder - 1) * static_cast<size_t>(ustride) +
         static_cast<size_t>(vorder - 1) * static_cast<size_t>(vstride) + static_cast<size_t>(dimension);
}

// Bytes of one tightly packed vertex, summed from the parts in the format's name: 4 for each F
// component and 4 for a whole C4UB colour. GL_T2F_C4UB_V3F is 8 + 4 + 12 = 24. An unknown format
// gives 0.
size_t interleaved_bytes(uint32_t format) {
  switch (format) {
    case GL_V2F: return 8;
    case GL_V3F: return 12;
    case GL_C4UB_V2F: return 12;
    case GL_C4UB_V3F: return 16;
    case GL_C3F_V3F: return 24;
    case GL_N3F_V3F: return 24;
    case GL_C4F_N3F_V3F: return 40;
    case GL_T2F_V3F: return 20;
    case GL_T4F_V4F: return 32;
    case GL_T2F_C4UB_V3F: return 24;
    case GL_T2F_C3F_V3F: return 32;
    case GL_T2F_N3F_V3F: return 32;
    case GL_T2F_C4F_N3F_V3F: return 48;
    case GL_T4F_C4F_N3F_V4F: return 60;
    default: return 0;
  }
}

// The elements before first are counted, since the draw indexes from the array's start: first 2,
// count 3, stride 16 and element 12 reach 4 * 16 + 12 = 76 bytes. The stride is used as given, so
// OpenGL's 0 for tightly packed has to be replaced by the element size beforehand.
std::optional<size_t> array_bytes(int64_t first, int64_t count, size_t stride, size_t element) {
  if (first < 0 || count < 0) return std::nullopt;
  // Without this, first 0 and count 0 would turn -1 into a huge unsigned number in the line below.
  if (count == 0) return 0;
  return static_cast<size_t>(first + count - 1) * stride + element;
}

}  // namespace tlv::opengl
