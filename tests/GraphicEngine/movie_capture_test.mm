// Movie capture on the offline device, whose blocks the test renders: the
// picture and the sound of each frame come from the same stretch of the
// sample clock (a colour change and an impulse scheduled at the same frame
// boundaries land in the same frames), a canvas recorded at another size,
// the refusals, and a render thread that neither allocates nor locks while
// a capture with sound runs.
#import <Foundation/Foundation.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#import "Canvas/MovieCapture.h"
#include "../AUHost/HostCapture.h"
#include "../AUHost/TestInstrument.h"
#include "../platform/movie/MovieFixtures.h"
#include "platform/movie/MovieSessions.h"
#include "CanvasFixture.h"
#include "RenderThreadCounter.h"

namespace tlv_test {
namespace {

std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  ::pclose(p);
  return out;
}

class MovieCaptureTest : public CanvasTest {
 protected:
  void SetUp() override {
    TestInstrument::registerComponent();
    CanvasTest::SetUp();
    char pattern[] = "/tmp/tlv-movie-capture-XXXXXX";
    dir = ::mkdtemp(pattern);
    ASSERT_EQ(eval("(define (list . xs) xs)"), "list");  // the process loads no library
  }
  void TearDown() override {
    CanvasTest::TearDown();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  uint64_t now() { return std::stoull(eval("(now)")); }
  // Renders until the clock reaches `t`.
  void runTo(uint64_t t) {
    while (tlv::AUHost::now() < t) blocks(1);
  }
  void stopAndWait(const std::string& canvas) {
    ASSERT_EQ(eval("(gfx:stop-movie-capture " + canvas + ")"), "#t");
    ASSERT_TRUE(tlv::canvas::MovieCapture::shared().waitUntilWritten());
  }
  std::filesystem::path dir;
};

TEST_F(MovieCaptureTest, EachFramesPictureAndSoundComeFromTheSameStretchOfTheClock) {
  const std::string path = (dir / "clock.mov").string();
  ASSERT_EQ(eval("(define c (gfx:make-canvas 64 48))"), "c");
  ASSERT_EQ(eval("(define inst (au:make-node \"aumu\" \"test\" \"tlvt\"))"), "inst");
  ASSERT_EQ(eval("(au:connect-node inst 0 *au:output-node* 0)"), "#t");
  ASSERT_EQ(eval("(au:update-graph)"), "#t");
  task("*gfx:clear-canvas*", "(list c (list '(0 0 1 1)))");
  blocks(2);
  const uint64_t first = now() / 2048 + 2;  // the capture's first frame
  ASSERT_EQ(eval("(gfx:start-movie-capture c \"" + path + "\" #t #f)"), "#t");
  // At these frames' first sample: a new colour and an impulse. The
  // drawing due at a frame's end belongs to the next frame.
  const std::vector<uint64_t> changes = {3, 4, 9, 15, 16, 22};
  const char* colours[] = {"'(1 0 0 1)", "'(0 1 0 1)", "'(1 1 0 1)"};
  for (size_t i = 0; i < changes.size(); ++i) {
    const std::string at = std::to_string((first + changes[i]) * 2048);
    ASSERT_EQ(eval("(call-cpp-at-time " + at + " 0 *gfx:clear-canvas* (list c (list " + colours[i % 3] +
                   ")) (current-environment))"),
              "#t");
    ASSERT_EQ(eval("(call-cpp-at-time " + at + " 0 *note-on* (list inst 0 60 127) (current-environment))"), "#t");
  }
  const uint64_t frames = 26;
  runTo((first + frames) * 2048);
  stopAndWait("c");

  const std::string video = run("ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt rgb24 -");
  const std::string sound = run("ffmpeg -v error -i '" + path + "' -vn -f f32le -ac 2 -");
  const size_t picture = 64 * 48 * 3;
  ASSERT_EQ(video.size(), picture * frames) << "one picture a frame, nothing lost offline";
  ASSERT_EQ(sound.size(), frames * 2048 * 8) << "2048 stereo floats a frame";
  std::vector<std::string> seen;
  for (uint64_t f = 0; f < frames; ++f) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(video.data() + f * picture + (24 * 64 + 32) * 3);
    seen.push_back(std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]));
  }
  const float* samples = reinterpret_cast<const float*>(sound.data());
  const std::set<uint64_t> expected(changes.begin(), changes.end());
  for (uint64_t f = 1; f < frames; ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    const bool changed = seen[f] != seen[f - 1];
    const bool impulse = samples[f * 2048 * 2] > 0.9f;
    EXPECT_EQ(changed, expected.count(f) == 1) << seen[f - 1] << " -> " << seen[f];
    EXPECT_EQ(impulse, expected.count(f) == 1) << "the impulse opens the frame's sound";
    int others = 0;
    for (uint64_t i = 1; i < 2048; ++i) others += samples[(f * 2048 + i) * 2] != 0.0f;
    EXPECT_EQ(others, 0) << "the impulse alone";
  }
  EXPECT_EQ(seen[0], "0,0,255") << "the colour before the first change";
}

TEST_F(MovieCaptureTest, ACanvasRecordedAtAnotherSizeStaysAsItWas) {
  const std::string path = (dir / "scaled.mov").string();
  ASSERT_EQ(eval("(define big (gfx:make-canvas 600 600))"), "big");
  task("*gfx:clear-canvas*", "(list big (list '(0 1 0 1)))");
  blocks(2);
  ASSERT_EQ(eval("(gfx:start-movie-capture big \"" + path + "\" #f #t 'high 320 240)"), "#t");
  runTo((now() / 2048 + 8) * 2048);
  stopAndWait("big");
  EXPECT_EQ(run("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" + path + "'"),
            "320,240\n");
  EXPECT_EQ(run("ffprobe -v error -select_streams a -show_entries stream=index -of csv=p=0 '" + path + "'"), "")
      << "no sound track without sound";
  EXPECT_EQ(eval("(gfx:get-canvas-size big)"), "(600.000000 . 600.000000)");
  EXPECT_EQ(pixel("big", 599, 599), "#(0.000000 1.000000 0.000000 1.000000)");
}

TEST_F(MovieCaptureTest, Refusals) {
  ASSERT_EQ(eval("(define c (gfx:make-canvas 32 32))"), "c");
  const std::string taken = (dir / "taken.mov").string();
  ASSERT_TRUE(std::fopen(taken.c_str(), "w") != nullptr);
  checkRejects({
      {"(gfx:start-movie-capture c)", ":ERROR: Wrong number of arguments passed to start-movie-capture\n",
       "one argument"},
      {"(gfx:start-movie-capture c \"" + taken + "\" #t #t 'low 10)",
       ":ERROR: Wrong number of arguments passed to start-movie-capture\n", "six arguments"},
      {"(gfx:start-movie-capture 3 \"x.mov\")", ":ERROR: First argument must be a canvas\n", "no canvas"},
      {"(gfx:start-movie-capture c \"" + taken + "\")", ":ERROR: FAILED: File already exists\n",
       "an existing file is kept"},
      {"(gfx:stop-movie-capture 3)", ":ERROR: First argument must be a canvas or opengl view\n", "no canvas"},
  });
  LogCapture::get().clear();
  EXPECT_EQ(eval("(gfx:stop-movie-capture c)"), "#f");
  ASSERT_EQ(LogCapture::get().lines().size(), 1u);
  EXPECT_EQ(LogCapture::get().lines()[0].text, "You have not started capturing a movie yet!\n");
  EXPECT_EQ(std::filesystem::file_size(taken), 0u);

  // A block length that does not divide 2048 would run past a frame.
  tlv::AUHost::FRAMES.store(384);
  checkRejects({{"(gfx:start-movie-capture c \"" + (dir / "b.mov").string() + "\")",
                 ":ERROR: Block size must divide 2048\n", "384 frames a block"}});
  tlv::AUHost::FRAMES.store(512);
  EXPECT_FALSE(std::filesystem::exists(dir / "b.mov"));
}

// "*gfx:destroy-movie*" frees the reader: the cell is refused afterwards,
// and so is a second destroy.
TEST_F(MovieCaptureTest, ADestroyedMovieIsRefused) {
  MovieFiles files;
  const std::string colours = files.twoColours();
  ASSERT_FALSE(colours.empty());
  ASSERT_EQ(eval("(define m (gfx:load-movie \"" + colours + "\"))"), "m");
  const size_t open = tlv::GraphicEngine::MOVIE_DECOMPRESSION_SESSIONS.size();
  task("*gfx:destroy-movie*", "(list m)");
  LogCapture::get().clear();
  blocks(2);
  EXPECT_TRUE(LogCapture::get().lines().empty());
  EXPECT_EQ(tlv::GraphicEngine::MOVIE_DECOMPRESSION_SESSIONS.size(), open - 1);
  checkRejects({{"(gfx:get-movie-frame m 0)", ":ERROR: Null Movie\n", "its reader is gone"},
                {"(gfx:get-movie-fps m)", ":ERROR: Null Movie\n", ""}});
  task("*gfx:destroy-movie*", "(list m)");
  LogCapture::get().clear();
  blocks(2);
  ASSERT_EQ(LogCapture::get().lines().size(), 1u);
  EXPECT_EQ(LogCapture::get().lines()[0].text, ":ERROR: Null Movie\n") << "destroyed twice";
}

// Counted around the offline device's blocks, whose render thread is the
// test's own: 5 s of a capture with sound and an instrument playing.
TEST_F(MovieCaptureTest, TheRenderThreadNeitherAllocatesNorLocksWhileACaptureRuns) {
  if (!tlv::test::RENDER_COUNTS_MALLOC) GTEST_SKIP() << "a sanitizer owns the allocator";
  tlv::AUHost::AUDIOUNIT_QUEUE.store(0);  // its drain try-locks the queue's mutex by design
  const std::string path = (dir / "counted.mov").string();
  ASSERT_EQ(eval("(define c (gfx:make-canvas 160 120))"), "c");
  ASSERT_EQ(eval("(define inst (au:make-node \"aumu\" \"test\" \"tlvt\"))"), "inst");
  ASSERT_EQ(eval("(au:connect-node inst 0 *au:output-node* 0)"), "#t");
  ASSERT_EQ(eval("(au:update-graph)"), "#t");
  ASSERT_EQ(eval("(gfx:start-movie-capture c \"" + path + "\" #t #t)"), "#t");
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(eval("(call-cpp-at-time (+ (now) " + std::to_string(5000 * i) +
                   ") 0 *note-on* (list inst 0 60 100) (current-environment))"),
              "#t");
    task("*gfx:clear-canvas*", "(list c (list '(" + std::to_string(i % 2) + " 0 1 1)))");
  }
  blocks(8);
  tlv::test::RenderThreadCounts counts;
  const int n = 5 * 44100 / 512;
  for (int i = 0; i < n; ++i) {
    tlv::test::RenderThreadMark mark;
    blocks(1);
    const tlv::test::RenderThreadCounts c = mark.counts();
    counts.mallocs += c.mallocs, counts.news += c.news, counts.mutexLocks += c.mutexLocks;
  }
  EXPECT_EQ(counts.mallocs, 0u);
  EXPECT_EQ(counts.news, 0u);
  EXPECT_EQ(counts.mutexLocks, 0u);
  stopAndWait("c");
  EXPECT_EQ(tlv::canvas::MovieCapture::shared().droppedFrames(), 0u) << "offline, nothing is lost";
  tlv::AUHost::AUDIOUNIT_QUEUE.store(1);
}

// On the null device, in real time, a movie thread slowed to 10 frames a
// second loses pictures and then sound: the lost pictures lengthen the ones
// before, the lost sound is silence, the loss is logged, and picture and
// sound stay as long as the frames the clock gave.
class SlowMovieTest : public GraphicsProcessTest {
 protected:
  void SetUp() override {
    tlv_bridge_init();
    host_ = std::make_unique<HostOver>("null", 512);
    GraphicsProcessTest::SetUp();
    ASSERT_EQ(eval("(define (list . xs) xs)"), "list");
    char pattern[] = "/tmp/tlv-movie-slow-XXXXXX";
    dir = ::mkdtemp(pattern);
  }
  void TearDown() override {
    tlv::canvas::MovieCapture::shared().slowDownForTests(0);
    GraphicsProcessTest::TearDown();
    host_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::unique_ptr<HostOver> host_;
  std::filesystem::path dir;
};

TEST_F(SlowMovieTest, ASlowMovieThreadLosesFramesButKeepsTheClock) {
  const std::string path = (dir / "slow.mov").string();
  tlv::canvas::MovieCapture::shared().slowDownForTests(100);
  ASSERT_EQ(eval("(define c (gfx:make-canvas 64 48))"), "c");
  ASSERT_EQ(eval("(gfx:start-movie-capture c \"" + path + "\" #t #f)"), "#t");
  std::this_thread::sleep_for(std::chrono::seconds(3));
  LogCapture::get().clear();
  ASSERT_EQ(eval("(gfx:stop-movie-capture c)"), "#t");
  ASSERT_TRUE(tlv::canvas::MovieCapture::shared().waitUntilWritten());
  const uint64_t dropped = tlv::canvas::MovieCapture::shared().droppedFrames();
  EXPECT_GT(dropped, 0u);
  bool logged = false;
  for (const LogCapture::line& l : LogCapture::get().lines())
    logged = logged || l.text.find("Movie capture fell behind: ") != std::string::npos;
  EXPECT_TRUE(logged);
  auto field = [&](const char* stream, const char* name) {
    return std::stol("0" + run(std::string("ffprobe -v error -select_streams ") + stream +
                               " -count_packets -show_entries stream=" + name + " -of csv=p=0 '" + path + "'"));
  };
  const long videoTicks = field("v:0", "duration_ts"), soundTicks = field("a:0", "duration_ts");
  const long pictures = field("v:0", "nb_read_packets");
  EXPECT_GT(soundTicks, 40 * 2048) << "about 3 s";
  EXPECT_EQ(soundTicks % 2048, 0);
  EXPECT_EQ(videoTicks, soundTicks) << "the pictures last as long as the sound";
  EXPECT_LT(pictures, soundTicks / 2048) << "lost pictures lengthened others";
}

}  // namespace
}  // namespace tlv_test
