// The graphic engine: the 2D drawing service every process registers
// through the graphics area (rank 3), after the audio host, the MIDI router
// and OSC. Its natives build paths, make, load, copy, convert and save
// bitmaps and Core Image images, filter Core Image images by name, and draw
// paths, groups of paths, images and text into images, all through the one
// compositor (platform/drawing/Compositor.h).
// Thread: natives run on the executer of the calling process; schemeInit
// on the executer of the process being set up. Paths and bitmaps are shared
// objects that any thread may touch: each guards itself.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "SchemeInterface/Task.h"
#include "scheme/scheme.h"

namespace tlv {

class SchemeInterface;
namespace movie {
class MovieSessions;
}

class GraphicEngine {
 public:
  static GraphicEngine SINGLETON;
  // Antialiasing of every drawing; true at load. Any thread: whole-value
  // atomic loads and stores.
  static std::atomic<bool> alias;
  // Repaints outline what they repaint; false at load. Any thread: atomic
  // (the canvases' own switch).
  static std::atomic<bool>& DEBUG_GRAPHICS;
  // The shared 5000 x 5000 off-screen bitmap (an "ARGB" TLVBitmapImageRep,
  // its pixels zeroed pages until drawn), made by initOffscreen; nil before.
  // Written once by the shell's start-up; read by any executer.
  static std::atomic<void*> OFFSCREEN_BITMAP;
  // Makes OFFSCREEN_BITMAP, whatever the sizes asked. Thread: main, at start-up.
  static void initOffscreen(int width, int height);
  // The readers of the open movies: the program's registry
  // (platform/movie/MovieSessions.h), shared by every process.
  static movie::MovieSessions& MOVIE_DECOMPRESSION_SESSIONS;

  // What schemeInit registers, in its order: a native, or a task callable
  // (a C pointer global) bound to a member.
  struct Registration {
    const char* name;
    foreign_func native;           // or null
    void (GraphicEngine::*member)(TaskI*);  // or null
  };
  static const std::vector<Registration>& registrations();

  // Defines the engine's natives in the process, in the engine's order.
  // Thread: executer of that process, before it evaluates anything.
  static void schemeInit(SchemeInterface* process);

  // ---- task members (CanvasTasks.mm): the task's value list is read by
  // position; each frees the task's payload on every path.
  // Thread: the queue thread (the callables never run on the render thread).
  void clearCanvas(TaskI* task);
  void drawPath(TaskI* task);
  void drawLine(TaskI* task);
  void refreshGraphic(TaskI* task);
  void rotatePathRad(TaskI* task);
  void rotatePathDeg(TaskI* task);
  void scalePath(TaskI* task);
  void movePath(TaskI* task);
  void moveGroup(TaskI* task);
  void drawGroup(TaskI* task);
  void drawGroupOBJC(TaskI* task);
  void drawImage(TaskI* task);
  void drawString(TaskI* task);
  void destroyMovie(TaskI* task);  // MovieNatives.mm

  // ---- canvases (CanvasNatives.mm) ----
  static cell* makeCanvas(scheme* sc, cell* args);
  static cell* openCanvas(scheme* sc, cell* args);
  static cell* closeCanvas(scheme* sc, cell* args);
  static cell* lockCanvasSize(scheme* sc, cell* args);
  static cell* setCanvasSize(scheme* sc, cell* args);
  static cell* getCanvasSize(scheme* sc, cell* args);
  static cell* getCanvasBounds(scheme* sc, cell* args);
  static cell* getMousePosition(scheme* sc, cell* args);
  static cell* registerMouseEvents(scheme* sc, cell* args);
  static cell* deregisterMouseEvents(scheme* sc, cell* args);
  static cell* startPDFCapture(scheme* sc, cell* args);
  static cell* stopPDFCapture(scheme* sc, cell* args);
  static cell* setAlias(scheme* sc, cell* args);
  static cell* debugGraphics(scheme* sc, cell* args);
  static cell* getOffscreen(scheme* sc, cell* args);
  static cell* getCodeImage(scheme* sc, cell* args);
  static cell* captureCanvas(scheme* sc, cell* args);
  static cell* getImageFromCanvas(scheme* sc, cell* args);
  static cell* drawImageSync(scheme* sc, cell* args);
  static cell* moveWindow(scheme* sc, cell* args);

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
  // ---- Core Image filters (FilterNatives.mm) ----
  static cell* filterImage(scheme* sc, cell* args);
  static cell* printFilters(scheme* sc, cell* args);
  static cell* printFilterParams(scheme* sc, cell* args);

  // ---- movies (MovieNatives.mm) ----
  static cell* loadMovie(scheme* sc, cell* args);
  static cell* getMovieDuration(scheme* sc, cell* args);
  static cell* getMovieFPS(scheme* sc, cell* args);
  static cell* getMovieFrame(scheme* sc, cell* args);

  // ---- text (TextNatives.mm) ----
  static cell* makeTextStyle(scheme* sc, cell* args);
  static cell* textToImage(scheme* sc, cell* args);
  static cell* sizeOfDrawnText(scheme* sc, cell* args);
  static cell* rectOfDrawnText(scheme* sc, cell* args);
  static cell* addText(scheme* sc, cell* args);
  static cell* addGlyphs(scheme* sc, cell* args);
};

}  // namespace tlv
