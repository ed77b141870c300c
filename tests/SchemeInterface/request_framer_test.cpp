// Request framing without sockets: requests split at 0x17 whatever the
// pieces the bytes arrive in, texts cut at their first NUL, oversized
// requests dropped up to their 0x17.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SchemeInterface/RequestFramer.h"

namespace tlv_test {
namespace {

using namespace std::string_literals;

struct framing_row {
  std::vector<std::string> pieces;     // fed one after the other
  std::vector<std::string> requests;   // completed texts, in order
  size_t oversized;                    // requests dropped for their size
  const char* why;
};

TEST(FramingTest, PiecesBecomeRequests) {
  // A limit of 8 bytes, so that oversized requests stay short.
  const framing_row rows[] = {
      {{"(+ 1 2)\x17"}, {"(+ 1 2)"}, 0, "one request"},
      {{"a\x17" "b\x17"}, {"a", "b"}, 0, "two requests in one piece, in order"},
      {{"(+ 1", " 2)\x17"}, {"(+ 1 2)"}, 0, "a request split over two pieces"},
      {{"(+ 1"}, {}, 0, "no 0x17: nothing yet"},
      {{"\x17"}, {""}, 0, "an empty request is a request"},
      {{"ab\0cd\x17"s}, {"ab"}, 0, "the text ends at its first NUL"},
      {{"ab\0c"s, "d\0e\x17" "f\x17"s}, {"ab", "f"}, 0, "bytes after a NUL are dropped up to the 0x17 only"},
      {{"\0\x17"s}, {""}, 0, "a request that is only a NUL"},
      {{"12345678\x17"}, {"12345678"}, 0, "exactly the limit is taken"},
      {{"123456789\x17ok\x17"}, {"ok"}, 1, "one byte past the limit is dropped; the next is whole"},
      {{"12345", "6789", "0\x17ok\x17"}, {"ok"}, 1, "the limit counts over pieces"},
      {{"ab\0cdefghi\x17"s}, {}, 1, "bytes after a NUL count towards the limit"},
      {{"123456789\x17" "123456789\x17"}, {}, 2, "each oversized request is counted once"},
      {{"123456789", "123456789", "\x17x\x17"}, {"x"}, 1, "an oversized request is counted once however long"},
  };
  for (const framing_row& row : rows) {
    SCOPED_TRACE(row.why);
    tlv::RequestFramer framer(8);
    std::vector<std::string> got;
    size_t oversized = 0;
    for (const std::string& piece : row.pieces) oversized += framer.feed(piece.data(), piece.size(), got);
    EXPECT_EQ(got, row.requests);
    EXPECT_EQ(oversized, row.oversized);
    EXPECT_LE(framer.heldBytes(), 8u);
  }
}

TEST(FramingTest, ResetForgetsTheRequestBeingCollected) {
  tlv::RequestFramer framer;
  std::vector<std::string> got;
  framer.feed("(car", 4, got);
  framer.reset();
  framer.feed("1\x17", 2, got);
  EXPECT_EQ(got, std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace tlv_test
