// What an OpenGL canvas keeps for its natives: the data objects its client
// arrays point into (kept referenced, so a draw never reads freed memory,
// and checked against the draw's range), its live NURBS renderers, and the
// wrappers over mapped buffers.
// Thread: the holder of the canvas's context lock.
#pragma once

#import <Foundation/Foundation.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

namespace tlv::opengl {

// One client array as its pointer native set it.
struct ClientArray {
  id data = nil;       // retained: the data object, or nil (a buffer's offset)
  size_t offset = 0;   // bytes into the data or the buffer
  size_t element = 0;  // bytes of one element (size × type)
  size_t stride = 0;   // bytes from one element to the next
  unsigned buffer = 0; // the array buffer bound when it was set, or 0
  bool set = false;
};

// The arrays by kind: vertex, normal, colour, index, texture coordinate,
// edge flag, fog coordinate, secondary colour.
enum ArrayKind { VERTEX, NORMAL, COLOUR, INDEX, TEX_COORD, EDGE_FLAG, FOG_COORD, SECONDARY_COLOUR, ARRAY_KINDS };

struct CanvasGL {
  ClientArray arrays[ARRAY_KINDS];
  std::set<void*> nurbs;       // live renderers made on this canvas
  std::vector<id> mapped;      // retained wrappers of mapped buffers
  // The mapped buffers' wrappers lose their memory (the canvas closes).
  void forgetMapped();
  ~CanvasGL();
};

}  // namespace tlv::opengl
