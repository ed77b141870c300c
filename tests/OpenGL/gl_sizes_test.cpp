// The byte counts the natives check data objects against, derived by hand
// from the GL's own rules, and pixel-format lists read into requests.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include "OpenGL/GLSizes.h"
#include "platform/gl/TLVOpenGLPixelFormat.h"

namespace tlv_test {
namespace {

using tlv::opengl::PixelStore;

// One call of pixel_bytes and its expected answer. An empty optional means the format and type
// give no size, while 0 means a known size of nothing, so the two must stay apart.
struct pixel_row {
  uint32_t format, type;
  int64_t width, height;
  // Braces give the row length first and the alignment last, with the skips between. Empty braces
  // act as alignment 4, which the 9 + 12 row relies on.
  PixelStore store;
  std::optional<size_t> bytes;
  const char* why;
};

TEST(GLSizes, PixelRectanglesByFormatTypeAndStore) {
  // Every row but the last counts at its padded length. In the skipping case a row is 2 * 4 = 8
  // bytes: the skipped row and the first drawn one make 16, then the last reaches past one skipped
  // pixel and two drawn ones, 12 more, 28 in all.
  const pixel_row rows[] = {
      {GL_RGBA, GL_UNSIGNED_BYTE, 4, 4, {}, 64, "four bytes a pixel, rows already aligned"},
      {GL_RGB, GL_UNSIGNED_BYTE, 3, 2, {}, 9 + 12, "rows of 9 bytes padded to 12; the last row unpadded"},
      {GL_RGB, GL_UNSIGNED_BYTE, 3, 2, {0, 0, 0, 1}, 18, "alignment 1: no padding"},
      {GL_RGB, GL_UNSIGNED_BYTE, 3, 2, {10, 0, 0, 4}, 32 + 9, "row length 10: rows of 30 bytes padded to 32"},
      {GL_RGBA, GL_UNSIGNED_BYTE, 2, 2, {0, 1, 1, 4}, 2 * 8 + 3 * 4, "one row and one pixel skipped"},
      {GL_BGRA, GL_UNSIGNED_INT_8_8_8_8, 5, 3, {}, 60, "a packed type: four bytes a pixel"},
      {GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 3, 1, {}, 6, "a packed type of two bytes"},
      {GL_LUMINANCE, GL_FLOAT, 3, 2, {0, 0, 0, 8}, 16 + 12, "float rows of 12 bytes padded to 16"},
      {GL_COLOR_INDEX, GL_BITMAP, 9, 2, {}, 4 + 2, "a bit a pixel: rows of 2 bytes padded to 4"},
      {GL_RGBA, GL_UNSIGNED_BYTE, 0, 4, {}, 0, "an empty rectangle reads nothing"},
      {GL_RGBA, GL_UNSIGNED_BYTE, -1, 4, {}, 0, "GL refuses a negative side"},
      {0x1234, GL_UNSIGNED_BYTE, 1, 1, {}, std::nullopt, "an unknown format"},
      {GL_RGBA, 0x1234, 1, 1, {}, std::nullopt, "an unknown type"},
      {GL_RGBA, GL_BITMAP, 1, 1, {}, std::nullopt, "bitmaps only for indices"},
  };
  for (const pixel_row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(tlv::opengl::pixel_bytes(r.format, r.type, r.width, r.height, r.store), r.bytes);
  }
}

TEST(GLSizes, QueriesEvaluatorsAndArrays) {
  EXPECT_EQ(tlv::opengl::get_count(GL_MODELVIEW_MATRIX), 16);
  EXPECT_EQ(tlv::opengl::get_count(GL_VIEWPORT), 4);
  EXPECT_EQ(tlv::opengl::get_count(GL_DEPTH_RANGE), 2);
  EXPECT_EQ(tlv::opengl::get_count(GL_MAX_TEXTURE_SIZE), 1);
  EXPECT_EQ(tlv::opengl::get_count(0x9999), 16) << "a name the table does not know: the most any name writes";
  EXPECT_EQ(tlv::opengl::map1_floats(3, 3, 4), 3u * 3 + 3) << "four points of three floats";
  EXPECT_EQ(tlv::opengl::map1_floats(3, 2, 4), std::nullopt) << "a stride shorter than a point";
  // Two points each way: one step of 3, one step of 6, then the last point's 3 floats, 12 in all.
  EXPECT_EQ(tlv::opengl::map2_floats(3, 3, 2, 6, 2), 3u + 6 + 3u);
  EXPECT_EQ(tlv::opengl::map_dimension(GL_MAP2_COLOR_4), 4);
  EXPECT_EQ(tlv::opengl::map_dimension(GL_TEXTURE_2D), 0);
  // Counted from the start of the array, so elements 0 and 1 are included although drawing begins
  // at 2: 48 + 8 = 56.
  EXPECT_EQ(tlv::opengl::array_bytes(2, 3, 12, 8), 4u * 12 + 8) << "elements 2 to 4, the last one's own bytes";
  EXPECT_EQ(tlv::opengl::array_bytes(0, 0, 12, 8), 0u);
  // 2 + 4 + 3 + 3 floats make 12, at four bytes each.
  EXPECT_EQ(tlv::opengl::interleaved_bytes(GL_T2F_C4F_N3F_V3F), 48u);
}

struct attribute_row {
  std::vector<int32_t> list;
  // Whether the list is accepted; when false, the numbers after it are not compared.
  bool read;
  int colour, depth, accum, samples;
  bool doubleBuffer;
  const char* why;
};

TEST(GLPixelFormat, AttributeListsReadToTheirZero) {
  // Words are taken in pairs: in the third row 12 takes 16 as the depth and 8 takes 24 as the
  // colour.
  const attribute_row rows[] = {
      {tlv::gl::default_attributes(), true, 24, 24, 24, 0, true, "the default list"},
      {tlv::gl::multisampled_attributes(), true, 24, 24, 24, 4, true, "the multisampled list"},
      {{12, 16, 8, 24}, true, 24, 16, 0, 0, false, "no closing 0: the list ends with its words"},
      {{12, 16, 0, 12, 99}, true, 0, 16, 0, 0, false, "nothing after the 0 is read"},
      {{12345, 0}, false, 0, 0, 0, 0, false, "an attribute we do not know"},
      {{12}, false, 0, 0, 0, 0, false, "a value missing"},
      {{12, -1, 0}, false, 0, 0, 0, 0, false, "a negative value"},
  };
  for (const attribute_row& r : rows) {
    SCOPED_TRACE(r.why);
    // Fresh for each row, so a value left by one list cannot pass for the next one's.
    tlv::gl::FormatRequest q;
    std::string why;
    ASSERT_EQ(tlv::gl::read_attributes(r.list.data(), r.list.size(), q, why), r.read) << why;
    if (!r.read) continue;
    EXPECT_EQ(q.colour, r.colour);
    EXPECT_EQ(q.depth, r.depth);
    EXPECT_EQ(q.accum, r.accum);
    EXPECT_EQ(q.samples, r.samples);
    EXPECT_EQ(q.doubleBuffer, r.doubleBuffer);
  }
}

}  // namespace
}  // namespace tlv_test
