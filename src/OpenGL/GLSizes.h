// How many bytes an OpenGL call reads or writes through a pointer, so the
// natives check a data object before the call: pixel rectangles by format,
// type and pixel-store state, state queries by a table of value counts,
// evaluator and NURBS control points, array elements. Plain C++.
// Thread: any; nothing here keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tlv::opengl {

// The pixel-store state of one direction (pack or unpack).
struct PixelStore {
  int rowLength = 0, skipRows = 0, skipPixels = 0, alignment = 4;
};

// Bytes of a width × height rectangle of pixels in memory; nothing for a
// format or type we do not know, or a pair that does not go together.
// 0 for an empty rectangle (a negative side: GL refuses the call).
std::optional<size_t> pixel_bytes(uint32_t format, uint32_t type, int64_t width, int64_t height,
                                  const PixelStore& store);

// Bytes of one value of a GL type (GL_FLOAT 4 ...), or 0 for another.
size_t type_bytes(uint32_t type);

// How many values glGet* writes for a state name: 16 for a name the table
// does not have (the largest any name writes).
int get_count(uint32_t pname);

// Values per control point of an evaluator or NURBS target
// (GL_MAP1_VERTEX_3 3, GL_MAP2_COLOR_4 4 ...), or 0 for another target.
int map_dimension(uint32_t target);

// Floats an evaluator map reads: (order - 1) × stride + dimension per
// direction; nothing for orders or strides GL refuses (it then reads
// nothing).
std::optional<size_t> map1_floats(int dimension, int64_t stride, int64_t order);
std::optional<size_t> map2_floats(int dimension, int64_t ustride, int64_t uorder, int64_t vstride, int64_t vorder);

// Bytes of one vertex of an interleaved-array format (GL_V2F ... GL_T4F_C4F_N3F_V4F), or 0.
size_t interleaved_bytes(uint32_t format);

// Bytes an array read of `count` elements from element `first` needs from
// the array's start: (first + count - 1) × stride + element.
std::optional<size_t> array_bytes(int64_t first, int64_t count, size_t stride, size_t element);

}  // namespace tlv::opengl
