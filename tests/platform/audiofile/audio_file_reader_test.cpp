// Audio files loaded whole at the host's rate: fixtures made here by sox,
// python's aifc module and ffmpeg, each loaded and held against what it
// holds — its channels, its own length, the converted length, its markers,
// the reader that took it, and the samples themselves after conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "SoundFiles.h"
#include "platform/audiofile/AudioFileReader.h"

namespace tlv_test {
namespace {

using tlv::audiofile::converted_frames;
using tlv::audiofile::load_audio_file;
using tlv::audiofile::LoadedAudio;
using tlv::audiofile::LoadFailure;

// Makes the sound files once for the whole suite in a fresh temporary directory, which is removed
// after the last test. The tests only read the files, so they can run in any order; a test that
// altered one would change what the others see.
class AudioFileReaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A writable array, because mkdtemp replaces the X's in place; dir then holds its own copy of
    // the result.
    char pattern[] = "/tmp/tlv-audio-reader-XXXXXX";
    dir = mkdtemp(pattern);
    // The ASSERT returns from the lambda only, so a failed sox command is recorded and the setup
    // goes on with the next file.
    auto sox = [](const std::string& args) { ASSERT_TRUE(run("sox -n " + args)) << args; };
    // 1 kHz sines at 0.5, channel c at (c + 1) × 0.25 for the stereo ones.
    sox("-r 48000 -c 2 -b 16 " + path("stereo48k.wav") + " synth 1 sine 1000 remix 1v0.25 1v0.5");
    sox("-r 44100 -c 1 -b 16 " + path("mono.aif") + " synth 0.5 sine 1000 vol 0.5");
    sox("-r 22050 -c 1 -b 24 " + path("mono22k.flac") + " synth 1 sine 1000 vol 0.5");
    // The source of both FFmpeg files below, so it has to exist before them: 0.25 s at 44100 Hz is
    // 11025 frames.
    sox("-r 44100 -c 2 -b 16 " + path("stereo.wav") + " synth 0.25 sine 1000 vol 0.5");
    ASSERT_TRUE(run("ffmpeg -nostdin -y -i " + path("stereo.wav") + " -c:a aac -b:a 128k " + path("stereo.m4a")));
    ASSERT_TRUE(run("ffmpeg -nostdin -y -i " + path("stereo.wav") + " -c:a ac3 " + path("stereo.ac3")));
    // Written by hand to get markers at frames 0 and 22050. The samples are packed big-endian, as
    // AIFF stores them, and peak at 16384 of 32768, half of full scale.
    ASSERT_TRUE(run("python3 -W ignore -c \"import aifc,math,struct\n"
                    "w=aifc.open('" + path("markers.aif") + "','wb')\n"
                    "w.setnchannels(1);w.setsampwidth(2);w.setframerate(44100)\n"
                    "w.setmark(1,0,b'start');w.setmark(2,22050,b'middle')\n"
                    "w.writeframes(b''.join(struct.pack('>h',int(16384*math.sin(2*math.pi*1000*i/44100))) "
                    "for i in range(44100)))\n"
                    "w.close()\""));
    // Trimming to nothing leaves a valid header with no frames after it.
    ASSERT_TRUE(run("sox -n -r 44100 -c 1 -b 16 " + path("empty.wav") + " trim 0 0"));
    std::ofstream(path("text.aif")) << "this is not a sound\n";
    // 30000 frames at 1 Hz: 5.3 GB of floats at 44100 Hz.
    ASSERT_TRUE(run("python3 -c \"import wave\n"
                    "w=wave.open('" + path("slow.wav") + "','wb')\n"
                    "w.setnchannels(1);w.setsampwidth(2);w.setframerate(1)\n"
                    "w.writeframes(bytes(60000))\n"
                    "w.close()\""));
    // A WAV whose header claims a second and whose data stops halfway.
    sox("-r 44100 -c 1 -b 16 " + path("whole.wav") + " synth 1 sine 1000 vol 0.5");
    std::filesystem::copy_file(path("whole.wav"), path("cut.wav"));
    // 44 bytes of header and 44100 of data: at two bytes a frame, 22050 of the 44100 frames the
    // copied header still announces.
    std::filesystem::resize_file(path("cut.wav"), 44 + 44100);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir); }
  static std::string path(const std::string& name) { return dir + "/" + name; }
  static std::string dir;
};
// Empty until SetUpTestSuite has run, and path() builds on it, so only tests of this fixture can
// use path().
std::string AudioFileReaderTest::dir;

// Needs no files, so it is a plain TEST and does not run the fixture's setup. The rounding row
// works out as 480 × 48000 / 44100 = 522.45, hence 523.
TEST(ConvertedFramesTest, TheLengthAtTheHostRateIsRoundedUp) {
  const struct {
    int64_t frames;
    uint32_t from, to;
    uint64_t expected;
    const char* why;
  } rows[] = {
      {48000, 48000, 44100, 44100, "a second stays a second"},
      {44100, 22050, 44100, 88200, "twice the rate, twice the frames"},
      {1, 48000, 44100, 1, "one frame is never rounded away"},
      {480, 44100, 48000, 523, "522.4 rounds up"},
      {0, 44100, 48000, 0, "nothing is nothing"},
      {100, 0, 44100, 0, "no rate, no frames"},
      {int64_t(1) << 40, 8000, 192000, uint64_t(24) << 40, "past 32 bits without overflow"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(converted_frames(r.frames, r.from, r.to), r.expected);
  }
}

TEST_F(AudioFileReaderTest, EachFixtureLoadsAsItIs) {
  const struct {
    const char* name;
    uint32_t rate;  // the host's
    const char* reader;
    uint32_t channels, fileRate;
    // -1 means the exact length is not fixed; the frames column of such a row is not read.
    int64_t fileFrames;
    uint64_t frames;
    size_t markers;
    const char* why;
  } rows[] = {
      {"stereo48k.wav", 44100, "libsndfile", 2, 48000, 48000, 44100, 0, "48 kHz stereo at 44100 Hz: the file's own length kept"},
      {"stereo48k.wav", 48000, "libsndfile", 2, 48000, 48000, 48000, 0, "at its own rate, copied"},
      {"mono.aif", 44100, "libsndfile", 1, 44100, 22050, 22050, 0, "mono AIFF"},
      {"mono22k.flac", 44100, "libsndfile", 1, 22050, 22050, 44100, 0, "22.05 kHz FLAC doubles"},
      {"markers.aif", 44100, "libsndfile", 1, 44100, 44100, 44100, 2, "AIFF markers"},
      {"empty.wav", 44100, "libsndfile", 1, 44100, 0, 0, 0, "an empty file loads empty"},
      {"stereo.m4a", 44100, "FFmpeg", 2, 44100, -1, 0, 0, "AAC in MPEG-4 through FFmpeg"},
      {"stereo.ac3", 48000, "FFmpeg", 2, 44100, -1, 0, 0, "AC-3 through FFmpeg, converted"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.name) + ": " + r.why);
    LoadedAudio a;
    int status = 0;
    std::string why;
    ASSERT_EQ(load_audio_file(path(r.name), r.rate, &a, &status, &why), LoadFailure::None) << why;
    EXPECT_STREQ(a.reader, r.reader);
    EXPECT_EQ(a.channels, r.channels);
    EXPECT_EQ(a.fileRate, r.fileRate);
    if (r.fileFrames >= 0) {
      EXPECT_EQ(a.fileFrames, r.fileFrames);
      EXPECT_EQ(a.frames, r.frames);
    } else {
      // A decoder's length is the quarter second with up to two codec
      // frames of priming and padding (AAC 1024, AC-3 1536 frames).
      EXPECT_GE(a.fileFrames, int64_t(0.25 * r.fileRate) - 1024);
      // For both files 0.25 s is 11025 frames, so the accepted lengths run from 10001 to 14097.
      EXPECT_LE(a.fileFrames, int64_t(0.25 * r.fileRate) + 2 * 1536);
      // The expected length follows from the one the reader reported, so it holds whatever the
      // codec padded: 11025 frames at 44100 Hz would have to become 12000 at 48000.
      EXPECT_EQ(a.frames, converted_frames(a.fileFrames, a.fileRate, r.rate));
    }
    EXPECT_EQ(a.markers.size(), r.markers);
    EXPECT_FALSE(a.shortRead);
    // This holds for the empty file too: a successful load gives a block even when it has 0
    // frames.
    EXPECT_NE(a.samples, nullptr);
    // The block belongs to the caller and is released with free, not delete.
    std::free(a.samples);
  }
}

// The converted samples are the sine at the host's rate: each channel its
// own level, in its own block.
TEST_F(AudioFileReaderTest, ConvertedSamplesAreTheSameSoundAtTheHostRate) {
  const struct {
    const char* name;
    uint32_t rate;
    // Mono rows leave the second level at 0; it is not read, since the loop below stops at
    // a.channels.
    float levels[2];
    const char* why;
  } rows[] = {
      {"stereo48k.wav", 44100, {0.25f, 0.5f}, "down from 48 kHz"},
      {"stereo48k.wav", 96000, {0.25f, 0.5f}, "up to 96 kHz"},
      {"mono22k.flac", 44100, {0.5f, 0}, "up from 22.05 kHz"},
      {"mono.aif", 44100, {0.5f, 0}, "at its own rate"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.name) + ": " + r.why);
    LoadedAudio a;
    int status = 0;
    std::string why;
    ASSERT_EQ(load_audio_file(path(r.name), r.rate, &a, &status, &why), LoadFailure::None) << why;
    for (uint32_t c = 0; c < a.channels; ++c) {
      // Channels are stored one after another, not interleaved: with 44100 frames, channel 1
      // starts at sample 44100.
      const float* block = a.samples + size_t(c) * a.frames;
      // Away from the ends, where the converter's filter starts and stops.
      double worst = 0, peak = 0;
      // The middle half only: frames 11025 to 33074 of 44100.
      for (uint64_t i = a.frames / 4; i < a.frames * 3 / 4; ++i) {
        // The phase counts from frame 0, so a delay left in by the conversion fails too: at 44100
        // Hz and level 0.5, a shift of one frame is already an error of up to about 0.07.
        const double expected = r.levels[c] * std::sin(2 * M_PI * 1000.0 * double(i) / r.rate);
        worst = std::max(worst, std::fabs(block[i] - expected));
        peak = std::max(peak, double(std::fabs(block[i])));
      }
      EXPECT_LT(worst, 2e-3) << "channel " << c;
      // Also catches a block too short for the loop to run: worst would stay 0 and pass, but the
      // peak would be 0 as well.
      EXPECT_NEAR(peak, r.levels[c], 2e-3) << "channel " << c;
    }
    std::free(a.samples);
  }
}

TEST_F(AudioFileReaderTest, MarkersKeepTheirNamesAndPositionsInTheFilesOrder) {
  LoadedAudio a;
  int status = 0;
  std::string why;
  ASSERT_EQ(load_audio_file(path("markers.aif"), 44100, &a, &status, &why), LoadFailure::None);
  // Fatal, because the lines below index both markers.
  ASSERT_EQ(a.markers.size(), 2u);
  EXPECT_EQ(a.markers[0].name, "start");
  // Comparing doubles exactly is fine here, as whole frame numbers have exact representations.
  EXPECT_EQ(a.markers[0].position, 0.0);
  EXPECT_EQ(a.markers[1].name, "middle");
  EXPECT_EQ(a.markers[1].position, 22050.0) << "at the file's own rate";
  std::free(a.samples);
}

TEST_F(AudioFileReaderTest, WhatCannotBeReadIsRefusedOrMarkedShort) {
  const struct {
    const char* name;
    LoadFailure failure;
    bool shortRead;
    const char* why;
  } rows[] = {
      {"text.aif", LoadFailure::Open, false, "text is no sound to either reader"},
      {"missing.aif", LoadFailure::Open, false, "no file"},
      {"slow.wav", LoadFailure::TooLarge, false, "samples past 4 GiB at the host rate are refused before any is read"},
      {"cut.wav", LoadFailure::None, false, "a cut WAV: libsndfile gives the frames that are there"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.name) + ": " + r.why);
    LoadedAudio a;
    int status = 0;
    std::string why;
    EXPECT_EQ(load_audio_file(path(r.name), 44100, &a, &status, &why), r.failure);
    // Both readers have been tried by then, and the status and text describe the failure of the
    // second, FFmpeg.
    if (r.failure == LoadFailure::Open) {
      EXPECT_LT(status, 0) << "FFmpeg's code";
      EXPECT_FALSE(why.empty());
      EXPECT_EQ(a.samples, nullptr);
    } else if (r.failure == LoadFailure::TooLarge) {
      // A refused load hands over no block, so there is nothing to free on this path.
      EXPECT_EQ(a.samples, nullptr);
    } else {
      EXPECT_EQ(a.shortRead, r.shortRead);
      // Holds for cut.wav, the one row that loads; another loading row would need its own expected
      // length. The missing half shows only in this count, as shortRead stays false.
      EXPECT_EQ(a.fileFrames, 22050) << "half the second its header claims";
      std::free(a.samples);
    }
  }
}

}  // namespace
}  // namespace tlv_test
