// The movie natives: movies opened from files, their duration and frame
// rate, frames at any time as Core Image images, and "*gfx:destroy-movie*",
// which frees a movie's reader.
// Thread: natives on the executer of the calling process, the task on the
// queue thread; the readers are shared by every process (MovieSessions.h).
#import <Foundation/Foundation.h>

#include <unistd.h>

#include <string>

#import "platform/coreimage/CIImage.h"
#include "GraphicEngine/GraphicEngine.h"
#include "GraphicEngine/GraphicsValues.h"
#include "CPPBridge/CPPBridge.h"
#include "platform/movie/MovieSessions.h"
#include "NativeScheme/PathArguments.h"
#include "SchemeInterface/SchemeObj.h"
#include "scheme/native_args.h"

namespace tlv {

movie::MovieSessions& GraphicEngine::MOVIE_DECOMPRESSION_SESSIONS = movie::open_movies();

namespace {

// The movie of a cell, held for the caller; null after the message.
std::shared_ptr<movie::MovieSessions::Entry> movie_entry(cell* c) {
  if (c == nullptr || !is_cptr(c)) {
    gfx_error("Illegal Movie. Incorrect Type");
    return nullptr;
  }
  void* key = cptr_value(c);
  std::shared_ptr<movie::MovieSessions::Entry> entry =
      key != nullptr ? GraphicEngine::MOVIE_DECOMPRESSION_SESSIONS.find(key) : nullptr;
  if (entry == nullptr) gfx_error("Null Movie");
  return entry;
}

cell* load_movie(scheme* sc, cell* args) {
  if (!has_argument(args, 0) || !is_string(argument(args, 0))) {
    gfx_error("Arg 1 should be a string path");
    return sc->F;
  }
  const std::optional<std::string> path = path_argument(args, 0, "gfx:load-movie");
  if (!path) return sc->F;
  if (::access(path->c_str(), R_OK) != 0) {
    gfx_error("File Does Not Exist");
    return sc->F;
  }
  int error = 0;
  std::unique_ptr<movie::MovieReader> reader = movie::MovieReader::open(*path, &error);
  if (reader == nullptr) {
    gfx_error("Error Opening Movie File: " + std::to_string(error));
    return sc->F;
  }
  return mk_cptr(sc, GraphicEngine::MOVIE_DECOMPRESSION_SESSIONS.add(std::move(reader)));
}

cell* movie_duration(scheme* sc, cell* args) {
  auto entry = movie_entry(has_argument(args, 0) ? argument(args, 0) : nullptr);
  if (entry == nullptr) return sc->F;
  std::lock_guard<std::mutex> lock(entry->mutex);
  return mk_real(sc, entry->reader->duration());
}

cell* movie_fps(scheme* sc, cell* args) {
  auto entry = movie_entry(has_argument(args, 0) ? argument(args, 0) : nullptr);
  if (entry == nullptr) return sc->F;
  std::lock_guard<std::mutex> lock(entry->mutex);
  const std::optional<double> fps = entry->reader->fps();
  if (!fps) {
    gfx_error("Could not find video frame rate");
    return sc->F;
  }
  return mk_real(sc, *fps);
}

cell* movie_frame(scheme* sc, cell* args) {
  auto entry = movie_entry(has_argument(args, 0) ? argument(args, 0) : nullptr);
  if (entry == nullptr) return sc->F;
  const double seconds = real_argument(args, 1);
  NSData* pixels = nil;
  NSSize size{};
  size_t bytesPerRow = 0;
  {
    std::lock_guard<std::mutex> lock(entry->mutex);
    movie::Picture picture;
    switch (entry->reader->frameAt(seconds, &picture)) {
      case movie::MovieReader::Frame::noVideo:
        gfx_error("Could not locate video track in movie");
        return sc->F;
      case movie::MovieReader::Frame::none:
        CPPBridge::notification("empty movie frame");
        return mk_objc(sc, nullptr);
      case movie::MovieReader::Frame::ok:
        break;
    }
    pixels = [NSData dataWithBytes:picture.data length:picture.bytesPerRow * size_t(picture.height)];
    size = NSMakeSize(picture.width, picture.height);
    bytesPerRow = picture.bytesPerRow;
  }
  CIImage* image = [CIImage imageWithBitmapData:pixels
                                    bytesPerRow:bytesPerRow
                                           size:size
                                         format:kCIFormatARGB8
                                     colorSpace:nil];
  return mk_objc(sc, [image retain]);
}

}  // namespace

cell* GraphicEngine::loadMovie(scheme* sc, cell* args) { return gfx_guarded(load_movie, sc, args); }
cell* GraphicEngine::getMovieDuration(scheme* sc, cell* args) { return gfx_guarded(movie_duration, sc, args); }
cell* GraphicEngine::getMovieFPS(scheme* sc, cell* args) { return gfx_guarded(movie_fps, sc, args); }
cell* GraphicEngine::getMovieFrame(scheme* sc, cell* args) { return gfx_guarded(movie_frame, sc, args); }

void GraphicEngine::destroyMovie(TaskI* task) {
  auto* t = dynamic_cast<Task<SchemeObj*>*>(task);
  SchemeObj* obj = t != nullptr ? t->arg : nullptr;
  cell* list = obj != nullptr ? obj->getValue() : nullptr;
  cell* movie = list != nullptr && is_pair(list) ? pair_car(list) : nullptr;
  if (movie == nullptr || !is_cptr(movie)) {
    gfx_error("Illegal Movie. Incorrect Type");
  } else if (cptr_value(movie) == nullptr || !MOVIE_DECOMPRESSION_SESSIONS.remove(cptr_value(movie))) {
    gfx_error("Null Movie");
  }
  task->deleteArg();
}

}  // namespace tlv
