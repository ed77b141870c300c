// The engine's single instance, its switches, and its registration into
// each process through the graphics area: natives and task callables in
// the engine's order (the OpenGL names come with their own work).
// Thread: schemeInit on the executer of the process being set up.
#include "GraphicEngine/GraphicEngine.h"

#include <memory>
#include <mutex>

#include "SchemeInterface/AreaRegistry.h"
#include "SchemeInterface/SchemeInterface.h"

namespace tlv {

GraphicEngine GraphicEngine::SINGLETON;
std::atomic<bool> GraphicEngine::alias{true};

namespace {

// The callables, one per member for the whole run, published so that
// "call-cpp-at-time" takes them. Drawing takes locks and allocates: the
// render thread hands these tasks to the queue thread.
CM* callable_for(void (GraphicEngine::*member)(TaskI*)) {
  static std::mutex mutex;
  static auto* made = new std::vector<std::unique_ptr<CMI<GraphicEngine>>>;
  std::lock_guard<std::mutex> lock(mutex);
  for (const auto& c : *made)
    if (c->member == member) return c.get();
  made->push_back(std::make_unique<CMI<GraphicEngine>>(&GraphicEngine::SINGLETON, member));
  made->back()->runsOnRenderThread = false;
  CM::publish(made->back().get());
  return made->back().get();
}

}  // namespace

const std::vector<GraphicEngine::Registration>& GraphicEngine::registrations() {
  using E = GraphicEngine;
  static const std::vector<Registration> table = {
      {"*gfx:clear-canvas*", nullptr, &E::clearCanvas},
      {"*gfx:draw-path*", nullptr, &E::drawPath},
      {"*draw-line*", nullptr, &E::drawLine},
      {"*gfx:refresh-canvas*", nullptr, &E::refreshGraphic},
      {"*gfx:rotate-path-rad*", nullptr, &E::rotatePathRad},
      {"*gfx:rotate-path-deg*", nullptr, &E::rotatePathDeg},
      {"*gfx:scale-path*", nullptr, &E::scalePath},
      {"gfx:set-start-point", setStartPoint, nullptr},
      {"gfx:add-line", addLine, nullptr},
      {"gfx:add-rect", addRect, nullptr},
      {"gfx:add-rounded-rect", addRoundedRect, nullptr},
      {"gfx:add-oval", addOval, nullptr},
      {"gfx:add-arc", addArc, nullptr},
      {"gfx:add-curve", addCurve, nullptr},
      {"gfx:add-text", addText, nullptr},
      {"gfx:add-glyphs", addGlyphs, nullptr},
      {"gfx:close-path", closePath, nullptr},
      {"gfx:make-path", makePath, nullptr},
      {"gfx:point-in-path?", pointInPath, nullptr},
      {"gfx:paths-intersect?", pathsIntersect, nullptr},
      {"gfx:get-path-centre", getPathCentre, nullptr},
      {"gfx:get-path-bounds", getPathBounds, nullptr},
      {"gfx:get-path-point", getPathPoint, nullptr},
      {"gfx:get-canvas-size", getCanvasSize, nullptr},
      {"gfx:get-canvas-bounds", getCanvasBounds, nullptr},
      {"gfx:make-canvas", makeCanvas, nullptr},
      {"gfx:close-canvas", closeCanvas, nullptr},
      {"gfx:open-canvas", openCanvas, nullptr},
      {"io:register-mouse-events", registerMouseEvents, nullptr},
      {"io:deregister-mouse-events", deregisterMouseEvents, nullptr},
      {"gfx:set-canvas-size", setCanvasSize, nullptr},
      {"gfx:lock-canvas-size", lockCanvasSize, nullptr},
      {"gfx:start-pdf-capture", startPDFCapture, nullptr},
      {"gfx:stop-pdf-capture", stopPDFCapture, nullptr},
      {"gfx:set-alias", setAlias, nullptr},
      {"gfx:debug-graphics", debugGraphics, nullptr},
      {"gfx:capture-canvas", captureCanvas, nullptr},
      {"gfx:add-path", addPath, nullptr},
      {"io:get-mouse-position", getMousePosition, nullptr},
      {"gfx:get-code-image", getCodeImage, nullptr},
      {"gfx:get-offscreen", getOffscreen, nullptr},
      {"gfx:move-path-sync", movePathSync, nullptr},
      {"gfx:scale-path-sync", scalePathSync, nullptr},
      {"*gfx:move-path*", nullptr, &E::movePath},
      {"*gfx:move-group*", nullptr, &E::moveGroup},
      {"*gfx:draw-group*", nullptr, &E::drawGroup},
      {"*gfx:draw-group-objc*", nullptr, &E::drawGroupOBJC},
      {"*gfx:draw-image*", nullptr, &E::drawImage},
      {"*gfx:destroy-movie*", nullptr, &E::destroyMovie},
      {"gfx:load-movie", loadMovie, nullptr},
      {"gfx:get-movie-duration", getMovieDuration, nullptr},
      {"gfx:get-movie-fps", getMovieFPS, nullptr},
      {"-gfx:load-image-", loadImage, nullptr},
      {"gfx:get-movie-frame", getMovieFrame, nullptr},
      {"gfx:image2image", imageToImage, nullptr},
      {"gfx:draw-image-sync", drawImageSync, nullptr},
      {"gfx:path2image", pathToImage, nullptr},
      {"gfx:group2image", groupToImage, nullptr},
      {"gfx:clear-image", clearImage, nullptr},
      {"gfx:make-image", makeImage, nullptr},
      {"gfx:copy-image", copyImage, nullptr},
      {"gfx:get-image-pixels", getImagePixels, nullptr},
      {"gfx:set-image-pixels", setImagePixels, nullptr},
      {"gfx:get-image-size", getImageSize, nullptr},
      {"gfx:filter-image", filterImage, nullptr},
      {"gfx:print-filters", printFilters, nullptr},
      {"gfx:print-filter-params", printFilterParams, nullptr},
      {"gfx:text2image", textToImage, nullptr},
      {"gfx:size-of-drawn-text", sizeOfDrawnText, nullptr},
      {"gfx:rect-of-drawn-text", rectOfDrawnText, nullptr},
      {"gfx:convert-image", convertImage, nullptr},
      {"gfx:capture-image", captureImage, nullptr},
      {"gfx:flip-image", flipImage, nullptr},
      {"gfx:make-text-style", makeTextStyle, nullptr},
      {"gfx:get-image-from-canvas", getImageFromCanvas, nullptr},
      {"gl:get-image-from-opengl", getImageFromCanvas, nullptr},
      {"*gfx:draw-text*", nullptr, &E::drawString},
  };
  return table;
}

void GraphicEngine::schemeInit(SchemeInterface* process) {
  for (const Registration& r : registrations()) {
    if (r.native != nullptr)
      process->addForeignFunc(r.name, r.native);
    else
      process->addGlobalCptr(r.name, callable_for(r.member));
  }
}

extern "C" const AreaRegistry tlv_area_graphics{3, &GraphicEngine::schemeInit};

}  // namespace tlv
