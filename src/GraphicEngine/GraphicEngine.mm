// The engine's single instance, its switches, and its registration into
// each process through the graphics area, in the engine's order; names
// other parts of the engine serve are added among them as they come.
// Thread: schemeInit on the executer of the process being set up.
#include "GraphicEngine/GraphicEngine.h"

#include "SchemeInterface/AreaRegistry.h"
#include "SchemeInterface/SchemeInterface.h"

namespace tlv {

GraphicEngine GraphicEngine::SINGLETON;
std::atomic<bool> GraphicEngine::alias{true};

void GraphicEngine::schemeInit(SchemeInterface* process) {
  const struct {
    const char* name;
    foreign_func native;
  } natives[] = {
      {"gfx:set-start-point", setStartPoint},
      {"gfx:add-line", addLine},
      {"gfx:add-rect", addRect},
      {"gfx:add-rounded-rect", addRoundedRect},
      {"gfx:add-oval", addOval},
      {"gfx:add-arc", addArc},
      {"gfx:add-curve", addCurve},
      {"gfx:add-text", addText},
      {"gfx:add-glyphs", addGlyphs},
      {"gfx:close-path", closePath},
      {"gfx:make-path", makePath},
      {"gfx:point-in-path?", pointInPath},
      {"gfx:paths-intersect?", pathsIntersect},
      {"gfx:get-path-centre", getPathCentre},
      {"gfx:get-path-bounds", getPathBounds},
      {"gfx:get-path-point", getPathPoint},
      {"gfx:add-path", addPath},
      {"gfx:move-path-sync", movePathSync},
      {"gfx:scale-path-sync", scalePathSync},
      {"-gfx:load-image-", loadImage},
      {"gfx:image2image", imageToImage},
      {"gfx:path2image", pathToImage},
      {"gfx:group2image", groupToImage},
      {"gfx:clear-image", clearImage},
      {"gfx:make-image", makeImage},
      {"gfx:copy-image", copyImage},
      {"gfx:get-image-pixels", getImagePixels},
      {"gfx:set-image-pixels", setImagePixels},
      {"gfx:get-image-size", getImageSize},
      {"gfx:text2image", textToImage},
      {"gfx:size-of-drawn-text", sizeOfDrawnText},
      {"gfx:rect-of-drawn-text", rectOfDrawnText},
      {"gfx:convert-image", convertImage},
      {"gfx:capture-image", captureImage},
      {"gfx:flip-image", flipImage},
      {"gfx:make-text-style", makeTextStyle},
  };
  for (const auto& n : natives) process->addForeignFunc(n.name, n.native);
}

extern "C" const AreaRegistry tlv_area_graphics{3, &GraphicEngine::schemeInit};

}  // namespace tlv
