// tlv-aurender on the signal units' shared objects: the gate's envelope and
// frequency buses, the router's swap, the split's glide to 0, noise scaled by
// its input and the oscillator's steady 440 Hz, read back from its WAV file.
// Thread: the test's own; the tool runs as a process.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <functional>

#include "SignalFixture.h"

namespace tlv::test {
namespace {

// A WAV file's channels, each as its own vector.
std::vector<std::vector<float>> read_channels(const std::string& path) {
  // libsndfile expects the format field to be zero when a file is opened for reading, so the
  // braces that clear the struct are needed.
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  // An empty result makes the channel count assertion in the test fail, so an unreadable file
  // stops there before any check indexes a channel.
  if (f == nullptr) return {};
  std::vector<float> frames(size_t(info.frames) * size_t(info.channels));
  sf_readf_float(f, frames.data(), info.frames);
  sf_close(f);
  std::vector<std::vector<float>> channels(size_t(info.channels));
  // Samples are interleaved by frame. With 2 channels, sample 5 goes to channel 5 % 2 = 1 and
  // becomes that channel's frame 2.
  for (size_t i = 0; i < frames.size(); ++i) channels[i % size_t(info.channels)].push_back(frames[i]);
  return channels;
}

// One run of the tool and what its file must hold. The frames field is the total over all slices:
// 500 frames times 3 slices is 1500. Rows that give no --frames count on 512 per slice, so 4
// slices make 2048.
struct ToolRow {
  const char* why;
  const char* unit;
  std::vector<std::string> args;  // besides the plug-in and --out
  size_t channels, frames;
  std::function<void(const std::vector<std::vector<float>>&)> check;
};

TEST(SignalTool, AuRenderPlaysEachUnit) {
  const ToolRow rows[] = {
      {"gate note 69 at 127: 1.0 after 500 frames, 0.7 after 1000; bus 1 is 440", "TalvoroGate",
       {"--frames", "500", "--slices", "3", "--note", "0:69:127"}, 4, 1500,
       [](const auto& c) {
         // Index 499 is the last frame of the first 500-frame slice, and 999 the last of the
         // second.
         EXPECT_NEAR(c[0][499], 1.0, 1e-4);
         EXPECT_NEAR(c[0][999], 0.7, 1e-4);
         EXPECT_NEAR(c[1][1499], 0.7, 1e-4);
         EXPECT_EQ(c[2], std::vector<float>(1500, 440.0f));
       }},
      {"router map {2, 1} swaps the channels", "TalvoroChannelSplit",
       {"--in", "const:0.25,0.5", "--param", "0/0=2", "--param", "0/1=1"}, 2, 512,
       [](const auto& c) {
         EXPECT_EQ(c[0], std::vector<float>(512, 0.5f));
         EXPECT_EQ(c[1], std::vector<float>(512, 0.25f));
       }},
      {"split bus 1 at gain 0 ramps 0.7 to 0 in slice 1, then is silent", "TalvoroSplit",
       {"--frames", "256", "--slices", "2", "--in", "const:0.5", "--param", "1=0"}, 4, 512,
       [](const auto& c) {
         // The gain already steps down on the first frame: k = 0 gives 0.35 * 255/256, about
         // 0.3486, and k = 255 gives exactly 0.
         for (size_t k = 0; k < 256; ++k) ASSERT_NEAR(c[2][k], 0.5 * 0.7 * (1.0 - double(k + 1) / 256), 1e-6) << k;
         EXPECT_EQ(std::vector<float>(c[3].begin() + 256, c[3].end()), std::vector<float>(256, 0.0f));
         // Bus 0 holds the unscaled level 0.5 * 0.7 = 0.35, which shows that parameter 1 acted on
         // bus 1 alone.
         EXPECT_NEAR(c[0][400], 0.35, 1e-6);
       }},
      {"noise on an input of 0.5 stays in 0..0.5", "TalvoroNoise", {"--in", "const:0.5", "--slices", "4"}, 2, 2048,
       [](const auto& c) {
         const auto [lo, hi] = std::minmax_element(c[0].begin(), c[0].end());
         EXPECT_GE(*lo, 0.0f);
         EXPECT_LE(*hi, 0.5f);
         // Without a floor under the peak, a silent file would pass the two range checks above.
         EXPECT_GT(*hi, 0.45f);
       }},
      {"oscillator: 440 Hz at 0.7 after slice 1", "TalvoroOscillator", {"--slices", "3"}, 2, 1536,
       [](const auto& c) {
         // Leaves out the first slice of 512 frames, so 1024 frames at the settled level remain.
         const std::vector<float> steady(c[0].begin() + 512, c[0].end());
         const auto [lo, hi] = std::minmax_element(steady.begin(), steady.end());
         EXPECT_NEAR(*hi, 0.7, 1e-3);
         EXPECT_NEAR(*lo, -0.7, 1e-3);
         int crossings = 0;  // rising, over 1024 frames of 100.2 each
         for (size_t i = 1; i < steady.size(); ++i) crossings += steady[i - 1] < 0 && steady[i] >= 0;
         EXPECT_EQ(crossings, 10);
       }},
  };
  for (const ToolRow& row : rows) {
    SCOPED_TRACE(row.why);
    TempFolder folder;
    std::vector<std::string> args{plugin_path(row.unit)};
    args.insert(args.end(), row.args.begin(), row.args.end());
    args.push_back("--out");
    args.push_back(folder.file("o.wav"));
    const ToolRun run = run_tool(TLV_AURENDER, args);
    // A failed ASSERT here ends the whole test, so later rows do not run. The size checks below
    // must come before row.check, whose lambdas index channels and frames without testing bounds.
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::vector<float>> channels = read_channels(folder.file("o.wav"));
    ASSERT_EQ(channels.size(), row.channels);
    ASSERT_EQ(channels[0].size(), row.frames);
    row.check(channels);
  }
}

}  // namespace
}  // namespace tlv::test
