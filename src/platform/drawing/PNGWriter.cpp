// The PNG writer.
// Thread: any (PNGWriter.h).
#include "platform/drawing/PNGWriter.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

namespace tlv::drawing {

namespace {

// ---- helpers ---------------------------------------------------------------------

// The process's file mode mask, read without changing it (umask(2) would,
// for every thread).
mode_t current_umask() {
  // The kernel reports the mask as octal text after the label, so base 8 matters: "0022" is read
  // as 18 decimal, the mode 022.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  // The common default mask, used when the status file can't be opened or has no such line.
  return 022;
}

// Gives 1 to 4: grey, grey with alpha, colour, colour with alpha. The row buffer's size, the
// sample offsets and the PNG colour type all derive from it, so they must keep using the same
// count.
int channels_of(const PixelLayout& l) { return (l.colourSamples() == 1 ? 1 : 3) + (l.hasAlpha ? 1 : 0); }

// One row as the file holds it: straight 8-bit samples.
void encode_row(const Raster& r, int y, unsigned char* out) {
  const int channels = channels_of(r.layout);
  // Released when the row is done, before libpng gets the samples: its error path jumps out
  // without running destructors and would leave the guard held.
  auto lock = hold(r);
  for (int x = 0; x < r.width; x++) {
    const Colour c = read_pixel(r, x, y);
    // Adding 0.5 rounds to nearest, so 0.5 gives 128. There is no clamp here: samples must lie in
    // 0 to 1.
    auto byte = [](double v) { return static_cast<unsigned char>(v * 255.0 + 0.5); };
    unsigned char* p = out + static_cast<size_t>(x) * channels;
    if (channels <= 2) {
      p[0] = byte(c.r);
    } else {
      p[0] = byte(c.r);
      p[1] = byte(c.g);
      p[2] = byte(c.b);
    }
    if (r.layout.hasAlpha) p[channels - 1] = byte(c.a);
  }
}

struct png_failure {
  char text[256];
};

void on_png_error(png_structp png, png_const_charp message) {
  auto* failure = static_cast<png_failure*>(png_get_error_ptr(png));
  std::snprintf(failure->text, sizeof failure->text, "%s", message);
  // libpng requires that its error handler not return; the jump lands at the setjmp in encode.
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// Encodes the raster into the open file; false (with the reason in
// `failure`) when libpng gave up. Only plain values live in this frame,
// which libpng's errors leave by longjmp.
bool encode(const Raster& r, FILE* file, unsigned char* row, png_failure& failure) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, on_png_error, on_png_warning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // Zero on the direct pass; a later libpng error comes back here with a nonzero value, and both
  // structs are freed on the way out.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  const int channels = channels_of(r.layout);
  const int type = channels == 1   ? PNG_COLOR_TYPE_GRAY
                   : channels == 2 ? PNG_COLOR_TYPE_GRAY_ALPHA
                   : channels == 3 ? PNG_COLOR_TYPE_RGB
                                   : PNG_COLOR_TYPE_RGB_ALPHA;
  png_set_IHDR(png, info, static_cast<png_uint_32>(r.width), static_cast<png_uint_32>(r.height), 8, type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < r.height; y++) {
    encode_row(r, y, row);
    png_write_row(png, row);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

void say(std::string* why, const std::string& text) {
  if (why) *why = text;
}

}  // namespace

// ---- entry point -------------------------------------------------------------------

bool write_png(const Raster& r, const std::string& path, std::string* why) {
  if (r.width <= 0 || r.height <= 0) {
    say(why, "a PNG file holds at least one pixel");
    return false;
  }
  // mkstemp fills in the X's in place. The temporary shares the target's directory, which keeps
  // the rename within one filesystem.
  std::string temporary = path + ".tmp-XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    say(why, std::strerror(errno));
    return false;
  }
  // mkstemp creates the file readable by its owner alone; this gives it the mode an ordinary new
  // file would have, 0644 under a mask of 022.
  fchmod(fd, 0666 & ~current_umask());
  FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    say(why, std::strerror(errno));
    close(fd);
    unlink(temporary.c_str());
    return false;
  }
  std::vector<unsigned char> row(static_cast<size_t>(r.width) * channels_of(r.layout));
  // Preset text, which on_png_error overwrites when libpng has a message of its own.
  png_failure failure{"the file could not be written"};
  bool written = encode(r, file, row.data(), failure);
  // Each call stands left of the && so that it runs even after an earlier failure. The order
  // matters too: stdio's buffer must reach the kernel before fsync can push it to disk.
  written = std::fflush(file) == 0 && written;
  written = fsync(fd) == 0 && written;
  const int saved = errno;
  // Closes the descriptor as well, so fd must not be used or closed after this.
  written = std::fclose(file) == 0 && written;
  if (written && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
  say(why, written ? std::strerror(errno) : (failure.text[0] ? failure.text : std::strerror(saved)));
  unlink(temporary.c_str());
  return false;
}

}  // namespace tlv::drawing
