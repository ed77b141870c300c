// Movie capture over TCP to a headless talvoro on the null device: a canvas
// painted by scheduled clears and a synth note recorded for 3 s, in both
// forms, read back with ffprobe and ffmpeg (codecs and tags, the sample
// clock's time base and rate, every picture one of the painted colours,
// sound that is not silence, a video as long as its frames); the refusals
// of a second start, an existing path and a stop of another canvas.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../SchemeInterface/TalvoroSession.h"

namespace tlv_test {
namespace {

std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  ::pclose(p);
  return out;
}

// ffprobe's fields of one stream ("v:0", "a:0") as key=value.
std::map<std::string, std::string> probe(const std::string& file, const char* stream) {
  std::map<std::string, std::string> out;
  std::istringstream in(run(std::string("ffprobe -v error -select_streams ") + stream +
                            " -count_packets -show_entries stream=codec_name,codec_tag_string,time_base,"
                            "r_frame_rate,nb_read_packets,duration_ts -of default=noprint_wrappers=1 '" +
                            file + "'"));
  std::string line;
  while (std::getline(in, line))
    if (size_t eq = line.find('='); eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  return out;
}

class TalvoroMovieTest : public TalvoroSession {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("talvoro-movie-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    start();
  }
  void TearDown() override {
    TalvoroSession::TearDown();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // Records `seconds` of the canvas, painted red, then green from a second
  // on, with a note; waits for the file.
  void record(const std::string& path, const std::string& form) {
    ASSERT_EQ(eval("(gfx:start-movie-capture c \"" + path + "\"" + form + ")"), "#t") << program.output();
    const std::string at = "(define t0 (now))";
    ASSERT_EQ(eval(at), "t0");
    ASSERT_EQ(eval("(call-cpp-at-time (+ t0 44100) 0 *gfx:clear-canvas* (list c (list '(0 1 0 1))) (current-environment))"),
              "#t");
    ASSERT_EQ(eval("(call-cpp-at-time (+ t0 11025) 0 *note-on* (list s 0 60 120) (current-environment))"), "#t");
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_EQ(eval("(gfx:stop-movie-capture c)"), "#t");
    for (int i = 0; i < 400 && !std::filesystem::exists(path); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(std::filesystem::exists(path)) << program.output();
  }
  // Every picture as ffmpeg decodes it, red or green; the first red, the
  // last green.
  void checkPictures(const std::string& path, char last = 'g') {
    const std::string raw = run("ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt rgb24 -");
    const size_t frame = 160 * 120 * 3;
    ASSERT_GT(raw.size(), 0u);
    ASSERT_EQ(raw.size() % frame, 0u);
    std::vector<char> colours;
    for (size_t f = 0; f < raw.size() / frame; ++f) {
      const auto* p = reinterpret_cast<const unsigned char*>(raw.data() + f * frame + (60 * 160 + 80) * 3);
      const bool red = p[0] > 230 && p[1] < 25 && p[2] < 25, green = p[0] < 25 && p[1] > 230 && p[2] < 25;
      EXPECT_TRUE(red || (green && last == 'g')) << "frame " << f << ": " << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
      colours.push_back(red ? 'r' : green ? 'g' : '?');
    }
    ASSERT_FALSE(colours.empty());
    EXPECT_EQ(colours.front(), 'r');
    EXPECT_EQ(colours.back(), last);
  }
  void checkSound(const std::string& path) {
    const std::string raw = run("ffmpeg -v error -i '" + path + "' -vn -f f32le -ac 2 -");
    float peak = 0;
    for (size_t i = 0; i + 4 <= raw.size(); i += 4) {
      float v;
      std::memcpy(&v, raw.data() + i, 4);
      peak = std::max(peak, std::fabs(v));
    }
    EXPECT_GT(peak, 0.01f) << "the note is in the movie";
  }

  std::filesystem::path dir;
};

TEST_F(TalvoroMovieTest, ACanvasAndItsSoundRecordedOnTheSampleClock) {
  ASSERT_EQ(eval("(define c (gfx:make-canvas 160 120))"), "c");
  ASSERT_EQ(eval("(define other (gfx:make-canvas 40 30))"), "other");
  ASSERT_EQ(eval("(call-cpp-at-time (now) 0 *gfx:clear-canvas* (list c (list '(1 0 0 1))) (current-environment))"), "#t");
  ASSERT_EQ(eval("(define s (au:make-node \"aumu\" \"dls \" \"appl\"))"), "s") << program.output();
  ASSERT_EQ(eval("(au:connect-node s 0 *au:output-node* 0)"), "#t");
  ASSERT_EQ(eval("(au:update-graph)"), "#t");

  struct form_row {
    const char* form;
    const char* video;
    const char* videoTag;
    const char* sound;
    const char* soundTag;
    const char* why;
  };
  const form_row forms[] = {
      {" #t #f", "qtrle", "rle ", "pcm_f32le", "fl32", "uncompressed: the pixels as they are, float sound"},
      {"", "mpeg4", "mp4v", "aac", "mp4a", "compressed, the default"},
  };
  int n = 0;
  for (const form_row& f : forms) {
    SCOPED_TRACE(f.why);
    ASSERT_EQ(eval("(call-cpp-at-time (now) 0 *gfx:clear-canvas* (list c (list '(1 0 0 1))) (current-environment))"), "#t");
    const std::string path = (dir / ("movie" + std::to_string(n++) + ".mov")).string();
    if (n == 1) {
      // While it records: the refusals, and the evaluation goes on.
      ASSERT_EQ(eval("(gfx:start-movie-capture c \"" + path + "\"" + f.form + ")"), "#t") << program.output();
      const size_t before = program.output().size();
      EXPECT_EQ(eval("(gfx:start-movie-capture other \"" + (dir / "second.mov").string() + "\")"), "#f");
      EXPECT_EQ(eval("(gfx:stop-movie-capture other)"), "#f");
      EXPECT_EQ(eval("(+ 1 2)"), "3");
      const std::string out = program.output().substr(before);
      EXPECT_NE(out.find(":ERROR: ERROR: You cannot record two movies at once"), std::string::npos) << out;
      EXPECT_EQ(out.find("Started capturing movie to " + (dir / "second.mov").string()), std::string::npos) << out;
      EXPECT_NE(out.find(":ERROR: This canvas is not recording"), std::string::npos) << out;
      ASSERT_EQ(eval("(gfx:stop-movie-capture c)"), "#t");
      for (int i = 0; i < 400 && !std::filesystem::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ASSERT_TRUE(std::filesystem::exists(path));
      const size_t at = program.output().size();
      EXPECT_EQ(eval("(gfx:start-movie-capture c \"" + path + "\")"), "#f") << "the path holds a movie";
      EXPECT_NE(program.output().find(":ERROR: FAILED: File already exists", at), std::string::npos);
      EXPECT_EQ(eval("(gfx:stop-movie-capture c)"), "#f") << "nothing records";
      std::filesystem::remove(path);
    }
    record(path, f.form);
    const auto video = probe(path, "v:0"), sound = probe(path, "a:0");
    EXPECT_EQ(video.at("codec_name"), f.video);
    EXPECT_EQ(video.at("codec_tag_string"), f.videoTag);
    EXPECT_EQ(video.at("time_base"), "1/44100");
    EXPECT_EQ(video.at("r_frame_rate"), "11025/512");
    EXPECT_EQ(sound.at("codec_name"), f.sound);
    EXPECT_EQ(sound.at("codec_tag_string"), f.soundTag);
    const long packets = std::stol(video.at("nb_read_packets")), ticks = std::stol(video.at("duration_ts"));
    EXPECT_EQ(ticks % 2048, 0) << "whole frames of 2048 samples";
    // The 3 s waited are 64.6 frames; the requests around them add a little.
    EXPECT_GE(ticks / 2048, 60) << "about 3 s of frames";
    EXPECT_LE(ticks / 2048, 110) << "about 3 s of frames";
    EXPECT_LE(packets, ticks / 2048) << "a picture lost lengthens the one before";
    checkPictures(path);
    checkSound(path);
  }
  EXPECT_EQ(std::filesystem::directory_iterator(dir) != std::filesystem::directory_iterator(), true);
  for (const auto& e : std::filesystem::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().rfind(".talvoro-movie-", 0), std::string::npos)
        << "no temporary file is left: " << e.path();
}

// SIGTERM while a capture runs: the program finishes the movie before it
// ends, whole and playable at its path.
TEST_F(TalvoroMovieTest, ExitFinishesARunningCapture) {
  const std::string path = (dir / "at-exit.mov").string();
  ASSERT_EQ(eval("(define c (gfx:make-canvas 160 120))"), "c");
  ASSERT_EQ(eval("(call-cpp-at-time (now) 0 *gfx:clear-canvas* (list c (list '(1 0 0 1))) (current-environment))"),
            "#t");
  ASSERT_EQ(eval("(gfx:start-movie-capture c \"" + path + "\" #t #f)"), "#t");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  c.reset();
  stop(program, SIGTERM);
  ASSERT_TRUE(std::filesystem::exists(path)) << program.output();
  const auto video = probe(path, "v:0");
  EXPECT_EQ(video.at("codec_name"), "qtrle");
  EXPECT_GT(std::stol(video.at("nb_read_packets")), 5) << "about a second of frames";
  checkPictures(path, 'r');
}

}  // namespace
}  // namespace tlv_test
