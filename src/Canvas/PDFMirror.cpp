// The PDF capture of a canvas (PDFMirror.h).
// Thread: any, one at a time per capture.
#include "Canvas/PDFMirror.h"

#include <cairo-pdf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tlv::canvas {

namespace {

constexpr double MITER_LIMIT = 10.0;

// Starts from an empty path so that nothing left in the context joins the new one. Points go in as
// canvas coordinates, and the matrix set in create() turns them over.
void add_path(cairo_t* cr, const drawing::PathGeometry& path) {
  cairo_new_path(cr);
  for (const drawing::PathElement& e : path.elements) {
    switch (e.kind) {
      case drawing::ElementKind::moveTo: cairo_move_to(cr, e.points[0].x, e.points[0].y); break;
      case drawing::ElementKind::lineTo: cairo_line_to(cr, e.points[0].x, e.points[0].y); break;
      case drawing::ElementKind::curveTo:
        cairo_curve_to(cr, e.points[0].x, e.points[0].y, e.points[1].x, e.points[1].y, e.points[2].x, e.points[2].y);
        break;
      case drawing::ElementKind::close: cairo_close_path(cr); break;
    }
  }
}

// The operator stays in the cairo context between draws, so both branches set it; otherwise a draw
// after an erase would go on clearing.
void set_paint(cairo_t* cr, const drawing::Paint& paint) {
  if (paint.kind == drawing::Paint::erase) {
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
  } else {
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_rgba(cr, paint.tint.r, paint.tint.g, paint.tint.b, paint.tint.a);
  }
}

}  // namespace

std::unique_ptr<PDFMirror> PDFMirror::create(const std::string& path, double width, double height, Failure& failure,
                                             std::string* why) {
  // Exclusive creation means a capture never overwrites an existing file, and a symbolic link as
  // the last path component is not followed. Both cases are reported as exists, other errors as
  // cannotCreate.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    failure = errno == EEXIST || errno == ELOOP ? Failure::exists : Failure::cannotCreate;
    if (why) *why = std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<PDFMirror> m(new PDFMirror);
  m->fd_ = fd;
  m->path_ = path;
  m->height_ = height;
  // Cairo keeps the object's address and calls write() with it whenever it has output, so the
  // object must stay in place and outlive the surface.
  m->surface_ = cairo_pdf_surface_create_for_stream(&PDFMirror::write, m.get(), width, height);
  m->cr_ = cairo_create(m->surface_);
  // cairo_create returns a context in an error state rather than null, and a failed surface shows
  // up in it too, so this one check covers both calls.
  if (cairo_status(m->cr_) != CAIRO_STATUS_SUCCESS) {
    failure = Failure::cannotCreate;
    if (why) *why = cairo_status_to_string(cairo_status(m->cr_));
    // Closes the descriptor before the file is removed. Removing it lets a later attempt at the
    // same path get past the exclusive creation.
    m->finish();
    ::unlink(path.c_str());
    return nullptr;
  }
  // The canvas's points, y up, onto the page's, y down.
  cairo_matrix_t flip;
  // Maps y to height - y: on a page 600 high, canvas y 0 lands at 600 and y 600 at 0.
  cairo_matrix_init(&flip, 1, 0, 0, -1, 0, height);
  cairo_set_matrix(m->cr_, &flip);
  failure = Failure::none;
  return m;
}

// Harmless after an explicit finish(), which does its work once; a capture dropped without one
// still gets its file completed.
PDFMirror::~PDFMirror() { finish(); }

cairo_status_t PDFMirror::write(void* closure, const unsigned char* data, unsigned int length) {
  auto* m = static_cast<PDFMirror*>(closure);
  // A write may take only part of the data, so the loop carries on from where it stopped.
  while (length > 0) {
    const ssize_t n = ::write(m->fd_, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The first error is kept because finish() reports it. A write of zero bytes sets no errno,
      // so it is recorded as EIO instead of looping forever.
      if (m->writeErrno_ == 0) m->writeErrno_ = n < 0 ? errno : EIO;
      return CAIRO_STATUS_WRITE_ERROR;
    }
    data += n;
    length -= static_cast<unsigned int>(n);
  }
  return CAIRO_STATUS_SUCCESS;
}

void PDFMirror::shape(const drawing::PathGeometry& path, const drawing::Paint& paint, bool stroke, double width) {
  if (paint.kind == drawing::Paint::none || path.empty()) return;
  add_path(cr_, path);
  set_paint(cr_, paint);
  if (stroke) {
    // Zero or negative widths become 1, the same rule line_repaint uses for the area on screen.
    cairo_set_line_width(cr_, width > 0 ? width : 1.0);
    cairo_set_miter_limit(cr_, MITER_LIMIT);
    cairo_set_line_join(cr_, CAIRO_LINE_JOIN_MITER);
    cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
    cairo_stroke(cr_);
  } else {
    cairo_set_fill_rule(cr_, path.windingRule == drawing::WindingRule::evenOdd ? CAIRO_FILL_RULE_EVEN_ODD
                                                                              : CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr_);
  }
}

void PDFMirror::drawPath(const drawing::PathGeometry& path, const drawing::Paint& stroke, const drawing::Paint& fill,
                         double width, bool antialias) {
  // The context is gone once finish() has run, so later draws are ignored.
  if (finished_) return;
  cairo_set_antialias(cr_, antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  // Each call builds the path anew, because cairo's stroke and fill consume it. The fill comes
  // second and so covers the inner half of the stroke.
  shape(path, stroke, true, width);
  shape(path, fill, false, width);
}

void PDFMirror::drawLine(drawing::Point a, drawing::Point b, const drawing::Colour& colour, double width,
                         bool antialias) {
  drawing::PathGeometry line;
  line.moveTo(a);
  line.lineTo(b);
  drawPath(line, drawing::Paint::of(colour), drawing::Paint::nothing(), width, antialias);
}

bool PDFMirror::finish(std::string* why) {
  if (!finished_) {
    // Set before the work, so that a second call skips it and only repeats the stored result.
    finished_ = true;
    if (cr_ != nullptr) {
      cairo_show_page(cr_);
      cairo_destroy(cr_);
      cr_ = nullptr;
    }
    if (surface_ != nullptr) {
      // Finishing the surface sends the remaining output through write(), so the descriptor must
      // still be open. The status has to be read before the surface is destroyed.
      cairo_surface_finish(surface_);
      ok_ = cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS && writeErrno_ == 0;
      cairo_surface_destroy(surface_);
      surface_ = nullptr;
    }
    // The descriptor is closed even after an earlier error. A failing close can be the first sign
    // of lost data, so it turns the result to false, but it does not replace an error already
    // recorded.
    if (fd_ >= 0 && ::close(fd_) != 0 && writeErrno_ == 0) {
      writeErrno_ = errno;
      ok_ = false;
    }
    fd_ = -1;
  }
  if (!ok_ && why) *why = writeErrno_ != 0 ? std::strerror(writeErrno_) : "the PDF surface failed";
  return ok_;
}

}  // namespace tlv::canvas
