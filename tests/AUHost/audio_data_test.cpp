// The audio data and device natives in a process on the offline device:
// each fixture loaded as the array of four (dictionary, markers, buffer
// list, samples) with its lines; movies' sound tracks in the same form;
// refusals; the device list; a change to an
// unknown device that leaves the graph playing, and a change that ends a
// running capture with its file whole.
// Thread: the test's main thread renders; the process's executer runs the
// natives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../SchemeInterface/ProcessFixture.h"
#include "../platform/movie/MovieFixtures.h"
#include "HostCapture.h"
#include "ObjCBridge/BridgeInit.h"
#include "SoundFiles.h"

namespace tlv_test {
namespace {

// Checks what a Scheme program gets from the audio natives, by sending expressions to a process
// and comparing the printed replies and the captured log. The sound and movie files are made once
// for the whole suite with sox, Python and ffmpeg, in a temporary directory the tests share. A
// test starts an offline host, then a process, then a client, and renders blocks itself where the
// clock has to move. The log is shared state: tests clear it before a request whose lines they
// count. The arrays are examined from Scheme, down to the counts, sizes and pointers in the raw
// buffer list.
class AudioDataTest : public ProcessTest {
 protected:
  // The levels, lengths and rates chosen here are the numbers the tests expect later, so a change
  // to a fixture means a change to the rows that name it.
  static void SetUpTestSuite() {
    fixtures = make_temp_dir("audio-data");
    auto sox = [](const std::string& args) { ASSERT_TRUE(run("sox -n " + args)) << args; };
    // One sine goes to the left channel at 0.25 and to the right at 0.5, so that swapped channels
    // would show in the peak.
    sox("-r 48000 -c 2 -b 16 " + fixture("stereo48k.wav") + " synth 1 sine 1000 remix 1v0.25 1v0.5");
    sox("-r 44100 -c 1 -b 16 " + fixture("mono.aif") + " synth 0.5 sine 1000 vol 0.5");
    sox("-r 22050 -c 1 -b 16 " + fixture("mono22k.aif") + " synth 1 sine 1000 vol 0.5");
    // Python's aifc module is used because the file needs named markers. The 88200 zero bytes are
    // 44100 mono frames of 16 bits, which puts the second marker, at 22050, halfway through.
    ASSERT_TRUE(run("python3 -W ignore -c \"import aifc\n"
                    "w=aifc.open('" + fixture("markers.aif") + "','wb')\n"
                    "w.setnchannels(1);w.setsampwidth(2);w.setframerate(44100)\n"
                    "w.setmark(1,0,b'start');w.setmark(2,22050,b'middle')\n"
                    "w.writeframes(bytes(88200))\n"
                    "w.close()\""));
    // The name ends in .aif but the content is plain text, so a refusal has to come from reading
    // the file and not from its extension.
    std::ofstream(fixture("text.aif")) << "this is not a sound\n";
    sox("-r 44100 -c 1 -b 16 " + fixture("whole.flac") + " synth 1 sine 1000 vol 0.5");
    // The first third of the bytes keeps the FLAC header, which still states 44100 frames, while
    // most of the coded sound is gone.
    std::filesystem::copy_file(fixture("whole.flac"), fixture("cut.flac"));
    std::filesystem::resize_file(fixture("cut.flac"), std::filesystem::file_size(fixture("cut.flac")) / 3);
    // Movies of one second: a red picture, and a 1 kHz sine track or none.
    auto movie = [](const std::string& name, const std::string& sound) {
      // Both inputs last one second. In the aevalsrc expression a | separates the channels, so the
      // stereo movie has its left peak at 0.5 and its right at 0.25, the reverse order of the WAV
      // fixture. An empty expression leaves the sound track out altogether.
      const std::string picture = "-f lavfi -i color=c=red:s=64x48:r=25:d=1 ";
      const std::string track = sound.empty() ? "" : "-f lavfi -i \"aevalsrc=" + sound + ":d=1\" -c:a pcm_s16le ";
      ASSERT_TRUE(MovieFiles::ffmpeg(picture + track + "-c:v mpeg4 -f mov " + fixture(name))) << name;
    };
    movie("stereo48k.mov", "0.5*sin(2*PI*1000*t)|0.25*sin(2*PI*1000*t):s=48000");
    movie("mono.mov", "0.5*sin(2*PI*1000*t):s=44100");
    movie("silent.mov", "");
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(fixtures); }
  static std::string fixture(const std::string& name) { return (fixtures / name).string(); }

  void SetUp() override {
    tlv_bridge_init();
    ProcessTest::SetUp();  // the log hooks after the bridge's: the object hooks stay
    copyResources(TLV_RESOURCES_DIR);
  }
  // Waits, polling every 20 microseconds, until the process has nothing left to do, so that lines
  // from earlier work are logged before a test clears the log.
  void settle(tlv::SchemeInterface* p) {
    while (!p->isIdle()) std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  // Counts the lines of one style that contain the text. An empty text is found in every string,
  // so logged(error, "") counts all error lines, and 0 means there were none.
  int logged(CPPBridge::Style style, const std::string& part) {
    int n = 0;
    for (const auto& l : LogCapture::get().lines()) n += l.style == style && l.text.find(part) != std::string::npos;
    return n;
  }

  static std::filesystem::path fixtures;
};
std::filesystem::path AudioDataTest::fixtures;

TEST_F(AudioDataTest, EachFileLoadsAsTheArrayOfFourWithItsLines) {
  auto host = std::make_unique<HostOver>("offline", 512);
  tlv::SchemeInterface* p = startProcess("audio data", true);
  ASSERT_NE(p, nullptr);
  auto c = client(p);
  // The list takes 8 bytes for the count and its padding, then 16 for each buffer: 24 for mono, 40
  // for stereo. The sample bytes are converted frames times 4 times channels, so mono22k.aif, with
  // 22050 frames of its own, gives 44100 * 4 = 176400. The dictionary keeps the file's own frame
  // count, before conversion.
  const struct {
    const char* name;
    const char* dictionary;  // as objc:nsdictionary->list gives it
    const char* markers;
    int listBytes, sampleBytes;
    int markerLines;
    const char* why;
  } rows[] = {
      {"stereo48k.wav", "((\"frames\" . 48000) (\"channels\" . 2))", "NIL", 40, 44100 * 4 * 2, 0,
       "48 kHz stereo: converted to 44100 Hz, its own length in the dictionary"},
      {"mono.aif", "((\"frames\" . 22050) (\"channels\" . 1))", "NIL", 24, 22050 * 4, 0,
       "mono: one buffer, a list of 24 bytes"},
      {"mono22k.aif", "((\"frames\" . 22050) (\"channels\" . 1))", "NIL", 24, 44100 * 4, 0,
       "22.05 kHz: the block holds all 44100 converted frames"},
      {"markers.aif", "((\"frames\" . 44100) (\"channels\" . 1))", "(0.000000 22050.000000)", 24, 44100 * 4, 2,
       "two markers, their positions as numbers, a line each"},
  };
  // Clearing the log at the start of a row limits the marker and error counts to that row's file.
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.name) + ": " + r.why);
    LogCapture::get().clear();
    ASSERT_EQ(c->eval("(define a (au:load-audio-data \"" + fixture(r.name) + "\"))").value_or(""), "a");
    EXPECT_EQ(c->eval("(objc:call a \"count\")").value_or(""), "4");
    EXPECT_EQ(c->eval("(objc:nsdictionary->list (objc:call a \"objectAtIndex:\" 0))").value_or(""), r.dictionary);
    EXPECT_EQ(c->eval("(objc:nsarray->list (objc:call a \"objectAtIndex:\" 1))").value_or(""), r.markers);
    // These definitions stay in the process between requests, so the checks below can refer to l
    // and s by name.
    c->eval("(define l (objc:call a \"objectAtIndex:\" 2))");
    c->eval("(define s (objc:call a \"objectAtIndex:\" 3))");
    EXPECT_EQ(c->eval("(objc:call l \"length\")").value_or(""), std::to_string(r.listBytes));
    EXPECT_EQ(c->eval("(objc:call s \"length\")").value_or(""), std::to_string(r.sampleBytes));
    const int channels = r.listBytes == 40 ? 2 : 1;
    EXPECT_EQ(c->eval("(objc:data:get-uint32 l 0)").value_or(""), std::to_string(channels)) << "the buffer count";
    for (int k = 0; k < channels; ++k) {
      SCOPED_TRACE("buffer " + std::to_string(k));
      // Indexes count 4-byte words. Buffer k starts at byte 8 + 16k, that is at word 2 + 4k, with
      // its channel count; the byte size is the next word. For the second buffer these are words 6
      // and 7. A channel count of 1 shows that the samples are not interleaved.
      EXPECT_EQ(c->eval("(objc:data:get-uint32 l " + std::to_string(2 + 4 * k) + ")").value_or(""), "1");
      EXPECT_EQ(c->eval("(objc:data:get-uint32 l " + std::to_string(3 + 4 * k) + ")").value_or(""),
                std::to_string(r.sampleBytes / channels));
    }
    // Read as 8-byte words, the two data pointers are at indexes 2 and 4, bytes 16 and 32 of the
    // list. Their difference has to be one channel's size, 176400 bytes here.
    if (channels == 2)
      EXPECT_EQ(c->eval("(- (objc:data:get-uint64 l 4) (objc:data:get-uint64 l 2))").value_or(""),
                std::to_string(r.sampleBytes / 2))
          << "the second channel's block follows the first";
    EXPECT_TRUE(LogCapture::get().waitFor("Loaded Audio File:"));
    EXPECT_EQ(logged(CPPBridge::Style::notification, "Marker name:"), r.markerLines);
    EXPECT_EQ(logged(CPPBridge::Style::error, ""), 0);
  }
  // The log was last cleared at the start of the markers.aif row, so that file's lines are still
  // there. This check depends on the row being the last one.
  EXPECT_EQ(logged(CPPBridge::Style::notification, "Marker name:start  position:0.000000  type:0"), 1);
  EXPECT_EQ(logged(CPPBridge::Style::notification, "Marker name:middle  position:22050.000000  type:0"), 1);
  // The samples hold the sine, converted: the right channel's peak is 0.5.
  // Every 7th sample of the 1 kHz sine still meets its 63 phases, the
  // highest within 0.0007 of the peak, in a seventh of the calls (a loop
  // over all of them outlasts the reply's wait under ThreadSanitizer).
  c->eval("(define a (au:load-audio-data \"" + fixture("stereo48k.wav") + "\"))");
  // The channels lie one after the other, so floats 0 to 44099 are the left channel and 44100 to
  // 88199 the right. Starting at 44100 measures the right one alone.
  const std::string peak = c->eval(
      "(let ((s (objc:call a \"objectAtIndex:\" 3))) "
      "(let loop ((i 44100) (m 0.0)) (if (>= i 88200) m (loop (+ i 7) (max m (objc:data:get-float s i))))))",
      std::chrono::seconds(60))
                               .value_or("");
  // With no reply the peak counts as 0, which fails the comparison instead of making std::stod
  // throw on an empty string.
  EXPECT_NEAR(std::stod(peak.empty() ? "0" : peak), 0.5, 2e-3);
}

// A second of the offline graph captured to .m4a loads back: two channels,
// the second and the encoder's priming and padding.
TEST_F(AudioDataTest, OurOwnAacCaptureLoadsBack) {
  auto host = std::make_unique<HostOver>("offline", 512);
  tlv::SchemeInterface* p = startProcess("audio data", true);
  ASSERT_NE(p, nullptr);
  auto c = client(p);
  const auto dir = make_temp_dir("own-capture");
  const std::string path = (dir / "own.m4a").string();
  // No channel count is given here, and the loaded file is expected to have two channels.
  ASSERT_EQ(c->eval("(au:start-audio-capture \"" + path + "\")").value_or(""), "#t");
  // 44100 / 512 is 86 in whole numbers, so 87 blocks are rendered: 44544 frames, the number the
  // bounds below are built on.
  ASSERT_TRUE(HostOver::host().runBlocks(44100 / 512 + 1));
  ASSERT_EQ(c->eval("(au:stop-audio-capture)").value_or(""), "#t");
  c->eval("(define a (au:load-audio-data \"" + path + "\"))");
  EXPECT_EQ(c->eval("(cdr (assoc \"channels\" (objc:nsdictionary->list (objc:call a \"objectAtIndex:\" 0))))")
                .value_or(""),
            "2");
  const std::string frames =
      c->eval("(cdr (assoc \"frames\" (objc:nsdictionary->list (objc:call a \"objectAtIndex:\" 0))))").value_or("0");
  // AAC codes 1024 frames to a packet, so the length need not match the captured one exactly. The
  // range runs from one packet less to two more, 43520 to 46592 frames.
  EXPECT_GE(std::stoll(frames), 44544 - 1024);
  EXPECT_LE(std::stoll(frames), 44544 + 2048);
  // Eight bytes a frame are two channels of 4-byte floats. The file's own frame count can be used
  // directly because no rate conversion changes it.
  EXPECT_EQ(c->eval("(objc:call (objc:call a \"objectAtIndex:\" 3) \"length\")").value_or(""),
            std::to_string(std::stoll(frames) * 8))
      << "at the file's own rate, 44100 Hz";
  EXPECT_EQ(c->eval("(objc:call (objc:call a \"objectAtIndex:\" 2) \"length\")").value_or(""), "40");
  std::filesystem::remove_all(dir);
}

// A file that gives fewer frames than it claims: the array all the same,
// the block of the claimed length, after the line.
TEST_F(AudioDataTest, AShortReadIsReportedAndAnsweredAllTheSame) {
  auto host = std::make_unique<HostOver>("offline", 512);
  tlv::SchemeInterface* p = startProcess("audio data", true);
  ASSERT_NE(p, nullptr);
  auto c = client(p);
  c->eval("(define a (au:load-audio-data \"" + fixture("cut.flac") + "\"))");
  // Exactly one line is expected, and the request still gives an array. The block keeps the 44100
  // * 4 = 176400 bytes that the header promised, so its size does not tell how much was read.
  EXPECT_EQ(logged(CPPBridge::Style::error, "Error reading data from audiofile"), 1);
  EXPECT_EQ(c->eval("(objc:call a \"count\")").value_or(""), "4");
  EXPECT_EQ(c->eval("(objc:call (objc:call a \"objectAtIndex:\" 3) \"length\")").value_or(""),
            std::to_string(44100 * 4));
}

// A movie's sound track, whole or a part of it, as two channels at the
// host's rate: the buffer list over the samples, an empty dictionary and
// no markers, and the frames the track gave in the line.
TEST_F(AudioDataTest, AMoviesSoundLoadsAsTheArrayOfFour) {
  auto host = std::make_unique<HostOver>("offline", 512);
  tlv::SchemeInterface* p = startProcess("audio data", true);
  ASSERT_NE(p, nullptr);
  auto c = client(p);
  // The frames are the length asked for at 44100 Hz: 0.25 s gives 11025. From 0.75 s for 0.5 s,
  // 22050 are asked for but the one-second track has 0.25 s left, so the block holds 22050 frames
  // while the log line says 11025.
  const struct {
    const char* name;
    const char* part;  // start and length, or none
    int frames;        // per channel
    const char* loaded;
    double leftPeak, rightPeak;
    bool notStereo;  // the system log's line
    const char* why;
  } rows[] = {
      {"stereo48k.mov", "", 44100, "Loaded 44100 samples\n", 0.5, 0.25, false,
       "48 kHz stereo: the whole second converted to 44100 Hz"},
      {"mono.mov", "", 44100, "Loaded 44100 samples\n", 0.5, 0.5, true, "a mono track in both channels, unchanged"},
      {"stereo48k.mov", " 0.5 0.25", 11025, "Loaded 11025 samples\n", 0.5, 0.25, false,
       "a quarter second from the middle"},
      {"stereo48k.mov", " 0.75 0.5", 22050, "Loaded 11025 samples\n", 0.5, 0.25, false,
       "past the track's end: the rest silent, the frames the track gave in the line"},
      {"stereo48k.mov", " 0 -1", 0, "Loaded 0 samples\n", 0, 0, false, "a negative length: no frames"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.name) + r.part + ": " + r.why);
    LogCapture::get().clear();
    ASSERT_EQ(c->eval("(define m (gfx:load-movie \"" + fixture(r.name) + "\"))").value_or(""), "m");
    // The line about non-stereo sound is looked for on standard output, not in the log hooks. The
    // capture is closed before the first assertion on the result, so a failure there cannot leave
    // it open for the next row.
    testing::internal::CaptureStdout();
    const std::string defined =
        c->eval("(define a (au:get-audio-data-from-movie m" + std::string(r.part) + "))").value_or("");
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(defined, "a");
    EXPECT_EQ(printed.find("Cannot import non-stereo audio!\n") != std::string::npos, r.notStereo);
    EXPECT_EQ(c->eval("(objc:call a \"count\")").value_or(""), "4");
    // The dictionary and the marker array are still present, though empty, so that the list and
    // the samples keep positions 2 and 3 as for a sound file.
    EXPECT_EQ(c->eval("(objc:call (objc:call a \"objectAtIndex:\" 0) \"count\")").value_or(""), "0");
    EXPECT_EQ(c->eval("(objc:call (objc:call a \"objectAtIndex:\" 1) \"count\")").value_or(""), "0");
    c->eval("(define l (objc:call a \"objectAtIndex:\" 2))");
    c->eval("(define s (objc:call a \"objectAtIndex:\" 3))");
    EXPECT_EQ(c->eval("(objc:call l \"length\")").value_or(""), "40");
    // Two channels of 4-byte floats make 8 bytes a frame, for the mono movie too. The row with a
    // negative length gives a block of 0 bytes.
    EXPECT_EQ(c->eval("(objc:call s \"length\")").value_or(""), std::to_string(r.frames * 8));
    EXPECT_EQ(c->eval("(objc:data:get-uint32 l 0)").value_or(""), "2") << "the buffer count";
    for (int k = 0; k < 2; ++k) {
      SCOPED_TRACE("buffer " + std::to_string(k));
      EXPECT_EQ(c->eval("(objc:data:get-uint32 l " + std::to_string(2 + 4 * k) + ")").value_or(""), "1");
      EXPECT_EQ(c->eval("(objc:data:get-uint32 l " + std::to_string(3 + 4 * k) + ")").value_or(""),
                std::to_string(r.frames * 4));
    }
    // For the row without frames the difference is 0: both pointers have the same value.
    EXPECT_EQ(c->eval("(- (objc:data:get-uint64 l 4) (objc:data:get-uint64 l 2))").value_or(""),
              std::to_string(r.frames * 4))
        << "the right channel's block follows the left";
    EXPECT_EQ(logged(CPPBridge::Style::notification, r.loaded), 1);
    EXPECT_EQ(logged(CPPBridge::Style::error, ""), 0);
    // Each channel's highest sample over its first 2000 frames (45 periods
    // of the sine): within half a sample's phase of the peak.
    for (const auto& [from, peak] : {std::pair{0, r.leftPeak}, std::pair{r.frames, r.rightPeak}}) {
      SCOPED_TRACE(from == 0 ? "left" : "right");
      // The right channel starts at index r.frames, so the loop covers 44100 to 46099 for a whole
      // second. With no frames, end equals from, the Scheme loop stops at once and answers 0.0,
      // the peak that row expects.
      const int end = from + std::min(r.frames, 2000);
      const std::string highest =
          c->eval("(let loop ((i " + std::to_string(from) + ") (m 0.0)) (if (>= i " + std::to_string(end) +
                      ") m (loop (+ i 1) (max m (objc:data:get-float s i)))))",
                  std::chrono::seconds(60))
              .value_or("");
      // A missing reply becomes -1 and not 0, since 0 would pass in the row whose peaks are 0.
      EXPECT_NEAR(std::stod(highest.empty() ? "-1" : highest), peak, 2e-3);
    }
  }
  // Past the track's end the block is silence.
  c->eval("(define a (au:get-audio-data-from-movie (gfx:load-movie \"" + fixture("stereo48k.mov") + "\") 0.75 0.5))");
  // Floats 11025 to 22049 are the second half of the left channel, the part the track could not
  // fill. The abs is needed because max alone would pass over negative samples.
  EXPECT_EQ(c->eval("(let ((s (objc:call a \"objectAtIndex:\" 3))) "
                    "(let loop ((i 11025) (m 0.0)) (if (>= i 22050) m (loop (+ i 1) (max m (abs (objc:data:get-float s i)))))))",
                    std::chrono::seconds(60))
                .value_or(""),
            "0.000000");
}

// Refusals of a movie's sound: #f after the lines, the process still serving.
TEST_F(AudioDataTest, MoviesWithoutSoundAreRefusedWithTheirLines) {
  auto host = std::make_unique<HostOver>("offline", 512);
  tlv::SchemeInterface* p = startProcess("audio data", true);
  ASSERT_NE(p, nullptr);
  auto c = client(p);
  std::filesystem::copy_file(fixture("stereo48k.mov"), fixture("gone.mov"),
                             std::filesystem::copy_options::overwrite_existing);
  // The movie has to be opened while its file exists and the file removed afterwards; otherwise
  // the load itself would fail and the sound request would not be reached.
  ASSERT_EQ(c->eval("(define gone (gfx:load-movie \"" + fixture("gone.mov") + "\"))").value_or(""), "gone");
  std::filesystem::remove(fixture("gone.mov"));
  // A movie without sound loads normally, so the refusal tested below comes from the request for
  // its sound.
  ASSERT_EQ(c->eval("(define silent (gfx:load-movie \"" + fixture("silent.mov") + "\"))").value_or(""), "silent");
  ASSERT_EQ(c->eval("(define m (gfx:load-movie \"" + fixture("stereo48k.mov") + "\"))").value_or(""), "m");
  // The limit applies to the length asked for, not to the sound there is: this movie lasts one
  // second, yet 1860 s is refused for being over 1800. The 1800.01 row shows that the length is
  // not first rounded down to whole seconds.
  const struct {
    const char* request;
    std::vector<std::string> errors;  // in order
    const char* why;
  } rows[] = {
      {"(au:get-audio-data-from-movie silent)",
       {"Error loading audio from movie\n", ":ERROR: au:get-audio-data-from-movie: the movie has no sound track\n"},
       "pictures only"},
      {"(au:get-audio-data-from-movie gone)",
       {"Error loading audio from movie\n",
        ":ERROR: au:get-audio-data-from-movie: the movie's file cannot be read: No such file or directory\n"},
       "its file removed since it was opened"},
      {"(au:get-audio-data-from-movie m 0 1860)", {":ERROR: Sorry, cannot load more than 30 minutes worth of audio\n"},
       "31 minutes"},
      {"(au:get-audio-data-from-movie m 0 1800.01)", {":ERROR: Sorry, cannot load more than 30 minutes worth of audio\n"},
       "a hundredth of a second over 30 minutes"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    LogCapture::get().clear();
    EXPECT_EQ(c->eval(r.request).value_or(""), "#f");
    std::vector<std::string> errors;
    for (const auto& l : LogCapture::get().lines())
      if (l.style == CPPBridge::Style::error) errors.push_back(l.text);
    // Comparing the whole list checks the order of the lines and that no other error was logged.
    EXPECT_EQ(errors, r.errors);
  }
  // A number in place of the movie raises a Scheme error, whose text is the reply, where the rows
  // above answered #f.
  EXPECT_EQ(c->eval("(au:get-audio-data-from-movie 0)").value_or(""),
            "toplevel::1::Attempting to return a cptr from a non-cptr obj")
      << "no movie: the cell-type error";
  EXPECT_EQ(c->eval("(objc:call (au:get-audio-data-from-movie m 0 0.5) \"count\")").value_or(""), "4")
      << "the process serves on";
}

TEST_F(AudioDataTest, RefusalsAnswerFalseWithTheirLines) {
  auto host = std::make_unique<HostOver>("offline", 512);
  tlv::SchemeInterface* p = startProcess("audio data", true);
  ASSERT_NE(p, nullptr);
  auto c = client(p);
  // The expected text ends at the minus sign, so a row asks for a negative status without fixing
  // its value.
  const struct {
    std::string request;
    CPPBridge::Style style;
    const char* line;
    const char* why;
  } rows[] = {
      {"(au:load-audio-data \"" + fixture("text.aif") + "\")", CPPBridge::Style::error, "Error Opening Audio File (-",
       "text is no sound: the reader's status"},
      {"(au:load-audio-data \"" + fixture("missing.aif") + "\")", CPPBridge::Style::error,
       "Error Opening Audio File (-", "no file"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    LogCapture::get().clear();
    EXPECT_EQ(c->eval(r.request).value_or(""), "#f");
    EXPECT_EQ(logged(r.style, r.line), 1);
  }
}

TEST_F(AudioDataTest, TheDeviceListAndChangesThatKeepTheGraphPlaying) {
  OutputTap tap(44100);
  auto host = std::make_unique<HostOver>("offline", 512, &tap);
  tlv::SchemeInterface* p = startProcess("audio data", true);
  ASSERT_NE(p, nullptr);
  auto c = client(p);
  // The list is flat: a device's name followed by its identifier, here 0, the number that the
  // changes below pass in.
  EXPECT_EQ(c->eval("(objc:nsarray->list (au:print-audio-devices))").value_or(""), "(\"Offline Output\" 0)");
  EXPECT_EQ(logged(CPPBridge::Style::notification, "Device ID=0  name=Offline Output\n"), 1);
  // 4294967296 is 2 to the 32nd, whose low 32 bits are 0, so it selects the offline device. The
  // unknown device 7 also answers #t; its failure shows in the error line alone.
  const struct {
    const char* request;
    CPPBridge::Style style;
    const char* line;
    const char* why;
  } rows[] = {
      {"(au:change-audio-device 7)", CPPBridge::Style::error, "Error changing AudioDevice\n",
       "no such device: the graph goes on untouched"},
      {"(au:change-audio-device 0)", CPPBridge::Style::notification, "NEW DEVICE: Offline Output\n",
       "the same device again: stopped, moved and started"},
      {"(au:change-audio-device 4294967296)", CPPBridge::Style::notification, "NEW DEVICE: Offline Output\n",
       "the identifier's low 32 bits"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    LogCapture::get().clear();
    EXPECT_EQ(c->eval(r.request).value_or(""), "#t");
    EXPECT_EQ(logged(r.style, r.line), 1);
    // The clock is read after the change, so the two blocks of 512 frames must move it by exactly
    // 1024 whether the device was restarted or left alone.
    const uint64_t before = tlv::AUHost::now();
    ASSERT_TRUE(HostOver::host().runBlocks(2)) << "the graph renders on";
    EXPECT_EQ(tlv::AUHost::now(), before + 1024);
  }
}

TEST_F(AudioDataTest, ChangingTheDeviceEndsARunningCaptureWithItsFileWhole) {
  auto host = std::make_unique<HostOver>("offline", 512);
  tlv::SchemeInterface* p = startProcess("audio data", true);
  ASSERT_NE(p, nullptr);
  auto c = client(p);
  const auto dir = make_temp_dir("device-capture");
  const std::string path = (dir / "before.aif").string();
  ASSERT_EQ(c->eval("(au:start-audio-capture \"" + path + "\" 2)").value_or(""), "#t");
  ASSERT_TRUE(HostOver::host().runBlocks(10));
  // The process finishes its work before the log is cleared, so the line counted below belongs to
  // the device change.
  settle(p);
  LogCapture::get().clear();
  EXPECT_EQ(c->eval("(au:change-audio-device 0)").value_or(""), "#t");
  EXPECT_EQ(logged(CPPBridge::Style::notification, "Audio capture ended: the output device changes"), 1);
  // The change has already ended the capture, so a stop finds nothing to end and answers #f.
  EXPECT_EQ(c->eval("(au:stop-audio-capture)").value_or(""), "#f") << "nothing runs any more";
  // The file is read with no successful stop before it, so its 5120 frames show that the device
  // change itself completed the file.
  const Sound s = read_sound(path);
  EXPECT_EQ(s.channels, 2);
  EXPECT_EQ(s.length(), 10 * 512) << "the blocks before the change, and the file whole";
  // A second file is used, so the first stays as it was checked. The start succeeds only if the
  // change left no capture marked as running.
  ASSERT_EQ(c->eval("(au:start-audio-capture \"" + (dir / "after.aif").string() + "\" 2)").value_or(""), "#t")
      << "a new capture starts on the new device";
  ASSERT_TRUE(HostOver::host().runBlocks(2));
  EXPECT_EQ(c->eval("(au:stop-audio-capture)").value_or(""), "#t");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tlv_test
