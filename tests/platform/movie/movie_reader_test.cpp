// The movie reader on movies ffmpeg made: the decodes and seeks each
// request costs (in playing order nothing is decoded twice; going back or
// past a key frame seeks), the colours shown, duration and rate, and a
// file without video.
#include <gtest/gtest.h>

#include <cstdlib>

#include "MovieFixtures.h"
#include "platform/movie/MovieReader.h"

namespace tlv_test {
namespace {

using tlv::movie::MovieReader;
using tlv::movie::Picture;

// The colour in the middle of a picture: A, R, G, B.
struct argb {
  int a, r, g, b;
};
argb middle(const Picture& p) {
  // Rows are stepped by bytesPerRow, which may be more than width times 4. For 64 x 48 this is row
  // 24, byte 128 within it.
  const uint8_t* px = p.data + size_t(p.height / 2) * p.bytesPerRow + size_t(p.width / 2) * 4;
  return {px[0], px[1], px[2], px[3]};
}
// Lossy video and colour conversion shift the channels a little, so each may be off by 8: a blue
// of 247 passes for 255, 246 does not. Alpha has to match exactly.
bool near(argb got, argb want) {
  return got.a == want.a && std::abs(got.r - want.r) <= 8 && std::abs(got.g - want.g) <= 8 &&
         std::abs(got.b - want.b) <= 8;
}

TEST(MovieReader, EachRequestDecodesOnlyWhatFollowsTheLastOne) {
  // Declared before the reader, so the reader is destroyed first and the folder is removed after
  // it.
  MovieFiles files;
  const std::string path = files.twoColours();
  ASSERT_FALSE(path.empty()) << "ffmpeg made no movie";
  int error = 1;
  auto reader = MovieReader::open(path, &error);
  ASSERT_NE(reader, nullptr) << error;
  struct row {
    double seconds;
    uint64_t decodes, seeks;
    bool red;
    const char* why;
  };
  const argb red{255, 255, 0, 0}, blue{255, 0, 0, 255};
  // One reader serves all the rows, so each cost depends on where the row before left it; adding,
  // dropping or reordering a row changes the counts after it. A time shows frame floor(seconds *
  // 25): 0.6 is frame 15, and coming from frame 12 that costs three decodes. Key frames are 0, 12,
  // 24, 36 and 48.
  const row rows[] = {
      {0.0, 1, 0, true, "the first frame, from the start"},
      {1.0 / 25, 1, 0, true, "the next frame: one decode"},
      {2.0 / 25, 1, 0, true, "and the next"},
      {2.0 / 25, 0, 0, true, "the same frame again: the held picture"},
      {2.5 / 25, 0, 0, true, "a time within the frame shown: the held picture"},
      {0.0, 1, 1, true, "going back seeks to the key frame"},
      {0.5, 1, 1, true, "past the key frame at 12/25: seek to it, decode it alone"},
      {0.6, 3, 0, true, "frames 13 to 15 follow it"},
      {1.5, 2, 1, false, "the key frame at 36/25, then 37"},
      {1.99, 2, 1, false, "frame 49 with the key frame 48 between: seek to 48, decode 48 and 49"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    // The counts keep growing over the reader's life, so a copy taken before the request gives the
    // cost of this one by subtraction.
    const MovieReader::Counts before = reader->counts();
    Picture p;
    // Stops the whole test on failure, as the later rows would start from the wrong position.
    ASSERT_EQ(reader->frameAt(r.seconds, &p), MovieReader::Frame::ok);
    const uint64_t decodes = reader->counts().decodes - before.decodes, seeks = reader->counts().seeks - before.seeks;
    EXPECT_EQ(decodes, r.decodes);
    EXPECT_EQ(seeks, r.seeks);
    EXPECT_EQ(p.width, 64);
    EXPECT_EQ(p.height, 48);
    const argb got = middle(p);
    // Catches a request with the right cost but the wrong picture: blue starts at frame 25, so the
    // rows showing frames 37 and 49 expect it.
    EXPECT_TRUE(near(got, r.red ? red : blue)) << got.a << " " << got.r << " " << got.g << " " << got.b;
  }
}

TEST(MovieReader, DurationRateAndAFileWithoutVideo) {
  MovieFiles files;
  const std::string colours = files.twoColours(), sound = files.audioOnly();
  ASSERT_FALSE(colours.empty());
  ASSERT_FALSE(sound.empty());
  int error = 0;
  auto video = MovieReader::open(colours, &error);
  ASSERT_NE(video, nullptr);
  // 25 red and 25 blue frames at 25 a second make 2 seconds.
  EXPECT_DOUBLE_EQ(video->duration(), 2.0);
  ASSERT_TRUE(video->fps().has_value());
  EXPECT_DOUBLE_EQ(*video->fps(), 25.0);

  auto audio = MovieReader::open(sound, &error);
  // A file without video still opens; its lack of pictures shows only when a frame is asked for.
  ASSERT_NE(audio, nullptr);
  EXPECT_FALSE(audio->hasVideo());
  EXPECT_FALSE(audio->fps().has_value()) << "no rate to give, and no division by 0";
  Picture p;
  EXPECT_EQ(audio->frameAt(0.5, &p), MovieReader::Frame::noVideo);
  EXPECT_NEAR(audio->duration(), 1.0, 0.05);

  Picture q;
  EXPECT_EQ(video->frameAt(-1.0, &q), MovieReader::Frame::none) << "a negative time decodes nothing";
  // Asked of the same reader right after the refused time, so that refusal must leave it usable.
  EXPECT_EQ(video->frameAt(5.0, &q), MovieReader::Frame::ok) << "past the end the last frame stays";

  // Despite its name the file holds raw sound samples with no header, so opening has to fail on
  // the content, whatever the extension says.
  const std::string text = (files.dir() / "not-a-movie.mov").string();
  ASSERT_TRUE(MovieFiles::ffmpeg("-f lavfi -i anullsrc -t 0.01 -f s16le " + text));
  EXPECT_EQ(MovieReader::open(text, &error), nullptr);
  EXPECT_LT(error, 0) << "FFmpeg's code";
}

}  // namespace
}  // namespace tlv_test
