// The graphic engine: the 2D drawing service every process registers
// through the graphics area (rank 3), after the audio host, the MIDI router
// and OSC. Its natives build paths, make, load, copy, convert and save
// bitmaps, and draw paths, groups of paths, images and text into bitmaps,
// all through the one compositor (platform/drawing/Compositor.h).
// Thread: natives run on the executer of the calling process; schemeInit
// on the executer of the process being set up. Paths and bitmaps are shared
// objects that any thread may touch: each guards itself.
#pragma once

#include <atomic>

#include "scheme/scheme.h"

namespace tlv {

class SchemeInterface;

class GraphicEngine {
 public:
  static GraphicEngine SINGLETON;
  // Antialiasing of every drawing; true at load. Any thread: whole-value
  // atomic loads and stores.
  static std::atomic<bool> alias;

  // Defines the engine's natives in the process, in the engine's order.
  // Thread: executer of that process, before it evaluates anything.
  static void schemeInit(SchemeInterface* process);

  // ---- paths (PathNatives.mm) ----
  static cell* makePath(scheme* sc, cell* args);
  static cell* setStartPoint(scheme* sc, cell* args);
  static cell* addLine(scheme* sc, cell* args);
  static cell* addCurve(scheme* sc, cell* args);
  static cell* addArc(scheme* sc, cell* args);
  static cell* addRect(scheme* sc, cell* args);
  static cell* addRoundedRect(scheme* sc, cell* args);
  static cell* addOval(scheme* sc, cell* args);
  static cell* closePath(scheme* sc, cell* args);
  static cell* addPath(scheme* sc, cell* args);
  static cell* pointInPath(scheme* sc, cell* args);
  static cell* pathsIntersect(scheme* sc, cell* args);
  static cell* getPathBounds(scheme* sc, cell* args);
  static cell* getPathCentre(scheme* sc, cell* args);
  static cell* getPathPoint(scheme* sc, cell* args);
  static cell* movePathSync(scheme* sc, cell* args);
  static cell* scalePathSync(scheme* sc, cell* args);
  // ---- bitmaps (ImageNatives.mm) ----
  static cell* makeImage(scheme* sc, cell* args);
  static cell* loadImage(scheme* sc, cell* args);
  static cell* copyImage(scheme* sc, cell* args);
  static cell* convertImage(scheme* sc, cell* args);
  static cell* getImageSize(scheme* sc, cell* args);
  static cell* getImagePixels(scheme* sc, cell* args);
  static cell* setImagePixels(scheme* sc, cell* args);
  static cell* flipImage(scheme* sc, cell* args);
  static cell* clearImage(scheme* sc, cell* args);
  static cell* captureImage(scheme* sc, cell* args);
  // ---- drawing into bitmaps (ImageDrawingNatives.mm) ----
  static cell* imageToImage(scheme* sc, cell* args);
  static cell* pathToImage(scheme* sc, cell* args);
  static cell* groupToImage(scheme* sc, cell* args);

  // ---- text (TextNatives.mm) ----
  static cell* makeTextStyle(scheme* sc, cell* args);
  static cell* textToImage(scheme* sc, cell* args);
  static cell* sizeOfDrawnText(scheme* sc, cell* args);
  static cell* rectOfDrawnText(scheme* sc, cell* args);
  static cell* addText(scheme* sc, cell* args);
  static cell* addGlyphs(scheme* sc, cell* args);
};

}  // namespace tlv
