// Image files for the drawing tests, read and made with libpng and libjpeg
// directly: PNG files our writer made are read back here, and the load
// fixtures (PNG with and without alpha, 16-bit PNG, JPEG) are made here.
// Thread: the test's.
#pragma once

#include <jpeglib.h>
#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tlv_test {

struct image_file {
  int width = 0, height = 0;
  int channels = 0;  // samples per pixel
  int bits = 8;      // per sample
  std::vector<unsigned char> bytes;  // rows top first, unpadded, as the file holds them
};

// Reads a PNG file as it is stored (no expansion); false when libpng refuses it.
inline bool read_png(const std::string& path, image_file& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  out.width = static_cast<int>(png_get_image_width(png, info));
  out.height = static_cast<int>(png_get_image_height(png, info));
  out.channels = png_get_channels(png, info);
  out.bits = png_get_bit_depth(png, info);
  const size_t row = png_get_rowbytes(png, info);
  out.bytes.assign(row * static_cast<size_t>(out.height), 0);
  for (int y = 0; y < out.height; y++) png_read_row(png, out.bytes.data() + row * static_cast<size_t>(y), nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return true;
}

// Writes 8- or 16-bit samples (16-bit ones big-endian, as PNG stores them).
inline bool write_png_fixture(const std::string& path, const image_file& image) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  const int type = image.channels == 1   ? PNG_COLOR_TYPE_GRAY
                   : image.channels == 2 ? PNG_COLOR_TYPE_GRAY_ALPHA
                   : image.channels == 3 ? PNG_COLOR_TYPE_RGB
                                         : PNG_COLOR_TYPE_RGB_ALPHA;
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), image.bits, type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const size_t row = static_cast<size_t>(image.width) * image.channels * (image.bits / 8);
  for (int y = 0; y < image.height; y++)
    png_write_row(png, const_cast<unsigned char*>(image.bytes.data()) + row * static_cast<size_t>(y));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

// A JPEG of 8-bit RGB samples at the highest quality.
inline bool write_jpeg_fixture(const std::string& path, const image_file& image) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  jpeg_compress_struct c;
  jpeg_error_mgr errors;
  c.err = jpeg_std_error(&errors);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = static_cast<JDIMENSION>(image.width);
  c.image_height = static_cast<JDIMENSION>(image.height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 100, TRUE);
  jpeg_start_compress(&c, TRUE);
  for (int y = 0; y < image.height; y++) {
    JSAMPROW row = const_cast<unsigned char*>(image.bytes.data()) + static_cast<size_t>(y) * image.width * 3;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return std::fclose(f) == 0;
}

}  // namespace tlv_test
