// The movie capture natives of the native library's table: a canvas
// recorded with the audio output into a movie file, and the stop.
// Thread: executer of the calling process.
#import <Foundation/Foundation.h>

#include <string>

#import "Canvas/MovieCapture.h"
#include "CPPBridge/CPPBridge.h"
#include "GraphicEngine/GraphicsValues.h"
#include "NativeScheme/NativeRegistry.h"
#include "NativeScheme/PathArguments.h"
#include "ObjCBridge/ObjCCells.h"
#include "scheme/native_args.h"

namespace tlv {

namespace {

using canvas::MovieCapture;
using canvas::MovieRequest;
using canvas::MovieStart;

bool is_true(scheme* sc, cell* c) { return c == sc->T; }

// The canvas of the first argument, or nil after `badType`.
TalvoroCanvas* canvas_argument(cell* args, const char* badType) {
  cell* c = has_argument(args, 0) ? argument(args, 0) : nullptr;
  id object = c != nullptr && is_objc(c) ? objc_object(c) : nil;
  if (object == nil || ![object isKindOfClass:[TalvoroCanvas class]]) {
    gfx_error(badType);
    return nil;
  }
  return object;
}

cell* start_movie_capture(scheme* sc, cell* args) {
  CPPBridge::systemLog("Start movie capture");
  const int count = list_length(sc, args);
  if (count < 2 || count == 6 || count > 7) {
    gfx_error("Wrong number of arguments passed to start-movie-capture");
    return sc->F;
  }
  TalvoroCanvas* canvas = canvas_argument(args, "First argument must be a canvas");
  if (canvas == nil) return sc->F;
  if (!is_string(argument(args, 1))) {
    gfx_error("Second argument must be a path");
    return sc->F;
  }
  const std::optional<std::string> path = path_argument(args, 1, "gfx:start-movie-capture");
  if (!path) return sc->F;
  MovieRequest r;
  r.path = *path;
  if (count > 2) r.audio = is_true(sc, argument(args, 2));
  if (count > 3) r.compressed = is_true(sc, argument(args, 3));
  if (count > 4) {
    cell* q = argument(args, 4);
    const std::string name = is_symbol(q) ? symname(q) : "";
    r.quality = name == "high" ? 2 : name == "low" ? 0 : 1;
  }
  if (count == 7) {
    if (!is_number(argument(args, 5)) || !is_number(argument(args, 6))) {
      gfx_error("Width and height must be numbers");
      return sc->F;
    }
    r.width = int(real_argument(args, 5));
    r.height = int(real_argument(args, 6));
    if (r.width < 2 || r.height < 2 || r.width > 8192 || r.height > 8192) {
      gfx_error("Movie width and height must be 2 to 8192");
      return sc->F;
    }
  }
  std::string why;
  switch (MovieCapture::shared().start(canvas, r, &why)) {
    case MovieStart::started:
      CPPBridge::notification(("Started capturing movie to " + r.path).c_str());
      return sc->T;
    case MovieStart::running: gfx_error("ERROR: You cannot record two movies at once"); break;
    case MovieStart::blockSize: gfx_error("Block size must divide 2048"); break;
    case MovieStart::exists: gfx_error("FAILED: File already exists"); break;
    case MovieStart::noHost: gfx_error("gfx:start-movie-capture: the audio host has not started"); break;
    case MovieStart::failed: gfx_error("Error Creating Movie File For Movie Capture: " + why); break;
  }
  return sc->F;
}

cell* stop_movie_capture(scheme* sc, cell* args) {
  TalvoroCanvas* canvas = canvas_argument(args, "First argument must be a canvas or opengl view");
  if (canvas == nil) return sc->F;
  MovieCapture& capture = MovieCapture::shared();
  if (!capture.running()) {
    CPPBridge::notification("You have not started capturing a movie yet!");
    return sc->F;
  }
  if (!capture.stop(canvas)) {
    gfx_error("This canvas is not recording");
    return sc->F;
  }
  return sc->T;
}

}  // namespace

extern "C" const NativeRows tlv_native_rows_movie_capture{
    {296, "gfx:start-movie-capture", [](scheme* sc, cell* args) { return gfx_guarded(start_movie_capture, sc, args); }},
    {297, "gfx:stop-movie-capture", [](scheme* sc, cell* args) { return gfx_guarded(stop_movie_capture, sc, args); }},
};

}  // namespace tlv
