// The movie natives from Scheme on movies ffmpeg made: duration, rate and
// frames as Core Image images, a movie without video, and every refusal's
// message (destroying a movie: movie_capture_test.mm, where the queue runs).
#include "../platform/movie/MovieFixtures.h"
#include "GraphicsFixture.h"

namespace tlv_test {
namespace {

class MovieNativesTest : public GraphicsProcessTest {};

TEST_F(MovieNativesTest, MoviesFramesAndTheirEnd) {
  MovieFiles files;
  const std::string colours = files.twoColours(), sound = files.audioOnly();
  ASSERT_FALSE(colours.empty());
  ASSERT_FALSE(sound.empty());
  check({
      {"(define m (gfx:load-movie \"" + colours + "\"))", "m", ""},
      {"(gfx:get-movie-duration m)", "2.000000", "50 frames at 25 a second"},
      {"(gfx:get-movie-fps m)", "25.000000", ""},
      {"(define f (gfx:get-movie-frame m 1.5))", "f", "a frame of the blue second"},
      {"(objc:call f \"description\")", "#<OBJC: <CIImage: extent (0 0 64 48)>>", "a Core Image image, 64 x 48"},
      {"(define s (gfx:load-movie \"" + sound + "\"))", "s", ""},
  });
  checkRejects({
      {"(gfx:get-movie-frame s 0.5)", ":ERROR: Could not locate video track in movie\n", "sound only"},
      {"(gfx:get-movie-fps s)", ":ERROR: Could not find video frame rate\n", "no video, no rate"},
      {"(gfx:load-movie 3)", ":ERROR: Arg 1 should be a string path\n", "a number"},
      {"(gfx:load-movie \"" + (files.dir() / "none.mov").string() + "\")", ":ERROR: File Does Not Exist\n", ""},
      {"(gfx:get-movie-duration 3)", ":ERROR: Illegal Movie. Incorrect Type\n", "no C pointer"},
  });
  ASSERT_TRUE(MovieFiles::ffmpeg("-f lavfi -i anullsrc -t 0.01 -f s16le " + (files.dir() / "raw.mov").string()));
  checkRejects({{"(gfx:load-movie \"" + (files.dir() / "raw.mov").string() + "\")",
                 ":ERROR: Error Opening Movie File: -1094995529\n", "FFmpeg's code: invalid data"}});
}

}  // namespace
}  // namespace tlv_test
