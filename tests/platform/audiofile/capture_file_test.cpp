// Capture files as other tools read them back: the kinds by extension, the
// channel map, 16-bit AIFF with clipping, the rate conversion to 44100 Hz,
// AAC in ADTS and MPEG-4, and failures of the file service reported as such.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "SoundFiles.h"
#include "platform/audiofile/CaptureFile.h"

namespace tlv_test {
namespace {

using tlv::audiofile::CaptureFile;
using tlv::audiofile::CaptureKind;
using tlv::audiofile::CaptureSettings;

class CaptureFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tlv-capture-file-XXXXXX";
    dir = mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string path(const std::string& name) const { return dir + "/" + name; }

  // Writes `seconds` of the output's channels in blocks of 512; channel c
  // holds (c + 1) × `level` × a ramp of period 7, or a 1 kHz sine when
  // `sine`. False when the file refused something.
  bool capture(const std::string& name, const CaptureSettings& settings, double seconds, float level,
               bool sine = false) {
    const int fd = ::open(path(name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    CaptureFile file;
    CaptureFile::Failure failure;
    std::string why;
    if (!file.open(fd, settings, &failure, &why)) return false;
    std::vector<std::vector<float>> block(settings.inChannels, std::vector<float>(512));
    std::vector<const float*> pointers;
    for (auto& b : block) pointers.push_back(b.data());
    const int64_t total = int64_t(seconds * settings.inRate);
    for (int64_t at = 0; at < total; at += 512) {
      for (uint32_t c = 0; c < settings.inChannels; ++c)
        for (int i = 0; i < 512; ++i)
          block[c][size_t(i)] = sine ? float(std::sin(2 * M_PI * 1000.0 * double(at + i) / settings.inRate)) * level
                                     : float(c + 1) * level * float(((at + i) % 7) - 3) / 3.0f;
      if (!file.write(pointers.data(), uint32_t(std::min<int64_t>(512, total - at)))) return false;
    }
    return file.finish();
  }

  std::string dir;
};

TEST(CaptureKindTest, TheExtensionAloneChoosesTheKind) {
  const struct {
    const char* path;
    CaptureKind kind;
    const char* why;
  } rows[] = {
      {"/tmp/a.aac", CaptureKind::Adts, "aac: ADTS"},
      {"/tmp/a.m4a", CaptureKind::M4a, "m4a: MPEG-4"},
      {"/tmp/a.AAC", CaptureKind::Aiff, "compared exactly: upper case is AIFF"},
      {"/tmp/a.aif", CaptureKind::Aiff, "aif"},
      {"/tmp/a", CaptureKind::Aiff, "no extension"},
      {"/tmp/x.aac/a", CaptureKind::Aiff, "a folder's extension is not the file's"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(tlv::audiofile::capture_kind_for(r.path), r.kind) << r.path;
  }
}

// File channel k is output channel k; a mono file is the mean; channels the
// output lacks are silent. Read back through libsndfile within one 16-bit step.
TEST_F(CaptureFileTest, AiffHoldsTheMappedChannelsAt16Bits) {
  const struct {
    uint32_t fileChannels, inChannels;
    const char* why;
  } rows[] = {
      {2, 2, "stereo from stereo"},
      {1, 2, "mono: the mean of both"},
      {4, 2, "four channels from two: the last two silent"},
      {1, 1, "mono from mono"},
  };
  const float level = 0.25f;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    CaptureSettings settings;
    settings.fileChannels = r.fileChannels;
    settings.inChannels = r.inChannels;
    const std::string name = std::string("map-") + std::to_string(r.fileChannels) + std::to_string(r.inChannels) + ".aif";
    ASSERT_TRUE(capture(name, settings, 0.5, level));
    const Sound s = read_sound(path(name));
    ASSERT_EQ(s.channels, int(r.fileChannels));
    EXPECT_EQ(s.rate, 44100);
    EXPECT_EQ(s.format, SF_FORMAT_AIFF | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG);
    ASSERT_EQ(s.length(), 22050);
    for (int64_t i = 0; i < s.length(); ++i) {
      const float ramp = float((i % 7) - 3) / 3.0f;
      for (uint32_t k = 0; k < r.fileChannels; ++k) {
        float want = k < r.inChannels ? float(k + 1) * level * ramp : 0.0f;
        if (r.fileChannels == 1) want = level * ramp * float(r.inChannels + 1) / 2.0f;
        ASSERT_NEAR(s.at(i, int(k)), want, 1.0 / 32767) << "frame " << i << " channel " << k;
      }
    }
  }
  const Probe p = probe(path("map-12.aif"));
  EXPECT_EQ(p.codec, "pcm_s16be");
  EXPECT_EQ(p.format, "aiff");
}

// Without libsndfile's clipping, 1.5 would wrap round to a negative sample.
TEST_F(CaptureFileTest, SamplesBeyondFullScaleAreClippedNotWrapped) {
  CaptureSettings settings;
  settings.inChannels = 2;
  ASSERT_TRUE(capture("loud.aif", settings, 0.1, 1.5f));
  const Sound s = read_sound(path("loud.aif"));
  ASSERT_GT(s.length(), 0);
  float low = 0, high = 0;
  for (int64_t i = 0; i < s.length(); ++i) {
    low = std::min(low, s.at(i, 1));
    high = std::max(high, s.at(i, 1));
    if (i % 7 == 6) {
      ASSERT_GT(s.at(i, 1), 0.99f) << "a full-scale sample stays positive, frame " << i;
    }
  }
  EXPECT_NEAR(high, 1.0f, 1e-4);
  EXPECT_NEAR(low, -1.0f, 1e-4);
}

// 48 kHz in, 44100 Hz out: the length scales and a tone keeps its pitch.
TEST_F(CaptureFileTest, ADeviceRateOtherThan44100IsConverted) {
  CaptureSettings settings;
  settings.inRate = 48000;
  settings.fileChannels = 1;
  settings.inChannels = 2;
  ASSERT_TRUE(capture("48k.aif", settings, 1.0, 0.5f, true));
  const Sound s = read_sound(path("48k.aif"));
  EXPECT_EQ(s.rate, 44100);
  EXPECT_NEAR(double(s.length()), 44100.0, 64.0);
  int crossings = 0;
  for (int64_t i = 200; i + 1 < s.length() - 200; ++i) crossings += (s.at(i, 0) < 0) != (s.at(i + 1, 0) < 0);
  EXPECT_NEAR(crossings, 2 * 1000 * (s.length() - 400) / 44100.0, 4) << "1 kHz stays 1 kHz";
}

TEST_F(CaptureFileTest, AacGoesIntoAdtsOrMpeg4AtTheEncodersRate) {
  const struct {
    CaptureKind kind;
    const char* name;
    uint32_t inRate;
    const char* format;
    const char* brand;
    const char* why;
  } rows[] = {
      {CaptureKind::Adts, "a.aac", 44100, "aac", "", "ADTS"},
      {CaptureKind::M4a, "a.m4a", 44100, "mov,mp4,m4a,3gp,3g2,mj2", "M4A ", "MPEG-4 audio"},
      {CaptureKind::M4a, "b.m4a", 48000, "mov,mp4,m4a,3gp,3g2,mj2", "M4A ", "MPEG-4 from a 48 kHz device"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    CaptureSettings settings;
    settings.kind = r.kind;
    settings.inRate = r.inRate;
    ASSERT_TRUE(capture(r.name, settings, 1.0, 0.5f, true));
    const Probe p = probe(path(r.name));
    EXPECT_EQ(p.codec, "aac");
    EXPECT_EQ(p.rate, 44100);
    EXPECT_EQ(p.channels, 2);
    EXPECT_EQ(p.format, r.format);
    EXPECT_EQ(p.brand, r.brand);
    EXPECT_NEAR(p.duration, 1.0, 0.05);
  }
}

// A descriptor the file service cannot write: the failure comes back, at
// the open or at the finish, never as a whole file.
TEST_F(CaptureFileTest, AFileThatCannotBeWrittenFailsAsSuch) {
  const struct {
    CaptureKind kind;
    const char* device;
    int flags;
    const char* why;
  } rows[] = {
      {CaptureKind::Aiff, "/dev/full", O_WRONLY, "AIFF on a full disk"},
      {CaptureKind::Adts, "/dev/full", O_WRONLY, "ADTS on a full disk"},
      {CaptureKind::M4a, "/dev/full", O_WRONLY, "MPEG-4 on a full disk"},
      {CaptureKind::Aiff, "/dev/null", O_RDONLY, "AIFF on a descriptor open for reading"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    CaptureSettings settings;
    settings.kind = r.kind;
    CaptureFile file;
    CaptureFile::Failure failure;
    std::string why;
    bool ok = file.open(::open(r.device, r.flags), settings, &failure, &why);
    if (ok) {
      std::vector<float> block(512, 0.25f);
      const float* channels[2] = {block.data(), block.data()};
      for (int i = 0; i < 200 && ok; ++i) ok = file.write(channels, 512);
      ok = file.finish() && ok;
      EXPECT_FALSE(file.error().empty());
    } else {
      EXPECT_EQ(failure, CaptureFile::Failure::Writer);
      EXPECT_FALSE(why.empty());
    }
    EXPECT_FALSE(ok);
  }
}

}  // namespace
}  // namespace tlv_test
