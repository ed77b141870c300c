// A canvas's PDF capture: one page of the canvas's size on cairo's PDF
// surface, into which the drawing operations are replayed as vectors.
// The file is created exclusively (never an existing file or a link) and
// written through that one descriptor.
// Thread: any; the canvas serialises its use (its draw mutex).
#pragma once

#include <cairo.h>

#include <memory>
#include <string>

#include "platform/drawing/Compositor.h"

namespace tlv::canvas {

class PDFMirror {
 public:
  enum class Failure { none, exists, cannotCreate };
  // A capture of a page `width` x `height` points into a new file at
  // `path`; null with the failure (and errno's text in `why`) otherwise.
  static std::unique_ptr<PDFMirror> create(const std::string& path, double width, double height, Failure& failure,
                                           std::string* why = nullptr);
  ~PDFMirror();
  PDFMirror(const PDFMirror&) = delete;
  PDFMirror& operator=(const PDFMirror&) = delete;

  // As the compositor draws them, y up from the page's bottom.
  void drawPath(const drawing::PathGeometry& path, const drawing::Paint& stroke, const drawing::Paint& fill,
                double width, bool antialias);
  void drawLine(drawing::Point a, drawing::Point b, const drawing::Colour& colour, double width, bool antialias);
  // Ends the page and the file; false when something could not be written
  // (`why` says what). A second call answers the first's outcome.
  bool finish(std::string* why = nullptr);
  const std::string& path() const { return path_; }

 private:
  PDFMirror() = default;
  static cairo_status_t write(void* closure, const unsigned char* data, unsigned int length);
  void shape(const drawing::PathGeometry& path, const drawing::Paint& paint, bool stroke, double width);

  int fd_ = -1;
  std::string path_;
  double height_ = 0;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  int writeErrno_ = 0;  // the first failed write's errno
  bool finished_ = false;
  bool ok_ = true;
};

}  // namespace tlv::canvas
